// Project files made to hurt the reader: records whose size field lies,
// format runs over long texts, trees that claim more than their bytes can
// inflate to, and mutations of a project the engine saved. Every open runs
// under a heap cap: what a 1 KB file may take is bounded, and a call that
// meets the cap fails instead of throwing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "HeapCap.h"
#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

constexpr int64_t kOpenBudget = 64 << 20;

// ---- A small builder of project files ----
struct Tree {
  uint32_t flags = 1;        // bit 0: deflated
  int64_t length = -1;       // the stored XML length; -1: the true one
  std::string payload;       // the bytes after the head; empty: from the XML
};

std::string Deflate(const std::string& xml) {
  uLongf size = compressBound(static_cast<uLong>(xml.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(xml.data()),
                      static_cast<uLong>(xml.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

std::string ProjectFile(const std::string& xml, Tree tree = {}) {
  std::string chunk;
  PutBe32(chunk, 1);
  PutBe32(chunk, tree.flags);
  PutBe32(chunk, static_cast<uint32_t>(tree.length < 0 ? xml.size() : static_cast<uint64_t>(tree.length)));
  PutBe32(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()))));
  chunk += !tree.payload.empty() ? tree.payload : (tree.flags & 1) ? Deflate(xml) : xml;
  std::string file = "VortalPE";
  PutBe32(file, 1);
  file.append(12, '\0');
  file += BuildDirectory({{Tag("tree"), 0, static_cast<uint32_t>(chunk.size())}});
  return file + chunk;
}

std::string Base64(std::string_view bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? k[v & 63] : '=';
  }
  return out;
}

// A character format record whose size field says `sizeField`, `length` bytes long.
std::string FormatRecord(int32_t sizeField, size_t length) {
  tagPeCharFormat f;
  f.size = sizeField;
  f.mask = kCharHeight | kCharWeight;
  f.height = 40;
  f.weight = 700;
  std::string bytes(reinterpret_cast<const char*>(&f), sizeof f);
  bytes.resize(length, '\x7f');
  return bytes;
}

std::string TextXml(const std::string& text, const std::string& children) {
  return "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" width=\"300\" height=\"200\">"
         "<object id=\"Text\"><t w=\"0.5\" h=\"0.2\"/><layer kind=\"201\"><t/><text>" +
         text + "</text>" + children + "</layer></object></page></vortalpe>";
}

std::string Cf(size_t at, size_t n, const std::string& record) {
  return "<cf at=\"" + std::to_string(at) + "\" n=\"" + std::to_string(n) + "\" d=\"" + Base64(record) + "\"/>";
}

class HostileFileTest : public zx::testing::RootedTest {
 protected:
  // Opens the bytes under the cap; fails the test if anything is thrown or
  // the cap was met.
  Ref<IProject> Open(const std::string& bytes, int64_t budget = kOpenBudget) {
    const auto path = File("hostile.prj");
    EXPECT_TRUE(zx::ReplaceFileAtomically(path, bytes));
    FsRef ref(path);
    Ref<IProject> project;
    {
      HeapCap heap(budget);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_NO_THROW(project.reset(engine->Open(ref.ref)));
      lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      lastPeak = heap.Peak();
      lastRefused = heap.Refused();
    }
    return project;
  }
  Ref<IPeEngine> engine = MakeEngine();
  int64_t lastPeak = 0, lastRefused = 0;
  double lastSeconds = 0;
};

IText* TextOf(IProject* project) {
  Ref<IPage> page{project->GetPage(0)};
  Ref<IObject> object{page->GetChild(0)};
  IText* text = nullptr;
  object->QueryInterface(IID_IText, reinterpret_cast<void**>(&text));
  return text;
}

TEST_F(HostileFileTest, FormatRecordsLoadOnlyWhole) {
  const size_t whole = sizeof(tagPeCharFormat);
  struct Case {
    int32_t sizeField;
    size_t length;
    bool opens;
  } cases[] = {
      {1, whole, false}, {2, whole, false},  {static_cast<int32_t>(whole), 4, false},
      {static_cast<int32_t>(whole), 100, false}, {static_cast<int32_t>(whole), whole + 4, false},
      {8, 8, false},     {static_cast<int32_t>(whole), whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sizeField) + " in " + std::to_string(c.length) + " bytes");
    auto project = Open(ProjectFile(TextXml("Hello", Cf(1, 3, FormatRecord(c.sizeField, c.length)))));
    ASSERT_EQ(project != nullptr, c.opens);
    if (!project) continue;
    // What loaded is used as the engine's own record.
    Ref<IText> text{TextOf(project.get())};
    tagPeCharFormat set;
    set.mask = kCharItalic;
    set.italic = 1;
    ASSERT_EQ(text->SetCharFormat(&set, 0, 4), 1);
    tagPeCharFormat got;
    ASSERT_EQ(text->GetCharFormat(&got, 1, 3), 1);
    EXPECT_EQ(got.height, 40);
    EXPECT_EQ(got.weight, 700);
    EXPECT_EQ(got.italic, 1);
    EXPECT_EQ(got.mask, static_cast<uint32_t>(kCharAll));
    ASSERT_EQ(text->GetCharFormat(&got, 0, 4), 1);
    EXPECT_EQ(got.mask & (kCharHeight | kCharItalic), static_cast<uint32_t>(kCharItalic));
  }
}

