/*
 * Lets the first start own a named mutex and receive the command lines of later starts through a
 * hidden window. Check decides which role a start gets: the owner makes its window, any other
 * start sends its text there and reads the reply. When nobody takes the text, KillOldUpload can
 * end windowless earlier processes, and TakeOver then waits for the mutex they held.
 */
#include "app/SingleInstance.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/OPHistApp.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

// The window goes first because its handler captures this object; the mutex is given up only once
// no message can arrive.
CSingleInstance::~CSingleInstance() {
  if (m_window) zx::DestroyWindow(m_window);
  Release();
}

// "-quit" arrives as 12 bytes, 10 of text and 2 of terminator. A bare terminator is valid and
// gives an empty text.
bool CSingleInstance::ReadCommandLine(const zx::CopyDataStruct* data, std::wstring* text) {
  // UTF-16 with its terminator: an even count of at least one unit.
  if (!data || data->dwData != kCopyDataCommandLine || !data->lpData || data->cbData < 2 || data->cbData % 2 != 0)
    return false;
  std::wstring received =
      zx::Utf16LeToWide(std::string_view(static_cast<const char*>(data->lpData), data->cbData - 2));
  *text = received.substr(0, received.find(L'\0'));
  return true;
}

bool CSingleInstance::MakeWindow(Callback callback) {
  m_callback = std::move(callback);
  m_window = zx::CreateMessageWindow(
      kSingleInstanceClass, kSingleInstanceCaption,
      [this](zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message != zx::WM_COPYDATA) return zx::DefWindowProc(hwnd, message, wParam, lParam);
        std::wstring text;
        if (!ReadCommandLine(reinterpret_cast<const zx::CopyDataStruct*>(lParam), &text)) return 0;
        // The reply is what Forward tests in the sender: 0 for refused, 1 for taken, also when no
        // callback is set.
        return m_callback && !m_callback(text) ? 0 : 1;
      });
  if (!m_window) return false;
  zx::PublishWindow(m_window);
  return true;
}

CSingleInstance::Result CSingleInstance::Check(const std::wstring& commandLine, Callback callback) {
  bool existed = false;
  m_mutex = zx::NamedMutex::Create(kSingleInstanceMutex, true, &existed);
  if (!m_mutex || existed) {
    m_mutex.reset();
    return Forward(commandLine) ? Result::Forwarded : Result::NotForwarded;
  }
  if (!MakeWindow(std::move(callback))) return Result::NotForwarded;
  if (commandLine == L"-quit") Forward(commandLine);
  return Result::First;
}

bool CSingleInstance::TakeOver(Callback callback) {
  bool existed = false;
  // Created unowned, so ownership comes only from the wait below, whether or not the mutex
  // existed.
  m_mutex = zx::NamedMutex::Create(kSingleInstanceMutex, false, &existed);
  // The ended process lets go of it as it goes, which takes a moment.
  const uint32_t bound = std::max<uint32_t>(1000, static_cast<uint32_t>(zx::Period(5000).count()));
  if (!m_mutex || m_mutex->Wait(bound) != zx::WAIT_OBJECT_0) {
    m_mutex.reset();
    return false;
  }
  return MakeWindow(std::move(callback));
}

bool CSingleInstance::Forward(const std::wstring& commandLine) {
  zx::Hwnd window = zx::FindWindow(kSingleInstanceClass, kSingleInstanceCaption);
  if (!window) return false;
  std::string bytes = zx::WideToUtf16Le(commandLine);
  // ReadCommandLine drops the last two bytes unseen, so without this terminator the final
  // character would be lost.
  bytes.append(2, '\0');
  zx::CopyDataStruct data{kCopyDataCommandLine, static_cast<uint32_t>(bytes.size()), bytes.data()};
  intptr_t result = 0;
  // A first instance that does not take it in time counts as hung; its
  // refresh may take a moment, so never less than a second.
  const uint32_t bound = std::max<uint32_t>(1000, static_cast<uint32_t>(zx::Period(5000).count()));
  return zx::SendMessageTimeout(window, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data), bound, &result) &&
         result != 0;
}

// Can be called again without effect; the message window stays until destruction.
void CSingleInstance::Release() {
  if (m_mutex) m_mutex->Release();
  m_mutex.reset();
}

int KillOldUpload() {
  // An instance that shows its tray window is alive.
  if (zx::FindWindow(kTrayClass, kTrayCaption)) return 0;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return 0;
  const int me = zx::CurrentProcessId();
  std::vector<int> ended;
  for (const zx::ProcessEntry& p : zx::ListProcesses()) {
    // Zero or a negative pid would make kill signal a whole process group.
    if (p.pid <= 0 || p.pid == me || p.program != self) continue;
    if (::kill(p.pid, SIGTERM) == 0) ended.push_back(p.pid);
  }
  if (ended.empty()) return 0;
  // One deadline for all: three hung processes share the period instead of waiting it out three
  // times.
  const auto deadline = std::chrono::steady_clock::now() + zx::Period(2000);
  for (int pid : ended) {
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Signal 0 only probes for existence. The function doesn't wait after SIGKILL, so the mutex
    // may still be held briefly on return.
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  return 1;
}
