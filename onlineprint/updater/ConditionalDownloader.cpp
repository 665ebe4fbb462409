/*
 * Fetches one file with a GET that carries the modification time noted for it, and replaces the
 * local copy when a new body arrives. The body goes to a part file, which is renamed over the
 * target before the new time is written to the folder's journal. CModTimes reads that journal
 * afresh for each request. The HTTP status reaches DownloadFile through the progress callback and
 * m_status. Stop works from another thread through m_stop and the request handle, which the two
 * sides share under m_lock.
 */
#include "updater/ConditionalDownloader.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "httpclient/Webmule.h"
#include "onlineprint/FolderHelpers.h"
#include "platform/xml/XmlHelper.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// An HTTP date in its usual fixed form has 29 characters and fits; a longer stored text is cut to
// this length before it is sent.
constexpr size_t kMaxTimeText = 31;
constexpr char kEmptyModTime[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InfoList/>\n";

// Adds a slash unless the folder already ends in one of either kind: "a" and "a/" both give "a/b"
// for "b". An empty folder gives the bare name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  return last == L'/' || last == L'\\' ? folder + name : folder + L"/" + name;
}

// The modification-time journal of one folder.
class CModTimes {
 public:
  explicit CModTimes(const std::wstring& folder) : m_path(JoinPath(folder, CConditionalDownloader::kModTimeFile)) {
    std::error_code ec;
    if (fs::exists(zx::ToPath(m_path), ec)) {
      // One that does not load is neither used nor replaced.
      m_usable = m_doc.LoadFile(m_path.c_str()) == 1 && m_doc.GetRoot().IsValid();
    } else {
      // The length leaves out the terminating null, which is not part of the XML. Nothing is on
      // disk until Store saves.
      m_usable = m_doc.LoadMemory(kEmptyModTime, sizeof(kEmptyModTime) - 1) == 1;
    }
  }

  // The stored time of `name`; empty when none.
  std::wstring Time(const std::wstring& name) {
    CXmlNode item = Find(name);
    std::wstring time;
    if (item.IsValid()) item.GetAttr(L"time", time);
    return time.substr(0, kMaxTimeText);
  }

  // Stores `time` for `name` and saves the journal when it changed.
  void Store(const std::wstring& name, const std::wstring& time) {
    if (!m_usable) return;
    CXmlNode item = Find(name);
    std::wstring old;
    // An unchanged time is not written again, so repeated not-modified answers do not rewrite the
    // journal.
    if (item.IsValid() && item.GetAttr(L"time", old) && zx::EqualsNoCase(old, time)) return;
    if (!item.IsValid()) {
      item = m_doc.GetRoot().AddChild(L"Item");
      if (!item.IsValid()) return;
      item.SetAttr(L"file", name.c_str());
    }
    item.SetAttr(L"time", time.c_str());
    m_doc.SaveFile(m_path.c_str());
  }

 private:
  // Names match without regard to case, and the first match wins. With an unusable journal the
  // node is invalid, so Time gives an empty text and the file is asked for unconditionally.
  CXmlNode Find(const std::wstring& name) {
    if (!m_usable) return {};
    for (CXmlNode c = m_doc.GetRoot().FirstChild(); c.IsValid(); c = c.NextSibling()) {
      std::wstring file;
      if (c.IsName(L"Item") && c.GetAttr(L"file", file) && zx::EqualsNoCase(file, name)) return c;
    }
    return {};
  }

  std::wstring m_path;
  CXmlDoc m_doc;
  bool m_usable = false;
};

void RemoveQuietly(const std::wstring& file) {
  std::error_code ec;
  fs::remove(zx::ToPath(file), ec);
}

}  // namespace

int32_t CConditionalDownloader::OnProgress(void* user, int32_t stage, int32_t value) {
  if (stage == eHttpProgressStatus) static_cast<CConditionalDownloader*>(user)->m_status = value;
  return 1;
}

int CConditionalDownloader::DownloadFile(const wchar_t* host, const wchar_t* path, const wchar_t* folder,
                                         const wchar_t* name, uint32_t timeoutMs) {
  if (m_stop || !host || !path || !folder || !name) return 0;
  const std::wstring local = JoinPath(folder, name);
  // The reply goes to a file beside the target, renamed over it when whole.
  const std::wstring part = local + L".part";
  CreateParentFolder(local.c_str());
  // Cleared so that LastStatus does not show the previous download's status when no answer comes.
  m_status = 0;

  bool ok = false;
  HttpHandle request = CreatRequest(host, path, 0, eHttpGet, eHttpContentNone, eHttpReceiverFile, part.c_str(),
                                    &CConditionalDownloader::OnProgress, this, 0);
  if (request) {
    bool stopped = false;
    {
      // Stop sets m_stop before it takes this lock. So either the flag is seen here and the
      // request is not sent, or Stop finds the handle and ends it.
      m_lock.Lock();
      m_request = request;
      stopped = m_stop != 0;  // a Stop before the handle was there
      m_lock.Unlock();
    }
    CModTimes times(folder);
    std::error_code ec;
    // Without the file a not-modified answer would leave it missing for good.
    const std::wstring time = fs::exists(zx::ToPath(local), ec) ? times.Time(name) : std::wstring();
    if (!time.empty()) AddHeader(request, L"If-Modified-Since", time.c_str());
    if (timeoutMs) SetTimeOut(request, timeoutMs);
    HttpHandle response = stopped ? nullptr : ProcessRequest(request);
    {
      // The handle is cleared and closed in one locked step; otherwise Stop could call StopProcess
      // on a handle that is already closed.
      m_lock.Lock();
      m_request = nullptr;
      CloseHandle(request);
      m_lock.Unlock();
    }
    if (response) {
      const int32_t status = m_status;
      ok = true;
      if (status == 200 || status == 206) {
        // The rename comes before the time is stored. If it fails, the old time stays, and the
        // next request does not claim to have the newer file.
        ok = zx::Files().Rename(zx::ToPath(part), zx::ToPath(local)) == 0;
      }
      if (ok) {
        const wchar_t* modified = GetHeaderValueByName(response, L"Last-Modified");
        if (modified && *modified) times.Store(name, modified);
      }
      CloseHandle(response);
    }
  }
  // Clears away what a failed or cut reply left behind; after a successful rename there is nothing
  // under this name.
  RemoveQuietly(part);
  if (ok) return 1;
  // An empty folder made for this file goes again.
  std::error_code ec;
  const fs::path parent = zx::ToPath(local).parent_path();
  if (fs::is_directory(parent, ec) && fs::is_empty(parent, ec)) fs::remove(parent, ec);
  return 0;
}

void CConditionalDownloader::Stop() {
  m_stop = 1;
  m_lock.Lock();
  if (m_request) StopProcess(m_request);
  m_lock.Unlock();
}
