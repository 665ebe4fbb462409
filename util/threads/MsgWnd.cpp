#include "util/MsgWnd.h"

#include <map>
#include <mutex>

#include "platform/MessageLoop.h"
#include "platform/Thread.h"

// What an attached window carries: its object and the procedure that answers
// what the object leaves unhandled.
struct CMsgWnd::WindowRecord {
  HWND hwnd = nullptr;
  CMsgWnd* owner = nullptr;
  zx::WindowProc classProc;
};

namespace {

// The windows' user data: the record of every attached window. Looked up on
// the window's thread, changed by MSG_Create and MSG_Destroy.
std::mutex g_recordsLock;
std::map<HWND, CMsgWnd::WindowRecord*>& Records() {
  static std::map<HWND, CMsgWnd::WindowRecord*> records;
  return records;
}

// The "button" class's own answer for a message-only window: the default one.
LRESULT ButtonClassProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  return zx::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

// ---- CMsgWnd ----

CMsgWnd::CMsgWnd() = default;

CMsgWnd::~CMsgWnd() {
  m_pNotify = nullptr;
  MSG_Destroy();
}

LRESULT CMsgWnd::MsgWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  if (m_pNotify) {
    const LRESULT result = m_pNotify->OnMsgWndMessage(hwnd, message, wParam, lParam, handled);
    if (handled && *handled) return result;
  }
  if (handled) *handled = 0;
  return 0;
}

HWND CMsgWnd::CreateMsgWindow() { return zx::CreateMessageWindow(L"button", L"", &CMsgWnd::WindowProc); }

void CMsgWnd::MSG_Create() {
  if (m_pRecord) return;
  m_pRecord = new WindowRecord;
  m_pRecord->owner = this;
  m_pRecord->hwnd = CreateMsgWindow();
  if (!m_pRecord->hwnd) return;
  m_pRecord->classProc = &ButtonClassProc;
  std::lock_guard lock(g_recordsLock);
  Records()[m_pRecord->hwnd] = m_pRecord;
}

void CMsgWnd::MSG_Destroy() {
  if (!m_pRecord) return;
  WindowRecord* record = m_pRecord;
  m_pRecord = nullptr;
  if (HWND hwnd = record->hwnd) {
    {
      std::lock_guard lock(g_recordsLock);
      Records().erase(hwnd);
    }
    // Only the window's thread may destroy it: from elsewhere it is closed
    // through its queue, and until then answers as a plain window.
    if (!zx::DestroyWindow(hwnd) && zx::IsWindow(hwnd)) zx::PostMessage(hwnd, zx::WM_CLOSE, 0, 0);
  }
  delete record;
}

HWND CMsgWnd::MSG_GetHWnd() const { return m_pRecord ? m_pRecord->hwnd : nullptr; }

LRESULT CMsgWnd::WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  CMsgWnd* owner = nullptr;
  zx::WindowProc classProc;
  {
    std::lock_guard lock(g_recordsLock);
    auto it = Records().find(hwnd);
    if (it != Records().end()) {
      owner = it->second->owner;
      classProc = it->second->classProc;
    }
  }
  if (!owner) return zx::DefWindowProc(hwnd, message, wParam, lParam);
  BOOL handled = 0;
  const LRESULT result = owner->MsgWndProc(hwnd, message, wParam, lParam, &handled);
  if (handled) return result;
  return classProc ? classProc(hwnd, message, wParam, lParam) : zx::DefWindowProc(hwnd, message, wParam, lParam);
}

// ---- CPz4ThreadSwithHelper ----

CPz4ThreadSwithHelper::CPz4ThreadSwithHelper() : m_pMsgWnd(new CMsgWnd) {
  m_pMsgWnd->MSG_Create();
  m_pMsgWnd->SetNotify(this);
}

CPz4ThreadSwithHelper::~CPz4ThreadSwithHelper() { Destroy(); }

void CPz4ThreadSwithHelper::Destroy() {
  delete m_pMsgWnd;
  m_pMsgWnd = nullptr;
}

void CPz4ThreadSwithHelper::Thread_SendMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (HWND hwnd = GetMsgWindow4Thread()) zx::SendMessage(hwnd, message, wParam, lParam);
}

void CPz4ThreadSwithHelper::Thread_PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // A null window would post to the calling thread itself.
  if (HWND hwnd = GetMsgWindow4Thread()) zx::PostMessage(hwnd, message, wParam, lParam);
}

HWND CPz4ThreadSwithHelper::GetMsgWindow4Thread() { return m_pMsgWnd ? m_pMsgWnd->MSG_GetHWnd() : nullptr; }

void CPz4ThreadSwithHelper::RemoveAllMsgFromWnd() {
  // A null window would take every message of the thread.
  if (HWND hwnd = GetMsgWindow4Thread()) zx::RemovePendingMessages(hwnd);
}
