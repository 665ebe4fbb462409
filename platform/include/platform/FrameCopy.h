// A window that draws into pixels of its own hands them out on request:
// SendMessage(window, kMsgCopyFrame, 0, address of a FrameCopyRequest)
// answers 1 with the request filled, after the window has painted what was
// pending. Windows that keep no pixels answer 0. The pixels stay valid until
// the window next paints, so the asker copies them before it returns to its
// message loop.
#pragma once

#include <cstdint>

namespace zx {

inline constexpr uint32_t kMsgCopyFrame = 0x87A3;

struct FrameCopyRequest {
  // Premultiplied ARGB, rows top-down of `width` pixels, `stride` pixels apart.
  const uint32_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};

}  // namespace zx
