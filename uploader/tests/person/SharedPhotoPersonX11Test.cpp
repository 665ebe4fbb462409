// A photo shared from the installed viewer, as a person shares it: the
// make-up page's picture through the share menu and its dialog. The viewer
// writes the JPEG and its task file and starts the installed upload
// manager, which registers the task with the content site on this
// machine's print service and posts the JPEG, both as the viewer left them,
// and tells the viewer, whose tip then offers the site.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "tests/UploadTestSupport.h"
#include "tests/person/OrdovaSettings.h"
#include "testing/ContentSiteSim.h"
#include "testing/PersonDriver.h"
#include "FramePerson.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace upload_test {
namespace {

using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;
using Site = zx::testing::ContentSiteSim;

const fs::path kPortrait = fs::path(VISAGIO_TESTDATA) / "astronaut-face.png";
constexpr char kEmail[] = "ann@x.test";
constexpr char kNote[] = "Sunday at the lake";

// The processes that run `program`.
std::vector<pid_t> Running(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (fs::read_symlink(it->path() / "exe", linkError) == program) found.push_back(std::stoi(name));
  }
  return found;
}

constexpr char kTaskName[] = "[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\\.XML";
// The JPEG: the picture's name, the local time to the second, its extension.
constexpr char kJpegName[] = "portrait[0-9]{14}\\.png";

// The files of `folder` whose names match `pattern`, sorted.
std::vector<fs::path> Files(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (std::regex_match(it->path().filename().string(), std::regex(pattern))) found.push_back(it->path());
  std::sort(found.begin(), found.end());
  return found;
}

// The one file of `folder` whose name matches `pattern`; empty otherwise.
fs::path OnlyFile(const fs::path& folder, const std::string& pattern) {
  const std::vector<fs::path> found = Files(folder, pattern);
  return found.size() == 1 ? found.front() : fs::path();
}

// An attribute's value in the task file's text, "<none>" when absent.
std::string Attribute(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<none>";
  return m[1];
}

// The mean level of each quarter of a 224 x 224 picture's rows; empty for
// another size or no picture.
std::vector<double> QuarterLevels(const fs::path& file) {
  IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(file).c_str(), 1, nullptr, nullptr);
  if (!dib) return {};
  const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  const int width = h->biWidth, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const int bytes = h->biBitCount / 8, channels = std::min(bytes, 3);
  std::vector<double> levels;
  if (width == 224 && height == 224 && channels > 0) {
    levels.assign(4, 0.0);
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = dib->GetBits() + static_cast<size_t>(y) * dib->GetStride();
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) levels[static_cast<size_t>(y * 4 / height)] += row[x * bytes + c];
    }
    for (double& level : levels) level /= static_cast<double>(height / 4) * width * channels;
  }
  dib->Release();
  return levels;
}

