// The order history of 10,000 orders (about 8 MB of "orderstats.xml"): the
// history manager's Load, and a status refresh that applies the simulated
// print service's answer for every order, beside `xmllint --noout` of the
// same files in the same run. Prints each time (best of 3) and the ratio
// (ours over xmllint's). The simulator listens on port 80 of a private
// network namespace, so it needs root.
//
//   history_bench [orders]
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "history/HistoryManager.h"
#include "onlineprint/Corvel.h"
#include "onlineprint/Network.h"
#include "settings/OPRSettings.h"
#include "testing/PrintServiceSim.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using zx::bench::EnterPrivateNetwork;

// Makes the parent folders first, since ofstream creates none. The stream is a temporary that
// closes at the end of its statement, so the whole text has left the program's buffers before the
// next step reads the file.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An entry as the checkout writes them, about 800 bytes.
std::string Entry(int i) {
  const std::string n = std::to_string(i);
  // The index drives every varying field, so the same count always gives the same file. Entry 123
  // has id "ORD123", total 10 + 123 % 90 = 43, written "43.50", and account user23. The id must
  // match the one used for the order's own file and for the simulator's order in main.
  return "  <order version=\"2.0\" id=\"ORD" + n + "\" state=\"submited\" total=\"" + std::to_string(10 + i % 90) +
         ".50\" random=\"R" + n + "\" time=\"2024-01-02 03:04:05\" transactionid=\"T" + n +
         "\" reqcurrency=\"1\" symbol=\"\xEF\xBF\xA5\" code=\"CHN\" language=\"zh\" pickup=\"0\">\n"
         "    <account>user" + std::to_string(i % 50) + "@example.com</account>\n"
         "    <uploadsite>upload.example.com</uploadsite>\n    <uploadurl>/onlineprint/fileuploader.aspx</uploadurl>\n"
         "    <filesizesite>upload.example.com</filesizesite>\n    <filesizeurl>/onlineprint/filesize.aspx</filesizeurl>\n"
         "    <Port>443</Port>\n    <completesite>upload.example.com</completesite>\n"
         "    <completeurl>/onlineprint/completeorder.aspx</completeurl>\n    <orderstatussite>127.0.0.1</orderstatussite>\n"
         "    <orderstatusurl>/onlineprint/orderstatus.aspx</orderstatusurl>\n"
         "    <address>\n      <name>Li Wei</name>\n      <street>1 Long Road</street>\n    </address>\n"
         "    <bundles>\n      <bundle id=\"1\" customid=\"0\" orderbundleid=\"" + n + "\">\n"
         "        <resource id=\"1\" title=\"Book " + n + "\" type=\"jpg\" path=\"/home/u/Projects/" + n +
         ".jpg\" flag=\"0\"/>\n      </bundle>\n    </bundles>\n  </order>\n";
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Best of three runs, in seconds. One process parses all the files in turn, so the figure holds a
// single start-up however many are given. The first run that fails ends the measurement with -1
// instead of a time.
double Xmllint(const std::vector<std::string>& files) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    // --huge lifts the parser's built-in size limits, which large inputs could otherwise reach.
    std::vector<std::string> args = {"xmllint", "--noout", "--huge"};
    args.insert(args.end(), files.begin(), files.end());
    const zx::bench::Run run = zx::bench::Measure(args);
    if (!run.ok) return -1;
    best = std::min(best, run.seconds);
  }
  return best;
}

