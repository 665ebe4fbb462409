// Style resources: one record per code and catalogue id, the local pictures
// the host asks for, and the passes that fetch the missing ones.
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalog/ProductCatalog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// A lookup that fails sets ec and gives false instead of throwing, so a path that cannot be
// examined counts as a missing picture.
bool Exists(const std::wstring& file) {
  std::error_code ec;
  return std::filesystem::exists(zx::ToPath(file), ec);
}

bool SameStyle(const StyleResource& r, const wchar_t* code, uint32_t catalogId) {
  return r.catalogId == catalogId && zx::EqualsNoCase(r.code, code);
}

struct DownloadRetry {
  std::wstring path;
  std::wstring file;
  int32_t kind;
  uint32_t index;
};

}  // namespace

// Keeps at most one record per style. With version 3 held, an incoming 3 is dropped, while a 4
// removes the old record and goes to the end of the list. Both cases return 0, so the caller
// cannot tell them apart. The record must not be null.
int CProductCatalog::AddStyleResource(std::shared_ptr<StyleResource> record) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (auto it = m_styleResources.begin(); it != m_styleResources.end(); ++it) {
    if (!SameStyle(**it, record->code.c_str(), record->catalogId)) continue;
    if ((*it)->version >= record->version) return 0;
    // Erasing invalidates the iterator, so the loop has to end here; there is no second match to
    // look for.
    m_styleResources.erase(it);
    break;
  }
  // Marks the record for a flagged DownloadPass, which resets the mark once it has gone through
  // the large pictures.
  record->flag = 1;
  m_styleResources.push_back(std::move(record));
  return 0;
}

size_t CProductCatalog::StyleResourceCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_styleResources.size();
}

// An index past the end gives null. The shared pointer keeps the record alive even if
// AddStyleResource replaces it in the list meanwhile.
std::shared_ptr<StyleResource> CProductCatalog::StyleResourceAt(size_t i) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return i < m_styleResources.size() ? m_styleResources[i] : nullptr;
}

// Builds one entry per file in list order, each closed by a semicolon, with a single space for a
// file not on disk. With a.jpg present and b.jpg missing, the answer is "a.jpg; ;" and a download
// is started. An unknown style returns 1 and leaves the buffer alone.
int32_t CProductCatalog::StylePictures(const wchar_t* code, unsigned catalogId, bool small, wchar_t* buffer,
                                       unsigned* length) {
  std::shared_ptr<StyleResource> record;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The request is noted before the lookup, because a pass that is already running reads it to
    // decide which record comes next.
    m_priorityCode = code ? code : L"";
    m_priorityCatalogId = catalogId;
    for (const auto& r : m_styleResources)
      if (code && SameStyle(*r, code, catalogId)) {
        record = r;
        break;
      }
  }
  if (!record) return 1;
  std::wstring answer;
  bool missing = false;
  // The disk checks run without m_lock; the shared pointer taken above keeps the record valid.
  for (const auto& file : small ? record->smallFiles : record->files) {
    if (Exists(file)) {
      answer += file;
    } else {
      answer += L' ';
      missing = true;
    }
    answer += L';';
  }
  // The answer does not wait for the files, so the host has to ask again to see them.
  if (missing) StartDownloadThread();
  return CopyStringOut(answer.c_str(), buffer, length);
}

int32_t CProductCatalog::GetStyleSmallPictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer,
                                               unsigned* length) {
  return StylePictures(code, catalogId, true, buffer, length);
}

int32_t CProductCatalog::GetStylePictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer,
                                          unsigned* length) {
  return StylePictures(code, catalogId, false, buffer, length);
}

int32_t CProductCatalog::SetDownloadCallback(CatalogDownloadCallback callback, int32_t user) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_downloadCallback = callback;
  m_downloadUser = user;
  return 0;
}

// Allows one pass at a time. A request made while one runs starts nothing new and can only change
// the order of that pass through the priority fields.
void CProductCatalog::StartDownloadThread() {
  if (m_owner && m_owner->UpdateThreadRunning()) return;
  std::lock_guard<std::mutex> hold(m_threadLock);
  if (m_closing || m_downloading) return;
  // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
  // first.
  if (m_downloadThread.joinable()) m_downloadThread.join();  // a finished pass
  // Set before the thread exists; set afterwards, it could overwrite the false written by a pass
  // that finished quickly.
  m_downloading = true;
  m_downloadThread = std::thread([this] {
    DownloadMissingPictures();
    m_downloading = false;
  });
}

void CProductCatalog::JoinDownloadThread() {
  std::lock_guard<std::mutex> hold(m_threadLock);
  if (m_downloadThread.joinable()) m_downloadThread.join();
}

