// What the upload manager's parts share in the process: the request agent of
// every order exchange, the loaded libraries' entries and the reporting
// values the tray shows.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/BaseUnknown.h"
#include "package/PZUploadPacker.h"

class CServerContactAgent;

// The program's one agent; its port is set to the order's port before the
// requests of each order.
CServerContactAgent& OrderAgent();

typedef int (*PFN_CreateOPRObject)(const GUID* classId, void** out);

struct LoadedEntries {
  PFN_CreateOPRObject createObject = nullptr;
  PFN_PZUploadPackInit packInit = nullptr;
  PFN_PZUploadPackCreator packCreator = nullptr;
};
// Set once by the start-up (tests set them directly), read afterwards.
LoadedEntries& Entries();

// Notice mode flags.
inline constexpr int kNoticeUploading = 1;
inline constexpr int kNoticeResuming = 2;
inline constexpr int kNoticeRemovable = 4;

// Written by the uploader thread, read by the user-interface thread.
struct Reporting {
  std::mutex lock;
  std::wstring currentOrderId;
  int32_t bundleId = 0, resourceId = 0;
  std::wstring title;
  int32_t lastPercent = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  int noticeMode = 0;
  std::wstring lostFilesPath;
  bool exitLater = false;
};
Reporting& Report();
