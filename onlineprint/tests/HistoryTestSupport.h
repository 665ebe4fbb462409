// What the order-history and checkout tests share: the settings file, the
// two history roots and small order-list fixtures written by the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/HistoryManager.h"
#include "onlineprint/Corvel.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"

namespace history_test {

namespace fs = std::filesystem;

inline std::wstring W(const fs::path& p) { return zx::FromPath(p); }

// One entry of "orderstats.xml": the attributes and children as XML text.
struct Entry {
  std::string id;  // empty: no id attribute
  std::string attributes;
  std::string children;
  bool orderFile = true;
};

inline void WriteRoot(const fs::path& root, const std::vector<Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n";
  for (const Entry& e : entries) {
    xml += "  <order version=\"2.0\"";
    if (!e.id.empty()) xml += " id=\"" + e.id + "\"";
    xml += " " + e.attributes + ">" + e.children + "</order>\n";
    if (e.orderFile && !e.id.empty())
      zx::testing::WriteBytes(root / "history" / (e.id + ".xml"),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<history><order><shipaddresses/></order></history>\n");
  }
  xml += "</orderstatus>\n";
  zx::testing::WriteBytes(root / "history" / "orderstats.xml", xml);
}

// The first "order" element of the file with this id; empty when none.
inline CXmlNode FindEntry(CXmlDoc& doc, const fs::path& file, const std::string& id) {
  if (!doc.LoadFile(W(file).c_str())) return {};
  for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
    std::wstring value;
    if (n.IsName(L"order") && n.GetAttr(L"id", value) && value == zx::Utf8ToWide(id)) return n;
  }
  return {};
}

inline std::wstring Attr(CXmlNode n, const wchar_t* name) {
  std::wstring v;
  n.GetAttr(name, v);
  return v;
}

inline std::wstring Text(CXmlNode n, const wchar_t* child) {
  CXmlNode c;
  std::wstring v;
  if (n.FindChild(child, c)) c.GetText(v);
  return v;
}

template <class Getter>
std::wstring Get(Getter getter) {
  wchar_t buffer[1024] = {};
  unsigned length = 1024;
  return getter(buffer, &length) == 0 ? std::wstring(buffer) : std::wstring(L"<none>");
}

// A rooted test with the installation settings file, a settings object and
// a history manager that uses it.
class HistoryFixture : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    COPRSettings::SetLibraryFolderForTests(File("program"));
    WriteSettings("");
  }
  void TearDown() override {
    if (manager_) manager_->Release();
    if (settings_) settings_->Release();
    COPRSettings::SetLibraryFolderForTests({});
    RootedTest::TearDown();
  }
  // The installation file with these lines added; makes settings and manager.
  void WriteSettings(const std::string& lines) {
    if (manager_) manager_->Release();
    if (settings_) settings_->Release();
    zx::testing::WriteBytes(File("program/ZirarOrire.set"), "[ZozezevUzozu]\nmodulename=libzxplatform.so\n" + lines);
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
    settings_ = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
    ASSERT_EQ(settings_->Init(L"App", nullptr, L"gm", L"Title", L"1.0", L"en", L"S1"), 1);
    ASSERT_EQ(CreateOPRObject(&CLSID_HistoryManager, &out), 0);
    manager_ = static_cast<CHistoryManager*>(static_cast<IHistoryManager*>(out));
    ASSERT_EQ(manager_->SetSettings(settings_), 0);
  }
  fs::path NewRoot() const { return root() / "AppData/Zentrix/CRF2/Craftory"; }
  fs::path OldRoot() const { return root() / "AppData/Zentrix/OnlinePrint/Craftory"; }

  // The ids of a list, in order.
  static std::vector<std::wstring> Ids(IObjectList* list) {
    std::vector<std::wstring> ids;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      IBaseUnknown* item = nullptr;
      if (list->GetAt(i, &item) != 0) continue;
      auto* order = static_cast<IHistoryOrder*>(item);
      ids.push_back(Get([&](wchar_t* b, unsigned* l) { return order->GetOrderId(b, l); }));
      item->Release();
    }
    return ids;
  }
  IHistoryOrder* Order(const std::wstring& id) {
    IObjectList* all = nullptr;
    manager_->GetAllOrders(&all);
    IHistoryOrder* found = nullptr;
    for (uint32_t i = 0; i < all->GetCount() && !found; ++i) {
      IBaseUnknown* item = nullptr;
      all->GetAt(i, &item);
      auto* order = static_cast<IHistoryOrder*>(item);
      if (Get([&](wchar_t* b, unsigned* l) { return order->GetOrderId(b, l); }) == id) found = order;
      item->Release();  // the manager's lists hold it
    }
    all->Release();
    return found;
  }

  COPRSettings* settings_ = nullptr;
  CHistoryManager* manager_ = nullptr;
};

}  // namespace history_test