class SharedPhotoPersonX11Test : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    if (HasFatalFailure()) return;
    if (!PersonDriver::Have({"openbox", "tint2"}) ||
        !fs::exists(zx::testing::InstalledProgramFolder() / "Ordaxis" / "Ordova"))
      GTEST_SKIP() << "no program folder, Xvfb, Openbox, tint2 or X tools";
    // A desktop with a tray, where the upload manager shows itself.
    PersonDriver::Desktop desktop;
    desktop.tint2 = true;
    ASSERT_TRUE(person.Start(desktop)) << person.output();
    // Both programs' settings name this machine's print service.
    WriteOrdovaSettings(person);
    person.ProgramFile("Craftory.ini", "[General]\nLanguage=cs\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=80\n");
    // The web account the person logged in to earlier, kept as the log-in
    // window keeps it.
    const fs::path user = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CraftoryTMT" / "user.ini";
    fs::create_directories(user.parent_path());
    ASSERT_TRUE(zx::WriteProfileString(user, L"LoginInfo", L"Email", L"YW5uQHgudGVzdA"));  // kEmail
    ASSERT_TRUE(zx::WriteProfileString(user, L"LoginInfo", L"Password", L"c2VjcmV0MQ"));
    ASSERT_TRUE(zx::WriteProfileString(user, L"LoginInfo", L"AutoLogin", L"1"));
  }

  void TearDown() override {
    // The upload manager the viewer started is no program of the driver's.
    for (pid_t pid : Running(ordova())) ::kill(pid, SIGTERM);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Running(ordova()).empty(); })) << "the upload manager ends";
    for (pid_t pid : Running(ordova())) ::kill(pid, SIGKILL);
    UploadFixture::TearDown();
  }

  // The viewer on the make-up page of `portrait`, once a person can use it:
  // the page finds the face before it lists its tools, and the frame takes
  // the whole work area.
  PersonProgram* StartViewer(const fs::path& portrait) {
    PersonProgram* viewer =
        person.Run("Vistelle", {"/p", "Lustra", "-AssetFilePath", portrait.string()},
                   {"ZENTRIX_ROOT=" + root().string(), "ZENTRIX_PERIOD_SCALE=0.001", "ZENTRIX_DEBUG_OUTPUT=1",
                    "LANG=C.UTF-8"});
    if (!viewer) return nullptr;
    const std::string frame = person.WaitManaged(*viewer);
    EXPECT_FALSE(frame.empty()) << viewer->Output();
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      zx::testing::DumpedWindow page;
      zx::testing::DumpedControl panel;
      if (!person.FindControl("_panel_lustra_page", &page, &panel)) return false;
      return std::count_if(page.controls.begin(), page.controls.end(),
                           [](const zx::testing::DumpedControl& c) { return c.name == "_chk_skinimprove"; }) == 16;
    }, 3 * PersonDriver::kBound)) << person.DumpText() << viewer->Output();
    ScreenBox last;
    int still = 0;
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      const ScreenBox now = person.Geometry(frame);
      still = now == last && now.w > 0 ? still + 1 : 0;
      last = now;
      return still >= 10;
    })) << "the frame comes to rest";
    return viewer;
  }

  // The share menu's first item (to the web site), then its dialog: `note`
  // typed into the box, then OK.
  void Share(const std::string& note, const std::string& shot = "") {
    ScreenBox menu;
    ASSERT_TRUE(frame_person::OpenShareMenu(person, &menu)) << person.DumpText();
    const int itemX = menu.x + 40, itemY = menu.y + 1 + 13;
    person.MoveMouse(itemX, itemY - 6);
    person.MoveMouse(itemX, itemY);
    person.Click(itemX, itemY);
    ScreenBox box;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (box = frame_person::OnScreen(person, "_editcontent")).w > 0; }))
        << person.DumpText();
    if (!shot.empty()) person.Screenshot(shot);
    person.Click(box.x + box.w / 2, box.y + box.h / 2);
    person.Type(note);
    ASSERT_TRUE(person.ClickControl("_btnok")) << person.DumpText();
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return frame_person::OnScreen(person, "_editcontent").w == 0; }))
        << "the dialog closes";
  }

  fs::path ordova() const { return person.programFolder() / "Ordaxis" / "Ordova"; }
  fs::path shareFolder() const { return zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CraftoryTMT" / "PicShare"; }

  PersonDriver person;
};

