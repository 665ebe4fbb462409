// The project file: "VortalPE", a version, the chunk directory, the "tree"
// chunk (the document as XML) and the "data" chunk of numbered values.
// Layout in FORMAT.md.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/Model.h"

namespace vortalpe {

inline constexpr uint32_t kFileVersion = 1;
inline constexpr uint32_t kTreeVersion = 1;
inline constexpr uint32_t kTreeTag = Tag("tree");
inline constexpr uint64_t kMaxXml = 256ull << 20;

// The whole file for the project; pictures inside `folder` are stored relative.
std::string WriteProjectFile(const Project& project, const std::filesystem::path& folder);
// A new project with one reference, or null with the reason in `why`.
Project* ReadProjectFile(std::string_view bytes, const std::filesystem::path& folder, std::string& why);

// The project's own values (no pages, no texts) and back.
std::string WriteContent(const Project& project);
bool ReadContent(Project& project, std::string_view bytes);

}  // namespace vortalpe
