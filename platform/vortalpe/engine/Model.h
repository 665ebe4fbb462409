// The engine's document: the classes behind the public interfaces. A parent
// holds one reference to each child and the child points back without one;
// a parent that goes clears those back pointers first, so a child held
// elsewhere lives on, detached.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vortalpe/PropertyBlock.h"
#include "platform/vortalpe/PubVorPE.h"
#include "vortalpe_export.h"

namespace vortalpe {

using namespace PubVorPE;

// An imaging-platform file reference owned by the engine (or none).
class FileSlot {
 public:
  FileSlot() = default;
  // ref_ is already null from its initialiser when Set runs, so the new slot takes its own
  // reference to the same file. Copying the bare pointer instead would make two destructors give
  // up one reference.
  FileSlot(const FileSlot& other) { Set(other.ref_); }
  FileSlot& operator=(const FileSlot& other);
  ~FileSlot() { Set(nullptr); }
  // Lends the pointer without adding a reference. A caller that needs the file for longer than the
  // slot holds it must take a reference itself.
  OpacLumoFSRef* Get() const { return ref_; }
  void Set(OpacLumoFSRef* ref);  // takes its own reference
  // As Set, for a file from the caller: false (slot unchanged) when its path
  // holds characters the project file cannot store.
  bool SetStorable(OpacLumoFSRef* ref);
  void SetPath(const std::wstring& path);
  std::wstring Path() const;     // empty without a reference

 private:
  // The initialiser matters: both the copy constructor and the destructor call Set, which has to
  // find either null or a reference that the slot owns.
  OpacLumoFSRef* ref_ = nullptr;
};

// Every object of the library counts itself while it lives, so that a host
// can tell when the library may be unloaded (DllCanUnloadNow).
void ObjectBuilt();
// The counterpart of ObjectBuilt. RefCounted calls the two from its destructor and constructor, so
// the calls stay balanced however an element is created or dropped.
void ObjectGone();

// Derives from the listed interfaces and gives them one shared count. A Layer reached as ILayer,
// ITransform or IText is therefore kept alive by the same number, and a reference taken through
// one interface may be released through another.
template <class... Interfaces>
class RefCounted : public Interfaces... {
 public:
  // The atomic count makes this base impossible to copy, and so the derived classes too. That is
  // why each of them has a Copy method that must build a new object, which then counts itself here
  // and starts with its own reference.
  RefCounted() { ObjectBuilt(); }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The result is kept in a local because refs_ no longer exists after the delete. Reading the
    // count a second time could also see another thread's change, and two threads might then both
    // find zero.
    const uint32_t left = --refs_;
    // Deletion goes through the virtual destructor, so the whole derived object is destroyed.
    // Objects must therefore come from new; one on the stack or inside another object must not
    // reach a count of zero.
    if (left == 0) delete this;
    return left;
  }
  // A base destructor runs after the derived one, so the library's object count falls only once
  // the element has let go of its own children and files.
  virtual ~RefCounted() { ObjectGone(); }

 private:
  // Starts at 1, which is the creator's reference. For example, new gives 1, an AddRef by a second
  // holder 2, and their two Releases 1 and then 0, where the object is deleted. Calling AddRef
  // straight after new, without a matching Release, leaks the object.
  std::atomic<uint32_t> refs_{1};
};

// Holds one reference while a new element is put together.
struct Releaser {
  template <class T>
  void operator()(T* p) const {
    // unique_ptr skips its deleter for a null pointer anyway; the test covers a direct call of
    // this operator.
    if (p) p->Release();
  }
};
// Takes over a reference that already exists, such as the 1 a new element starts with, and adds
// none. An early return or an exception drops it. To hand the element on to a parent or caller,
// use release(), which gives up the pointer without calling Release.
template <class T>
using Held = std::unique_ptr<T, Releaser>;

// No exception leaves the engine: a failed allocation is the call's failure.
template <class Result, class Call>
Result Guarded(Result failure, Call&& call) noexcept {
  // Since the function is noexcept, an exception that got past this block would end the process.
  // Result is usually named by the caller, as in Guarded<IElement*>(nullptr, ...), because a bare
  // nullptr would be deduced as its own type and not as a pointer to an element.
  try {
    return call();
  } catch (...) {
    return failure;
  }
}

using KeptValues = std::map<int32_t, int32_t>;

