// The five exchanges of an order with the print service and the resumable
// block upload. Every request runs on the uploader thread through the
// program's one agent and has been answered when the call returns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "app/AppConfig.h"
#include "onlineprint/StringHelpers.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "upload/BlockTransfer.h"
#include "client/OPHistClient.h"
#include "upload/OPHistClientMgr.h"
#include "upload/UploadContext.h"
#include "util/ServerContactAgent.h"

namespace {

// Sends an order's requests through the shared agent as query strings or small XML documents, and
// turns the XML answers into result codes, resource fields and order states. The agent's callback
// copies the answer into an Answer on the caller's stack, which ParseRoot or BlockResult then
// judges. DoUpload hands the open file to TransferBlocks, which calls back into an OrderPeer to
// learn what the server holds and to send blocks. Progress callbacks see only m_current and
// m_blockLength, so these must follow the resource during a transfer. Completion comes last and
// needs the transaction id that the status check can supply.
struct Answer {
  int32_t result = -1;
  std::string bytes;
  bool called = false;
};

// Copies the bytes out, so the Answer does not depend on the agent's buffer afterwards. An answer
// without data still sets called and result, which lets SendBlock tell it from a request that got
// no callback.
void OnAnswer(int32_t result, char* data, uint32_t size, void* user) {
  auto* a = static_cast<Answer*>(user);
  a->called = true;
  a->result = result;
  if (data && size) a->bytes.assign(data, size);
}

int32_t CancelTest(OrderProducts::EContactProgress, int32_t, intptr_t, void* user) {
  return static_cast<COPHistClient*>(user)->Stopping() ? 1 : 0;
}

// A return of 1 asks for the transfer to end, 0 lets it go on. Stop and cancel are tested before
// the stage, so they are noticed in stages that report no progress too. A value of 0 is not passed
// on to the tray.
int32_t TransferProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* client = static_cast<COPHistClient*>(user);
  if (!client) return 0;
  if (client->Stopping() || client->CurrentCanceled()) return 1;
  if (stage != OrderProducts::eContactTransfer || value == 0) return 0;
  return client->OnTransferProgress(value);
}

Answer Send(const std::string& body, ZENHttpClient::EHTTPCallMethod method, const std::wstring& site,
            const std::wstring& path, ContactProgressProc progress, void* user) {
  // The callback writes into this local through its address, so StartServerContact must have
  // finished with it before returning. If it became asynchronous, the Answer would have to live
  // elsewhere.
  Answer a;
  OrderAgent().StartServerContact(body.empty() ? nullptr : const_cast<char*>(body.data()),
                                  static_cast<uint32_t>(body.size()), nullptr, progress, user, &OnAnswer, &a,
                                  site.c_str(), path.c_str(), nullptr, 0, nullptr, method);
  return a;
}

// Values read from the history go into the query as data, never as syntax.
std::wstring Q(const std::wstring& value) { return PercentEncode(value); }

// The ids that are text pass through Q, while the numbers need no encoding. An order id "a&b"
// would otherwise end the orderid value at the ampersand.
std::wstring SizeQuery(const std::wstring& base, const COrderResource& r) {
  return base + L"?orderid=" + Q(r.orderId) + L"&imageid=" + std::to_wstring(r.resourceId) + L"&bundleid=" +
         std::to_wstring(r.bundleId) + L"&randomnum=" + Q(r.random) + L"&totalbytes=" + std::to_wstring(r.fileSize);
}

std::string Serialise(CXmlDocWriter& writer) {
  char* bytes = nullptr;
  int length = 0;
  std::string out;
  // A failed dump gives an empty string, which Send passes on as a null body of size 0. The length
  // is taken from the dump, not from a terminator.
  if (XmlDumpDoc(writer.Get(), &bytes, &length, nullptr) && bytes) out.assign(bytes, static_cast<size_t>(length));
  XmlFreeMem(bytes);
  return out;
}

std::string StatusDocument(const std::wstring& orderId, const std::wstring& transactionId, bool* made) {
  CXmlDocWriter writer;
  writer.Create();
  CXmlNode request = writer.AddRoot(L"request");
  *made = request.IsValid();
  // The flag reports only whether the root could be made, so callers can tell that case from an
  // empty serialised text.
  if (!*made) return {};
  CXmlNode status = request.AddChild(L"orderstatus");
  status.SetAttr(L"version", L"2.0");
  status.SetAttr(L"language", AppSettings().language.c_str());
  CXmlNode list = status.AddChild(L"orderlist");
  list.SetAttr(L"orderid", orderId.c_str());
  list.SetAttr(L"transactionid", transactionId.c_str());
  return Serialise(writer);
}

