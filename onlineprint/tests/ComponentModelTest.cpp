// The component model through the factory: class ids, interface answers,
// reference counts, the object list and the string getters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/ObjectList.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/OrderBundle.h"
#include "onlineprint/Corvel.h"
#include "onlineprint/OrderEntities.h"
#include "onlineprint/StringHelpers.h"
#include "tests/ObjectTestSupport.h"

namespace {

// Pins down the rules that callers of the factory rely on: which ids create objects, how
// references are counted, and how strings are copied out. An object starts with one reference, a
// successful QueryInterface or GetAt adds one, and the tests count back down until the last
// Release answers 0. Success is not one value throughout: the factory, QueryInterface and GetAt
// answer 0, while the list's PushBack, Remove, Append and Clear answer 1. The final test repeats
// the creation through the built library.
TEST(ComponentModel, InterfaceIdsAreNoClass) {
  int marker = 0;
  for (const GUID* id : {&IID_IHistoryManager, &IID_IProductCatalog, &IID_IBaseUnknown}) {
    void* out = &marker;
    EXPECT_EQ(CreateOPRObject(id, &out), BASE_E_NOCLASS);
    EXPECT_EQ(out, &marker);  // untouched
  }
  void* out = nullptr;
  EXPECT_EQ(CreateOPRObject(nullptr, &out), BASE_E_POINTER);
  EXPECT_EQ(CreateOPRObject(&CLSID_OrderBundle, nullptr), BASE_E_POINTER);
}

TEST(ComponentModel, QueryInterfaceAnswersOwnIdAndBaseWithTheSamePointer) {
  auto* bundle = Create<IOrderBundle>(CLSID_OrderBundle);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(Count(bundle), 1u);
  void* base = nullptr;
  EXPECT_EQ(bundle->QueryInterface(&IID_IBaseUnknown, &base), 0);
  // The addresses must be equal because callers cast the void pointer straight to the interface
  // they asked for.
  EXPECT_EQ(base, static_cast<void*>(bundle));
  void* own = nullptr;
  EXPECT_EQ(bundle->QueryInterface(&IID_IOrderBundle, &own), 0);
  EXPECT_EQ(own, static_cast<void*>(bundle));
  // One reference from the creation and one from each of the two queries.
  EXPECT_EQ(Count(bundle), 3u);
  EXPECT_EQ(bundle->Release(), 2u);
  EXPECT_EQ(bundle->Release(), 1u);

  void* marker = &own;
  // The id is checked before the output pointer: an unknown id with a null output answers no
  // interface, and only a known id reports the null pointer.
  EXPECT_EQ(bundle->QueryInterface(&IID_ICartItem, nullptr), BASE_E_NOINTERFACE);
  EXPECT_EQ(bundle->QueryInterface(&IID_ICartItem, &marker), BASE_E_NOINTERFACE);
  EXPECT_EQ(marker, &own);
  EXPECT_EQ(bundle->QueryInterface(&IID_IOrderBundle, nullptr), BASE_E_POINTER);
  EXPECT_EQ(Count(bundle), 1u);
  EXPECT_EQ(bundle->Release(), 0u);
}

TEST(ComponentModel, EachClassAnswersItsInterfaceAndNotAnother) {
  struct Case {
    const GUID* clsid;
    const GUID* iid;
  };
  const Case cases[] = {{&CLSID_OrderBundle, &IID_IOrderBundle},
                        {&CLSID_CartItem, &IID_ICartItem},
                        {&CLSID_CustomItem, &IID_ICustomItem},
                        {&CLSID_OPRSettings, &IID_IOPRSettings}};
  for (const Case& c : cases) {
    auto* p = Create<IBaseUnknown>(*c.clsid);
    ASSERT_NE(p, nullptr);
    void* out = nullptr;
    EXPECT_EQ(p->QueryInterface(c.iid, &out), 0);
    // Gives back the query's reference. The failed query below adds none, so the last Release
    // reaches 0.
    p->Release();
    EXPECT_EQ(p->QueryInterface(&IID_IHistoryManager, &out), BASE_E_NOINTERFACE);
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST(ComponentModel, ObjectListHoldsOneReferencePerEntry) {
  auto* a = Create<IOrderBundle>(CLSID_OrderBundle);
  auto* b = Create<IOrderBundle>(CLSID_OrderBundle);
  auto* list = new CObjectList();
  // A list made with new starts without a reference, unlike an object from the factory, so the
  // test takes the first one itself.
  list->AddRef();
  EXPECT_EQ(list->GetCount(), 0u);
  IBaseUnknown* out = nullptr;
  EXPECT_EQ(list->GetAt(0, &out), 1);
  EXPECT_EQ(list->PushBack(nullptr), 0);
  EXPECT_EQ(list->PushBack(a), 1);
  EXPECT_EQ(list->PushBack(b), 1);
  EXPECT_EQ(list->PushBack(a), 1);
  // The test's own reference plus one for each of the two entries; the same object may be in the
  // list twice.
  EXPECT_EQ(Count(a), 3u);
  EXPECT_EQ(list->GetAt(3, &out), 1);
  EXPECT_EQ(list->GetAt(0, nullptr), 1);
  ASSERT_EQ(list->GetAt(1, &out), 0);
  EXPECT_EQ(out, b);
  out->Release();

  // Remove takes the first occurrence and keeps the order of the rest.
  EXPECT_EQ(list->Remove(a), 1);
  // Only one of the two entries has gone, leaving the test's reference and the second entry's.
  EXPECT_EQ(Count(a), 2u);
  ASSERT_EQ(list->GetCount(), 2u);
  // Peek lends the pointer without adding a reference, so nothing is released here.
  EXPECT_EQ(list->Peek(0), b);
  EXPECT_EQ(list->Peek(1), a);
  auto* stranger = Create<IOrderBundle>(CLSID_OrderBundle);
  EXPECT_EQ(list->Remove(stranger), 0);
  EXPECT_EQ(list->GetCount(), 2u);

  auto* other = new CObjectList();
  other->AddRef();
  EXPECT_EQ(other->Append(list), 1);
  EXPECT_EQ(other->GetCount(), 2u);
  // Append shares the entries and leaves the source as it was: b is held by the test, by list and
  // by other.
  EXPECT_EQ(Count(b), 3u);
  auto* empty = new CObjectList();
  empty->AddRef();
  // An empty source counts as success, a null one does not; neither changes the list.
  EXPECT_EQ(other->Append(empty), 1);
  EXPECT_EQ(other->Append(nullptr), 0);
  EXPECT_EQ(other->GetCount(), 2u);

  EXPECT_EQ(list->Clear(), 1);
  EXPECT_EQ(Count(b), 2u);
  // The last Release of a list also releases its entries, which brings b from 2 down to 1.
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(Count(b), 1u);
  empty->Release();
  list->Release();
  stranger->Release();
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

TEST(ComponentModel, StringGetterConvention) {
  const wchar_t* s = L"Title \u00e9";  // 7 characters
  unsigned length = 0;
  // Asking without a buffer answers 1 but fills in the size needed: 7 characters and the
  // terminating zero make 8.
  EXPECT_EQ(CopyStringOut(s, nullptr, &length), 1);
  EXPECT_EQ(length, 8u);
  wchar_t buffer[16];
  std::wmemset(buffer, L'#', 16);
  // One character too few: nothing is copied, not even a shortened text, and the length is raised
  // to the 8 required.
  length = 7;
  EXPECT_EQ(CopyStringOut(s, buffer, &length), 1);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(buffer[0], L'#');
  length = 8;
  EXPECT_EQ(CopyStringOut(s, buffer, &length), 0);
  EXPECT_STREQ(buffer, s);
  EXPECT_EQ(CopyStringOut(s, buffer, nullptr), 1);
  length = 5;
  EXPECT_EQ(CopyStringOut(nullptr, buffer, &length), 1);
  // With no source text the length is left alone, so a caller who started with 0 can tell a
  // missing text from an empty one.
  EXPECT_EQ(length, 5u);
}

// The shared library itself: one export, the factory.
TEST(ComponentModel, TheLibraryExportsOnlyTheFactory) {
  // Loaded at run time so that the lookups below see what the library exports, not what is linked
  // into the test.
  void* lib = dlopen(CORVEL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Factory = int (*)(const GUID*, void**);
  auto create = reinterpret_cast<Factory>(dlsym(lib, "CreateOPRObject"));
  ASSERT_NE(create, nullptr);
  void* out = nullptr;
  ASSERT_EQ(create(&CLSID_CustomItem, &out), 0);
  // The object must be gone before dlclose, because its code lives in the library.
  EXPECT_EQ(static_cast<IBaseUnknown*>(out)->Release(), 0u);
  EXPECT_EQ(dlsym(lib, "CopyStringOut"), nullptr);
  // The second name is how a C++ compiler spells this function with its parameter types, so an
  // export without C linkage would be noticed too.
  EXPECT_EQ(dlsym(lib, "_Z13CopyStringOutPKwPwPj"), nullptr);
  dlclose(lib);
}

}  // namespace
