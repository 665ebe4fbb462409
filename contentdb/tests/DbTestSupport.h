// What the content database's tests share: a fresh data folder and an
// application folder of their own laid out as the program folder is (the
// engine module beside the program), a clean manager before and after, and
// small readers of the file through the engine layer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "testing/Fixtures.h"

namespace pz4db::testing {
using zx::testing::WriteBytes;
}

namespace pz4db::testing {

class DbTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The application folder this process runs from.
  const std::filesystem::path& app() const { return app_; }
  // "pz4.db" in the per-user data folder.
  std::filesystem::path DbFile() const;
  // Puts the engine module in (or takes it out of) the application folder.
  void PlaceEngine(bool present);

 private:
  std::filesystem::path app_;
};

// A tool from QueryDBInterface (null when it gave none).
template <typename T>
T* Tool(const IID& iid) {
  void* out = nullptr;
  EXPECT_EQ(QueryDBInterface(&iid, &out), S_OK);
  return static_cast<T*>(out);
}

// Rows of a query on the file through a connection of its own, each row's
// columns joined by "|" as the engine's shell prints them.
std::vector<std::string> Rows(const std::filesystem::path& file, const std::string& sql);

}  // namespace pz4db::testing