// Works on a snapshot taken under m_lock: small pictures of the chosen records first, then the
// large ones, then retries. With onlyFlagged, records with flag 1 are taken and their files
// fetched even if present; without it, all records are taken but existing files are skipped.
void CProductCatalog::DownloadPass(bool onlyFlagged) {
  std::vector<std::shared_ptr<StyleResource>> s;
  CatalogDownloadCallback callback = nullptr;
  int32_t user = 0;
  std::wstring host, custom;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    wchar_t text[kShortText];
    unsigned length = kShortText;
    if (m_retailer->GetResourceServer(text, &length) == 0) host = text;
    length = kShortText;
    if (m_retailer->GetCustomResource(text, &length) == 0) custom = text;
    for (const auto& r : m_styleResources)
      if (!onlyFlagged || r->flag == 1) s.push_back(r);
    callback = m_downloadCallback;
    user = m_downloadUser;
  }
  // Each phase uses up its own list, so the large pictures need a second copy; both lists point to
  // the same records.
  std::vector<std::shared_ptr<StyleResource>> p = s;
  std::vector<DownloadRetry> retries;
  auto report = [&](int result, uint32_t index, const std::wstring& file, int kind) {
    if (callback) callback(result, 0, index, file.c_str(), kind, user);
  };
  // The record asked for last first, else the first.
  auto choose = [&](std::vector<std::shared_ptr<StyleResource>>& list, bool& priority) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    priority = false;
    if (!m_priorityCode.empty() && m_priorityCatalogId != 0)
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->code == m_priorityCode && list[i]->catalogId == m_priorityCatalogId) {
          priority = true;
          return i;
        }
    return size_t{0};
  };
  auto fetchAll = [&](StyleResource& r, bool small) {
    const auto& addresses = small ? r.smallAddresses : r.addresses;
    const auto& files = small ? r.smallFiles : r.files;
    const int kind = small ? 0 : 1;
    // Addresses and files pair up by position, and the shorter list sets the end.
    for (size_t j = 0; j < addresses.size() && j < files.size() && !m_stop; ++j) {
      if (!onlyFlagged && Exists(files[j])) continue;
      const std::wstring path = custom + addresses[j];
      if (FetchFile(host.c_str(), path.c_str(), files[j]) != 0) {
        retries.push_back({path, files[j], kind, static_cast<uint32_t>(j)});
        report(-1, static_cast<uint32_t>(j), files[j], kind);
      } else {
        report(0, static_cast<uint32_t>(j), files[j], kind);
      }
    }
  };
  while (!s.empty() && !m_stop) {
    bool priority = false;
    const size_t i = choose(s, priority);
    fetchAll(*s[i], true);
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
  }
  while (!p.empty() && !m_stop) {
    bool priority = false;
    const size_t i = choose(p, priority);
    fetchAll(*p[i], false);
    // Leaving before the flag is reset keeps an interrupted record marked for a later flagged
    // pass.
    if (m_stop) break;
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      // The request is dropped here and not in the small phase, so that it also puts the style's
      // large pictures first.
      if (priority) {
        m_priorityCode.clear();
        m_priorityCatalogId = 0;
      }
      p[i]->flag = 0;
    }
    p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (int attempts = 0; !retries.empty() && !m_stop && attempts < 3; ++attempts) {
    const DownloadRetry& r = retries.front();
    if (FetchFile(host.c_str(), r.path.c_str(), r.file) != 0) {
      report(-1, r.index, r.file, r.kind);
      std::this_thread::sleep_for(zx::Period(100));
    } else {
      // The reference r points into the list, so the report has to come before the erase.
      report(0, r.index, r.file, r.kind);
      retries.erase(retries.begin());
    }
  }
}

// ---- The product's style pictures go through its owner's catalogue ----
namespace {
// The caller's hold takes the reference, so the returned pointer may be used only while that hold
// exists.
CProductCatalog* OwnerCatalog(const CatalogOwnerLink& owner, CRef<IProductCatalog>& hold) {
  if (!owner) return nullptr;
  IProductCatalog* catalog = nullptr;
  if (owner->GetOwnerCatalog(&catalog) != 0 || !catalog) return nullptr;
  hold.Attach(catalog);
  return CProductCatalog::From(catalog);
}
}  // namespace

int32_t CProduct::GetStyleSmallPictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length) {
  CRef<IProductCatalog> hold;
  CProductCatalog* catalog = OwnerCatalog(m_owner, hold);
  return catalog ? catalog->GetStyleSmallPictures(code, catalogId, buffer, length) : 1;
}

int32_t CProduct::GetStylePictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length) {
  CRef<IProductCatalog> hold;
  CProductCatalog* catalog = OwnerCatalog(m_owner, hold);
  return catalog ? catalog->GetStylePictures(code, catalogId, buffer, length) : 1;
}

int32_t CProduct::SetDownloadCallback(CatalogDownloadCallback callback, int32_t user) {
  // Stored before the lookup, so the product keeps the callback even when it has no catalogue and
  // 1 is returned.
  m_callback = callback;
  m_callbackUser = user;
  CRef<IProductCatalog> hold;
  CProductCatalog* catalog = OwnerCatalog(m_owner, hold);
  if (!catalog) return 1;
  catalog->SetDownloadCallback(callback, user);
  return 0;
}
