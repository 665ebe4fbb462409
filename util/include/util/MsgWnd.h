// Hidden message windows: CMsgWnd hands the messages of a message-only window
// to a sink object, and CPz4ThreadSwithHelper uses one so that a worker thread
// can send or post work to the thread that built the helper.
#pragma once

#include <cstdint>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

// Message parameters and results as window procedures speak them.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int32_t;

// Receives the messages of a CMsgWnd window on the window's thread. Setting
// *handled to non-zero makes the result the answer; otherwise the window's
// class procedure answers.
class PZ4DLL_EXPORT IMsgWndNotify {
 public:
  virtual ~IMsgWndNotify() = default;
  virtual LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) = 0;
};

// Owns a hidden message-only window of class "button" and routes its messages
// to the sink. The window and its messages belong to the thread that called
// MSG_Create; MSG_Create, MSG_Destroy and the destructor are called there.
// The sink is not owned.
class PZ4DLL_EXPORT CMsgWnd {
 public:
  CMsgWnd();
  // Forgets the sink, then MSG_Destroy.
  virtual ~CMsgWnd();
  CMsgWnd(const CMsgWnd&) = delete;
  CMsgWnd& operator=(const CMsgWnd&) = delete;

  // Hands the message to the sink; without a sink, or when the sink leaves
  // *handled at 0, *handled is 0 and the result 0.
  virtual LRESULT MsgWndProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled);
  // Makes the window: a message-only "button" window with an empty caption
  // whose procedure is WindowProc. An override must give its window WindowProc
  // too, or its messages are not routed.
  virtual HWND CreateMsgWindow();

  // Creates the window and attaches it to this object; nothing when one is
  // attached already.
  void MSG_Create();
  // Detaches and destroys the window. Called on another thread than the
  // window's, it detaches at once and has the window's thread destroy it.
  void MSG_Destroy();
  // The window; null before MSG_Create and after MSG_Destroy.
  HWND MSG_GetHWnd() const;
  void SetNotify(IMsgWndNotify* notify) { m_pNotify = notify; }

  // The library's window procedure: hands the messages of an attached window
  // to its object, then to the class procedure when unhandled.
  static LRESULT WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

  // What an attached window carries; the library's own.
  struct WindowRecord;

 private:
  WindowRecord* m_pRecord = nullptr;
  IMsgWndNotify* m_pNotify = nullptr;
};

// Base class for objects that move work from worker threads onto the thread
// that constructs them: the constructor makes a CMsgWnd there with the object
// as its sink, and subclasses handle the messages in OnMsgWndMessage (usually
// a private range of message numbers) on that thread. That thread must run a
// message loop. Thread_SendMessage and Thread_PostMessage may be called from
// any thread; the rest on the constructing thread.
class PZ4DLL_EXPORT CPz4ThreadSwithHelper : public IMsgWndNotify {
 public:
  CPz4ThreadSwithHelper();
  ~CPz4ThreadSwithHelper() override;
  CPz4ThreadSwithHelper(const CPz4ThreadSwithHelper&) = delete;
  CPz4ThreadSwithHelper& operator=(const CPz4ThreadSwithHelper&) = delete;

  // Has the constructing thread handle the message and waits until it has.
  void Thread_SendMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  // Queues the message for the constructing thread and returns; what the
  // parameters point at must stay valid until it is handled.
  void Thread_PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  HWND GetMsgWindow4Thread();
  // Drops, unhandled, the messages for this object's window that wait in the
  // calling thread's queue.
  void RemoveAllMsgFromWnd();

 protected:
  // Deletes the window object (and with it the window).
  void Destroy();

 private:
  CMsgWnd* m_pMsgWnd = nullptr;
};
