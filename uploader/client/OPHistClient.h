// One user's order history as the upload manager sees it: the print-service
// library's settings object and history manager for the user folder, the
// upload of one order (check, pack, transfer block by block, complete) and
// the reading and writing of the user's "orderstats.xml".
//
// Built and destroyed by the manager on the user-interface thread; the
// upload runs on the uploader thread. Both threads reach the history
// manager, its order lists and the orders' states: under the manager's
// orders lock (COPHistClientMgr::OrdersLock). The cancel requests are under
// the client's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/OrderResource.h"
#include "onlineprint/HistoryManager.h"
#include "platform/Locks.h"
#include "platform/Wait.h"

// A project the packer builds a package of (by extension, without the dot).
bool IsProjectExtension(const std::wstring& ext);

class COPHistClientMgr;
class IPZUploadPacker;

// Completion answer: result 0 no answer, 1 completed, 2 refused; then the totals.
struct CompleteResult {
  int32_t result = 0;
  double coupon = 0, discount = 0, product = 0, shipping = 0, tax = 0, total = 0;
};

class COPHistClient {
 public:
  explicit COPHistClient(COPHistClientMgr* manager);
  ~COPHistClient();
  COPHistClient(const COPHistClient&) = delete;
  COPHistClient& operator=(const COPHistClient&) = delete;

  // ---- History ----
  int ConnectHistory(const std::wstring& userFolder, const std::wstring& secondFolder);
  // The first order of the history in state 2, 3 or 11 that this user's own
  // file holds, with one reference; 1 when found.
  int GetNextUploader(IHistoryOrder** order, std::wstring* userFolder, std::wstring* secondFolder);
  int HasNoPendingOrder();
  const std::wstring& UserFolder() const { return m_userFolder; }
  IHistoryManager* History() const { return m_history; }

  // ---- Cancel ----
  // Cancels the order being uploaded by this client (the tray's command).
  void CancelCurrent(int canCancel);
  // Cancels the named order; the running packing or transfer of that order
  // stops, and an order not yet started is canceled when it starts.
  void RequestCancel(const std::wstring& orderId);
  bool IsCancelRequested(const std::wstring& orderId);
  void ClearCancel(const std::wstring& orderId);

  // ---- One order ----
  int UploadOrderResource(IHistoryOrder* order, zx::StopSource* stop, int sequenceStart, int reserved);
  // The last order failed because its file holds nothing to send (its
  // bundles went when an upload here completed it): trying it again would
  // fail the same way.
  bool NothingToUpload() const { return m_nothingToUpload; }
  int ExportForUpload(COrderResource* resource);
  int ReadLostFiles(const std::wstring& path);
  const std::vector<std::wstring>& LostFiles() const { return m_lostFiles; }

  // ---- Exchanges ----
  int CheckCanUpload(IHistoryOrder* order, const std::wstring& orderId);
  int CheckOrderStatus(IHistoryOrder* order, const std::wstring& orderId, std::wstring* transactionId,
                       const std::wstring& site, const std::wstring& path);
  int QueryOrderStatus(const std::wstring& orderId, int32_t* status, const std::wstring& site,
                       const std::wstring& path);
  int32_t DoUpload(COrderResource& resource, const std::wstring& site, const std::wstring& uploadPath,
                   const std::wstring& fileSizePath, int32_t* endCode = nullptr);
  int CompleteOrder(const std::wstring& orderId, const std::wstring& transactionId, const std::wstring& site,
                    const std::wstring& path, IHistoryOrder* order);

  // ---- The history file ----
  std::wstring HistoryFilePath() const;
  int ReadOrderResources(const std::wstring& orderId, std::vector<COrderResource>& list);
  int SetOrderState(const std::wstring& orderId, const std::wstring& state);
  int SetResourcePath(const COrderResource& resource);
  int SetResourceUploading(const COrderResource& resource);
  int SetTransactionId(const std::wstring& orderId, const std::wstring& transactionId);

  // For the callbacks of the packer and the request runner.
  bool Stopping() const;
  bool CurrentCanceled();
  int32_t OnPackProgress(int32_t percent);
  int32_t OnTransferProgress(int32_t value);

 private:
  // ---- The steps of one order's upload ----
  enum class Step { Next, Fail, Cancel, CancelPicturesMissing };
  struct OrderAddresses {
    std::wstring uploadSite, uploadUrl, fileSizeUrl, statusSite, statusUrl;
  };
  OrderAddresses ReadAddresses(IHistoryOrder* order) const;
  // Sizes and the notice mode; false when a file is missing.
  bool MeasureResources();
  Step PackResources(const std::wstring& orderId, int sequenceStart, int reserved);
  // `needed` tells whether any resource had to be sent.
  Step TransferResources(IHistoryOrder* order, const std::wstring& orderId, const OrderAddresses& at,
                         int sequenceStart, bool& needed);
  int CompleteUpload(IHistoryOrder* order, const std::wstring& orderId, const std::wstring& transactionId,
                     bool needed);
  // Cancels the order here and in the history file; 0, the upload's result.
  // `picturesMissing`: the person canceled in the lost-files dialog, so the
  // upload does not go on should the print service not take the cancel.
  int CancelUpload(IHistoryOrder* order, const std::wstring& orderId, bool picturesMissing = false);

  // An order's text through its getter into a buffer of `width` characters;
  // empty when the getter fails.
  template <class Getter>
  static std::wstring ReadText(Getter getter, unsigned width) {
    std::vector<wchar_t> buffer(width + 1, L'\0');
    unsigned length = width;
    if (getter(buffer.data(), &length) != 0) return {};
    return std::wstring(buffer.data());
  }
  static void IgnoreRefresh(int32_t, intptr_t, intptr_t);

  // Whether this user's own file holds the order (the history manager reads
  // one shared root whatever user folder it is given).
  bool OwnFileHolds(const std::wstring& orderId);
  // Loads, changes and saves the history file under the history mutex.
  template <class Change>
  int WriteHistory(Change change);
  int QueryFileSize(COrderResource& resource, const std::wstring& site, const std::wstring& fileSizePath);

  COPHistClientMgr* m_manager;
  std::wstring m_userFolder, m_secondFolder;
  std::unique_ptr<CNamedMutex> m_historyMutex;
  IOPRSettings* m_settings = nullptr;
  IHistoryManager* m_history = nullptr;

  // Working values of the running order (uploader thread).
  std::vector<COrderResource> m_vecResDesc;
  COrderResource m_current;
  uint64_t m_totalBytes = 0, m_bytesDone = 0;
  int32_t m_resIndex = 0;
  zx::StopSource* m_stop = nullptr;
  std::wstring m_lostFilesPath;
  std::vector<std::wstring> m_lostFiles;
  bool m_nothingToUpload = false;
  int32_t m_blockLength = 0;

  // Orders to cancel, by id; an entry is removed once acted on.
  std::mutex m_cancelLock;
  std::vector<std::wstring> m_cancel;
};
