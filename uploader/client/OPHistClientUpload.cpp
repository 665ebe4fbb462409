// One order's upload, step by step: the order's addresses, the checks with
// the print service, the resources from the history file, their sizes, the
// packing of each project, the transfer of each package and the completion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <fstream>

#include "app/AppConfig.h"
#include "app/NoticeTexts.h"
#include "client/OPHistClient.h"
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

// Drives one order from its history entry to its completion and returns 1 on success, 0 otherwise.
// UploadOrderResource reads addresses and resources, measures the files, packs the projects, sends
// the packages and completes the order; each stage relies on the one before. The stages share
// m_vecResDesc, whose entries gain their package path, size and state on the way, and m_current,
// which the progress callbacks read. A Step result tells the driver whether to go on, fail or
// cancel. Tray state in Report() is accessed under its lock.
int32_t PackProgress(int32_t percent, void* user) {
  auto* client = static_cast<COPHistClient*>(user);
  if (!client) return 1;
  return client->OnPackProgress(percent);
}

std::wstring OrEmpty(const std::wstring& value, const std::wstring& deflt) { return value.empty() ? deflt : value; }

void SetTrayOrderId(const std::wstring& id) {
  std::lock_guard lock(Report().lock);
  Report().currentOrderId = id;
}

// Whether the project beside `path` uses pictures on a removable device.
bool UsesRemovableDevice(const std::wstring& path) {
  const fs::path ses = zx::ToPath(path).parent_path() / "user.ses";
  std::error_code ec;
  if (!fs::is_regular_file(ses, ec)) return false;
  // Read as a list of numbers separated by commas. For "1,3" the loop takes "1", moves to position
  // 2, takes "3" and returns true.
  const std::wstring types = zx::ReadProfileString(ses, L"Warning", L"WarningTypes", L"").substr(0, 259);
  size_t from = 0;
  // The comparison includes the end, so an empty text or a trailing comma gives one empty piece.
  // That reads as 0 and matches nothing, and the next position ends the loop.
  while (from <= types.size()) {
    size_t comma = types.find(L',', from);
    if (comma == std::wstring::npos) comma = types.size();
    if (std::wcstol(types.substr(from, comma - from).c_str(), nullptr, 10) == 3) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace

// Expects the extension without its dot, as ExportForUpload passes it, and ignores case.
bool IsProjectExtension(const std::wstring& ext) {
  for (const wchar_t* known : {L"zprj", L"zcft", L"cftz", L"prj"})
    if (zx::EqualsNoCase(ext, known)) return true;
  return false;
}

int COPHistClient::UploadOrderResource(IHistoryOrder* order, zx::StopSource* stop, int sequenceStart, int reserved) {
  const std::wstring orderId = ReadText([&](wchar_t* b, unsigned* l) { return order->GetOrderId(b, l); }, 64);
  SetTrayOrderId(orderId);
  if (orderId.empty()) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource get order id failed");
    return 0;
  }
  // Kept as a pointer, so the caller's stop source must outlive the upload. PackResources can
  // request a stop through it, and DoUpload hands its token to the block transfer.
  m_stop = stop;
  m_nothingToUpload = false;
  const OrderAddresses at = ReadAddresses(order);
  // The agent is shared by the whole program, so the order's port must be set before the first
  // request below.
  OrderAgent().SetPort2(static_cast<uint32_t>(order->GetPort()));
  std::wstring transactionId =
      ReadText([&](wchar_t* b, unsigned* l) { return order->GetTransactionId(b, l); }, 256);

  if (CheckCanUpload(order, orderId) != 1) return 0;
  // May fill in the transaction id, which CompleteUpload needs at the end.
  if (CheckOrderStatus(order, orderId, &transactionId, at.statusSite, at.statusUrl) != 1) return 0;
  if (m_history) m_history->RefreshStatus(nullptr, &IgnoreRefresh, nullptr, 0);

  m_vecResDesc.clear();
  m_resIndex = 0;
  if (!ReadOrderResources(orderId, m_vecResDesc)) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource get order resource list failed");
    return 0;
  }
  // An order without resources has nothing to send and counts as done, without a completion
  // request.
  if (m_vecResDesc.empty()) return 1;
  m_current = m_vecResDesc.front();
  // A cancel asked for before the work began is handled here, sparing the measuring and packing.
  if (IsCancelRequested(orderId)) return m_history ? CancelUpload(order, orderId) : 0;

  // Must come before packing: ExportForUpload replaces each project's share of m_totalBytes by its
  // package's size, which needs the project sizes already summed.
  if (!MeasureResources()) return 0;
  bool needed = false;  // something was sent
  Step step = PackResources(orderId, sequenceStart, reserved);
  if (step == Step::Next) step = TransferResources(order, orderId, at, sequenceStart, needed);
  // Both cancel steps end in CancelUpload; the flag only selects which message is shown if the
  // cancel is not taken.
  if (step == Step::Cancel || step == Step::CancelPicturesMissing)
    return CancelUpload(order, orderId, step == Step::CancelPicturesMissing);
  if (step == Step::Fail) return 0;
  return CompleteUpload(order, orderId, transactionId, needed);
}

