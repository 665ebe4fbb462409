// The check engine: the ReqInfo request, the stored reply and its rewrite,
// and the clean-up of the work folder.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "CheckResultStore.h"
#include "InstalledProducts.h"
#include "httpclient/Webmule.h"
#include "update/NovatorInterfaces.h"

namespace renovar {

// The reply's first "item" of "Update".
struct CUpdateInfo {
  bool valid = false;
  int type = -1;
  std::wstring url, pathUrl, subfolder, lang, path;
  // True when the file parses and has a root element.
  bool Read(const std::wstring& path);
};

class CUpdateEngine final : public IBaseUnknown {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  // The engine answers no interface.
  int32_t QueryInterface(const GUID*, void** out) override { return out ? BASE_E_NOINTERFACE : BASE_E_POINTER; }

  // 0 when a reply was fetched and processed, 1 otherwise.
  int CheckForUpdates(const UpdateCheckRequest* request);
  void Cancel();
  bool IsCancelled() const { return cancelled.load(); }

  std::wstring replyPath;
  std::atomic<int> checkStatus{0};

  CUpdateEngine() = default;
  ~CUpdateEngine() = default;

 private:
  int FetchUpdateInfo(const InstalledProduct& info);
  int SendCheckRequest(const std::wstring& host, const std::wstring& path, const std::wstring& folder,
                       const std::wstring& fileName, const InstalledProduct& info, int timeoutMs);
  void CleanWorkFolder();
  void CleanProductFolder(const std::wstring& productFolder, const std::wstring& version);

  std::atomic<uint32_t> m_count{0};
  CInstalledProductList products;
  std::wstring site, infoUrl, workFolder;
  std::atomic<bool> cancelled{false};
  HttpHandle runningRequest = nullptr;
  std::atomic<bool> requestCancelled{false};
  std::mutex requestLock;
  std::mutex checkLock;
  std::unique_ptr<CCheckResultStore> store;
};

}  // namespace renovar