TEST_F(SharedPhotoPersonX11Test, TheViewersSharedPhotoReachesTheSiteThroughTheUploadManagerAsWritten) {
  Site site(*sim);
  // The photo's post waits until the test has kept the JPEG it names.
  site.SetAnswers({.photoId = 4711, .holdFiles = true});
  const fs::path portrait = root() / "portrait.png";
  fs::copy_file(kPortrait, portrait);
  PersonProgram* viewer = StartViewer(portrait);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(HasFailure());
  Share(std::string("  ") + kNote + "  ", "share-dialog");
  ASSERT_FALSE(HasFailure());

  // The upload manager registers the task file and posts the JPEG, which is
  // still where the viewer wrote it while its post waits.
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return site.FilesSeen() == 1; }, 3 * PersonDriver::kBound))
      << viewer->Output();
  const fs::path task = OnlyFile(shareFolder(), kTaskName);
  ASSERT_FALSE(task.empty()) << "one task file";
  const std::string xml = zx::testing::ReadBytes(task);
  const fs::path jpeg = OnlyFile(shareFolder(), kJpegName);
  ASSERT_FALSE(jpeg.empty()) << "the JPEG, named after the picture and the time";
  const std::string written = zx::testing::ReadBytes(jpeg);
  EXPECT_NE(xml.find("<filepath>" + jpeg.string() + "</filepath>"), std::string::npos) << xml;
  EXPECT_EQ(Attribute(xml, "UserID"), kEmail);
  EXPECT_EQ(Attribute(xml, "CatlogName"), "明星脸");
  EXPECT_EQ(Attribute(xml, "TypeName"), "");
  EXPECT_EQ(Attribute(xml, "FileName"), "portrait.png");
  EXPECT_EQ(Attribute(xml, "PhotoNote"), kNote);
  site.ReleaseFiles();

  // Once on the site, the JPEG and the task file are gone.
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !fs::exists(jpeg) && !fs::exists(task); }))
      << viewer->Output();
  // The viewer hears of the end: its indicator and the tip that offers the
  // site; No closes both.
  zx::testing::DumpedWindow shown;
  zx::testing::DumpedControl tip;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return person.FindControl("txt_Dialog", &shown, &tip) && shown.Text("txt_Dialog") == "照片已上传完成，是否去网站查看?";
  })) << person.DumpText() << viewer->Output();
  person.Screenshot("uploaded");
  EXPECT_EQ(shown.Text("btn_uploadex"), "100%");
  const zx::testing::DumpedControl* indicator = shown.Control("ele_uploadex");
  EXPECT_TRUE(indicator && indicator->shown);
  EXPECT_TRUE(person.ClickControl("butn_N"));
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    zx::testing::DumpedWindow w;
    zx::testing::DumpedControl c;
    return !person.FindControl("ele_uploadex", &w, &c) && !person.FindControl("txt_Dialog", &w, &c);
  })) << person.DumpText();

  const std::vector<zx::testing::ContentPost> posts = site.Posts();
  ASSERT_EQ(site.Paths(), (std::vector<std::string>{Site::kPhotoXml, Site::kPhotoFile})) << viewer->Output();
  EXPECT_EQ(posts[0].body, xml) << "the task file as the viewer wrote it";
  EXPECT_EQ(posts[1].Value("PhotoID"), "4711");
  EXPECT_TRUE(posts[1].body == written) << "the site holds the JPEG's bytes (" << posts[1].body.size() << " of "
                                        << written.size() << ")";
  // The page's picture as a JPEG, at the portrait's size (it fits 1800 x
  // 1800) and the right way up: each quarter of its rows as light as the
  // portrait's, within what the make-up and the JPEG change.
  const fs::path kept = root() / "kept.jpg";
  zx::testing::WriteBytes(kept, posts[1].body);
  const std::vector<double> uploaded = QuarterLevels(kept), original = QuarterLevels(portrait);
  ASSERT_EQ(uploaded.size(), 4u) << "a picture of 224 x 224";
  ASSERT_EQ(original.size(), 4u);
  std::string levels;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(uploaded[i], original[i], 20.0) << "quarter " << i;
    levels += std::to_string(original[i]) + "/" + std::to_string(uploaded[i]) + " ";
  }
  RecordProperty("quarter_levels", levels);

  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

// A second photo shared while the first is still on its way reaches the
// upload manager that runs (the new start hands over to it), and each goes
// up once, with its own JPEG.
TEST_F(SharedPhotoPersonX11Test, APhotoSharedWhileAnotherGoesUpIsUploadedOnceToo) {
  Site site(*sim);
  site.SetAnswers({.holdFiles = true});
  const fs::path portrait = root() / "portrait.png";
  fs::copy_file(kPortrait, portrait);
  PersonProgram* viewer = StartViewer(portrait);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(HasFailure());
  Share("first");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return site.FilesSeen() == 1; }, 3 * PersonDriver::kBound))
      << viewer->Output();
  EXPECT_EQ(Running(ordova()).size(), 1u);
  // The JPEG's name holds the second it was written in: the next share
  // comes in a later one, as a person's would.
  const std::time_t firstWritten = std::time(nullptr);
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return std::time(nullptr) > firstWritten; }));
  Share("second");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Files(shareFolder(), kTaskName).size() == 2; }));
  const std::vector<fs::path> jpegs = Files(shareFolder(), kJpegName);
  ASSERT_EQ(jpegs.size(), 2u);
  std::vector<std::string> written;
  for (const fs::path& jpeg : jpegs) written.push_back(zx::testing::ReadBytes(jpeg));
  site.ReleaseFiles();

  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return Files(shareFolder(), kTaskName).empty() && Files(shareFolder(), kJpegName).empty() &&
           site.Paths().size() >= 4;
  })) << viewer->Output();
  std::vector<std::string> notes, sent;
  for (const zx::testing::ContentPost& post : site.Posts()) {
    if (post.path == Site::kPhotoXml) notes.push_back(Attribute(post.body, "PhotoNote"));
    if (post.path == Site::kPhotoFile) sent.push_back(post.body);
  }
  std::sort(notes.begin(), notes.end());
  std::sort(sent.begin(), sent.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent == written) << "each JPEG once, as written";
  for (const std::string& path : site.Paths()) EXPECT_EQ(path.find("mismatch"), std::string::npos) << path;

  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

}  // namespace
}  // namespace upload_test
