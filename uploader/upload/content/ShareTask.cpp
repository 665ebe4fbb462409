// A shared project: a share order is created, the project packed, the
// package sent block by block with resume, and the order completed. The
// task file keeps the share order and the package once made, so that a later
// pass neither creates a second order nor packs again, and the transfer goes
// on from what the server holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>

#include "app/AppConfig.h"
#include "package/PZUploadPacker.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "upload/BlockTransfer.h"
#include "client/OPHistClient.h"
#include "upload/OPHistClientMgr.h"
#include "upload/UploadContext.h"
#include "upload/content/ContentTask.h"

using namespace content;
namespace fs = std::filesystem;

namespace {

// Carries one share task through its steps: get an order, pack the project, send the package in
// blocks, complete the order. Upload runs them in that order, and Pack, QuerySize and Transfer
// leave their results in member fields for the next step. The static callbacks get the task back
// through their user pointer, to check for a stop or to report one percentage to the host window,
// with packing at 0 to 20 and the transfer at 20 to 100. The task file is removed on completion,
// or when the order request is answered with code 2.
class COPHistShareTask {
 public:
  COPHistShareTask(COPHistClientMgr* manager, zx::StopSource* stop) : m_manager(manager), m_stop(stop) {}
  int Upload(const std::wstring& taskPath);

 private:
  static int32_t OnPackProgress(int32_t percent, void* user);
  static int32_t OnBlockProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user);
  static int32_t OnCancelTest(OrderProducts::EContactProgress, int32_t, intptr_t, void* user);
  bool Stopping() const { return m_stop && m_stop->stop_requested(); }
  void Report(int32_t percent);
  bool Pack(CXmlDoc& doc, CXmlNode obj, const std::wstring& taskPath);
  bool QuerySize();
  bool Transfer();

  // May be null: Pack then fails for a project file, while a stored package or a file that is no
  // project can still go.
  COPHistClientMgr* m_manager;
  // May be null too; Stopping is then false and the transfer gets an empty token.
  zx::StopSource* m_stop;
  zx::Hwnd m_host = nullptr;
  std::wstring m_projectGuid, m_projectFile, m_verifyCode, m_orderId, m_fileName, m_package;
  // m_held is the server's byte count after QuerySize, but the offset of the current block once
  // SendBlock runs; OnBlockProgress adds the block's share to it.
  uint64_t m_packageSize = 0, m_held = 0, m_blockLength = 0;
  std::wstring m_serverMd5;
};

// The record is 516 bytes: order id in bytes 0 to 255, project GUID in 256 to 511, percent in the
// last four. 128 UTF-16 units fill 256 bytes, so widening one field means moving the offsets after
// it.
void COPHistShareTask::Report(int32_t percent) {
  if (!m_host) return;
  std::vector<uint8_t> record(516, 0);
  PutUtf16(record, 0, m_orderId, 128);
  PutUtf16(record, 256, m_projectGuid, 128);
  PutU32(record, 512, static_cast<uint32_t>(percent));
  SendRecord(m_host, WM_SHARE_UPLOAD, record);
}

int32_t COPHistShareTask::OnPackProgress(int32_t percent, void* user) {
  // Packing at 50 percent is reported as 10, which leaves 20 to 100 for OnBlockProgress.
  static_cast<COPHistShareTask*>(user)->Report(std::clamp(percent, 0, 100) / 5);
  return 1;  // packing always goes on
}

int32_t COPHistShareTask::OnCancelTest(OrderProducts::EContactProgress, int32_t, intptr_t, void* user) {
  return static_cast<COPHistShareTask*>(user)->Stopping() ? 1 : 0;
}

int32_t COPHistShareTask::OnBlockProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* t = static_cast<COPHistShareTask*>(user);
  if (t->Stopping()) return 1;
  if ((stage != OrderProducts::eContactTransfer && stage != OrderProducts::eContactFinish) || t->m_packageSize == 0)
    return 0;
  const uint64_t v = stage == OrderProducts::eContactFinish ? 100 : static_cast<uint64_t>(std::clamp(value, 0, 100));
  // A package below 100 bytes reports the block's own percent.
  const uint64_t hundredth = t->m_packageSize / 100;
  // With a package of 1000000 bytes, a block of 200000 at offset 300000 and the block half sent,
  // this is (300000 + 50 * 2000) / 10000 = 40, reported below as 40 * 8 / 10 + 20 = 52.
  // Whole-number division can overshoot: at offset 150 of 199 bytes it gives 150, hence the cap.
  const uint64_t percent =
      hundredth ? std::min<uint64_t>(100, (t->m_held + v * (t->m_blockLength / 100)) / hundredth) : v;
  t->Report(static_cast<int32_t>(percent * 8 / 10 + 20));
  return 0;
}

