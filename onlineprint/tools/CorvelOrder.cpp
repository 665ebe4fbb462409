// corvel-order store STORE-FOLDER
// corvel-order order WORK-FOLDER CHECKOUT-PLUGIN ORDOVA PROJECT
//
// One order end to end against the print-service simulator (zx-printsim
// --orders --uploads) on 127.0.0.1 port 80, meant for a private network
// namespace. "store" writes the store folder the simulator serves: the
// catalogue, the resource-version list and the product resources. "order"
// starts a print-service manager on a local catalogue, updates it and
// downloads the product resources, puts PROJECT (a saved project) into a
// cart as a photo book and checks it out through the checkout plug-in (the
// scripted stand-in). The history manager then starts the order upload
// manager ORDOVA, which packs the project and uploads the package; the
// order ends when the history says it is completed. Everything else is
// written under WORK-FOLDER. Each step is printed; exit status 0 when every
// step did what it should.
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Guards g_reports. The progress callback fills the list while Run may be asleep in WaitFor, and
// g_changed wakes that wait.
std::mutex g_lock;
std::condition_variable g_changed;
// Pairs of result and step, in that order. Entries are appended and not taken out, so an index got
// from Reports still marks the same place when WaitFor uses it later.
std::vector<std::pair<int32_t, int32_t>> g_reports;

// Appends under the lock before notifying, so a WaitFor that wakes up finds the new report in the
// list. The print comes first and is flushed, which keeps the output current while Run waits.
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

// The value is a pointer to a wide string for code 1298 and is read as one there alone; for other
// codes just the number is printed, as nothing here says what their value holds.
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
  // The value that stays when the minute runs out. Callers compare with 0, so a timeout counts as
  // a failure just like a bad result.
  int32_t result = -99;
  // The predicate is tested before the first sleep as well, so a report that came between the
  // caller's Reports and this wait is still found.
  g_changed.wait_for(hold, 60s, [&] {
    // With reports (0, A), (5, B), (0, B) and `from` 1, waiting for B gives 5: the first match
    // from there on wins. Starting at 0 instead could take a report left by an earlier operation.
    for (size_t i = from; i < g_reports.size(); ++i)
      if (g_reports[i].second == step) return result = g_reports[i].first, true;
    return false;
  });
  return result;
}

// Take this mark before starting the operation to be waited for. Taken afterwards, it could lie
// behind a report that had already arrived, and WaitFor would then run into its timeout.
size_t Reports() {
  std::lock_guard hold(g_lock);
  return g_reports.size();
}

// The one catalogue text for both sides: WriteStore serves it and Run puts it down as the local
// copy, so the two agree on server version 1 and retailer code S1. Product 20, the photo book of
// vendor 4, is the one Run orders.
std::string Catalogue() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors><vendor id=\"3\" name=\"PrintCo\" "
         "uploadsite=\"127.0.0.1\" Port=\"80\"/><vendor id=\"4\" name=\"BookCo\" uploadsite=\"127.0.0.1\" Port=\"80\"/></vendors>\n<setting>"
         "<retailercode>S1</retailercode><region>eu</region><resourceserver>127.0.0.1</resourceserver>"
         "<customresource>/res/</customresource><serverversion>1</serverversion><symbol>$</symbol>"
         "<currency>USD</currency><countrycode>USA</countrycode></setting>\n<regions/><billingregions/><iccs/>\n"
         "<catalogs><catalog id=\"1\" code=\"Prints\"><product id=\"10\" vid=\"3\" name=\"Print 10x15\"/></catalog>"
         "<catalog id=\"2\" code=\"Books\"><product id=\"20\" vid=\"4\" name=\"Photo book\"/></catalog></catalogs>\n"
         "</catalog>\n";
}

// The resource versions by product id. Id 0 goes with the common files under res/0 and id 10 with
// those under res/10; WriteStore puts no files down for id 20, and Run expects none.
std::string Versions() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sales version=\"1\" language=\"en\"><catalog serverversion=\"1\" "
         "latestdate=\"2026-12-12\" site=\"127.0.0.1\"/><currency>USD</currency><region>eu</region><resource>"
         "<product id=\"0\" resversion=\"1\"/><product id=\"10\" resversion=\"2\"/><product id=\"20\" "
         "resversion=\"1\"/></resource></sales>\n";
}

