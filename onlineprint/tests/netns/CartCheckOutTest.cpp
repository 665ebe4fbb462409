// The cart's checkout through the scripted checkout plug-in against the
// print-service simulator on 127.0.0.1 port 80 of a private network
// namespace: the submission posted to the web-billing page, the order
// recorded in the history and handed to the order upload manager, the
// pending order and its cancellation, the account requests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryManager.h"
#include "onlineprint/Network.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"
#include "tests/CartTestSupport.h"

using namespace cart_test;
using namespace std::chrono_literals;
using zx::testing::PrintServiceSim;
using zx::testing::SimOrderPages;

namespace {

// Takes a filled cart through checkout with a plug-in that follows a script, so a test decides
// what the plug-in posts, answers and reports. CheckOut drives the plug-in, the simulator on port
// 80 keeps the submissions and cancellations it receives, and the host callback records events.
// The tests then look at the outcome from several sides: the simulator's requests, the host's
// calls, the plug-in's log, and the history and cart files in the test root. StartWith has to run
// before a cart is made, and the script has to be set before the checkout begins.
constexpr const char* kDeletePath = "/onlineprint/deleteorder.aspx";

struct HostCall {
  int32_t code;
  intptr_t value;
  std::wstring orderId;
};

// The callback gets the Host as its user value. The lock covers only the recording; the tests read
// calls without it once the checkout has returned, so a test that looks earlier would have to take
// it.
struct Host {
  std::mutex lock;
  std::vector<HostCall> calls;
  static int32_t OnEvent(int32_t code, intptr_t value, intptr_t user) {
    auto* self = reinterpret_cast<Host*>(user);
    std::lock_guard hold(self->lock);
    // Only event 1298 is read as carrying a text pointer in value; for other codes it may be a
    // plain number, like the 0 of 4095, and must not be used as a string.
    self->calls.push_back({code, value, code == 1298 ? reinterpret_cast<const wchar_t*>(value) : L""});
    return 0;
  }
};

class CartCheckOutTest : public CartTest {
 protected:
  void SetUp() override {
    CartTest::SetUp();
    const fs::path standIn = ZX_CHECKOUT_STANDIN;
    // The settings look for the plug-in beside a module that is already loaded. Loading it first
    // and naming it as both modulename and plugin lets the checkout find the library that Script
    // and Log talk to.
    module_ = zx::Module(zx::FromPath(standIn));
    ASSERT_TRUE(module_.loaded());
    zx::testing::WriteBytes(File("program/ZirarOrire.set"),
                            "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\n"
                            "webbillingsite=127.0.0.1\ndeletesite=127.0.0.1\ndeleteurl=" + std::string(kDeletePath) +
                                "\naccountinfosite=127.0.0.1\norderstatussite=127.0.0.1\nmodulename=" +
                                standIn.filename().string() + "\nplugin=" + standIn.filename().string() + "\n");
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
    pages_ = std::make_unique<SimOrderPages>(*sim_, zx::testing::SimSubmissionAnswer{}, kDeletePath);
  }
  void TearDown() override {
    // The manager stops first, because Stop closes an open checkout and so still calls the
    // plug-in. The script is cleared after that, and the pages go before the simulator they were
    // built on.
    ManagerTest::TearDown();
    Script(nullptr);
    pages_.reset();
    sim_.reset();
  }
  void Script(const char* text) { module_.function<void (*)(const char*)>("ZxCheckOutStandIn_SetScript")(text); }
  std::string Log() {
    auto get = module_.function<size_t (*)(char*, size_t)>("ZxCheckOutStandIn_GetLog");
    // The first call asks only for the length, and one more character is reserved for the
    // terminator; the second returns the length again, which cuts the terminator off. A log of 5
    // characters uses a buffer of 6.
    std::string text(get(nullptr, 0) + 1, '\0');
    text.resize(get(text.data(), text.size()));
    return text;
  }
  // Two prints of one picture and a book, all selected.
  CRef<CCart> FilledCart() {
    // Two custom items with one cart item each: the checks for 2 below count these, and the 2
    // copies of the picture make no third.
    CRef<CCart> cart = Cart();
    cart->AddCustomItem(NewCustomItem({NewCartItem(10, L"/p/a.jpg", 2)}).Get());
    cart->AddCustomItem(NewCustomItem({NewCartItem(20, L"/p/book.pdf")}).Get());
    cart->SetOrderAccount(L"ann");
    return cart;
  }
  fs::path HistoryFolder() { return zx::ToPath(manager_->History()->NewRoot()) / "history"; }
  uint32_t ItemCount(CCart* cart) {
    IObjectList* items = nullptr;
    cart->GetCustomItems(&items);
    const uint32_t n = items->GetCount();
    items->Release();
    return n;
  }

