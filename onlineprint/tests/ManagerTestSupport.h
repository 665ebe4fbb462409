// What the print-service manager's tests share: the program folder with its
// settings file, a manager made by the factory, a recorder of its progress
// reports and generated catalogue files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/ProductCatalog.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Corvel.h"
#include "platform/Folders.h"
#include "request/RequestAgents.h"
#include "settings/ClientLocale.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"

namespace manager_test {

namespace fs = std::filesystem;
using Report = std::pair<int32_t, int32_t>;  // (result, step)

// A catalogue of one category "prints" ("Prints"); product n has the cover
// colour n * 10 + 1.
inline std::string CatalogXml(const std::string& retailer, int serverVersion, const std::vector<int>& products,
                              const std::string& resourceServer = "127.0.0.1") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors><vendor id=\"3\" name=\"V\"/></vendors>\n";
  xml += "<setting><retailercode>" + retailer + "</retailercode><region>eu</region><resourceserver>" + resourceServer +
         "</resourceserver><serverversion>" + std::to_string(serverVersion) + "</serverversion></setting>\n";
  xml += "<regions/><billingregions/><iccs/>\n<catalogs><catalog id=\"1\" code=\"prints\" desc=\"Prints\">\n";
  for (int id : products) {
    xml += "<product id=\"" + std::to_string(id) + "\" vid=\"3\" price=\"19.90\" name=\"P" + std::to_string(id) +
           "\"><covercolors><covercolor ProductId=\"" + std::to_string(id * 10 + 1) +
           "\" id=\"red\"/></covercolors></product>\n";
  }
  xml += "</catalog></catalogs>\n</catalog>\n";
  return xml;
}

// Waits without a fixed sleep until `done` holds; false after `timeout`.
template <class F>
bool Eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Progress reports as they arrive on the manager's threads.
class ProgressRecorder {
 public:
  static void OnProgress(int32_t result, int32_t step, intptr_t user) {
    auto* self = reinterpret_cast<ProgressRecorder*>(user);
    std::lock_guard hold(self->m_lock);
    self->m_reports.emplace_back(result, step);
    self->m_changed.notify_all();
  }
  // The result of the first report of `step` from the `from`-th report on;
  // -99 when none came in time.
  int32_t WaitFor(int32_t step, size_t from = 0, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock hold(m_lock);
    int32_t result = -99;
    m_changed.wait_for(hold, timeout, [&] {
      for (size_t i = from; i < m_reports.size(); ++i)
        if (m_reports[i].second == step) {
          result = m_reports[i].first;
          return true;
        }
      return false;
    });
    return result;
  }
  std::vector<Report> Reports() {
    std::lock_guard hold(m_lock);
    return m_reports;
  }
  size_t Count() {
    std::lock_guard hold(m_lock);
    return m_reports.size();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Report> m_reports;
};

class ManagerTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(File("program"));
    zx::testing::WriteBytes(File("program/ZirarOrire.set"),
                            "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\n"
                            "catalogurl=/onlineprint/catalog.aspx\ncataversionurl=/onlineprint/cataversion.aspx\n");
    COPRSettings::SetLibraryFolderForTests(File("program"));
    SetSystemLocaleFileForTests(File("etc/locale.conf"));
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_CorvelManager, &out), 0);
    iface_ = static_cast<ICorvelManager*>(out);
    manager_ = CCorvelManager::From(iface_);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    if (iface_) {
      iface_->Stop();
      iface_->Release();
    }
    SetAgentsPort(443);
    COPRSettings::SetLibraryFolderForTests({});
    SetSystemLocaleFileForTests({});
    RootedTest::TearDown();
  }

  int32_t Start(const wchar_t* defaultCatalog = nullptr, const wchar_t* catalogStore = nullptr,
                const wchar_t* mergeStore = nullptr, int32_t useOwnStore = 0) {
    return iface_->Start(L"gm-1", L"Title", L"1.0", L"en", L"App", L"Sub", &ProgressRecorder::OnProgress, 0, nullptr,
                         nullptr, nullptr, reinterpret_cast<intptr_t>(&progress_), defaultCatalog, L"S1", nullptr,
                         catalogStore, mergeStore, useOwnStore);
  }

  // The data folder the manager uses (the same for every start here).
  fs::path DataFolder() {
    wchar_t data[260] = {};
    unsigned length = 260;
    if (iface_->GetFolders(data, &length, nullptr, nullptr) != 0 || !*data)
      return zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix/OnlinePrint/App/Sub";
    return zx::ToPath(data);
  }
  // The resource folder the manager uses.
  fs::path ResFolder() {
    wchar_t res[260] = {};
    unsigned length = 260;
    iface_->GetFolders(nullptr, nullptr, res, &length);
    return zx::ToPath(res);
  }
  fs::path OwnCatalog() { return DataFolder() / "S1_encatalog.xml"; }
  fs::path OwnNewCatalog() { return DataFolder() / "S1_encatalognew.xml"; }

  CRef<IProductCatalog> Catalog() {
    IProductCatalog* c = nullptr;
    CRef<IProductCatalog> r;
    if (iface_->GetProductCatalog(&c) == 0) r.Attach(c);
    return r;
  }
  // The product's update state; -1 when the catalogue has no such product.
  int32_t State(int32_t id) {
    IProduct* p = nullptr;
    int32_t s = -1;
    if (Catalog()->GetProductByID(id, &p) == 0) {
      p->GetState(&s);
      p->Release();
    }
    return s;
  }

  ProgressRecorder progress_;
  ICorvelManager* iface_ = nullptr;
  CCorvelManager* manager_ = nullptr;
};

}  // namespace manager_test
