/*
 * Keeps the outcome of a check in one XML file per product and tells which items are silent,
 * forcible or due. Open loads or creates the file and remembers its three list nodes; the other
 * methods work on that tree, and those that change it write the whole file through Save. Item
 * pointers belong to the document, so they end with the next Open or a full Reset. One recursive
 * lock is shared by all stores, and Drop relies on its callers to hold it.
 */
#include "CheckResultStore.h"

#include <libxml/parser.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "InstalledProducts.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"

namespace renovar {
namespace fs = std::filesystem;

namespace {

// The engine's store and the tasks' stores may touch one file from several
// threads; operations call one another while holding it.
std::recursive_mutex g_storeLock;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Returns false and leaves `out` alone when the attribute is missing; one that is present but
// empty counts as found. xmlGetProp hands over a copy, which is freed here.
bool Attribute(xmlNode* node, const char* name, std::string& out) {
  xmlChar* value = node ? xmlGetProp(node, X(name)) : nullptr;
  if (!value) return false;
  out = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return true;
}

bool IsYes(xmlNode* node, const char* name) {
  std::string value;
  return Attribute(node, name, value) && zx::EqualsNoCase(zx::Utf8ToWide(value), L"yes");
}

bool IsElement(xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// Returns a snapshot, so a caller may unlink and free items while looping over it. A null list
// gives no items.
std::vector<xmlNode*> Items(xmlNode* list) {
  std::vector<xmlNode*> items;
  for (xmlNode* c = list ? list->children : nullptr; c; c = c->next)
    if (IsElement(c, "Item")) items.push_back(c);
  return items;
}

// Searches depth first in document order, so the lists are found even when nested deeper than the
// root. The node itself is not tested.
xmlNode* FirstBelow(xmlNode* node, const char* name) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (IsElement(c, name)) return c;
    if (xmlNode* found = FirstBelow(c, name)) return found;
  }
  return nullptr;
}

uint32_t TodayDate() {
  const zx::SystemTime now = zx::LocalTime();
  return DateNumber(now.year, now.month, now.day);
}

}  // namespace

// Year 2000, month 2, day 28 gives 20000228, so comparing two numbers compares the dates.
uint32_t DateNumber(uint16_t year, uint16_t month, uint16_t day) { return year * 10000u + month * 100u + day; }

// File time counts units of 100 nanoseconds. Adding a day there lets the conversion handle month
// and year ends: 31 December becomes 1 January of the next year.
uint32_t NextDayDate(uint64_t localFileTime) {
  const zx::SystemTime next = zx::FileTimeToSystemTime(localFileTime + 24ULL * 3600 * 10000000);
  return DateNumber(next.year, next.month, next.day);
}

CCheckResultStore::~CCheckResultStore() {
  std::lock_guard lock(g_storeLock);
  Drop();
}

// The list pointers lead into the document and must be cleared along with it.
void CCheckResultStore::Drop() {
  if (m_doc) xmlFreeDoc(m_doc);
  m_doc = nullptr;
  m_update = m_recommend = m_companion = nullptr;
}

// Returns 1 when the store can be used, else 0. A refused name or a missing work folder leaves the
// document opened before in place.
int CCheckResultStore::Open(const wchar_t* productName) {
  std::lock_guard lock(g_storeLock);
  // The product name becomes a folder under the work folder.
  if (!productName || !zx::IsPlainName(productName)) return 0;
  std::wstring workFolder;
  if (!GetWorkFolder(workFolder)) return 0;
  Drop();
  m_path = JoinPath(JoinPath(workFolder, productName), L"CheckResult.xml");
  const std::string file = zx::WideToUtf8(LongPathForm(m_path));
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    m_doc = xmlNewDoc(X("1.0"));
    xmlNode* root = xmlNewNode(nullptr, X("InfoList"));
    xmlDocSetRootElement(m_doc, root);
    m_update = xmlNewChild(root, nullptr, X("Update"), nullptr);
    m_recommend = xmlNewChild(root, nullptr, X("Recommend"), nullptr);
    m_companion = xmlNewChild(root, nullptr, X("Companion"), nullptr);
    // A new file is written at once, so a folder that cannot be written to shows up here.
    return Save() == 1 && m_update && m_recommend ? 1 : 0;
  }
  m_doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!m_doc) return 0;
  xmlNode* root = xmlDocGetRootElement(m_doc);
  if (!root) return 0;
  m_update = FirstBelow(root, "Update");
  m_recommend = FirstBelow(root, "Recommend");
  m_companion = FirstBelow(root, "Companion");
  // Either of the two main lists is enough, and a file without the Companion list is still
  // accepted.
  return m_update || m_recommend ? 1 : 0;
}