// Returns false so that a caller can print the reason and give up in one expression, either as a
// return value or by assigning it to `ok`.
bool Fail(const char* what) {
  std::printf("FAILED: %s\n", what);
  return false;
}

// The order's state in the history file, empty while it is not there.
std::string HistoryState(const fs::path& stats, const std::string& orderId) {
  std::error_code ec;
  if (!fs::is_regular_file(stats, ec)) return {};
  const std::string text = zx::testing::ReadBytes(stats);
  // The closing quote is part of the search text, so order 12 does not match an entry with id 123.
  const size_t at = text.find("id=\"" + orderId + "\"");
  if (at == std::string::npos) return {};
  // Widens the hit to its whole tag, so that the state is looked for in this order's element and
  // not in a neighbour's. The state may stand before or after the id.
  const size_t open = text.rfind('<', at), close = text.find('>', at);
  const std::string element = text.substr(open, close - open);
  const size_t state = element.find(" state=\"");
  if (state == std::string::npos) return {};
  // Skips the 8 characters of the searched text, its leading space included. From id="7"
  // state="completed" the rest up to the next quote is completed.
  const size_t from = state + 8;
  return element.substr(from, element.find('"', from) - from);
}

// The path the history holds for the order's resource (the package once
// packed); empty when it lists none (a completed order keeps no resources).
std::string ResourcePath(const fs::path& stats) {
  std::error_code ec;
  if (!fs::is_regular_file(stats, ec)) return {};
  const std::string text = zx::testing::ReadBytes(stats);
  // Takes the first resource element in the file, whichever order it belongs to; Run places a
  // single order.
  const size_t resource = text.find("<resource ");
  const size_t at = resource == std::string::npos ? std::string::npos : text.find(" path=\"", resource);
  if (at == std::string::npos) return {};
  // The searched text is 7 characters long, so the value starts at `at` + 7 and runs to the next
  // quote.
  return text.substr(at + 7, text.find('"', at + 7) - at - 7);
}

// The paths have to match what the clients are told elsewhere: the onlineprint pages are the
// catalogurl and cataversionurl of the settings Run writes, and res is the customresource folder
// of the catalogue.
bool WriteStore(const fs::path& store) {
  zx::testing::WriteBytes(store / "onlineprint/hosts.aspx",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hosts><webhost>127.0.0.1</webhost>"
                          "<region>eu</region><serverversion>1</serverversion><retailercode>S1</retailercode>"
                          "</hosts>\n");
  zx::testing::WriteBytes(store / "onlineprint/catalog.aspx", Catalogue());
  zx::testing::WriteBytes(store / "onlineprint/cataversion.aspx", Versions());
  zx::testing::WriteBytes(store / "res/0/common.txt", "common resources\n");
  zx::testing::WriteBytes(store / "res/10/info.txt", "prints 10x15\n");
  // Run looks for frames/frame1.txt and sample.txt directly in the folder of product 10, so its
  // check passes when the archive has been unpacked there and not merely downloaded.
  zx::testing::WriteBytes(store / "res/10/photos.zip",
                          zx::testing::MakeZip({{"frames/frame1.txt", "frame"}, {"sample.txt", "sample"}}));
  std::printf("Store folder %s written\n", store.c_str());
  return true;
}

