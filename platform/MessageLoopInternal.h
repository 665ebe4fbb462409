// The seam between the message loop and the cross-process endpoints; used
// by message_loop.cpp and endpoint.cpp only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/MessageLoop.h"

namespace zx::detail {

// ---- Offered by the message loop ----
// A fresh handle value (local and remote windows share one series).
Hwnd AllocateHandle();
// True while `hwnd` is a window of this process that is not being destroyed.
bool IsLiveLocalWindow(Hwnd hwnd);
// First window of this process (in creation order) whose class and caption
// match without regard to case; a null pattern matches anything.
Hwnd FindLocalWindow(const wchar_t* className, const wchar_t* caption);
// Whether a live window of this process carries `name` = `value` as a
// shared number (what other processes may ask about).
bool HasSharedProperty(Hwnd hwnd, std::wstring_view name, int32_t value);
// First window of this process (in creation order) carrying it.
Hwnd FindLocalWindowByProperty(std::wstring_view name, int32_t value);
// Queues a send to a window of this process; `done` is called exactly once:
// with the procedure's result on the owner's thread, or with false when the
// window or its thread goes first. `keep` lives until then (it holds what
// lParam points at). False (and `done` not called) when there is no such window.
bool QueueSend(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
               std::function<void(bool handled, intptr_t result)> done, std::shared_ptr<void> keep);
// Waits until `fd` is ready for `events` (true) or `deadline` passes
// (false), handling the messages sent to the calling thread's windows
// meanwhile, as any thread waiting for a reply must.
bool WaitFdHandlingSends(int fd, short events, std::chrono::steady_clock::time_point deadline);

// ---- Offered by the endpoints ----
// Windows of other processes found through FindWindow; false when `hwnd` is
// not one of them.
bool RemotePost(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool RemoteSend(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                intptr_t* result);
bool RemoteIsWindow(Hwnd hwnd);
// A window of this process is gone: withdraw what was published for it.
void OnWindowGone(Hwnd hwnd);

}  // namespace zx::detail