// A transform record and its switches, shared by objects, layers and masks.
struct TransformState {
  tagTransInfo info;
  int32_t switch5 = 0, switch14 = 0, switch20 = 0, turnPrepared = 0;
  // Separate from the kept_ map of the class that holds this state: SetKept11 writes here, so its
  // value goes wherever the transform is copied.
  KeptValues kept;
  void Apply(const tagTransInfo& update);
  void Turn(int32_t degrees);
};

// Declared ahead because the classes point at one another: a Layer or Mask names its Object before
// that class is complete. Inline code above the full definitions can store such a pointer but not
// use its members.
class Object;
class Page;
class Project;

// Used by both Layer and Mask. It can be copied member by member, because each FileSlot in it
// takes its own reference when copied.
struct PictureFiles {
  FileSlot file, corners[4], edge;
  int32_t size2[2] = {0, 0};
  int32_t location[6] = {0, 0, 0, 0, 0, 0};  // the picture, corners 1-4, the edge
  // The index follows the order of location: 0 is the picture, 4 the fourth corner, 5 the edge.
  // Anything outside, such as -1 or 6, reads as 0, so a 0 alone does not show that the index was
  // valid.
  int32_t GetLocation(int32_t which) const { return which >= 0 && which < 6 ? location[which] : 0; }
  int32_t SetLocation(int32_t which, int32_t kind);
};

// A stretch of characters sharing one format; unset: the text's defaults.
struct FormatRun {
  // The run's start is not stored here but is its key in CharFormats::runs_, so the two must be
  // changed together. A run with key 5 and count 3 covers the characters 5, 6 and 7.
  size_t count = 0;
  bool set = false;
  tagPeCharFormat format;
  bool SameFormat(const FormatRun& other) const;
};

// The character formats of a text as runs of equal ones: a format over a
// long text costs one record, not one per character.
class CharFormats {
 public:
  // Counts characters, not runs: a text of 1000 characters in one format has size 1000 and a
  // single run.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // By the position of their first character, covering 0 .. size() - 1.
  const std::map<size_t, FormatRun>& runs() const { return runs_; }
  void Reset(size_t count);  // every character unset
  void Clear() { Reset(0); }
  // New characters at the end; they join an equal last run.
  void Append(size_t count, bool set, const tagPeCharFormat& format);
  // Longer: the new characters take the last one's format.
  void Resize(size_t count);
  // `change` edits each run of [from, last] (last < size()); runs are split
  // at the ends and equal neighbours joined.
  template <class Edit>
  void Change(size_t from, size_t last, Edit change) {
    // Splitting first keeps the edit inside the range. With one run over 0 to 9, changing 2 to 5
    // splits at 2 and at 6, which gives runs at 0, 2 and 6, and the edit touches the middle one
    // alone.
    Split(from);
    // When last is the final character, last + 1 equals size() and there is nothing to split.
    Split(last + 1);
    // find needs a run that begins exactly at from, which the first Split provides. The edit may
    // change the format and the set flag, but not the count, since the map keys depend on it.
    for (auto it = runs_.find(from); it != runs_.end() && it->first <= last; ++it) change(it->second);
    // Goes beyond both ends because the edit can make a run equal to its neighbours. If 2 to 5
    // receive the format that surrounds them, the three runs become one run over 0 to 9 again.
    Join(from, last + 1);
  }

 private:
  void Split(size_t at);                // a run begins at `at` (when inside)
  void Join(size_t from, size_t end);   // joins equal runs from the one before `from` to the one at `end`

  // The runs leave no gaps: each key plus its count is the next key, and for the last run it is
  // size_. Code that moves a boundary must adjust the counts on both sides of it.
  std::map<size_t, FormatRun> runs_;
  size_t size_ = 0;
};

// What a text layer keeps of its text.
struct TextState {
  // Whatever changes the length of this string must bring formats to the same length, and a change
  // to the content makes the kept rich stream out of date.
  std::wstring plain;
  int32_t rich = 0;
  std::string stream;                        // the rich text as last set or written; empty once changed
  std::map<int32_t, std::string> records;    // by the position that reads them
  KeptValues ints;                           // by the position that reads them
  CharFormats formats;                       // as many characters as plain
  int32_t tests[3] = {0, 0, 0};
  uint32_t colour = 0;
};

