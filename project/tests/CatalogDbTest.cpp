// The catalogue keeping the content database's project table in step with
// project files: the real database under the test's application folder.
#include <gtest/gtest.h>

#include "platform/Folders.h"

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/Pz4PrjCatalogImp.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "contentdb/Pz4DB.h"
#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PEFileProperty.h"
#include "core/Pz4PrjLibImp.h"
#include "engine/XmlFile.h"
#include "platform/Text.h"
#include "platform/sql/Sqlite.h"
#include "testing/CatalogDouble.h"
#include "testing/Fixtures.h"
#include "tests/ProjectFixture.h"
#include "util/Pz4Dll.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class CatalogDbTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    app_ = root() / "App";
    fs::create_directories(app_);
    fs::create_symlink(PZ4PRJ_SQL_ENGINE, app_ / "libGXMediaService.so");
    fs::create_symlink(PZ4PRJ_SQL_LAYER, app_ / fs::path(PZ4PRJ_SQL_LAYER).filename());
    Pz4DllSetExeRootPath(app_.wstring().c_str());
    DbUnInit();
    frameWork_.productLookup = &lookup_;
    ASSERT_EQ(fnPz4PrjInit(&frameWork_, &lib_), 0);
    // The library thread asks the framework for its loader: let it finish.
    GetPeEngine();
    catalog_ = GetPz4PrjCatalogImp();
    catalog_->SetServiceSource(&source_);
    source_.service = &service_;
  }
  void TearDown() override {
    DestroyPz4PrjCatalog();
    if (lib_ != nullptr) lib_->Release();
    DbUnInit();
    Pz4DllSetExeRootPath(nullptr);
    RootedTest::TearDown();
  }

  // A packed project whose information carries the Guid and module.
  fs::path Carrier(const std::string& name, const wchar_t* guid) {
    const fs::path scratch = root() / "scratch";
    fs::create_directories(scratch);
    const fs::path project = scratch / "p.cft";
    zx::testing::WriteBytes(project, vortalpe::FileFromXml("<vortalpe version=\"1\"/>"));
    {
      CPEPropertyWrapper2 props(project.wstring().c_str());
      props.SetPropertyString(L"Guid", guid);
      props.SetPropertyString(L"ModuleName", L"Book");
      props.SetPropertyString(L"ModuleID", L"5");
      EXPECT_EQ(props.Save(), 1);
    }
    CPz4PackedInfoBuilder builder(project.wstring().c_str());
    const fs::path picture = root() / "Documents" / "Craftory" / name;
    fs::create_directories(picture.parent_path());
    std::string jpeg = "\xFF\xD8\xFF\xFE";
    jpeg += static_cast<char>(1);
    jpeg += static_cast<char>(2);
    jpeg += std::string(256, 'c') + "\xFF\xD9";
    zx::testing::WriteBytes(picture, jpeg);
    EXPECT_NE(InsertFileInJpg(picture.wstring().c_str(), project.wstring().c_str(), builder.GetInfoBlock()), 0);
    return picture;
  }
  Strings Rows(const std::string& sql) {
    Strings out;
    zx::sql::Connection db;
    if (db.Open(root() / "AppData/Zentrix/CraftoryTMT/pz4.db") != zx::sql::kOk) return {"no database"};
    zx::sql::Statement st;
    if (db.Prepare(sql, st) != zx::sql::kOk) return {"bad statement"};
    while (st.Step() == zx::sql::kRow) {
      std::string row;
      for (int i = 0; i < st.ColumnCount(); ++i) row += (i ? "|" : "") + std::string(st.ColumnText(i));
      out.push_back(row);
    }
    return out;
  }
  std::string U(const fs::path& path) const { return path.string(); }

  fs::path app_;
  zx::testing::FrameworkDouble frameWork_;
  zx::testing::ProductLookupDouble lookup_;
  zx::testing::ServiceSourceDouble source_;
  zx::testing::ContentPrjServiceDouble service_;
  IPz4PrjLib* lib_ = nullptr;
  CPz4PrjCatalogImp* catalog_ = nullptr;
};

