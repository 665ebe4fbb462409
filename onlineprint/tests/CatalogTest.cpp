// The product catalogue: the catalogue file's readers, the entities they
// fill, loading, update merges, lookups and style resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Text.h"
#include "tests/CatalogTestSupport.h"

namespace fs = std::filesystem;
using namespace catalog_test;

namespace {

// Tests here write a small XML catalogue to a temporary root, feed it to the fixture's catalogue
// through Reload, MergeUpdate or ReadFile, and check what the getters then answer. String getters
// are read through TEXT, whose lambda supplies the names b and l, so they appear undeclared in the
// tests. Objects handed out through a pointer argument carry a reference the test must release,
// while Product wraps it in a CRef. The document below serves both the reader test and the lookup
// test, so a changed attribute can move expectations in either.
const char kBasic[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<catalog>
  <Vendors>
    <vendor id="3" name="V" PORT="8080"><desc>d</desc></vendor>
    <vendor id="4" uploadsite="" Port="8080x" City="C"/>
  </Vendors>
  <setting>
    <retailercode>R1</retailercode>
    <customresource>/cr</customresource>
    <currency>ZZZ</currency>
    <serverversion>5</serverversion>
    <LogoPage><Option>1</Option><Detail><Thumbnail Auto="TRUE">t.png</Thumbnail><Logo>l.png</Logo></Detail></LogoPage>
  </setting>
  <catalogs>
    <catalog id="1" code="prints" desc="Prints">
      <product id="10" price="19.90" name="P10">
        <spec a="1"><x/></spec>
        <covercolors><covercolor ProductId="101" id="red"/><covercolor ProductId="102" price="1.00"/></covercolors>
        <PicList><image>/p/own.jpg</image></PicList>
      </product>
      <product id="11" price="5" OriginalPrice="6"/>
    </catalog>
  </catalogs>
</catalog>)";

TEST_F(CatalogTest, ReadersFollowTheFilesRules) {
  const std::wstring file = Write("c.xml", kBasic);
  EXPECT_EQ(CProductCatalog::CheckCatalogFile(file.c_str()), 0);
  ASSERT_EQ(catalog_->Reload(file.c_str()), 0);

  IVendor* v = nullptr;
  ASSERT_EQ(catalog_->GetVendorByID(3, &v), 0);
  auto* vendor = CVendor::From(v);
  EXPECT_EQ(vendor->GetPort(), 443);  // PORT is not Port
  EXPECT_EQ(TEXT(v->GetDesc(b, l)), L"d");
  // Vendor 3 has no uploadsite attribute at all and vendor 4 below has an empty one; both fall
  // back to the upload site of the settings.
  EXPECT_EQ(TEXT(vendor->GetUploadSite(b, l)), settings_->GetSite(eUrlUpload));
  v->Release();
  ASSERT_EQ(catalog_->GetVendorByID(4, &v), 0);
  vendor = CVendor::From(v);
  // The file says 8080x: the number is taken from the leading digits and the rest is ignored.
  EXPECT_EQ(vendor->GetPort(), 8080);
  EXPECT_EQ(TEXT(vendor->GetUploadSite(b, l)), settings_->GetSite(eUrlUpload));  // empty: entry 8
  EXPECT_EQ(TEXT(vendor->GetUploadUrl(b, l)), settings_->GetUrl(eUrlUpload));
  EXPECT_EQ(TEXT(v->GetCity(b, l)), L"C");
  v->Release();

  auto p = Product(10);
  ASSERT_TRUE(p);
  IProductPrice* red = nullptr;
  // Colour 101 carries no price, so it answers the product's 19.90, and the same for its original
  // price because the product has no OriginalPrice either.
  ASSERT_EQ(p->GetCoverColorByID(101, &red), 0);
  EXPECT_EQ(TEXT(red->GetPrice(b, l)), L"19.90");
  EXPECT_EQ(TEXT(red->GetOriginalPrice(b, l)), L"19.90");
  EXPECT_EQ(TEXT(red->GetID(b, l)), L"red");
  EXPECT_EQ(red->GetOwnerID(), 10);
  red->Release();
  // The deduction is subtracted when the price is asked for: 19.90 less 5 gives 14.90, still with
  // two decimals.
  EXPECT_EQ(p->SetDeduction(L"5"), 0);
  EXPECT_EQ(TEXT(p.Get()->GetPrice(b, l)), L"14.90");
  // A text of 260 characters is refused with 1, and the deduction of 5 set before stays in force.
  EXPECT_EQ(p->SetDeduction(std::wstring(260, L'1').c_str()), 1);
  EXPECT_EQ(TEXT(p.Get()->GetPrice(b, l)), L"14.90");
  // An empty text is accepted and takes the deduction away, so the price returns to 19.90.
  EXPECT_EQ(p->SetDeduction(L""), 0);
  EXPECT_EQ(TEXT(p.Get()->GetPrice(b, l)), L"19.90");
  // Both covercolors and PicList: the product gets no pictures of its own.
  EXPECT_TRUE(p->Pictures().empty());
  const std::wstring spec = TEXT(p.Get()->GetSpec(b, l));
  // The element comes back as XML text with a line break in front: one character for the break and
  // twelve for the opening tag make the 13 compared here.
  EXPECT_EQ(spec.substr(0, 13), L"\n<spec a=\"1\">") << zx::WideToUtf8(spec);
  EXPECT_NE(spec.find(L"<x/>"), std::wstring::npos);
  // A product without a description hands out nothing, unlike the production time below, which
  // succeeds with an empty string.
  EXPECT_EQ(TEXT(p.Get()->GetDesc(b, l)), L"<none>");
  // An absent OriginalPrice takes the price; an absent text is empty.
  EXPECT_EQ(TEXT(p.Get()->GetOriginalPrice(b, l)), L"19.90");
  EXPECT_EQ(TEXT(p.Get()->GetProductionTime(b, l)), L"");
  EXPECT_EQ(TEXT(Product(11).Get()->GetOriginalPrice(b, l)), L"6");
  EXPECT_EQ(Product(102).Get(), p.Get());  // a cover colour's id finds its product

  IRetailerSetting* r = nullptr;
  ASSERT_EQ(catalog_->GetRetailerSetting(&r), 0);
  int32_t number = 0;
  // The file's currency ZZZ is answered as number 1. The two text outputs may be null when only
  // the number is wanted.
  r->GetCurrency(&number, nullptr, nullptr);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(TEXT(r->GetProperty(L"serverversion", b, l)),
            L"5");
  // The thumbnail buffer starts with other text, so the empty result below proves that the getter
  // wrote to it.
  wchar_t thumb[64] = L"unchanged", logo[64] = {};
  unsigned tl = 64, ll = 64;
  EXPECT_EQ(r->GetLogoPage(thumb, &tl, logo, &ll, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(thumb, L"");  // Auto="TRUE" cleared the name
  // The customresource value /cr is put in front of l.png as it stands, with no separator added.
  EXPECT_STREQ(logo, L"/crl.png");
  r->Release();
  EXPECT_EQ(TEXT(catalog_->GetRetailerCode(b, l)), L"R1");
}

TEST_F(CatalogTest, WhatMakesACatalogueFile) {
  // Three empty sections are enough. The root's name does not matter, and section names match in
  // either case: vendors here, Vendors in the document above.
  EXPECT_EQ(CProductCatalog::CheckCatalogFile(
                Write("a.xml", "<r><vendors/><setting/><catalogs/></r>").c_str()),
            0);
  const std::wstring noSetting = Write("b.xml", "<r><vendors/><catalogs><catalog id='1'/></catalogs></r>");
  EXPECT_EQ(CProductCatalog::CheckCatalogFile(noSetting.c_str()), 1);
  EXPECT_EQ(catalog_->Reload(noSetting.c_str()), 1);
  IObjectList* list = nullptr;
  catalog_->GetCategories(&list);
  EXPECT_EQ(list->GetCount(), 1u);  // read, but the reading failed
  list->Release();
  // A null path and XML that breaks off both answer 1, the same value as a missing section.
  EXPECT_EQ(CProductCatalog::CheckCatalogFile(nullptr), 1);
  EXPECT_EQ(CProductCatalog::CheckCatalogFile(Write("c.xml", "<r><vendors").c_str()), 1);
}

TEST_F(CatalogTest, CoverColourWithoutProductIdFailsTheReading) {
  // A zero id and an absent one are both treated as missing.
  for (const char* color : {"<covercolor ProductId='0'/>", "<covercolor id='x'/>"}) {
    const std::wstring file = Write("c.xml", std::string("<r><vendors/><setting/><catalogs><catalog id='1'>"
                                                         "<product id='1'><covercolors>") +
                                                 color + "</covercolors></product><product id='2'/>"
                                                 "</catalog></catalogs></r>");
    EXPECT_EQ(catalog_->Reload(file.c_str()), 1) << color;
    // Product 2 stands after the faulty colour, so its absence shows that the reading stopped
    // there instead of skipping the colour.
    EXPECT_FALSE(Product(2)) << color;
  }
}

TEST_F(CatalogTest, MergeUpdateMarksRemovedKeptAndNew) {
  ASSERT_EQ(catalog_->Reload(Write("old.xml", R"(<r><vendors/><setting/><catalogs><catalog id="1">
      <product id="1"><covercolors><covercolor ProductId="11"/><covercolor ProductId="12"/></covercolors></product>
      <product id="2"/><product id="3"/></catalog></catalogs></r>)").c_str()),
            0);
  EXPECT_EQ(catalog_->MergeUpdate(Write("new.xml", R"(<r><vendors/><setting/><catalogs><catalog id="1">
      <product id="1" name="N"><covercolors><covercolor ProductId="11"/><covercolor ProductId="13"/></covercolors></product>
      <product id="3"/><product id="4"/></catalog></catalogs></r>)").c_str()),
            0);
  // Product 1 is in both files. Of its colours, 11 is in both, 12 only in the old file and 13 only
  // in the new one, so states are decided per colour as well as per product.
  EXPECT_EQ(State(1), eItemKept);
  EXPECT_EQ(ColorState(1, 11), eItemKept);
  EXPECT_EQ(ColorState(1, 12), eItemRemoved);
  EXPECT_EQ(ColorState(1, 13), eItemNew);
  EXPECT_EQ(State(2), eItemRemoved);
  EXPECT_EQ(State(3), eItemKept);
  EXPECT_EQ(State(4), eItemNew);
  // A kept product takes over the new file's attributes; the old file gave it no name.
  EXPECT_EQ(TEXT(Product(1).Get()->GetName(b, l)), L"N");

  // A reading that stops early marks nothing removed.
  EXPECT_EQ(catalog_->MergeUpdate(Write("bad.xml", R"(<r><vendors/><setting/><catalogs><catalog id="1">
      <product id="1"><covercolors><covercolor ProductId="0"/></covercolors></product></catalog></catalogs></r>)")
                                      .c_str()),
            1);
  // The failed file names neither 3 nor 4, so a completed merge would have marked both removed.
  // Product 4 also stays new.
  EXPECT_EQ(State(3), eItemKept);
  EXPECT_EQ(State(4), eItemNew);
}

TEST_F(CatalogTest, LookupsAndFolders) {
  ASSERT_EQ(catalog_->Reload(Write("c.xml", kBasic).c_str()), 0);
  IProductCategory* c = nullptr;
  // The file spells the code in lower case, so the match ignores case.
  ASSERT_EQ(catalog_->GetCategoryByCode(L"PRINTS", &c), 0);
  EXPECT_EQ(TEXT(c->GetDesc(b, l)), L"Prints");
  c->Release();
  EXPECT_EQ(catalog_->GetCategoryByCode(L"none", &c), 1);
  // Before the failed lookup c still held the address of the released category, so the null shows
  // that a miss clears the output.
  EXPECT_EQ(c, nullptr);
  // A null argument gets its own error code, which keeps it apart from the 1 for a code that was
  // not found.
  EXPECT_EQ(catalog_->GetCategoryByCode(nullptr, &c), BASE_E_POINTER);
  EXPECT_EQ(catalog_->GetProductByID(1, nullptr), BASE_E_POINTER);
  // No product has id 42: the folder is built from the number alone, without needing the product.
  EXPECT_EQ(TEXT(catalog_->GetProductResourceFolder(42, b, l)),
            settings_->m_resFolder + L"/42");
  // With the retailer version set, the retailer code R1 from the file becomes one more folder
  // level.
  Product(10)->SetRetailerVersion(1);
  EXPECT_EQ(TEXT(catalog_->GetProductResourceFolder(10, b, l)),
            settings_->m_resFolder + L"/10/R1");
  IObjectList* spare = nullptr;
  ASSERT_EQ(catalog_->GetSpareList(&spare), 0);
  EXPECT_EQ(spare->GetCount(), 0u);
  spare->Release();

  // The factory's catalogue has no settings.
  auto* bare = Create<IProductCatalog>(CLSID_ProductCatalog);
  EXPECT_EQ(bare->Reload(nullptr), 1);
  bare->Release();
}

TEST_F(CatalogTest, ReloadReadsExtendsAfresh) {
  const std::wstring file = Write("c.xml", R"(<r><vendors/><catalogs/><setting><extendProduct>
      <extend id="1" name="e"><Res value="a"/><Res value=""/><Res/><Res value="b"/></extend></extendProduct></setting></r>)");
  ASSERT_EQ(catalog_->Reload(file.c_str()), 0);
  // Loading the same file twice must leave one extend; if the second reading added to the first
  // there would be two.
  ASSERT_EQ(catalog_->Reload(file.c_str()), 0);
  IRetailerSetting* r = nullptr;
  catalog_->GetRetailerSetting(&r);
  IObjectList* extends = nullptr;
  r->GetExtends(&extends);
  ASSERT_EQ(extends->GetCount(), 1u);
  auto* item = CResourceItem::From(CObjectList::From(extends)->Peek(0));
  // Of the four Res elements, the one with an empty value and the one without a value are dropped,
  // leaving a and b.
  EXPECT_EQ(item->Values()->GetCount(), 2u);
  extends->Release();
  r->Release();
}

TEST_F(CatalogTest, StyleResourcesKeepTheNewestVersionAndAnswerLocalFiles) {
  // The entry with the empty code is there to be ignored, even with its higher version, so the
  // count stays at one. Later calls overwrite the same s.xml.
  auto styles = [&](int version, const char* pictures) {
    return Write("s.xml", std::string("<r><vendors/><setting/><catalogs/><StyleResources>"
                                      "<StyleResource code='' version='9' CatalogID='7'/>"
                                      "<StyleResource code='A' version='") +
                              std::to_string(version) + "' CatalogID='7'><PicListSmall>" + pictures +
                              "</PicListSmall></StyleResource></StyleResources></r>");
  };
  ASSERT_EQ(catalog_->Reload(styles(1, "<image>/s/f1.jpg</image><image>/s/f2.jpg</image><image>/s/f3.jpg</image>")
                                 .c_str()),
            0);
  ASSERT_EQ(catalog_->StyleResourceCount(), 1u);
  auto record = catalog_->StyleResourceAt(0);
  // The folder name joins the catalogue id and the code: 7 and A give 7A.
  const std::wstring folder = settings_->m_resFolder + L"/7A";
  EXPECT_EQ(record->smallFiles[0], folder + L"/f1.jpg");
  EXPECT_EQ(record->flag, 1);
  // Clearing the flag by hand lets the later checks tell a kept record (0) from a newly read one
  // (1).
  record->flag = 0;
  // A file stream creates no folder, so these writes rely on the 7A folder existing after the
  // reload. The second picture is left out on purpose.
  std::ofstream(fs::path(folder + L"/f1.jpg")) << "x";
  std::ofstream(fs::path(folder + L"/f3.jpg")) << "x";

  // An equal version keeps the record and its flag; a higher one replaces it.
  std::vector<int32_t> ids;
  catalog_->ReadFile(styles(1, "<image>/s/g.jpg</image>").c_str(), 1, ids);
  EXPECT_EQ(catalog_->StyleResourceAt(0), record);
  EXPECT_EQ(record->flag, 0);

  // Unknown code: 1, but the priority pair is still set (no thread starts).
  unsigned length = 0;
  EXPECT_EQ(catalog_->GetStyleSmallPictures(L"B", 7, nullptr, &length), 1);

  catalog_->SetStop();  // no download from this test
  // Each picture keeps its place and ends with a semicolon; f2.jpg is not on disk, so a single
  // space stands in its slot. The lower case a finds code A.
  EXPECT_EQ(TEXT(catalog_->GetStyleSmallPictures(L"a", 7u, b, l)),
            folder + L"/f1.jpg; ;" + folder + L"/f3.jpg;");
  // Joined before the next ReadFile replaces the record, so that no download thread is still at
  // work then.
  catalog_->JoinDownloadThread();

  catalog_->ReadFile(styles(2, "<image>/s/g.jpg</image>").c_str(), 1, ids);
  ASSERT_EQ(catalog_->StyleResourceCount(), 1u);
  EXPECT_NE(catalog_->StyleResourceAt(0), record);
  EXPECT_EQ(catalog_->StyleResourceAt(0)->flag, 1);
}

}  // namespace
