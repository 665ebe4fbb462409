/*
 * Carries one history user's orders from the loaded history to a completed upload. ConnectHistory
 * opens the history, GetNextUploader hands out an order that is due, and UploadOrderResource takes
 * it through the status checks, sizing, packing, transfer and completion; packing ends for the
 * whole order before the first transfer starts. m_current describes the resource being worked on
 * and feeds the progress reports. Cancel requests are order ids in a list under m_cancelLock,
 * which the upload polls between steps, while a stop comes through m_stop; an order that is only
 * stopped keeps its state in the history.
 */
#include "upload/OPHistClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <fstream>

#include "app/AppConfig.h"
#include "onlineprint/ComponentIds.h"
#include "package/PZUploadPacker.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "upload/OPHistClientMgr.h"
#include "upload/UploadContext.h"
#include "util/ServerContactAgent.h"

namespace fs = std::filesystem;

namespace {

void IgnoreRefresh(int32_t, intptr_t, intptr_t) {}

// Export4UploadPrint gets the client as `user` and hands it back here. The answer is 0 once a stop
// or cancel is asked for, and 1 otherwise.
int32_t PackProgress(int32_t percent, void* user) {
  auto* client = static_cast<COPHistClient*>(user);
  if (!client) return 1;
  return client->OnPackProgress(percent);
}

// Reads a text through a getter that returns 0 on success. The buffer is one character longer than
// the width the getter is told and starts zeroed, so a text that fills all 64 characters of an
// order id still ends at the 65th. A failed getter gives an empty text, which OrEmpty then
// replaces with the configured value.
template <class Getter>
std::wstring ReadText(Getter getter, unsigned width) {
  std::vector<wchar_t> buffer(width + 1, L'\0');
  unsigned length = width;
  if (getter(buffer.data(), &length) != 0) return {};
  return std::wstring(buffer.data());
}

std::wstring OrEmpty(const std::wstring& value, const std::wstring& deflt) { return value.empty() ? deflt : value; }

// CancelCurrent reads this id from the user's side, so it is set before the order is checked. An
// empty id makes CancelCurrent do nothing.
void SetTrayOrderId(const std::wstring& id) {
  std::lock_guard lock(Report().lock);
  Report().currentOrderId = id;
}

}  // namespace

// Takes the extension without its dot and ignores case.
bool IsProjectExtension(const std::wstring& ext) {
  for (const wchar_t* known : {L"zprj", L"zcft", L"cftz", L"prj"})
    if (zx::EqualsNoCase(ext, known)) return true;
  return false;
}

COPHistClient::COPHistClient(COPHistClientMgr* manager)
    : m_manager(manager), m_historyMutex(std::make_unique<CNamedMutex>(kHistoryMutexName)) {}

// The history was given the settings object, so it is shut down and released before the settings.
COPHistClient::~COPHistClient() {
  if (m_history) {
    m_history->Uninit();
    m_history->Release();
  }
  if (m_settings) m_settings->Release();
}

// Returns 1 only when the history loads and holds at least one order. Any other result releases
// what was created and leaves both pointers null, so the destructor does not release them again
// and the other methods see that there is no history.
int COPHistClient::ConnectHistory(const std::wstring& userFolder, const std::wstring& secondFolder) {
  if (userFolder.empty() || !Entries().createObject) return 0;
  const AppConfig& c = AppSettings();
  void* out = nullptr;
  if (Entries().createObject(&CLSID_OPRSettings, &out) != 0 || !out) return 0;
  m_settings = static_cast<IOPRSettings*>(out);
  auto failed = [&] {
    if (m_history) m_history->Release();
    if (m_settings) m_settings->Release();
    m_history = nullptr;
    m_settings = nullptr;
    return 0;
  };
  if (!m_settings->Init(userFolder.c_str(), secondFolder.c_str(), c.gmid.c_str(), c.software.c_str(),
                        c.version.c_str(), c.language.c_str(), nullptr))
    return failed();
  out = nullptr;
  if (Entries().createObject(&CLSID_HistoryManager, &out) != 0 || !out) return failed();
  m_history = static_cast<IHistoryManager*>(out);
  m_history->SetSettings(m_settings);
  if (m_history->Load() != 0) return failed();
  m_history->RefreshStatus(nullptr, &IgnoreRefresh, nullptr, 0);
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) return failed();
  const uint32_t count = list->GetCount();
  list->Release();
  if (count == 0) return failed();
  m_userFolder = userFolder;
  m_secondFolder = secondFolder;
  return 1;
}

