/*
 * Passes each settings read and write to one ini_ object bound to the per-user settings file. The
 * constructor does the binding, and GetAppDataIni hands the same instance to each caller, so they
 * work on the same file.
 */
#include "app/AppDataIni.h"

#include "util/FileTool.h"
#include "util/PzPath.h"

CPz4AppDataIni::CPz4AppDataIni() {
  const std::wstring file = CPzPath::GetAppDataFile();
  // The file is prepared before ini_ is pointed at it, so a missing one already exists as UTF-16LE
  // when the first write comes.
  filetool::InitUnicodePrivateProfile(file.c_str());
  ini_.SetFile(file.c_str());
}

// Only IID_IUnknown is answered; another id sets *object to null, so the caller is not left with
// an old pointer beside E_NOINTERFACE.
HRESULT CPz4AppDataIni::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    ++refs_;
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

int CPz4AppDataIni::ReadInt(const wchar_t* section, const wchar_t* key, int deflt) {
  return ini_.ReadInt(section, key, deflt);
}
double CPz4AppDataIni::ReadDouble(const wchar_t* section, const wchar_t* key, double deflt) {
  return ini_.ReadDouble(section, key, deflt);
}
int32_t CPz4AppDataIni::ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                                   int32_t size) {
  return ini_.ReadString(section, key, deflt, buffer, size);
}
int CPz4AppDataIni::WriteInt(const wchar_t* section, const wchar_t* key, int value) {
  return ini_.WriteInt(section, key, value);
}
int CPz4AppDataIni::WriteDouble(const wchar_t* section, const wchar_t* key, double value) {
  return ini_.WriteDouble(section, key, value);
}
int CPz4AppDataIni::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  return ini_.WriteString(section, key, value);
}

CPz4AppDataIni* GetAppDataIni() {
  // Kept to the end of the program: pages may still write at exit.
  static CPz4AppDataIni* settings = new CPz4AppDataIni();
  return settings;
}
