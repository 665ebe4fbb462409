// The host framework and the host objects it hands out. The host implements
// these; the library only calls them. Position k of each interface is
// virtual slot k; only the positions the library calls are named, the others
// are the host's (placeholders that no caller here reaches). Every pointer a
// position returns is borrowed unless said otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "project/Pz4PrjHead.h"

typedef void* HMODULE;

class IPz4Prj;
class IPzUndoRedo;

#define PZ4HOST_SLOT(prefix, n) virtual intptr_t prefix##n() = 0;

// The host's library loader (framework position 20).
class IPz4LibLoader {
 public:
  PZ4HOST_SLOT(LoaderSlot, 0)
  PZ4HOST_SLOT(LoaderSlot, 1)
  PZ4HOST_SLOT(LoaderSlot, 2)
  PZ4HOST_SLOT(LoaderSlot, 3)
  virtual HMODULE LoadLib(const wchar_t* fileName) = 0;  // 4: the module, or null
  virtual int32_t FreeLib(HMODULE module) = 0;           // 5

 protected:
  ~IPz4LibLoader() = default;
};

// The host's current document (framework position 5).
class IPz4Document {
 public:
  PZ4HOST_SLOT(DocSlot, 0)
  PZ4HOST_SLOT(DocSlot, 1)
  PZ4HOST_SLOT(DocSlot, 2)
  PZ4HOST_SLOT(DocSlot, 3)
  PZ4HOST_SLOT(DocSlot, 4)
  PZ4HOST_SLOT(DocSlot, 5)
  PZ4HOST_SLOT(DocSlot, 6)
  PZ4HOST_SLOT(DocSlot, 7)
  PZ4HOST_SLOT(DocSlot, 8)
  PZ4HOST_SLOT(DocSlot, 9)
  PZ4HOST_SLOT(DocSlot, 10)
  PZ4HOST_SLOT(DocSlot, 11)
  PZ4HOST_SLOT(DocSlot, 12)
  PZ4HOST_SLOT(DocSlot, 13)
  PZ4HOST_SLOT(DocSlot, 14)
  PZ4HOST_SLOT(DocSlot, 15)
  PZ4HOST_SLOT(DocSlot, 16)
  PZ4HOST_SLOT(DocSlot, 17)
  virtual int32_t GetDocState18() = 0;                            // 18
  PZ4HOST_SLOT(DocSlot, 19)
  PZ4HOST_SLOT(DocSlot, 20)
  PZ4HOST_SLOT(DocSlot, 21)
  virtual IPz4Prj* GetCurPrj() = 0;                               // 22
  virtual void DocNotify23(int32_t value) = 0;                    // 23
  PZ4HOST_SLOT(DocSlot, 24)
  PZ4HOST_SLOT(DocSlot, 25)
  virtual void GetPageObjListeners(std::vector<void*>& listeners) = 0;  // 26
  PZ4HOST_SLOT(DocSlot, 27)
  PZ4HOST_SLOT(DocSlot, 28)
  PZ4HOST_SLOT(DocSlot, 29)
  PZ4HOST_SLOT(DocSlot, 30)
  PZ4HOST_SLOT(DocSlot, 31)
  virtual void DocNotify32(int32_t value) = 0;                    // 32
  PZ4HOST_SLOT(DocSlot, 33)
  PZ4HOST_SLOT(DocSlot, 34)
  PZ4HOST_SLOT(DocSlot, 35)
  PZ4HOST_SLOT(DocSlot, 36)
  PZ4HOST_SLOT(DocSlot, 37)
  PZ4HOST_SLOT(DocSlot, 38)
  virtual void AddUndoRedo(IPzUndoRedo* record) = 0;              // 39

 protected:
  ~IPz4Document() = default;
};

// The host's current module (framework position 6): the four-slot head first.
class IPz4Module : public IPz4PrjHead {
 public:
  PZ4HOST_SLOT(ModuleSlot, 4)
  PZ4HOST_SLOT(ModuleSlot, 5)
  PZ4HOST_SLOT(ModuleSlot, 6)
  virtual int32_t GetModuleId() = 0;                              // 7
  virtual const wchar_t* GetModuleName() = 0;                     // 8
  PZ4HOST_SLOT(ModuleSlot, 9)
  PZ4HOST_SLOT(ModuleSlot, 10)
  PZ4HOST_SLOT(ModuleSlot, 11)
  virtual int32_t GetModuleInt(const wchar_t* name, int32_t deflt) = 0;  // 12

 protected:
  ~IPz4Module() = default;
};

