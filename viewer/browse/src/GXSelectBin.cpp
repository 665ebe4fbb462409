/*
 * Keeps named objects in one process-wide registry, where bits in marks tell which uses an entry
 * has, and gives a control a bin of selected keys on top of it. The bin passes additions and
 * removals to the registry under its own mark and keeps a separate list of its keys. The registry
 * counts a reference for each object it stores and releases it when the entry goes.
 */
#include "browse/GXSelectBin.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/vortal/Control.h"

namespace Galvista {

namespace {
CGXItemRegistry* g_registry = nullptr;

// A null name becomes the empty name, so the two share one entry.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return zx::CompareNoCase(zx::Utf16ToWide(a), zx::Utf16ToWide(b)) == 0;
}

// Zero and the full mask both stand for "whatever the marks are", so callers can't use 0 to mean
// "no marks".
bool AllMarks(uint32_t marks) { return marks == 0 || marks == kGXAllMarks; }
}  // namespace

CGXItemRegistry* CGXItemRegistry::Instance(bool create) {
  if (!g_registry && create) g_registry = new CGXItemRegistry();
  return g_registry;
}

// A bin keeps the pointer it got from Instance, so this must run after the last bin is done with
// it.
void CGXItemRegistry::DestroyInstance() {
  delete g_registry;
  g_registry = nullptr;
}

CGXItemRegistry::~CGXItemRegistry() { Clear(); }

// The order of characters doesn't count: "ab" and "ba" both give 0x0300. An equal hash therefore
// proves nothing, and Match compares the names as well.
uint16_t CGXItemRegistry::Hash(const std::u16string& name) {
  uint16_t hash = 0x0303;
  for (char16_t c : name) hash ^= static_cast<uint16_t>(c);
  return hash;
}

CGXItemRegistry::Entry* CGXItemRegistry::Match(const std::u16string& name) {
  const uint16_t hash = Hash(name);
  for (Entry& e : entries_)
    if (e.hash == hash && SameIgnoringCase(e.name, name)) return &e;
  return nullptr;
}

// Sorts entries with objects to the front, higher marks first, then drops from the back: entries
// without an object go first, then those with the lowest marks. The sort also changes what an
// index refers to.
void CGXItemRegistry::Trim() {
  if (entries_.size() < kLimit) return;
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if ((a.object != nullptr) != (b.object != nullptr)) return a.object != nullptr;
    return a.object && a.marks > b.marks;
  });
  while (entries_.size() > kTrimTo) {
    if (entries_.back().object) entries_.back().object->Release();
    entries_.pop_back();
  }
}

// An entry that already has an object keeps it; a new one only fills an empty place. Marks add up:
// 1 and then 4 make 5. Trim runs before Match because it would invalidate the pointer Match
// returns.
int32_t CGXItemRegistry::Add(const char16_t* name, IUnknown* object, uint32_t marks) {
  Trim();
  const std::u16string key = Text(name);
  if (Entry* e = Match(key)) {
    if (!e->object && object) {
      object->AddRef();
      e->object = object;
    }
    e->marks |= marks;
    return 0;
  }
  if (object) object->AddRef();
  entries_.push_back(Entry{key, object, Hash(key), marks});
  return 0;
}

IUnknown* CGXItemRegistry::GetObjectAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return entries_[index].object;
}

IUnknown* CGXItemRegistry::Find(const char16_t* name, int32_t create, uint32_t marks) {
  const std::u16string key = Text(name);
  Entry* e = Match(key);
  if (e) {
    e->marks |= marks;
    // Handed out without a new reference, so it lasts as long as the entry unless the caller takes
    // its own.
    if (e->object) return e->object;
  }
  if (!create || !provider_) return nullptr;
  IUnknown* made = nullptr;
  provider_->CreateItem(key.c_str(), &made, 0);
  if (!e && made) {
    made->AddRef();
    entries_.push_back(Entry{key, made, Hash(key), marks});
  }
  return made;
}

