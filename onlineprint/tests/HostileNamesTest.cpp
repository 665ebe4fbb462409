// Every place of the print-service library that turns a name from outside
// into a path, run over the one list of hostile names: the name is refused,
// nothing named after it appears outside the place's folder and no file that
// the name would point at is removed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "history/HistoryFiles.h"
#include "platform/Locks.h"
#include "onlineprint/UnzipHelper.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/HostileNames.h"
#include "testing/PrintServiceOrders.h"
#include "tests/CartTestSupport.h"

using namespace cart_test;

namespace {

bool Below(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

TEST_F(CartTest, HostileNamesNameNoPathOutsideTheirFolder) {
  StartWith();
  CProductCatalog* catalog = CProductCatalog::From(Catalog().Get());
  ASSERT_NE(catalog, nullptr);
  // The places' own folders lie four deep, so that any escape stays in the root.
  const fs::path base = root() / "a" / "b" / "c" / "d";
  fs::create_directories(base / "history");
  CNamedMutex mutex(L"HostileNamesTest");

  struct Place {
    const char* name;
    fs::path folder;                          // where it may write
    fs::path victimFolder;                    // where a file its name points at is planted
    std::wstring victimSuffix;                // added to the name for that file
    bool cutAtNul;                            // takes the name as C text, which ends at NUL
    std::function<bool(const std::wstring&)> refuses;
  };
  const Place places[] = {
      {"catalogue style code", zx::ToPath(manager_->Settings()->m_resFolder), {}, {}, false,
       [&](const std::wstring& code) {
         fs::create_directories(zx::ToPath(manager_->Settings()->m_resFolder) / "7");
         const fs::path file = root() / "styles.xml";
         zx::testing::WriteBytes(file, "<r><vendors/><setting/><catalogs/><StyleResources><StyleResource code='" +
                                           zx::testing::XmlAttributeText(code) +
                                           "' version='1' CatalogID='7'><PicListSmall><image>/s/Escaped.jpg"
                                           "</image></PicListSmall></StyleResource></StyleResources></r>");
         std::vector<int32_t> ids;
         catalog->ReadFile(zx::FromPath(file).c_str(), 1, ids);
         return catalog->StyleResourceCount() == 0;
       }},
      {"cart retailer code", zx::ToPath(manager_->Settings()->m_userFolder), {}, {}, true,
       [&](const std::wstring& code) {
         CRef<CCart> cart(new CCart(manager_, code.c_str()));
         cart->SetSettings(manager_->Settings());
         cart->OnCreated();
         cart->AddCustomItem(NewCustomItem({NewCartItem(10, L"/p/a.jpg")}).Get());
         return cart->SaveCart() == 1;
       }},
      {"history order id", base / "history", base / "history", L".xml", false,
       [&](const std::wstring& id) { return !ValidOrderId(id) && !RemoveFromRoot(zx::FromPath(base), id, mutex); }},
      {"resource archive entry", base / "zip", {}, {}, true,
       [&](const std::wstring& entry) {
         // A zip name ends at NUL: the archive cannot carry the rest.
         const std::string name = zx::WideToUtf8(entry.substr(0, entry.find(L'\0')));
         zx::testing::WriteBytes(root() / "r.zip", zx::testing::MakeZip({{name, "planted"}}));
         CUnzipHelper zip;
         return zip.Open(zx::FromPath(root() / "r.zip").c_str()) == 1 &&
                zip.ExtractAll(zx::FromPath(base / "zip").c_str(), 0) == 0;
       }},
  };

  std::vector<std::wstring> names = zx::testing::HostileNames();
  for (const std::wstring& name : zx::testing::SubFolderNames()) names.push_back(name);
  for (const Place& place : places) {
    for (const std::wstring& name : names) {
      // What a NUL cuts C text to is a plain name; sub-folder names are fine
      // for archive entries (they stay inside).
      const bool allowed = (place.cutAtNul && name.find(L'\0') != std::wstring::npos) ||
                           (std::string(place.name) == "resource archive entry" &&
                            (name == L"a/Escaped" || name == L"a\\Escaped"));
      SCOPED_TRACE(std::string(place.name) + " \"" + zx::WideToUtf8(name) + "\"");
      fs::path victim;
      if (!place.victimFolder.empty() && name.find(L'\0') == std::wstring::npos) {
        victim = (place.victimFolder / zx::ToPath(zx::PathFromStored(name + place.victimSuffix))).lexically_normal();
        if (Below(victim, root()) && !Below(victim, place.victimFolder)) {
          zx::testing::WriteBytes(victim, "victim");
        } else {
          victim.clear();
        }
      }
      if (!allowed) {
        EXPECT_TRUE(place.refuses(name));
      }
      std::vector<fs::path> made;
      for (const auto& e : fs::recursive_directory_iterator(root())) {
        if (e.path().filename().string().find("Esc") != std::string::npos && e.path() != victim) {
          EXPECT_TRUE(Below(e.path(), place.folder)) << e.path();
          made.push_back(e.path());
        }
      }
      for (const fs::path& p : made) fs::remove_all(p);  // an allowed name's file, out of the next row's way
      if (!victim.empty()) {
        EXPECT_EQ(zx::testing::ReadBytes(victim), "victim") << victim;
        fs::remove(victim);
      }
    }
  }
}

}  // namespace
