// The user's "orderstats.xml": the resources of an order and the four
// writers. Writers hold the history mutex across load, change and save; the
// save replaces the file atomically.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "onlineprint/HistoryOrder.h"
#include "platform/xml/XmlHelper.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "client/OPHistClient.h"

namespace {

std::wstring Attr(CXmlNode node, const wchar_t* name) {
  std::wstring value;
  node.GetAttr(name, value);
  return value;
}

bool AttrInt(CXmlNode node, const wchar_t* name, int32_t& out) { return node.GetAttrInt(name, out) != 0; }

// The order element whose id matches.
CXmlNode FindOrder(CXmlDoc& doc, const std::wstring& id, bool ignoreCase) {
  for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
    if (!n.IsName(L"order")) continue;
    std::wstring value;
    if (!n.GetAttr(L"id", value)) continue;
    if (ignoreCase ? zx::EqualsNoCase(value, id) : value == id) return n;
  }
  return {};
}

// Removes a file named by the history, never following a link: a link is
// removed itself, anything but a regular file or a link is left alone.
void DeleteNamedFile(const std::wstring& stored) {
  const std::filesystem::path path = zx::ToPath(zx::PathFromStored(stored));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

int32_t OrderStateNumber(const std::wstring& name, int32_t status) {
  switch (status) {
    case -1: return 5;
    case 8: return 6;
    case 5: return 8;
    case 6: return 9;
    default: break;
  }
  const int32_t state = StateFromName(name);
  // The upload manager reads the state it writes for an expired order as no state.
  return state == eOrderUnloadExpired ? eOrderUnknown : state;
}

std::wstring COPHistClient::HistoryFilePath() const {
  std::filesystem::path p = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CRF2" / zx::ToPath(m_userFolder);
  if (!m_secondFolder.empty()) p /= zx::ToPath(m_secondFolder);
  return zx::FromPath(p / "history" / "orderstats.xml");
}

int COPHistClient::ReadOrderResources(const std::wstring& orderId, std::vector<COrderResource>& list) {
  CXmlDoc doc;
  if (!doc.LoadFile(HistoryFilePath().c_str()) || !doc.GetRoot().IsValid()) return 0;
  CXmlNode order;
  for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
    std::wstring id, random, trans;
    if (n.IsName(L"order") && n.GetAttr(L"id", id) && id == orderId && n.GetAttr(L"random", random) &&
        n.GetAttr(L"transactionid", trans)) {
      order = n;
      break;
    }
  }
  if (!order.IsValid()) return 0;
  const int32_t state = OrderStateNumber(Attr(order, L"state"));
  if (state == 4) return 1;
  if (state != 2 && state != 3 && state != 11) return 0;
  CXmlNode bundles;
  if (!order.FindChild(L"bundles", bundles)) {
    // A status answer may put a completed order back to waiting; its
    // bundles went with the completion.
    m_nothingToUpload = true;
    return 0;
  }
  std::vector<COrderResource> read;
  for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
    if (!b.IsName(L"bundle")) continue;
    COrderResource record;
    record.orderId = orderId;
    record.random = Attr(order, L"random");
    if (!AttrInt(b, L"id", record.bundleId)) return 0;
    AttrInt(b, L"reorder", record.reorder);
    for (CXmlNode r = b.FirstChild(); r.IsValid(); r = r.NextSibling()) {
      if (!r.IsName(L"resource")) continue;
      COrderResource res = record;
      std::wstring path;
      if (!AttrInt(r, L"id", res.resourceId) || !r.GetAttr(L"type", res.type) || !r.GetAttr(L"path", path))
        return 0;
      res.path = zx::PathFromStored(path);
      if (!r.GetAttr(L"state", res.state)) res.state = L"waiting";
      r.GetAttr(L"title", res.title);
      AttrInt(r, L"flag", res.flag);
      read.push_back(std::move(res));
    }
  }
  list.insert(list.end(), read.begin(), read.end());
  return 1;
}

bool COPHistClient::OwnFileHolds(const std::wstring& orderId) {
  CXmlDoc doc;
  if (!doc.LoadFile(HistoryFilePath().c_str())) return false;
  return FindOrder(doc, orderId, false).IsValid();
}

