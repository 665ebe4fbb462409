// Which style resource files belong to which user-interface language, as
// the style folder's "Style.xml" lists them. One list per process; UI
// thread during start-up only.
#pragma once

#include <string>
#include <vector>

class CStyleLangList {
 public:
  static CStyleLangList& Instance();

  // Appends the file's entries: one per element under the root; a "Lan"
  // element (any case) with a non-empty "name" gives that language, another
  // element an empty one, a "Lan" without a name nothing. 1 when the file
  // had a root element, else 0.
  int Load(const wchar_t* path);
  // 1 with *files replaced by the file names of the first entry of that
  // language (without regard to case); 0 and *files untouched otherwise.
  int GetFiles(const std::wstring& language, std::vector<std::wstring>* files) const;
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    std::wstring language;
    std::vector<std::wstring> files;
  };
  std::vector<Entry> entries_;
};
