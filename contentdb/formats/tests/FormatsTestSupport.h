// Fixtures the format tests make themselves: files, a small JFIF picture
// made by cjpeg, and child processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pz4fmt::testing {

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::wstring Wide(const std::filesystem::path& path);
// Runs the program with its arguments (no shell) and returns its exit code.
int RunProgram(const std::vector<std::string>& argv);
// A 16 x 16 JFIF picture made by cjpeg, padded with a comment segment to
// at least `minimum` bytes.
std::string MakeJfif(const std::filesystem::path& folder, size_t minimum = 0);
// Seeded pseudo-random bytes.
std::string RandomBytes(size_t size, unsigned seed);

}  // namespace pz4fmt::testing
