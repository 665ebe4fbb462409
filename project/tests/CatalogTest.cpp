// The saved-project catalogue over "<Documents>/My Craftory", with the host's
// product lookup and content service as doubles.
#include "catalog/Pz4PrjCatalogImp.h"
#include "contentdb/formats/PrjFileInfo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Pz4PrjLibImp.h"
#include "platform/Text.h"
#include "testing/CatalogDouble.h"
#include "testing/Fixtures.h"
#include "util/VizXml.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

// Records made without opening the project: page count and product from
// the file name's length, module 93.
bool FakeCollector(const std::wstring& path, tagSavedPrjInfo& record) {
  record.PrjPath = path;
  record.ProdID = 5;
  record.PageNum = 3;
  record.ModuleID = 93;
  record.TemplatePath = L"T/x.prj";
  return true;
}

void SetLocalTime(const fs::path& file, int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const time_t when = std::mktime(&local);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The ".info" file's elements: (name, text) in document order.
std::vector<std::pair<std::wstring, std::wstring>> InfoElements(const fs::path& info, std::wstring* rootName) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  VIZ::viz_MX_DOM_Doc doc;
  if (doc.openXML(info.wstring().c_str()) != 0) return out;
  std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement());
  if (rootName != nullptr) *rootName = root->name();
  for (VIZ::viz_DOM_Element* raw : root->childElements()) {
    std::unique_ptr<VIZ::viz_DOM_Element> child(raw);
    out.emplace_back(child->name(), child->text());
  }
  doc.closeXML(false);
  return out;
}

class CatalogTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    catalog::SetSavedPrjCollector(&FakeCollector);
    frameWork_.productLookup = &lookup_;
    lookup_.products[5] = &product_;
    ASSERT_EQ(fnPz4PrjInit(&frameWork_, &lib_), 0);
    // The library thread asks the framework for its loader: let it finish.
    GetPeEngine();
    folder_ = root() / "Documents" / "My Craftory";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    DestroyPz4PrjCatalog();
    if (lib_ != nullptr) lib_->Release();
    catalog::SetSavedPrjCollector(nullptr);
    RootedTest::TearDown();
  }
  CPz4PrjCatalogImp* Catalog() { return GetPz4PrjCatalogImp(); }
  std::wstring W(const fs::path& path) const { return zx::Utf8ToWide(path.string()); }
  void Packed(const char* name) { WriteBytes(folder_ / name, "packed"); }
  std::vector<std::pair<std::wstring, int32_t>> List() {
    std::vector<IPz4PrjCatalogItem*> items;
    Catalog()->ListProjects(items);
    Catalog()->JoinWriter();
    std::vector<std::pair<std::wstring, int32_t>> out;
    for (IPz4PrjCatalogItem* item : items) {
      std::wstring path;
      item->GetPath(path);
      out.emplace_back(path, item->GetType());
      EXPECT_EQ(item->Release(), 0u);
    }
    return out;
  }

  zx::testing::FrameworkDouble frameWork_;
  zx::testing::ProductLookupDouble lookup_;
  zx::testing::OrderProductDouble product_;
  IPz4PrjLib* lib_ = nullptr;
  fs::path folder_;
};

TEST_F(CatalogTest, RootHandsOutOneCatalogueThatAnswersOnlyIUnknown) {
  IPz4PrjCatalog* first = lib_->GetPz4PrjCatalog();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lib_->GetPz4PrjCatalog(), first);
  void* out = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IPz4PrjDbTool, &out), E_NOINTERFACE);
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(first));
  first->Release();
  EXPECT_EQ(first->GetCount(), 0);
  first->SetChangedFlag(7);
  EXPECT_EQ(first->GetChangedFlag(), 7);
}

