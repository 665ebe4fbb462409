// The order history on disk: loading both roots, the state names and status
// codes, the history order's setters and details, removal, the start of the
// order upload manager, and the history mutex.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "history/HistoryFiles.h"
#include "history/HistoryOrder.h"
#include "onlineprint/OrderEntities.h"
#include "platform/Module.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/HistoryTestSupport.h"

using namespace history_test;
using namespace std::chrono_literals;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

// posix_spawn takes the child's environment as an argument, and POSIX leaves it to the program to
// declare this variable itself.
extern char** environ;

namespace {

using HistoryTest = HistoryFixture;

TEST(HistoryStates, NamesAndStatusCodes) {
  // Letter case does not count in a state name. An unknown name gives 0, the same answer as
  // "checkedout", so 0 alone does not tell the two apart.
  EXPECT_EQ(StateFromName(L"SUBMITED"), 2);
  EXPECT_EQ(StateFromName(L"checkedout"), 0);
  EXPECT_EQ(StateFromName(L"pickup FINISHED"), 13);
  EXPECT_EQ(StateFromName(L"nonsense"), 0);
  // The loop starts at 2 because 0 is also the answer for an unknown name; from 2 to 13 number and
  // name must convert both ways.
  for (int32_t s = 2; s <= 13; ++s) EXPECT_EQ(StateFromName(StateName(s)), s);
  EXPECT_EQ(StateName(14), nullptr);
  // The rows -4 and 13 lie just outside the known codes and give 0. Several codes may share a
  // state: 4 to 7 and 10 all become 9, so a state cannot always be turned back into one status
  // code.
  const std::map<int32_t, int32_t> table = {{-4, 0}, {-3, 11}, {-2, 5}, {-1, 5}, {0, 2},  {1, 2},  {2, 3},  {3, 4},
                                            {4, 9},  {5, 9},   {6, 9},  {7, 9},  {8, 6}, {9, 7}, {10, 9}, {11, 12},
                                            {12, 13}, {13, 0}};
  for (const auto& [status, state] : table) EXPECT_EQ(StateFromStatus(status), state) << status;
}

TEST(HistoryStates, OrderIdsThatCannotNameAFile) {
  for (const wchar_t* bad : {L"", L".", L"..", L"a/b", L"a\\b", L"../x"}) EXPECT_FALSE(ValidOrderId(bad)) << bad;
  // The length is given because a view built from the bare literal would end at the NUL and test
  // the valid id "a".
  EXPECT_FALSE(ValidOrderId(std::wstring_view(L"a\0b", 3)));
  for (const wchar_t* good : {L"A1", L"...", L"x.y", L"2024-01"}) EXPECT_TRUE(ValidOrderId(good)) << good;
  EXPECT_EQ(FormatAmount(12.345), L"12.35");
  EXPECT_EQ(FormatAmount(0), L"0.00");
  // Parsing skips leading blanks and stops at the first character that is no part of the number;
  // text without a number counts as zero.
  EXPECT_DOUBLE_EQ(ParseAmount(L" 3.5abc"), 3.5);
  EXPECT_DOUBLE_EQ(ParseAmount(L"x"), 0.0);
}

TEST_F(HistoryTest, LoadingBothRoots) {
  // Of these four entries only N1 and N2 become orders: NOFILE has no order file beside the list,
  // and the third entry has no id. N1 leaves most fields out to show the defaults, while N2 sets
  // them.
  WriteRoot(NewRoot(), {
                           {"N1", "state=\"SUBMITED\" random=\"r1\" transactionid=\"t1\" total=\"9.50\"", "<account>al</account>"},
                           {"NOFILE", "state=\"failed\"", "", false},
                           {"", "state=\"failed\"", ""},
                           {"N2", "state=\"checkedout\" code=\"DEU\" language=\"de\" pickup=\"1\" reqcurrency=\"2\" symbol=\"€x\"",
                            "<Port>8080</Port><uploadsite>up.example</uploadsite><address><line a=\"é\">Å</line></address>"},
                       });
  WriteRoot(OldRoot(), {{"O1", "state=\"shipped\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  ASSERT_EQ(manager_->Load(), 0);  // merges: nothing twice
  IObjectList* orders = nullptr;
  ASSERT_EQ(manager_->GetOrders(&orders), 0);
  EXPECT_EQ(Ids(orders), (std::vector<std::wstring>{L"N1", L"N2"}));
  orders->Release();
  IObjectList* all = nullptr;
  ASSERT_EQ(manager_->GetAllOrders(&all), 0);
  // The old root's orders come before the new root's, whereas GetOrders above gives the new root's
  // alone.
  EXPECT_EQ(Ids(all), (std::vector<std::wstring>{L"O1", L"N1", L"N2"}));
  all->Release();
  // The entry without an order file stays in the file.
  CXmlDoc doc;
  EXPECT_TRUE(FindEntry(doc, NewRoot() / "history/orderstats.xml", "NOFILE").IsValid());

  // Order returns a pointer without a reference of its own. It stays good as long as the manager's
  // lists hold the order, so the test does not release it.
  IHistoryOrder* n1 = Order(L"N1");
  ASSERT_NE(n1, nullptr);
  EXPECT_EQ(n1->GetState(nullptr, nullptr), 2);
  // N1's entry names no port, country, language or upload site, so 443, USA, en and the site and
  // address from the settings stand in.
  EXPECT_EQ(n1->GetPort(), 443);
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetCountryCode(b, l); }), L"USA");
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetLanguage(b, l); }), L"en");
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetUploadSite(b, l); }), settings_->GetSite(eUrlUpload));
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetUploadUrl(b, l); }), settings_->GetUrl(eUrlUpload));
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetRandom(b, l); }), L"r1");
  EXPECT_DOUBLE_EQ(n1->GetTotal(), 9.5);
  int32_t currency = 0;
  // The start value differs from the expected one, so the check below shows that the getter really
  // writes a NUL when the entry has no symbol.
  wchar_t symbol = L'?';
  n1->GetCurrency(&currency, &symbol);
  EXPECT_EQ(currency, 1);
  EXPECT_EQ(symbol, L'\0');

  IHistoryOrder* n2 = Order(L"N2");
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n2->GetState(nullptr, nullptr), 0);
  EXPECT_EQ(n2->GetPort(), 8080);
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n2->GetCountryCode(b, l); }), L"DEU");
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n2->GetUploadSite(b, l); }), L"up.example");
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n2->GetRandom(b, l); }), L"");
  n2->GetCurrency(&currency, &symbol);
  EXPECT_EQ(currency, 2);
  // The entry holds "€x", and the first character alone is kept.
  EXPECT_EQ(symbol, L'€');
  const std::wstring address = Get([&](wchar_t* b, unsigned* l) { return n2->GetAddress(b, l); });
  EXPECT_EQ(address.find(L"<?xml"), std::wstring::npos);
  // The address comes back as an indented XML fragment with line breaks around it, no XML
  // declaration, and its non-ASCII letters intact.
  EXPECT_EQ(address, L"\n<address>\n  <line a=\"é\">Å</line>\n</address>\n");

  EXPECT_EQ(manager_->FindOrder(L"n1"), 0);  // the new root is not searched
  // "o1" finds O1, so letter case does not matter here and cannot be why "n1" was missed above.
  EXPECT_EQ(manager_->FindOrder(L"o1"), 1);

  // 127 characters is the longest id accepted. One more is refused with 1 and leaves the earlier
  // id in place, as the getter then shows.
  EXPECT_EQ(n1->SetTransactionId(std::wstring(127, L'a').c_str()), 0);
  EXPECT_EQ(n1->SetTransactionId(std::wstring(128, L'b').c_str()), 1);
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return n1->GetTransactionId(b, l); }), std::wstring(127, L'a'));
  EXPECT_EQ(n1->SetTransactionId(nullptr), 1);
}

