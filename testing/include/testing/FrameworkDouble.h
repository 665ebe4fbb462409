// A stand-in for the host framework of the project model and the host
// objects it hands out. Every declared position answers what the test set
// (null or 0 otherwise) and records its call: the position, its integer
// arguments and its texts. Header only: the project model's tests include
// it over the project headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "project/Pz4FrameWork.h"

namespace zx::testing {

// Doubles for the host interfaces: a test fills their public fields, lets the project code call
// them, then reads back the log that each double inherits from HostCallLog. FrameworkDouble is the
// entry point, since its getters hand out pointers to the document, module, settings and other
// host objects the test has set. A typical named override records its position first and then
// answers from a field, so a call that ends in null or a default is logged too. Positions filled
// in by ZX_DOUBLE_SLOT answer 0 and leave no record. Nothing here takes a lock, so calls and
// checks must not overlap between threads.
struct HostCall {
  int position = 0;
  // Pointers are logged here as integers too, as AddUndoRedo does, so a test can compare them by
  // address without the log keeping the object alive.
  std::vector<intptr_t> args;
  std::vector<std::wstring> texts;
};

// What every double shares: its call record.
class HostCallLog {
 public:
  // Grows until the test clears it. Being public, it can be emptied between two steps so that only
  // the later calls are checked.
  std::vector<HostCall> calls;
  // The calls of one position, in order.
  std::vector<HostCall> CallsOf(int position) const {
    // The result is a copy, so calls made afterwards do not show up in it; ask again after each
    // step.
    std::vector<HostCall> out;
    for (const auto& call : calls)
      if (call.position == position) out.push_back(call);
    return out;
  }

 protected:
  // Arguments and texts are taken by value and moved in, so an entry stays valid after the
  // caller's buffers are gone.
  void Record(int position, std::vector<intptr_t> args = {}, std::vector<std::wstring> texts = {}) {
    calls.push_back({position, std::move(args), std::move(texts)});
  }
  // Keeps a null pointer apart from an empty string in the log, and avoids building a std::wstring
  // from null, which is undefined.
  static std::wstring Text(const wchar_t* text) { return text != nullptr ? text : L"(null)"; }
};

// Pastes prefix and number into a method name, so (DocSlot, 4) defines DocSlot4. The override
// keyword makes the build fail when the interface has no such virtual method. The call is not
// recorded, so a test cannot see from the log that a slot was used.
#define ZX_DOUBLE_SLOT(prefix, n) \
  intptr_t prefix##n() override { return 0; }

// Position numbers in the log are those of the interface's methods: 18 is GetDocState18, 22 is
// GetCurPrj, 39 is AddUndoRedo.
class DocumentDouble final : public IPz4Document, public HostCallLog {
 public:
  int32_t state18 = 0;
  IPz4Prj* currentPrj = nullptr;
  // Borrowed pointers, handed on in this order; the test keeps the objects alive.
  std::vector<void*> listeners;