// The last argument carries the address of main's failure counter as an integer. That counter must
// outlive the refresh calls; a non-zero code adds one to it.
void RefreshDone(int32_t code, intptr_t, intptr_t user) {
  if (code != 0) *reinterpret_cast<int*>(user) += 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Done before anything is written, so a refusal leaves no work folder behind, and before the
  // simulator below takes its port.
  if (!EnterPrivateNetwork()) {
    std::fprintf(stderr, "history_bench: needs a private network namespace (run as root)\n");
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("history_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  ::setenv("ZENTRIX_ROOT", work.c_str(), 1);
  // The port here equals the httpPort given to the simulator below; change both together.
  Write(work / "program/ZirarOrire.set", "[ZozezevUzozu]\nport=80\n");
  COPRSettings::SetLibraryFolderForTests(work / "program");

  const fs::path history = work / "AppData/Zentrix/CRF2/Craftory/history";
  std::string stats = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n";
  // An order appears twice on disk: as an entry in the shared text, and as a small file named
  // after its id. The shared text is written once, after the loop.
  for (int i = 0; i < orders; ++i) {
    stats += Entry(i);
    Write(history / ("ORD" + std::to_string(i) + ".xml"), "<history><order><shipaddresses/></order></history>\n");
  }
  stats += "</orderstatus>\n";
  const fs::path statsFile = history / "orderstats.xml";
  Write(statsFile, stats);
  std::printf("orderstats.xml: %d orders, %.1f MB\n", orders, double(stats.size()) / 1e6);

  // One pointer receives every created object. Each is cast and kept under its own name before the
  // next creation overwrites it.
  void* out = nullptr;
  CreateOPRObject(&CLSID_OPRSettings, &out);
  auto* settings = static_cast<IOPRSettings*>(out);
  settings->Init(L"Bench", nullptr, L"gm", L"Bench", L"1", L"en", L"S");

  // ---- Load ----
  double load = 1e9;
  size_t loaded = 0;
  // A new manager each round keeps one round's list from helping the next. Creation, counting and
  // release stay outside the two clock readings, so only Load is timed. The settings object is
  // shared by all rounds and released once at the end.
  for (int i = 0; i < 3; ++i) {
    CreateOPRObject(&CLSID_HistoryManager, &out);
    auto* manager = static_cast<IHistoryManager*>(out);
    manager->SetSettings(settings);
    const auto start = Clock::now();
    manager->Load();
    load = std::min(load, Seconds(start));
    IObjectList* list = nullptr;
    manager->GetOrders(&list);
    // Taken from the last round and printed, so a load that dropped entries shows beside its time.
    loaded = list->GetCount();
    list->Release();
    manager->Release();
  }
  const double lintStats = Xmllint({statsFile.string()});
  std::printf("Load: %.3f s (%zu orders), xmllint --noout: %.3f s, ratio %.2f (goal 2)\n", load, loaded, lintStats,
              load / lintStats);

  // ---- Refresh ----
  zx::testing::PrintServiceSim sim(work / "store", zx::testing::PrintServiceSim::Options{.httpPort = 80, .https = false});
  // The orders cycle through these seven values: order 0 gets 1, order 6 gets -3 and order 7 gets
  // 1 again. The modulus below must equal the array's length.
  const int statuses[] = {1, 2, 3, 8, 4, 12, -3};
  for (int i = 0; i < orders; ++i)
    sim.SetOrder({.orderId = "ORD" + std::to_string(i),
                  .status = statuses[i % 7],
                  .statusName = "status " + std::to_string(statuses[i % 7]),
                  .attributes = {{"tax", "1.25"}, {"subtotal", "20.00"}, {"shippingfee", "5"}, {"retailercode", "CN1"}},
                  .bundles = {{.id = i, .packageId = "PK" + std::to_string(i), .packageComp = "EMS"}}});
  // Lives until main returns, so it covers all three refreshes.
  ScopedNetworkState online(true);
  double refresh = 1e9;
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    CreateOPRObject(&CLSID_HistoryManager, &out);
    auto* manager = static_cast<IHistoryManager*>(out);
    manager->SetSettings(settings);
    // The refresh works on loaded orders, but reading them is not part of its time, so Load comes
    // before the clock starts.
    manager->Load();
    const auto start = Clock::now();
    // The clock is read as soon as this call returns, and the counter after the loop. Both count
    // on the call finishing its work, callbacks included, before it returns.
    manager->RefreshStatus(nullptr, &RefreshDone, nullptr, reinterpret_cast<intptr_t>(&failures));
    refresh = std::min(refresh, Seconds(start));
    manager->Release();
  }
  const auto log = sim.exchanges();
  // An empty log means no exchange reached the simulator, so there would be no answer to measure
  // and log.back() below would have no element to return.
  if (log.empty() || failures) {
    std::fprintf(stderr, "history_bench: the refresh failed\n");
    return 1;
  }
  // The last answer is saved so that xmllint parses the same bytes the refresh received. It is
  // checked together with the order file, since the refresh involves both documents.
  const fs::path answerFile = work / "answer.xml";
  Write(answerFile, log.back().answer);
  const double lintBoth = Xmllint({statsFile.string(), answerFile.string()});
  std::printf("Refresh: %.3f s (answer %.1f MB), xmllint --noout of both files: %.3f s, ratio %.2f (goal 4)\n", refresh,
              double(log.back().answer.size()) / 1e6, lintBoth, refresh / lintBoth);

  settings->Release();
  COPRSettings::SetLibraryFolderForTests({});
  fs::remove_all(work);
  return 0;
}
