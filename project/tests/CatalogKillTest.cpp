// The ".info" writer killed at random moments: every ".info" file left is
// whole and describes its project as it is; the next run completes the rest.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "catalog/SavedPrjInfo.h"
#include "contentdb/formats/PEFileProperty.h"
#include "engine/XmlFile.h"
#include "testing/ChildProcess.h"
#include "tests/ZPrjFixtures.h"
#include "util/VizXml.h"

namespace {

namespace fs = std::filesystem;
using namespace zprjtest;

constexpr int kProjects = 30;

std::string Legacy(const std::wstring& name) {
  std::wstring lines;
  for (int i = 1; i <= 13; ++i) lines += (i == 3 ? name : L"line" + std::to_wstring(i)) + L"\n";
  std::string tail(84, '\0');
  tail[20] = 93;
  return zx::WideToUtf16Le(lines) + tail;
}

class CatalogKillTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    folder_ = root() / "Documents" / "My Craftory";
    fs::create_directories(folder_);
    const std::string jpeg = Jfif(root() / "scratch");
    for (int i = 0; i < kProjects; ++i) {
      const std::string stem = "p" + std::to_string(i);
      std::string xml = "<vortalpe version=\"1\">";
      for (int p = 0; p <= i % 4; ++p) xml += "<page id=\"Page\" width=\"100\" height=\"100\" rect=\"0,0,100,100\"/>";
      xml += "</vortalpe>";
      const fs::path cft = root() / "scratch" / (stem + ".cft");
      zx::testing::WriteBytes(cft, vortalpe::FileFromXml(xml));
      {
        CPEPropertyWrapper2 props(cft.wstring().c_str());
        props.SetPropertyInt(L"zirarorireprodid", 100 + i);
        ASSERT_EQ(props.Save(), 1);
      }
      const std::string block = InfoBlock(Legacy(zx::Utf8ToWide(stem)));
      ASSERT_TRUE(MakeCarrier(folder_ / (stem + ".zcft"), jpeg,
                              StoredZip({{stem + ".cft", zx::testing::ReadBytes(cft)}}), &block));
    }
  }

  // Every ".info" present parses, names its project and carries its stamp;
  // the number present.
  int CheckInfos() {
    int present = 0;
    for (int i = 0; i < kProjects; ++i) {
      const fs::path project = folder_ / ("p" + std::to_string(i) + ".zcft");
      const fs::path info = folder_ / ("p" + std::to_string(i) + ".info");
      if (!fs::exists(info)) continue;
      ++present;
      VIZ::viz_MX_DOM_Doc doc;
      EXPECT_EQ(doc.openXML(info.wstring().c_str()), 0) << info;
      std::unique_ptr<VIZ::viz_DOM_Element> top(doc.documentElement());
      std::vector<std::wstring> texts;
      if (top != nullptr && static_cast<VIZ::viz_MX_DOM_Element*>(top.get())->hasNode()) {
        for (VIZ::viz_DOM_Element* raw : top->childElements()) {
          std::unique_ptr<VIZ::viz_DOM_Element> child(raw);
          texts.push_back(child->text());
        }
      }
      doc.closeXML(false);
      std::wstring stamp;
      EXPECT_TRUE(catalog::FileTimeStamp(project.wstring(), stamp));
      EXPECT_EQ(texts.size(), 6u) << info;
      if (texts.size() != 6) continue;
      EXPECT_EQ(texts[0], std::to_wstring(100 + i));
      EXPECT_EQ(texts[1], std::to_wstring(i % 4 + 1));
      EXPECT_EQ(texts[2], L"93");
      EXPECT_EQ(texts[3], project.wstring());
      EXPECT_EQ(texts[5], stamp);
    }
    return present;
  }

  fs::path folder_;
};

TEST_F(CatalogKillTest, KilledWritersLeaveOnlyWholeInfosAndTheNextRunCompletes) {
  std::mt19937 random(20261212);
  int killedMidway = 0;
  // Twenty rounds; on a loaded machine, where yielding lets the writer finish
  // before the kill, more rounds that kill as soon as it is ready, until one
  // lands while it writes.
  for (int round = 0; round < 20 || (killedMidway == 0 && round < 200); ++round) {
    zx::testing::OutputChild child;
    ASSERT_TRUE(child.Start({PZ4PRJ_CATALOG_CHILD}));
    ASSERT_TRUE(child.WaitFor("ready\n"));
    // After a random number of files, then a random number of yields, so
    // that the kill also lands inside a write.
    const int after = std::uniform_int_distribution<int>(0, 1)(random);
    const int spins = std::uniform_int_distribution<int>(0, 2000)(random);
    if (round < 20) {
      if (after > 0) child.WaitFor("w" + std::to_string(after) + "\n");
      for (int s = 0; s < spins; ++s) sched_yield();
    }
    child.Kill(SIGKILL);
    const int code = child.Wait();
    killedMidway += code == 128 + SIGKILL;
    CheckInfos();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(killedMidway, 0);
  // Usually some are left; under load the writer may have finished them all.
  const int before = CheckInfos();

  zx::testing::OutputChild last;
  ASSERT_TRUE(last.Start({PZ4PRJ_CATALOG_CHILD}));
  ASSERT_TRUE(last.WaitFor("done"));
  EXPECT_EQ(last.Wait(), 0);
  EXPECT_EQ(CheckInfos(), kProjects);
  EXPECT_EQ(static_cast<int>(last.Count("\nw")), kProjects - before);
}

}  // namespace