bool ParseRoot(const Answer& a, CXmlDoc& doc) {
  // The tests run from cheap to costly and stop at the first failure: transport result 0, some
  // bytes, well-formed XML, a root. Callers may use doc only after true.
  return a.result == 0 && !a.bytes.empty() && doc.LoadMemory(a.bytes.data(), static_cast<uint32_t>(a.bytes.size())) &&
         doc.GetRoot().IsValid();
}

// The block's result from its answer.
int32_t BlockResult(const Answer& a) {
  // Transport failure becomes -2 because -1 is kept for the refusal below, which TransferResources
  // treats as an expired order. Without this mapping a lost connection would mark the order
  // expired.
  if (a.result == -1) return -2;
  // With no body to read, the transport's result decides, so 0 counts as an accepted block.
  if (a.bytes.empty()) return a.result;
  CXmlDoc doc;
  if (!doc.LoadMemory(a.bytes.data(), static_cast<uint32_t>(a.bytes.size())) || !doc.GetRoot().IsValid())
    return -1000;
  CXmlNode root = doc.GetRoot();
  if (root.IsName(L"error")) {
    int32_t code = 0;
    // Only code 10044 gives -1, which ends the transfer. Any other error, or one without a
    // readable code, gives -1000 and leads to a retry.
    return root.GetAttrInt(L"code", code) && code == 10044 ? -1 : -1000;
  }
  CXmlNode code;
  std::wstring text;
  if (root.IsName(L"fileupload") && root.FindChild(L"code", code) && code.GetText(text)) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text.c_str(), &end, 10);
    // The end pointer separates a real zero from text without digits, for which wcstoul also
    // returns 0. "0" is accepted; "abc" and "7" fall through to -1000.
    if (end != text.c_str() && value == 0) return 0;
  }
  return -1000;
}

}  // namespace

int COPHistClient::CheckCanUpload(IHistoryOrder*, const std::wstring& orderId) {
  const AppConfig& c = AppSettings();
  const Answer a = Send({}, ZENHttpClient::eHttpCallGet, c.canUploadSite, c.canUploadUrl + L"?id=" + Q(orderId),
                        nullptr, nullptr);
  CXmlDoc doc;
  // Starts as a no, so a failed request, unreadable XML or a missing attribute all refuse the
  // upload. Only the value 1 permits it.
  int32_t can = 0;
  if (ParseRoot(a, doc)) doc.GetRoot().GetAttrInt(L"CanUpload", can);
  return can == 1 ? 1 : 0;
}

// Returns 1 when the upload may go on. The transaction id is both input and output: a known one is
// sent along and kept, an empty one is filled from the answer. The order object is optional, while
// the history is updated by order id.
int COPHistClient::CheckOrderStatus(IHistoryOrder* order, const std::wstring& orderId, std::wstring* transactionId,
                                    const std::wstring& site, const std::wstring& path) {
  if (!transactionId || site.empty() || path.empty()) return 0;
  bool made = false;
  const std::string body = StatusDocument(orderId, *transactionId, &made);
  if (!made) return 1;
  const Answer a = Send(body, ZENHttpClient::eHttpCallPost, site, path, nullptr, nullptr);
  int32_t status = 0;
  CXmlDoc doc;
  if (ParseRoot(a, doc) && !doc.GetRoot().IsName(L"error") && doc.GetRoot().IsName(L"orderstatus")) {
    CXmlNode list;
    if (doc.GetRoot().FindChild(L"orderlist", list)) {
      std::wstring trans, text;
      if (list.GetAttr(L"transactionid", trans) && transactionId->empty()) *transactionId = trans;
      // Text without digits reads as 0, which matches neither of the final states below and leaves
      // the transaction id to decide.
      if (list.GetAttr(L"status", text)) status = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
    }
  }
  // The final states are handled before the transaction id, so an order the service reports as
  // failed or canceled is not uploaded even when it has an id.
  if (status == -2) {
    if (order) order->SetState(5);
    SetOrderState(orderId, StateName(eOrderFailed));
    return 0;
  }
  if (status == 9) {
    if (order) order->SetState(7);
    SetOrderState(orderId, StateName(eOrderCanceled));
    return 0;
  }
  if (!transactionId->empty()) {
    if (order) order->SetTransactionId(transactionId->c_str());
    SetTransactionId(orderId, *transactionId);
    return 1;
  }
  // No final state and no transaction id: the upload cannot go on, since CompleteOrder refuses an
  // empty id.
  if (order) order->SetState(11);
  return 0;
}

