// Handing a message with attached files to the user's mail program. The
// desktop's composer is started with the subject, the body and the files; no
// recipient is filled in, the user chooses one there. Tests install their own
// sender (ScopedMailSender) and see what would have been sent.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zx {

struct MailMessage {
  std::wstring subject;
  std::wstring body;
  std::vector<std::filesystem::path> attachments;
};

enum class MailResult {
  Started,      // the composer was started; it may still be reading the files
  NoMailProgram,  // nothing on this desktop can compose a message
  Failed,       // it was there but could not be started
};

// A composer that was started may still give up: the desktop has no mail
// program after all (NoMailProgram) or could not hand the message over
// (Failed). Told once, from the sending thread's message loop.
using MailLaterFailure = std::function<void(MailResult)>;

class MailSender {
 public:
  virtual ~MailSender() = default;
  virtual MailResult Send(const MailMessage& message, MailLaterFailure onLaterFailure) = 0;
};

// xdg-email, looked up in the program search path and started through the
// platform's process start (an argument vector). It is not waited for: it
// may take seconds before it finds that no mail program is there, so its
// end is watched on the sending thread's message loop.
class DesktopMailSender : public MailSender {
 public:
  MailResult Send(const MailMessage& message, MailLaterFailure onLaterFailure) override;
  // The argument vector for the message: "xdg-email", then "--subject S",
  // "--body B" and one "--attach PATH" per file. A subject or body that
  // starts with '-' is still an option's value, never an option.
  static std::vector<std::wstring> Arguments(const MailMessage& message);
};

// The sender in use: the installed one, else the desktop's.
MailSender& CurrentMailSender();

// While one exists, CurrentMailSender is `sender` (not owned). Nests.
class ScopedMailSender {
 public:
  explicit ScopedMailSender(MailSender* sender);
  ~ScopedMailSender();
  ScopedMailSender(const ScopedMailSender&) = delete;
  ScopedMailSender& operator=(const ScopedMailSender&) = delete;

 private:
  MailSender* previous_;
};

}  // namespace zx
