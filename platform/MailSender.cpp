#include "platform/MailSender.h"

#include <unistd.h>

#include <mutex>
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

}  // namespace

std::vector<std::wstring> DesktopMailSender::Arguments(const MailMessage& message) {
  std::vector<std::wstring> argv{L"xdg-email", L"--subject", message.subject, L"--body", message.body};
  for (const auto& file : message.attachments) argv.insert(argv.end(), {L"--attach", FromPath(file)});
  return argv;
}

MailResult DesktopMailSender::Send(const MailMessage& message) {
  if (!FoundInSearchPath("xdg-email")) return MailResult::NoMailProgram;
  return StartProcess(Arguments(message), {}) ? MailResult::Started : MailResult::Failed;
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
