/*
 * The string getters hand a section, a key and a default to CopyOutKey, the integer getters only a
 * key to ReadInt, which is tied to one section. Both need the path the constructor builds and
 * answer 0 without it. For a string getter 0 means failure, but for an integer getter it can also
 * be a missing key.
 */
#include "NovatorConfig.h"

#include <string>

#include "NovatorEnv.h"
#include "platform/Folders.h"
#include "platform/Profile.h"

namespace {
constexpr size_t kPathCapacity = 1024;
constexpr size_t kWorkBuffer = 260;
}  // namespace

CNovatorConfig::CNovatorConfig(const wchar_t* programFolder) {
  if (!programFolder) return;
  m_path = std::make_unique<wchar_t[]>(kPathCapacity);
  // The name adds 12 characters and the field holds 1023 plus the end, so a folder of up to 1011
  // characters fits; a longer one gives a cut path.
  CopyToField(m_path.get(), kPathCapacity, std::wstring(programFolder) + L"/Novator.ini");
}

uint32_t CNovatorConfig::AddRef() { return ++m_refCount; }

uint32_t CNovatorConfig::Release() {
  // Kept in a local because no member may be read after the delete.
  const uint32_t count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

int32_t CNovatorConfig::QueryInterface(const GUID* iid, void** out) {
  if (!out) return BASE_E_POINTER;
  if (!iid || (*iid != IID_INovatorConfig && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
  *out = static_cast<INovatorConfig*>(this);
  AddRef();
  return 0;
}

int32_t CNovatorConfig::CopyOutKey(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                   wchar_t* buf, unsigned* len) {
  if (!m_path || !len) return 0;
  wchar_t value[kWorkBuffer] = {};
  zx::GetProfileString(zx::ToPath(m_path.get()), section, key, deflt, value, kWorkBuffer);
  // Turns the result round: CopyOutString reports success as 0, the getters as 1.
  return CopyOutString(value, buf, len) == 0 ? 1 : 0;
}

int32_t CNovatorConfig::ReadInt(const wchar_t* key) {
  if (!m_path) return 0;
  return zx::GetProfileInt(zx::ToPath(m_path.get()), L"UPDATERECOMMEND", key, 0);
}

int32_t CNovatorConfig::GetSite(wchar_t* buf, unsigned* len) {
  return CopyOutKey(L"UPDATERECOMMEND", L"site", kDefaultSite, buf, len);
}

int32_t CNovatorConfig::GetInfoUrl(wchar_t* buf, unsigned* len) {
  return CopyOutKey(L"UPDATERECOMMEND", L"infourl", kDefaultInfoUrl, buf, len);
}

int32_t CNovatorConfig::GetHomePageUrl(wchar_t* buf, unsigned* len) {
  return CopyOutKey(L"ZENTRIXHOMEPAGE", L"url", kDefaultHomePageUrl, buf, len);
}

int32_t CNovatorConfig::GetFrequency() { return ReadInt(L"frequency"); }

int32_t CNovatorConfig::GetWndMode() { return ReadInt(L"wndmode"); }