// Hands out the first order in state 2, 3 or 11 that OwnFileHolds also knows. That order is not
// released here: its reference passes to the caller. Orders looked at and passed over are released
// in the loop.
int COPHistClient::GetNextUploader(IHistoryOrder** order, std::wstring* userFolder, std::wstring* secondFolder) {
  if (!m_history || !userFolder || !secondFolder) {
    zx::DebugOutput(L"GetNextUploader fail 1");
    return 0;
  }
  if (!order) {
    zx::DebugOutput(L"GetNextUploader fail 2");
    return 0;
  }
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) {
    zx::DebugOutput(L"GetNextUploader fail 3");
    return 0;
  }
  const uint32_t count = list->GetCount();
  zx::DebugOutput(L"the order count = " + std::to_wstring(count));
  int found = 0;
  for (uint32_t i = 0; i < count && !found; ++i) {
    IBaseUnknown* item = nullptr;
    if (list->GetAt(i, &item) != 0 || !item) continue;
    auto* o = static_cast<IHistoryOrder*>(item);
    const std::wstring id = ReadText([&](wchar_t* b, unsigned* l) { return o->GetOrderId(b, l); }, 64);
    const int32_t state = o->GetState(nullptr, nullptr);
    zx::DebugOutput(L"order id = " + id);
    zx::DebugOutput(L"order status = " + std::to_wstring(state));
    if ((state == 2 || state == 3 || state == 11) && OwnFileHolds(id)) {
      *order = o;
      *userFolder = m_userFolder;
      *secondFolder = m_secondFolder;
      found = 1;
    } else {
      item->Release();
    }
  }
  list->Release();
  return found;
}

// Counts state 5 as pending besides the states GetNextUploader hands out, so an order can be
// pending without being offered for upload. A client without a readable history has nothing
// pending.
int COPHistClient::HasNoPendingOrder() {
  if (!m_history) return 1;
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) return 1;
  int none = 1;
  for (uint32_t i = 0; i < list->GetCount() && none; ++i) {
    IBaseUnknown* item = nullptr;
    if (list->GetAt(i, &item) != 0 || !item) continue;
    auto* o = static_cast<IHistoryOrder*>(item);
    const int32_t state = o->GetState(nullptr, nullptr);
    if (state == 2 || state == 3 || state == 5 || state == 11) {
      const std::wstring id = ReadText([&](wchar_t* b, unsigned* l) { return o->GetOrderId(b, l); }, 64);
      if (OwnFileHolds(id)) none = 0;
    }
    item->Release();
  }
  list->Release();
  return none;
}

// ---- Cancel ----

void COPHistClient::CancelCurrent(int canCancel) {
  // The id is copied and the report lock dropped before RequestCancel takes m_cancelLock, so the
  // two locks are not held together.
  std::wstring id;
  {
    std::lock_guard lock(Report().lock);
    id = Report().currentOrderId;
  }
  if (!canCancel || id.empty()) return;
  RequestCancel(id);
}

void COPHistClient::RequestCancel(const std::wstring& orderId) {
  if (orderId.empty()) return;
  std::lock_guard lock(m_cancelLock);
  // An id is listed once, however often the user cancels.
  if (std::find(m_cancel.begin(), m_cancel.end(), orderId) == m_cancel.end()) m_cancel.push_back(orderId);
}

