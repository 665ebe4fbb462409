// Order bundles, cart items and custom items: interfaces, references and
// back-references, their XML forms and the tracking page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/EntityXml.h"
#include "entities/OrderBundle.h"
#include "onlineprint/Corvel.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Process.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"
#include "tests/ObjectTestSupport.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace entities_test {
namespace {

// Uses the getters' two-call form: the first call asks for the length with its terminator, the
// second fills the buffer, and the terminator is cut off, so "b" reports 2 and ends as 1
// character. Object and Interface are separate parameters so that a pointer to an implementing
// class works with a getter of its interface.
template <class Object, class Interface>
std::wstring Get(Object* b, int32_t (Interface::*get)(wchar_t*, unsigned*)) {
  unsigned length = 0;
  (b->*get)(nullptr, &length);
  std::wstring s(length, L'\0');
  if ((b->*get)(s.data(), &length) != 0) return L"<none>";
  s.resize(length - 1);
  return s;
}

// A document whose root is `name`, for writing entity elements.
struct Doc {
  explicit Doc(const wchar_t* name) {
    writer.Create();
    root = writer.AddRoot(name);
  }
  // The dump allocates its bytes, so they are copied into the string and then given back with
  // XmlFreeMem. It can be called again after more elements were added.
  std::string Text() {
    char* bytes = nullptr;
    int length = 0;
    XmlDumpDoc(writer.Get(), &bytes, &length, nullptr);
    std::string s(bytes, static_cast<size_t>(length));
    XmlFreeMem(bytes);
    return s;
  }
  CXmlDocWriter writer;
  CXmlNode root;
};

TEST(Entities, BundleAnswersItsIdsAndResourceGetters) {
  auto* bundle = Create<IOrderBundle>(CLSID_OrderBundle);
  void* same = nullptr;
  ASSERT_EQ(bundle->QueryInterface(&IID_IOrderBundle, &same), 0);
  ASSERT_EQ(bundle->QueryInterface(&IID_IBaseUnknown, &same), 0);
  EXPECT_EQ(same, bundle);
  // One reference comes from Create and one from each of the two successful queries. The two
  // releases below give the queried ones back.
  EXPECT_EQ(Count(bundle), 3u);
  bundle->Release();
  bundle->Release();
  // The id is judged before the output pointer: an unsupported id with a null output gives
  // BASE_E_NOINTERFACE, and a supported one gives BASE_E_POINTER.
  EXPECT_EQ(bundle->QueryInterface(&IID_ICartItem, nullptr), BASE_E_NOINTERFACE);
  EXPECT_EQ(bundle->QueryInterface(&IID_IOrderBundle, nullptr), BASE_E_POINTER);

  int32_t type = -1;
  EXPECT_EQ(bundle->GetResourceType(&type), 1);
  EXPECT_EQ(bundle->GetResourceFlag(), 0);
  EXPECT_EQ(bundle->UpdateResource(1, L"t", L"p"), 1);
  EXPECT_EQ(bundle->SetResource(0, nullptr, L"p", 0, 3), 1);
  // What the cart file could not hold is refused (a manual line break in a path).
  EXPECT_EQ(bundle->SetResource(2, L"T", L"/p/a\u000Bb.jpg", 0, 3), 1);
  EXPECT_EQ(bundle->SetResource(2, L"T\uFFFE", L"/p/a.jpg", 0, 3), 1);
  // The refused calls must not leave half a resource behind, so the type is still unavailable.
  EXPECT_EQ(bundle->GetResourceType(&type), 1);
  ASSERT_EQ(bundle->SetResource(2, L"Title \u00e9", L"/p/a.pdf", 0, 3), 0);
  EXPECT_EQ(bundle->UpdateResource(2, L"T", L"/p/\u0001.pdf"), 1);

  unsigned length = 0;
  EXPECT_EQ(bundle->GetResourceTitle(nullptr, &length), 1);
  EXPECT_EQ(length, 8u);
  wchar_t buffer[8];
  // The marks make a partial write visible. With a length of 7, one short, the getter has to fail
  // without touching the buffer.
  std::wmemset(buffer, L'#', 8);
  length = 7;
  EXPECT_EQ(bundle->GetResourceTitle(buffer, &length), 1);
  EXPECT_EQ(buffer[0], L'#');
  length = 8;
  EXPECT_EQ(bundle->GetResourceTitle(buffer, &length), 0);
  EXPECT_STREQ(buffer, L"Title \u00e9");

  ASSERT_EQ(bundle->UpdateResource(0, L"New", L"/p/b.jpg"), 0);
  EXPECT_EQ(bundle->GetResourceFlag(), 3);  // the flag stays
  EXPECT_EQ(bundle->GetResourceType(&type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(Get(bundle, &IOrderBundle::GetResourcePath), L"/p/b.jpg");
  EXPECT_EQ(bundle->Release(), 0u);
}

TEST(Entities, CartItemsInACustomItemHoldNoBackReference) {
  auto* custom = Create<ICustomItem>(CLSID_CustomItem);
  auto* item = Create<ICartItem>(CLSID_CartItem);
  ASSERT_EQ(custom->AddCartItem(item), 0);
  // Adding the same item twice is allowed and takes a reference for each entry: with the caller's
  // own that makes 3. A removal then drops one entry and one reference, not both.
  ASSERT_EQ(custom->AddCartItem(item), 0);
  EXPECT_EQ(custom->AddCartItem(nullptr), 1);
  IObjectList* list = nullptr;
  ASSERT_EQ(custom->GetCartItems(&list), 0);
  EXPECT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(Count(item), 3u);
  IBaseUnknown* out = nullptr;
  // Two entries have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(list->GetAt(2, &out), 1);
  EXPECT_EQ(custom->RemoveCartItem(item), 0);
  EXPECT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(Count(item), 2u);
  list->Release();
  // The item knows its owner without keeping it alive.
  CCartItem* ours = CCartItem::From(item);
  EXPECT_EQ(ours->Owner(), custom);
  EXPECT_EQ(Count(custom), 1u);
  EXPECT_EQ(custom->Release(), 0u);  // frees the list's reference too
  EXPECT_EQ(ours->Owner(), nullptr);
  EXPECT_EQ(Count(item), 1u);
  IVendor* vendor = nullptr;
  item->SetProductId(7);
  EXPECT_EQ(ours->GetVendor(&vendor), 0);  // no owner any more
  EXPECT_EQ(item->Release(), 0u);
}

TEST(Entities, AnItemThatGoesFirstLeavesNoDanglingLink) {
  auto* custom = Create<ICustomItem>(CLSID_CustomItem);
  auto* item = Create<ICartItem>(CLSID_CartItem);
  custom->AddCartItem(item);
  // The removal drops the custom item's reference and leaves the caller's. The next Release
  // therefore frees the item while its former owner still lives, the reverse of the order in the
  // test above.
  custom->RemoveCartItem(item);
  EXPECT_EQ(item->Release(), 0u);  // was only held by the caller now
  EXPECT_EQ(custom->Release(), 0u);  // must not touch the freed item
}

TEST(Entities, CartItemBundleRules) {
  auto* item = Create<ICartItem>(CLSID_CartItem);
  EXPECT_EQ(item->SetProductId(0), 1);
  EXPECT_EQ(item->SetQuantity(0), 1);
  EXPECT_EQ(item->GetPackageId(nullptr, nullptr), 1);
  EXPECT_EQ(item->OpenTrackingPage(), 1);
  EXPECT_EQ(item->SetIsShare(1), 1);
  int32_t position = 0;
  EXPECT_EQ(item->GetPosition(&position), 0);
  EXPECT_EQ(position, 1);
  // The view is set while the item has no bundle yet. It has to be kept and handed over when
  // CreateBundle makes one.
  item->SetCustomView(L"<v a=\"1\"/>");
  ASSERT_EQ(item->CreateBundle(17, 0, L"t", L"/x.jpg", 0, 2), 0);
  IOrderBundle* bundle = nullptr;
  ASSERT_EQ(item->GetBundle(&bundle), 0);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->GetOrderBundleId(), 17);
  // A bundle made with a non-zero order bundle id, here 17, counts as a reorder.
  EXPECT_EQ(COrderBundle::From(bundle)->GetReorder(), 1);
  EXPECT_EQ(Get(bundle, &IOrderBundle::GetCustomView), L"<v a=\"1\"/>");
  EXPECT_EQ(Count(bundle), 2u);
  // Setting the bundle the item already holds must leave the count at 2: one for the item and one
  // from GetBundle.
  EXPECT_EQ(item->SetBundle(bundle), 0);
  EXPECT_EQ(Count(bundle), 2u);
  // A bundle shared by two items takes the view of the one that set it last.
  auto* other = Create<ICartItem>(CLSID_CartItem);
  other->SetBundle(bundle);
  other->SetCustomView(L"<w/>");
  EXPECT_EQ(Get(bundle, &IOrderBundle::GetCustomView), L"<w/>");
  EXPECT_EQ(other->Release(), 0u);
  ASSERT_EQ(item->CreateBundle(0, 0, L"t", L"/y.jpg", 0, 0), 0);
  // The other item raised the count to 3 and its release brought it back to 2. Replacing the
  // bundle gives up this item's reference, so just the one from GetBundle is left.
  EXPECT_EQ(Count(bundle), 1u);  // the old one was released
  EXPECT_EQ(bundle->Release(), 0u);
  EXPECT_EQ(item->GetOrderBundleId(), 0);
  EXPECT_EQ(item->Release(), 0u);
}

TEST(Entities, ResourceTypesAndTheSubmissionElement) {
  EXPECT_EQ(ResourceTypeFromText(L"JPG"), 0);
  EXPECT_EQ(ResourceTypeFromText(L"zipjpg"), 3);
  EXPECT_EQ(ResourceTypeFromText(L"error"), 5);
  EXPECT_EQ(ResourceTypeFromText(L""), 5);

  auto* bundle = new COrderBundle();
  bundle->AddRef();
  Doc empty(L"order");
  // Without a resource the answer is 0, yet the element is written with an empty custom view.
  // Callers cannot take 0 to mean that the document is unchanged.
  EXPECT_EQ(bundle->WriteSubmitXml(empty.root, 1), 0);
  const std::string text = empty.Text();
  EXPECT_NE(text.find("<customview/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<resource"), std::string::npos);

  // Type 4 has no text of its own in the submission: it is written as "error", and reading that
  // gives 5. The type does not survive the trip, while the negative flag is written as it is.
  bundle->SetResource(4, L"T", L"/p", 0, -2);
  bundle->SetOrderBundleId(5);
  Doc doc(L"order");
  ASSERT_EQ(bundle->WriteSubmitXml(doc.root, 3), 1);
  const std::string written = doc.Text();
  EXPECT_NE(written.find("<bundle id=\"3\" customid=\"0\" orderbundleid=\"5\" reorder=\"0\">"), std::string::npos)
      << written;
  EXPECT_NE(written.find("<resource id=\"1\" title=\"T\" type=\"error\" path=\"/p\" flag=\"-2\"/>"), std::string::npos)
      << written;
  auto* read = new COrderBundle();
  read->AddRef();
  CXmlNode element;
  ASSERT_EQ(doc.root.FindChild(L"bundle", element), 1);
  read->ReadXml(element);
  int32_t type = -1;
  ASSERT_EQ(read->GetResourceType(&type), 0);
  EXPECT_EQ(type, 5);
  // The element says reorder="0", but the reader sets 1 because the order bundle id is not zero.
  EXPECT_EQ(read->GetReorder(), 1);  // order bundle id 5
  EXPECT_EQ(read->GetId(), 3);
  read->Release();
  bundle->Release();
}

TEST(Entities, LongCustomViewsSurviveWriteAndRead) {
  // The opening tag has 6 characters and each piece 10, so the loop stops after 200 pieces at
  // 2006, and the closing tag makes 2013. The text is far longer than the other strings here and
  // holds quotes and non-ASCII letters that have to be escaped or encoded.
  std::wstring view = L"<view>";
  while (view.size() < 2000) view += L"<p x=\"\u00e9\"/>";
  view += L"</view>";
  auto* item = new CCartItem();
  item->AddRef();
  item->SetProductId(11);
  item->SetQuantity(2);
  item->SetCustom(view.c_str());
  item->SetCustomView(view.c_str());
  Doc doc(L"cart");
  CXmlNode element = doc.root.AddChild(L"createdproduct");
  item->WriteCartXml(element, 1);

  auto* bundle = new COrderBundle();
  bundle->AddRef();
  auto* read = new CCartItem();
  read->AddRef();
  // Bundle numbers count from 1, so the 1 written above picks the first bundle of this list.
  read->ReadXml(element, {bundle});
  unsigned length = 0;
  read->GetCustomView(nullptr, &length);
  std::wstring back(length, L'\0');
  ASSERT_EQ(read->GetCustomView(back.data(), &length), 0);
  back.resize(length - 1);
  EXPECT_EQ(back, view);
  EXPECT_EQ(read->GetQuantity(), 2);
  EXPECT_EQ(read->GetProductId(), 11);
  EXPECT_EQ(Get(bundle, &IOrderBundle::GetCustomView), view);  // given to the bundle too

  // A bundle number beyond the file's bundles gives no bundle.
  CXmlNode third = doc.root.AddChild(L"createdproduct");
  third.SetAttr(L"bundleid", L"3");
  auto* none = new CCartItem();
  none->AddRef();
  none->ReadXml(third, {bundle, bundle});
  // Starting from a non-null value proves that GetBundle itself writes null when there is no
  // bundle.
  IOrderBundle* got = reinterpret_cast<IOrderBundle*>(1);
  none->GetBundle(&got);
  EXPECT_EQ(got, nullptr);
  none->Release();
  read->Release();
  bundle->Release();
  item->Release();
}

TEST(Entities, CustomItemElementAndBundleLookUp) {
  Doc doc(L"cart");
  CXmlNode element = doc.root.AddChild(L"cartitem");
  element.SetAttr(L"customid", L"4");
  element.SetAttr(L"account", L"me");
  auto* custom = new CCustomItem();
  custom->AddRef();
  custom->ReadXml(element);
  // The element has no attribute for the selection, so 1 is what an item read without one gets.
  EXPECT_EQ(custom->GetSelectFlag(), 1);
  EXPECT_EQ(custom->GetCustomId(), 4);

  auto* a = new CCartItem();
  auto* b = new CCartItem();
  a->AddRef();
  b->AddRef();
  // Both items get a bundle with the order bundle id 9, and their titles differ so that the
  // look-up shows which one it returned.
  a->CreateBundle(9, 0, L"a", L"/a", 0, 0);
  b->CreateBundle(9, 0, L"b", L"/B", 0, 0);
  custom->AddCartItem(a);
  custom->AddCartItem(b);
  IOrderBundle* found = nullptr;
  ASSERT_EQ(custom->FindBundleByOrderBundleId(9, &found), 0);
  EXPECT_EQ(Get(found, &IOrderBundle::GetResourceTitle), L"b");  // the last one
  found->Release();
  EXPECT_EQ(custom->FindBundleByOrderBundleId(1, &found), 1);

  std::vector<std::wstring> paths{L"/a"};
  EXPECT_EQ(a->FindBundlePath(paths), 1);
  auto* c = new CCartItem();
  c->AddRef();
  c->CreateBundle(0, 0, L"c", L"/A", 0, 0);
  EXPECT_EQ(c->FindBundlePath(paths), 0);  // case counts
  // A path that is not in the list is added by the call, so a miss makes the list grow from 1 to
  // 2. The hit before it added nothing.
  EXPECT_EQ(paths.size(), 2u);
  c->Release();
  a->Release();
  b->Release();
  custom->Release();
}

// The account is written to the cart file: text its XML cannot carry is
// refused and the account kept; a line break goes and comes back.
TEST(Entities, CustomItemAccountIsRefusedWhenTheCartFileCannotHoldIt) {
  auto* custom = new CCustomItem();
  custom->AddRef();
  ASSERT_EQ(custom->SetAccount(L"ann\nlee"), 0);
  // C++ does not accept a surrogate as a universal character name in a literal, so the string is
  // put together from a number.
  const std::wstring loneSurrogate = std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x";
  for (const wchar_t* bad : {L"a\uFFFF", L"a\u000Bb", loneSurrogate.c_str()}) EXPECT_EQ(custom->SetAccount(bad), 1);
  EXPECT_EQ(Get(custom, &ICustomItem::GetAccount), L"ann\nlee");
  Doc doc(L"cart");
  CXmlNode element = doc.root.AddChild(L"cartitem");
  custom->WriteCartXml(element, 1);
  // The text has to pass through a real parser here. A bare line break in an attribute is read
  // back as a space, so reading the same tree again would not show whether it was escaped when
  // written.
  const std::string text = doc.Text();
  CXmlDoc back;
  ASSERT_EQ(back.LoadMemory(text.data(), static_cast<uint32_t>(text.size())), 1) << text;
  ASSERT_EQ(back.GetRoot().FindChild(L"cartitem", element), 1);
  auto* read = new CCustomItem();
  read->AddRef();
  read->ReadXml(element);
  EXPECT_EQ(Get(read, &ICustomItem::GetAccount), L"ann\nlee");
  read->Release();
  custom->Release();
}

class TrackingTest : public zx::testing::RootedTest {};

TEST_F(TrackingTest, TrackingPageIsOpenedWithAnEncodedQuery) {
  // The folder is set for the whole program, not for one settings object, so it is put in place
  // before Init and reset at the end for the tests that follow.
  COPRSettings::SetLibraryFolderForTests(File("program"));
  void* out = nullptr;
  ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
  auto* settings = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
  ASSERT_EQ(settings->Init(L"App", nullptr, L"g", L"t", L"b", L"en", nullptr), 1);
  EXPECT_EQ(TrackingAddress(*settings, L"T1", L"C2"),
            L"https://" + std::wstring(kDefaultOrderHost) + L"/onlineprint/tracking.aspx?Trackingno=T1&method=C2");

  auto* item = new CCartItem();
  item->AddRef();
  item->CreateBundle(3, 0, L"t", L"/p", 0, 0);
  IOrderBundle* bundle = nullptr;
  item->GetBundle(&bundle);
  // The characters would change the query if sent as they are: & starts a new parameter and # ends
  // the query. They become %26 and %23, the space %20, and the accented letter its two UTF-8
  // bytes, %C3%A9.
  COrderBundle::From(bundle)->SetPackageId(L"A&B=1 2");
  COrderBundle::From(bundle)->SetPackageComp(L"\u00e9x#");
  bundle->Release();
  item->SetSettings(settings);
  zx::ScopedLaunchRecorder recorder;
  EXPECT_EQ(item->OpenTrackingPage(), 0);
  const auto launches = recorder.launches();
  ASSERT_EQ(launches.size(), 1u);
  // Two arguments are the program and the address, so the address went over as one piece.
  ASSERT_EQ(launches[0].argv.size(), 2u);
  EXPECT_EQ(launches[0].argv[1], L"https://" + std::wstring(kDefaultOrderHost) +
                                     L"/onlineprint/tracking.aspx?Trackingno=A%26B%3D1%202&method=%C3%A9x%23");
  item->Release();
  settings->Release();
  COPRSettings::SetLibraryFolderForTests({});
}

}  // namespace
}  // namespace entities_test
