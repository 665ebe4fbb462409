// Test support for the project object: owning pointers and small engine
// files written by the tests.
#pragma once

#include <filesystem>

#include "EngineFixture.h"
#include "engine/XmlFile.h"
#include "platform/Folders.h"
#include "project/Pz4Prj.h"
#include "util/PzPath.h"

namespace pz4prj::testing {

using PrjRef = Ref<IPz4Prj>;
using PageRef = Ref<IPz4PrjPage>;

// Three pages of 1000 x 800, one object each ("a", "b", "c").
inline constexpr const char* kThreePages = R"(<vortalpe version="1">
  <page id="p1" width="1000" height="800" rect="0,0,1000,800"><object id="a"/></page>
  <page id="p2" width="1000" height="800" rect="0,0,1000,800"><object id="b"/></page>
  <page id="p3" width="1000" height="800" rect="0,0,1000,800"><object id="c"/></page>
</vortalpe>)";

// Writes an engine file of the XML tree at `path`, folders included.
inline void WriteEngineFile(const std::filesystem::path& path, const char* xml = kThreePages) {
  std::filesystem::create_directories(path.parent_path());
  zx::testing::WriteBytes(path, vortalpe::FileFromXml(xml));
}

// A file in the saved-projects folder.
inline std::wstring Saved(const std::wstring& file) {
  return zx::FromPath(zx::ToPath(CPzPath::GetSavedPrjPath()) / zx::ToPath(file));
}

}  // namespace pz4prj::testing
