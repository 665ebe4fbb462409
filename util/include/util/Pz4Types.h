// The Windows-shaped value types that the utility library's exports speak:
// rectangles and points, calendar and file times, directory entries, and the
// opaque module and window handles. One definition for every deliverable.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

// ---- Integer rectangles and points (32-bit signed edges) ----
struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
  int32_t x = 0, y = 0;
};

// A width and height (32-bit signed).
struct SIZE {
  int32_t cx = 0, cy = 0;
};

// ---- Double rectangles, points and sizes ----
struct tagDRECT {
  double left = 0, top = 0, right = 0, bottom = 0;
};
struct tagDPOINT {
  double x = 0, y = 0;
};
struct tagDSIZE {
  double cx = 0, cy = 0;
};

// Red in bits 0-7, green in 8-15, blue in 16-23.
using COLORREF = uint32_t;

// ---- Times ----
// Calendar time in the SYSTEMTIME layout.
using SYSTEMTIME = zx::SystemTime;
// 100-nanosecond intervals since 1601-01-01 UTC, split in two halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0, dwHighDateTime = 0;
};

// ---- Directory entries ----
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  uint32_t nFileSizeHigh = 0, nFileSizeLow = 0;
  uint32_t dwReserved0 = 0, dwReserved1 = 0;
  wchar_t cFileName[260] = {};
  wchar_t cAlternateFileName[14] = {};
};

// ---- Handles ----
// A module is named by any address inside it (one of its functions or
// variables); null stands for the process executable.
typedef const void* HINSTANCE;
// A window: the message-loop facility's handle (platform/message_loop.h).
namespace zx {
struct HwndTag;
}
typedef zx::HwndTag* HWND;
// Movable memory from Pz4Mem.
typedef struct HGLOBAL__* HGLOBAL;