TEST_F(CatalogDbTest, AddedFilesGetARowAndSetTheChangedFlag) {
  const fs::path a = Carrier("a.cftz", L"{P-1}");
  EXPECT_EQ(catalog_->GetChangedFlag(), 0);
  EXPECT_EQ(catalog_->AddProjectFile(a.wstring().c_str()), 0);
  EXPECT_EQ(catalog_->GetChangedFlag(), 1);
  EXPECT_EQ(Rows("select Guid, LocalPaht from tblProject"), Strings{"{P-1}|" + U(a)});

  // A file that is no project adds no row.
  zx::testing::WriteBytes(root() / "junk.cftz", "junk");
  catalog_->AddProjectFile((root() / "junk.cftz").wstring().c_str());
  EXPECT_EQ(Rows("select count(*) from tblProject"), Strings{"1"});
}

TEST_F(CatalogDbTest, ASavedProjectRenamedKeepsOneRowWithItsNewPath) {
  const fs::path a = Carrier("a.cftz", L"{P-2}");
  std::vector<tagProjectRow> rows(1);
  rows[0].LocalPaht = a.wstring();
  EXPECT_EQ(catalog_->UpdateProjectFiles(rows), 0);
  EXPECT_EQ(Rows("select count(*) from tblProject"), Strings{"1"});

  const fs::path b = a.parent_path() / "b.cftz";
  fs::rename(a, b);
  catalog_->SetChangedFlag(0);
  EXPECT_EQ(catalog_->ReplaceProjectFile(a.wstring().c_str(), b.wstring().c_str()), 0);
  EXPECT_EQ(catalog_->GetChangedFlag(), 1);
  EXPECT_EQ(Rows("select Guid, LocalPaht from tblProject"), Strings{"{P-2}|" + U(b)});

  // The row is found again by its type and Guid.
  tagProjectRow row;
  row.Guid = L"{P-2}";
  row.ProjectType = 10002;
  EXPECT_EQ(catalog_->QueryProjectRow(row), 0);
  EXPECT_EQ(row.LocalPaht, b.wstring());
  ASSERT_FALSE(source_.queries.empty());
  ASSERT_EQ(source_.queries.back()->conditions.size(), 1u);
  EXPECT_EQ(source_.queries.back()->conditions[0].TagID, 10002);
  EXPECT_EQ(source_.queries.back()->strings[6], L"{P-2}");
  EXPECT_EQ(source_.queries.back()->refs, 0);
  // A packed type puts no type condition into the query.
  tagProjectRow packed;
  packed.Guid = L"{P-2}";
  packed.ProjectType = 10004;
  EXPECT_EQ(catalog_->QueryProjectRow(packed), 0);
  EXPECT_TRUE(source_.queries.back()->conditions.empty());

  // Removing it drops the row.
  EXPECT_EQ(catalog_->RemoveProjectFile(b.wstring().c_str()), 1);
  EXPECT_EQ(Rows("select count(*) from tblProject"), Strings{"0"});
}

// The project object keeps the catalogue's row: saved with flag 8, renamed,
// and a project made for a content id takes that row's type and Guid.
TEST_F(CatalogDbTest, TheProjectObjectKeepsItsRow) {
  const fs::path templateFile = app_ / "PETemplate" / "ContentsCreateTemplate.prj";
  fs::create_directories(templateFile.parent_path());
  fs::copy_file(pz4prj::testing::Seed("ContentsCreateTemplate.prj"), templateFile);
  pz4prj::testing::PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(templateFile.wstring().c_str(), nullptr, L""), 1);
  ASSERT_EQ(made->SaveProject(nullptr, nullptr, kSavePrjPack | kSavePrjPreview | kSavePrjCatalog), 1);
  std::wstring path;
  made->GetProjectPath(path);
  EXPECT_EQ(Rows("select LocalPaht from tblProject"), Strings{zx::WideToUtf8(path)});
  // Saving without flag 8 leaves the table alone.
  ASSERT_EQ(made->SaveProject(nullptr, nullptr, kSavePrjPack), 1);
  EXPECT_EQ(Rows("select count(*) from tblProject"), Strings{"1"});

  ASSERT_EQ(made->RenameProject(L"renamed"), 1);
  const fs::path renamed = fs::path(path).parent_path() / "renamed.cftz";
  EXPECT_EQ(Rows("select LocalPaht from tblProject"), Strings{U(renamed)});

  const Strings guid = Rows("select Guid from tblProject");
  ASSERT_EQ(guid.size(), 1u);
  pz4prj::testing::PrjRef forContent(CreatePz4Prj());
  ASSERT_EQ(forContent->CreateFromTemplate(templateFile.wstring().c_str(), nullptr, zx::Utf8ToWide(guid[0])), 1);
  CPEPropertyWrapper* props = forContent->GetPropertyWrapper();
  wchar_t text[64] = {};
  props->GetPropertyString(L"Guid", text, L"", 64);
  EXPECT_EQ(zx::WideToUtf8(text), guid[0]);
  EXPECT_EQ(props->GetPropertyInt(L"Type", 0), 10003);
  ASSERT_FALSE(source_.queries.empty());
  EXPECT_EQ(source_.queries.back()->strings[6], zx::Utf8ToWide(guid[0]));
}