TEST_F(CatalogTest, WriterDescribesEachPackedProjectOnceAndTellsTheHost) {
  Packed("a.zcft");
  Packed("A.ZCFT");
  Packed("b.zcft.bak");
  fs::create_directory(folder_ / "sub.zcft");
  SetLocalTime(folder_ / "a.zcft", 2011, 3, 5, 9, 8, 7);

  EXPECT_EQ(Catalog()->Refresh(), 0);  // nothing described yet
  Catalog()->JoinWriter();
  EXPECT_TRUE(fs::exists(folder_ / "a.info"));
  EXPECT_FALSE(fs::exists(folder_ / "A.info"));
  EXPECT_FALSE(fs::exists(folder_ / "b.zcft.info"));
  EXPECT_FALSE(fs::exists(folder_ / "sub.info"));
  EXPECT_FALSE(fs::exists(folder_ / "a.info.tmp"));
  EXPECT_EQ(frameWork_.CallsOf(90).size(), 1u);

  std::wstring rootName;
  const auto elements = InfoElements(folder_ / "a.info", &rootName);
  EXPECT_EQ(rootName, L"Info");
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"ProdID", L"5"},           {L"PageNum", L"3"},
      {L"ModuleID", L"93"},        {L"PrjPath", W(folder_ / "a.zcft")},
      {L"TemplatePath", L"T/x.prj"}, {L"TimeStamp", L"20110305090807"}};
  EXPECT_EQ(elements, expected);
  // The document opens with the declaration and the style sheet instruction.
  const std::string bytes = ReadBytes(folder_ / "a.info");
  const std::wstring text = zx::Utf16LeToWide(bytes.substr(2));
  EXPECT_NE(text.find(L"xml-stylesheet"), std::wstring::npos);

  // The next run reads it: the product exists, so the result is 1; nothing
  // is written again.
  EXPECT_EQ(Catalog()->Refresh(), 1);
  Catalog()->JoinWriter();
  EXPECT_EQ(frameWork_.CallsOf(90).size(), 1u);
  ASSERT_FALSE(lookup_.CallsOf(18).empty());
  EXPECT_EQ(lookup_.CallsOf(18).back().args[0], 5);
  EXPECT_EQ(product_.refs, 1);
}

