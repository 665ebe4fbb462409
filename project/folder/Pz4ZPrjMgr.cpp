#include "project/Pz4ZPrjMgr.h"

#include "platform/NamedMutex.h"

CPZ4ZPrjMgr::CPZ4ZPrjMgr() = default;
CPZ4ZPrjMgr::~CPZ4ZPrjMgr() = default;

const wchar_t* CPZ4ZPrjMgr::ResolveTemplate(std::wstring& out, const wchar_t*, PzPrjFileFilter, int) {
  out.clear();
  return out.c_str();
}

const wchar_t* CPZ4ZPrjMgr::UnpackProject(std::wstring& out, const wchar_t*, std::wstring&) {
  out.clear();
  return out.c_str();
}

const wchar_t* CPZ4ZPrjMgr::UnpackProjectOnly(std::wstring& out, const wchar_t*, std::wstring&) {
  out.clear();
  return out.c_str();
}

int CPZ4ZPrjMgr::PackProject(const wchar_t*, const wchar_t*) { return 0; }
int CPZ4ZPrjMgr::SavedCftzExists(const wchar_t*) { return 1; }
int CPZ4ZPrjMgr::MakeUniquePzPrjName(std::wstring&) { return 1; }

const wchar_t* CPZ4ZPrjMgr::MakeWorkFile(std::wstring& out, const wchar_t*) {
  out.clear();
  return out.c_str();
}

void CPZ4ZPrjMgr::Init(const wchar_t*) {}
void CPZ4ZPrjMgr::End() {}
int CPZ4ZPrjMgr::IsWorkFolder(const wchar_t*) const { return 0; }

extern "C" int GetV3PackedProjectInfo(const wchar_t*, tagProjectInfo&) { return 0; }
extern "C" int IsV3File(const wchar_t*) { return 0; }