TEST_F(HistoryTest, GettersAndStateQuestions) {
  WriteRoot(NewRoot(), {{"ID7", "state=\"uploading\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  IHistoryOrder* o = Order(L"ID7");
  ASSERT_NE(o, nullptr);
  // "ID7" needs three characters and the terminator, so four is the smallest buffer that works.
  // With three the getter fails and sets the length to the four it needs.
  wchar_t buffer[4];
  unsigned length = 4;
  EXPECT_EQ(o->GetOrderId(buffer, &length), 0);  // exactly the id and its terminator
  length = 3;
  EXPECT_EQ(o->GetOrderId(buffer, &length), 1);
  EXPECT_EQ(length, 4u);
  // States from 4 up are past the upload, but being closed is a separate question: 8, 9, 11 and 12
  // are past it and still open.
  for (int32_t s = 0; s <= 13; ++s) {
    o->SetState(s);
    EXPECT_EQ(o->IsPastUpload(), s > 3 ? 1 : 0) << s;
    EXPECT_EQ(o->IsClosed(), (s == 5 || s == 6 || s == 7 || s == 10 || s == 13) ? 1 : 0) << s;
  }
  EXPECT_EQ(o->IsValid(), 1);
  EXPECT_EQ(manager_->SetSettings(nullptr), 1);
}

TEST_F(HistoryTest, StateTextsComeFromThePlugin) {
  const fs::path standIn = ZX_CHECKOUT_STANDIN;
  // The plug-in setting is relative to the folder of the library that contains KnownFolder, so
  // that folder is found from the function's address.
  const fs::path folder = fs::path(zx::ModulePath(reinterpret_cast<const void*>(&zx::KnownFolder))).parent_path();
  // WriteSettings replaces both the settings object and the manager, so it has to run before Load;
  // orders loaded earlier would go with the old manager.
  WriteSettings("plugin=" + fs::relative(standIn, folder).string() + "\n");
  WriteRoot(NewRoot(), {{"P1", "state=\"shipped\" pickup=\"1\"", ""},
                        {"S1", "state=\"shipped\" statusname=\"On its way\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  zx::Module module(zx::FromPath(standIn));
  ASSERT_TRUE(module.loaded());
  module.function<void (*)(const char*)>("ZxCheckOutStandIn_SetScript")("statetext.8=Ready at the shop\n");
  // The calls since this test began (the stand-in's log is the process's).
  auto whole = [&] {
    // The first call, without a buffer, returns the text's length. One more character makes room
    // for the terminator, and the resize after the second call drops it again.
    auto get = module.function<size_t (*)(char*, size_t)>("ZxCheckOutStandIn_GetLog");
    std::string text(get(nullptr, 0) + 1, '\0');
    text.resize(get(text.data(), text.size()));
    return text;
  };
  // The log may already hold calls of earlier tests, so what was there is cut off by its length.
  const size_t start = whole().size();
  auto log = [&] { return whole().substr(start); };
  IHistoryOrder* pickup = Order(L"P1");
  ASSERT_NE(pickup, nullptr);
  EXPECT_EQ(pickup->GetState(nullptr, nullptr), 6);  // no text asked: no plug-in
  EXPECT_EQ(log(), "");
  wchar_t text[64] = L"unchanged";
  unsigned length = 64;
  EXPECT_EQ(pickup->GetState(text, &length), 6);
  EXPECT_STREQ(text, L"Ready at the shop");
  // The plug-in is asked by status code and not by state: the order is in state 6, and 8 is the
  // code that maps to it. That is why the script's key is "statetext.8".
  EXPECT_NE(log().find("GetStateText 8 260"), std::string::npos) << log();
  EXPECT_NE(log().find("SetLanguage \"en\""), std::string::npos) << log();

  IHistoryOrder* named = Order(L"S1");
  const std::string before = log();
  // The length is both input and output, so it is set to the buffer's size again before the next
  // call.
  length = 64;
  EXPECT_EQ(named->GetState(text, &length), 6);
  EXPECT_STREQ(text, L"On its way");
  EXPECT_EQ(log(), before);  // a status name needs no plug-in
}

TEST_F(HistoryTest, DetailsFromTheOrderFile) {
  WriteRoot(NewRoot(), {{"D1", "state=\"submited\"", ""}, {"D2", "", ""}, {"D3", "", ""}});
  // This replaces the plain order file that WriteRoot has just written, so it must come after it.
  // Products refer to bundles by the file's own id: product 11 names bundle 1, whose order bundle
  // id is 77.
  WriteBytes(NewRoot() / "history/D1.xml",
             "<history><order><shipaddresses><shipaddress><name>Ship</name></shipaddress></shipaddresses>"
             "<bundles><bundle id=\"1\" customid=\"4\" orderbundleid=\"77\"><customview><v a=\"1\"/></customview>"
             "<resource type=\"PDF\" title=\"Book\" path=\"/p/book.pdf\"/></bundle>"
             "<bundle id=\"2\" customid=\"5\" orderbundleid=\"78\"/></bundles>"
             "<cartitems><cartitem id=\"1\" customid=\"4\"><customview/>"
             "<createdproduct id=\"11\" bundleid=\"1\" copys=\"2\" customid=\"4\" subtotal=\"3.50\"><custom><c/></custom></createdproduct>"
             "<createdproduct id=\"12\" bundleid=\"2\" copys=\"1\" customid=\"5\" subtotal=\"1.00\"/>"
             "</cartitem></cartitems></order></history>");
  WriteBytes(NewRoot() / "history/D2.xml",
             "<history><order><bundles/><cartitems><cartitem id=\"1\"><createdproduct id=\"1\" bundleid=\"9\"/>"
             "</cartitem></cartitems></order></history>");
  ASSERT_EQ(manager_->Load(), 0);

  IHistoryOrder* d1 = Order(L"D1");
  IObjectList* items = nullptr;
  ASSERT_EQ(d1->GetBundles(&items), 0);
  // The list has one item for the one cartitem, not one for each of the two bundles; the two
  // created products are that item's cart items.
  ASSERT_EQ(items->GetCount(), 1u);
  IBaseUnknown* first = nullptr;
  items->GetAt(0, &first);
  // The list hands out the base interface, so the cast is right only because this list holds
  // custom items. GetAt also gives a reference, which is released at the end.
  auto* custom = static_cast<ICustomItem*>(first);
  IObjectList* cartItems = nullptr;
  custom->GetCartItems(&cartItems);
  ASSERT_EQ(cartItems->GetCount(), 2u);
  IBaseUnknown* p = nullptr;
  cartItems->GetAt(0, &p);
  auto* item = static_cast<ICartItem*>(p);
  EXPECT_EQ(item->GetProductId(), 11);
  EXPECT_EQ(item->GetQuantity(), 2);
  EXPECT_DOUBLE_EQ(item->GetSubtotal(), 3.5);
  // The value comes through the bundle: bundleid 1 leads to the bundle with orderbundleid 77.
  EXPECT_EQ(item->GetOrderBundleId(), 77);
  IOrderBundle* bundle = nullptr;
  item->GetBundle(&bundle);
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return bundle->GetResourcePath(b, l); }), L"/p/book.pdf");
  int32_t type = -1;
  bundle->GetResourceType(&type);
  EXPECT_EQ(type, eResourcePdf);
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return bundle->GetCustomView(b, l); }), L"<v a=\"1\"/>");
  // D1's list entry has no address, so this one is taken from the order file's shipaddress
  // element.
  EXPECT_NE(Get([&](wchar_t* b, unsigned* l) { return d1->GetAddress(b, l); }).find(L"<shipaddress>"), std::wstring::npos);

  // A status answer's bundle reaches the bundle with that order bundle id.
  CXmlDoc answer;
  // The bundle id 77 here is the order bundle id, not the file's id 1, and "d1" still reaches the
  // order D1.
  const std::string text =
      "<orderstatus><orderlist orderid=\"d1\" status=\"8\"><bundles><bundle id=\"77\" packageid=\"PK\" packagecomp=\"UPS\" "
      "isShare=\"1\" CanShare=\"1\" enorder=\"3\" HaveSWF=\"1\" TrackingURL=\"http://t\"/></bundles></orderlist></orderstatus>";
  ASSERT_EQ(answer.LoadMemory(text.data(), static_cast<uint32_t>(text.size())), 1);
  EXPECT_EQ(manager_->ApplyAnswer(answer.GetRoot()), 1);
  // The bundle and the item were fetched before the answer came, so the new values show that it
  // updates the existing objects instead of making others.
  EXPECT_EQ(Get([&](wchar_t* b, unsigned* l) { return bundle->GetPackageId(b, l); }), L"PK");
  EXPECT_EQ(item->GetEnOrder(), 3);
  EXPECT_EQ(item->GetCanShare(), 1);
  bundle->Release();
  item->Release();
  cartItems->Release();
  first->Release();
  items->Release();

  // A product naming a bundle the file does not have; a file without cart items.
  EXPECT_EQ(Order(L"D2")->LoadDetails(), 1);
  WriteBytes(NewRoot() / "history/D3.xml", "<history><order><bundles/></order></history>");
  IObjectList* none = nullptr;
  // A file without cart items is a success with an empty list, unlike a missing file or a product
  // whose bundle cannot be found.
  ASSERT_EQ(Order(L"D3")->GetBundles(&none), 0);
  EXPECT_EQ(none->GetCount(), 0u);
  none->Release();
  // GetBundles succeeded a moment ago, yet LoadDetails now fails, so it goes back to the file.
  fs::remove(NewRoot() / "history/D3.xml");
  EXPECT_EQ(Order(L"D3")->LoadDetails(), 1);
}