// Takes away one use and erases the entry when that was the last: with marks 5, removing 1 leaves
// 4, and removing 4 then erases it.
int32_t CGXItemRegistry::Remove(const char16_t* name, uint32_t marks) {
  const std::u16string key = Text(name);
  Entry* e = Match(key);
  if (!e) return 0;
  if (!AllMarks(marks) && marks != e->marks) {
    e->marks &= ~marks;
    return 0;
  }
  if (e->object) e->object->Release();
  entries_.erase(entries_.begin() + (e - entries_.data()));
  return 0;
}

// The list is emptied before the releases, so an object that calls back while it goes finds no
// half-cleared entries.
int32_t CGXItemRegistry::Clear() {
  auto entries = std::move(entries_);
  entries_.clear();
  for (Entry& e : entries)
    if (e.object) e.object->Release();
  return 0;
}

int32_t CGXItemRegistry::RemoveMark(uint32_t marks) {
  if (AllMarks(marks)) return Clear();
  // Runs backwards so that an erase shifts only entries already visited.
  for (size_t i = entries_.size(); i-- > 0;) {
    Entry& e = entries_[i];
    if (e.marks == marks) {
      if (e.object) e.object->Release();
      entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    } else {
      e.marks &= ~marks;
    }
  }
  return 0;
}

int32_t CGXItemRegistry::CountMarked(uint32_t marks) {
  if (AllMarks(marks)) return static_cast<int32_t>(entries_.size());
  return static_cast<int32_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return (e.marks & marks) != 0; }));
}

// The pointer leads into the entry's own string, so it must not be used after the registry
// changes.
const char16_t* CGXItemRegistry::GetNameAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
  return entries_[index].name.c_str();
}

// Names are appended and the total length is returned: a list that held 2 names and gains 3 gives
// 5.
int32_t CGXItemRegistry::GetMarkedNames(std::vector<std::u16string>* names, uint32_t marks) {
  if (!names) return 0;
  for (const Entry& e : entries_)
    if (AllMarks(marks) || (e.marks & marks) != 0) names->push_back(e.name);
  return static_cast<int32_t>(names->size());
}

int32_t CGXItemRegistry::Contains(const char16_t* name) { return Match(Text(name)) ? 1 : 0; }

// ---- Bin ----

CGXSelectBin::CGXSelectBin(zx::vortal::Control* control)
    : control_(control), registry_(CGXItemRegistry::Instance(true)) {
  if (control_) control_->AddRef();
}

CGXSelectBin::~CGXSelectBin() {
  if (control_) control_->Release();
}

// Keeps each key once, in the order of first adding.
void CGXSelectBin::Keep(const std::u16string& key) {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
}

int32_t CGXSelectBin::Clear() {
  if (registry_) registry_->RemoveMark(kGXBinMark);
  keys_.clear();
  return 0;
}

int32_t CGXSelectBin::Remove(const char16_t* key) {
  if (registry_) registry_->Remove(key, kGXBinMark);
  const std::u16string text = Text(key);
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const std::u16string& k) { return SameIgnoringCase(k, text); });
  if (it != keys_.end()) keys_.erase(it);
  return 0;
}

int32_t CGXSelectBin::Add(const char16_t* key, IUnknown* object, int32_t) {
  if (registry_) registry_->Add(key, object, kGXBinMark);
  Keep(Text(key));
  return 0;
}

int32_t CGXSelectBin::AddList(const GXNamedObjectList* list) {
  if (!registry_ || !list || !list->first) return 0;
  // An end before the start is an empty list, not a huge one.
  for (const GXNamedObject* e = list->first; e < list->end; ++e) {
    registry_->Add(e->name.name, e->object, kGXBinMark);
    Keep(Text(e->name.name));
  }
  return 0;
}

int32_t CGXSelectBin::Contains(const char16_t* key) {
  return std::find(keys_.begin(), keys_.end(), Text(key)) != keys_.end() ? 1 : 0;
}

}  // namespace Galvista
