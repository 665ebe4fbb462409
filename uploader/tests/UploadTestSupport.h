// What the upload tests share: the print-service simulator on port 80 with
// uploads served, the print-service library loaded by path, a test packer,
// a user's order history written by the test, and a tray window run by the
// application object on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/OPHistApp.h"
#include "package/PZUploadPacker.h"
#include "tests/PackageBytes.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"

namespace upload_test {

namespace fs = std::filesystem;


// Packs "<project>.cftz" into "<project>.jpg" of the configured size; can
// fail with a lost-files log instead.
struct PackerScript {
  size_t packageSize = 250000;
  int failuresLeft = 0;  // the next packs that fail, writing the lost-files log
  int packs = 0;
  std::vector<std::wstring> projects{};
  std::function<void(const std::wstring& project)> onPack{};  // runs before packing
};
PackerScript& Script();
IPZUploadPacker* CreateTestPacker();

// The print-service library reads its settings file beside itself: the
// in-process tests load a copy of their own from this folder, the program
// tests a copy beside the program's folder, as installed.
const fs::path& CorvelFolder();
void WriteCorvelSettings(const fs::path& folder, const std::string& lines);
// Its requests reach the simulator (port 80), its cancels too. Its own
// status refresh runs only while the machine is online (NetworkOnline).
inline constexpr const char* kCorvelSettings = "port=80\ncancelordersite=127.0.0.1\n";
// Makes the test's network namespace count as online for the print-service
// library (an interface beside the loopback, up and running), as the main
// job does; false when it could not.
bool NetworkOnline();

struct Resource {
  int id = 0;
  std::string type{"1"};
  std::string path{};  // empty: no path attribute
  int flag = 0;
  std::string state{};  // empty: none
};
struct Bundle {
  int id = 1;
  int reorder = 0;
  std::vector<Resource> resources{};
};
struct Order {
  std::string id, random = "R1", transaction = "T1", state = "submited";
  int port = 80;
  std::vector<Bundle> bundles{};
};

class UploadFixture : public zx::testing::RootedTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The history of user `user` ("Craftory" is the one the print-service
  // library reads); an order file for each order.
  void WriteHistory(const std::vector<Order>& orders, const std::string& user = "Craftory");
  fs::path History(const std::string& user = "Craftory") const;
  // The order element's attribute in the history file, "<none>" when absent.
  std::string OrderAttr(const std::string& id, const char* name, const std::string& user = "Craftory") const;
  std::string ResourceAttr(const std::string& id, int resource, const char* name,
                           const std::string& user = "Craftory") const;
  bool HasBundles(const std::string& id, const std::string& user = "Craftory") const;

  // Runs the application's refresh and loop until the program would end;
  // false when nothing was to do.
  bool RunUploads(int timeoutMs = 60000);

  // The paths and queries the simulator saw, "path?query" each, without the
  // order-status requests of the history refresh.
  std::vector<std::string> Requests() const;

  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  std::unique_ptr<COPHistApp> app;
  std::vector<std::wstring> traces;
  std::mutex traceLock;
  bool HasTrace(const std::wstring& text);
  int exitCode = -1;
};

}  // namespace upload_test