TEST_F(CatalogTest, ListsFolderProjectsFirstThenTheHostsAndGivesTheirFileInfo) {
  Packed("a.zcft");
  WriteBytes(File("host/one.cft"), "x");
  zx::testing::ServiceSourceDouble source;
  zx::testing::ContentPrjServiceDouble service;
  zx::testing::ContentPrjEntryDouble one, gone, two;
  one.path = W(root() / "host" / "one.cft");
  one.altPath = L"alt-one";
  gone.path = W(root() / "host" / "gone.cft");
  two.path = W(root() / "host");
  two.type = 10001;
  service.entries = {&one, &gone, &two};
  source.service = &service;
  Catalog()->SetServiceSource(&source);

  // The first use runs the scan and starts the writer; the folder project
  // shows once its ".info" exists.
  Catalog()->GetCount();
  Catalog()->JoinWriter();
  const auto listed = List();
  const std::vector<std::pair<std::wstring, int32_t>> expected = {
      {W(folder_ / "a.zcft"), 10004}, {W(root() / "host"), 10001}, {W(root() / "host" / "one.cft"), 10002}};
  EXPECT_EQ(listed, expected);
  // The query asked for the host's saved projects.
  ASSERT_FALSE(source.queries.empty());
  ASSERT_EQ(source.queries.back()->conditions.size(), 1u);
  EXPECT_EQ(source.queries.back()->conditions[0].TagID, 10002);
  EXPECT_EQ(source.queries.back()->refs, 0);
  EXPECT_EQ(one.refs, 1);
  EXPECT_EQ(gone.refs, 1);
  EXPECT_EQ(service.refs, 1);

  IPz4PrjFileInfo* info = nullptr;
  ASSERT_EQ(Catalog()->GetFileInfo(W(folder_ / "a.zcft").c_str(), &info), 0);
  EXPECT_EQ(info->GetPropertyInt(L"Type", 0), 10004);
  EXPECT_EQ(info->GetPropertyInt(L"ModuleID", 0), 93);
  EXPECT_EQ(info->GetPropertyInt(L"zirarorireInnerPages", 0), 3);
  info->Release();
  // Another letter case is not the cached project; a ".cft" always has one.
  info = nullptr;
  EXPECT_EQ(Catalog()->GetFileInfo(W(folder_ / "A.zcft").c_str(), &info), 1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(Catalog()->GetFileInfo(W(root() / "host" / "one.cft").c_str(), &info), 0);
  ASSERT_NE(info, nullptr);
  info->Release();
  EXPECT_EQ(Catalog()->GetFileInfo(nullptr, &info), E_FAIL);
  EXPECT_EQ(Catalog()->HasSavedProjects(), 1);
}

// The undefined-behaviour sanitizer's vptr check refuses a call on an
// object not declared through our header, which is the point here: the
// sanitized build checks the same calls through the shared double.
#if !defined(__SANITIZE_ADDRESS__)
// A host's query object made from the slot list alone, with no header of
// ours: slot 3 takes the one condition record whose TagID is the code.
class SlotListQuery {
 public:
  virtual HRESULT QueryInterface(const IID&, void**) { return E_NOINTERFACE; }
  virtual uint32_t AddRef() { return ++refs; }
  virtual uint32_t Release() { return --refs; }
  virtual int32_t AddCondition(const tagTagItem* condition) {
    codes.push_back(condition->TagID);
    names.push_back(condition->TagName + condition->TagTitle + condition->IconID);
    return 1;
  }
  virtual int32_t RemoveCondition(int32_t) { return 0; }
  virtual int32_t GetCondition(int32_t, tagTagItem*) { return 0; }
  virtual int32_t GetTagFilters(std::vector<tagTagItem>*) { return 0; }
  virtual int32_t Slot7() { return 0; }
  virtual int32_t SetInt(int32_t, int32_t) { return 0; }
  virtual int32_t GetIntList(int32_t, std::vector<int32_t>*) { return 0; }
  virtual int32_t GetInt(int32_t) { return 0; }
  virtual int32_t SetString(int32_t, const wchar_t*) { return 0; }
  virtual const wchar_t* GetString(int32_t) { return nullptr; }

  std::vector<int32_t> codes;
  std::vector<std::wstring> names;
  uint32_t refs = 1;
};

class SlotListSource final : public IPz4ServiceSource {
 public:
  HRESULT GetContentObject(const GUID* iid, void** out) override {
    *out = nullptr;
    if (*iid == IID_IContentPrjService) {
      service->AddRef();
      *out = static_cast<IContentPrjService*>(service);
      return S_OK;
    }
    if (*iid != IID_IContentQuery) return E_NOINTERFACE;
    *out = &query;
    return S_OK;
  }
  zx::testing::ContentPrjServiceDouble* service = nullptr;
  SlotListQuery query;
};

TEST_F(CatalogTest, AHostQueryBuiltFromTheSlotListGetsTheTypeAsOneConditionRecord) {
  WriteBytes(File("host/one.cft"), "x");
  zx::testing::ContentPrjServiceDouble service;
  zx::testing::ContentPrjEntryDouble one;
  one.path = W(root() / "host" / "one.cft");
  service.entries = {&one};
  SlotListSource source;
  source.service = &service;
  Catalog()->SetServiceSource(&source);
  Catalog()->GetCount();
  Catalog()->JoinWriter();
  const std::vector<std::pair<std::wstring, int32_t>> expected = {{W(root() / "host" / "one.cft"), 10002}};
  EXPECT_EQ(List(), expected);
  ASSERT_FALSE(source.query.codes.empty());
  EXPECT_EQ(source.query.codes.back(), 10002);
  EXPECT_EQ(source.query.names.back(), L"");
}
#endif

TEST_F(CatalogTest, AChangedProjectLosesItsInfoUntilTheWriterRunsAgain) {
  Packed("a.zcft");
  SetLocalTime(folder_ / "a.zcft", 2011, 3, 5, 9, 8, 7);
  zx::testing::ServiceSourceDouble source;
  zx::testing::ContentPrjServiceDouble service;
  source.service = &service;
  Catalog()->SetServiceSource(&source);
  Catalog()->Refresh();
  Catalog()->JoinWriter();
  ASSERT_EQ(List().size(), 1u);

  SetLocalTime(folder_ / "a.zcft", 2012, 1, 2, 3, 4, 5);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(fs::exists(folder_ / "a.info"));

  Catalog()->Refresh();
  Catalog()->JoinWriter();
  ASSERT_EQ(List().size(), 1u);
  const auto elements = InfoElements(folder_ / "a.info", nullptr);
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements[5].second, L"20120102030405");
}