TEST_F(HostileFileTest, FormatRunsOverLongTextsStayRuns) {
  // About 600,000 characters under one run, and twenty runs of
  // 10,000 characters: each file well under 1 KB.
  const std::string record = FormatRecord(sizeof(tagPeCharFormat), sizeof(tagPeCharFormat));
  const size_t n = 600000;
  std::string many;
  for (size_t i = 0; i < 20; ++i) many += Cf(i * 30000, 10000, record);
  const std::string files[] = {ProjectFile(TextXml(std::string(n, 'x'), Cf(0, n, record))),
                               ProjectFile(TextXml(std::string(n, 'x'), many))};
  for (const std::string& file : files) {
    ASSERT_LT(file.size(), 1024u);
    auto project = Open(file);
    EXPECT_EQ(lastRefused, 0) << "peak " << lastPeak;
    ASSERT_TRUE(project);
    std::printf("%zu-byte file: %.1f MB at most, %.3f s\n", file.size(), lastPeak / 1048576.0, lastSeconds);
    // Changing a format keeps runs: a bounded heap again.
    Ref<IText> text{TextOf(project.get())};
    HeapCap heap(kOpenBudget);
    tagPeCharFormat set;
    set.mask = kCharColour;
    set.colour = 0xFF;
    EXPECT_EQ(text->SetCharFormat(&set, 1, static_cast<int32_t>(n) - 2), 1);
    tagPeCharFormat got;
    EXPECT_EQ(text->GetCharFormat(&got, 1, static_cast<int32_t>(n) - 2), 1);
    EXPECT_EQ(got.colour, 0xFFu);
    EXPECT_EQ(text->GetColour(), 0u);
    EXPECT_EQ(heap.Refused(), 0);
    // And the save keeps the runs (the file stays small).
    const auto saved = File("saved.prj");
    FsRef out(saved);
    ASSERT_EQ(project->Save(out.ref), 1);
    EXPECT_LT(zx::ReadWholeFile(saved)->size(), 64u << 10);
  }
}

// As much of the elements and values that cost the reader most as a 1 KB
// file can hold.
TEST_F(HostileFileTest, KilobyteFilesOfManySmallElementsStayWithinTheBudget) {
  auto page = [](const std::string& inside) {
    return "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" width=\"300\" height=\"200\">" + inside +
           "</page></vortalpe>";
  };
  // The longest run of `piece` (inside `wrap`) whose file stays within 1 KB.
  auto fill = [&](const std::string& piece, auto wrap) {
    std::string xml = wrap(piece), next = xml;
    for (size_t n = 1; ProjectFile(next).size() <= 1024; n *= 2) {
      xml = next;
      std::string inside;
      for (size_t i = 0; i < n * 2; ++i) inside += piece;
      next = wrap(inside);
    }
    return xml;
  };
  auto onPage = [&](const std::string& inside) { return page(inside); };
  auto nest = [&](size_t depth) {
    std::string inside;
    for (size_t i = 0; i < depth; ++i) inside += "<object>";
    for (size_t i = 0; i < depth; ++i) inside += "</object>";
    return page(inside);
  };
  const std::string xmls[] = {
      fill("<object/>", onPage),
      fill("<object><t/><layer kind=\"200\"/><mask kind=\"400\"/></object>", onPage),
      fill("<object><page/></object>", onPage),
      fill("<design cx=\"1\" cy=\"1\"/>", onPage),
      fill("A", [&](const std::string& inside) { return page("<object user=\"" + inside + "\"/>"); }),
      fill("x", [&](const std::string& inside) { return TextXml(inside, ""); }),
      nest(300),
      nest(20000),
  };
  for (const std::string& xml : xmls) {
    const std::string file = ProjectFile(xml);
    ASSERT_LE(file.size(), 1024u);
    auto project = Open(file);
    std::printf("%zu-byte file, %zu bytes of XML: %s, %.1f MB at most, %.3f s\n", file.size(), xml.size(),
                project ? "opened" : "refused", lastPeak / 1048576.0, lastSeconds);
    EXPECT_EQ(lastRefused, 0);
  }
}