// One class serves the different layer kinds. Picture files, transform and text state are present
// in each layer, and kind_ tells which of them matter, so code must test the kind and not whether
// a member exists.
class Layer final : public RefCounted<ILayer, ITransform, IText> {
 public:
  explicit Layer(int32_t kind) : kind_(kind) {}
  // Exported, as every class's Copy here: an optimiser that devirtualises a
  // Clone call in another binary inlines Clone there, and with it this call.
  VORTALPE_EXPORT Layer* Copy() const;

  // Each of the three interface bases has its own address within the object. A caller must get the
  // pointer for another interface from here; reinterpreting the one it holds would call through
  // the wrong table.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  int32_t GetKind() override { return kind_; }
  OpacLumoFSRef* GetFile() override { return files_.file.Get(); }
  int32_t SetFile(OpacLumoFSRef* file) override;
  int32_t GetLocationKind() override;
  int32_t IsFileReadable() override;
  int32_t Clear() override;
  int32_t GetPictureRect(RECT* rect) override;
  // The kept values are stored under a position number, and this one can be read back through
  // GetKept(19).
  int32_t SetKept19(int32_t value) override { return Keep(19, value); }
  int32_t GetPictureSize(SIZE* size) override;
  int32_t GetBounds(tagDRECT* rect) override;
  OpacLumoFSRef* GetCornerFile(int32_t corner) override;
  int32_t SetCornerFile(int32_t corner, OpacLumoFSRef* file) override;
  OpacLumoFSRef* GetEdgeFile() override { return files_.edge.Get(); }
  int32_t SetEdgeFile(OpacLumoFSRef* file) override { files_.edge.Set(file); return 1; }
  int32_t SetKept32(int32_t value) override { return Keep(32, value); }
  int32_t GetSize2(int32_t* first, int32_t* second) override;
  int32_t SetSize2(int32_t first, int32_t second) override;
  // Reads nothing again; it only tells whether the picture file is set.
  int32_t Reload() override { return files_.file.Get() != nullptr; }
  int32_t SetKept37(int32_t value) override { return Keep(37, value); }
  int32_t Restore() override { return 1; }
  int32_t GetFlag43() override { return Kept(43); }
  int32_t Refresh() override { return 1; }
  int32_t GetFlag45() override { return Kept(45); }
  int32_t GetFlag48() override { return Kept(48); }
  // The package builder's picture test sits here: a text has something to
  // show without a file.
  int32_t HasFile() override { return HasPicture(); }
  int32_t FitToMask() override;
  int32_t GetKept(int32_t position) override { return Kept(position); }
  int32_t GetPictureLocationKind(int32_t which) override { return files_.GetLocation(which); }
  int32_t SetPictureLocationKind(int32_t which, int32_t kind) override { return files_.SetLocation(which, kind); }
  int32_t HasPicture() override;
  int32_t SetExtraFlags(int32_t first, int32_t second) override;
  int32_t RenderToRequest(void* request) override;

  // ITransform
  int32_t GetTransInfo(tagTransInfo* info) override;
  int32_t SetTransInfo(const tagTransInfo* info) override;
  int32_t GetSwitch5() override { return trans_.switch5; }
  // The setter is numbered one above its getter, but both use the field named after the getter.
  // The same holds for 14 with 15 and 20 with 21, here and in Mask and Object.
  int32_t SetSwitch6(int32_t on) override { trans_.switch5 = on; return 1; }
  int32_t SetKept11(int32_t value) override { trans_.kept[11] = value; return 1; }
  int32_t GetSwitch14() override { return trans_.switch14; }
  int32_t SetSwitch15(int32_t on) override { trans_.switch14 = on; return 1; }
  int32_t GetSwitch20() override { return trans_.switch20; }
  int32_t SetSwitch21(int32_t on) override { trans_.switch20 = on; return 1; }
  // Ignores the second argument and returns 0, unlike the setters around it, which return 1. The
  // result does not tell whether anything turned.
  int32_t Turn(int32_t degrees, int32_t) override { trans_.Turn(degrees); return 0; }
  int32_t PrepareTurn(int32_t value) override { trans_.turnPrepared = value; return 1; }