  ZX_DOUBLE_SLOT(DocSlot, 0)
  ZX_DOUBLE_SLOT(DocSlot, 1)
  ZX_DOUBLE_SLOT(DocSlot, 2)
  ZX_DOUBLE_SLOT(DocSlot, 3)
  ZX_DOUBLE_SLOT(DocSlot, 4)
  ZX_DOUBLE_SLOT(DocSlot, 5)
  ZX_DOUBLE_SLOT(DocSlot, 6)
  ZX_DOUBLE_SLOT(DocSlot, 7)
  ZX_DOUBLE_SLOT(DocSlot, 8)
  ZX_DOUBLE_SLOT(DocSlot, 9)
  ZX_DOUBLE_SLOT(DocSlot, 10)
  ZX_DOUBLE_SLOT(DocSlot, 11)
  ZX_DOUBLE_SLOT(DocSlot, 12)
  ZX_DOUBLE_SLOT(DocSlot, 13)
  ZX_DOUBLE_SLOT(DocSlot, 14)
  ZX_DOUBLE_SLOT(DocSlot, 15)
  ZX_DOUBLE_SLOT(DocSlot, 16)
  ZX_DOUBLE_SLOT(DocSlot, 17)
  int32_t GetDocState18() override {
    Record(18);
    return state18;
  }
  ZX_DOUBLE_SLOT(DocSlot, 19)
  ZX_DOUBLE_SLOT(DocSlot, 20)
  ZX_DOUBLE_SLOT(DocSlot, 21)
  IPz4Prj* GetCurPrj() override {
    Record(22);
    return currentPrj;
  }
  void DocNotify23(int32_t value) override { Record(23, {value}); }
  ZX_DOUBLE_SLOT(DocSlot, 24)
  ZX_DOUBLE_SLOT(DocSlot, 25)
  void GetPageObjListeners(std::vector<void*>& out) override {
    Record(26);
    // Appends and does not clear first: a caller's vector of 2 entries with 3 listeners set ends
    // up holding 5.
    out.insert(out.end(), listeners.begin(), listeners.end());
  }
  ZX_DOUBLE_SLOT(DocSlot, 27)
  ZX_DOUBLE_SLOT(DocSlot, 28)
  ZX_DOUBLE_SLOT(DocSlot, 29)
  ZX_DOUBLE_SLOT(DocSlot, 30)
  ZX_DOUBLE_SLOT(DocSlot, 31)
  void DocNotify32(int32_t value) override { Record(32, {value}); }
  ZX_DOUBLE_SLOT(DocSlot, 33)
  ZX_DOUBLE_SLOT(DocSlot, 34)
  ZX_DOUBLE_SLOT(DocSlot, 35)
  ZX_DOUBLE_SLOT(DocSlot, 36)
  ZX_DOUBLE_SLOT(DocSlot, 37)
  ZX_DOUBLE_SLOT(DocSlot, 38)
  void AddUndoRedo(IPzUndoRedo* record) override { Record(39, {reinterpret_cast<intptr_t>(record)}); }
};

// The test owns this object. The reference count is only a number to check and never destroys the
// double, so it can live on the stack.
class ModuleDouble final : public IPz4Module, public HostCallLog {
 public:
  int32_t id = 0;
  std::wstring name;
  std::map<std::wstring, int32_t> ints;
  // What QueryInterface hands out for any id (null: E_NOINTERFACE).
  void* queried = nullptr;
  // Starts at 1 for the test's own reference; after balanced AddRef and Release calls it is back
  // at 1.
  int32_t refs = 1;

  // The two extra arguments are dropped, and the call shows up in the log as position 1, just like
  // a direct QueryInterface.
  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID&, void** object) override {
    Record(1);
    // On refusal the caller's pointer is left as it was, not set to null. The cast is needed
    // because the code 0x80004002 does not fit a positive 32-bit HRESULT.
    if (object == nullptr || queried == nullptr) return static_cast<HRESULT>(0x80004002u);
    *object = queried;
    // Success leaves refs alone, so the count reflects explicit AddRef and Release calls only.
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  ZX_DOUBLE_SLOT(ModuleSlot, 4)
  ZX_DOUBLE_SLOT(ModuleSlot, 5)
  ZX_DOUBLE_SLOT(ModuleSlot, 6)
  int32_t GetModuleId() override {
    Record(7);
    return id;
  }
  const wchar_t* GetModuleName() override {
    Record(8);
    // The pointer belongs to the name field and goes stale when the test assigns a new name.
    return name.c_str();
  }
  ZX_DOUBLE_SLOT(ModuleSlot, 9)
  ZX_DOUBLE_SLOT(ModuleSlot, 10)
  ZX_DOUBLE_SLOT(ModuleSlot, 11)
  int32_t GetModuleInt(const wchar_t* key, int32_t deflt) override {
    Record(12, {deflt}, {Text(key)});
    // A null key goes straight to end(), because find would otherwise build a std::wstring from
    // null. It is logged as "(null)" and answers the default.
    const auto it = key != nullptr ? ints.find(key) : ints.end();
    // With ints holding "a" as 5 and a default of 7, key "a" gives 5 and key "b" gives 7. A stored
    // 0 counts as found and wins over the default.
    return it != ints.end() ? it->second : deflt;
  }
};

class SettingsDouble final : public IPz4Settings, public HostCallLog {
 public:
  // Keyed "section/key".
  std::map<std::wstring, int32_t> ints;