COPHistClient::OrderAddresses COPHistClient::ReadAddresses(IHistoryOrder* order) const {
  const AppConfig& c = AppSettings();
  // Takes a getter as a pointer to member, reads its text at the given width and falls back to the
  // configured default when it is empty. Each address falls back on its own, so an order may name
  // its own site and use the default path.
  auto text = [&](auto getter, unsigned width, const std::wstring& deflt) {
    return OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return (order->*getter)(b, l); }, width), deflt);
  };
  OrderAddresses at;
  at.uploadSite = text(&IHistoryOrder::GetUploadSite, 32, c.uploadSite);
  at.uploadUrl = text(&IHistoryOrder::GetUploadUrl, 512, c.uploadUrl);
  at.fileSizeUrl = text(&IHistoryOrder::GetFileSizeUrl, 512, c.fileSizeUrl);
  at.statusSite = text(&IHistoryOrder::GetOrderStatusSite, 32, c.orderStatusSite);
  at.statusUrl = text(&IHistoryOrder::GetOrderStatusUrl, 512, c.orderStatusUrl);
  return at;
}

// Returns 0 on each path, since a canceled order is not an uploaded one. The caller's return value
// therefore does not tell whether the cancel was taken.
int COPHistClient::CancelUpload(IHistoryOrder* order, const std::wstring& orderId, bool picturesMissing) {
  // Canceled only once the print service has taken it: a cancel that
  // reached nobody, or that it refused, leaves the order as it was (a failed
  // attempt, retried like any other) and the person is told which.
  const int32_t taken = m_history ? m_history->CancelOrder(orderId.c_str()) : 1;
  // 0 means taken and 2 refused; any other value means the cancel failed. Without a history object
  // the value is 1, a failure.
  if (taken != 0) {
    // The request is cleared although the cancel was not taken, so the same request does not
    // cancel the next attempt at once.
    ClearCancel(orderId);
    const bool refused = taken == 2;
    const int32_t code = picturesMissing ? (refused ? kResultCancelRefusedPicturesMissing : kResultCancelFailedPicturesMissing)
                                         : (refused ? kResultCancelRefused : kResultCancelFailed);
    zx::DebugOutput(L"COPHistClient::UploadOrderResource cancel not taken, result " + std::to_wstring(code));
    if (m_manager) m_manager->AskUser(code);
    return 0;
  }
  order->SetState(eOrderCanceled);
  SetOrderState(orderId, StateName(eOrderCanceled));
  ClearCancel(orderId);
  return 0;
}