bool COPHistShareTask::Pack(CXmlDoc& doc, CXmlNode obj, const std::wstring& taskPath) {
  const fs::path project = zx::ToPath(m_projectFile);
  std::wstring ext = zx::FromPath(project.extension());
  if (ext.size() <= 1) return false;
  ext.erase(0, 1);
  // The leading :: is needed below, as plain Report would name the member that sends percentages.
  // A file that is no project is its own package, and its path is not stored under SharePackage.
  if (!IsProjectExtension(ext)) {
    // A package made earlier goes as it stands.
    std::lock_guard lock(::Report().lock);
    ::Report().noticeMode = (::Report().noticeMode & ~kNoticeUploading) | kNoticeResuming;
    m_package = m_projectFile;
    return true;
  }
  IPZUploadPacker* packer = m_manager ? m_manager->Packer() : nullptr;
  if (!packer) return false;
  // A log left by an earlier run is deleted first, so that one found after a failed export comes
  // from this run. On failure its path goes to lostFilesPath; on success it is deleted again.
  const fs::path errLog = project.parent_path() / "err.log";
  std::error_code ec;
  fs::remove(errLog, ec);
  {
    std::lock_guard lock(::Report().lock);
    ::Report().lostFilesPath.clear();
  }
  wchar_t packed[260] = {};
  const std::wstring log = zx::FromPath(errLog);
  if (packer->Export4UploadPrint(m_projectFile.c_str(), &OnPackProgress, this, packed, log.c_str()) != 0) {
    zx::DebugOutput(L"Export4UploadPrint fail");
    std::lock_guard lock(::Report().lock);
    ::Report().lostFilesPath = log;
    return false;
  }
  // Ends the text inside the array even if the packer filled all 260 places.
  packed[259] = L'\0';
  m_package = packed;
  if (!Exists(m_package)) {
    zx::DebugOutput(L"Export4UploadPrint out file not exists");
    return false;
  }
  fs::remove(errLog, ec);
  // obj is a node of doc, so the path set here is in the file that SaveFile writes, and Upload
  // finds it on the next pass.
  Child(obj, L"SharePackage").SetText(m_package.c_str());
  doc.SaveFile(taskPath.c_str());
  return true;
}

bool COPHistShareTask::QuerySize() {
  const AppConfig& c = AppSettings();
  const Reply r = PostBody(c.shareSite,
                           c.shareSizeUrl + L"?OrderId=" + Q(m_orderId) + L"&FileName=" + Q(m_fileName) + L"&share=1",
                           {}, &OnCancelTest, this);
  CXmlDoc doc;
  if (!r.called || r.result != 0 || !doc.LoadMemory(r.bytes.data(), static_cast<uint32_t>(r.bytes.size())) ||
      !doc.GetRoot().IsValid())
    return false;
  const std::wstring size = Text(doc.GetRoot(), L"size");
  m_held = std::wcstoull(size.c_str(), nullptr, 10);
  m_serverMd5 = Text(doc.GetRoot(), L"MD5");
  return true;
}