  zx::Module module_;
  ScopedNetworkState online_{true};
  std::unique_ptr<PrintServiceSim> sim_;
  std::unique_ptr<SimOrderPages> pages_;
  Host host_;
};

TEST_F(CartCheckOutTest, AnOrderGoesThroughTheCheckOutIntoTheHistory) {
  StartWith();
  CRef<CCart> cart = FilledCart();
  Script("post=1\nevent=1283\n");
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 11, reinterpret_cast<intptr_t>(&host_), 22, L""), 0);

  const auto submissions = pages_->Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].path, SimOrderPages::kWebBillingPath);
  EXPECT_NE(submissions[0].request.find("<submitorder"), std::string::npos);
  ASSERT_EQ(host_.calls.size(), 2u);
  EXPECT_EQ(host_.calls[0].code, 1298);
  EXPECT_EQ(host_.calls[0].orderId, L"ORD-1");
  EXPECT_EQ(host_.calls[1].code, 1283);

  ASSERT_TRUE(fs::exists(HistoryFolder() / "ORD-1.xml"));
  CXmlDoc stats;
  ASSERT_EQ(stats.LoadFile(zx::FromPath(HistoryFolder() / "orderstats.xml").c_str()), 1);
  CXmlNode entry = stats.GetRoot().FirstChild();
  while (entry.IsValid() && !entry.IsName(L"order")) entry = entry.NextSibling();
  ASSERT_TRUE(entry.IsValid());
  std::wstring v;
  entry.GetAttr(L"state", v);
  EXPECT_EQ(v, L"submited");
  entry.GetAttr(L"symbol", v);
  EXPECT_EQ(v, L"$");
  entry.GetAttr(L"code", v);
  EXPECT_EQ(v, L"USA");
  entry.GetAttr(L"transactionid", v);
  EXPECT_EQ(v, L"TX-1");
  CXmlNode port;
  ASSERT_TRUE(entry.FindChild(L"Port", port));
  port.GetText(v);
  EXPECT_EQ(v, L"80") << "the first vendor's port";
  CXmlNode upload;
  ASSERT_TRUE(entry.FindChild(L"uploadsite", upload));
  upload.GetText(v);
  EXPECT_EQ(v, L"up.example");
  const std::string orderFile = zx::testing::ReadBytes(HistoryFolder() / "ORD-1.xml");
  EXPECT_NE(orderFile.find("orderbundleid=\"5001\""), std::string::npos) << orderFile;

  const auto launches = recorder.launches();
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(launches[0].argv.size(), 2u);
  EXPECT_EQ(launches[0].argv[1], L"-upload");
  EXPECT_NE(launches[0].argv[0].find(L"Ordaxis/Ordova"), std::wstring::npos);
  EXPECT_NE(Log().find("NotifyOrderSaved"), std::string::npos) << Log();
  EXPECT_NE(Log().find("SetHostObject 11"), std::string::npos) << Log();

  EXPECT_EQ(ItemCount(cart.Get()), 0u) << "the ordered items left the cart";
  EXPECT_EQ(zx::testing::ReadBytes(UserFolder() / "cart_S1.xml").find("<cartitem "), std::string::npos);
  IHistoryManager* history = nullptr;
  ASSERT_EQ(iface_->GetHistoryManager(&history), 0);
  EXPECT_EQ(history->FindOrder(L"ORD-1"), 0) << "in the new root, not the old";
  IObjectList* orders = nullptr;
  history->GetOrders(&orders);
  EXPECT_EQ(orders->GetCount(), 1u);
  orders->Release();
  history->Release();
}

