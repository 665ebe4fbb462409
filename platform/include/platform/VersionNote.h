// The version our programs and libraries carry: the build stamps each with
// the project's FileVersion text ("4, 0, 1, 25", as a version resource
// writes it) in an ELF note, section ".note.zentrix.version", owner
// "Zentrix", type 1, the text in UTF-8 as its descriptor.
#pragma once

#include <filesystem>
#include <string>

namespace zx {

// The file's version text; false when it is no ELF file or carries no note.
bool ReadVersionNote(const std::filesystem::path& file, std::wstring& text);

}  // namespace zx