bool COPHistClient::IsCancelRequested(const std::wstring& orderId) {
  std::lock_guard lock(m_cancelLock);
  return !orderId.empty() && std::find(m_cancel.begin(), m_cancel.end(), orderId) != m_cancel.end();
}

// Called when a cancel has been carried out; an id left in the list would cancel the order again
// at its next upload.
void COPHistClient::ClearCancel(const std::wstring& orderId) {
  std::lock_guard lock(m_cancelLock);
  m_cancel.erase(std::remove(m_cancel.begin(), m_cancel.end(), orderId), m_cancel.end());
}

bool COPHistClient::Stopping() const { return m_stop && m_stop->stop_requested(); }

bool COPHistClient::CurrentCanceled() { return IsCancelRequested(m_current.orderId); }

// Relies on m_current being set before the packer starts: its order id decides whether a cancel
// applies, and its index and count go to the tray with the percent.
int32_t COPHistClient::OnPackProgress(int32_t percent) {
  if (Stopping() || CurrentCanceled()) return 0;
  if (m_manager)
    m_manager->Packaged(m_current.orderId, m_current.bundleId, m_current.resourceId, m_current.title, percent,
                        static_cast<uintptr_t>(m_current.index), m_current.count);
  return 1;
}

// ---- Packing ----

int COPHistClient::ReadLostFiles(const std::wstring& path) {
  // Collects the lines between the two markers of the packer's log into m_lostFiles and returns 1
  // only if there is at least one. For "[LostFilesS]", CR LF, "a.jpg", CR LF, "[LostFilesE]", the
  // marker's line ends at 13 and the end marker starts at 21, so the body is the 7 characters from
  // 14; the CR is then cut off, leaving "a.jpg".
  m_lostFiles.clear();
  std::ifstream in(zx::ToPath(path), std::ios::binary);
  if (!in) return 0;
  const std::string start = "[LostFilesS]", end = "[LostFilesE]";
  const size_t piece = 100000;
  std::string buffer(piece, '\0');
  std::streamoff at = 0;
  for (;;) {
    in.clear();
    in.seekg(at);
    in.read(buffer.data(), static_cast<std::streamsize>(piece));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) return 0;
    const std::string text = buffer.substr(0, got);
    const size_t s = text.find(start);
    if (s != std::string::npos) {
      size_t e = text.find(end, s);
      const size_t lineEnd = text.find('\n', s);
      // The names start on the line after the start marker, so that line must end, and end before
      // the end marker.
      if (lineEnd == std::string::npos || (e != std::string::npos && lineEnd > e)) return 0;
      const std::string body = text.substr(lineEnd + 1, e == std::string::npos ? std::string::npos : e - lineEnd - 1);
      size_t from = 0;
      while (from < body.size()) {
        size_t nl = body.find('\n', from);
        if (nl == std::string::npos) nl = body.size();
        std::string line = body.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) m_lostFiles.push_back(zx::AnsiToWide(line));
        from = nl + 1;
      }
      return m_lostFiles.empty() ? 0 : 1;
    }
    // A marker cut by the piece's end is found in the next piece.
    if (got <= start.size() || got < piece) return 0;
    // Steps back by the marker's 12 characters: after a full piece of 100000 the next one starts
    // at 99988. The check above makes sure that the position still moves forward.
    at += static_cast<std::streamoff>(got - start.size());
  }
}