// A return of 1 means the question was sent, not that it was answered. On an unreadable answer
// *status keeps its old value, so callers must set it first, as TransferResources does with 0.
int COPHistClient::QueryOrderStatus(const std::wstring& orderId, int32_t* status, const std::wstring& site,
                                    const std::wstring& path) {
  if (!status || site.empty() || path.empty()) return 0;
  bool made = false;
  const std::string body = StatusDocument(orderId, L"", &made);
  if (!made) return 0;
  const Answer a = Send(body, ZENHttpClient::eHttpCallPost, site, path, &CancelTest, this);
  CXmlDoc doc;
  if (ParseRoot(a, doc) && !doc.GetRoot().IsName(L"error") && doc.GetRoot().IsName(L"orderstatus")) {
    CXmlNode list;
    if (doc.GetRoot().FindChild(L"orderlist", list)) list.GetAttrInt(L"status", *status);
  }
  return 1;
}

// Fills uploadedSize and, if given, serverMd5 from the answer. A missing or unreadable size
// returns 0 and leaves both fields untouched; a missing MD5 is no failure.
int COPHistClient::QueryFileSize(COrderResource& r, const std::wstring& site, const std::wstring& fileSizePath) {
  const Answer a = Send({}, ZENHttpClient::eHttpCallPost, site, SizeQuery(fileSizePath, r), &CancelTest, this);
  zx::DebugOutput(L"COPHistClient::GetFileSizeCallback iSuccess = " + std::to_wstring(a.result));
  CXmlDoc doc;
  if (!ParseRoot(a, doc)) return 0;
  CXmlNode size, md5;
  std::wstring sizeText, md5Text;
  if (!doc.GetRoot().FindChild(L"size", size) || !size.GetText(sizeText)) return 0;
  wchar_t* end = nullptr;
  const unsigned long long held = std::wcstoull(sizeText.c_str(), &end, 10);
  // Without this test an answer with no digits would read as 0 bytes held, and a failed query
  // would look like a file not yet begun.
  if (end == sizeText.c_str()) return 0;
  r.uploadedSize = held;
  if (doc.GetRoot().FindChild(L"MD5", md5) && md5.GetText(md5Text)) {
    r.serverMd5 = zx::WideToAnsi(md5Text);
    if (r.serverMd5.size() > 259) r.serverMd5.resize(259);
  }
  return 1;
}

int32_t COPHistClient::OnTransferProgress(int32_t value) {
  // Percent of the file: what the server held plus this block's share.
  const COrderResource& r = m_current;
  // An empty file has no share to compute and counts as complete, which also avoids a division by
  // zero.
  uint64_t percent = 100;
  if (r.fileSize > 0) {
    // Computed in 64 bits, multiplying before dividing. With 250000 bytes in the file, 100000 held
    // and a block of 100000 at 50 percent, sent is 150000 and the result is 60.
    const uint64_t sent = r.uploadedSize + static_cast<uint64_t>(std::clamp(value, 0, 100)) *
                                               static_cast<uint64_t>(m_blockLength) / 100;
    percent = std::min<uint64_t>(100, sent * 100 / r.fileSize);
  }
  if (m_manager)
    m_manager->Uploaded(r.orderId, r.bundleId, r.resourceId, r.title, static_cast<int32_t>(percent),
                        static_cast<uintptr_t>(r.index), r.count);
  return 0;
}

