/*
 * Gives tests a scratch folder and byte-exact file helpers. SetUp points ZENTRIX_ROOT at a fresh
 * folder and swaps the period scale, and TearDown puts both back, so one test's settings do not
 * reach the next.
 */
#include "testing/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/clock.h"

namespace fs = std::filesystem;

namespace zx::testing {

fs::path MakeTempFolder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern must be a writable string and holds the real
  // folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RootedTest::SetUp() {
  if (const char* v = std::getenv("ZENTRIX_ROOT")) {
    // Kept apart from the value, so that TearDown can tell a variable set to empty from one not
    // set at all.
    hadRoot_ = true;
    savedRoot_ = v;
  }
  root_ = MakeTempFolder("zxroot");
  ::setenv("ZENTRIX_ROOT", root_.c_str(), 1);
  savedScale_ = PeriodScale();
  SetPeriodScale(periodScale);
}

void RootedTest::TearDown() {
  SetPeriodScale(savedScale_);
  if (hadRoot_)
    ::setenv("ZENTRIX_ROOT", savedRoot_.c_str(), 1);
  else
    ::unsetenv("ZENTRIX_ROOT");
  std::error_code ec;
  // With the error code, a failed removal does not throw out of TearDown.
  fs::remove_all(root_, ec);
}

fs::path RootedTest::File(std::string_view relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  return p;
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zx::testing
