// Test fixtures: every test that touches the disk runs under a fresh
// ZENTRIX_ROOT, so known folders, registry and logs are private to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zx::testing {

// Sets ZENTRIX_ROOT to a new empty folder for the test's lifetime and
// removes it afterwards. Also scales every Period() down by `periodScale`.
class RootedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  // A path under the root (parents are created).
  std::filesystem::path File(std::string_view relative) const;

  double periodScale = 0.001;

 private:
  std::filesystem::path root_;
  std::string savedRoot_;
  bool hadRoot_ = false;
  double savedScale_ = 1.0;
};

// A port on 127.0.0.1 that the kernel had free a moment ago: nothing
// listens there until someone binds it. 0 when none could be had.
uint16_t FreeLoopbackPort();

// ---- Time zone ----
// Puts the process in the named zone (e.g. "America/New_York") until it goes,
// then restores TZ. For known answers around daylight-saving changes; set it
// before the test starts threads, since the environment is not thread-safe.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

// ---- Debug log ----
// While it lives, collects what is sent to the debug log (zx::DebugOutput,
// one line each, in UTF-8) and captures standard output. Take() ends the
// capture, expects nothing on standard output and returns the debug lines;
// call it once, before the next capture of standard output.
class DebugNotes {
 public:
  DebugNotes();
  ~DebugNotes();
  DebugNotes(const DebugNotes&) = delete;
  DebugNotes& operator=(const DebugNotes&) = delete;
  std::string Take();

 private:
  std::mutex mutex_;
  std::string text_;
};

// ---- Small files ----
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& path);
// A fresh empty folder under the system's temporary folder.
std::filesystem::path MakeTempFolder(std::string_view prefix = "zxtest");

// ---- Other processes ----
// Runs a program with arguments (no shell), waits for it and returns what it
// wrote to standard output; empty when it cannot be started.
std::string RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zx::testing
