#include "tests/DbTestSupport.h"

#include "contentdb/Pz4DB.h"
#include "platform/Text.h"
#include "platform/sql/Sqlite.h"
#include "util/Pz4Dll.h"

namespace pz4db::testing {

void DbTest::SetUp() {
  RootedTest::SetUp();
  app_ = File("app/.keep").parent_path();
  PlaceEngine(true);
  Pz4DllSetExeRootPath(zx::Utf8ToWide(app_.string()).c_str());
  DbUnInit();
}

void DbTest::TearDown() {
  DbUnInit();
  Pz4DllSetExeRootPath(nullptr);
  RootedTest::TearDown();
}

std::filesystem::path DbTest::DbFile() const { return root() / "AppData/Zentrix/CraftoryTMT/pz4.db"; }

void DbTest::PlaceEngine(bool present) {
  const std::filesystem::path link = app_ / "libGXMediaService.so";
  std::error_code ec;
  std::filesystem::remove(link, ec);
  if (present) std::filesystem::create_symlink(PZ4DB_TEST_ENGINE, link);
}

std::vector<std::string> Rows(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> out;
  zx::sql::Connection db;
  if (db.Open(file) != zx::sql::kOk) return out;
  zx::sql::Statement st;
  if (db.Prepare(sql, st) != zx::sql::kOk) return out;
  while (st.Step() == zx::sql::kRow) {
    std::string row;
    for (int i = 0; i < st.ColumnCount(); ++i) {
      if (i) row += '|';
      row += st.ColumnText(i);
    }
    out.push_back(row);
  }
  return out;
}

}  // namespace pz4db::testing