TEST_F(CatalogTest, AnInfoThatDoesNotParseIsReplaced) {
  Packed("a.zcft");
  WriteBytes(folder_ / "a.info", "<?xml version='1.0'?><Info><ProdID>5</ProdID><PageN");
  Catalog()->Refresh();  // reads and deletes it; the writer writes it anew
  Catalog()->JoinWriter();
  ASSERT_TRUE(fs::exists(folder_ / "a.info"));
  std::wstring stamp;
  ASSERT_TRUE(catalog::FileTimeStamp(W(folder_ / "a.zcft"), stamp));
  const auto elements = InfoElements(folder_ / "a.info", nullptr);
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements[5].second, stamp);
  EXPECT_EQ(frameWork_.CallsOf(90).size(), 1u);
}

TEST_F(CatalogTest, TwoThreadsWritingOneInfoBothSucceedAndLeaveOneWholeFile) {
  // The writer thread and a file-info query on the host's thread write the
  // same ".info" at once.
  Packed("a.zcft");
  const std::wstring project = W(folder_ / "a.zcft");
  std::atomic<int> failed{0};
  auto writer = [&] {
    for (int i = 0; i < 200; ++i)
      if (!catalog::WriteSavedPrjInfo(project)) ++failed;
  };
  std::thread other(writer);
  writer();
  other.join();
  EXPECT_EQ(failed.load(), 0);
  std::wstring stamp;
  ASSERT_TRUE(catalog::FileTimeStamp(project, stamp));
  const auto elements = InfoElements(folder_ / "a.info", nullptr);
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(elements[5].second, stamp);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.info", "a.zcft"})) << "no temporary is left";
}

TEST_F(CatalogTest, TagIdsComeOnceInFirstSeenOrder) {
  zx::testing::ServiceSourceDouble source;
  zx::testing::ContentPrjServiceDouble service;
  for (int id : {7, 3, 7, 5}) {
    tagTagItem item;
    item.TagID = id;
    service.tags.push_back(item);
  }
  source.service = &service;
  Catalog()->SetServiceSource(&source);
  std::vector<int32_t> ids = {99};
  EXPECT_EQ(Catalog()->QueryTagIDs(ids), 3);
  EXPECT_EQ(ids, (std::vector<int32_t>{7, 3, 5}));
  Catalog()->JoinWriter();
  service.tags.clear();
  EXPECT_EQ(Catalog()->QueryTagIDs(ids), 0);
  EXPECT_TRUE(ids.empty());
}

TEST_F(CatalogTest, WithoutFrameworkOrSourceNothingIsAsked) {
  lib_->Release();
  lib_ = nullptr;
  ASSERT_EQ(fnPz4PrjInit(nullptr, &lib_), 0);
  Packed("a.zcft");
  std::vector<IPz4PrjCatalogItem*> items;
  EXPECT_EQ(Catalog()->ListProjects(items), 0);
  std::vector<int32_t> ids;
  EXPECT_EQ(Catalog()->QueryTagIDs(ids), 0);
  EXPECT_EQ(Catalog()->HasSavedProjects(), 0);
  tagProjectRow row;
  EXPECT_EQ(Catalog()->QueryProjectRow(row), 0);
  EXPECT_EQ(Catalog()->Refresh(), 0);
  Catalog()->JoinWriter();
  // The writer found no framework: no file, and none starts again.
  EXPECT_FALSE(fs::exists(folder_ / "a.info"));
  EXPECT_EQ(Catalog()->AddProjectFile(nullptr), E_FAIL);
  EXPECT_EQ(Catalog()->RemoveProjectFile(nullptr), E_FAIL);
  EXPECT_EQ(Catalog()->ReplaceProjectFile(L"x", nullptr), E_FAIL);
  EXPECT_EQ(Catalog()->LoadFileInfo(nullptr, nullptr), E_FAIL);
}

}  // namespace
