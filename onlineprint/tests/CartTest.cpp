// Carts: the manager's cart per retailer, grouping by account, bundle ids,
// the cart files (index, store files, the older file) and the order
// submission built from the selected items.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/tree.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "history/HistoryManager.h"
#include "onlineprint/Network.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/CartTestSupport.h"

using namespace cart_test;

namespace {

// The attribute of the n-th element named `name` (document order); "<none>".
std::string AttrOf(CXmlDoc& doc, const wchar_t* name, size_t n, const wchar_t* attr) {
  // One counter serves the whole recursion, so n is a zero-based index over all depths of the
  // document, not per parent.
  size_t seen = 0;
  std::string found = "<none>";
  std::function<bool(CXmlNode)> walk = [&](CXmlNode node) {
    for (CXmlNode c = node.FirstChild(); c.IsValid(); c = c.NextSibling()) {
      if (c.Get()->type != XML_ELEMENT_NODE) continue;
      // The counter moves only on a name match, because the right side of the && is not evaluated
      // otherwise. With n = 1 the first match makes it 1 and is passed over, and the second is
      // taken.
      if (c.IsName(name) && seen++ == n) {
        std::wstring v;
        found = c.GetAttr(attr, v) ? zx::WideToUtf8(v) : "<absent>";
        return true;
      }
      // The element is tested before its children, which gives document order. A true result
      // unwinds every level at once, so a later element can't overwrite the result.
      if (walk(c)) return true;
    }
    return false;
  };
  // libxml2 lays out the leading fields of xmlDoc like those of xmlNode, so the document can stand
  // in as the start node. The root element is then an ordinary child and can match too.
  walk(CXmlNode(reinterpret_cast<xmlNode*>(doc.Get())));
  return found;
}

TEST_F(CartTest, TheCatalogueCodeInAnyCaseGivesOneCartAndAnotherCodeNone) {
  ICart* none = nullptr;
  EXPECT_EQ(iface_->GetCart(&none, L"S1"), 1) << "not before the manager is ready";
  StartWith();
  CRef<CCart> a = Cart(L"s1");
  CRef<CCart> b = Cart(L"S1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  IObjectList* carts = nullptr;
  ASSERT_EQ(iface_->GetCarts(&carts), 0);
  EXPECT_EQ(carts->GetCount(), 1u);
  carts->Release();
  // Starts as a junk non-null pointer, so the check below proves that a refused code sets the
  // output to null rather than leaving it alone.
  ICart* other = reinterpret_cast<ICart*>(1);
  EXPECT_EQ(iface_->GetCart(&other, L"S2"), 1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(iface_->GetCart(&other, L""), 1);
  wchar_t symbol = 0;
  EXPECT_EQ(a->GetCurrencySymbol(&symbol), 0);
  EXPECT_EQ(symbol, L'$');
}

TEST_F(CartTest, ItemsAreGroupedByAccountAndTakeTheCartsStore) {
  StartWith();
  CRef<CCart> cart = Cart();
  auto mine = NewCustomItem({NewCartItem(10, L"/p/a.jpg")});
  mine->SetAccount(L"A");
  auto lower = NewCustomItem({NewCartItem(11, L"/p/b.jpg")});
  lower->SetAccount(L"a");
  ASSERT_EQ(cart->AddCustomItem(mine.Get()), 0);
  ASSERT_EQ(cart->AddCustomItem(lower.Get()), 0);
  // The item was given no store here; the "S1" read back comes from adding it to the cart. The
  // length goes in as the buffer's size in characters.
  wchar_t store[32] = {};
  unsigned length = 32;
  mine->GetStore(store, &length);
  EXPECT_STREQ(store, L"S1");
  IObjectList* list = nullptr;
  ASSERT_EQ(cart->GetAccountCustomItems(nullptr, &list), 0);
  EXPECT_EQ(list->GetCount(), 2u) << "without an account every item is an other item";
  list->Release();
  // From here the cart has an account, and the same two items split: "A" finds one item, and the
  // empty account finds the rest.
  ASSERT_EQ(cart->SetAccount(L"A"), 0);
  ASSERT_EQ(cart->GetAccountCustomItems(L"A", &list), 0);
  EXPECT_EQ(list->GetCount(), 1u);
  list->Release();
  // "B" is neither the cart's account nor empty, so the call answers 1 instead of handing out an
  // empty list.
  EXPECT_EQ(cart->GetAccountCustomItems(L"B", &list), 1);
  ASSERT_EQ(cart->GetAccountCustomItems(L"", &list), 0);
  EXPECT_EQ(list->GetCount(), 1u) << "account \"a\" is not \"A\"";
  list->Release();
}

TEST_F(CartTest, BundlesWithOnePathShareAnIdAndASharedBundleIsWrittenOnce) {
  StartWith();
  CRef<CCart> cart = Cart();
  auto first = NewCartItem(10, L"/p/a.jpg");
  auto samePath = NewCartItem(11, L"/P/A.JPG");
  auto other = NewCartItem(10, L"/p/b.jpg");
  auto sharing = SharingCartItem(11, first);
  cart->AddCustomItem(NewCustomItem({first, samePath}).Get());
  cart->AddCustomItem(NewCustomItem({other, sharing}).Get());
  IOrderBundle* b = nullptr;
  // GetBundle hands out a reference that the caller must release, so the id is copied out first.
  auto id = [&](CRef<CCartItem>& item) {
    item->GetBundle(&b);
    const int32_t v = b->GetId();
    b->Release();
    return v;
  };
  EXPECT_EQ(id(first), 1);
  EXPECT_EQ(id(samePath), 1) << "the same path without regard to case";
  EXPECT_EQ(id(other), 2) << "a new path: the largest id plus one";

  EXPECT_EQ(cart->SaveCart(), 0);
  const std::string file = UserFile("cart_S1.xml");
  // Four items but three bundle objects: first and samePath each own one although both carry id 1,
  // other owns one, and sharing reuses first's. The space in the search text keeps "<bundles>" out
  // of the count.
  EXPECT_EQ(Count(file, "<bundle "), 3u) << file;
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadFile(zx::FromPath(UserFolder() / "cart_S1.xml").c_str()), 1);
  EXPECT_EQ(AttrOf(doc, L"createdproduct", 0, L"bundleid"), "1");
  EXPECT_EQ(AttrOf(doc, L"createdproduct", 3, L"bundleid"), "1") << "the shared bundle object is written once";
  const std::string index = UserFile("cartindex.xml");
  EXPECT_NE(index.find("<store id=\"S1\">"), std::string::npos) << index;
  // The index has one product element per cart item and does not merge repeats: 10, 11, 10, 11
  // gives four.
  EXPECT_EQ(Count(index, "<product "), 4u);
}

TEST_F(CartTest, AnUnknownProductsItemIsKeptAsUnavailableAndWrittenBack) {
  const std::string cartFile =
      "<cart><bundles><bundle id=\"1\"><resource title=\"t\" type=\"jpg\" path=\"/p/a.jpg\"/></bundle></bundles>"
      "<cartitems><cartitem id=\"1\" customid=\"0\" selectflag=\"1\" account=\"\"><createdproduct id=\"10\" "
      "bundleid=\"1\" copys=\"2\" customid=\"0\"/></cartitem><cartitem id=\"2\" customid=\"7\" selectflag=\"1\" "
      "account=\"\"><createdproduct id=\"999\" bundleid=\"1\" copys=\"1\" customid=\"0\"/></cartitem></cartitems></cart>";
  const std::string index = "<cart><store id=\"S1\"><product id=\"10\"/></store><store id=\"GONE\"><product "
                            "id=\"998\"/></store></cart>";
  // StartWith writes these files before it starts the manager, so they are there when the carts
  // are read. The GONE file is deliberately not XML: it can only compare equal later if nobody
  // rewrote it.
  StartWith({{"cart_S1.xml", cartFile}, {"cartindex.xml", index}, {"cart_GONE.xml", "untouched"}});
  CRef<CCart> cart = Cart();
  IObjectList* items = nullptr;
  ASSERT_EQ(cart->GetCustomItems(&items), 0);
  EXPECT_EQ(items->GetCount(), 1u);
  items->Release();
  // The file held two items. Product 10 is in the catalogue and lands in the normal list; 999 is
  // not and is kept apart, where GetCustomItems does not count it.
  EXPECT_EQ(cart->UnavailableItems()->GetCount(), 1u);
  EXPECT_EQ(cart->StoreList(), std::vector<std::wstring>{L"S1"}) << "a store none of whose products is known";
  // Clearing leaves the unavailable item in place, so the save after it must still write product
  // 999.
  EXPECT_EQ(cart->Clear(), 0);
  EXPECT_EQ(cart->SaveCart(), 0);
  const std::string file = UserFile("cart_S1.xml");
  EXPECT_NE(file.find("id=\"999\""), std::string::npos) << file;
  EXPECT_EQ(UserFile("cart_GONE.xml"), "untouched");
  EXPECT_NE(UserFile("cartindex.xml").find("GONE"), std::string::npos) << "its store element stays";
}

TEST_F(CartTest, WithoutAnIndexTheOlderCartFileIsReadAndTheNextSaveWritesTheNewFiles) {
  const std::string old =
      "<cart><bundles><bundle id=\"1\"><resource title=\"t\" type=\"jpg\" path=\"/p/a.jpg\"/></bundle></bundles>"
      "<cartitems><cartitem id=\"1\" customid=\"3\" selectflag=\"1\" account=\"\"><createdproduct id=\"10\" "
      "bundleid=\"1\" copys=\"2\" customid=\"0\"/></cartitem></cartitems></cart>";
  StartWith({{"ReIDS1cart.xml", old}});
  CRef<CCart> cart = Cart();
  IObjectList* items = nullptr;
  ASSERT_EQ(cart->GetCustomItems(&items), 0);
  EXPECT_EQ(items->GetCount(), 1u);
  items->Release();
  // Reading the older file creates nothing by itself; the index appears with the first save.
  EXPECT_FALSE(fs::exists(UserFolder() / "cartindex.xml"));
  EXPECT_EQ(cart->SaveCart(), 0);
  EXPECT_NE(UserFile("cartindex.xml").find("<product id=\"10\" customid=\"0\"/>"), std::string::npos);
  EXPECT_NE(UserFile("cart_S1.xml").find("copys=\"2\""), std::string::npos);
}

TEST_F(CartTest, ACodeThatCouldNameAnotherFileNamesNoCartFile) {
  StartWith();
  for (const wchar_t* code : {L"../x", L"a/b", L"a\\b", L".."}) {
    // Built directly, because GetCart refuses a code that is not the catalogue's. The settings and
    // the OnCreated call therefore have to be supplied by hand.
    CRef<CCart> cart(new CCart(manager_, code));
    cart->SetSettings(manager_->Settings());
    cart->OnCreated();
    cart->AddCustomItem(NewCustomItem({NewCartItem(10, L"/p/a.jpg")}).Get());
    EXPECT_EQ(cart->SaveCart(), 1) << "its file is not written";
  }
  // Searches the whole test root rather than the user folder, so a file that a code such as "../x"
  // steered into another folder would be found as well.
  for (const auto& e : fs::recursive_directory_iterator(root()))
    EXPECT_EQ(e.path().filename().string().find("cart_"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(UserFolder().parent_path() / "x"));
}

TEST_F(CartTest, SaveCartReportsAFailedWrite) {
  StartWith();
  CRef<CCart> cart = Cart();
  cart->AddCustomItem(NewCustomItem({NewCartItem(10, L"/p/a.jpg")}).Get());
  EXPECT_EQ(cart->SaveCart(), 0);
  // The regular file must go first, since create_directory fails on a name that a file already
  // holds. A directory of that name then makes the write fail even for a root user, whom
  // permission bits would not stop.
  fs::remove(UserFolder() / "cart_S1.xml");
  fs::create_directory(UserFolder() / "cart_S1.xml");
  EXPECT_EQ(cart->SaveCart(), 1);
}

// ---- The submission ----

class SubmissionTest : public CartTest {
 protected:
  void SetUp() override {
    CartTest::SetUp();
    StartWith();
    cart_ = Cart();
    // StartWith's own assertions only leave StartWith, so a failed start shows up here as a null
    // cart. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(cart_);
    // Two prints of one picture in a row, a book, a print of another
    // picture, and an unselected book.
    auto print1 = NewCartItem(10, L"/p/a.jpg", 2);
    // Quantity 2 and the matt paper belong to this item alone, so finding them in the submission
    // shows that this item's values were carried over.
    print1->SetPosition(2);
    print1->SetCustom(L"<spec><paper>matt</paper></spec>");
    cart_->AddCustomItem(NewCustomItem({print1}).Get());
    cart_->AddCustomItem(NewCustomItem({NewCartItem(11, L"/p/a.jpg")}).Get());
    cart_->AddCustomItem(NewCustomItem({NewCartItem(20, L"/p/book.pdf")}).Get());
    cart_->AddCustomItem(NewCustomItem({NewCartItem(10, L"/p/c.jpg")}).Get());
    auto unselected = NewCustomItem({NewCartItem(20, L"/p/d.pdf")});
    unselected->SetSelectFlag(0);
    cart_->AddCustomItem(unselected.Get());
    cart_->SetOrderAccount(L"ann");
  }
  std::string Submission() {
    unsigned length = 0;
    // The first call, without a buffer, answers 1 and reports the size. The second needs a length
    // above that size: for 500 characters it passes 501 and gets 500 back, which the resize uses
    // to drop the terminator.
    EXPECT_EQ(cart_->GetSubmitOrder(nullptr, &length), 1);
    std::string text(length + 1, '\0');
    ++length;
    EXPECT_EQ(cart_->GetSubmitOrder(text.data(), &length), 0);
    text.resize(length);
    return text;
  }
  CRef<CCart> cart_;
};

TEST_F(SubmissionTest, TheSubmissionNumbersBundlesAndOrderLinesPerVendor) {
  const std::string text = Submission();
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadMemory(text.data(), static_cast<uint32_t>(text.size())), 1) << text;
  EXPECT_EQ(AttrOf(doc, L"submitorder", 0, L"version"), "2.0");
  EXPECT_EQ(AttrOf(doc, L"submitorder", 0, L"UID"), "") << "present and empty";
  EXPECT_EQ(text.find("<uistyle"), std::string::npos);
  EXPECT_NE(text.find("<clienttime>"), std::string::npos);
  EXPECT_NE(text.find("<account>ann</account>"), std::string::npos);
  EXPECT_NE(text.find("<retailercode>S1</retailercode>"), std::string::npos);
  // The five items name a.jpg twice, book.pdf, c.jpg and d.pdf. The repeat merges and d.pdf is
  // unselected, which leaves three.
  EXPECT_EQ(Count(text, "<bundle "), 3u) << "one per distinct path of the selected items";
  EXPECT_EQ(Count(text, "<suborder "), 2u);
  EXPECT_EQ(AttrOf(doc, L"vendor", 0, L"name"), "PrintCo");
  EXPECT_EQ(AttrOf(doc, L"vendor", 1, L"name"), "BookCo");
  // Prints: a.jpg twice in a row, then c.jpg.
  EXPECT_EQ(AttrOf(doc, L"orderline", 0, L"bundleid"), "1");
  // The sequence counts neighbouring lines of one picture: a.jpg gets 1 and 2, and c.jpg starts
  // again at 1.
  EXPECT_EQ(AttrOf(doc, L"orderline", 0, L"imagesequence"), "1");
  EXPECT_EQ(AttrOf(doc, L"orderline", 1, L"bundleid"), "1");
  EXPECT_EQ(AttrOf(doc, L"orderline", 1, L"imagesequence"), "2");
  // The book stands between a.jpg and c.jpg in the cart, yet c.jpg gets 2, because the numbers on
  // the order lines count within one vendor.
  EXPECT_EQ(AttrOf(doc, L"orderline", 2, L"bundleid"), "2");
  EXPECT_EQ(AttrOf(doc, L"orderline", 2, L"imagesequence"), "1");
  // Books: its own numbering, not a print.
  EXPECT_EQ(AttrOf(doc, L"orderline", 3, L"productid"), "20");
  EXPECT_EQ(AttrOf(doc, L"orderline", 3, L"bundleid"), "1");
  EXPECT_EQ(AttrOf(doc, L"orderline", 3, L"imagesequence"), "0");
  EXPECT_EQ(AttrOf(doc, L"orderline", 4, L"productid"), "<none>") << "the unselected book has no line";
  EXPECT_NE(text.find("<position>fitin</position>"), std::string::npos);
  EXPECT_NE(text.find("<quantity>2</quantity>"), std::string::npos);
  EXPECT_NE(text.find("<paper>matt</paper>"), std::string::npos);
}

TEST_F(SubmissionTest, AnUnselectedVendorStillGetsItsSuborder) {
  IObjectList* items = nullptr;
  cart_->GetCustomItems(&items);
  for (uint32_t i = 0; i < items->GetCount(); ++i) {
    IBaseUnknown* e = nullptr;
    items->GetAt(i, &e);
    ICustomItem* item = static_cast<ICustomItem*>(e);
    // Index 2 is the selected book from SetUp, and the other book is already off, so vendor 4 is
    // left with no selected item. The list holds the cart's own items, so the flag takes effect in
    // the submission.
    if (i == 2) item->SetSelectFlag(0);
    e->Release();
  }
  items->Release();
  const std::string text = Submission();
  EXPECT_EQ(Count(text, "<suborder "), 2u) << text;
  EXPECT_EQ(Count(text, "productid=\"20\""), 0u);
}

TEST_F(SubmissionTest, GetSubmitOrderCopiesOnlyIntoALargerBuffer) {
  unsigned length = 0;
  EXPECT_EQ(cart_->GetSubmitOrder(nullptr, &length), 1);
  ASSERT_GT(length, 0u);
  const unsigned size = length;
  std::string buffer(size + 1, 'x');
  // A length equal to the text's size is refused, as it leaves no room for the terminator; one
  // more is accepted, and the length then comes back without the terminator.
  unsigned exact = size;
  EXPECT_EQ(cart_->GetSubmitOrder(buffer.data(), &exact), 1);
  EXPECT_EQ(buffer[0], 'x') << "nothing copied";
  unsigned more = size + 1;
  EXPECT_EQ(cart_->GetSubmitOrder(buffer.data(), &more), 0);
  EXPECT_EQ(more, size);
  EXPECT_EQ(std::strlen(buffer.c_str()), size);
  EXPECT_EQ(cart_->GetSubmitOrder(buffer.data(), nullptr), 1);
}

TEST_F(SubmissionTest, AnAnswerWithoutTotalRecordsNothing) {
  const char* answer =
      "<a><randomnum>R</randomnum><orderid>O1</orderid><transactionid>T</transactionid>"
      "<orderdatetime>now</orderdatetime></a>";
  EXPECT_EQ(cart_->SetSubmitAnswer(answer), 1);
  IObjectList* items = nullptr;
  cart_->GetCustomItems(&items);
  EXPECT_EQ(items->GetCount(), 5u) << "no item removed";
  items->Release();
  EXPECT_FALSE(fs::exists(UserFolder() / "history" / "O1.xml"));
  // Fields of a refused answer stay on the cart. This answer has no transaction id, but the T from
  // the one before still counts, so the result is 1 for the missing order time. The fresh cart
  // below has no such leftover and answers 2.
  EXPECT_EQ(cart_->SetSubmitAnswer("<a><randomnum>R</randomnum><orderid>O1</orderid></a>"), 1)
      << "the transaction id read before stays: the order time is missing";
  CRef<CCart> fresh(new CCart(manager_, L"S1"));
  fresh->SetSettings(manager_->Settings());
  EXPECT_EQ(fresh->SetSubmitAnswer("<a><randomnum>R</randomnum><orderid>O1</orderid></a>"), 2);
  EXPECT_EQ(cart_->SetSubmitAnswer("<unclosed>"), 1);
}

TEST_F(SubmissionTest, AnswerFieldsAndPickUp) {
  struct Case {
    const char* pickup;
    int32_t expected;
    const char* transaction;
    int32_t state;
  } cases[] = {{"y", 0, "<transactionid>T</transactionid>", 2}, {"Y", 1, "<transactionid/>", 11}};
  zx::ScopedLaunchRecorder recorder;
  for (const Case& c : cases) {
    CRef<CCart> cart(new CCart(manager_, L"S1"));
    cart->SetSettings(manager_->Settings());
    const std::string answer = std::string("<a><randomnum>R</randomnum><orderid>P") + c.pickup + "</orderid>" +
                               c.transaction + "<orderdatetime>t</orderdatetime><total>3.5</total><address><pickup>" +
                               c.pickup + "</pickup></address><UserAccount><UserName>ann</UserName></UserAccount></a>";
    EXPECT_EQ(cart->SetSubmitAnswer(answer.c_str()), 0);
    const CCart::OrderRecord r = cart->Record();
    EXPECT_EQ(r.pickup, c.expected) << c.pickup;
    EXPECT_EQ(r.state, c.state);
    // An exact comparison works because 3.5 has an exact binary form.
    EXPECT_EQ(r.total, 3.5);
    EXPECT_EQ(r.nickname, L"ann");
  }
}

TEST_F(SubmissionTest, TheCancellationCarriesTheRandomNumberAsTransactionId) {
  ASSERT_EQ(cart_->SetSubmitAnswer("<a><randomnum>R77</randomnum><orderid>O9</orderid><transactionid>T</transactionid>"
                                   "<orderdatetime>t</orderdatetime><total>1</total></a>"),
            0);
  char* bytes = nullptr;
  int length = 0;
  // Success is 1 here, not 0 as in most cart calls. The caller owns the bytes and releases them
  // with free, and the text is taken by length, so no terminator is relied on.
  ASSERT_EQ(cart_->BuildCancelOrder(&bytes, &length), 1);
  const std::string text(bytes, static_cast<size_t>(length));
  std::free(bytes);
  EXPECT_NE(text.find("<orderid>O9</orderid>"), std::string::npos) << text;
  EXPECT_NE(text.find("<transactionid>R77</transactionid>"), std::string::npos) << text;
  ScopedNetworkState offline(false);
  EXPECT_EQ(cart_->SendCancelOrder(), -1);
}

// The children named `name` of every element named `parent` (document
// order) as (attribute a, attribute b) pairs of the child or of its first
// element child when `nested` is given.
std::vector<std::pair<std::string, std::string>> Pairs(CXmlDoc& doc, const wchar_t* name, const wchar_t* a,
                                                       const wchar_t* b, const wchar_t* nested = nullptr) {
  std::vector<std::pair<std::string, std::string>> out;
  // Unlike AttrOf this walk does not stop at a match; it goes on into the matched element's
  // children and collects the whole document.
  std::function<void(CXmlNode)> walk = [&](CXmlNode node) {
    for (CXmlNode c = node.FirstChild(); c.IsValid(); c = c.NextSibling()) {
      if (c.Get()->type != XML_ELEMENT_NODE) continue;
      if (c.IsName(name)) {
        std::wstring va, vb;
        c.GetAttr(a, va);
        CXmlNode holder = c;
        if (nested) c.FindChild(nested, holder);
        holder.GetAttr(b, vb);
        out.emplace_back(zx::WideToUtf8(va), zx::WideToUtf8(vb));
      }
      walk(c);
    }
  };
  walk(CXmlNode(reinterpret_cast<xmlNode*>(doc.Get())));
  return out;
}

TEST_F(CartTest, TheRecordedOrderNumbersBundlesByPictureAsItsBundlesAndTheSubmissionDo) {
  StartWith();
  CRef<CCart> cart = Cart();
  // Two bundle objects of a.jpg, b.jpg with a bundle object shared by two
  // items, a.jpg once more, and a book.
  auto b = NewCartItem(10, L"/p/b.jpg");
  const CRef<CCartItem> items[] = {NewCartItem(10, L"/p/a.jpg"), NewCartItem(11, L"/p/a.jpg"),
                                   b,
                                   SharingCartItem(11, b),
                                   NewCartItem(10, L"/p/a.jpg"),
                                   NewCartItem(20, L"/p/book.pdf")};
  // Each cart item gets a custom item of its own, so the order of the array is the order of the
  // items in the cart.
  for (const auto& item : items) cart->AddCustomItem(NewCustomItem({item}).Get());
  cart->SetOrderAccount(L"ann");
  // The submission is taken before the answer is set, so that it describes the same items the
  // answer then records.
  unsigned length = 0;
  cart->GetSubmitOrder(nullptr, &length);
  std::string submission(length + 1, '\0');
  ++length;
  ASSERT_EQ(cart->GetSubmitOrder(submission.data(), &length), 0);
  submission.resize(length);

  ScopedNetworkState offline(false);
  zx::ScopedLaunchRecorder recorder;
  ASSERT_EQ(cart->SetSubmitAnswer("<a><randomnum>R</randomnum><orderid>O1</orderid><transactionid>T</transactionid>"
                                  "<orderdatetime>t</orderdatetime><total>1</total></a>"),
            0);
  CXmlDoc order, submitted;
  ASSERT_EQ(order.LoadFile((manager_->History()->NewRoot() + L"/history/O1.xml").c_str()), 1);
  ASSERT_EQ(submitted.LoadMemory(submission.data(), static_cast<uint32_t>(submission.size())), 1);

  using Pair = std::pair<std::string, std::string>;
  const std::vector<Pair> bundles = Pairs(order, L"bundle", L"id", L"path", L"resource");
  // Bundles are merged by path here: the three separate a.jpg objects become id 1. The cart file
  // differs, as it writes one element per bundle object.
  EXPECT_EQ(bundles, (std::vector<Pair>{{"1", "/p/a.jpg"}, {"2", "/p/b.jpg"}, {"3", "/p/book.pdf"}}));
  EXPECT_EQ(Pairs(submitted, L"bundle", L"id", L"path", L"resource"), bundles);
  // Every created product names the bundle of its own picture.
  EXPECT_EQ(Pairs(order, L"createdproduct", L"id", L"bundleid"),
            (std::vector<Pair>{{"10", "1"}, {"11", "1"}, {"10", "2"}, {"11", "2"}, {"10", "1"}, {"20", "3"}}));
  // The prints' order lines of the submission (their vendor comes first)
  // carry the same numbers.
  const std::vector<Pair> lines = Pairs(submitted, L"orderline", L"productid", L"bundleid");
  // Fatal on purpose: the range below takes five elements, which would run past the end of a
  // shorter list. The sixth line, the book's, is left out because its vendor counts bundles from 1
  // again, while the bundle list gives the book 3.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(std::vector<Pair>(lines.begin(), lines.begin() + 5),
            (std::vector<Pair>{{"10", "1"}, {"11", "1"}, {"10", "2"}, {"11", "2"}, {"10", "1"}}));
}

TEST_F(CartTest, TheCheckOutThreadSavesWhileTheHostChangesTheItems) {
  StartWith();
  CRef<CCart> cart = Cart();
  std::atomic<bool> done{false};
  // The plug-in reports a submission on its own thread: the cart saves.
  std::thread plugin([&] {
    for (int i = 0; i < 40; ++i) CCart::OnCheckOutEvent(CHECKOUT_SUBMIT_OK, 0, cart.Get());
    done = true;
  });
  // The host stops after 600 rounds or as soon as the plug-in thread has finished its 40 events,
  // so the changes overlap the saves.
  for (int i = 0; i < 600 && !done; ++i) {
    auto item = NewCustomItem({NewCartItem(10, L"/p/" + std::to_wstring(i % 7) + L".jpg")});
    cart->AddCustomItem(item.Get());
    // Odd rounds take their item out again and even rounds keep it, so the saves meet both a
    // growing and a shrinking list.
    if (i % 2) cart->RemoveCustomItem(item.Get());
    // The account changes every 50 rounds: "B" at 0, "A" at 50, "B" at 100.
    if (i % 50 == 0) cart->SetAccount(i % 100 ? L"A" : L"B");
  }
  plugin.join();
  IObjectList* items = nullptr;
  ASSERT_EQ(cart->GetCustomItems(&items), 0);
  const uint32_t count = items->GetCount();
  items->Release();
  // The last event may have saved before the last items were added, so one more save after the
  // join brings the file level with the count.
  ASSERT_EQ(cart->SaveCart(), 0);
  EXPECT_EQ(Count(UserFile("cart_S1.xml"), "<cartitem "), count);
}

// Ten SIGKILLs during repeated saves of a 1,000-item cart: the files always parse.
TEST_F(CartTest, AKilledSaveLeavesCartFilesThatParse) {
  StartWith();
  CRef<CCart> cart = Cart();
  for (int i = 0; i < 1000; ++i)
    cart->AddCustomItem(NewCustomItem({NewCartItem(10 + i % 2, L"/p/" + std::to_wstring(i % 300) + L".jpg")}).Get());
  // A complete save first, so both files exist before the first kill.
  ASSERT_EQ(cart->SaveCart(), 0);
  // The fixed seed repeats the same number of awaited saves on each run, though the exact moment
  // of the kill still varies.
  std::mt19937 rng(4711);
  for (int round = 0; round < 10; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      // The child saves until it is killed. Its error paths use _exit, so it neither returns into
      // the test framework nor runs the parent's cleanup.
      for (;;) {
        if (cart->SaveCart() != 0) ::_exit(4);
        if (::write(pipefd[1], "w", 1) != 1) ::_exit(5);
      }
    }
    ::close(pipefd[1]);
    // Killed somewhere inside one of the next saves.
    char c;
    // Waits for one to three finished saves, one byte each. The parent has closed its write end,
    // so if the child quits early, read returns 0 and the assertion fails instead of blocking.
    for (unsigned n = rng() % 3 + 1; n > 0; --n) ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must have died of the signal. An exit code of 4 means a save failed, and 5 that
    // the pipe write did.
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with " << WEXITSTATUS(status);
    ::close(pipefd[0]);
    for (const char* name : {"cartindex.xml", "cart_S1.xml"}) {
      CXmlDoc doc;
      ASSERT_EQ(doc.LoadFile(zx::FromPath(UserFolder() / name).c_str()), 1) << name << " round " << round;
    }
  }
  const std::string file = UserFile("cart_S1.xml");
  // Nothing has been saved since the last kill, so this is the file the killed child left behind.
  // It holds the full cart, not just well-formed XML.
  EXPECT_EQ(Count(file, "<cartitem "), 1000u);
  // The items name only 300 different paths, so bundles of equal path are not merged in the cart
  // file.
  EXPECT_EQ(Count(file, "<bundle "), 1000u) << "every item has a bundle object of its own";
}

}  // namespace