  ZX_DOUBLE_SLOT(SettingsSlot, 0)
  ZX_DOUBLE_SLOT(SettingsSlot, 1)
  ZX_DOUBLE_SLOT(SettingsSlot, 2)
  ZX_DOUBLE_SLOT(SettingsSlot, 3)
  int32_t GetInt(const wchar_t* section, const wchar_t* key, int32_t deflt) override {
    Record(4, {deflt}, {Text(section), Text(key)});
    // The lookup key is built with the same Text helper as the log, so section "View" and key
    // "Zoom" look up "View/Zoom", and a null section looks up "(null)/Zoom".
    const auto it = ints.find(Text(section) + L"/" + Text(key));
    return it != ints.end() ? it->second : deflt;
  }
};

class RenameListenerDouble final : public IPz4RenameListener, public HostCallLog {
 public:
  ZX_DOUBLE_SLOT(RenameSlot, 0)
  ZX_DOUBLE_SLOT(RenameSlot, 1)
  ZX_DOUBLE_SLOT(RenameSlot, 2)
  void OnRenamed(const wchar_t* oldName, const wchar_t* newName) override {
    Record(3, {}, {Text(oldName), Text(newName)});
  }
};

// A host object of framework position 23 that answers the naming interface.
class NamingDouble final : public IPz4PrjHead, public IPz4PrjNaming, public HostCallLog {
 public:
  // The index is not the position: position 5 reads texts[3], since position 4 is a plain slot.
  // Reading these texts is not logged.
  std::wstring texts[4];  // positions 1, 2, 3 and 5
  int32_t refs = 1;

  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    Record(1);
    // Any other id is refused, and the caller's pointer stays untouched. On a match the cast to
    // IPz4PrjNaming matters: the class has several bases, and a void pointer must hold the address
    // of the very base the caller will cast it back to.
    if (object == nullptr || !(iid == IID_IPz4PrjNaming)) return static_cast<HRESULT>(0x80004002u);
    *object = static_cast<IPz4PrjNaming*>(this);
    // Here the handed-out pointer carries a reference of its own, so the caller owes one Release
    // to bring the count back.
    ++refs;
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  ZX_DOUBLE_SLOT(NamingSlot, 0)
  const wchar_t* GetNameText1() override { return texts[0].c_str(); }
  const wchar_t* GetNameText2() override { return texts[1].c_str(); }
  const wchar_t* GetNameText3() override { return texts[2].c_str(); }
  ZX_DOUBLE_SLOT(NamingSlot, 4)
  const wchar_t* GetNameText5() override { return texts[3].c_str(); }
};

// The host's key-file reader: files by path, each a map of keys. Opening
// and reading are logged (13 with the path, 14 with the key).
class KeyFileReaderDouble final : public IPz4KeyFileReader, public HostCallLog {
 public:
  std::map<std::wstring, std::map<std::wstring, std::wstring>> files;
  // Raised by OpenKeyFile and lowered by File::Release; a value above 0 at the end of a test means
  // a key file was not released.
  int32_t open = 0;  // key files handed out and not yet released

