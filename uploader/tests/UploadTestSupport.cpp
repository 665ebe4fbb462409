/*
 * Runs the real application object against a print-service simulator, with packing scripted and
 * the outcome read back from disk. SetUp points the entry table, settings and report state at test
 * values and then builds the application; a test writes a history, calls RunUploads and checks
 * attributes, requests and traces. The packer reads and updates one process-wide PackerScript,
 * which SetUp replaces with a fresh one, so a test must configure it after SetUp.
 */
#include "tests/UploadTestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/AppConfig.h"
#include "platform/xml/XmlHelper.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "tests/packer/PackerObject.h"
#include "upload/UploadContext.h"
#include "util/ServerContactAgent.h"

namespace upload_test {

PackerScript& Script() {
  static PackerScript script;
  return script;
}

namespace {

class TestPacker final : public upload_test::PackerObject<TestPacker> {
 public:
  // Returns 0 with the package path in packed, 1 when the progress callback answers 0, and 106 for
  // a scripted failure. The call is counted and onPack run before any of these, so a cancelled
  // pack still raises packs but uses up none of failuresLeft.
  int32_t Export4UploadPrint(const wchar_t* project, PZPackProgressProc progress, void* user, wchar_t packed[260],
                             const wchar_t* log) override {
    PackerScript& s = Script();
    ++s.packs;
    s.projects.push_back(project);
    if (s.onPack) s.onPack(project);
    for (int p : {0, 50, 100})
      if (progress && progress(p, user) == 0) return 1;
    fs::path path = zx::ToPath(project);
    if (s.failuresLeft > 0) {
      --s.failuresLeft;
      if (log)
        zx::testing::WriteBytes(zx::ToPath(log), "packing\n[LostFilesS]\r\n/media/usb/a.jpg\r\n/media/usb/b.jpg\n[LostFilesE]\n");
      return 106;
    }
    path.replace_extension(".jpg");
    zx::testing::WriteBytes(path, PackageBytes(s.packageSize, 11));
    const std::wstring out = zx::FromPath(path);
    // wcsncpy adds no terminator when the path has 259 characters or more, hence the explicit one
    // in the last slot; a longer path is cut.
    wcsncpy(packed, out.c_str(), 259);
    packed[259] = L'\0';
    return 0;
  }
};

}  // namespace

IPZUploadPacker* CreateTestPacker() { return new TestPacker(); }

const fs::path& CorvelFolder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() / ("ordova-tests-corvel-" + std::to_string(::getpid()));
    fs::create_directories(f);
    fs::copy_file(CORVEL_LIBRARY, f / "libCorvel.so", fs::copy_options::overwrite_existing);
    return f;
  }();
  // Registered once the path is made, so that it runs before the path's own
  // end (a cleanup registered while making it ran after, on a gone path, and
  // left 25 MB in the temporary folder per run).
  static const bool cleanup = std::atexit([] {
    // With an error_code, a failed removal is reported rather than thrown; an exception leaving an
    // atexit handler would end the process through std::terminate.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }) == 0;
  (void)cleanup;
  return folder;
}

bool NetworkOnline() {
  // Only ever inside the tests' private network namespace (netns-run).
  zx::testing::RunProgram("/usr/sbin/ip", {"link", "add", "zxo0", "type", "veth", "peer", "name", "zxo1"});
  // A veth end gains carrier only when its peer is up too, so both ends are raised before LOWER_UP
  // is looked for on zxo0.
  zx::testing::RunProgram("/usr/sbin/ip", {"link", "set", "zxo0", "up"});
  zx::testing::RunProgram("/usr/sbin/ip", {"link", "set", "zxo1", "up"});
  for (int i = 0; i < 500; ++i) {
    if (zx::testing::RunProgram("/usr/sbin/ip", {"link", "show", "zxo0"}).find("LOWER_UP") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void WriteCorvelSettings(const fs::path& folder, const std::string& lines) {
  zx::testing::WriteBytes(folder / "ZirarOrire.set", "[ZozezevUzozu]\n" + lines);
}

void UploadFixture::SetUp() {
  RootedTest::SetUp();
  zx::SetDebugSink([this](std::wstring_view line) {
    std::lock_guard lock(traceLock);
    traces.emplace_back(line);
  });
  sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"),
                                                       zx::testing::PrintServiceSim::Options{.https = false});
  sim->ServeUploads(File("held"));
  zx::testing::SimOrderStatus status;
  status.orderId = "O1";
  status.attributes = {{"transactionid", "T1"}};
  sim->SetOrder(status);
  status.orderId = "O2";
  status.attributes = {{"transactionid", "T2"}};
  sim->SetOrder(status);

  // The static handle loads the library once per process and is never closed, so any state inside
  // it carries over from test to test. The settings file, by contrast, is written again for each
  // test.
  static void* corvel = dlopen((CorvelFolder() / "libCorvel.so").c_str(), RTLD_NOW);
  ASSERT_NE(corvel, nullptr) << dlerror();
  WriteCorvelSettings(CorvelFolder(), kCorvelSettings);
  Entries().createObject = reinterpret_cast<PFN_CreateOPRObject>(dlsym(corvel, "CreateOPRObject"));
  Entries().packCreator = &CreateTestPacker;
  Entries().packInit = [](const void*) {};
  Script() = PackerScript{};

  AppConfig& c = AppSettings();
  ReadAppConfigFrom(c, File("none.set"));
  for (std::wstring* site : {&c.uploadSite, &c.completeSite, &c.fileSizeSite, &c.orderStatusSite, &c.canUploadSite})
    *site = L"127.0.0.1";
  c.appClass.clear();
  c.appCaption.clear();
  {
    std::lock_guard lock(Report().lock);
    Report().currentOrderId.clear();
    Report().lastPercent = 0;
    Report().noticeMode = 0;
  }
  app = std::make_unique<COPHistApp>();
}

// The application goes first, while the simulator and the trace sink still stand. The sink is
// removed after both, so lines traced while they close still have a target, and before the fixture
// dies, since its lambda holds this.
void UploadFixture::TearDown() {
  app.reset();
  if (HasFailure()) {
    std::lock_guard lock(traceLock);
    for (const auto& line : traces) std::fprintf(stderr, "trace: %s\n", zx::WideToUtf8(line).c_str());
  }
  sim.reset();
  zx::SetDebugSink(nullptr);
  RootedTest::TearDown();
}

fs::path UploadFixture::History(const std::string& user) const {
  return root() / "AppData/Zentrix/CRF2" / user / "history" / "orderstats.xml";
}

// Attribute text goes in as given, so it must already be valid inside XML quotes. Order ids also
// name files: O1 gets O1.xml beside orderstats.xml, so orders in one history need different ids.
void UploadFixture::WriteHistory(const std::vector<Order>& orders, const std::string& user) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n";
  for (const Order& o : orders) {
    xml += "  <order version=\"2.0\" id=\"" + o.id + "\" random=\"" + o.random + "\" transactionid=\"" +
           o.transaction + "\" state=\"" + o.state + "\">\n    <port>" + std::to_string(o.port) + "</port>\n    <uploadsite>127.0.0.1</uploadsite><completesite>127.0.0.1</completesite>\n"
           "    <orderstatussite>127.0.0.1</orderstatussite><filesizesite>127.0.0.1</filesizesite>\n    <bundles>\n";
    for (const Bundle& b : o.bundles) {
      xml += "      <bundle id=\"" + std::to_string(b.id) + "\" reorder=\"" + std::to_string(b.reorder) + "\">\n";
      for (const Resource& r : b.resources) {
        xml += "        <resource id=\"" + std::to_string(r.id) + "\" type=\"" + r.type + "\"";
        // A Resource with id 3 and nothing else set gets only id 3, type 1 and title t3; a flag of
        // 0 is left out rather than written.
        if (!r.path.empty()) xml += " path=\"" + r.path + "\"";
        if (r.flag) xml += " flag=\"" + std::to_string(r.flag) + "\"";
        if (!r.state.empty()) xml += " state=\"" + r.state + "\"";
        xml += " title=\"t" + std::to_string(r.id) + "\"/>\n";
      }
      xml += "      </bundle>\n";
    }
    xml += "    </bundles>\n  </order>\n";
    zx::testing::WriteBytes(History(user).parent_path() / (o.id + ".xml"),
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<history><order><shipaddresses/></order></history>\n");
  }
  xml += "</orderstatus>\n";
  zx::testing::WriteBytes(History(user), xml);
}

namespace {

// The caller supplies doc, so it outlives the returned node. A file that can't be loaded and an id
// that isn't there both give an invalid node; of duplicate ids the first wins.
CXmlNode FindOrderNode(CXmlDoc& doc, const fs::path& file, const std::string& id) {
  if (!doc.LoadFile(zx::FromPath(file).c_str())) return {};
  for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
    std::wstring value;
    if (n.IsName(L"order") && n.GetAttr(L"id", value) && value == zx::Utf8ToWide(id)) return n;
  }
  return {};
}

}  // namespace

std::string UploadFixture::OrderAttr(const std::string& id, const char* name, const std::string& user) const {
  CXmlDoc doc;
  CXmlNode n = FindOrderNode(doc, History(user), id);
  std::wstring value;
  if (!n.IsValid() || !n.GetAttr(zx::Utf8ToWide(name).c_str(), value)) return "<none>";
  return zx::WideToUtf8(value);
}

// Searches the bundles in file order and stops at the first resource with this id, even when it
// lacks the attribute, so ids should differ across bundles.
std::string UploadFixture::ResourceAttr(const std::string& id, int resource, const char* name,
                                        const std::string& user) const {
  CXmlDoc doc;
  CXmlNode n = FindOrderNode(doc, History(user), id);
  CXmlNode bundles;
  if (!n.IsValid() || !n.FindChild(L"bundles", bundles)) return "<none>";
  for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling())
    for (CXmlNode r = b.FirstChild(); r.IsValid(); r = r.NextSibling()) {
      int32_t rid = 0;
      std::wstring value;
      if (r.IsName(L"resource") && r.GetAttrInt(L"id", rid) && rid == resource)
        return r.GetAttr(zx::Utf8ToWide(name).c_str(), value) ? zx::WideToUtf8(value) : "<none>";
    }
  return "<none>";
}

// Also false when the file or the order itself is missing; OrderAttr on the id tells the cases
// apart.
bool UploadFixture::HasBundles(const std::string& id, const std::string& user) const {
  CXmlDoc doc;
  CXmlNode n = FindOrderNode(doc, History(user), id);
  CXmlNode bundles;
  return n.IsValid() && n.FindChild(L"bundles", bundles);
}

// exitCode changes only when Refresh finds work; otherwise it keeps its earlier value, -1 in a new
// fixture. A timeout returns true as well, because the watchdog merely posts a quit with 99, so a
// test should check exitCode too.
bool UploadFixture::RunUploads(int timeoutMs) {
  zx::Hwnd tray = zx::CreateMessageWindow(
      kTrayClass, kTrayCaption, [this](zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        bool handled = false;
        const intptr_t result = app->HandleMessage(hwnd, message, wParam, lParam, &handled);
        return handled ? result : zx::DefWindowProc(hwnd, message, wParam, lParam);
      });
  app->SetTray(tray);
  bool ran = false;
  if (app->Manager().Refresh(tray)) {
    ran = true;
    const uintptr_t watchdog = zx::SetTimer(nullptr, 0, static_cast<uint32_t>(timeoutMs),
                                            [](zx::Hwnd, uint32_t, uintptr_t, uint32_t) { zx::PostQuitMessage(99); });
    exitCode = zx::RunMessageLoop();
    // A timer left running could post its quit into a later loop on this thread.
    zx::KillTimer(nullptr, watchdog);
  }
  app->ExitInstance();
  zx::DestroyWindow(tray);
  return ran;
}

std::vector<std::string> UploadFixture::Requests() const {
  std::vector<std::string> out;
  for (const auto& ex : sim->exchanges()) {
    // An orderstatus request is dropped only when its text lacks version 2.0; one that carries it
    // stays in the list.
    if (ex.path == zx::testing::PrintServiceSim::kOrderStatusPath && ex.operation == "orderstatus" &&
        ex.request.find("version=\"2.0\"") == std::string::npos)
      continue;
    out.push_back(ex.query.empty() ? ex.path : ex.path + "?" + ex.query);
  }
  return out;
}

// Compares whole lines, so a fragment of a trace doesn't match.
bool UploadFixture::HasTrace(const std::wstring& text) {
  std::lock_guard lock(traceLock);
  for (const auto& line : traces)
    if (line == text) return true;
  return false;
}

}  // namespace upload_test
