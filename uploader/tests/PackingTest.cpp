// Packing an order's projects: lost pictures ask the user, and the answer
// packs again, cancels the order or stops; a cancel names its order.
#include <gtest/gtest.h>

#include "app/AppConfig.h"
#include "app/NoticeTexts.h"
#include "tests/UploadTestSupport.h"
#include "platform/Endpoint.h"
#include "platform/Text.h"
#include "client/OPHistClient.h"

namespace upload_test {
namespace {

using Sim = zx::testing::PrintServiceSim;

class PackingTest : public UploadFixture {
 protected:
  void WriteOrders(int count) {
    std::vector<Order> orders;
    for (int i = 1; i <= count; ++i) {
      const std::string n = std::to_string(i);
      zx::testing::WriteBytes(File("work" + n + "/book.cftz"), "project");
      Order o{.id = "O" + n, .transaction = "T" + n};
      o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 10 + i, .path = File("work" + n + "/book.cftz").string()}}}};
      orders.push_back(o);
    }
    WriteHistory(orders);
  }
};

TEST_F(PackingTest, LostFilesAskTheUser) {
  struct Case {
    int32_t answer;
    int packs;
    const char* state;
  } cases[] = {
      {4, 2, "completed"},   // packs again
      {2, 1, "canceled"},    // cancels the order
      {3, 1, "submited"},    // the session ends: stopped, untouched
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    WriteOrders(1);
    // A cancel of an earlier case reached the print service: O1 anew.
    sim->SetOrder({.orderId = "O1", .attributes = {{"transactionid", "T1"}}});
    Script() = PackerScript{.packageSize = 1000, .failuresLeft = 1};
    int asked = 0;
    app = std::make_unique<COPHistApp>();
    app->SetAskUser([&](int32_t code) {
      EXPECT_EQ(code, 1);
      ++asked;
      return k.answer;
    });
    ASSERT_TRUE(RunUploads());
    EXPECT_EQ(Script().packs, k.packs);
    EXPECT_EQ(OrderAttr("O1", "state"), k.state);
    EXPECT_EQ(asked, 1);
    if (k.answer == 3) {
      // Untouched: the project is still the resource, packed at the next start.
      EXPECT_EQ(ResourceAttr("O1", 11, "path"), File("work1/book.cftz").string());
      Script() = PackerScript{.packageSize = 1000};
      app = std::make_unique<COPHistApp>();
      ASSERT_TRUE(RunUploads());
      EXPECT_EQ(Script().packs, 1);
      EXPECT_EQ(OrderAttr("O1", "state"), "completed");
    }
  }
}

// Cancel in the lost-files dialog, and the print service refuses: the order
// stays, and the notice says so without promising an upload that waits for
// its pictures.
TEST_F(PackingTest, ALostFilesCancelTheServiceRefusesKeepsTheOrderAndSaysItWaits) {
  WriteOrders(1);
  sim->SetOrder({.orderId = "O1", .random = "another", .attributes = {{"transactionid", "T1"}}});
  Script() = PackerScript{.packageSize = 1000, .failuresLeft = 1};
  app->SetAskUser([](int32_t) { return 2; });
  RunUploads(5000);
  EXPECT_TRUE(HasTrace(L"COPHistClient::UploadOrderResource cancel not taken, result " +
                       std::to_wstring(kResultCancelRefusedPicturesMissing)));
  EXPECT_NE(OrderAttr("O1", "state"), "canceled");
}

TEST_F(PackingTest, ACancelWhilePackingStopsThatOrderOnly) {
  WriteOrders(2);
  Script() = PackerScript{.packageSize = 1000};
  Script().onPack = [this](const std::wstring& project) {
    if (project.find(L"work1") != std::wstring::npos) app->Manager().CancelOrder(L"O1", 0);
  };
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
  EXPECT_EQ(OrderAttr("O2", "state"), "completed");
  EXPECT_EQ(Script().packs, 2);
  EXPECT_EQ(exitCode, 0);
}

TEST_F(PackingTest, CancelDuringAnOrderStopsThatOrderOnly) {
  WriteOrders(2);
  Script() = PackerScript{.packageSize = 300000};
  sim->SetUploadKnobs({.blockDelay = std::chrono::milliseconds(50)});
  // The first block of O1 asks for the cancel through a copy-data record.
  bool sent = false;
  std::thread canceller;
  std::atomic<bool> done{false};
  std::atomic<zx::Hwnd> trayForCancel{nullptr};
  canceller = std::thread([&] {
    while (!done) {
      for (const auto& ex : sim->exchanges())
        if (!sent && ex.path == Sim::kUploadPath && ex.query.find("orderid=O1") != std::string::npos &&
            trayForCancel.load()) {
          const std::string units = zx::WideToUtf16Le(L"O1");
          zx::CopyDataStruct data{WM_CANCEL_ORDER, static_cast<uint32_t>(units.size()), units.data()};
          zx::SendMessage(trayForCancel.load(), zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data));
          sent = true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  app->SetAskUser([](int32_t) { return 2; });
  // RunUploads makes the tray; find it once it exists.
  std::thread finder([&] {
    while (!done && !trayForCancel.load()) {
      trayForCancel = zx::FindWindow(kTrayClass, kTrayCaption);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(RunUploads());
  done = true;
  canceller.join();
  finder.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
  EXPECT_EQ(OrderAttr("O2", "state"), "completed");
}

}  // namespace
}  // namespace upload_test
