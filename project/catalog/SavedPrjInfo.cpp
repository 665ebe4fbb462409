/*
 * Keeps a small XML side file next to each packed project so that its record can be had without
 * unpacking. Writing collects the record, adds the project file's time stamp and renames a
 * finished temporary into place. Reading accepts the file only while that stamp still matches and
 * otherwise deletes it, which makes the catalogue's writer create it again.
 */
#include "catalog/SavedPrjInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/VizXml.h"

namespace fs = std::filesystem;

namespace catalog {

namespace {

// Null means CollectSavedPrjInfo is used.
std::atomic<SavedPrjCollector> g_collector{nullptr};

std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

void RemoveFile(const std::wstring& path) {
  std::error_code ec;
  fs::remove(zx::ToPath(path), ec);
}

}  // namespace

bool InfoPathOf(const std::wstring& projectPath, std::wstring& infoPath) {
  const size_t dot = projectPath.rfind(L'.');
  const size_t slash = projectPath.rfind(L'/');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension and fails, while
  // "/a.b/c.x" gives "/a.b/c.info".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  infoPath = projectPath.substr(0, dot) + L".info";
  return true;
}

bool FileTimeStamp(const std::wstring& path, std::wstring& stamp) {
  struct stat st {};
  const int fd = ::open(zx::ToPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return false;
  const time_t seconds = st.st_mtim.tv_sec;
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return false;
  wchar_t text[64];
  // The tm structure counts years from 1900 and months from 0, so 111 and 2 become "201103".
  std::swprintf(text, 64, L"%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  stamp = text;
  return true;
}

bool ReadSavedPrjInfo(const std::wstring& projectPath, tagSavedPrjInfo& record) {
  std::wstring infoPath;
  if (!InfoPathOf(projectPath, infoPath)) return false;
  std::error_code ec;
  if (!fs::exists(zx::ToPath(infoPath), ec)) return false;

  // Filled separately, so the caller's record is unchanged when the read fails.
  tagSavedPrjInfo read;
  bool hasStamp = false;
  std::wstring stamp;
  {
    VIZ::viz_MX_DOM_Doc doc;
    // A file that does not parse (torn by a crash of an older writer, or
    // written by hand) would otherwise hide its project for good.
    if (doc.openXML(infoPath.c_str()) != 0) {
      doc.closeXML(false);
      RemoveFile(infoPath);
      return false;
    }
    std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement());
    if (root != nullptr && static_cast<VIZ::viz_MX_DOM_Element*>(root.get())->hasNode()) {
      for (VIZ::viz_DOM_Element* raw : root->childElements()) {
        // Takes ownership of the raw pointer, so the child is freed at the end of each pass.
        std::unique_ptr<VIZ::viz_DOM_Element> child(raw);
        const std::wstring name = Trim(child->name());
        const std::wstring text = Trim(child->text());
        // Text without a number gives 0, the same as a missing element.
        if (zx::EqualsNoCase(name, L"ProdID")) read.ProdID = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
        else if (zx::EqualsNoCase(name, L"PageNum")) read.PageNum = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
        else if (zx::EqualsNoCase(name, L"ModuleID")) read.ModuleID = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
        else if (zx::EqualsNoCase(name, L"PrjPath")) read.PrjPath = text;
        else if (zx::EqualsNoCase(name, L"TemplatePath")) read.TemplatePath = text;
        else if (zx::EqualsNoCase(name, L"TimeStamp")) {
          hasStamp = true;
          stamp = text;
        }
      }
    }
    doc.closeXML(false);
  }
  std::wstring now;
  // Tests for equality, not age, so a project replaced by an older copy is also noticed. The stamp
  // is local time, so a changed time zone makes it differ too.
  if (!hasStamp || !FileTimeStamp(projectPath, now) || now != stamp) {
    RemoveFile(infoPath);
    return false;
  }
  record = std::move(read);
  return true;
}

bool WriteSavedPrjInfo(const std::wstring& projectPath) {
  std::wstring infoPath;
  if (!InfoPathOf(projectPath, infoPath)) return false;
  tagSavedPrjInfo record;
  const SavedPrjCollector collector = g_collector.load();
  // Runs before anything is created, so a failed collection leaves no file behind.
  if (!(collector != nullptr ? collector(projectPath, record) : CollectSavedPrjInfo(projectPath, record))) return false;

  // Written beside the file and renamed over it once complete. The catalogue's
  // writer thread and a file-info query on the host's thread can write the
  // same file at once: each writer has a temporary of its own.
  static std::atomic<uint64_t> writes{0};
  // For "/p/a.info", process 12 and the first write this is "/p/a.info.12.1.tmp". The process
  // number separates processes, the counter the threads within one.
  const std::wstring tempPath = infoPath + L"." + std::to_wstring(::getpid()) + L"." +
                                std::to_wstring(writes.fetch_add(1) + 1) + L".tmp";
  VIZ::viz_MX_DOM_Doc doc;
  if (doc.newXML(tempPath.c_str()) != 0) return false;
  std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement(L"Info", L""));
  if (root == nullptr || !static_cast<VIZ::viz_MX_DOM_Element*>(root.get())->hasNode()) {
    doc.closeXML(false);
    return false;
  }
  auto add = [&](const wchar_t* name, const std::wstring& text) {
    // The returned object is owned here and deleted at once, since nothing is added below it.
    delete root->newChild(name, text.c_str());
  };
  add(L"ProdID", std::to_wstring(record.ProdID));
  add(L"PageNum", std::to_wstring(record.PageNum));
  add(L"ModuleID", std::to_wstring(record.ModuleID));
  add(L"PrjPath", record.PrjPath);
  add(L"TemplatePath", record.TemplatePath);
  std::wstring stamp;
  // A record without a stamp would be refused by ReadSavedPrjInfo, so nothing is saved when the
  // stamp cannot be had.
  if (!FileTimeStamp(projectPath, stamp)) {
    doc.closeXML(false);
    return false;
  }
  add(L"TimeStamp", stamp);
  // The element is let go while its document is still open.
  root.reset();
  doc.closeXML(true);
  const fs::path temp = zx::ToPath(tempPath);
  std::error_code ec;
  // No flush to disk: a file torn by a power loss does not parse, and a
  // reader deletes it for the next writer run.
  if (!fs::exists(temp, ec)) return false;
  // The rename replaces an existing file in one step; with two writers the later one stays.
  fs::rename(temp, zx::ToPath(infoPath), ec);
  if (ec) {
    // Otherwise the temporary would remain in the projects folder.
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

void SetSavedPrjCollector(SavedPrjCollector collector) { g_collector.store(collector); }

}  // namespace catalog