TEST_F(CartCheckOutTest, OfflineTheHostHearsSoAfterTheCartWasSaved) {
  StartWith();
  CRef<CCart> cart = FilledCart();
  ScopedNetworkState offline(false);
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, nullptr), -2);
  ASSERT_EQ(host_.calls.size(), 1u);
  EXPECT_EQ(host_.calls[0].code, 4095);
  EXPECT_EQ(host_.calls[0].value, 0);
  EXPECT_EQ(Count(zx::testing::ReadBytes(UserFolder() / "cart_S1.xml"), "<cartitem "), 2u);
  EXPECT_TRUE(pages_->Submissions().empty());
  // A missing callback gives 1 even though the network is still off, so it is noticed before the
  // offline case, which gives -2.
  EXPECT_EQ(cart->CheckOut(nullptr, 0, 0, 0, 0, nullptr), 1);
}

TEST_F(CartCheckOutTest, ACheckOutLeftWithAnOrderRecordsItPendingAndCancelsIt) {
  StartWith();
  CRef<CCart> cart = FilledCart();
  // The plug-in posts nothing but has an answer that names an order, and it leaves with -7, which
  // CheckOut hands through. With initialize and hasorder both 1, that is enough for CheckOut to
  // record the order as pending.
  Script("post=0\nreply=<a><randomnum>RR5</randomnum><orderid>PEND-1</orderid><total>3</total></a>\n"
         "initialize=1\nhasorder=1\nrun=-7\n");
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, nullptr), -7);
  const std::string stats = zx::testing::ReadBytes(HistoryFolder() / "orderstats.xml");
  EXPECT_NE(stats.find("id=\"PEND-1\" state=\"Wait trans id\""), std::string::npos) << stats;
  EXPECT_EQ(ItemCount(cart.Get()), 0u) << "the cart was emptied";
  // The cancel reaches the simulator in its own time, so the test polls instead of looking once.
  ASSERT_TRUE(Eventually([&] { return !pages_->Cancellations().empty(); }));
  const std::string cancel = pages_->Cancellations()[0];
  EXPECT_NE(cancel.find("<orderid>PEND-1</orderid>"), std::string::npos) << cancel;
  // The order has no transaction id yet, so the answer's randomnum RR5 is sent in its place.
  EXPECT_NE(cancel.find("<transactionid>RR5</transactionid>"), std::string::npos) << cancel;
}

TEST_F(CartCheckOutTest, ACancelWithoutAnAddressFailsAndChangesNothing) {
  StartWith();
  // The settings' own default: no cancel address.
  manager_->Settings()->SetDeleteUrl(L"");
  CRef<CCart> cart = FilledCart();
  Script("post=0\nreply=<a><randomnum>RR6</randomnum><orderid>PEND-3</orderid><total>3</total></a>\n"
         "initialize=1\nhasorder=1\nrun=-7\n");
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, nullptr), -7);
  const std::string before = zx::testing::ReadBytes(HistoryFolder() / "orderstats.xml");
  EXPECT_NE(before.find("id=\"PEND-3\" state=\"Wait trans id\""), std::string::npos) << before;
  const CCart::OrderRecord record = cart->Record();
  EXPECT_EQ(cart->SendCancelOrder(), 1) << "nowhere to send it";
  EXPECT_EQ(cart->Record().orderId, record.orderId);
  EXPECT_EQ(cart->Record().random, record.random);
  EXPECT_EQ(zx::testing::ReadBytes(HistoryFolder() / "orderstats.xml"), before);

  // With the address the same cancel goes out, and it is the only one.
  manager_->Settings()->SetDeleteUrl(zx::Utf8ToWide(kDeletePath).c_str());
  // The address is looked up when the cancel is sent, so the same cart can cancel once one is set.
  // The count of 1 below shows that no earlier attempt got through.
  EXPECT_EQ(cart->SendCancelOrder(), 0);
  ASSERT_TRUE(Eventually([&] { return !pages_->Cancellations().empty(); }));
  ASSERT_EQ(pages_->Cancellations().size(), 1u);
  EXPECT_NE(pages_->Cancellations()[0].find("<orderid>PEND-3</orderid>"), std::string::npos);
}