// The host's settings store (framework position 16).
class IPz4Settings {
 public:
  PZ4HOST_SLOT(SettingsSlot, 0)
  PZ4HOST_SLOT(SettingsSlot, 1)
  PZ4HOST_SLOT(SettingsSlot, 2)
  PZ4HOST_SLOT(SettingsSlot, 3)
  virtual int32_t GetInt(const wchar_t* section, const wchar_t* key, int32_t deflt) = 0;  // 4

 protected:
  ~IPz4Settings() = default;
};

// Told when a project file was renamed (framework position 114).
class IPz4RenameListener {
 public:
  PZ4HOST_SLOT(RenameSlot, 0)
  PZ4HOST_SLOT(RenameSlot, 1)
  PZ4HOST_SLOT(RenameSlot, 2)
  virtual void OnRenamed(const wchar_t* oldName, const wchar_t* newName) = 0;  // 3

 protected:
  ~IPz4RenameListener() = default;
};

// The host's project naming: what the host object of framework position 23
// (number 32) hands out for IID_IPz4PrjNaming. A new project's name is its
// texts 1, 2, 3 and 5 in that order (a null text is empty).
inline constexpr IID IID_IPz4PrjNaming = {0x0F9DD611, 0x5EB5, 0x4EF7, {0x95, 0x02, 0xA4, 0xDC, 0x97, 0xFD, 0xE5, 0x4A}};
inline constexpr int32_t kHostObjectNaming = 32;
class IPz4PrjNaming {
 public:
  PZ4HOST_SLOT(NamingSlot, 0)
  virtual const wchar_t* GetNameText1() = 0;  // 1
  virtual const wchar_t* GetNameText2() = 0;  // 2
  virtual const wchar_t* GetNameText3() = 0;  // 3
  PZ4HOST_SLOT(NamingSlot, 4)
  virtual const wchar_t* GetNameText5() = 0;  // 5

 protected:
  ~IPz4PrjNaming() = default;
};

// A key file opened by the host's key-file reader; Release (3) closes it.
class IPz4KeyFile : public IPz4PrjHead {
 public:
  PZ4HOST_SLOT(KeyFileSlot, 4)
  PZ4HOST_SLOT(KeyFileSlot, 5)
  PZ4HOST_SLOT(KeyFileSlot, 6)
  PZ4HOST_SLOT(KeyFileSlot, 7)
  PZ4HOST_SLOT(KeyFileSlot, 8)
  PZ4HOST_SLOT(KeyFileSlot, 9)
  PZ4HOST_SLOT(KeyFileSlot, 10)
  PZ4HOST_SLOT(KeyFileSlot, 11)
  PZ4HOST_SLOT(KeyFileSlot, 12)
  PZ4HOST_SLOT(KeyFileSlot, 13)
  // 14: the key's text, or the default, into the buffer (size characters).
  virtual int32_t ReadKey(const wchar_t* key, const wchar_t* deflt, wchar_t* buffer, int32_t size) = 0;

 protected:
  ~IPz4KeyFile() = default;
};

// The host's key-file reader (framework position 61).
class IPz4KeyFileReader {
 public:
  PZ4HOST_SLOT(KeyReaderSlot, 0)
  PZ4HOST_SLOT(KeyReaderSlot, 1)
  PZ4HOST_SLOT(KeyReaderSlot, 2)
  PZ4HOST_SLOT(KeyReaderSlot, 3)
  PZ4HOST_SLOT(KeyReaderSlot, 4)
  PZ4HOST_SLOT(KeyReaderSlot, 5)
  PZ4HOST_SLOT(KeyReaderSlot, 6)
  PZ4HOST_SLOT(KeyReaderSlot, 7)
  PZ4HOST_SLOT(KeyReaderSlot, 8)
  PZ4HOST_SLOT(KeyReaderSlot, 9)
  PZ4HOST_SLOT(KeyReaderSlot, 10)
  PZ4HOST_SLOT(KeyReaderSlot, 11)
  PZ4HOST_SLOT(KeyReaderSlot, 12)
  virtual IPz4KeyFile* OpenKeyFile(const wchar_t* path) = 0;  // 13: a new object, or null

 protected:
  ~IPz4KeyFileReader() = default;
};

