// corvel-order WORK-FOLDER CHECKOUT-PLUGIN ORDOVA
//
// One order end to end against the print-service simulator on 127.0.0.1
// port 80, meant for a private network namespace: a print-service manager
// starts on a local catalogue, updates it and downloads the product
// resources, a cart is filled and checked out through the checkout plug-in
// (the scripted stand-in), and the new history entry and the start of the
// order upload manager (ORDOVA, which records its starts) are shown.
// Everything is written under WORK-FOLDER. Exit status 0 when every step
// did what it should.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "cart/Cart.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Corvel.h"
#include "history/HistoryManager.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int32_t, int32_t>> g_reports;

void OnProgress(int32_t result, int32_t step, intptr_t) {
  std::printf("  progress: step %d, result %d\n", step, result);
  std::fflush(stdout);
  std::lock_guard hold(g_lock);
  g_reports.emplace_back(result, step);
  g_changed.notify_all();
}

void OnResources(int32_t result, const int32_t* ids, int32_t count, intptr_t) {
  std::printf("  resources to download (%s):", result == 0 ? "online" : "offline");
  for (int32_t i = 0; i < count; ++i) std::printf(" %d", ids[i]);
  std::printf("\n");
}

void OnResource(int32_t code, int32_t id, intptr_t) { std::printf("  resource %d: %d\n", id, code); }

int32_t KeepAll(int32_t, int32_t, intptr_t) { return 0; }

int32_t OnCheckOut(int32_t code, intptr_t value, intptr_t) {
  if (code == 1298)
    std::printf("  checkout: order %s recorded\n", zx::WideToUtf8(reinterpret_cast<const wchar_t*>(value)).c_str());
  else
    std::printf("  checkout: event %d\n", code);
  return 0;
}

// The result of the first report of `step` from report `from` on; -99 when none came.
int32_t WaitFor(int32_t step, size_t from) {
  std::unique_lock hold(g_lock);
  int32_t result = -99;
  g_changed.wait_for(hold, 60s, [&] {
    for (size_t i = from; i < g_reports.size(); ++i)
      if (g_reports[i].second == step) return result = g_reports[i].first, true;
    return false;
  });
  return result;
}

size_t Reports() {
  std::lock_guard hold(g_lock);
  return g_reports.size();
}

std::string Catalogue() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors><vendor id=\"3\" name=\"PrintCo\" "
         "uploadsite=\"127.0.0.1\" Port=\"80\"/><vendor id=\"4\" name=\"BookCo\"/></vendors>\n<setting>"
         "<retailercode>S1</retailercode><region>eu</region><resourceserver>127.0.0.1</resourceserver>"
         "<customresource>/res/</customresource><serverversion>1</serverversion><symbol>$</symbol>"
         "<currency>USD</currency><countrycode>USA</countrycode></setting>\n<regions/><billingregions/><iccs/>\n"
         "<catalogs><catalog id=\"1\" code=\"Prints\"><product id=\"10\" vid=\"3\" name=\"Print 10x15\"/></catalog>"
         "<catalog id=\"2\" code=\"Books\"><product id=\"20\" vid=\"4\" name=\"Photo book\"/></catalog></catalogs>\n"
         "</catalog>\n";
}

std::string Versions() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sales version=\"1\" language=\"en\"><catalog serverversion=\"1\" "
         "latestdate=\"2026-12-12\" site=\"127.0.0.1\"/><currency>USD</currency><region>eu</region><resource>"
         "<product id=\"0\" resversion=\"1\"/><product id=\"10\" resversion=\"2\"/><product id=\"20\" "
         "resversion=\"1\"/></resource></sales>\n";
}

bool Fail(const char* what) {
  std::printf("FAILED: %s\n", what);
  return false;
}