  class File final : public IPz4KeyFile {
   public:
    // The keys are copied, so a test may change files while a key file is open without affecting
    // it. The owner is held by reference and must outlive each File.
    File(KeyFileReaderDouble& owner, const std::map<std::wstring, std::wstring>& keys) : owner_(owner), keys_(keys) {}
    HRESULT QueryInner(const IID&, void**, intptr_t, intptr_t) override { return static_cast<HRESULT>(0x80004002u); }
    HRESULT QueryInterface(const IID&, void**) override { return static_cast<HRESULT>(0x80004002u); }
    // A fixed answer with no count behind it: AddRef does not prolong the object's life, and the
    // first Release still deletes it.
    uint32_t AddRef() override { return 2; }
    // Logged in the reader's record as position 3, since the File itself is about to vanish. The
    // owner must be updated before the delete, as owner_ is a member of the object being
    // destroyed.
    uint32_t Release() override {
      owner_.Record(3);
      --owner_.open;
      delete this;
      return 0;
    }
    ZX_DOUBLE_SLOT(KeyFileSlot, 4)
    ZX_DOUBLE_SLOT(KeyFileSlot, 5)
    ZX_DOUBLE_SLOT(KeyFileSlot, 6)
    ZX_DOUBLE_SLOT(KeyFileSlot, 7)
    ZX_DOUBLE_SLOT(KeyFileSlot, 8)
    ZX_DOUBLE_SLOT(KeyFileSlot, 9)
    ZX_DOUBLE_SLOT(KeyFileSlot, 10)
    ZX_DOUBLE_SLOT(KeyFileSlot, 11)
    ZX_DOUBLE_SLOT(KeyFileSlot, 12)
    ZX_DOUBLE_SLOT(KeyFileSlot, 13)
    int32_t ReadKey(const wchar_t* key, const wchar_t* deflt, wchar_t* buffer, int32_t size) override {
      owner_.Record(14, {size}, {Text(key), Text(deflt)});
      const auto it = keys_.find(key != nullptr ? key : L"");
      // A stored value comes first, then the caller's default, then empty text. A null key is
      // looked up as the empty key.
      const std::wstring value = it != keys_.end() ? it->second : (deflt != nullptr ? deflt : L"");
      // Without room for even the terminator nothing is written, yet the call has already been
      // logged.
      if (buffer == nullptr || size <= 0) return 0;
      // One place is kept for the terminator: "abcdef" with size 4 gives n = 3, so the buffer
      // holds "abc" and the result is 3. The caller is not told that the text was cut.
      const size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
      value.copy(buffer, n);
      buffer[n] = L'\0';
      return static_cast<int32_t>(n);
    }

   private:
    // Private, so that a File cannot be put on the stack or deleted from outside; Release is the
    // way it ends.
    ~File() = default;
    KeyFileReaderDouble& owner_;
    std::map<std::wstring, std::wstring> keys_;
  };

  ZX_DOUBLE_SLOT(KeyReaderSlot, 0)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 1)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 2)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 3)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 4)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 5)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 6)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 7)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 8)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 9)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 10)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 11)
  ZX_DOUBLE_SLOT(KeyReaderSlot, 12)
  IPz4KeyFile* OpenKeyFile(const wchar_t* path) override {
    Record(13, {}, {Text(path)});
    const auto it = files.find(path != nullptr ? path : L"");
    // An unknown path answers null and leaves the open count alone, but the attempt is in the log
    // under 13.
    if (it == files.end()) return nullptr;
    ++open;
    // The caller takes over the object and must call Release exactly once.
    return new File(*this, it->second);
  }
};

// Not final, so a test can derive from it and override further positions. The pointers below are
// borrowed: they are neither deleted nor given an AddRef when handed out, and must stay valid
// while the project code may use them.
class FrameworkDouble : public IPz4FrameWork, public HostCallLog {
 public:
  IPz4Document* document = nullptr;
  IPz4Module* module = nullptr;
  IPz4Settings* settings = nullptr;
  IPz4LibLoader* loader = nullptr;
  IPz4RenameListener* renameListener = nullptr;
  // What position 4 answers: the project the host shows.
  IPz4Prj* curPrj = nullptr;
  // Host texts by id for position 38.
  std::map<std::string, std::wstring> texts;
  // What the named positions below answer.
  IPz4ProductLookup* productLookup = nullptr;
  IPz4PictureInfo* pictureInfo = nullptr;
  IPz4ServiceLocator* locator = nullptr;
  IPz4PrjFactory* hostFactory = nullptr;
  std::map<int32_t, IPz4PrjHead*> hostObjects;
  IPz4KeyFileReader* keyFileReader = nullptr;
  // The edition key and the graduate answer are independent fields: IsGraduateEdition logs the key
  // it is given but returns graduate whatever that key is.
  intptr_t editionKey = 0;
  IPz4FacePlacement* facePlacement = nullptr;
  int32_t graduate = 0;

