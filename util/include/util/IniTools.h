// Ini text held in memory: sections in the order they first appeared, keys
// in the order they were first set. The parser reads the caller's writable
// text in place (it writes terminators into it); files are saved as UTF-16LE
// code units without byte-order mark.
//
// Neither class locks: one thread at a time per object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

// One section: keys compared exactly (case matters), kept in first-set order.
class PZ4DLL_EXPORT CIniSection {
 public:
  virtual ~CIniSection();

  // The keys in order.
  const std::vector<std::wstring>& GetSectionList() const { return m_keys; }
  void Clear();
  // 1 when the key existed (value and every order entry equal to it go).
  int Delete(const std::wstring& key);
  // A new key goes to the end of the order; an existing one keeps its place.
  int SetValue(const std::wstring& key, const std::wstring& value);
  // 1 and the value when present; else 0 and `value` unchanged.
  int GetValue(const std::wstring& key, std::wstring& value) const;
  // "[name]" LF and "key=value" LF per key, as UTF-16LE units. Stops at the
  // first write that writes nothing; nonzero when the last write succeeded.
  int Write(std::FILE* stream, const std::wstring& name) const;

 private:
  std::vector<std::wstring> m_keys;
  std::map<std::wstring, std::wstring> m_values;
};

// Orders section names without regard to case.
struct PZ4DLL_EXPORT CIniNoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// The whole store: sections by name without regard to case, a file name,
// and a modified flag that every change sets.
class PZ4DLL_EXPORT CIniTools {
 public:
  // With a path, stores it and loads the file.
  explicit CIniTools(const wchar_t* file = nullptr);
  virtual ~CIniTools();

  const std::vector<std::wstring>& GetSectionList() const { return m_order; }
  int IsModified() const { return m_modified & 1; }
  void SetModifiedFlag(int modified) { m_modified = modified ? 1 : 0; }
  const wchar_t* GetFileName() const { return m_file.c_str(); }
  // Null when there is no such section.
  const CIniSection* GetSection(const std::wstring& name) const;

  // ---- Changes (each sets the modified flag) ----
  // 1 when the section was added, 0 when it already existed.
  int Insert(const std::wstring& section);
  // Creates the section when absent. 1, or 0 for a null section or key.
  int Set(const wchar_t* section, const wchar_t* key, const std::wstring& value);
  int Set(const wchar_t* section, const wchar_t* key, const wchar_t* value);
  // "%d".
  int Set(const wchar_t* section, const wchar_t* key, int value);
  // "r,g,b" from bits 0-7, 8-15 and 16-23.
  int Set(const wchar_t* section, const wchar_t* key, COLORREF color);
  // Without a key the whole section goes (1); with one, the section's Delete
  // result. 0 when the section does not exist.
  int Delete(const wchar_t* section, const wchar_t* key);

  // ---- Reading ----
  // 1 and the value when section and key exist; else 0.
  int Get(const wchar_t* section, const wchar_t* key, std::wstring& value) const;
  // The value's leading decimal integer (0 when none); unchanged when absent.
  int Get(const wchar_t* section, const wchar_t* key, int& value) const;
  // "r,g,b" read back into a colour; unchanged when absent.
  int Get(const wchar_t* section, const wchar_t* key, COLORREF& color) const;

  // ---- Text and files ----
  // Adds what the text holds (it is not cleared first). Keys before the
  // first section are ignored; ';' starts a comment where a key could start;
  // malformed text is read as far as it is valid.
  void Parse(wchar_t* text);
  // Clear, store the name, read and parse the file (UTF-16LE with or without
  // mark, or UTF-8). 0 when it cannot be read (or for null).
  int Load(const wchar_t* file);
  // Writes every section in order, replacing the file atomically; clears the
  // modified flag. 0 when the file cannot be written (the old one stays).
  int Save(const wchar_t* file = nullptr);
  void Clear();

 private:
  CIniSection* Find(const std::wstring& name);

  std::wstring m_file;
  std::vector<std::wstring> m_order;
  std::map<std::wstring, CIniSection, CIniNoCaseLess> m_sections;
  int m_modified = 0;
};