  // IText
  int32_t GetText(wchar_t* buffer, int32_t size) override;
  int32_t SetText(const wchar_t* text) override;
  int32_t IsRich() override { return text_.rich; }
  int32_t GetRichText(char* buffer, int32_t size) override;
  int32_t SetRichText(const char* text) override;
  int32_t GetRecord8(void* record) override { return GetTextRecord(8, record); }
  // Stored under 8, the position that reads it, and not under the setter's own 9. Records 12 and
  // 13 are paired in the same way.
  int32_t SetRecord9(const void* record) override { return SetTextRecord(8, record); }
  // The conditional covers the whole "or": the answer is 1 when a record is stored at 8 or the
  // integer at 10 is not zero. SetTextKept11(0) therefore does not bring it to 0 while record 8
  // exists.
  int32_t GetTextKept10() override { return text_.records.count(8) || TextInt(10) ? 1 : 0; }
  int32_t SetTextKept11(int32_t value) override { return KeepText(10, value); }
  int32_t GetRecord12(void* record) override { return GetTextRecord(12, record); }
  int32_t SetRecord13(const void* record) override { return SetTextRecord(12, record); }
  int32_t GetTextKept14() override { return TextInt(14); }
  int32_t SetTextKept15(int32_t value) override { return KeepText(14, value); }
  int32_t GetTextKept16() override { return TextInt(16); }
  int32_t SetTextKept17(int32_t value) override { return KeepText(16, value); }
  int32_t GetNamedRecord(void* record) override { return GetTextRecord(18, record); }
  int32_t SetNamedRecord(const void* record) override { return SetTextRecord(18, record); }
  int32_t GetTextKept20() override { return TextInt(20); }
  int32_t SetTextKept21(int32_t value) override { return KeepText(20, value); }
  int32_t GetOwnSizeSet() override { return TextInt(22); }
  int32_t SetOwnSizeSet(int32_t set) override { return KeepText(22, set); }
  // Width is kept at position 24 and height at 26. Both getters go through OwnSide and not
  // TextInt, so the stored number is not simply handed back from the map here.
  int32_t GetOwnWidth() override { return OwnSide(24); }
  int32_t SetOwnWidth(int32_t width) override { return KeepText(24, width); }
  int32_t GetOwnHeight() override { return OwnSide(26); }
  int32_t SetOwnHeight(int32_t height) override { return KeepText(26, height); }
  // Here the order is reversed: the setter comes one before its getter, so the value belongs at
  // 32, where GetTextKept32 looks. Storing it at 30 or 31 by the usual pattern would lose it.
  int32_t SetTextKept31(int32_t value) override { return KeepText(32, value); }
  int32_t GetTextKept32() override { return TextInt(32); }
  int32_t GetTextKept33() override { return TextInt(33); }
  int32_t GetTextKept34() override { return TextInt(34); }
  int32_t SetTextKept35(int32_t value) override { return KeepText(34, value); }
  int32_t GetTextKept36() override { return TextInt(36); }
  int32_t SetTextKept37(int32_t value) override { return KeepText(36, value); }
  int32_t ClearText() override;
  int32_t InsertText(const wchar_t* text) override;
  int32_t SetCharFormat(const void* record, int32_t from, int32_t to) override;
  int32_t GetCharFormat(void* record, int32_t from, int32_t to) override;
  int32_t GetAttributeTest(int32_t which) override;
  int32_t SetAttributeTest(int32_t which, int32_t value) override;
  uint32_t GetColour() override;
  int32_t SetColour(uint32_t colour) override;

  int32_t kind_;
  PictureFiles files_;
  TransformState trans_;
  KeptValues kept_;
  TextState text_;
  Object* owner_ = nullptr;

 private:
  int32_t TextInt(int32_t position) const;
  int32_t OwnSide(int32_t position);
  // Replaces an earlier value at the position and returns 1 without checking the value. The
  // position must be the one the getter uses, since nothing else links the pair.
  int32_t KeepText(int32_t position, int32_t value) { text_.ints[position] = value; return 1; }
  int32_t GetTextRecord(int32_t position, void* record) const;
  int32_t SetTextRecord(int32_t position, const void* record);
  int32_t Keep(int32_t position, int32_t value) { kept_[position] = value; return 1; }
  // Being const, it cannot use the map's operator[], so a read does not add an entry for a
  // position that was never set.
  int32_t Kept(int32_t position) const;
};

