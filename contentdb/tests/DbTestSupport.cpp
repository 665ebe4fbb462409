/*
 * Builds the surroundings of each test and reads the database file back independently of the code
 * under test. SetUp depends on its order: the rooted fixture supplies the folders, the engine is
 * linked into one of them, the program's root path is pointed there, and only then is the manager
 * reset. TearDown resets the manager while those folders still exist. Rows opens a connection of
 * its own on each call, so it sees committed data only.
 */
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
  // create_symlink throws when the name is taken, so the old link goes first; a missing one is
  // ignored.
  std::filesystem::remove(link, ec);
  if (present) std::filesystem::create_symlink(PZ4DB_TEST_ENGINE, link);
  // The engine layer it links sits beside it, as in the program folder.
  const std::filesystem::path layer = app_ / std::filesystem::path(PZ4DB_TEST_ENGINE_LAYER).filename();
  if (!std::filesystem::exists(layer)) std::filesystem::create_symlink(PZ4DB_TEST_ENGINE_LAYER, layer);
}

std::vector<std::string> Rows(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> out;
  zx::sql::Connection db;
  // A failed opening comes back as a row of text, so a comparison fails with the code in its
  // message. A statement that can't be prepared gives no rows.
  if (const int rc = db.Open(file); rc != zx::sql::kOk) return {"open failed: " + std::to_string(rc)};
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
