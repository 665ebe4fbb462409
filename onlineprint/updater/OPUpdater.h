// The print-service manager's catalogue exchanges: the hosts request that
// names the service's hosts and paths and tells whether the local catalogue
// is current, the download of a store's catalogue and of the resource-version
// list, the first load of the catalogue and the reading of a catalogue
// file's setting.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "onlineprint/CorvelManager.h"
#include "platform/xml/XmlHelper.h"
#include "util/ServerContactAgent.h"

class COPRSettings;
class CProductCatalog;

// Embedded in the manager and used by its worker threads, one at a time.
// The cancel flags are written by the host's thread and read by the request
// runner's progress reports; set, they abandon the running request of their
// kind.
class COPUpdater {
 public:
  // Builds the catalogue request for `storeId`: 1 and the bytes (freed by
  // the caller with XmlFreeMem), or 0 without client information.
  int FillReqCatalog(char** bytes, int* length, const wchar_t* storeId);
  // Asks the hosts service and applies its answer to the settings; 1 when
  // the local catalogue (of that server version and retailer code) is
  // current, else 0. `region` is not used.
  int DownloadHosts(int32_t serverVersion, const wchar_t* region, const wchar_t* host, const wchar_t* retailerCode);
  // The catalogue of `storeId` into `destFile`: 1 when the exchange
  // succeeded. The file appears only when complete; a failed or cut
  // download leaves the old one.
  int DownloadCatalog(const wchar_t* destFile, const wchar_t* storeId);
  // The resource-version list of the catalogue store (or the own store).
  int DownloadResVersion(const wchar_t* destFile);
  // First load of the catalogue; 1 loaded, 0 not. The queue is not used.
  int Update(COPRSettings* settings, CorvelProgressProc progress, intptr_t reserved, intptr_t user,
             CProductCatalog* catalog, void* resourceQueue, const wchar_t* defaultCatalogFile);
  // The `setting` of a catalogue file; outputs not found stay as they were.
  // 1 when the root has all of vendors, setting, regions, billingregions,
  // iccs and catalogs.
  static int ReadCatalogSetting(const wchar_t* file, int32_t* serverVersion, std::wstring* region,
                                std::wstring* resourceServer, std::wstring* retailerCode);
  // Replaces `to` by `from`: 0 done, 1 failed.
  static int Move(const wchar_t* from, const wchar_t* to);

  void SetSettings(COPRSettings* settings) { m_settings = settings; }

  std::atomic<int> m_hostsCancel{0};
  std::atomic<int> m_catalogCancel{0};
  std::atomic<int> m_resVersionCancel{0};
  // Set by every hosts check that finds the catalogue not current.
  std::atomic<int> m_catalogChanged{0};

  // The last applied hosts answer.
  int32_t ServerVersion() const { return m_serverVersion; }
  std::wstring Region() const;
  std::wstring RetailerCode() const;
  int HostsAnswered() const { return m_hostsAnswered; }

 private:
  static int32_t CancelProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t extra, void* user);
  // Posts the catalogue request for `storeId` to an address entry into
  // `destFile` on the given agent; 1 when the runner reported success.
  int DownloadInto(unsigned entry, const wchar_t* destFile, const wchar_t* storeId, bool catalogAgent,
                   std::atomic<int>& cancel, int stage);
  void ApplyHostsAnswer(const CXmlNode& root, bool& applied);
  void Report(int32_t result, int32_t step);

  intptr_t m_reserved = 0;
  intptr_t m_user = 0;
  std::atomic<int> m_stage{0};
  COPRSettings* m_settings = nullptr;
  CorvelProgressProc m_progress = nullptr;
  mutable std::mutex m_answerLock;  // the answer's texts, read from other threads
  std::wstring m_region;
  std::wstring m_retailerCode;
  std::atomic<int32_t> m_serverVersion{0};
  std::atomic<int> m_hostsAnswered{0};
};
