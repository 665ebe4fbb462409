// The download journal "ModTime.xml" of a product folder: which download
// manager task fetches which package ("1.0_2.0\Patch.exe"), so that a later
// run resumes it, and the MD5 of a package whose download completed, which
// the install checks again before anything runs.
#pragma once

#include <libxml/tree.h>

#include <mutex>
#include <string>

namespace renovar {

// Opened per operation. Callers that read, change and save hold
// JournalLock() across the three steps; nobody holds it while calling the
// download manager, whose events take it.
class CDownloadJournal {
 public:
  CDownloadJournal() = default;
  ~CDownloadJournal();
  CDownloadJournal(const CDownloadJournal&) = delete;
  CDownloadJournal& operator=(const CDownloadJournal&) = delete;

  // Loads the file (the root stays null when it does not parse), or builds an
  // empty "InfoList" in memory. 0 only when no document can be made.
  int Open(const std::wstring& path);
  // Replaces the file atomically; 0 without a document or when writing fails.
  int Save();
  int FindTime(const std::wstring& key, std::wstring& out) const;
  int SetTime(const std::wstring& key, const std::wstring& text);
  // The package's digest (32 hex digits) recorded when its download completed.
  int FindDigest(const std::wstring& key, std::wstring& out) const;
  // Sets the digest on the key's item (made when there is none); an empty
  // text removes it.
  int SetDigest(const std::wstring& key, const std::wstring& md5);
  // Removes the first (or with `all` every) item whose key is the prefix or
  // lies below it. An empty root deletes the file and drops the document.
  int RemoveItems(const std::wstring& prefix, int all);

 private:
  xmlNode* Find(const std::wstring& key) const;
  xmlDoc* m_doc = nullptr;
  xmlNode* m_root = nullptr;
  std::wstring m_path;
};

std::recursive_mutex& JournalLock();

// True when `key` is `prefix` or begins with it and a "\" (or "/"), without
// regard to case: "1.0" does not reach "1.0_2.0\Patch.exe".
bool KeyUnder(const std::wstring& key, const std::wstring& prefix);

}  // namespace renovar
