// The property block of a project file read straight from disk, without the
// project engine: the "[ProjectEngine]" key=value section kept in value 1 of
// the file's "data" chunk. Three layers: CPEPropertyWrapper2 (typed access),
// CPEFileProperty (owns the implementation) and CPEFilePropertyImp (parses
// and rewrites the file). One object belongs to one thread at a time.
//
// The file is read once, at construction; changes stay in memory until
// Save, which replaces the file atomically and reads it again. A file
// replaced or changed by someone else in between is not saved over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vortalpe/PropertyBlock.h"

class CPEFilePropertyImp {
 public:
  explicit CPEFilePropertyImp(const wchar_t* path);

  void Load(const wchar_t* path);
  // 0 for a null or empty key or an absent one; else the value's length + 1,
  // cut to `count` when a buffer is given (the copy always terminated).
  int GetPropertyString(const wchar_t* key, wchar_t* buffer, uint32_t count) const;
  uint32_t GetPropertySection(wchar_t* buffer, uint32_t count) const;
  // An empty or null value removes the key. 0 for a null or empty key.
  int SetPropertyString(const wchar_t* key, const wchar_t* value);
  // The text must begin with the section header.
  int SetPropertySection(const wchar_t* text);
  // 1 when the file holds the new block. A file that had no chunk directory,
  // or that changed on disk since it was read, is refused (0) and left alone:
  // its chunks would be copied by a directory that no longer describes them.
  int Save();
  // The rounded size of the "data" chunk for the values as they stand (0
  // without values); the unrounded one goes to `rawSize`.
  uint32_t CalcDataChunkSize(uint32_t* rawSize);

  // The file as it was read: device, inode, size and modification time (ns).
  struct Stamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  void StoreText();

  std::wstring path_;
  std::wstring section_, prefix_, suffix_;
  vortalpe::PropertyPairs pairs_;
  std::vector<vortalpe::ChunkEntry> directory_;
  std::map<uint32_t, std::string> values_;
  bool hasDirectory_ = false;
  Stamp stamp_;
};

class CPEFileProperty {
 public:
  explicit CPEFileProperty(const wchar_t* path);
  int GetPropertyString(const wchar_t* key, wchar_t* buffer, uint32_t count);
  uint32_t GetPropertySection(wchar_t* buffer, uint32_t count);
  int SetPropertyString(const wchar_t* key, const wchar_t* value);
  int SetPropertySection(const wchar_t* text);
  int Save();

 private:
  std::unique_ptr<CPEFilePropertyImp> imp_;
};

// The project model exports this class from its own build of these sources
// (it defines the macro); everywhere else it stays hidden.
#ifndef PEPROPERTYWRAPPER2_API
#define PEPROPERTYWRAPPER2_API
#endif

class PEPROPERTYWRAPPER2_API CPEPropertyWrapper2 {
 public:
  explicit CPEPropertyWrapper2(const wchar_t* path);
  virtual ~CPEPropertyWrapper2();
  CPEPropertyWrapper2(const CPEPropertyWrapper2&) = delete;
  CPEPropertyWrapper2& operator=(const CPEPropertyWrapper2&) = delete;

  // An absent key leaves the buffer alone and gives 0 (the default text is
  // not used): callers clear the buffer first.
  uint32_t GetPropertyString(const wchar_t* key, wchar_t* buffer, const wchar_t* deflt, uint32_t count);
  int32_t GetPropertyInt(const wchar_t* key, int32_t deflt);
  double GetPropertyDouble(const wchar_t* key, double deflt);
  int SetPropertyString(const wchar_t* key, const wchar_t* value);
  int SetPropertyInt(const wchar_t* key, int32_t value);
  int SetPropertyDouble(const wchar_t* key, double value);
  int Save();
  int IsValid();

 private:
  std::unique_ptr<CPEFileProperty> prop_;
};