  ZX_DOUBLE_SLOT(FrameWorkSlot, 0)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 1)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 2)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 3)
  IPz4Prj* GetHostCurPrj() override {
    Record(4);
    return curPrj;
  }
  IPz4Document* GetDocument() override {
    Record(5);
    return document;
  }
  IPz4Module* GetCurModule() override {
    Record(6);
    return module;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 7)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 8)
  IPz4ProductLookup* GetProductLookup() override {
    Record(9);
    return productLookup;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 10)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 11)
  IPz4PictureInfo* GetPictureInfo() override {
    Record(12);
    return pictureInfo;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 13)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 14)
  IPz4ServiceLocator* GetServiceLocator() override {
    Record(15);
    return locator;
  }
  IPz4Settings* GetSettings() override {
    Record(16);
    return settings;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 17)
  IPz4PrjFactory* GetHostFactory() override {
    Record(18);
    return hostFactory;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 19)
  IPz4LibLoader* GetLibLoader() override {
    Record(20);
    return loader;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 21)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 22)
  IPz4PrjHead* GetHostObject(int32_t n) override {
    Record(23, {n});
    const auto it = hostObjects.find(n);
    // A number the test has not set answers null, and the log still shows which number was asked
    // for.
    return it != hostObjects.end() ? it->second : nullptr;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 24)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 25)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 26)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 27)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 28)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 29)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 30)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 31)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 32)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 33)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 34)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 35)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 36)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 37)
  int32_t LoadHostText(const char* id, wchar_t* buffer, int32_t size, int32_t reserved) override {
    // A null id is logged as empty text, not as "(null)". Each char is widened on its own with no
    // UTF-8 decoding, so ids should be plain ASCII to be readable in the log.
    Record(38, {size, reserved}, {id != nullptr ? std::wstring(id, id + std::char_traits<char>::length(id)) : L""});
    const auto it = id != nullptr ? texts.find(id) : texts.end();
    // Unlike File::ReadKey, which writes an empty string for an unknown key without a default, an
    // unknown id leaves the buffer untouched and only the 0 reports it.
    if (it == texts.end() || buffer == nullptr || size <= 0) return 0;
    // Size counts characters including the terminator: a 5-character text with size 5 is cut to 4
    // and returns 4.
    const size_t n = std::min(it->second.size(), static_cast<size_t>(size - 1));
    it->second.copy(buffer, n);
    buffer[n] = L'\0';
    return static_cast<int32_t>(n);
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 39)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 40)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 41)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 42)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 43)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 44)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 45)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 46)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 47)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 48)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 49)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 50)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 51)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 52)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 53)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 54)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 55)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 56)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 57)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 58)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 59)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 60)
  IPz4KeyFileReader* GetKeyFileReader() override {
    Record(61);
    return keyFileReader;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 62)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 63)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 64)
  intptr_t GetEditionKey() override {
    Record(65);
    return editionKey;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 66)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 67)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 68)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 69)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 70)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 71)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 72)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 73)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 74)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 75)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 76)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 77)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 78)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 79)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 80)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 81)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 82)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 83)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 84)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 85)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 86)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 87)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 88)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 89)
  void OnCatalogInfoWritten() override { Record(90); }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 91)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 92)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 93)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 94)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 95)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 96)
  IPz4FacePlacement* GetFacePlacement() override {
    Record(97);
    return facePlacement;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 98)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 99)
  int32_t IsGraduateEdition(intptr_t key) override {
    Record(100, {key});
    return graduate;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 101)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 102)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 103)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 104)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 105)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 106)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 107)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 108)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 109)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 110)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 111)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 112)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 113)
  IPz4RenameListener* GetRenameListener() override {
    Record(114);
    return renameListener;
  }
  ZX_DOUBLE_SLOT(FrameWorkSlot, 115)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 116)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 117)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 118)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 119)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 120)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 121)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 122)
  ZX_DOUBLE_SLOT(FrameWorkSlot, 123)
  void ShowStatusText(int32_t a, int32_t b, const char* id, const wchar_t* arg) override {
    // The two texts treat null differently: a null id is logged as empty, a null arg as "(null)".
    Record(124, {a, b}, {id != nullptr ? std::wstring(id, id + std::char_traits<char>::length(id)) : L"", Text(arg)});
  }
};

#undef ZX_DOUBLE_SLOT

}  // namespace zx::testing