// With keepForcible the forcible update items stay and all others go; without it the file is
// deleted and Open writes an empty one.
void CCheckResultStore::Reset(const wchar_t* productName, int keepForcible) {
  std::lock_guard lock(g_storeLock);
  if (!keepForcible) Drop();
  std::error_code ec;
  if (m_path.empty() || !fs::exists(zx::ToPath(LongPathForm(m_path)), ec)) return;
  if (keepForcible) {
    for (xmlNode* item : Items(m_update)) {
      if (IsForcible(item)) {
        // IsDue turns the kept item down until its validate is set to yes again.
        xmlSetProp(item, X("validate"), X("no"));
      } else {
        // Unlinking must come first: xmlFreeNode does not detach the node, and the tree would keep
        // a pointer to freed memory.
        xmlUnlinkNode(item);
        xmlFreeNode(item);
      }
    }
    for (xmlNode* list : {m_recommend, m_companion})
      for (xmlNode* item : Items(list)) {
        xmlUnlinkNode(item);
        xmlFreeNode(item);
      }
    Save();
    return;
  }
  fs::remove(zx::ToPath(LongPathForm(m_path)), ec);
  Open(productName);
}

// Writes indented UTF-8 and replaces the file in one step, so a failed write does not leave half a
// file. Returns 0 with no document or path.
int CCheckResultStore::Save() {
  std::lock_guard lock(g_storeLock);
  if (!m_doc || m_path.empty()) return 0;
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(m_doc, &bytes, &size, "UTF-8", 1);
  if (!bytes) return 0;
  const bool ok = zx::ReplaceFileAtomically(zx::ToPath(LongPathForm(m_path)),
                                            std::string_view(reinterpret_cast<const char*>(bytes), size));
  xmlFree(bytes);
  return ok ? 1 : 0;
}

xmlNode* CCheckResultStore::FindItem(int index) {
  std::lock_guard lock(g_storeLock);
  for (xmlNode* list : {m_update, m_recommend, m_companion}) {
    for (xmlNode* item : Items(list)) {
      std::string text;
      if (!Attribute(item, "index", text)) continue;
      const long value = std::strtol(text.c_str(), nullptr, 10);
      // Relies on rising indexes within a list. Looking for 5 in a list of 1 and 7 stops at 7 and
      // goes on with the next list.
      if (value > index) break;
      if (value == index) return item;
    }
  }
  return nullptr;
}

int CCheckResultStore::IsSilent(xmlNode* item) {
  std::lock_guard lock(g_storeLock);
  return m_doc && item && IsYes(item, "silent") ? 1 : 0;
}

int CCheckResultStore::IsForcible(xmlNode* item) {
  std::lock_guard lock(g_storeLock);
  return m_doc && item && IsYes(item, "forcible") ? 1 : 0;
}

