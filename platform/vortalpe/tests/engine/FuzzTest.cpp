// Seeded mutations of real project files (compressed and plain trees, with a
// "data" chunk): Open must give a project or null, never crash or leak, and
// leave the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

const char* kXml = R"(<?xml version="1.0"?>
<vortalpe version="1"><page id="p1" user="AAEC" width="3000" height="2000" scal="0">
<object id="Rectangle" kept="35:1;"><t x="0.1" y="0" w="0.5" h="0.25"/><layer kind="200" loc="2,0,0,0,0,4"><t/></layer><mask kind="400"><t/></mask></object>
<object id="Text"><t w="0.3" h="0.1"/><layer kind="201" rtf="e1xydGYxfQ==" tk="24:700;"><t/><text>Hello</text><rec n="18" d="VAAAAAEAAAA="/><cf at="1" n="2" d="pAAAAAcAAABkAAAAvAIAAAEAAAAAAAAAAAAAAFMAAABlAAAAcgAAAGkAAABmAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="/></layer></object>
<object id="picturelayout"><t/><page id="inner" width="400" height="300"><object id="in"><t/></object></page></object>
</page></vortalpe>)";

class FuzzTest : public zx::testing::RootedTest {};

TEST_F(FuzzTest, MutatedProjectFilesOpenOrAreRefused) {
  auto engine = MakeEngine();
  // The seeds: the plain file as written above, and the engine's own
  // (deflated) save of it with a property block.
  std::vector<std::string> seeds{FileFromXml(kXml)};
  {
    const auto plain = File("plain.prj");
    ASSERT_TRUE(zx::ReplaceFileAtomically(plain, seeds[0]));
    FsRef ref(plain);
    Ref<IProject> project{engine->Open(ref.ref)};
    ASSERT_TRUE(project);
    project->SetProperty(L"ModuleID", L"150");
    project->SetText(L"project text");
    const auto saved = File("saved.cft");
    FsRef out(saved);
    ASSERT_EQ(project->Save(out.ref), 1);
    seeds.push_back(*zx::ReadWholeFile(saved));
  }
  std::mt19937 random(20261212);
  const auto target = File("fuzz.cft");
  FsRef ref(target);
  int opened = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    switch (random() % 5) {
      case 0:  // flip bytes anywhere
        for (int i = 1 + static_cast<int>(random() % 4); i > 0; --i) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
        break;
      case 1:  // cut
        bytes.resize(random() % bytes.size());
        break;
      case 2:  // a 32-bit field in the header, directory or chunk heads set to an edge value
      {
        static const uint32_t edges[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000000};
        const size_t at = random() % std::min<size_t>(bytes.size() - 4, 96);
        const uint32_t v = edges[random() % std::size(edges)];
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
        break;
      }
      case 3:  // insert or repeat a stretch
      {
        const size_t at = random() % bytes.size();
        const size_t n = std::min<size_t>(1 + random() % 64, bytes.size() - at);
        bytes.insert(at, bytes.substr(at, n));
        break;
      }
      default:  // splice the two seeds
      {
        const size_t at = random() % std::min(seeds[0].size(), seeds[1].size());
        bytes = seeds[random() % 2].substr(0, at) + seeds[random() % 2].substr(at);
        break;
      }
    }
    {
      // A plain write: an fsync per round would make the test slow.
      std::FILE* f = std::fopen(target.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    Ref<IProject> project{engine->Open(ref.ref)};
    if (project) {
      ++opened;
      // What opened is whole: it can be walked and saved again.
      std::string dump = Dump(project.get());
      EXPECT_FALSE(dump.empty());
      if (opened % 25 == 1) {
        FsRef again(File("again.cft"));
        EXPECT_EQ(project->Save(again.ref), 1);
      }
    }
    EXPECT_EQ(*zx::ReadWholeFile(target), bytes) << "round " << round;
  }
  EXPECT_GT(opened, 0);  // some mutations leave a readable file (the "data" chunk, unused bytes)
}

}  // namespace
