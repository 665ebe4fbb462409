// Window messages between threads: a message queue per thread, message-only
// windows owned by the thread that creates them, posting and sending, window
// and thread timers, and the loop that runs until quit.
//
// A window is a handle plus a window procedure; every message for it is
// handled on its owner's thread. PostMessage queues and returns; SendMessage
// runs the procedure on the owner's thread and returns its result (directly
// when called on that thread). While a thread waits for a SendMessage reply it
// still handles messages sent to its own windows, so two threads that send to
// each other do not deadlock. Message numbers are the callers' own.
//
// A thread gets its queue when it first uses this facility (creates a window,
// sets a timer, peeks, gets or sends); PostThreadMessage to a thread that has
// none fails. When a thread ends, its windows and timers go with its queue.
//
// Windows of other processes are reached through the same handles, see
// platform/endpoint.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Thread.h"

namespace zx {

// Opaque window handle; null means "no window". Handles are never reused.
using Hwnd = struct HwndTag*;

// ---- Standard message numbers ----
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

// PeekMessage flags.
inline constexpr uint32_t PM_NOREMOVE = 0x0000;
inline constexpr uint32_t PM_REMOVE = 0x0001;

// Timer elapses below this many milliseconds are raised to it.
inline constexpr uint32_t USER_TIMER_MINIMUM = 10;

// A queued message. WM_TIMER carries the timer id in wParam; WM_QUIT the exit
// code in wParam.
struct Msg {
  Hwnd hwnd = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// What WM_COPYDATA's lParam points at: a number and a block of bytes that the
// receiver may read only while it handles the message.
struct CopyDataStruct {
  uintptr_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};

using WindowProc = std::function<intptr_t(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam)>;
// Called for a timer set with a procedure, instead of sending WM_TIMER to a
// window: (window or null, WM_TIMER, timer id, TickCount()).
using TimerProc = std::function<void(Hwnd hwnd, uint32_t message, uintptr_t timerId, uint32_t tickCount)>;

// ---- Windows ----
// Creates a message-only window owned by the calling thread. The class name
// and caption are what FindWindow matches. Null when `proc` is empty.
Hwnd CreateMessageWindow(std::wstring_view className, std::wstring_view caption, WindowProc proc);
// Sends WM_DESTROY to the window, then removes it with its pending messages
// and timers; messages still being sent to it get 0. Only the owner thread
// may destroy a window; false otherwise or when it is already gone.
bool DestroyWindow(Hwnd hwnd);
// True while a window of this process exists, or a window of another process
// still answers.
bool IsWindow(Hwnd hwnd);
// Owner thread of a window of this process; 0 otherwise.
ThreadId GetWindowThreadId(Hwnd hwnd);
// Class name and caption of a window of this process (empty otherwise).
std::wstring GetWindowClassName(Hwnd hwnd);
std::wstring GetWindowCaption(Hwnd hwnd);
// ---- Window properties ----
// Named values on a window of this process; names match without regard to
// case and go with the window. A value set with SetWindowProperty (it may be
// an address) never leaves the process. A number set with
// SetSharedWindowProperty can also be looked for by other processes
// (FindWindowByProperty), which learn only whether it matched.
// False when `hwnd` is not a live window of this process or the name is empty.
bool SetWindowProperty(Hwnd hwnd, std::wstring_view name, intptr_t value);
bool SetSharedWindowProperty(Hwnd hwnd, std::wstring_view name, int32_t value);
// The value, or 0 when the window (of this process) or the property is not there.
intptr_t GetWindowProperty(Hwnd hwnd, std::wstring_view name);
bool RemoveWindowProperty(Hwnd hwnd, std::wstring_view name);
// The answer for messages a procedure does not handle: WM_CLOSE destroys the
// window; everything else gives 0.
intptr_t DefWindowProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- Sending and posting (from any thread) ----
// Queues the message for the window's thread (null: the calling thread) and
// returns; false when the window is gone or its thread has ended.
bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Queues a message without window for a thread; false when the thread has
// no queue.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Runs the window's procedure on its owner thread and returns the result; 0
// when the window is gone or its thread ended before handling it. A window of
// another process is given kRemoteSendTimeoutMs to answer.
intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// As SendMessage, but gives up after `timeoutMs` (INFINITE: never). True with
// *result set when the procedure ran; false on time-out or a vanished window.
// A message given up on may still be handled later.
bool SendMessageTimeout(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        uint32_t timeoutMs, intptr_t* result);
// Longest wait for a window of another process to answer a send. A safety
// bound for a hung peer, not a period of the system.
inline constexpr uint32_t kRemoteSendTimeoutMs = 30000;

// ---- The calling thread's queue ----
// Asks the current message loop to end with `exitCode`: GetMessage returns 0
// once no posted message is left ahead of the quit.
void PostQuitMessage(int exitCode);
// Waits for the next message for `filter` (null: any message of this thread)
// in the range [first, last] (both 0: any). Messages sent to this thread's
// windows are handled inside. Returns 1 with a message, 0 for WM_QUIT (msg
// holds the exit code), -1 when `msg` is null.
int GetMessage(Msg* msg, Hwnd filter = nullptr, uint32_t first = 0, uint32_t last = 0);
// As GetMessage without waiting: true when a message was there; PM_REMOVE
// takes it out of the queue.
bool PeekMessage(Msg* msg, Hwnd filter, uint32_t first, uint32_t last, uint32_t flags);
// Hands a message to its window's procedure (or its timer's procedure) and
// returns the result; 0 for a message without window or procedure.
intptr_t DispatchMessage(const Msg& msg);
// GetMessage and DispatchMessage until quit; returns the quit's exit code.
// May be nested (inside a window procedure): each quit ends the innermost loop.
int RunMessageLoop();
// Takes out, unhandled, the calling thread's posted messages for `hwnd`
// (null: all) in [first, last] (both 0: any). Returns how many.
size_t RemovePendingMessages(Hwnd hwnd, uint32_t first = 0, uint32_t last = 0);
// How many sends to the calling thread's windows wait to be handled. Lets a
// test act once a send has arrived, without handling it.
size_t PendingSendCount();

// ---- Descriptor watches ----
// Calls `onReadable` on the calling thread's loop when `fd` is readable, and
// also once before each wait, so that a reader that buffers on its own (a
// display connection) never leaves input behind; it must not block. One
// watch per descriptor: watching it again replaces the callback. Input it
// posts keeps its order with the thread's other posted messages.
bool WatchDescriptor(int fd, std::function<void()> onReadable);
// Stops the calling thread's watch; safe inside its own callback.
bool UnwatchDescriptor(int fd);

// ---- Timers ----
// Window timer (hwnd set): fires every `elapseMs` as WM_TIMER with wParam
// `id` to the window, or calls `proc` when given; setting the same window and
// id again replaces the timer. Only the window's owner thread may set it.
// Returns `id` (1 when `id` is 0), or 0 on failure.
// Thread timer (hwnd null): same, for the calling thread, as WM_TIMER messages
// without window; the id is chosen here (unique in the process) unless `id`
// names an existing thread timer of this thread, which is then replaced.
// Timers fire through the message loop, after posted messages, and never pile
// up: at most one WM_TIMER per timer is pending.
uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapseMs, TimerProc proc = nullptr);
// Stops a timer of the calling thread; after it no WM_TIMER (nor procedure
// call) for it follows. False when there was no such timer.
bool KillTimer(Hwnd hwnd, uintptr_t id);

}  // namespace zx