TEST_F(CartCheckOutTest, NoPendingOrderWhenInitializeReportedNothing) {
  StartWith();
  CRef<CCart> cart = FilledCart();
  // hasorder is 1 as before, but initialize is 0, and that keeps CheckOut from recording the order
  // or emptying the cart. It still returns the script's -8.
  Script("post=0\nreply=<a><randomnum>RR5</randomnum><orderid>PEND-2</orderid></a>\ninitialize=0\nhasorder=1\nrun=-8\n");
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, nullptr), -8);
  EXPECT_FALSE(fs::exists(HistoryFolder() / "PEND-2.xml"));
  EXPECT_EQ(ItemCount(cart.Get()), 2u);
  // Ended with an answer naming an order that nothing recorded: pending.
  zx::ScopedLaunchRecorder recorder;
  // The answer from the failed checkout is still held, so ending it now records the order that
  // CheckOut passed over.
  EXPECT_EQ(cart->EndCheckOut(), 0);
  EXPECT_TRUE(fs::exists(HistoryFolder() / "PEND-2.xml"));
  EXPECT_NE(Log().find("Close"), std::string::npos);
}

TEST_F(CartCheckOutTest, AChineseStoreChecksOutOnItsOwnPage) {
  StartWith({}, "<countrycode>chn</countrycode>");
  CRef<CCart> cart = FilledCart();
  Script("post=1\n");
  // The country code chn given at the start sends the order to the second billing page, and the
  // last argument travels along as uistyle.
  EXPECT_EQ(cart->CheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, L"dark"), 0);
  const auto submissions = pages_->Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].path, SimOrderPages::kWebBillingCnPath);
  EXPECT_NE(submissions[0].request.find("<uistyle>dark</uistyle>"), std::string::npos);
}

TEST_F(CartCheckOutTest, StopClosesAnOpenCheckOutAndSavesTheCart) {
  StartWith();
  CRef<CCart> cart = FilledCart();
  Script("post=0\naccount=acct\ntext2=two\nvalue=7\nevent=1300\n");
  EXPECT_EQ(cart->OpenCheckOut(&Host::OnEvent, 0, 0, reinterpret_cast<intptr_t>(&host_), 0, nullptr, nullptr), 0);
  wchar_t text[32] = {};
  unsigned length = 32;
  EXPECT_EQ(cart->GetCheckOutText(1, text, &length), 0);
  EXPECT_STREQ(text, L"acct");
  EXPECT_EQ(cart->GetCheckOutValue(), 7);
  EXPECT_EQ(cart->GetCheckOutText(4, text, &length), 1);
  // With the saved cart gone, the file found after Stop can only be one that Stop wrote. It has 2
  // items while the cart has none, so the save comes before the cart is emptied.
  fs::remove(UserFolder() / "cart_S1.xml");
  EXPECT_EQ(Log().find("Close"), std::string::npos);
  EXPECT_EQ(iface_->Stop(), 0);
  EXPECT_NE(Log().find("Close"), std::string::npos) << Log();
  EXPECT_EQ(Count(zx::testing::ReadBytes(UserFolder() / "cart_S1.xml"), "<cartitem "), 2u);
  EXPECT_EQ(ItemCount(cart.Get()), 0u);
}

TEST_F(CartCheckOutTest, AccountRequestsFillTheCallersRecords) {
  StartWith();
  CRef<CCart> cart = Cart();
  // Product 10 is listed twice for ann and its counts add up: 2 + 3 = 5.
  pages_->SetAccounts({{"ann", "0.15", {{10, 2}, {10, 3}, {20, 0}}}});
  AccountInfo info{};
  EXPECT_EQ(cart->RequestAccountInfo(L"ann", &info), 0);
  EXPECT_STREQ(info.account, L"ann");
  EXPECT_EQ(info.discount, 0.15);
  EXPECT_EQ(info.hasProducts, 1);
  // The 99 is there to be overwritten, so a count left untouched cannot pass for a 0 or a 5.
  ProductCount count{0, 99};
  const int32_t product = 10;
  EXPECT_EQ(cart->RequestProductCount(L"ann", &product, &count), 0);
  EXPECT_EQ(count.productId, 10);
  EXPECT_EQ(count.count, 5);
  ProductCount unknown{0, 99};
  // An account the service does not know is not a failed request: the call returns 0 and the count
  // is cleared.
  EXPECT_EQ(cart->RequestProductCount(L"bob", &product, &unknown), 0);
  EXPECT_EQ(unknown.count, 0) << "an error answer leaves the count 0";
  EXPECT_EQ(cart->RequestAccountInfo(nullptr, &info), 1);
}

}  // namespace
