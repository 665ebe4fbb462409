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
  PZ4HOST_SLOT(LoaderSlot, 0) PZ4HOST_SLOT(LoaderSlot, 1) PZ4HOST_SLOT(LoaderSlot, 2) PZ4HOST_SLOT(LoaderSlot, 3)
  virtual HMODULE LoadLib(const wchar_t* fileName) = 0;  // 4: the module, or null
  virtual int32_t FreeLib(HMODULE module) = 0;           // 5

 protected:
  ~IPz4LibLoader() = default;
};

// The host's current document (framework position 5).
class IPz4Document {
 public:
  PZ4HOST_SLOT(DocSlot, 0) PZ4HOST_SLOT(DocSlot, 1) PZ4HOST_SLOT(DocSlot, 2) PZ4HOST_SLOT(DocSlot, 3)
  PZ4HOST_SLOT(DocSlot, 4) PZ4HOST_SLOT(DocSlot, 5) PZ4HOST_SLOT(DocSlot, 6) PZ4HOST_SLOT(DocSlot, 7)
  PZ4HOST_SLOT(DocSlot, 8) PZ4HOST_SLOT(DocSlot, 9) PZ4HOST_SLOT(DocSlot, 10) PZ4HOST_SLOT(DocSlot, 11)
  PZ4HOST_SLOT(DocSlot, 12) PZ4HOST_SLOT(DocSlot, 13) PZ4HOST_SLOT(DocSlot, 14) PZ4HOST_SLOT(DocSlot, 15)
  PZ4HOST_SLOT(DocSlot, 16) PZ4HOST_SLOT(DocSlot, 17)
  virtual int32_t GetDocState18() = 0;                            // 18
  PZ4HOST_SLOT(DocSlot, 19) PZ4HOST_SLOT(DocSlot, 20) PZ4HOST_SLOT(DocSlot, 21)
  virtual IPz4Prj* GetCurPrj() = 0;                               // 22
  virtual void DocNotify23(int32_t value) = 0;                    // 23
  PZ4HOST_SLOT(DocSlot, 24) PZ4HOST_SLOT(DocSlot, 25)
  virtual void GetPageObjListeners(std::vector<void*>& listeners) = 0;  // 26
  PZ4HOST_SLOT(DocSlot, 27) PZ4HOST_SLOT(DocSlot, 28) PZ4HOST_SLOT(DocSlot, 29) PZ4HOST_SLOT(DocSlot, 30)
  PZ4HOST_SLOT(DocSlot, 31)
  virtual void DocNotify32(int32_t value) = 0;                    // 32
  PZ4HOST_SLOT(DocSlot, 33) PZ4HOST_SLOT(DocSlot, 34) PZ4HOST_SLOT(DocSlot, 35) PZ4HOST_SLOT(DocSlot, 36)
  PZ4HOST_SLOT(DocSlot, 37) PZ4HOST_SLOT(DocSlot, 38)
  virtual void AddUndoRedo(IPzUndoRedo* record) = 0;              // 39

 protected:
  ~IPz4Document() = default;
};

// The host's current module (framework position 6): the four-slot head first.
class IPz4Module : public IPz4PrjHead {
 public:
  PZ4HOST_SLOT(ModuleSlot, 4) PZ4HOST_SLOT(ModuleSlot, 5) PZ4HOST_SLOT(ModuleSlot, 6)
  virtual int32_t GetModuleId() = 0;                              // 7
  virtual const wchar_t* GetModuleName() = 0;                     // 8
  PZ4HOST_SLOT(ModuleSlot, 9) PZ4HOST_SLOT(ModuleSlot, 10) PZ4HOST_SLOT(ModuleSlot, 11)
  virtual int32_t GetModuleInt(const wchar_t* name, int32_t deflt) = 0;  // 12

 protected:
  ~IPz4Module() = default;
};

// The host's settings store (framework position 16).
class IPz4Settings {
 public:
  PZ4HOST_SLOT(SettingsSlot, 0) PZ4HOST_SLOT(SettingsSlot, 1) PZ4HOST_SLOT(SettingsSlot, 2)
  PZ4HOST_SLOT(SettingsSlot, 3)
  virtual int32_t GetInt(const wchar_t* section, const wchar_t* key, int32_t deflt) = 0;  // 4

 protected:
  ~IPz4Settings() = default;
};

// Told when a project file was renamed (framework position 114).
class IPz4RenameListener {
 public:
  PZ4HOST_SLOT(RenameSlot, 0) PZ4HOST_SLOT(RenameSlot, 1) PZ4HOST_SLOT(RenameSlot, 2)
  virtual void OnRenamed(const wchar_t* oldName, const wchar_t* newName) = 0;  // 3

 protected:
  ~IPz4RenameListener() = default;
};

// The host framework (may be absent everywhere).
class IPz4FrameWork {
 public:
  PZ4HOST_SLOT(FrameWorkSlot, 0) PZ4HOST_SLOT(FrameWorkSlot, 1) PZ4HOST_SLOT(FrameWorkSlot, 2)
  PZ4HOST_SLOT(FrameWorkSlot, 3) PZ4HOST_SLOT(FrameWorkSlot, 4)
  virtual IPz4Document* GetDocument() = 0;                        // 5
  virtual IPz4Module* GetCurModule() = 0;                         // 6
  PZ4HOST_SLOT(FrameWorkSlot, 7) PZ4HOST_SLOT(FrameWorkSlot, 8) PZ4HOST_SLOT(FrameWorkSlot, 9)
  PZ4HOST_SLOT(FrameWorkSlot, 10) PZ4HOST_SLOT(FrameWorkSlot, 11) PZ4HOST_SLOT(FrameWorkSlot, 12)
  PZ4HOST_SLOT(FrameWorkSlot, 13) PZ4HOST_SLOT(FrameWorkSlot, 14) PZ4HOST_SLOT(FrameWorkSlot, 15)
  virtual IPz4Settings* GetSettings() = 0;                        // 16
  PZ4HOST_SLOT(FrameWorkSlot, 17) PZ4HOST_SLOT(FrameWorkSlot, 18) PZ4HOST_SLOT(FrameWorkSlot, 19)
  virtual IPz4LibLoader* GetLibLoader() = 0;                      // 20
#define PZ4FW_SLOTS_21_37(X) \
  X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37)
#define PZ4FW_SLOT(n) PZ4HOST_SLOT(FrameWorkSlot, n)
  PZ4FW_SLOTS_21_37(PZ4FW_SLOT)
  // 38: the host text of an id into the buffer (size characters).
  virtual int32_t LoadHostText(const char* id, wchar_t* buffer, int32_t size, int32_t reserved) = 0;
#define PZ4FW_SLOTS_39_113(X)                                                                                     \
  X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) \
  X(57) X(58) X(59) X(60) X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68) X(69) X(70) X(71) X(72) X(73) X(74) \
  X(75) X(76) X(77) X(78) X(79) X(80) X(81) X(82) X(83) X(84) X(85) X(86) X(87) X(88) X(89) X(90) X(91) X(92) \
  X(93) X(94) X(95) X(96) X(97) X(98) X(99) X(100) X(101) X(102) X(103) X(104) X(105) X(106) X(107) X(108)   \
  X(109) X(110) X(111) X(112) X(113)
  PZ4FW_SLOTS_39_113(PZ4FW_SLOT)
#undef PZ4FW_SLOT
  virtual IPz4RenameListener* GetRenameListener() = 0;            // 114

 protected:
  ~IPz4FrameWork() = default;
};

#undef PZ4HOST_SLOT