// The host framework (may be absent everywhere).
class IPz4FrameWork {
 public:
  // One line per position, so that naming one touches only its own line.
  PZ4HOST_SLOT(FrameWorkSlot, 0)
  PZ4HOST_SLOT(FrameWorkSlot, 1)
  PZ4HOST_SLOT(FrameWorkSlot, 2)
  PZ4HOST_SLOT(FrameWorkSlot, 3)
  virtual IPz4Prj* GetHostCurPrj() = 0;                           // 4: the project the host shows
  virtual IPz4Document* GetDocument() = 0;                        // 5
  virtual IPz4Module* GetCurModule() = 0;                         // 6
  PZ4HOST_SLOT(FrameWorkSlot, 7)
  PZ4HOST_SLOT(FrameWorkSlot, 8)
  virtual class IPz4ProductLookup* GetProductLookup() = 0;        // 9: order products by id
  PZ4HOST_SLOT(FrameWorkSlot, 10)
  PZ4HOST_SLOT(FrameWorkSlot, 11)
  virtual class IPz4PictureInfo* GetPictureInfo() = 0;            // 12: picture sizes and orientations
  PZ4HOST_SLOT(FrameWorkSlot, 13)
  PZ4HOST_SLOT(FrameWorkSlot, 14)
  virtual class IPz4ServiceLocator* GetServiceLocator() = 0;      // 15: content service and query objects
  virtual IPz4Settings* GetSettings() = 0;                        // 16
  PZ4HOST_SLOT(FrameWorkSlot, 17)
  virtual class IPz4PrjFactory* GetHostFactory() = 0;             // 18: the operations of IPz4PrjFactory
  PZ4HOST_SLOT(FrameWorkSlot, 19)
  virtual IPz4LibLoader* GetLibLoader() = 0;                      // 20
  PZ4HOST_SLOT(FrameWorkSlot, 21)
  PZ4HOST_SLOT(FrameWorkSlot, 22)
  virtual IPz4PrjHead* GetHostObject(int32_t number) = 0;          // 23: borrowed; 5 the smart-layout host
  PZ4HOST_SLOT(FrameWorkSlot, 24)
  PZ4HOST_SLOT(FrameWorkSlot, 25)
  PZ4HOST_SLOT(FrameWorkSlot, 26)
  PZ4HOST_SLOT(FrameWorkSlot, 27)
  PZ4HOST_SLOT(FrameWorkSlot, 28)
  PZ4HOST_SLOT(FrameWorkSlot, 29)
  PZ4HOST_SLOT(FrameWorkSlot, 30)
  PZ4HOST_SLOT(FrameWorkSlot, 31)
  PZ4HOST_SLOT(FrameWorkSlot, 32)
  PZ4HOST_SLOT(FrameWorkSlot, 33)
  PZ4HOST_SLOT(FrameWorkSlot, 34)
  PZ4HOST_SLOT(FrameWorkSlot, 35)
  PZ4HOST_SLOT(FrameWorkSlot, 36)
  PZ4HOST_SLOT(FrameWorkSlot, 37)
  // 38: the host text of an id into the buffer (size characters).
  virtual int32_t LoadHostText(const char* id, wchar_t* buffer, int32_t size, int32_t reserved) = 0;
  PZ4HOST_SLOT(FrameWorkSlot, 39)
  PZ4HOST_SLOT(FrameWorkSlot, 40)
  PZ4HOST_SLOT(FrameWorkSlot, 41)
  PZ4HOST_SLOT(FrameWorkSlot, 42)
  PZ4HOST_SLOT(FrameWorkSlot, 43)
  PZ4HOST_SLOT(FrameWorkSlot, 44)
  PZ4HOST_SLOT(FrameWorkSlot, 45)
  PZ4HOST_SLOT(FrameWorkSlot, 46)
  PZ4HOST_SLOT(FrameWorkSlot, 47)
  PZ4HOST_SLOT(FrameWorkSlot, 48)
  PZ4HOST_SLOT(FrameWorkSlot, 49)
  PZ4HOST_SLOT(FrameWorkSlot, 50)
  PZ4HOST_SLOT(FrameWorkSlot, 51)
  PZ4HOST_SLOT(FrameWorkSlot, 52)
  PZ4HOST_SLOT(FrameWorkSlot, 53)
  PZ4HOST_SLOT(FrameWorkSlot, 54)
  PZ4HOST_SLOT(FrameWorkSlot, 55)
  PZ4HOST_SLOT(FrameWorkSlot, 56)
  PZ4HOST_SLOT(FrameWorkSlot, 57)
  PZ4HOST_SLOT(FrameWorkSlot, 58)
  PZ4HOST_SLOT(FrameWorkSlot, 59)
  PZ4HOST_SLOT(FrameWorkSlot, 60)
  virtual IPz4KeyFileReader* GetKeyFileReader() = 0;             // 61: borrowed
  PZ4HOST_SLOT(FrameWorkSlot, 62)
  PZ4HOST_SLOT(FrameWorkSlot, 63)
  PZ4HOST_SLOT(FrameWorkSlot, 64)
  virtual intptr_t GetEditionKey() = 0;                           // 65: what 100 tests
  PZ4HOST_SLOT(FrameWorkSlot, 66)
  PZ4HOST_SLOT(FrameWorkSlot, 67)
  PZ4HOST_SLOT(FrameWorkSlot, 68)
  PZ4HOST_SLOT(FrameWorkSlot, 69)
  PZ4HOST_SLOT(FrameWorkSlot, 70)
  PZ4HOST_SLOT(FrameWorkSlot, 71)
  PZ4HOST_SLOT(FrameWorkSlot, 72)
  PZ4HOST_SLOT(FrameWorkSlot, 73)
  PZ4HOST_SLOT(FrameWorkSlot, 74)
  PZ4HOST_SLOT(FrameWorkSlot, 75)
  PZ4HOST_SLOT(FrameWorkSlot, 76)
  PZ4HOST_SLOT(FrameWorkSlot, 77)
  PZ4HOST_SLOT(FrameWorkSlot, 78)
  PZ4HOST_SLOT(FrameWorkSlot, 79)
  PZ4HOST_SLOT(FrameWorkSlot, 80)
  PZ4HOST_SLOT(FrameWorkSlot, 81)
  PZ4HOST_SLOT(FrameWorkSlot, 82)
  PZ4HOST_SLOT(FrameWorkSlot, 83)
  PZ4HOST_SLOT(FrameWorkSlot, 84)
  PZ4HOST_SLOT(FrameWorkSlot, 85)
  PZ4HOST_SLOT(FrameWorkSlot, 86)
  PZ4HOST_SLOT(FrameWorkSlot, 87)
  PZ4HOST_SLOT(FrameWorkSlot, 88)
  PZ4HOST_SLOT(FrameWorkSlot, 89)
  virtual void OnCatalogInfoWritten() = 0;                        // 90: after each ".info" file written
  PZ4HOST_SLOT(FrameWorkSlot, 91)
  PZ4HOST_SLOT(FrameWorkSlot, 92)
  PZ4HOST_SLOT(FrameWorkSlot, 93)
  PZ4HOST_SLOT(FrameWorkSlot, 94)
  PZ4HOST_SLOT(FrameWorkSlot, 95)
  PZ4HOST_SLOT(FrameWorkSlot, 96)
  virtual class IPz4FacePlacement* GetFacePlacement() = 0;        // 97
  PZ4HOST_SLOT(FrameWorkSlot, 98)
  PZ4HOST_SLOT(FrameWorkSlot, 99)
  virtual int32_t IsGraduateEdition(intptr_t key) = 0;            // 100
  PZ4HOST_SLOT(FrameWorkSlot, 101)
  PZ4HOST_SLOT(FrameWorkSlot, 102)
  PZ4HOST_SLOT(FrameWorkSlot, 103)
  PZ4HOST_SLOT(FrameWorkSlot, 104)
  PZ4HOST_SLOT(FrameWorkSlot, 105)
  PZ4HOST_SLOT(FrameWorkSlot, 106)
  PZ4HOST_SLOT(FrameWorkSlot, 107)
  PZ4HOST_SLOT(FrameWorkSlot, 108)
  PZ4HOST_SLOT(FrameWorkSlot, 109)
  PZ4HOST_SLOT(FrameWorkSlot, 110)
  PZ4HOST_SLOT(FrameWorkSlot, 111)
  PZ4HOST_SLOT(FrameWorkSlot, 112)
  PZ4HOST_SLOT(FrameWorkSlot, 113)
  virtual IPz4RenameListener* GetRenameListener() = 0;            // 114
  PZ4HOST_SLOT(FrameWorkSlot, 115)
  PZ4HOST_SLOT(FrameWorkSlot, 116)
  PZ4HOST_SLOT(FrameWorkSlot, 117)
  PZ4HOST_SLOT(FrameWorkSlot, 118)
  PZ4HOST_SLOT(FrameWorkSlot, 119)
  PZ4HOST_SLOT(FrameWorkSlot, 120)
  PZ4HOST_SLOT(FrameWorkSlot, 121)
  PZ4HOST_SLOT(FrameWorkSlot, 122)
  PZ4HOST_SLOT(FrameWorkSlot, 123)
  virtual void ShowStatusText(int32_t a, int32_t b, const char* textId, const wchar_t* argument) = 0;  // 124

 protected:
  ~IPz4FrameWork() = default;
};

#undef PZ4HOST_SLOT