// Makes the file that will be sent. 0 means ready, 2 no resource, 3 a path without an extension,
// 999 no packer or no readable package; other values come from the packer. A file that is not a
// project is sent as it is and only switches the notice from uploading to resuming.
int COPHistClient::ExportForUpload(COrderResource* resource) {
  if (!resource) return 2;
  const fs::path project = zx::ToPath(resource->path);
  std::wstring ext = zx::FromPath(project.extension());
  if (ext.size() <= 1) return 3;
  ext.erase(0, 1);
  if (!IsProjectExtension(ext)) {
    std::lock_guard lock(Report().lock);
    Report().noticeMode = (Report().noticeMode & ~kNoticeUploading) | kNoticeResuming;
    return 0;
  }
  IPZUploadPacker* packer = m_manager ? m_manager->Packer() : nullptr;
  if (!packer) return 999;
  // A log left by an earlier run is removed first, so that the lost files read after a failure
  // belong to this run.
  const fs::path errLog = project.parent_path() / "err.log";
  std::error_code ec;
  fs::remove(errLog, ec);
  m_lostFilesPath.clear();
  wchar_t packed[260] = {};
  const std::wstring log = zx::FromPath(errLog);
  const int32_t result = packer->Export4UploadPrint(resource->path.c_str(), &PackProgress, this, packed, log.c_str());
  if (result != 0) {
    zx::DebugOutput(L"Export4UploadPrint fail");
    m_lostFilesPath = log;
    std::lock_guard lock(Report().lock);
    Report().lostFilesPath = log;
    return result;
  }
  packed[259] = L'\0';
  // A package that cannot be read is no package: the history keeps the project.
  struct stat st;
  const std::string packedPath = zx::WideToUtf8(packed);
  const int fd = ::open(packedPath.c_str(), O_RDONLY | O_CLOEXEC);
  // The type and size are taken from the opened descriptor, so they describe the very file that
  // proved readable.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    zx::DebugOutput(L"Export4UploadPrint out file not exists");
    return 999;
  }
  ::close(fd);
  resource->path = packed;
  SetResourcePath(*resource);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Swaps the project's size for the package's in the order's total: with a total of 1000, a
  // project of 300 and a package of 500 it becomes 1200. The min keeps the unsigned subtraction
  // from wrapping below zero.
  m_totalBytes = m_totalBytes - std::min(m_totalBytes, resource->fileSize) + size;
  resource->fileSize = size;
  m_current = *resource;
  fs::remove(errLog, ec);
  return 0;
}

// ---- One order ----

