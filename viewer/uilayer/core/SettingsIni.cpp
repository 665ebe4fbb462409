/*
 * Serves typed settings reads from one shared object that settles on its file at the first read.
 */
#include "uilayer/SettingsIni.h"

#include "util/PzPath.h"

HRESULT CPz4SettingsIni::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    ++refs_;
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void CPz4SettingsIni::Bind() {
  // A file that is already set stays. Each read comes through here, so the user's file is looked
  // up on the first read, not on construction.
  if (*ini_.GetFile() == 0) ini_.SetFile(CPzPath::GetUserSetFile().c_str());
}

int CPz4SettingsIni::ReadInt(const wchar_t* section, const wchar_t* key, int deflt) {
  Bind();
  return ini_.ReadInt(section, key, deflt);
}

double CPz4SettingsIni::ReadDouble(const wchar_t* section, const wchar_t* key, double deflt) {
  Bind();
  return ini_.ReadDouble(section, key, deflt);
}

int32_t CPz4SettingsIni::ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                                    int32_t size) {
  Bind();
  return ini_.ReadString(section, key, deflt, buffer, size);
}

// The pointer comes without a reference of its own for the caller.
CPz4SettingsIni* GetSettingsIni() {
  // Made on first use and kept to the end of the program.
  static CPz4SettingsIni* settings = new CPz4SettingsIni();
  return settings;
}