bool COPHistClient::MeasureResources() {
  m_totalBytes = 0;
  {
    // The lock is held just for the flag and released before the loop, so file access does not
    // block other users of Report().
    std::lock_guard lock(Report().lock);
    Report().noticeMode &= ~kNoticeRemovable;
  }
  bool removable = false;
  for (COrderResource& r : m_vecResDesc) {
    // Reorders send no file, so they need none on disk and add nothing to the total.
    if (r.reorder) continue;
    if (m_manager) m_manager->PostToTray(WM_UPLOAD_BEGIN);
    struct stat st;
    // One missing or irregular file fails the whole order before anything is packed or sent.
    if (::stat(zx::WideToUtf8(r.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      zx::DebugOutput(L"COPHistClient::UploadOrderResource file not exists");
      return false;
    }
    r.fileSize = static_cast<uint64_t>(st.st_size);
    m_totalBytes += r.fileSize;
    // One hit is enough for the notice; after it the remaining projects' settings are not read.
    if (!removable) removable = UsesRemovableDevice(r.path);
  }
  std::lock_guard lock(Report().lock);
  if (removable) Report().noticeMode |= kNoticeRemovable;
  Report().noticeMode |= kNoticeUploading;
  return true;
}

// Packs the resources in turn and goes on only when all are ready. The loop header has no
// increment, because a retry must stay on the same resource.
COPHistClient::Step COPHistClient::PackResources(const std::wstring& orderId, int sequenceStart, int reserved) {
  m_bytesDone = 0;
  const int32_t count = static_cast<int32_t>(m_vecResDesc.size());
  int32_t index = 0, sequence = sequenceStart;
  for (size_t i = 0; i < m_vecResDesc.size();) {
    if (Stopping()) return Step::Fail;
    COrderResource& r = m_vecResDesc[i];
    if (r.reorder) {
      ++i;
      continue;
    }
    // index and sequence advance only after a successful export, so a retried resource keeps its
    // numbers and reorders take none.
    r.count = count;
    r.index = index;
    r.sequence = sequence;
    r.reserved = reserved;
    // Set before the export, since OnPackProgress reports ids, title and position from m_current
    // while the packer runs.
    m_current = r;
    if (ExportForUpload(&r) == 0) {
      SetResourceUploading(r);
      ++i;
      ++index;
      ++sequence;
      continue;
    }
    // A stop can itself make the export fail, so it is tested before anyone is asked about lost
    // pictures.
    if (Stopping()) return Step::Fail;
    // Without a list of lost files there is nothing to ask about; the failure is then a cancel if
    // one was requested and a plain failure otherwise.
    if (!ReadLostFiles(m_lostFilesPath)) return IsCancelRequested(orderId) ? Step::Cancel : Step::Fail;
    // Answer 4 repeats the export, 2 cancels the order, 3 stops the uploader's work, and anything
    // else just fails this attempt. Without a manager nobody can answer, so it counts as 3.
    const int32_t answer = m_manager ? m_manager->AskUser(1) : 3;
    if (answer == 4) continue;  // the same resource again
    if (answer == 2) {
      if (m_manager) m_manager->CancelOrder(orderId, 1);
      return Step::CancelPicturesMissing;
    }
    if (answer == 3 && m_stop) m_stop->request_stop();
    return Step::Fail;
  }
  return Step::Next;
}

COPHistClient::Step COPHistClient::TransferResources(IHistoryOrder* order, const std::wstring& orderId,
                                                     const OrderAddresses& at, int sequenceStart, bool& needed) {
  const int32_t count = static_cast<int32_t>(m_vecResDesc.size());
  int32_t uploaded = 0;
  for (size_t i = 0; i < m_vecResDesc.size(); ++i, ++m_resIndex) {
    COrderResource& r = m_vecResDesc[i];
    // A file sent in an earlier attempt is not sent again, but its bytes and position still count,
    // so the progress continues from where it stood.
    if (zx::EqualsNoCase(r.state, L"uploaded")) {
      m_current = r;
      m_bytesDone += r.fileSize;
      if (m_totalBytes && m_manager) {
        // A total under 100 would make the divisor 0, so it counts as 100 percent. For a total of
        // 250000 and 100000 done, 100000 / 2500 gives 40; the cap catches the excess from rounding
        // the divisor down.
        const uint64_t percent = m_totalBytes < 100 ? 100 : std::min<uint64_t>(100, m_bytesDone / (m_totalBytes / 100));
        m_manager->Uploaded(orderId, r.bundleId, r.resourceId, r.title, static_cast<int32_t>(percent),
                            static_cast<uintptr_t>(uploaded), count);
      }
      ++uploaded;
      continue;
    }
    if (Stopping()) return Step::Fail;
    r.count = count;
    r.index = uploaded;
    r.sequence = sequenceStart + uploaded;
    const int32_t result = DoUpload(r, at.uploadSite, at.uploadUrl, at.fileSizeUrl);
    // Reorders do not count, so an order made only of reorders completes without a notice.
    if (!r.reorder) needed = true;
    zx::DebugOutput(L"try complete new upload mode iUpload = " + std::to_wstring(result));
    ++uploaded;
    if (result == 0) {
      // The state is set before SetResourceUploading gets the resource. It is also what the test
      // at the top of the loop looks for.
      r.state = L"uploaded";
      SetResourceUploading(r);
      m_bytesDone += r.fileSize;
      continue;
    }
    // -1 is the service's final refusal, so the order is marked expired, without asking for
    // cancel, stop or server status.
    if (result == -1) {
      r.state = L"expired";
      order->SetState(eOrderUnloadExpired);
      SetOrderState(orderId, StateName(eOrderUnloadExpired));
      zx::DebugOutput(L"COPHistClient::UploadOrderResource order expired");
      return Step::Fail;
    }
    // A requested cancel comes before a stop, so it still reaches the print service when both are
    // set.
    if (IsCancelRequested(orderId)) return Step::Cancel;
    if (Stopping()) return Step::Fail;
    int32_t status = 0;
    // The service may have canceled the order itself. That is recorded, but the step stays a
    // failure: there is no cancel left to send.
    if (QueryOrderStatus(orderId, &status, at.statusSite, at.statusUrl) && status == 9) {
      r.serverStatus = 9;
      order->SetState(eOrderCanceled);
      SetOrderState(orderId, StateName(eOrderCanceled));
    }
    zx::DebugOutput(L"COPHistClient::UploadOrderResource iUploaded != 0 && iUploaded != -1");
    return Step::Fail;
  }
  return Step::Next;
}

int COPHistClient::CompleteUpload(IHistoryOrder* order, const std::wstring& orderId, const std::wstring& transactionId,
                                  bool needed) {
  if (m_vecResDesc.empty()) {
    zx::DebugOutput(L"COPHistClient::UploadOrderResource m_vecResDesc is empty");
    return 0;
  }
  const AppConfig& c = AppSettings();
  const std::wstring site =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetCompleteSite(b, l); }, 32), c.completeSite);
  const std::wstring path =
      OrEmpty(ReadText([&](wchar_t* b, unsigned* l) { return order->GetCompleteUrl(b, l); }, 512), c.completeUrl);
  const int done = CompleteOrder(orderId, transactionId, site, path, order);
  // A completion that failed is a failed upload, never lost pictures.
  if (needed && m_manager) m_manager->AskUser(done == 1 ? 0 : 2);
  return done;
}