int COPHistClient::UploadOrderResource(IHistoryOrder* order, zx::StopSource* stop, int sequenceStart, int reserved) {
  // Returns 1 when the order is complete or has no resources, and 0 in the other cases, whether it
  // failed, was stopped, canceled or expired. `stop` is kept as a plain pointer in m_stop, so it
  // must outlive the upload.
  const AppConfig& c = AppSettings();
  const std::wstring orderId = ReadText([&](wchar_t* b, unsigned* l) { return order->GetOrderId(b, l); }, 64);
  SetTrayOrderId(orderId);
  if (orderId.empty()) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource get order id failed");
    return 0;
  }
  m_stop = stop;
  // Addresses stored with the order win; the configured ones fill in where the order has none.
  const std::wstring uploadSite =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetUploadSite(b, l); }, 32), c.uploadSite);
  const std::wstring uploadUrl =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetUploadUrl(b, l); }, 512), c.uploadUrl);
  const std::wstring fileSizeUrl =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetFileSizeUrl(b, l); }, 512), c.fileSizeUrl);
  const std::wstring statusSite = OrEmpty(
      ReadText([&](wchar_t* b, unsigned* l) { return order->GetOrderStatusSite(b, l); }, 32), c.orderStatusSite);
  const std::wstring statusUrl = OrEmpty(
      ReadText([&](wchar_t* b, unsigned* l) { return order->GetOrderStatusUrl(b, l); }, 512), c.orderStatusUrl);
  OrderAgent().SetPort2(static_cast<uint32_t>(order->GetPort()));
  std::wstring transactionId =
      ReadText([&](wchar_t* b, unsigned* l) { return order->GetTransactionId(b, l); }, 256);

  // Shared end for a canceled order. The request is cleared last, after the history and the
  // order's own state both say canceled.
  auto cancel = [&]() {
    if (m_history) m_history->CancelOrder(orderId.c_str());
    order->SetState(7);
    SetOrderState(orderId, StateName(eOrderCanceled));
    ClearCancel(orderId);
    return 0;
  };

  if (CheckCanUpload(order, orderId) != 1) return 0;
  // May replace the transaction id, which CompleteOrder needs at the end.
  if (CheckOrderStatus(order, orderId, &transactionId, statusSite, statusUrl) != 1) return 0;
  if (m_history) m_history->RefreshStatus(nullptr, &IgnoreRefresh, nullptr, 0);

  m_vecResDesc.clear();
  m_resIndex = 0;
  if (!ReadOrderResources(orderId, m_vecResDesc)) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource get order resource list failed");
    return 0;
  }
  if (m_vecResDesc.empty()) return 1;
  m_current = m_vecResDesc.front();
  if (IsCancelRequested(orderId)) {
    if (!m_history) return 0;
    return cancel();
  }

  // Sizes.
  m_totalBytes = 0;
  {
    std::lock_guard lock(Report().lock);
    Report().noticeMode &= ~kNoticeRemovable;
  }
  bool removable = false;
  // Adds up the sizes before anything is packed, so one missing file ends the order before any
  // work is done on it. Reordered resources are neither measured nor packed.
  for (COrderResource& r : m_vecResDesc) {
    if (r.reorder) continue;
    if (m_manager) m_manager->PostToTray(WM_UPLOAD_BEGIN);
    struct stat st;
    if (::stat(zx::WideToUtf8(r.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      zx::DebugOutput(L"COPHistClient::UploadOrderResource file not exists");
      return 0;
    }
    r.fileSize = static_cast<uint64_t>(st.st_size);
    m_totalBytes += r.fileSize;
    if (!removable) {
      const fs::path ses = zx::ToPath(r.path).parent_path() / "user.ses";
      std::error_code ec;
      if (fs::is_regular_file(ses, ec)) {
        const std::wstring types = zx::ReadProfileString(ses, L"Warning", L"WarningTypes", L"").substr(0, 259);
        size_t from = 0;
        // Looks for the number 3 in a comma-separated list. For "1,3" the first pass reads "1" and
        // moves on to 2, the second finds no comma, takes the rest as "3" and sets `removable`.
        // Without a match `from` ends one past the length, which ends the loop.
        while (from <= types.size() && !removable) {
          size_t comma = types.find(L',', from);
          if (comma == std::wstring::npos) comma = types.size();
          if (std::wcstol(types.substr(from, comma - from).c_str(), nullptr, 10) == 3) removable = true;
          from = comma + 1;
        }
      }
    }
  }
  {
    std::lock_guard lock(Report().lock);
    if (removable) Report().noticeMode |= kNoticeRemovable;
    Report().noticeMode |= kNoticeUploading;
  }

  // Packing.
  m_bytesDone = 0;
  const int32_t count = static_cast<int32_t>(m_vecResDesc.size());
  int32_t index = 0, sequence = sequenceStart;
  // The index moves on only after a success or a skip, so `continue` after answer 4 packs the same
  // resource again.
  for (size_t i = 0; i < m_vecResDesc.size();) {
    if (Stopping()) return 0;
    COrderResource& r = m_vecResDesc[i];
    if (r.reorder) {
      ++i;
      continue;
    }
    r.count = count;
    r.index = index;
    r.sequence = sequence;
    r.reserved = reserved;
    // Set before the export, because OnPackProgress reports from m_current and checks its order id
    // for a cancel.
    m_current = r;
    const int packed = ExportForUpload(&r);
    if (packed == 0) {
      SetResourceUploading(r);
      ++i;
      ++index;
      ++sequence;
      continue;
    }
    if (Stopping()) return 0;
    // The user is asked only when the log names lost files; any other packing failure ends the
    // order here, as canceled if that was requested.
    if (!ReadLostFiles(m_lostFilesPath)) {
      if (IsCancelRequested(orderId)) return cancel();
      return 0;
    }
    // Answer 4 tries again, 2 cancels the order and 3 stops the uploader; anything else leaves the
    // order as it is. Without a manager there is nobody to ask, and 3 is assumed.
    const int32_t answer = m_manager ? m_manager->AskUser(1) : 3;
    if (answer == 4) continue;  // the same resource again
    if (answer == 2) {
      if (m_manager) m_manager->CancelOrder(orderId, 1);
      return cancel();
    }
    if (answer == 3 && m_stop) m_stop->request_stop();
    return 0;
  }

  // Transfer.
  bool needed = false;
  int32_t uploaded = 0;
  for (size_t i = 0; i < m_vecResDesc.size(); ++i, ++m_resIndex) {
    COrderResource& r = m_vecResDesc[i];
    // Resources sent in an earlier run are not sent again, but their bytes count, so the progress
    // starts where that run left off.
    if (zx::EqualsNoCase(r.state, L"uploaded")) {
      m_current = r;
      m_bytesDone += r.fileSize;
      if (m_totalBytes && m_manager) {
        // Dividing the total first loses its remainder, hence the cap: with 250 bytes the divisor
        // is 2, so 125 bytes give 62 percent and all 250 would give 125. A total below 100 would
        // make the divisor 0 and is shown as 100.
        const uint64_t percent = m_totalBytes < 100 ? 100 : std::min<uint64_t>(100, m_bytesDone / (m_totalBytes / 100));
        m_manager->Uploaded(orderId, r.bundleId, r.resourceId, r.title, static_cast<int32_t>(percent),
                            static_cast<uintptr_t>(uploaded), count);
      }
      ++uploaded;
      continue;
    }
    if (Stopping()) return 0;
    r.count = count;
    r.index = uploaded;
    r.sequence = sequenceStart + uploaded;
    const int32_t result = DoUpload(r, uploadSite, uploadUrl, fileSizeUrl);
    if (!r.reorder) needed = true;
    zx::DebugOutput(L"try complete new upload mode iUpload = " + std::to_wstring(result));
    ++uploaded;
    // 0 means sent and -1 expired, which closes the order with state 10. For other results a
    // cancel is looked at before a stop, so a canceled order is marked even while the uploader is
    // stopping.
    if (result == 0) {
      r.state = L"uploaded";
      SetResourceUploading(r);
      m_bytesDone += r.fileSize;
      continue;
    }
    if (result == -1) {
      r.state = L"expired";
      order->SetState(10);
      SetOrderState(orderId, StateName(eOrderUnloadExpired));
      zx::DebugOutput(L"COPHistClient::UploadOrderResource order expired");
      return 0;
    }
    if (IsCancelRequested(orderId)) return cancel();
    if (Stopping()) return 0;
    int32_t status = 0;
    // The order may have been canceled on the server: status 9 closes it here too. Otherwise its
    // state is left alone.
    if (QueryOrderStatus(orderId, &status, statusSite, statusUrl) && status == 9) {
      r.serverStatus = 9;
      order->SetState(7);
      SetOrderState(orderId, StateName(eOrderCanceled));
    }
    zx::DebugOutput(L"COPHistClient::UploadOrderResource iUploaded != 0 && iUploaded != -1");
    return 0;
  }

  // Completion.
  if (m_vecResDesc.empty()) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource m_vecResDesc is empty");
    return 0;
  }
  const std::wstring completeSite =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetCompleteSite(b, l); }, 32), c.completeSite);
  const std::wstring completeUrl =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetCompleteUrl(b, l); }, 512), c.completeUrl);
  const int done = CompleteOrder(orderId, transactionId, completeSite, completeUrl, order);
  // The user hears of the result only if this run sent a resource that is not a reorder; code 0
  // goes with success and 1 with failure.
  if (needed && m_manager) m_manager->AskUser(done == 1 ? 0 : 1);
  return done;
}
