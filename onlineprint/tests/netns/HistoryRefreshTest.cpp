// The order-status refresh and the cancel request against the print-service
// simulator on 127.0.0.1 and 127.0.0.2 (port 80) of a private network
// namespace.
#include <gtest/gtest.h>

#include <memory>

#include "onlineprint/Network.h"
#include "request/RequestAgents.h"
#include "testing/PrintServiceSim.h"
#include "tests/HistoryTestSupport.h"

using namespace history_test;
using zx::testing::PrintServiceSim;
using zx::testing::SimOrderStatus;

namespace {

// Runs the status refresh and the cancel request on order histories written to a new and an old
// root, then checks the requests, the callback reports and the history files. The site named in
// each order decides which of two simulators gets it. Record is a plain function with no object
// behind it, so it collects reports in the shared g_reports, which SetUp empties. Tests that
// refresh several times must also clear it themselves, or take the earlier reports into account.
struct Report {
  int32_t code;
  intptr_t value;
  intptr_t user;
  std::wstring message;
};
std::vector<Report> g_reports;

void Record(int32_t code, intptr_t value, intptr_t user) {
  // The value is read as a wide string only when both it and the code are nonzero, as for code 42
  // with "closed". The text is copied into the report, so nothing depends on the pointer after the
  // callback returns.
  g_reports.push_back({code, value, user, value && code != 0 ? reinterpret_cast<const wchar_t*>(value) : L""});
}

class HistoryRefreshTest : public HistoryFixture {
 protected:
  void SetUp() override {
    HistoryFixture::SetUp();
    // Sends the requests to port 80, where both simulators listen, and cancel requests to the
    // first of them.
    WriteSettings("port=80\ncancelordersite=127.0.0.1\n");
    PrintServiceSim::Options one{.httpPort = 80, .https = false};
    PrintServiceSim::Options two{.httpPort = 80, .https = false, .address = "127.0.0.2"};
    sim1_ = std::make_unique<PrintServiceSim>(File("store1"), one);
    sim2_ = std::make_unique<PrintServiceSim>(File("store2"), two);
    g_reports.clear();
  }
  void TearDown() override {
    sim1_.reset();
    sim2_.reset();
    // Puts the port back, so that later tests do not go on with the 80 from these settings.
    SetAgentsPort(443);
    HistoryFixture::TearDown();
  }
  std::unique_ptr<PrintServiceSim> sim1_, sim2_;
};

TEST_F(HistoryRefreshTest, OneRequestPerSiteInFirstAppearanceOrder) {
  WriteRoot(NewRoot(), {{"A", "state=\"submited\" transactionid=\"tA\"", "<orderstatussite>127.0.0.2</orderstatussite>"},
                        {"B", "state=\"submited\" transactionid=\"\"", "<orderstatussite>127.0.0.1</orderstatussite>"},
                        {"E", "state=\"submited\"", "<orderstatussite>127.0.0.2</orderstatussite>"}});
  WriteRoot(OldRoot(), {{"C", "state=\"uploading\"", "<orderstatussite>127.0.0.1</orderstatussite>"},
                        {"D", "state=\"uploading\"", "<orderstatussite>127.0.0.2</orderstatussite>"}});
  // C is left out on purpose: an order without an answer must keep its state.
  sim2_->SetOrder({.orderId = "A", .status = -3, .attributes = {{"tax", "1.234"}, {"subtotal", "20"}}});
  sim2_->SetOrder({.orderId = "D", .status = 10});
  sim2_->SetOrder({.orderId = "E", .status = 13});
  sim1_->SetOrder({.orderId = "B", .status = 8, .statusName = "shipped", .attributes = {{"couponamount", "0.5"}}});
  zx::testing::WriteBytes(File("store1/.keep"), "");
  ScopedNetworkState online(true);
  ASSERT_EQ(manager_->RefreshStatus(nullptr, &Record, nullptr, 77), 0);

  const auto first = sim2_->exchanges();
  const auto second = sim1_->exchanges();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].method, "POST");
  EXPECT_EQ(first[0].path, "/onlineprint/orderstatus.aspx");
  // A missing transaction id, as for E and D, is sent as an empty attribute, just like one that is
  // present but empty.
  EXPECT_EQ(first[0].request,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n  <orderstatus version=\"2.0\" language=\"en\">\n"
            "    <orderlist orderid=\"A\" transactionid=\"tA\"/>\n    <orderlist orderid=\"E\" transactionid=\"\"/>\n"
            "    <orderlist orderid=\"D\" transactionid=\"\"/>\n  </orderstatus>\n</request>\n");
  EXPECT_NE(second[0].request.find("<orderlist orderid=\"B\" transactionid=\"\"/>\n    <orderlist orderid=\"C\""),
            std::string::npos)
      << second[0].request;
  // One report comes per site, not per order: five orders give two reports, each with the user
  // value of the call.
  ASSERT_EQ(g_reports.size(), 2u);
  for (const Report& r : g_reports) {
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.user, 77);
  }

  CXmlDoc doc;
  const fs::path fresh = NewRoot() / "history/orderstats.xml", old = OldRoot() / "history/orderstats.xml";
  // A status becomes a text, here -3 to "Wait trans id", and amounts are brought to two decimals:
  // 1.234 to 1.23, 20 to 20.00 and 0.5 to 0.50.
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "A"), L"state"), L"Wait trans id");
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "A"), L"tax"), L"1.23");
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "A"), L"subtotal"), L"20.00");
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "B"), L"state"), L"shipped");
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "B"), L"couponamount"), L"0.50");
  EXPECT_EQ(Attr(FindEntry(doc, fresh, "E"), L"state"), L"submited");
  EXPECT_EQ(Attr(FindEntry(doc, old, "D"), L"state"), L"In Process");
  EXPECT_EQ(Attr(FindEntry(doc, old, "C"), L"state"), L"uploading");
  // Each answer goes back only to the root its order came from.
  EXPECT_FALSE(FindEntry(doc, old, "A").IsValid());
}

