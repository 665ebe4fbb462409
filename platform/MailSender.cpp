#include "platform/MailSender.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Folders.h"
#include "platform/Process.h"

namespace zx {
namespace {

std::mutex& SenderMutex() {
  static std::mutex m;
  return m;
}
MailSender* g_sender = nullptr;

// The composer is looked for before the start, so that "no mail program"
// is told apart from a start that failed.
bool FoundInSearchPath(const char* name) {
  std::stringstream folders(ProgramSearchPath());
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// xdg-email's exit status: 3 when no program could compose; 1, 2, 4 and 5
// for a refused command, a missing file, a failed hand-over or an unreadable
// file. Anything else (the user's own composer's status) is not ours to tell.
std::optional<MailResult> ComposerFailure(int exitStatus) {
  switch (exitStatus) {
    case 3:
      return MailResult::NoMailProgram;
    case 1: case 2: case 4: case 5:
      return MailResult::Failed;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::wstring> DesktopMailSender::Arguments(const MailMessage& message) {
  std::vector<std::wstring> argv{L"xdg-email", L"--subject", message.subject, L"--body", message.body};
  for (const auto& file : message.attachments) argv.insert(argv.end(), {L"--attach", FromPath(file)});
  return argv;
}

MailResult DesktopMailSender::Send(const MailMessage& message, MailLaterFailure onLaterFailure) {
  if (!FoundInSearchPath("xdg-email")) return MailResult::NoMailProgram;
  ChildProcess composer;
  if (!StartProcess(Arguments(message), {}, composer)) return MailResult::Failed;
  if (onLaterFailure)
    WatchProcessEnd(std::move(composer), [onLaterFailure = std::move(onLaterFailure)](int exitStatus) {
      if (const std::optional<MailResult> failure = ComposerFailure(exitStatus)) onLaterFailure(*failure);
    });
  return MailResult::Started;
}

MailSender& CurrentMailSender() {
  static DesktopMailSender desktop;
  std::lock_guard lock(SenderMutex());
  return g_sender ? *g_sender : desktop;
}

ScopedMailSender::ScopedMailSender(MailSender* sender) {
  std::lock_guard lock(SenderMutex());
  previous_ = g_sender;
  g_sender = sender;
}

ScopedMailSender::~ScopedMailSender() {
  std::lock_guard lock(SenderMutex());
  g_sender = previous_;
}

}  // namespace zx