// Items that are not forcible are always due. A forcible one is held back by a postponement, by
// three showings or by a validate other than yes; a missing validate does not hold it back.
int CCheckResultStore::IsDue(xmlNode* item, int honourPostpone) {
  std::lock_guard lock(g_storeLock);
  if (!m_doc || !item) return 0;
  if (!IsForcible(item)) return 1;
  std::string text;
  // Due again on the stored day itself: with 20000229 stored, the item waits on 20000228 and no
  // longer on the 29th. A value of 0 means no postponement.
  if (honourPostpone && m_update && Attribute(m_update, "forcenexttime", text) && text != "0" &&
      TodayDate() < std::strtoul(text.c_str(), nullptr, 10))
    return 0;
  if (Attribute(item, "poptimes", text) && std::strtol(text.c_str(), nullptr, 10) >= 3) return 0;
  if (Attribute(item, "validate", text) && !zx::EqualsNoCase(zx::Utf8ToWide(text), L"yes")) return 0;
  return 1;
}

void CCheckResultStore::IncreasePopTimes(xmlNode* item) {
  std::lock_guard lock(g_storeLock);
  if (!m_doc || !item) return;
  std::string text;
  long count = 0;
  // Text that is no number reads as 0, and zero or less starts again at 1. From 2 the count goes
  // to 3, where IsDue stops the item.
  if (Attribute(item, "poptimes", text) && !text.empty()) count = std::strtol(text.c_str(), nullptr, 10);
  // Saturated: a count at the top stays there, so the cap of three holds.
  const std::string next = count > 0 ? std::to_string(count < LONG_MAX ? count + 1 : LONG_MAX) : "1";
  xmlSetProp(item, X("poptimes"), X(next.c_str()));
  Save();
}

void CCheckResultStore::PostponeForced() {
  std::lock_guard lock(g_storeLock);
  if (!m_update) return;
  const std::string date = std::to_string(NextDayDate(zx::FileTimeToLocal(zx::FileTimeNow())));
  // Set on the list and not on an item, so it holds back all forcible items at once.
  xmlSetProp(m_update, X("forcenexttime"), X(date.c_str()));
  Save();
}

// Appends to `out` without clearing it and returns 1 if anything was added. With both flags an
// item needs only one of the two properties; with neither flag it must have neither.
int CCheckResultStore::CollectUpdateIndexes(std::vector<int>& out, int wantSilent, int wantForcible) {
  std::lock_guard lock(g_storeLock);
  bool appended = false;
  for (xmlNode* item : Items(m_update)) {
    const bool silent = IsSilent(item), forcible = IsForcible(item);
    bool take;
    if (wantSilent && silent)
      take = true;
    else if (wantForcible && forcible)
      take = true;
    else
      take = !wantSilent && !wantForcible && !silent && !forcible;
    // The 0 leaves a postponement out of account here; only the count of showings and validate can
    // drop a forcible item.
    if (take && wantForcible && !IsDue(item, 0)) take = false;
    std::string index;
    if (!take || !Attribute(item, "index", index)) continue;
    out.push_back(static_cast<int>(std::strtol(index.c_str(), nullptr, 10)));
    appended = true;
  }
  return appended ? 1 : 0;
}

// The three strings are filled even when the result is 0, so the caller must go by the result
// before using them as names.
int CCheckResultStore::ReadPackageIdentity(xmlNode* item, std::wstring& id, std::wstring& subFolder,
                                           std::wstring& pack) {
  std::lock_guard lock(g_storeLock);
  if (!m_doc || !item) return 0;
  std::string text;
  id = Attribute(item, "id", text) ? zx::Utf8ToWide(text) : L"";
  subFolder = Attribute(item, "subFolder", text) ? zx::Utf8ToWide(text) : L"";
  // Without a pack name the list decides: an item directly under Update gets Patch.exe, one from
  // another list Setup.exe.
  if (Attribute(item, "pack", text))
    pack = zx::Utf8ToWide(text);
  else
    pack = item->parent == m_update ? L"Patch.exe" : L"Setup.exe";
  return zx::IsPlainName(id) && zx::IsPlainName(subFolder) && zx::IsPlainName(pack) ? 1 : 0;
}

}  // namespace renovar