// The same picture and transform state as a Layer, without text. It has its own kept_ map, so a
// position number here is unrelated to the same number in a layer or an object.
class Mask final : public RefCounted<IMask, ITransform> {
 public:
  explicit Mask(int32_t kind) : kind_(kind) {}
  VORTALPE_EXPORT Mask* Copy() const;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  int32_t GetKind() override { return kind_; }
  OpacLumoFSRef* GetFile() override { return files_.file.Get(); }
  // A 0 means that the file was refused and the previous one is still in place, so the caller must
  // not assume that the slot is now empty.
  int32_t SetFile(OpacLumoFSRef* file) override { return files_.file.SetStorable(file) ? 1 : 0; }
  int32_t GetRect(RECT* rect) override;
  int32_t GetBounds(tagDRECT* rect) override;
  int32_t GetSize2(int32_t* first, int32_t* second) override;
  int32_t SetSize2(int32_t first, int32_t second) override;
  OpacLumoFSRef* GetCornerFile(int32_t corner) override;
  int32_t SetCornerFile(int32_t corner, OpacLumoFSRef* file) override;
  OpacLumoFSRef* GetEdgeFile() override { return files_.edge.Get(); }
  int32_t SetEdgeFile(OpacLumoFSRef* file) override { files_.edge.Set(file); return 1; }
  int32_t Reload() override { return files_.file.Get() != nullptr; }
  int32_t GetKept26() override { return Kept(26); }
  // Stored under 26 for GetKept26. The later setters without a getter of their own, such as 30 and
  // 32, use their own number and are read through GetKept.
  int32_t SetKept27(int32_t value) override { return Keep(26, value); }
  int32_t GetEdgeWidth(double* width) override;
  int32_t SetEdgeWidth(double width) override { edgeWidth_ = width; return 1; }
  int32_t SetKept30(int32_t value) override { return Keep(30, value); }
  int32_t SetKept32(int32_t value) override { return Keep(32, value); }
  int32_t SetKept34(int32_t value) override { return Keep(34, value); }
  int32_t SetKept35(int32_t value) override { return Keep(35, value); }
  int32_t GetLocationKind() override;
  int32_t SetKept39(int32_t value) override { return Keep(39, value); }
  int32_t SetKept41(int32_t value) override { return Keep(41, value); }
  int32_t GetKept(int32_t position) override { return Kept(position); }
  int32_t GetPictureLocationKind(int32_t which) override { return files_.GetLocation(which); }
  int32_t SetPictureLocationKind(int32_t which, int32_t kind) override { return files_.SetLocation(which, kind); }

  // ITransform
  int32_t GetTransInfo(tagTransInfo* info) override;
  int32_t SetTransInfo(const tagTransInfo* info) override;
  int32_t GetSwitch5() override { return trans_.switch5; }
  int32_t SetSwitch6(int32_t on) override { trans_.switch5 = on; return 1; }
  int32_t SetKept11(int32_t value) override { trans_.kept[11] = value; return 1; }
  int32_t GetSwitch14() override { return trans_.switch14; }
  int32_t SetSwitch15(int32_t on) override { trans_.switch14 = on; return 1; }
  int32_t GetSwitch20() override { return trans_.switch20; }
  int32_t SetSwitch21(int32_t on) override { trans_.switch20 = on; return 1; }
  int32_t Turn(int32_t degrees, int32_t) override { trans_.Turn(degrees); return 0; }
  int32_t PrepareTurn(int32_t value) override { trans_.turnPrepared = value; return 1; }

  int32_t kind_;
  PictureFiles files_;
  TransformState trans_;
  KeptValues kept_;
  // Has a field of its own because kept_ holds 32-bit integers and would cut off the fraction of a
  // width.
  double edgeWidth_ = 0;
  Object* owner_ = nullptr;

 private:
  int32_t Keep(int32_t position, int32_t value) { kept_[position] = value; return 1; }
  int32_t Kept(int32_t position) const;
};

// Children, user data, ID and the fixed flag of pages and objects.
struct ElementState {
  // Held as a member by both Page and Object, which share no element base class for it.
  std::string id;
  std::string userData;
  int32_t fixed = 0;
  // Bare pointers, so copying the vector would duplicate them without adding references, and the
  // children would later be released too often. A copied element needs children that it holds
  // references to itself.
  std::vector<Object*> children;  // one reference each
};