template <class Change>
int COPHistClient::WriteHistory(Change change) {
  if (!m_historyMutex) m_historyMutex = std::make_unique<CNamedMutex>(kHistoryMutexName);
  if (m_historyMutex->Wait(zx::INFINITE) != 0) return 0;
  int result = 0;
  {
    CXmlDoc doc;
    const std::wstring file = HistoryFilePath();
    if (doc.LoadFile(file.c_str()) && doc.GetRoot().IsValid() && change(doc)) result = doc.SaveFile(file.c_str());
  }
  m_historyMutex->Release();
  return result;
}

int COPHistClient::SetOrderState(const std::wstring& orderId, const std::wstring& state) {
  // Files go only once the history no longer names them.
  std::vector<std::wstring> doomed;
  const int saved = WriteHistory([&](CXmlDoc& doc) {
    CXmlNode order = FindOrder(doc, orderId, true);
    // A state XML cannot hold is refused, never written.
    if (!order.IsValid() || !order.SetAttr(L"state", state.c_str())) return false;
    if (zx::EqualsNoCase(state, StateName(eOrderCompleted))) {
      CXmlNode bundles;
      if (order.FindChild(L"bundles", bundles)) {
        for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
          if (!b.IsName(L"bundle")) continue;
          for (CXmlNode r = b.FirstChild(); r.IsValid(); r = r.NextSibling()) {
            int32_t flag = 0;
            if (!r.IsName(L"resource") || !AttrInt(r, L"flag", flag) || !(flag & 1)) continue;
            const std::wstring path = Attr(r, L"path");
            if (!path.empty()) doomed.push_back(path);
          }
        }
        CXmlNode::RemoveNode(bundles);
      }
    }
    return true;
  });
  if (saved)
    for (const std::wstring& path : doomed) DeleteNamedFile(path);
  return saved;
}

namespace {

// The resource element of `res` in the order; `strict` asks for the element
// names "bundle" and "resource".
CXmlNode FindResource(CXmlNode order, const COrderResource& res, bool strict) {
  CXmlNode bundles;
  if (!order.FindChild(L"bundles", bundles)) return {};
  for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
    int32_t id = 0;
    if (b.Get() == nullptr || (strict && !b.IsName(L"bundle")) || !b.GetAttrInt(L"id", id) || id != res.bundleId)
      continue;
    for (CXmlNode r = b.FirstChild(); r.IsValid(); r = r.NextSibling()) {
      int32_t rid = 0;
      if ((strict && !r.IsName(L"resource")) || !r.GetAttrInt(L"id", rid) || rid != res.resourceId) continue;
      return r;
    }
  }
  return {};
}

}  // namespace

int COPHistClient::SetResourceUploading(const COrderResource& res) {
  return WriteHistory([&](CXmlDoc& doc) {
    CXmlNode order = FindOrder(doc, res.orderId, false);
    CXmlNode bundles;
    if (!order.IsValid() || !order.FindChild(L"bundles", bundles)) return false;
    order.SetAttr(L"state", StateName(eOrderUploading));
    CXmlNode r = FindResource(order, res, true);
    if (r.IsValid()) {
      if (!r.SetAttr(L"path", res.path.c_str())) return false;
      // Kept, so that a restarted upload neither asks for nor hashes it again.
      if (zx::EqualsNoCase(res.state, L"uploaded")) r.SetAttr(L"state", L"uploaded");
    }
    return true;
  });
}

int COPHistClient::SetResourcePath(const COrderResource& res) {
  return WriteHistory([&](CXmlDoc& doc) {
    CXmlNode order = FindOrder(doc, res.orderId, false);
    if (!order.IsValid()) return false;
    CXmlNode r = FindResource(order, res, false);
    return r.IsValid() && r.SetAttr(L"path", res.path.c_str());
  });
}

int COPHistClient::SetTransactionId(const std::wstring& orderId, const std::wstring& transactionId) {
  return WriteHistory([&](CXmlDoc& doc) {
    CXmlNode order = FindOrder(doc, orderId, false);
    return order.IsValid() && order.SetAttr(L"transactionid", transactionId.c_str());
  });
}
