// What the packer's tests share: folders of files made by the test, the
// container's bytes, small JFIF pictures made by cjpeg, and runs of
// bundlo-tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bundlo::testing {

// Relative path ('/' between names) -> bytes.
using Tree = std::map<std::string, std::string>;

void WriteTree(const std::filesystem::path& folder, const Tree& tree);
// Every regular file below the folder.
Tree ReadTree(const std::filesystem::path& folder);
std::string Bytes(const std::filesystem::path& path);
void Write(const std::filesystem::path& path, const std::string& bytes);
std::wstring Wide(const std::filesystem::path& path);
std::string RandomBytes(size_t size, unsigned seed);
uint32_t Le32(const std::string& bytes, size_t at);
// The UTF-16LE text from `at` up to its zero (at most `chars` characters).
std::u16string Utf16At(const std::string& bytes, size_t at, size_t chars);

// A JFIF picture of width × height made by cjpeg (with its APP0 segment).
std::string MakeJfif(const std::filesystem::path& scratch, int width, int height);

// A progress callback that records every percent and cancels at one.
struct Progress {
  std::vector<int32_t> seen;
  int32_t cancelAt = -1;
  static int32_t Callback(int32_t percent, void* user) {
    auto* self = static_cast<Progress*>(user);
    self->seen.push_back(percent);
    return percent == self->cancelAt ? 0 : 1;
  }
};

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::vector<std::string> lines;
};
// Runs bundlo-tool (no shell) with ZENTRIX_ROOT as the caller's environment has it.
ToolRun RunTool(const std::vector<std::string>& args);
// Starts bundlo-tool with its output discarded; the process id.
int StartTool(const std::vector<std::string>& args);
// Runs a program, its output discarded; the exit code.
int RunQuiet(const std::vector<std::string>& argv);

}  // namespace bundlo::testing