class Page final : public RefCounted<IPage> {
 public:
  Page() = default;
  ~Page() override;
  VORTALPE_EXPORT Page* Copy() const;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  // Returns null when an exception such as a failed allocation stops the copy. Otherwise the
  // caller owns the reference that the new page starts with.
  IElement* Clone() override { return Guarded<IElement*>(nullptr, [&] { return Copy(); }); }
  int32_t GetUserData(tagPEBlob* blob) override;
  int32_t SetUserData(const tagPEBlob* blob) override;
  // An object without a layer also answers 0, so this value alone does not tell a page from an
  // object.
  int32_t GetObjKind() override { return 0; }
  int32_t BeforeRemove() override;
  int32_t GetID(char* buffer, int32_t size) override;
  int32_t SetID(const char* id) override;
  int32_t GetChildCount() override { return static_cast<int32_t>(element_.children.size()); }
  IObject* GetChild(int32_t index) override;
  int32_t InsertChild(int32_t index, IObject* child) override;
  IObject* TakeOutChild(int32_t index) override;
  int32_t RemoveChild(IObject* child) override;
  int32_t GetFixed() override { return element_.fixed; }
  int32_t SetFixed(int32_t fixed) override { element_.fixed = fixed; return 1; }

  IProject* GetProject() override;
  int32_t GetTransInfo(tagTransInfo* info) override;
  // Returns 0 and leaves the caller's record untouched, so its contents must not be used
  // afterwards.
  int32_t GetDisplayTransInfo(tagTransInfo*) override { return 0; }
  int32_t GetPaperInfo(tagPaperInfo* paper) override;
  int32_t SetPaperInfo(const tagPaperInfo* paper) override;
  int32_t GetScalMode() override { return scalMode_; }
  int32_t SetScalMode(int32_t mode) override { scalMode_ = mode; return 1; }
  int32_t GetDesignSizes(SIZE* sizes, int32_t count) override;
  int32_t InsertDesignSize(int32_t index, const SIZE* size) override;
  int32_t RemoveDesignSize(int32_t index) override;
  IObject* GetCurrentObject() override;
  int32_t SetCurrentObject(IObject* object) override;
  IObject* GetOwner() override;
  int32_t Render(const tagPeRenderRequest* request) override;
  int32_t SetEditingEnded(int32_t value) override { kept_[37] = value; return 1; }
  int32_t GetKept39() override;
  // Stored under 39, where GetKept39 belongs, just as SetEditingEnded above uses 37, the position
  // of neither a page number nor a child.
  int32_t SetKept40(int32_t value) override { kept_[39] = value; return 1; }
  int32_t GetEditingEnded() override;

  double OneSize() const;
  bool Contains(const Object* object) const;  // anywhere below this page, not through carriers

  ElementState element_;
  tagPaperInfo paper_;
  int32_t scalMode_ = 0;
  std::vector<SIZE> designSizes_;
  KeptValues kept_;
  // Since it holds no reference, it must be reset before the object can be deleted, including when
  // an ancestor of that object leaves the page and takes it along.
  Object* current_ = nullptr;  // no reference; cleared when it leaves
  Project* project_ = nullptr;
  Object* owner_ = nullptr;
};

class Object final : public RefCounted<IObject, ITransform> {
 public:
  Object() = default;
  ~Object() override;
  VORTALPE_EXPORT Object* Copy() const;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  IElement* Clone() override { return Guarded<IElement*>(nullptr, [&] { return Copy(); }); }
  int32_t GetUserData(tagPEBlob* blob) override;
  int32_t SetUserData(const tagPEBlob* blob) override;
  // The kind comes from the layer, so it changes when the layer is replaced and is 0 when there is
  // none.
  int32_t GetObjKind() override { return layer_ ? layer_->kind_ : 0; }
  int32_t BeforeRemove() override { return 1; }
  int32_t GetID(char* buffer, int32_t size) override;
  int32_t SetID(const char* id) override;
  int32_t GetChildCount() override { return static_cast<int32_t>(element_.children.size()); }
  IObject* GetChild(int32_t index) override;
  int32_t InsertChild(int32_t index, IObject* child) override;
  IObject* TakeOutChild(int32_t index) override;
  int32_t RemoveChild(IObject* child) override;
  int32_t GetFixed() override { return element_.fixed; }
  int32_t SetFixed(int32_t fixed) override { element_.fixed = fixed; return 1; }

