// The per-product check results, "CheckResult.xml" in the product's folder
// under the work folder: the items the service may offer and the flags that
// decide whether and how often a forced item is offered.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

namespace renovar {

class CCheckResultStore {
 public:
  CCheckResultStore() = default;
  ~CCheckResultStore();
  CCheckResultStore(const CCheckResultStore&) = delete;
  CCheckResultStore& operator=(const CCheckResultStore&) = delete;

  // 1 when the file is open with its lists; a missing file is created empty.
  int Open(const wchar_t* productName);
  // Before a check: with keepForcible only the forced "Update" items stay,
  // marked "validate" "no"; without, the file starts empty again.
  void Reset(const wchar_t* productName, int keepForcible);
  int Save();
  // Null when no item has that index. The element belongs to the store.
  xmlNode* FindItem(int index);
  int IsSilent(xmlNode* item);
  int IsForcible(xmlNode* item);
  int IsDue(xmlNode* item, int honourPostpone);
  void IncreasePopTimes(xmlNode* item);
  void PostponeForced();
  int CollectUpdateIndexes(std::vector<int>& out, int wantSilent, int wantForcible);
  // The package an item names: "id", "subFolder" and "pack" (default
  // "Patch.exe" in "Update", else "Setup.exe"). 0 unless each is one plain
  // name, as they become folder and file names.
  int ReadPackageIdentity(xmlNode* item, std::wstring& id, std::wstring& subFolder, std::wstring& pack);

  const std::wstring& path() const { return m_path; }

 private:
  void Drop();
  xmlDoc* m_doc = nullptr;
  xmlNode* m_update = nullptr;
  xmlNode* m_recommend = nullptr;
  xmlNode* m_companion = nullptr;
  std::wstring m_path;
};

// yyyymmdd of a local date.
uint32_t DateNumber(uint16_t year, uint16_t month, uint16_t day);
// The local date exactly 24 hours after the local file time, as yyyymmdd.
uint32_t NextDayDate(uint64_t localFileTime);

}  // namespace renovar