bool Run(const fs::path& work, const fs::path& plugin, const fs::path& ordova) {
  const fs::path program = work / "program";
  fs::create_directories(program);
  zx::testing::WriteBytes(program / "ZirarOrire.set",
                          "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\n"
                          "catalogurl=/onlineprint/catalog.aspx\ncataversionurl=/onlineprint/cataversion.aspx\n"
                          "webbillingsite=127.0.0.1\ndeletesite=127.0.0.1\ndeleteurl=/onlineprint/deleteorder.aspx\n"
                          "orderstatussite=127.0.0.1\nresfilelist=info.txt;photos.zip;\ncommfilelist=common.txt;\n"
                          "modulename=" + plugin.filename().string() + "\nplugin=" + plugin.filename().string() + "\n");
  COPRSettings::SetLibraryFolderForTests(program);
  // Where the order upload manager is started from.
  const std::wstring key = L"SOFTWARE\\Zentrix\\Vurarid Daemon";
  zx::registry::WriteString(zx::registry::Hive::Machine, key, L"OPHistory",
                            L"\"" + zx::FromPath(ordova) + L"\" -upload");
  zx::registry::WriteString(zx::registry::Hive::Machine, key, L"OPHistoryStartFrom", zx::FromPath(work));

  zx::Module module(zx::FromPath(plugin));
  if (!module.loaded()) return Fail("the checkout plug-in does not load");
  module.function<void (*)(const char*)>("ZxCheckOutStandIn_SetScript")("post=1\nevent=1283\n");

  zx::testing::PrintServiceSim sim(work / "store", {.httpPort = 80, .https = false});
  sim.ServeCatalogue("/onlineprint/catalog.aspx");
  sim.ServeResVersions("/onlineprint/cataversion.aspx");
  sim.SetStore({.storeId = "S1", .serverVersion = 1, .retailerCode = "S1", .region = "eu", .catalog = Catalogue(),
                .resVersions = Versions()});
  zx::testing::SetResourceFile(sim, "/res/", 0, "common.txt", "common resources\n");
  zx::testing::SetResourceFile(sim, "/res/", 10, "info.txt", "prints 10x15\n");
  zx::testing::SetResourceFile(sim, "/res/", 10, "photos.zip",
                               zx::testing::MakeZip({{"frames/frame1.txt", "frame"}, {"sample.txt", "sample"}}));
  zx::testing::SimOrderPages pages(sim, {}, "/onlineprint/deleteorder.aspx");

  // A local catalogue as the installer leaves it.
  const fs::path data = zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix/OnlinePrint/Demo/Order";
  fs::create_directories(data);
  zx::testing::WriteBytes(data / "S1_encatalog.xml", Catalogue());

  void* out = nullptr;
  if (CreateOPRObject(&CLSID_CorvelManager, &out) != 0 || !out) return Fail("no manager");
  auto* manager = static_cast<ICorvelManager*>(out);
  bool ok = true;
  std::printf("Starting the print-service manager\n");
  size_t from = Reports();
  if (manager->Start(L"gm-demo", L"Demo", L"1.0", L"en", L"Demo", L"Order", &OnProgress, 0, &OnResources, &OnResource,
                     &KeepAll, 0, nullptr, L"S1", nullptr, nullptr, nullptr, 0) != 0 ||
      WaitFor(eSSDReady, from) != 0)
    ok = Fail("the manager did not start");
  if (ok) {
    std::printf("Updating the catalogue and the product resources\n");
    from = Reports();
    manager->UpdateNow();
    if (WaitFor(eSSDResDownloadsOver, from) != 0) ok = Fail("the resources did not download");
    CCorvelManager::From(manager)->JoinResourceWork();
    wchar_t res[260] = {};
    unsigned length = 260;
    manager->GetFolders(nullptr, nullptr, res, &length);
    for (const char* file : {"0/common.txt", "10/info.txt", "10/frames/frame1.txt", "10/sample.txt"}) {
      const bool there = fs::exists(zx::ToPath(res) / file);
      std::printf("  %s %s\n", there ? "present:" : "MISSING:", file);
      ok = ok && there;
    }
  }
  CRef<CCart> cart;
  if (ok) {
    ICart* c = nullptr;
    if (manager->GetCart(&c, L"s1") != 0) ok = Fail("no cart");
    else cart.Attach(CCart::From(c));
  }
  if (ok) {
    std::printf("Filling the cart: two prints of one photo and a photo book\n");
    CRef<CCartItem> print(new CCartItem());
    print->SetProductId(10);
    print->SetQuantity(2);
    print->CreateBundle(0, eResourceJpg, L"Beach", L"/photos/beach.jpg", 0, 0);
    CRef<CCartItem> book(new CCartItem());
    book->SetProductId(20);
    book->SetQuantity(1);
    book->CreateBundle(0, eResourcePdf, L"Holiday", L"/photos/holiday.pdf", 0, 0);
    for (CCartItem* item : {print.Get(), book.Get()}) {
      CRef<CCustomItem> custom(new CCustomItem());
      custom->AddCartItem(item);
      cart->AddCustomItem(custom.Get());
    }
    cart->SetOrderAccount(L"ann@example.com");
    std::printf("Checking out through the checkout plug-in\n");
    const int32_t result = cart->CheckOut(&OnCheckOut, 0, 0, 0, 0, nullptr);
    std::printf("  checkout result %d\n", result);
    if (result != 0) ok = Fail("the checkout failed");
  }
  if (ok) {
    const CCart::OrderRecord record = cart->Record();
    IHistoryManager* history = nullptr;
    manager->GetHistoryManager(&history);
    const std::wstring root = CHistoryManager::From(history)->NewRoot();
    history->Release();
    const fs::path stats = zx::ToPath(root) / "history" / "orderstats.xml";
    std::printf("The order history (%s):\n%s", stats.string().c_str(), zx::testing::ReadBytes(stats).c_str());
    if (zx::testing::ReadBytes(stats).find("state=\"submited\"") == std::string::npos) ok = Fail("no submitted order");
    const fs::path recordFile = work / "Ordova.record";
    for (int i = 0; i < 6000 && !fs::exists(recordFile); ++i) std::this_thread::sleep_for(10ms);
    const std::string started = fs::exists(recordFile) ? zx::testing::ReadBytes(recordFile) : std::string();
    std::printf("The order upload manager was started as (folder, arguments): %s", started.c_str());
    if (started.find("-upload") == std::string::npos) ok = Fail("the order upload manager did not start");
    std::printf("Order %s, total %.2f, %zu submission(s) at the print service\n",
                zx::WideToUtf8(record.orderId).c_str(), record.total, pages.Submissions().size());
  }
  manager->Stop();
  manager->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: corvel-order WORK-FOLDER CHECKOUT-PLUGIN ORDOVA\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  fs::create_directories(work / "root");
  setenv("ZENTRIX_ROOT", (work / "root").c_str(), 1);
  setenv("ZX_ORDOVA_RECORD", (work / "Ordova.record").c_str(), 1);
  const bool ok = Run(work, fs::absolute(argv[2]), fs::absolute(argv[3]));
  std::printf(ok ? "One order went through end to end.\n" : "The order did not go through.\n");
  return ok ? 0 : 1;
}