TEST_F(HostileFileTest, TreesClaimingMoreThanTheirBytesHoldAreRefusedBeforeAllocating) {
  const std::string xml = TextXml("Hello", "");
  Tree lying;
  lying.length = 256 << 20;  // the limit, from a few dozen bytes
  const std::string file = ProjectFile(xml, lying);
  EXPECT_LT(file.size(), 300u);
  EXPECT_FALSE(Open(file, 1 << 20));
  EXPECT_EQ(lastRefused, 0);
  // A true length the bytes can hold but a stream that ends early or runs on.
  for (int64_t length : {static_cast<int64_t>(xml.size()) - 1, static_cast<int64_t>(xml.size()) + 1}) {
    Tree t;
    t.length = length;
    EXPECT_FALSE(Open(ProjectFile(xml, t), 1 << 20));
  }
  // The honest file opens with a megabyte.
  EXPECT_TRUE(Open(ProjectFile(xml), 1 << 20));
  EXPECT_EQ(lastRefused, 0);
}

TEST_F(HostileFileTest, AllocationFailureIsTheCallsFailure) {
  const std::string file = ProjectFile(TextXml(std::string(20000, 'y'), Cf(0, 20000, FormatRecord(sizeof(tagPeCharFormat), sizeof(tagPeCharFormat)))));
  for (int64_t budget : {int64_t{0}, int64_t{4096}, int64_t{64} << 10}) {
    EXPECT_FALSE(Open(file, budget)) << budget;
    EXPECT_GT(lastRefused, 0);
  }
  EXPECT_TRUE(Open(file));
}

// Mutations of a project the engine saved, with a text under several format
// runs, a group, a carried page and a property block: each opens or is
// refused within the budget.
TEST_F(HostileFileTest, MutationsOfASavedProjectStayWithinTheBudget) {
  std::string seed;
  {
    const std::string record = FormatRecord(sizeof(tagPeCharFormat), sizeof(tagPeCharFormat));
    auto project = Open(ProjectFile(
        "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" user=\"AAEC\" width=\"300\" height=\"200\">"
        "<object id=\"Text\"><t w=\"0.5\" h=\"0.2\"/><layer kind=\"201\" tk=\"24:700;\"><t/><text>Hello, world</text>" +
        Cf(0, 3, record) + Cf(5, 4, record) +
        "</layer></object><object id=\"group\"><t/><object id=\"member\"><t/></object></object>"
        "<object id=\"carrier\"><t/><page id=\"inner\" width=\"40\" height=\"30\"><object id=\"in\"><t/></object></page></object>"
        "</page></vortalpe>"));
    ASSERT_TRUE(project);
    project->SetProperty(L"ModuleID", L"150");
    const auto saved = File("seed.cft");
    FsRef out(saved);
    ASSERT_EQ(project->Save(out.ref), 1);
    seed = *zx::ReadWholeFile(saved);
  }
  // The seed's XML, for rounds that change the document and pack it again.
  std::string xml;
  {
    std::vector<ChunkEntry> entries;
    ASSERT_TRUE(ParseDirectory(seed, seed.size(), entries));
    const std::string_view tree = std::string_view(seed).substr(DirectoryEnd(entries.size()) + entries[0].offset, entries[0].size);
    xml.resize(GetBe32(tree.data() + 8));
    uLongf size = xml.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(xml.data()), &size, reinterpret_cast<const Bytef*>(tree.data() + 16), static_cast<uLong>(tree.size() - 16)), Z_OK);
  }
  std::mt19937 random(20261213);
  int opened = 0;
  double slowest = 0;
  int64_t most = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string bytes = round % 2 ? seed : xml;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && bytes.size() > 8; ++e) {
      switch (random() % 4) {
        case 0:
          bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
          break;
        case 1: {  // a 32-bit field set to an edge value
          static const uint32_t edges[] = {0, 1, 2, 164, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x10000000};
          const size_t at = random() % (bytes.size() - 4);
          const uint32_t v = edges[random() % std::size(edges)];
          for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
          break;
        }
        case 2:
          bytes.resize(1 + random() % bytes.size());
          break;
        default: {
          const size_t at = random() % bytes.size();
          bytes.insert(at, bytes.substr(at, std::min<size_t>(1 + random() % 32, bytes.size() - at)));
        }
      }
    }
    if (round % 2 == 0) bytes = ProjectFile(bytes);
    auto project = Open(bytes);
    ASSERT_EQ(lastRefused, 0) << "round " << round;
    most = std::max(most, lastPeak);
    slowest = std::max(slowest, lastSeconds);
    if (project) {
      ++opened;
      EXPECT_FALSE(Dump(project.get()).empty());
    }
  }
  EXPECT_GT(opened, 20);
  std::printf("%d of 1000 opened; %.1f MB at most, %.3f s the slowest\n", opened, most / 1048576.0, slowest);
}

}  // namespace