// Until the manager exists a failure returns at once. From then on failures clear `ok` and the
// later stages are skipped, so that control still reaches Stop and Release at the end.
bool Run(const fs::path& work, const fs::path& plugin, const fs::path& ordova, const fs::path& project) {
  const fs::path program = work / "program";
  fs::create_directories(program);
  // The file lists name what WriteStore puts under res: info.txt and photos.zip for a product,
  // common.txt for the common folder. The sites all point at the simulator. The plug-in is named
  // without its folder.
  zx::testing::WriteBytes(program / "ZirarOrire.set",
                          "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\n"
                          "catalogurl=/onlineprint/catalog.aspx\ncataversionurl=/onlineprint/cataversion.aspx\n"
                          "webbillingsite=127.0.0.1\ndeletesite=127.0.0.1\n"
                          "orderstatussite=127.0.0.1\ncompletesite=127.0.0.1\nfilesizesite=127.0.0.1\nresfilelist=info.txt;photos.zip;\ncommfilelist=common.txt;\n"
                          "modulename=" + plugin.filename().string() + "\nplugin=" + plugin.filename().string() + "\n");
  COPRSettings::SetLibraryFolderForTests(program);
  // Where the order upload manager is started from, as the installer records it.
  const std::wstring key = L"SOFTWARE\\Zentrix\\Vurarid Daemon";
  // The quotes keep a path with spaces together as one word, apart from the -upload argument
  // behind it.
  zx::registry::WriteString(zx::registry::Hive::Machine, key, L"OPHistory",
                            L"\"" + zx::FromPath(ordova) + L"\" -upload");
  zx::registry::WriteString(zx::registry::Hive::Machine, key, L"OPHistoryStartFrom", zx::FromPath(ordova.parent_path()));

  // Loaded here by its full path to reach its script function. The module is a local of Run, so it
  // stays in scope through the checkout and until the function returns.
  zx::Module module(zx::FromPath(plugin));
  if (!module.loaded()) return Fail("the checkout plug-in does not load");
  // The script has to be set before CheckOut runs the plug-in further down.
  module.function<void (*)(const char*)>("ZxCheckOutStandIn_SetScript")("post=1\nevent=1283\n");

  // A local catalogue as the installer leaves it.
  const fs::path data = zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix/OnlinePrint/Demo/Order";
  fs::create_directories(data);
  zx::testing::WriteBytes(data / "S1_encatalog.xml", Catalogue());

  void* out = nullptr;
  if (CreateOPRObject(&CLSID_CorvelManager, &out) != 0 || !out) return Fail("no manager");
  auto* manager = static_cast<ICorvelManager*>(out);
  bool ok = true;
  std::printf("Starting the print-service manager\n");
  // Marked before Start, because the ready report may arrive before Start has returned.
  size_t from = Reports();
  // WaitFor runs only when Start returned 0, so a refused start fails at once instead of after a
  // minute. A ready report with a result other than 0 counts as a failure too.
  if (manager->Start(L"gm-demo", L"Demo", L"1.0", L"en", L"Demo", L"Order", &OnProgress, 0, &OnResources, &OnResource,
                     &KeepAll, 0, nullptr, L"S1", nullptr, nullptr, nullptr, 0) != 0 ||
      WaitFor(eSSDReady, from) != 0)
    ok = Fail("the manager did not start");
  if (ok) {
    std::printf("Updating the catalogue and the product resources\n");
    from = Reports();
    manager->UpdateNow();
    if (WaitFor(eSSDResDownloadsOver, from) != 0) ok = Fail("the resources did not download");
    // Joined before the folder is looked at, so that the check below does not run alongside the
    // resource work.
    CCorvelManager::From(manager)->JoinResourceWork();
    wchar_t res[260] = {};
    // Passed by address with the room in `res`, 260 characters, as its starting value.
    unsigned length = 260;
    manager->GetFolders(nullptr, nullptr, res, &length);
    for (const char* file : {"0/common.txt", "10/info.txt", "10/frames/frame1.txt", "10/sample.txt"}) {
      // The loop goes on after a missing file, so one run lists everything that is absent; a
      // single miss is enough to clear `ok`.
      const bool there = fs::exists(zx::ToPath(res) / file);
      std::printf("  %s %s\n", there ? "present:" : "MISSING:", file);
      ok = ok && there;
    }
  }
  // Declared outside the block because three later stages use it: filling, checking out and
  // reading the order record. It stays empty when an earlier stage failed, and those stages are
  // then skipped.
  CRef<CCart> cart;
  if (ok) {
    ICart* c = nullptr;
    if (manager->GetCart(&c, L"s1") != 0) ok = Fail("no cart");
    else cart.Attach(CCart::From(c));
  }
  if (ok) {
    std::printf("Filling the cart: the project %s as a photo book\n", project.c_str());
    // The cart item carries the product, the quantity and the project file; it goes into a custom
    // item, and that one goes into the cart. Id 20 has to be a product of the catalogue.
    CRef<CCartItem> book(new CCartItem());
    book->SetProductId(20);
    book->SetQuantity(1);
    book->CreateBundle(0, eResourceJpg, L"Holiday", zx::FromPath(project).c_str(), 0, 0);
    CRef<CCustomItem> custom(new CCustomItem());
    custom->AddCartItem(book.Get());
    cart->AddCustomItem(custom.Get());
    cart->SetOrderAccount(L"ann@example.com");
    std::printf("Checking out through the checkout plug-in\n");
    const int32_t result = cart->CheckOut(&OnCheckOut, 0, 0, 0, 0, nullptr);
    std::printf("  checkout result %d\n", result);
    if (result != 0) ok = Fail("the checkout failed");
  }
  if (ok) {
    // Read after the checkout has succeeded; its order id is the key for finding the order in the
    // history file.
    const CCart::OrderRecord record = cart->Record();
    const std::string orderId = zx::WideToUtf8(record.orderId);
    IHistoryManager* history = nullptr;
    manager->GetHistoryManager(&history);
    const std::wstring root = CHistoryManager::From(history)->NewRoot();
    history->Release();
    const fs::path stats = zx::ToPath(root) / "history" / "orderstats.xml";
    std::printf("Order %s, total %.2f: the order upload manager packs and uploads it\n", orderId.c_str(),
                record.total);
    // The upload manager is a program of its own: the history file is what it tells.
    std::string state = HistoryState(stats, orderId), shown, resource, named;
    // A steady clock, so a change of the system time neither shortens nor stretches the five
    // minutes.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    for (;;) {
      // Prints a state when it differs from the last one shown. Both start out empty, so nothing
      // is printed while the order is not in the file yet.
      if (state != shown) std::printf("  history: %s\n", (shown = state).c_str());
      if (!resource.empty() && resource != named) std::printf("  history: the resource is %s\n", (named = resource).c_str());
      std::fflush(stdout);
      // Tested after the printing, so the final state is shown before the loop ends. Running out
      // of time leaves the last state in place, which then fails the comparison with completed
      // below.
      if (state == "completed" || state == "failed" || state == "canceled" || state == "Unload Expired" ||
          std::chrono::steady_clock::now() > deadline)
        break;
      std::this_thread::sleep_for(20ms);
      state = HistoryState(stats, orderId);
      // An empty answer does not overwrite the last path seen, since the entry goes away once the
      // order is completed.
      if (const std::string path = ResourcePath(stats); !path.empty()) resource = path;
    }
    // Printed for a failed order too, where the file is the main trace of what the upload manager
    // did.
    std::printf("The order history (%s):\n%s", stats.string().c_str(), zx::testing::ReadBytes(stats).c_str());
    if (state != "completed") ok = Fail("the order was not completed");
  }
  // Reached after success and failure alike once the manager was created; it is stopped before its
  // reference is given up.
  manager->Stop();
  manager->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths are made absolute here and for Run, so they keep their meaning in a program that is
  // started from another folder.
  if (argc == 3 && std::string(argv[1]) == "store") return WriteStore(fs::absolute(argv[2])) ? 0 : 1;
  if (argc != 6 || std::string(argv[1]) != "order") {
    std::fprintf(stderr,
                 "usage: corvel-order store STORE-FOLDER\n"
                 "       corvel-order order WORK-FOLDER CHECKOUT-PLUGIN ORDOVA PROJECT\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[2]);
  fs::create_directories(work / "root");
  // Set before Run, which writes the registry values and the local catalogue. Programs started
  // from this process inherit it, and the 1 replaces a value that was there before.
  setenv("ZENTRIX_ROOT", (work / "root").c_str(), 1);
  const bool ok = Run(work, fs::absolute(argv[3]), fs::absolute(argv[4]), fs::absolute(argv[5]));
  std::printf(ok ? "One order went through end to end.\n" : "The order did not go through.\n");
  return ok ? 0 : 1;
}