TEST_F(HistoryTest, ApplyingAnAnswerUpdatesMemoryAndTheRightEntry) {
  WriteRoot(NewRoot(), {{"A", "state=\"submited\" retailercode=\"R\"", "<paytype>card</paytype>"}, {"B", "state=\"submited\"", ""}});
  WriteRoot(OldRoot(), {{"C", "state=\"submited\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  // A's -3 becomes state 11 and C's 10 becomes state 9. B's 13 maps to no state and leaves B as it
  // was, and ZZ is not in the history. ApplyAnswer returns 1 all the same.
  const std::string text =
      "<orderstatus><orderlist orderid=\"A\" status=\"-3\" statusname=\"\" tax=\"1.5\" retailercode=\"\" paytype=\"\" "
      "UserName=\"Ann\"/><orderlist orderid=\"C\" status=\"10\" subtotal=\"2\" CanCancel=\"1\"/>"
      "<orderlist orderid=\"B\" status=\"13\"/><orderlist orderid=\"ZZ\" status=\"8\"/></orderstatus>";
  CXmlDoc answer;
  ASSERT_EQ(answer.LoadMemory(text.data(), static_cast<uint32_t>(text.size())), 1);
  const std::string oldBefore = ReadBytes(OldRoot() / "history/orderstats.xml");
  EXPECT_EQ(manager_->ApplyAnswer(answer.GetRoot()), 1);

  CXmlDoc doc;
  CXmlNode a = FindEntry(doc, NewRoot() / "history/orderstats.xml", "A");
  EXPECT_EQ(Attr(a, L"state"), L"Wait trans id");
  // Amounts are written with two decimals, so 1.5 is stored as "1.50".
  EXPECT_EQ(Attr(a, L"tax"), L"1.50");
  EXPECT_EQ(Attr(a, L"retailercode"), L"R");  // an empty value never replaces one
  EXPECT_EQ(Text(a, L"paytype"), L"card");
  // Not every value is stored the same way: UserName arrives as an attribute but is kept as a
  // child element, while tax stays an attribute.
  EXPECT_EQ(Text(a, L"UserName"), L"Ann");
  EXPECT_EQ(Attr(FindEntry(doc, NewRoot() / "history/orderstats.xml", "B"), L"state"), L"submited");
  CXmlNode c = FindEntry(doc, OldRoot() / "history/orderstats.xml", "C");
  EXPECT_EQ(Attr(c, L"state"), L"In Process");
  EXPECT_EQ(Attr(c, L"subtotal"), L"2.00");
  EXPECT_EQ(Order(L"C")->GetCanCancel(), 1);
  EXPECT_EQ(Order(L"A")->GetState(nullptr, nullptr), 11);
  EXPECT_EQ(Order(L"B")->GetState(nullptr, nullptr), 2);
  // C lives in the old root, and its change is written to that root's own list.
  EXPECT_NE(ReadBytes(OldRoot() / "history/orderstats.xml"), oldBefore);
}

TEST_F(HistoryTest, RemovingAnOrderDeletesItsFileAndOnlyItsEntry) {
  WriteRoot(NewRoot(), {{"K1", "", ""}, {"K2", "", ""}, {"K3", "", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  IHistoryOrder* k2 = Order(L"K2");
  // Order gave no reference, and the removal takes the order out of the manager's lists. This one
  // keeps the object alive for the second RemoveOrder below.
  k2->AddRef();
  ASSERT_EQ(manager_->RemoveOrder(k2), 0);
  EXPECT_FALSE(fs::exists(NewRoot() / "history/K2.xml"));
  EXPECT_TRUE(fs::exists(NewRoot() / "history/K1.xml"));
  CXmlDoc doc;
  EXPECT_FALSE(FindEntry(doc, NewRoot() / "history/orderstats.xml", "K2").IsValid());
  EXPECT_TRUE(FindEntry(doc, NewRoot() / "history/orderstats.xml", "K1").IsValid());
  EXPECT_TRUE(FindEntry(doc, NewRoot() / "history/orderstats.xml", "K3").IsValid());
  // No longer in a list: nothing is touched.
  const std::string before = ReadBytes(NewRoot() / "history/orderstats.xml");
  EXPECT_EQ(manager_->RemoveOrder(k2), 1);
  EXPECT_EQ(ReadBytes(NewRoot() / "history/orderstats.xml"), before);
  k2->Release();
  EXPECT_EQ(manager_->RemoveOrder(nullptr), 1);
}

TEST_F(HistoryTest, AccountQueriesRefillOneList) {
  WriteRoot(NewRoot(), {{"A1", "", "<account>ann</account>"}, {"A2", "", ""}, {"A3", "", "<account>Ann</account>"}});
  WriteRoot(OldRoot(), {{"A0", "", "<account>ann</account>"}});
  ASSERT_EQ(manager_->Load(), 0);
  IObjectList* list = nullptr;
  ASSERT_EQ(manager_->GetAccountHistoryOrders(L"ann", &list), 0);
  // Account names are compared with their case, unlike order ids: "Ann" in A3 does not match
  // "ann".
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"A1"}));
  IObjectList* again = nullptr;
  ASSERT_EQ(manager_->GetAllAccountHistoryOrders(L"ann", &again), 0);
  // Both queries return the same list object, refilled, so a list kept from an earlier query
  // changes with the next one. Each call still adds a reference that the caller must release.
  EXPECT_EQ(again, list);
  EXPECT_EQ(Ids(list), (std::vector<std::wstring>{L"A0", L"A1"}));
  again->Release();
  // A null account selects the orders that have no account.
  ASSERT_EQ(manager_->GetAccountHistoryOrders(nullptr, &again), 0);
  EXPECT_EQ(Ids(again), (std::vector<std::wstring>{L"A2"}));
  again->Release();
  list->Release();
  EXPECT_EQ(manager_->GetAccountHistoryOrders(L"x", nullptr), 1);
}

TEST_F(HistoryTest, StartingTheUploadManager) {
  {
    zx::ScopedLaunchRecorder recorder;
    ASSERT_EQ(manager_->StartUploader(), 0);
    const auto launches = recorder.launches();
    ASSERT_EQ(launches.size(), 1u);
    const fs::path folder = zx::ModuleFolder(reinterpret_cast<const void*>(&zx::KnownFolder));
    ASSERT_EQ(launches[0].argv.size(), 2u);
    // With no program configured, the default lies below the library's folder and gets "-upload".
    // Both sides are normalised because the paths may be spelled differently, for example with a
    // "." part.
    EXPECT_EQ(zx::ToPath(launches[0].argv[0]).lexically_normal(), (folder / "Ordaxis/Ordova").lexically_normal());
    EXPECT_EQ(launches[0].argv[1], L"-upload");
    EXPECT_EQ(fs::path(launches[0].workingFolder).lexically_normal(), (folder / ".").lexically_normal());
  }
  {
    // The installer's command line runs as it stands.
    const std::wstring key = L"SOFTWARE\\Zentrix\\Vurarid Daemon";
    using zx::registry::Hive;
    // The quotes keep blanks inside an argument, so this line yields three arguments. Nothing is
    // added to it, not even "-upload".
    ASSERT_EQ(zx::registry::WriteString(Hive::Machine, key, L"OPHistory", L"\"/opt/zen tools/Ordova\" -quiet \"a b\""),
              zx::registry::Result::Ok);
    ASSERT_EQ(zx::registry::WriteString(Hive::Machine, key, L"OPHistoryStartFrom", W(File("wd"))),
              zx::registry::Result::Ok);
    zx::ScopedLaunchRecorder recorder;
    ASSERT_EQ(manager_->StartUploader(), 0);
    const auto launches = recorder.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].argv, (std::vector<std::wstring>{L"/opt/zen tools/Ordova", L"-quiet", L"a b"}));
    EXPECT_EQ(launches[0].workingFolder, File("wd"));
    // A program that does not start is reported.
    zx::ScopedLaunchRecorder refusing([](const zx::Launch&) { return false; });
    EXPECT_EQ(manager_->StartUploader(), 1);
  }
}

TEST_F(HistoryTest, TheStandInUploadManagerRecordsHowItWasStarted) {
  const fs::path folder = zx::ModuleFolder(reinterpret_cast<const void*>(&zx::KnownFolder));
  // Both settings are relative to the library's folder: the program to start, and ".." as the
  // folder it runs in.
  WriteSettings("ophistory=" + fs::relative(ZX_ORDOVA_STANDIN, folder).string() + "\nophistorystart=..\n");
  const fs::path record = File("ordova.record");
  ::setenv("ZX_ORDOVA_RECORD", record.c_str(), 1);
  ASSERT_EQ(manager_->StartUploader(), 0);  // does not wait for it
  // Waits up to 2000 times 5 ms, ten seconds in all. The file can exist before its line is
  // complete, so the loop looks for the line end too.
  for (int i = 0; i < 2000 && (!fs::exists(record) || ReadBytes(record).find('\n') == std::string::npos); ++i)
    std::this_thread::sleep_for(5ms);
  ::unsetenv("ZX_ORDOVA_RECORD");
  // The record holds the working folder, a tab and the argument. The folder is made canonical
  // because a process sees its working folder with links resolved.
  EXPECT_EQ(ReadBytes(record), fs::canonical(folder / "..").string() + "\t-upload\n");
}

// While another process holds the history mutex, applying an answer waits.
TEST_F(HistoryTest, ApplyingWaitsForTheHistoryMutex) {
  WriteRoot(NewRoot(), {{"M1", "state=\"submited\"", ""}});
  ASSERT_EQ(manager_->Load(), 0);
  // A program of its own: a forked child would share this process's lock files.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The peer's standard output becomes the pipe's write end, so its message can be read here.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  const std::string name = zx::WideToUtf8(kHistoryMutexName);
  char* argv[] = {const_cast<char*>(ZX_PLATFORM_PEER), const_cast<char*>("hold-mutex"), const_cast<char*>(name.c_str()),
                  nullptr};
  pid_t holder = 0;
  ASSERT_EQ(posix_spawn(&holder, ZX_PLATFORM_PEER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  char said[5] = {};
  // The read blocks until the peer reports, so the mutex is surely held before the applier starts.
  ASSERT_EQ(::read(ready[0], said, 4), 4);
  ASSERT_STREQ(said, "held");
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  // ApplyAnswer blocks while the mutex is held, so it runs on a thread of its own and the test can
  // watch from outside.
  std::thread applier([&] {
    CXmlDoc answer;
    const std::string text = "<orderstatus><orderlist orderid=\"M1\" status=\"8\"/></orderstatus>";
    answer.LoadMemory(text.data(), static_cast<uint32_t>(text.size()));
    manager_->ApplyAnswer(answer.GetRoot());
    std::lock_guard g(lock);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock g(lock);
    EXPECT_FALSE(cv.wait_for(g, 300ms, [&] { return done; }));
  }
  CXmlDoc doc;
  // The list is read here without the mutex: nothing has been written while the other process
  // holds it.
  EXPECT_EQ(Attr(FindEntry(doc, NewRoot() / "history/orderstats.xml", "M1"), L"state"), L"submited");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  {
    std::unique_lock g(lock);
    // SIGKILL leaves the holder no chance to release anything, so this also shows that a dead
    // owner's mutex becomes free.
    EXPECT_TRUE(cv.wait_for(g, 60s, [&] { return done; }));
  }
  applier.join();
  EXPECT_EQ(Attr(FindEntry(doc, NewRoot() / "history/orderstats.xml", "M1"), L"state"), L"shipped");
  ::close(ready[0]);
  ::close(ready[1]);
}

// A child removes orders from a 2,000-order history and is killed at random
// moments: the list always parses, and every entry left is whole.
TEST_F(HistoryTest, AKilledRemovalLeavesWholeEntries) {
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i)
    entries.push_back({"K" + std::to_string(i),
                       "state=\"submited\" random=\"r" + std::to_string(i) + "\" total=\"12.50\" transactionid=\"t\"",
                       "<account>acc</account><uploadsite>u.example</uploadsite><bundles><bundle id=\"1\"><resource "
                       "type=\"jpg\" path=\"/p/" + std::to_string(i) + ".jpg\"/></bundle></bundles>"});
  WriteRoot(NewRoot(), entries);
  const fs::path stats = NewRoot() / "history/orderstats.xml";
  // Each entry's text by id, taken before the first removal; whatever survives a kill must equal
  // it exactly.
  std::map<std::wstring, std::wstring> original;
  {
    CXmlDoc doc;
    ASSERT_EQ(doc.LoadFile(W(stats).c_str()), 1);
    for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling())
      if (n.IsName(L"order")) original[Attr(n, L"id")] = SerializeElement(n);
  }
  // The fixed seed repeats the same random numbers in each run, though the moment of the kill
  // still depends on timing.
  std::mt19937 rng(2024);
  std::chrono::microseconds cycle{0};
  for (int round = 0; round < 10; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    // The child works on its own copy of the manager, so its loading and removals reach the parent
    // only through the files. Later rounds go on with the list that the killed child left.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      // _exit ends the child without running the test program's exit handlers, and the codes 3, 4
      // and 5 tell which step failed.
      if (manager_->Load() != 0) ::_exit(3);
      IObjectList* orders = nullptr;
      manager_->GetOrders(&orders);
      while (orders->GetCount() > 0) {
        IBaseUnknown* item = nullptr;
        orders->GetAt(0, &item);
        if (manager_->RemoveOrder(static_cast<IHistoryOrder*>(item)) != 0) ::_exit(4);
        item->Release();
        // One byte for each finished removal lets the parent time its kill.
        if (::write(progress[1], "r", 1) != 1) ::_exit(5);
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    char c;
    // Waiting for the first removal makes sure that the child is past loading and that the list
    // has become shorter.
    ASSERT_EQ(::read(progress[0], &c, 1), 1);
    // The first round alone measures the time from one removal to the next, and later rounds reuse
    // it.
    if (cycle.count() == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(::read(progress[0], &c, 1), 1);
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    // The pause is between zero and one full cycle, so the kill can fall at any point of a
    // removal. Adding 1 includes the full cycle and keeps the divisor from being zero.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself either failed or ran out of orders, and then the kill tested
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "remover ended with " << WEXITSTATUS(status);
    ::close(progress[0]);
    // A kill can leave a temporary file whose name starts with this prefix; it is removed so that
    // leftovers do not pile up over the rounds.
    for (const auto& e : fs::directory_iterator(stats.parent_path()))
      if (e.path().filename().string().rfind(".orderstats.xml.", 0) == 0) fs::remove(e.path());
    CXmlDoc check;
    ASSERT_EQ(check.LoadFile(W(stats).c_str()), 1) << "round " << round;
    size_t left = 0;
    for (CXmlNode n = check.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
      if (!n.IsName(L"order")) continue;
      ++left;
      const auto it = original.find(Attr(n, L"id"));
      ASSERT_NE(it, original.end());
      EXPECT_EQ(SerializeElement(n), it->second);
    }
    EXPECT_LT(left, original.size());
    // An empty list would pass the comparison above without checking anything.
    EXPECT_GT(left, 0u) << "round " << round;
  }
}

}  // namespace