  IPage* GetPage() override;
  IObject* GetParent() override;
  IPage* GetContainerPage() override;
  IMask* GetMask() override;
  ILayer* GetLayer() override;
  int32_t GetUserFlag() override { return userFlag_; }
  int32_t SetUserFlag(int32_t flag) override { userFlag_ = flag; return 1; }
  int32_t GetVisible() override { return visible_; }
  int32_t SetVisible(int32_t visible) override { visible_ = visible; return 1; }
  int32_t GetOpacity() override { return opacity_; }
  // Keeps the low eight bits, which wraps and does not clamp: 255 stays 255, 256 becomes 0, 300
  // becomes 44 and -1 becomes 255. A caller that wants a limit must apply it first.
  int32_t SetOpacity(int32_t opacity) override { opacity_ = opacity & 0xFF; return 1; }
  int32_t GetOpacityOn() override { return opacityOn_; }
  int32_t SetOpacityOn(int32_t on) override { opacityOn_ = on; return 1; }
  int32_t GetKept34() override { return Kept(34); }
  // Stored under 34 so that GetKept34 finds it. The setters with a getter beside them use the
  // getter's position; those without, such as 39 and 59, use their own.
  int32_t SetKept35(int32_t value) override { return Keep(34, value); }
  int32_t GetKept37() override { return Kept(37); }
  int32_t SetKept38(int32_t value) override { return Keep(37, value); }
  int32_t SetKept39(int32_t value) override { return Keep(39, value); }
  int32_t PrepareChildRemoval(IObject* child) override;
  IObject* DetachChild(IObject* child) override;
  int32_t GetClipRect(RECT* rect) override;
  int32_t GetBounds(RECT* rect) override;
  int32_t GetDBounds(tagDRECT* rect) override;
  int32_t GetKept53() override { return Kept(53); }
  int32_t SetKept54(int32_t value) override { return Keep(53, value); }
  int32_t GetKept55() override { return Kept(55); }
  int32_t SetKept56(int32_t value) override { return Keep(55, value); }
  int32_t GetKept57() override { return Kept(57); }
  int32_t SetKept58(int32_t value) override { return Keep(57, value); }
  int32_t SetKept59(int32_t value) override { return Keep(59, value); }
  int32_t GetSize(int32_t* width, int32_t* height) override;
  int32_t SetSize(int32_t width, int32_t height) override;
  int32_t CarriesPage() override { return carried_ != nullptr; }
  IPage* GetCarriedPage() override;
  int32_t SetCarriedPage(IPage* page) override;
  int32_t SetKept67(int32_t value) override { return Keep(67, value); }
  int32_t SetKept71(int32_t value) override { return Keep(71, value); }
  int32_t SetKept73(int32_t value) override { return Keep(73, value); }
  int32_t GetPageTransInfo(tagTransInfo* info, int32_t display) override;
  int32_t SetKept81(int32_t value) override { return Keep(81, value); }
  int32_t GetKept(int32_t position) override { return Kept(position); }
  // A layer or a mask counts as content. A carried page or a colour fill alone does not, so an
  // object can carry a page and still answer 0 here.
  int32_t HasContent() override { return layer_ || mask_; }
  int32_t GetContentTransInfo(tagTransInfo* info) override;
  int32_t SetColourFill(int32_t on, int32_t mode, uint32_t colour) override;
  int32_t GetColourFill(int32_t* on, int32_t* mode, uint32_t* colour) override;

  // ITransform
  int32_t GetTransInfo(tagTransInfo* info) override;
  int32_t SetTransInfo(const tagTransInfo* info) override;
  int32_t GetSwitch5() override { return trans_.switch5; }
  int32_t SetSwitch6(int32_t on) override { trans_.switch5 = on; return 1; }
  int32_t SetKept11(int32_t value) override { trans_.kept[11] = value; return 1; }
  int32_t GetSwitch14() override { return trans_.switch14; }
  int32_t SetSwitch15(int32_t on) override { trans_.switch14 = on; return 1; }
  int32_t GetSwitch20() override { return trans_.switch20; }
  int32_t SetSwitch21(int32_t on) override { trans_.switch20 = on; return 1; }
  int32_t Turn(int32_t degrees, int32_t) override { trans_.Turn(degrees); return 0; }
  int32_t PrepareTurn(int32_t value) override { trans_.turnPrepared = value; return 1; }

  // The layer is tested first because an object may have none.
  bool IsText() const { return layer_ && layer_->kind_ == kLayerText; }
  // A nested object has parent_ and a top-level one page_. With neither it is detached, and may be
  // inserted without being taken out of somewhere first.
  bool Placed() const { return parent_ || page_; }
  Page* ContainerPage() const;          // the page it is (directly or through parents) on
  Page* OutermostPage() const;          // through carriers
  // The matrix from this object's unit square into the paper units of its
  // outermost page; false when it is on no page.
  bool MapToPaper(double m[3][3]) const;
  // The caller must not release the layer afterwards. A layer fresh from new can be passed as it
  // is, one in a Held through release(), and a borrowed one needs an AddRef first.
  void SetLayer(Layer* layer);          // takes the reference
  void SetMaskObject(Mask* mask);       // takes the reference
  void AdoptChild(size_t index, Object* child);  // takes the reference