// True when the server holds the whole package.
bool COPHistShareTask::Transfer() {
  const AppConfig& c = AppSettings();
  // One block buffer; a larger block size is a failure, never an empty upload.
  if (c.blockSize > ordova::kMaxBlock || c.blockSize <= 0) return false;
  zx::UniqueFd fd(::open(zx::WideToUtf8(m_package).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
  // Taken from the open descriptor, so it stays right even if the path is replaced meanwhile. It
  // has to be set before TransferBlocks, since OnBlockProgress drops reports while it is 0.
  m_packageSize = static_cast<uint64_t>(st.st_size);

  // The share site's side of the block transfer; a refused block ends it,
  // and the order is then not completed.
  struct SharePeer final : ordova::BlockPeer {
    COPHistShareTask& task;
    explicit SharePeer(COPHistShareTask& t) : task(t) {}
    bool QueryHeld(uint64_t* held, std::string* md5) override {
      if (!task.QuerySize()) return false;
      *held = task.m_held;
      *md5 = zx::WideToUtf8(task.m_serverMd5);
      return true;
    }
    ordova::BlockOutcome SendBlock(uint64_t offset, const char* data, size_t length) override {
      const AppConfig& c = AppSettings();
      // Both are set before the post because OnBlockProgress reads them while it runs.
      task.m_held = offset;
      task.m_blockLength = length;
      const bool first = offset == 0;
      const std::wstring path = c.shareUploadUrl + L"?OrderId=" + Q(task.m_orderId) + L"&VerifyCode=" +
                                Q(task.m_verifyCode) + L"&FileName=" + Q(task.m_fileName) +
                                (first ? L"&imageid=10" : L"&imageid=1") + L"&Totalbytes=" +
                                std::to_wstring(task.m_packageSize) + L"&PackageSize=" + std::to_wstring(length) +
                                (first ? L"&IsFirst=1" : L"&IsFirst=0") + L"&share=1";
      const Reply r = PostBody(c.shareSite, path, std::string(data, length), &OnBlockProgress, &task);
      return r.called && r.result == 0 ? ordova::BlockOutcome::Accepted : ordova::BlockOutcome::End;
    }
    void Failed(ordova::FailureKind) override {}
    bool Stopping() override { return task.Stopping(); }
  };
  SharePeer peer(*this);
  return ordova::TransferBlocks(fd.get(), m_packageSize, static_cast<size_t>(c.blockSize), peer,
                                static_cast<uint32_t>(zx::Period(5000).count()),
                                m_stop ? m_stop->get_token() : zx::StopToken{}) == ordova::TransferEnd::Done;
}

// Returns 0 when the task file does not load, no usable order comes back or packing fails, and 1
// otherwise. A broken transfer also gives 1, and leaves the task file with its order and package
// for a later pass.
int COPHistShareTask::Upload(const std::wstring& taskPath) {
  CXmlDoc doc;
  if (!doc.LoadFile(taskPath.c_str()) || !doc.GetRoot().IsValid()) return 0;
  const AppConfig& c = AppSettings();
  // Without a class or caption in the settings m_host stays null and Report sends nothing.
  if (!c.appClass.empty() || !c.appCaption.empty()) m_host = HostWindow();
  CXmlNode root = doc.GetRoot(), objs, obj;
  if (root.FindChild(L"objs", objs)) objs.FindChild(L"obj", obj);
  CXmlNode client, account;
  root.FindChild(L"ClientInfo", client);
  root.FindChild(L"AccountInfo", account);
  m_projectGuid = Text(obj, L"ProjectGUID");
  m_projectFile = Text(obj, L"ProjectFile");
  m_orderId = Text(obj, L"ShareOrderId");
  m_verifyCode = Text(obj, L"ShareVerifyCode");
  SetPort(80);
  // Both must be there to reuse an order; one alone leads to a new order.
  if (m_orderId.empty() || m_verifyCode.empty()) {
    // Stored beside the order id below, so a later pass sends this same code even if the project
    // file has changed since.
    m_verifyCode = FileDigest(m_projectFile);
    const std::wstring query =
        L"?UserID=" + Q(Text(account, L"Account")) + L"&PrjGuid=" + Q(m_projectGuid) + L"&PrjName=" +
        Q(Text(obj, L"ProjectName")) + L"&Author=" + Q(Text(account, L"Name")) + L"&Date=" + Q(Text(obj, L"Date")) +
        L"&ImageCount=1&PageCount=" + std::to_wstring(std::wcstol(Text(obj, L"PageCount").c_str(), nullptr, 10)) +
        L"&ProductID=" + std::to_wstring(std::wcstol(Text(obj, L"ProdID").c_str(), nullptr, 10)) + L"&Verifycode=" +
        Q(m_verifyCode) + L"&DestUserIDs=" + Q(Text(obj, L"DestUserID")) + L"&retailer=" +
        Q(Text(client, L"RetailCode")) + L"&CType=PCProject&TGUID=" + Q(Text(obj, L"TemplGuid"));
    // The query carries the account and the verify code: not for the log.
    zx::DebugOutput(c.shareUrl);
    const Reply r = PostBody(c.shareSite, c.shareUrl + query, {}, &OnCancelTest, this);
    CXmlDoc reply;
    int32_t state = 0;
    if (r.called && r.result == 0 && reply.LoadMemory(r.bytes.data(), static_cast<uint32_t>(r.bytes.size())) &&
        reply.GetRoot().IsValid()) {
      state = static_cast<int32_t>(std::wcstol(Text(reply.GetRoot(), L"Code").c_str(), nullptr, 10));
      m_orderId = Text(reply.GetRoot(), L"OrderId");
    }
    // Code 2 ends the task at once: the task file goes and nothing is packed or sent.
    if (state == 2) {
      Remove(taskPath);
      return 1;
    }
    if (state != 1 || m_orderId.empty() || !obj.IsValid()) return 0;
    Child(obj, L"ShareOrderId").SetText(m_orderId.c_str());
    Child(obj, L"ShareVerifyCode").SetText(m_verifyCode.c_str());
    // Saved before packing starts, so that after a failure from here on the next pass finds the
    // order and does not ask for another.
    doc.SaveFile(taskPath.c_str());
  }
  m_fileName = m_orderId + L".jpg";
  m_package = Text(obj, L"SharePackage");
  if (m_package.empty() || !Exists(m_package)) {
    m_package.clear();
    if (!Pack(doc, obj, taskPath)) return 0;
  }
  if (!Transfer()) return 1;
  const Reply r = PostBody(c.shareSite, c.shareCompleteUrl + L"?OrderId=" + Q(m_orderId) + L"&VerifyCode=" +
                                            Q(m_verifyCode), {}, &OnCancelTest, this);
  CXmlDoc reply;
  // Code 1 alone removes the task file; with another answer it stays and the result is still 1.
  if (r.called && r.result == 0 && reply.LoadMemory(r.bytes.data(), static_cast<uint32_t>(r.bytes.size())) &&
      reply.GetRoot().IsValid() && std::wcstol(Text(reply.GetRoot(), L"Code").c_str(), nullptr, 10) == 1) {
    Report(100);
    Remove(taskPath);
  }
  return 1;
}

}  // namespace

int ShareTaskUpload(COPHistClientMgr* manager, const std::wstring& taskPath, zx::StopSource* stop) {
  COPHistShareTask task(manager, stop);
  return task.Upload(taskPath);
}
