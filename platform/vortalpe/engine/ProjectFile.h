// The project file: "VortalPE", a version, the chunk directory, the "tree"
// chunk (the document as XML) and the "data" chunk of numbered values.
// Layout in FORMAT.md.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/Model.h"
#include "vortalpe_export.h"

namespace vortalpe {

inline constexpr uint32_t kFileVersion = 1;
inline constexpr uint32_t kTreeVersion = 1;
inline constexpr uint32_t kTreeTag = Tag("tree");
inline constexpr uint64_t kMaxXml = 256ull << 20;
// Objects and carried pages nest at most this deep.
inline constexpr int kMaxDepth = 256;

// The largest XML a file may hold: kMaxXml unless a test lowered it (0
// restores it). The reader refuses more and the writer does not write it.
VORTALPE_EXPORT uint64_t XmlLimit();
VORTALPE_EXPORT void SetXmlLimitForTests(uint64_t bytes);

// The whole file for the project into `file`; pictures inside `folder` are
// stored relative. False, with the reason in `why`, for a project whose file
// the reader would refuse (too large, nested too deep).
bool WriteProjectFile(const Project& project, const std::filesystem::path& folder, std::string& file, std::string& why);
// A new project with one reference, or null with the reason in `why`.
Project* ReadProjectFile(std::string_view bytes, const std::filesystem::path& folder, std::string& why);

// The project's own values (no pages, no texts) and back.
std::string WriteContent(const Project& project);
bool ReadContent(Project& project, std::string_view bytes);

}  // namespace vortalpe