  ElementState element_;
  TransformState trans_;
  Layer* layer_ = nullptr;
  Mask* mask_ = nullptr;
  Page* carried_ = nullptr;
  // A new object is visible and has the highest opacity that SetOpacity can store. The opacity
  // switch is separate and starts off.
  int32_t userFlag_ = 0, visible_ = 1, opacity_ = 255, opacityOn_ = 0;
  int32_t size_[2] = {0, 0};
  // The colour arrives as an unsigned value but is kept signed: one with its top bit set looks
  // negative here and must be cast back to uint32_t before its bits are used.
  int32_t fill_[3] = {0, 0, 0};  // on, mode, colour
  KeptValues kept_;
  Object* parent_ = nullptr;
  // For a nested object this is null even when it is on a page, so finding the page means
  // following parent_ up to the top-level object. ContainerPage is there for that.
  Page* page_ = nullptr;  // set on top-level objects only

 private:
  int32_t Keep(int32_t position, int32_t value) { kept_[position] = value; return 1; }
  int32_t Kept(int32_t position) const;
};

class Project final : public RefCounted<IProject> {
 public:
  Project() = default;
  ~Project() override;
  VORTALPE_EXPORT Project* Copy() const;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  IProject* Clone() override { return Guarded<IProject*>(nullptr, [&] { return Copy(); }); }
  int32_t GetContent(tagPEBlob* blob) override;
  int32_t SetContent(const tagPEBlob* blob) override;
  int32_t RemoveAllPages() override;
  // Reports success without writing anything; the properties stay in the members of this class.
  int32_t StoreProperties() override { return 1; }
  int32_t Save(OpacLumoFSRef* file) override;
  OpacLumoFSRef* GetFile() override { return file_.Get(); }
  int32_t GetPageCount() override { return static_cast<int32_t>(pages_.size()); }
  IPage* GetPage(int32_t index) override;
  int32_t InsertPage(int32_t index, IPage* page) override;
  IPage* TakeOutPage(int32_t index) override;
  int32_t RemovePage(IPage* page) override;
  // The index is stored as given and not compared with the page count, so it can be set before the
  // pages exist. Check the range before using active_ as a subscript into pages_.
  int32_t SetActivePage(int32_t index) override { active_ = index; return 1; }
  int32_t SetUndoRecord(const void* record) override;
  int32_t GetProperty(const wchar_t* key, wchar_t* buffer, int32_t size) override;
  int32_t SetProperty(const wchar_t* key, const wchar_t* value) override;
  int32_t GetPropertySection(wchar_t* buffer, int32_t size) override;
  int32_t SetPropertySection(const wchar_t* text) override;
  int32_t GetText(wchar_t* buffer, int32_t size) override;
  int32_t SetText(const wchar_t* text) override;
  int32_t SetKept41(int32_t value) override { kept41_ = value; return 1; }
  int32_t GetActivePage() override { return active_; }
  int32_t GetUndoRecord(void* record) override;
  int32_t GetKept41() override { return kept41_; }

  void AdoptPage(size_t index, Page* page);  // takes the reference
  std::wstring PropertyTextValue() const;
  void SetPropertyTextValue(std::wstring_view text);

  // Bare pointers in page order. AdoptPage takes over the caller's reference, so a page placed
  // here must not be released by the caller as well.
  std::vector<Page*> pages_;
  FileSlot file_;
  int32_t active_ = 0, kept41_ = 0;
  std::string undo_;
  std::wstring prefix_, suffix_;
  PropertyPairs pairs_;
  std::wstring text_;
  std::map<uint32_t, std::string> dataValues_;  // values other than 1 and 2, as read
  // Chunks in file order; the "tree" and "data" entries are rewritten on save.
  std::vector<std::pair<uint32_t, std::string>> chunks_;
};

// Copies at most size - 1 characters, terminated; the full length.
int32_t CopyOut(std::wstring_view text, wchar_t* buffer, int32_t size);
// The returned length shows whether the text was cut. Ten characters into a buffer of 4 gives
// three and the terminator and returns 10; as 10 is not below 4, the caller knows that it needs
// room for 11.
int32_t CopyOut(std::string_view text, char* buffer, int32_t size);

}  // namespace vortalpe