// Returns 0 when the file is whole, -1 when the service refuses it for good, and other values for
// other failures. The optional endCode is 1 for a file that cannot be opened, 3 for a canceled
// transfer and 2 for other transfer failures.
int32_t COPHistClient::DoUpload(COrderResource& r, const std::wstring& site, const std::wstring& uploadPath,
                                const std::wstring& fileSizePath, int32_t* endCode) {
  SetOrderState(r.orderId, StateName(eOrderUploading));
  // A copy, not a reference: later changes to r reach the progress callbacks only where they are
  // repeated on m_current, as with fileSize and uploadedSize below.
  m_current = r;
  // A reorder sends no file and counts as success, so the caller marks it uploaded.
  if (r.reorder) return 0;
  zx::DebugOutput(L"COPHistClient::DoUpload start");
  const int32_t blockSize = AppSettings().blockSize;
  if (blockSize > ordova::kMaxBlock) return 1;
  const std::string file = zx::WideToUtf8(r.path);
  // UniqueFd holds the descriptor, so the returns below need no close of their own.
  zx::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    if (endCode) *endCode = 1;
    return -1000;
  }
  // Taken from the open descriptor, so the size sent as totalbytes belongs to the very file the
  // blocks are read from.
  r.fileSize = static_cast<uint64_t>(st.st_size);
  m_current.fileSize = r.fileSize;

  // The order's side of the block transfer: its queries, its block answers
  // and the tray's notices.
  struct OrderPeer final : ordova::BlockPeer {
    // The peer holds references to the client, the resource and the addresses, so it must not
    // outlive this call.
    COPHistClient& client;
    COrderResource& r;
    const std::wstring& site;
    const std::wstring& uploadPath;
    const std::wstring& fileSizePath;
    int32_t result = -1000;  // the last failure's code until the file is whole

    OrderPeer(COPHistClient& c, COrderResource& res, const std::wstring& s, const std::wstring& up,
              const std::wstring& size)
        : client(c), r(res), site(s), uploadPath(up), fileSizePath(size) {}

    bool QueryHeld(uint64_t* held, std::string* md5) override {
      if (!client.QueryFileSize(r, site, fileSizePath)) return false;
      // OnTransferProgress reads the held size from m_current, so it must be repeated there or the
      // percentage would start from a stale offset.
      client.m_current.uploadedSize = r.uploadedSize;
      *held = r.uploadedSize;
      *md5 = r.serverMd5;
      return true;
    }
    ordova::BlockOutcome SendBlock(uint64_t offset, const char* data, size_t length) override {
      // All three values are set before the request, because progress callbacks arrive while it
      // runs and add the block's share to this offset.
      r.uploadedSize = offset;
      client.m_current.uploadedSize = offset;
      client.m_blockLength = static_cast<int32_t>(length);
      std::wstring path = uploadPath + L"?orderid=" + Q(r.orderId) + L"&imageid=" + std::to_wstring(r.resourceId) +
                          L"&bundleid=" + std::to_wstring(r.bundleId) + L"&randomnum=" + Q(r.random) +
                          L"&totalbytes=" + std::to_wstring(r.fileSize);
      // The first block goes without UploadType and later ones carry it. For 250000 bytes in
      // blocks of 100000, the block at offset 200000 has totalbytes=250000, UploadType=1 and
      // PackageSize=50000.
      if (offset != 0) path += L"&UploadType=1";
      path += L"&PackageSize=" + std::to_wstring(length);
      Answer a;
      OrderAgent().StartServerContact(const_cast<char*>(data), static_cast<uint32_t>(length), nullptr,
                                      &TransferProgress, &client, &OnAnswer, &a, site.c_str(), path.c_str(), nullptr,
                                      0, nullptr, ZENHttpClient::eHttpCallPost);
      // A request without a callback has nothing to parse and counts as a transport failure.
      const int32_t block = a.called ? BlockResult(a) : -2;
      // A cancel ends the transfer even if this block was accepted. Only a refusal keeps -1, so a
      // canceled order is not taken for an expired one.
      if (block == -1 || client.CurrentCanceled()) {
        result = block == -1 ? -1 : -1000;
        if (client.m_manager) client.m_manager->AskUser(3);
        return ordova::BlockOutcome::End;
      }
      // After an accepted block the result goes back to -1000, so a transfer that stops before the
      // next block still reports failure. Only TransferEnd::Done turns it into 0.
      result = block == 0 ? -1000 : block;
      return block == 0 ? ordova::BlockOutcome::Accepted : ordova::BlockOutcome::Retry;
    }
    void Failed(ordova::FailureKind kind) override {
      // Other kinds keep the result that SendBlock left, so the code of the last failed block
      // reaches the caller.
      if (kind == ordova::FailureKind::Query) result = -2;
      if (kind == ordova::FailureKind::Digest) result = -1000;
      if (client.m_manager) client.m_manager->AskUser(2);
    }
    bool Stopping() override { return client.Stopping() || client.CurrentCanceled(); }
  };

  OrderPeer peer(*this, r, site, uploadPath, fileSizePath);
  // The block size is raised to at least 1, since a negative setting would become a huge size_t.
  // Without a stop source a default token is passed.
  const ordova::TransferEnd end =
      ordova::TransferBlocks(fd.get(), r.fileSize, static_cast<size_t>(std::max(blockSize, 1)), peer,
                             static_cast<uint32_t>(zx::Period(5000).count()), m_stop ? m_stop->get_token() : zx::StopToken{});
  const int32_t result = end == ordova::TransferEnd::Done ? 0 : peer.result;
  if (result != 0 && endCode) *endCode = CurrentCanceled() ? 3 : 2;
  return result;
}

