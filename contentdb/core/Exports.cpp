// The library's exported functions.
#include "contentdb/Pz4DB.h"
#include "core/Pz4DbMgr.h"

namespace {

// Whether this library started the host's component runtime; on this
// platform there is none to start, the flag only pairs the calls.
std::atomic<bool> g_runtimeStarted{false};

void UnInitAll() {
  CPz4DbMgr::Instance().UnInit();
  g_runtimeStarted = false;
}

}  // namespace

extern "C" {

int32_t DbInit() { return CPz4DbMgr::Instance().Init(); }

int32_t DbUnInit() {
  UnInitAll();
  return 1;
}

int32_t DbCheckDBVersion(int32_t versionType, int32_t versionValue, int32_t createFlag) {
  return CPz4DbMgr::Instance().CheckDBVersion(versionType, versionValue, createFlag);
}

HRESULT QueryDBInterface(const GUID* iid, void** out) { return CPz4DbMgr::Instance().QueryDBInterface(iid, out); }

intptr_t SetIPz4FrameWork(IPz4FrameWork* frameWork) {
  if (CPz4DbMgr::FrameWork() && !frameWork) UnInitAll();
  CPz4DbMgr::SetFrameWork(frameWork);
  if (g_runtimeStarted || !frameWork) return reinterpret_cast<intptr_t>(frameWork);
  g_runtimeStarted = true;
  return S_OK;
}

}  // extern "C"