// Returns 1 to go on and 0 on a stop or cancel, the reverse of what TransferProgress returns.
int32_t COPHistClient::OnPackProgress(int32_t percent) {
  if (Stopping() || CurrentCanceled()) return 0;
  if (m_manager)
    m_manager->Packaged(m_current.orderId, m_current.bundleId, m_current.resourceId, m_current.title, percent,
                        static_cast<uintptr_t>(m_current.index), m_current.count);
  return 1;
}


// ---- Packing ----

int COPHistClient::ReadLostFiles(const std::wstring& path) {
  m_lostFiles.clear();
  std::ifstream in(zx::ToPath(path), std::ios::binary);
  if (!in) return 0;
  const std::string start = "[LostFilesS]", end = "[LostFilesE]";
  // Line by line up to the end marker or the end of the file, however long
  // the log before it or the list itself.
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (!inList) {
      const size_t s = line.find(start);
      if (s == std::string::npos) continue;
      // Both markers on one line mean an empty list.
      if (line.find(end, s) != std::string::npos) return 0;
      inList = true;
      continue;
    }
    const size_t e = line.find(end);
    // Text before an end marker on the same line still counts as a name. The marker's position is
    // kept in e, so the loop can end after storing it.
    if (e != std::string::npos) line.resize(e);
    // getline removes the line feed only; a log with CRLF endings would otherwise leave a carriage
    // return at the end of each name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) m_lostFiles.push_back(zx::AnsiToWide(line));
    if (e != std::string::npos) break;
  }
  return m_lostFiles.empty() ? 0 : 1;
}

// Turns a project into a package and points the resource at it. Returns 0 on success, 2 without a
// resource, 3 without an extension, 999 without a packer or a readable package, and otherwise the
// packer's own code.
int COPHistClient::ExportForUpload(COrderResource* resource) {
  if (!resource) return 2;
  const fs::path project = zx::ToPath(resource->path);
  std::wstring ext = zx::FromPath(project.extension());
  // The extension includes its dot, so a length of 1 is a bare dot and 0 is none at all.
  if (ext.size() <= 1) return 3;
  ext.erase(0, 1);
  // A path that is not a project is taken as ready to send. The notice changes from uploading to
  // resuming.
  if (!IsProjectExtension(ext)) {
    std::lock_guard lock(Report().lock);
    Report().noticeMode = (Report().noticeMode & ~kNoticeUploading) | kNoticeResuming;
    return 0;
  }
  IPZUploadPacker* packer = m_manager ? m_manager->Packer() : nullptr;
  if (!packer) return 999;
  const fs::path errLog = project.parent_path() / "err.log";
  std::error_code ec;
  // An old log must go first, or a failure that writes none would show the lost files of an
  // earlier run.
  fs::remove(errLog, ec);
  m_lostFilesPath.clear();
  wchar_t packed[260] = {};
  const std::wstring log = zx::FromPath(errLog);
  const int32_t result = packer->Export4UploadPrint(resource->path.c_str(), &PackProgress, this, packed, log.c_str());
  if (result != 0) {
    zx::DebugOutput(L"Export4UploadPrint fail");
    // Kept for PackResources, which reads the list from here; the copy in Report() is written
    // under the lock.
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
  // Opening the file proves it can be read, which stat alone would not. The descriptor is closed
  // on both paths.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    zx::DebugOutput(L"Export4UploadPrint out file not exists");
    return 999;
  }
  ::close(fd);
  resource->path = packed;
  SetResourcePath(*resource);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Must run before fileSize is overwritten. With a total of 500, a project of 200 and a package
  // of 350, the new total is 650. The min keeps the unsigned subtraction from wrapping if the
  // project is larger than the total.
  m_totalBytes = m_totalBytes - std::min(m_totalBytes, resource->fileSize) + size;
  resource->fileSize = size;
  m_current = *resource;
  fs::remove(errLog, ec);
  return 0;
}