int COPHistClient::CompleteOrder(const std::wstring& orderId, const std::wstring& transactionId,
                                 const std::wstring& site, const std::wstring& path, IHistoryOrder* order) {
  if (transactionId.empty()) {
    zx::DebugOutput(L"COPHistClient::CompleteOrder pszTrans is NULL");
    return 0;
  }
  CXmlDocWriter writer;
  writer.Create();
  CXmlNode request = writer.AddRoot(L"request");
  if (!request.IsValid()) {
    zx::DebugOutput(L"COPHistClient::CompleteOrder XML_NODE_REQUEST missed");
    return 0;
  }
  CXmlNode complete = request.AddChild(L"completeorder");
  complete.SetAttr(L"version", L"unknown");
  complete.SetAttr(L"language", L"unknown");
  CXmlNode orderNode = complete.AddChild(L"orderid");
  CXmlNode transNode = complete.AddChild(L"transactionid");
  // Both nodes must exist before they are filled; a request lacking either id is not sent.
  if (!orderNode.IsValid() || !transNode.IsValid()) {
    zx::DebugOutput(L"COPHistClient::CompleteOrder orderNode.IsValid() == FALSE || transNode.IsValid()==FALSE ");
    return 0;
  }
  orderNode.SetText(orderId.c_str());
  transNode.SetText(transactionId.c_str());
  const Answer a = Send(Serialise(writer), ZENHttpClient::eHttpCallPost, site, path, &CancelTest, this);
  CompleteResult done;
  CXmlDoc doc;
  if (ParseRoot(a, doc)) {
    CXmlNode root = doc.GetRoot();
    if (root.IsName(L"completeorder")) {
      // The two arrays run in parallel: the name at each index belongs to the field at the same
      // index, so both must be changed together, along with the count of 6.
      double* fields[] = {&done.coupon, &done.discount, &done.product, &done.shipping, &done.tax, &done.total};
      const wchar_t* names[] = {L"coupontotal", L"discounttotal", L"producttotal", L"shippingtotal", L"taxtotal",
                                L"total"};
      int found = 0;
      for (int i = 0; i < 6; ++i) {
        CXmlNode child;
        std::wstring text;
        if (root.FindChild(names[i], child) && child.GetText(text)) {
          *fields[i] = std::wcstod(text.c_str(), nullptr);
          ++found;
        }
      }
      // Success requires all six totals. An answer with five of them is logged as failed and
      // leaves the order's state unchanged.
      if (found == 6) {
        done.result = 1;
        zx::DebugOutput(L"COPHistClient::DoCompleteCallback pRetComplete is success");
      } else {
        zx::DebugOutput(L"COPHistClient::DoCompleteCallback pRetComplete is failed");
      }
    } else if (root.IsName(L"error")) {
      int32_t code = 0;
      // The service refuses the order for good (expired or not accepted):
      // nothing to retry and no pictures to ask about.
      if (root.GetAttrInt(L"code", code) && (code == 10044 || code == 10021)) done.result = 2;
    }
  }
  // Only a confirmed or a finally refused order changes state. After a lost or unreadable answer
  // the state stays, so the order is not written off.
  if (done.result == 1) {
    SetOrderState(orderId, StateName(eOrderCompleted));
  } else if (done.result == 2) {
    if (order) order->SetState(5);
    SetOrderState(orderId, StateName(eOrderFailed));
  }
  return done.result == 1 ? 1 : 0;
}