TEST_F(HistoryRefreshTest, NoCallbackOfflineErrorsAndRetailers) {
  WriteRoot(NewRoot(), {{"R1", "retailercode=\"Shop\"", "<orderstatussite>127.0.0.1</orderstatussite>"},
                        {"R2", "", "<orderstatussite>127.0.0.2</orderstatussite>"}});
  {
    ScopedNetworkState online(true);
    // Without a callback the refresh is refused with 1 before anything is sent, even though the
    // network is there.
    EXPECT_EQ(manager_->RefreshStatus(nullptr, nullptr, nullptr, 5), 1);
  }
  EXPECT_TRUE(sim1_->exchanges().empty());
  {
    ScopedNetworkState offline(false);
    // Offline the call also gives 1, but the callback still hears of it, with code 4095.
    EXPECT_EQ(manager_->RefreshStatus(nullptr, &Record, nullptr, 5), 1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].code, 4095);
    EXPECT_EQ(g_reports[0].user, 5);
    EXPECT_EQ(manager_->RefreshStatusSync(), 1);
  }
  EXPECT_TRUE(sim1_->exchanges().empty());
  EXPECT_TRUE(sim2_->exchanges().empty());

  ScopedNetworkState online(true);
  g_reports.clear();
  sim1_->SetKnobs(PrintServiceSim::kOrderStatusPath, {.errorCode = 42, .errorMessage = "closed"});
  ASSERT_EQ(manager_->RefreshStatus(L"SHOP", &Record, nullptr, 6), 0);  // the retailer without regard to case
  ASSERT_EQ(g_reports.size(), 1u);
  // The call itself gives 0 because the exchange took place. The server's own error reaches the
  // caller only through the report.
  EXPECT_EQ(g_reports[0].code, 42);
  EXPECT_EQ(g_reports[0].message, L"closed");
  EXPECT_TRUE(sim2_->exchanges().empty());

  // Without a retailer code only: R2.
  g_reports.clear();
  ASSERT_EQ(manager_->RefreshStatusSync(), 0);
  EXPECT_EQ(sim2_->exchanges().size(), 1u);
  // Still the one request from the refresh for SHOP: an order with a retailer code is passed over
  // when no retailer is asked for.
  EXPECT_EQ(sim1_->exchanges().size(), 1u);
  // A retailer nobody has: nothing to send, one report.
  ASSERT_EQ(manager_->RefreshStatus(L"none", &Record, nullptr, 8), 0);
  // The list was last cleared before the synchronous refresh, so a count of 1 also shows that the
  // refresh made no report.
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, 0);
  EXPECT_EQ(g_reports[0].user, 8);
  // A server failure is reported as -1.
  g_reports.clear();
  sim1_->SetKnobs(PrintServiceSim::kOrderStatusPath, {.status = 503});
  ASSERT_EQ(manager_->RefreshStatus(L"shop", &Record, nullptr, 9), 0);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, -1);
}

TEST_F(HistoryRefreshTest, CancellingAnOrder) {
  // The entity in the file stands for a plain ampersand, so the value is "r 1&". In the query the
  // space becomes %20 and the ampersand %26, as otherwise the value would end at the ampersand.
  WriteRoot(NewRoot(), {{"X1", "state=\"submited\" random=\"r 1&amp;\"", ""}, {"X2", "state=\"submited\" random=\"r2\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  sim1_->SetOrder({.orderId = "X1", .random = "r 1&"});
  sim1_->SetOrder({.orderId = "X2", .random = "r2", .cancellable = false});
  // Kept for the last check: cancelling changes the state in memory, and the history file must
  // stay byte for byte the same.
  const std::string before = zx::testing::ReadBytes(NewRoot() / "history/orderstats.xml");

  EXPECT_EQ(manager_->CancelOrder(L"X1"), 0);
  auto log = sim1_->exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path + "?" + log[0].query, "/ZenOnlinePrint/v4/CancelPay.aspx?InvoiceNo=X1&RandomNum=r%201%26");
  EXPECT_EQ(Order(L"X1")->GetState(nullptr, nullptr), 7);

  // The results differ by cause: 0 for a cancelled order, 2 when the server declines and the state
  // stays as it was, and 1 for an order that is not found, for which no request is sent.
  EXPECT_EQ(manager_->CancelOrder(L"x2"), 2);  // found without regard to case; answered "0"
  EXPECT_EQ(Order(L"X2")->GetState(nullptr, nullptr), 2);
  sim1_->clearLog();
  EXPECT_EQ(manager_->CancelOrder(L"nobody"), 1);
  EXPECT_TRUE(sim1_->exchanges().empty());
  EXPECT_EQ(zx::testing::ReadBytes(NewRoot() / "history/orderstats.xml"), before);
}

}  // namespace