// A project made for a content id whose saved file exists takes the book
// type and signature from that file through the host's key-file reader, and
// the host's naming object names it; in the order the host is asked.
TEST_F(CatalogDbTest, AContentProjectAsksTheHostsNamingAndKeyFileReader) {
  const fs::path templateFile = app_ / "PETemplate" / "ContentsCreateTemplate.prj";
  fs::create_directories(templateFile.parent_path());
  fs::copy_file(pz4prj::testing::Seed("ContentsCreateTemplate.prj"), templateFile);
  pz4prj::testing::PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(templateFile.wstring().c_str(), nullptr, L""), 1);
  // A content project's row, so that the content id finds it.
  made->GetPropertyWrapper()->SetPropertyInt(L"Type", 10003);
  ASSERT_EQ(made->SaveProject(nullptr, nullptr, kSavePrjPack | kSavePrjPreview | kSavePrjCatalog), 1);
  std::wstring saved;
  made->GetProjectPath(saved);
  const Strings guid = Rows("select Guid from tblProject");
  ASSERT_EQ(guid.size(), 1u);

  zx::testing::KeyFileReaderDouble reader;
  reader.files[saved] = {{L"CoopBookType", L"12"}, {L"SignNum", L"202601020304"}};
  zx::testing::NamingDouble naming;
  naming.texts[0] = L"Book";
  naming.texts[1] = L" of ";
  naming.texts[2] = L"Ann";
  naming.texts[3] = L" 2";
  frameWork_.keyFileReader = &reader;
  frameWork_.hostObjects[kHostObjectNaming] = &naming;
  frameWork_.calls.clear();
  pz4prj::testing::PrjRef forContent(CreatePz4Prj());
  ASSERT_EQ(forContent->CreateFromTemplate(templateFile.wstring().c_str(), nullptr, zx::Utf8ToWide(guid[0])), 1);
  CPEPropertyWrapper* props = forContent->GetPropertyWrapper();
  wchar_t text[64] = {};
  props->GetPropertyString(L"CoopBookType", text, L"", 64);
  EXPECT_EQ(std::wstring(text), L"12");
  props->GetPropertyString(L"SignNum", text, L"", 64);
  EXPECT_EQ(std::wstring(text), L"202601020304");
  std::wstring path;
  forContent->GetProjectPath(path);
  // The catalogue row's own name wins over the host's naming (a later step).
  EXPECT_EQ(zx::ToPath(path).stem(), zx::ToPath(saved).stem());
  EXPECT_EQ(props->GetPropertyInt(L"Type", 0), 10003);

  // The framework's positions in the order they were asked.
  std::vector<int> order;
  for (const auto& call : frameWork_.calls)
    if (call.position == 23 || call.position == 61) order.push_back(call.position);
  EXPECT_EQ(order, (std::vector<int>{23, 61, 61}));
  EXPECT_EQ(frameWork_.CallsOf(23).at(0).args, (std::vector<intptr_t>{kHostObjectNaming}));
  std::vector<std::wstring> keys;
  for (const auto& call : reader.CallsOf(14)) keys.push_back(call.texts.at(0));
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"CoopBookType", L"SignNum"}));
  EXPECT_EQ(reader.CallsOf(14).at(0).args, (std::vector<intptr_t>{260}));
  EXPECT_EQ(reader.open, 0) << "every key file is released";
  EXPECT_EQ(naming.refs, 1) << "the naming query's reference is given back";

  // Without the catalogue's row the host's name stands unchanged (no unique suffix).
  frameWork_.calls.clear();
  pz4prj::testing::PrjRef named(CreatePz4Prj());
  ASSERT_EQ(named->CreateFromTemplate(templateFile.wstring().c_str(), nullptr, L""), 1);
  named->GetProjectPath(path);
  EXPECT_EQ(zx::ToPath(path).filename(), zx::ToPath(L"Book of Ann 2.cftz"));
  EXPECT_TRUE(frameWork_.CallsOf(61).empty()) << "no key file without a row";
}

}  // namespace
