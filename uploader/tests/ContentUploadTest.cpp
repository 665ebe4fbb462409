// Content uploads against the content site on the simulator: the requests,
// the task files' marks and the records the host and the viewer receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/AppConfig.h"
#include "app/SingleInstance.h"
#include "httpclient/Md5.h"
#include "onlineprint/Network.h"
#include "platform/Clock.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/ContentSiteSim.h"
#include "tests/UploadTestSupport.h"
#include "upload/OPHistClientMgr.h"
#include "upload/content/ContentTask.h"

namespace upload_test {
namespace {

using Site = zx::testing::ContentSiteSim;
// The worker's sign that it has finished. It lies above the 2000 limit in Run, so it has to be
// tested before that filter or it would be recorded as a message.
constexpr uint32_t kDone = 0x8123;

// One message as a window got it. For a copy record, wParam holds the record's kind instead of the
// message's own wParam, and the bytes are copied because the sender's memory is good only during
// the call.
struct Received {
  uint32_t message = 0;
  intptr_t wParam = 0, lParam = 0;
  std::vector<uint8_t> record{};
  bool operator==(const Received&) const = default;
};

// Reads little-endian units from the offset up to a zero unit or the end of the record: 41 00 42
// 00 00 00 gives AB. A single byte left at the end is ignored.
std::string Utf16At(const std::vector<uint8_t>& r, size_t offset) {
  std::u16string text;
  for (size_t i = offset; i + 1 < r.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(r[i] | (r[i + 1] << 8));
    if (!c) break;
    text += c;
  }
  std::wstring wide(text.begin(), text.end());
  return zx::WideToUtf8(wide);
}

class ContentUploadTest : public UploadFixture {
 protected:
  void SetUp() override {
    // The base fixture comes first because the site below is built on its simulator.
    UploadFixture::SetUp();
    site = std::make_unique<Site>(*sim);
    AppConfig& c = AppSettings();
    // The sites for the different kinds of content all lead to this machine, where the simulator
    // answers.
    for (std::wstring* s : {&c.cbSite, &c.backgroundImageSite, &c.shareSite}) *s = L"127.0.0.1";
    c.appClass = L"HostClass";
    c.appCaption = L"Host";
  }

  fs::path TaskDir(const char* kind) { return root() / "AppData/Zentrix/CraftoryTMT" / kind; }

  // Runs `body` on another thread while this one receives for a host and a
  // viewer window; the messages each got, copy records included.
  void Run(const std::function<void()>& body) {
    // A test may call Run several times, and each call must show only its own messages.
    host.clear();
    viewer.clear();
    auto proc = [](std::vector<Received>* into) {
      return [into](zx::Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message == kDone) {
          zx::PostQuitMessage(0);
          return 0;
        }
        // Below 2000 only copy records are of interest. Other low numbers are dropped so that they
        // can't disturb the counts and positions the tests check.
        if (message != zx::WM_COPYDATA && message < 2000) return 0;
        Received r{message, static_cast<intptr_t>(wParam), lParam};
        if (message == zx::WM_COPYDATA) {
          const auto* data = reinterpret_cast<const zx::CopyDataStruct*>(lParam);
          // The kind in the record replaces wParam, so a test can tell which message a record
          // belongs to.
          r.wParam = static_cast<intptr_t>(data->dwData);
          const auto* bytes = static_cast<const uint8_t*>(data->lpData);
          r.record.assign(bytes, bytes + data->cbData);
        }
        into->push_back(std::move(r));
        return 0;
      };
    };
    zx::Hwnd hostWindow = zx::CreateMessageWindow(L"HostClass", L"Host", proc(&host));
    zx::Hwnd viewerWindow = zx::CreateMessageWindow(L"ViewerClass", L"Viewer", proc(&viewer));
    // The settings name only the host's window. The viewer is recognised by this shared property,
    // so its class and caption can be anything.
    zx::SetSharedWindowProperty(viewerWindow, L"vistelleexe", 1);
    // The body needs its own thread because a sent message waits for an answer, which this thread
    // gives from its message loop.
    std::thread worker([&] {
      body();
      // Posted only after the body has returned. Both windows belong to the receiving thread, so
      // one quit ends the loop for both.
      zx::PostMessage(viewerWindow, kDone, 0, 0);
    });
    zx::RunMessageLoop();
    // Joining before the windows go makes sure that the body's writes to the caller's variables
    // can be read after Run.
    worker.join();
    zx::DestroyWindow(hostWindow);
    zx::DestroyWindow(viewerWindow);
  }

  // The (message, wParam, lParam) of the plain messages, skipping records.
  static std::vector<std::tuple<uint32_t, intptr_t, intptr_t>> Plain(const std::vector<Received>& got) {
    std::vector<std::tuple<uint32_t, intptr_t, intptr_t>> out;
    for (const Received& r : got)
      if (r.message != zx::WM_COPYDATA) out.emplace_back(r.message, r.wParam, r.lParam);
    return out;
  }

  std::unique_ptr<Site> site;
  std::vector<Received> host, viewer;
};

// ---- Shared photos ----

class SharedPhotoTest : public ContentUploadTest {
 protected:
  void WritePhoto() {
    // The file on disk is p1.jpg but the task calls it sea.jpg, so the tests can tell which of the
    // two names is reported.
    jpeg = TaskDir("PicShare") / "p1.jpg";
    zx::testing::WriteBytes(jpeg, PackageBytes(30000, 3));
    task = TaskDir("PicShare") / "p1.xml";
    zx::testing::WriteBytes(task, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<photo UserID=\"u\" FileName=\"sea.jpg\">"
                                  "<filepath>" + jpeg.string() + "</filepath></photo>\n");
  }
  fs::path jpeg, task;
};

TEST_F(SharedPhotoTest, ThePhotoFollowsItsRegistrationAndTheViewerSeesItGo) {
  ScopedNetworkState online(true);
  WritePhoto();
  // Both inputs are read before the run because a successful upload deletes the picture.
  const std::string taskBytes = zx::testing::ReadBytes(task);
  const std::string md5 = zx::Md5HexOf(zx::testing::ReadBytes(jpeg));
  int result = -1;
  Run([&] { result = PhotoTaskUpload(zx::FromPath(task)); });
  EXPECT_EQ(result, 1);
  const auto posts = site->Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].path, Site::kPhotoXml);
  EXPECT_EQ(posts[0].body, taskBytes);
  EXPECT_EQ(posts[1].path, Site::kPhotoFile);
  EXPECT_EQ(posts[1].query, (std::vector<std::pair<std::string, std::string>>{{"PhotoID", "12"}, {"FileMd5", md5}}));
  EXPECT_EQ(site->Paths()[1], Site::kPhotoFile);  // the digest matched
  EXPECT_FALSE(fs::exists(jpeg));

  // Every message after its 2,304-byte record with the file name.
  ASSERT_GE(viewer.size(), 8u);
  std::vector<intptr_t> percents;
  // Records and plain messages alternate, with the record first, so even positions hold records
  // and odd ones the percent that belongs to them.
  for (size_t i = 0; i < viewer.size(); i += 2) {
    ASSERT_EQ(viewer[i].message, zx::WM_COPYDATA);
    EXPECT_EQ(viewer[i].wParam, static_cast<intptr_t>(WM_PICSHARE_PROGRESS));
    ASSERT_EQ(viewer[i].record.size(), 2304u);
    EXPECT_EQ(Utf16At(viewer[i].record, 0), "sea.jpg");
    ASSERT_EQ(viewer[i + 1].message, WM_PICSHARE_PROGRESS);
    percents.push_back(viewer[i + 1].wParam);
  }
  const auto plain = Plain(viewer);
  EXPECT_EQ(plain.front(), std::make_tuple(WM_PICSHARE_PROGRESS, intptr_t{0}, intptr_t{0}));
  EXPECT_EQ(plain[plain.size() - 2], std::make_tuple(WM_PICSHARE_PROGRESS, intptr_t{100}, intptr_t{0}));
  // The success ends with two messages at 100: the first with 0 in lParam, the second with -2,
  // which sets the end apart from mere progress.
  EXPECT_EQ(plain.back(), std::make_tuple(WM_PICSHARE_PROGRESS, intptr_t{100}, intptr_t{-2}));
  // Equal neighbours count as sorted, which is needed because 100 comes twice at the end.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // The first 0 and the two at 100 make three, so a fourth has to come from the transfer itself.
  EXPECT_GT(percents.size(), 3u);  // percents between the start and the end
  EXPECT_TRUE(host.empty());
}

// The result 1 says that the task is done with, not that the photo arrived. After the refused
// registration the picture is not sent, and the viewer gets the site's code in lParam with the
// percent still at 0.
TEST_F(SharedPhotoTest, ARefusalFinishesTheTaskAndKeepsTheJpeg) {
  ScopedNetworkState online(true);
  WritePhoto();
  site->SetAnswers({.photoCode = -6});
  int result = -1;
  Run([&] { result = PhotoTaskUpload(zx::FromPath(task)); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(site->Posts().size(), 1u);
  EXPECT_TRUE(fs::exists(jpeg));
  EXPECT_EQ(Plain(viewer).back(), std::make_tuple(WM_PICSHARE_PROGRESS, intptr_t{0}, intptr_t{-6}));
}

// ---- Themes ----

class ThemeUploadTest : public ContentUploadTest {
 protected:
  // Four files: two contents, a preview after them, a fourth content.
  fs::path WriteTheme(const std::string& objMark = "", const std::string& name = "<Name>Blue</Name>") {
    // objMark is placed inside the object ahead of its GUID, so a test can start with marks that
    // an earlier run would have left. An empty name leaves the element out.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><objs><obj>" + objMark +
                      "<GUID>G</GUID>" + name + "<Resource>";
    const char* names[] = {"Content", "Content", "PreviewContent", "Content"};
    for (int i = 0; i < 4; ++i) {
      const fs::path file = root() / "work" / ("f" + std::to_string(i) + ".png");
      // Size and seed differ from file to file, so a file sent under another one's guid would not
      // have the same content.
      zx::testing::WriteBytes(file, PackageBytes(5000 + i, i + 1));
      xml += std::string("<") + names[i] + " filepath=\"" + file.string() + "\" guid=\"g" + std::to_string(i) +
             "\" type=\"t" + std::to_string(i) + "\"/>";
    }
    xml += "</Resource></obj></objs></root>\n";
    const fs::path task = TaskDir("CustomThemes") / "t.xml";
    zx::testing::WriteBytes(task, xml);
    return task;
  }
  // The files in the order they were sent, as guid and type. The registration is left out. The key
  // filetye is spelled as the request has it.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& p : site->Posts())
      if (p.path == Site::kPaper) out.push_back(p.Value("PaperGUID") + "/" + p.Value("filetye"));
    return out;
  }
};

TEST_F(ThemeUploadTest, ThePreviewGoesFirstUnderTheThemesGuid) {
  ScopedNetworkState online(true);
  const fs::path task = WriteTheme();
  int result = -1;
  Run([&] { result = ThemeTaskUpload(zx::FromPath(task)); });
  EXPECT_EQ(result, 1);
  const auto posts = site->Posts();
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0].path, Site::kThemeXml);
  // The third file, f2, is the preview. It moves to the front and goes under the theme's G and not
  // under its own g2. The others keep the order of the task, each with its own guid.
  EXPECT_EQ(Files(), (std::vector<std::string>{"G/t2", "g0/t0", "g1/t1", "g3/t3"}));
  EXPECT_EQ(posts[1].query.size(), 4u);
  EXPECT_EQ(posts[1].query[0], (std::pair<std::string, std::string>{"ThemeGUID", "G"}));
  for (const std::string& path : site->Paths()) EXPECT_EQ(path.find("mismatch"), std::string::npos) << path;
  const auto plain = Plain(host);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.front(), std::make_tuple(WM_THEME_UPLOAD, intptr_t{0}, intptr_t{0}));
  EXPECT_EQ(plain.back(), std::make_tuple(WM_THEME_UPLOAD, intptr_t{100}, intptr_t{0}));
  // The record starts with the theme's name, and its GUID follows at byte 2048.
  EXPECT_EQ(Utf16At(host[0].record, 0), "Blue");
  EXPECT_EQ(Utf16At(host[0].record, 2048), "G");
}

TEST_F(ThemeUploadTest, MarksKeepAcceptedStepsAcrossRuns) {
  ScopedNetworkState offline(false);
  const fs::path task = WriteTheme();
  // The count follows the order of sending, not that of the task: the preview is 1, f0 is 2, so
  // the third and refused file is f1.
  site->SetAnswers({.failFiles = {3}});
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 0); });
  // Saved as each step was accepted, although an offline failure saves nothing.
  const std::string saved = zx::testing::ReadBytes(task);
  EXPECT_NE(saved.find("<UploadMark>1</UploadMark>"), std::string::npos);
  site->SetAnswers({});
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 1); });
  const auto posts = site->Posts();
  ASSERT_EQ(posts.size(), 6u);  // registration, two files, the refused one, then files 3 and 4 only
  // The preview and g0 are not sent again. g1 appears twice because its first attempt was refused,
  // and the second run goes on from there.
  EXPECT_EQ(Files(), (std::vector<std::string>{"G/t2", "g0/t0", "g1/t1", "g1/t1", "g3/t3"}));
}

TEST_F(ThemeUploadTest, ARegisteredThemeSendsOnlyItsFiles) {
  ScopedNetworkState online(true);
  // The mark on the object itself stands for an accepted registration, so the run goes straight to
  // the files, none of which is marked.
  const fs::path task = WriteTheme("<UploadMark>1</UploadMark>");
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 1); });
  for (const auto& p : site->Posts()) EXPECT_NE(p.path, Site::kThemeXml);
  EXPECT_EQ(Files().size(), 4u);
}

// A failure counts only while the network is up. Fifteen are written to the task one by one, and
// the next one ends it.
TEST_F(ThemeUploadTest, OfflineFailuresDoNotCountOnlineTheSixteenthGivesUp) {
  const fs::path task = WriteTheme();
  site->SetAnswers({.registrationCode = 5});
  const std::string before = zx::testing::ReadBytes(task);
  {
    ScopedNetworkState offline(false);
    Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 0); });
    // The whole file is compared, so an offline failure may not even add a counter of zero.
    EXPECT_EQ(zx::testing::ReadBytes(task), before);
  }
  ScopedNetworkState online(true);
  for (int i = 1; i <= 15; ++i) {
    Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 0); });
    ASSERT_NE(zx::testing::ReadBytes(task).find("<failedcount>" + std::to_string(i) + "</failedcount>"),
              std::string::npos);
  }
  // The result changes to 1 because the task is finished, although nothing was uploaded. The file
  // goes and the host is told 99 with -1.
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(task)), 1); });
  EXPECT_FALSE(fs::exists(task));
  EXPECT_EQ(Plain(host).back(), std::make_tuple(WM_THEME_UPLOAD, intptr_t{99}, intptr_t{-1}));
}

TEST_F(ThemeUploadTest, BadTasksFinishWithoutARequest) {
  ScopedNetworkState online(true);
  // A theme without a name and, below, a file that breaks off in the middle can't succeed later,
  // so both are finished at once instead of being tried again.
  const fs::path noName = WriteTheme("", "");
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(noName)), 1); });
  zx::testing::WriteBytes(noName, "<root><objs>");
  Run([&] { EXPECT_EQ(ThemeTaskUpload(zx::FromPath(noName)), 1); });
  EXPECT_TRUE(site->Posts().empty());
}

TEST_F(ThemeUploadTest, ASmartTemplatesThemeReportsAsTheTemplate) {
  ScopedNetworkState online(true);
  const fs::path theme = WriteTheme();
  const fs::path content = root() / "work/c.png";
  zx::testing::WriteBytes(content, "content");
  const fs::path task = TaskDir("CustomTemplates") / "s.xml";
  // The template names the theme's task file in CustomThemeXml. That theme is uploaded as part of
  // the template's task, and the template's own content follows.
  zx::testing::WriteBytes(task, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><objs><obj><GUID>T</GUID><Name>Tp</Name>"
                                "<CustomThemeXml count=\"3\">" + theme.string() + "</CustomThemeXml><Resource>"
                                "<Content filepath=\"" + content.string() + "\" guid=\"c\" type=\"x\"/></Resource></obj></objs></root>\n");
  Run([&] { EXPECT_EQ(TemplateTaskUpload(zx::FromPath(task)), 1); });
  // The theme's task file is used up by the template's run, so a later scan won't find it and
  // upload it a second time.
  EXPECT_FALSE(fs::exists(theme));
  for (const Received& r : host) {
    // The host waits for a template and would not expect messages about a theme, so the theme's
    // progress and records carry the template's kind too.
    EXPECT_NE(r.message, WM_THEME_UPLOAD);
    if (r.message == zx::WM_COPYDATA) {
      EXPECT_EQ(r.wParam, static_cast<intptr_t>(WM_TEMPLATE_UPLOAD));
    }
  }
  EXPECT_EQ(Plain(host).back(), std::make_tuple(WM_TEMPLATE_UPLOAD, intptr_t{100}, intptr_t{0}));
  const auto posts = site->Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().path, Site::kTemplateFile);
  EXPECT_EQ(posts.back().Value("TemplateGUID"), "T");
}

// ---- Wallpapers ----

class WallpaperUploadTest : public ContentUploadTest {
 protected:
  // With picture set to false the task and the entry are still written, but the file they point to
  // is missing.
  fs::path WriteWallpaper(bool picture = true) {
    const fs::path pic = root() / "Walls/sea.jpg";
    if (picture) zx::testing::WriteBytes(pic, PackageBytes(8000, 4));
    const fs::path task = TaskDir("BackGroundUpload") / "w.xml";
    zx::testing::WriteBytes(task, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><objs><obj><GUID>W</GUID><Resource>"
                                  "<Content filepath=\"" + pic.string() + "\"/></Resource></obj></objs></root>\n");
    const fs::path ini = root() / "AppData/Zentrix/CraftoryTMT/user.ini";
    // The path in file1 is in capitals while the task has it in mixed case, so the entry is found
    // only if case is ignored. file0 belongs to another picture and comes first, so the position
    // alone can't give the right answer.
    zx::testing::WriteBytes(ini, "[WallPaper]\ncount=2\nfile0=a|1|/other.jpg\nfile1=Sea|1|" +
                                     zx::WideToUtf8(zx::FromPath(root())) + "/WALLS/SEA.JPG\n");
    return task;
  }
  // In Sea|1|path the digit at index 4 is the state, after three letters and a bar. The tests read
  // it there.
  std::string Entry() {
    return zx::WideToUtf8(zx::ReadProfileString(root() / "AppData/Zentrix/CraftoryTMT/user.ini", L"WallPaper", L"file1"));
  }
};

TEST_F(WallpaperUploadTest, TheOutcomeReachesTheHostAndTheEntry) {
  struct Case {
    std::string reply;
    int result;
    int32_t value;
    char digit;
  };
  // The two replies differ in the case of the element's name, and the first has a space before its
  // number. Code 0 is a success and 10 a failure.
  for (const Case& c : {Case{"<Result><CODE> 0</CODE></Result>", 1, 100, '3'},
                        Case{"<Result><code>10</code></Result>", 0, 0, '4'}}) {
    SCOPED_TRACE(c.reply);
    site->SetAnswers({.wallpaperReply = c.reply});
    const fs::path task = WriteWallpaper();
    Run([&] { EXPECT_EQ(WallpaperTaskUpload(zx::FromPath(task)), c.result); });
    // Unlike a theme, a refused wallpaper is not kept for another try: the task is gone after
    // either outcome.
    EXPECT_FALSE(fs::exists(task));
    // Progress is posted and the outcome sent, so a late progress message may
    // come after it: the outcome is the last record.
    const auto record = std::find_if(host.rbegin(), host.rend(),
                                     [](const Received& r) { return r.message == zx::WM_COPYDATA; });
    ASSERT_NE(record, host.rend());
    const Received& last = *record;
    EXPECT_EQ(last.wParam, static_cast<intptr_t>(WM_WALLPAPER_UPLOADED));
    // The value takes the first four bytes and moves the rest along, so the GUID is at 4 + 2048 =
    // 2052 and the size is 4 + 2304 = 2308.
    ASSERT_EQ(last.record.size(), 2308u);
    // Two bytes are enough here, as the expected values are 100 and 0.
    EXPECT_EQ(last.record[0] | (last.record[1] << 8), c.value);
    EXPECT_EQ(Utf16At(last.record, 2052), "W");
    EXPECT_EQ(Entry()[4], c.digit);
  }
}

TEST_F(WallpaperUploadTest, AMissingPictureOrBrokenTaskIsDeletedQuietly) {
  const fs::path task = WriteWallpaper(false);
  Run([&] { EXPECT_EQ(WallpaperTaskUpload(zx::FromPath(task)), 0); });
  EXPECT_FALSE(fs::exists(task));
  zx::testing::WriteBytes(task, "<root><objs");
  Run([&] { EXPECT_EQ(WallpaperTaskUpload(zx::FromPath(task)), 0); });
  EXPECT_FALSE(fs::exists(task));
  EXPECT_TRUE(site->Posts().empty());
  EXPECT_TRUE(host.empty());
  // The digit is still the one WriteWallpaper put there, and the host heard nothing, so these
  // tasks leave no trace but their deletion.
  EXPECT_EQ(Entry()[4], '1');
}

// ---- Shared orders ----

class SharedOrderTest : public ContentUploadTest {
 protected:
  void SetUp() override {
    ContentUploadTest::SetUp();
    manager = std::make_unique<COPHistClientMgr>();
    // The manager's packer comes with its first refresh.
    zx::testing::WriteBytes(root() / "AppData/Zentrix/CRF2/.keep", "");
    manager->Refresh(reinterpret_cast<zx::Hwnd>(1));
  }
  void TearDown() override {
    // The manager goes before the base fixture takes down the simulator and the folders it was
    // working with.
    manager.reset();
    ContentUploadTest::TearDown();
  }
  fs::path WriteShare(const std::string& project = "book.cftz") {
    projectFile = root() / "work" / project;
    zx::testing::WriteBytes(projectFile, "project bytes");
    const fs::path task = TaskDir("CustomShare") / "s.xml";
    // The project's name holds an ampersand, a hash, a space and a character outside ASCII. Unless
    // it is encoded for the query, these would split it, cut it short or garble it.
    zx::testing::WriteBytes(task, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ClientInfo><RetailCode>R</RetailCode></ClientInfo>"
                                  "<AccountInfo><Account>u1</Account><Name>Ann</Name></AccountInfo><objs><obj>"
                                  "<ProjectGUID>P</ProjectGUID><ProjectName>A&amp;B #1 \xE4\xB8\xAD</ProjectName>"
                                  "<ProjectFile>" + projectFile.string() + "</ProjectFile><ProdID>4</ProdID>"
                                  "<PageCount>2</PageCount></obj></objs></root>\n");
    return task;
  }
  int Share(const fs::path& task) {
    int result = -1;
    // The result is written on the worker thread and read after Run has joined it.
    Run([&] { result = ShareTaskUpload(manager.get(), zx::FromPath(task), nullptr); });
    return result;
  }
  // Each block as imageid, IsFirst and PackageSize, so that one line shows where a transfer began
  // and how it was cut up.
  std::vector<std::string> Blocks() {
    std::vector<std::string> out;
    for (const auto& p : site->Posts())
      if (p.path == Site::kShareBlock) out.push_back(p.Value("imageid") + "/" + p.Value("IsFirst") + "/" + p.Value("PackageSize"));
    return out;
  }
  std::unique_ptr<COPHistClientMgr> manager;
  fs::path projectFile;
};

TEST_F(SharedOrderTest, CreatePackSendAndComplete) {
  // With blocks of 100000 bytes this makes two full blocks and a last one of 50000.
  Script().packageSize = 250000;
  const fs::path task = WriteShare();
  EXPECT_EQ(Share(task), 1);
  const auto posts = site->Posts();
  ASSERT_FALSE(posts.empty());
  const auto& create = posts[0];
  EXPECT_EQ(create.path, Site::kShareCreate);
  EXPECT_EQ(create.Value("PrjName"), "A&B #1 \xE4\xB8\xAD");
  // An ampersand left as it is in the project's name would start another parameter and raise this
  // count.
  EXPECT_EQ(create.query.size(), 13u);  // no parameter smuggled in by the name
  // The code is the digest of the project file, not of the package made from it. The blocks below
  // carry the same one.
  EXPECT_EQ(create.Value("Verifycode"), zx::Md5HexOf("project bytes"));
  // Only the block that starts the file has IsFirst set to 1, and it comes with imageid 10. The
  // later ones have 0 and 1.
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"10/1/100000", "1/0/100000", "1/0/50000"}));
  for (const auto& p : posts)
    if (p.path == Site::kShareBlock) {
      EXPECT_EQ(p.Value("share"), "1");
      EXPECT_EQ(p.Value("VerifyCode"), zx::Md5HexOf("project bytes"));
    }
  EXPECT_EQ(posts.back().path, Site::kShareComplete);
  EXPECT_TRUE(site->Held("S100.jpg") == PackageBytes(250000, 11));
  EXPECT_FALSE(fs::exists(task));
  // 2158 records rise from packing (0 to 20) to 100.
  std::vector<uint32_t> percents;
  for (const Received& r : host)
    if (r.message == zx::WM_COPYDATA && r.wParam == static_cast<intptr_t>(WM_SHARE_UPLOAD)) {
      // The order's id is at 0, the project's GUID at 256 and the percent in the last four bytes,
      // from 512 to 516.
      ASSERT_EQ(r.record.size(), 516u);
      EXPECT_EQ(Utf16At(r.record, 0), "S100");
      EXPECT_EQ(Utf16At(r.record, 256), "P");
      percents.push_back(r.record[512] | (r.record[513] << 8));
    }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0u);
  EXPECT_EQ(percents.back(), 100u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // Packing has to be reported up to its end at 20 before the transfer takes over.
  EXPECT_TRUE(std::find(percents.begin(), percents.end(), 20u) != percents.end());
  // The create request is logged without its query (account, verify code).
  EXPECT_TRUE(HasTrace(L"/ZenOnlinePrint/WapShare.aspx"));
}

TEST_F(SharedOrderTest, ARefusedBlockKeepsTheOrderAndALaterPassResumes) {
  Script().packageSize = 250000;
  const fs::path task = WriteShare();
  site->SetAnswers({.failBlocks = {2}});
  // The result is 1 in spite of the refusal, so it does not tell whether the order went through.
  // The task file that stays and the missing completion do.
  EXPECT_EQ(Share(task), 1);
  EXPECT_TRUE(fs::exists(task));
  EXPECT_EQ(site->Completions(), 0);
  site->SetAnswers({});
  EXPECT_EQ(Share(task), 1);
  EXPECT_FALSE(fs::exists(task));
  int creates = 0;
  for (const auto& p : site->Posts()) creates += p.path == Site::kShareCreate;
  // The order's id and its package are kept between the passes. A second create would make another
  // order of the same share.
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(Script().packs, 1);
  // The third entry is the refused second block sent again. The first block is not repeated
  // because the site already holds its 100000 bytes.
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"10/1/100000", "1/0/100000", "1/0/100000", "1/0/50000"}));
  EXPECT_TRUE(site->Held("S100.jpg") == PackageBytes(250000, 11));
}

TEST_F(SharedOrderTest, AHeldPartGetsOnlyTheNextBlocks) {
  Script().packageSize = 250000;
  // The site already has exactly the first block of this package, so sending starts at 100000 and
  // no block is marked as the first.
  site->SetHeld("S100.jpg", PackageBytes(250000, 11).substr(0, 100000));
  const fs::path task = WriteShare();
  EXPECT_EQ(Share(task), 1);
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"1/0/100000", "1/0/50000"}));
  EXPECT_TRUE(site->Held("S100.jpg") == PackageBytes(250000, 11));
  EXPECT_FALSE(fs::exists(task));
}

TEST_F(SharedOrderTest, AWholePackageWithAnotherDigestStartsAgainFromAFirstBlock) {
  Script().packageSize = 250000;
  // The length is right but the seed is another one, so only the digest shows that the held bytes
  // belong to a different package. Going on from its end would send nothing and leave the wrong
  // content.
  site->SetHeld("S100.jpg", PackageBytes(250000, 99));
  const fs::path task = WriteShare();
  EXPECT_EQ(Share(task), 1);
  EXPECT_EQ(Blocks(), (std::vector<std::string>{"10/1/100000", "1/0/100000", "1/0/50000"}));
  EXPECT_TRUE(site->Held("S100.jpg") == PackageBytes(250000, 11));
  EXPECT_FALSE(fs::exists(task));
}

TEST_F(SharedOrderTest, CodeTwoDeletesTheTaskWithoutPacking) {
  // Code 2 ends the task at its creation: the file is deleted and no package is made for it.
  site->SetAnswers({.shareCreateCode = 2});
  const fs::path task = WriteShare();
  EXPECT_EQ(Share(task), 1);
  EXPECT_FALSE(fs::exists(task));
  EXPECT_EQ(Script().packs, 0);
}

TEST_F(SharedOrderTest, OversizedBlocksAndProjectsWithoutExtensionSendNoBlock) {
  // A block size of 2000000 is refused as a whole and not cut down to something smaller. The task
  // stays, so it can go up once the setting is right.
  AppSettings().blockSize = 2000000;
  fs::path task = WriteShare();
  Share(task);
  EXPECT_TRUE(fs::exists(task));
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(site->Completions(), 0);
  AppSettings().blockSize = 100000;
  fs::remove(task);
  // Without an extension in the project's name the result is 0, unlike the 1 of a refused block.
  // The task stays here too.
  task = WriteShare("book");
  EXPECT_EQ(Share(task), 0);
  EXPECT_TRUE(fs::exists(task));
  EXPECT_TRUE(Blocks().empty());
}

// ---- The uploader's passes ----

// With a history folder that holds no user, and for a user who never
// ordered (no history folder at all, only the photo the viewer shared).
class ContentOnlyUploadTest : public ContentUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContentOnlyUploadTest, OnlyContentTasksStartTheUploaderWhichServesThemAll) {
  ScopedNetworkState online(true);
  // The file makes the history folder exist without a user in it. In the other case there is no
  // history folder at all.
  if (GetParam()) zx::testing::WriteBytes(root() / "AppData/Zentrix/CRF2/.keep", "");
  const fs::path jpeg = TaskDir("PicShare") / "p.jpg";
  zx::testing::WriteBytes(jpeg, "jpeg");
  zx::testing::WriteBytes(TaskDir("PicShare") / "P.XML",
                          "<photo FileName=\"p\"><filepath>" + jpeg.string() + "</filepath></photo>");
  // Only task files count. The capital letters of P.XML don't keep it from being taken, while this
  // text file brings no request.
  zx::testing::WriteBytes(TaskDir("PicShare") / "notes.txt", "not a task");
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(site->Paths(), (std::vector<std::string>{Site::kPhotoXml, Site::kPhotoFile}));
  EXPECT_FALSE(fs::exists(TaskDir("PicShare") / "P.XML"));
  EXPECT_FALSE(fs::exists(jpeg));
}

// The suffix names the state of the history folder, so a failure shows which of the two cases it
// was.
INSTANTIATE_TEST_SUITE_P(HistoryFolder, ContentOnlyUploadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Empty" : "None"; });

TEST_F(ContentUploadTest, AFailedPhotoAloneDoesNotKeepTheThreadWaiting) {
  ScopedNetworkState online(true);
  zx::testing::WriteBytes(root() / "AppData/Zentrix/CRF2/.keep", "");
  site->SetAnswers({.photoCode = 4});
  // The registration is refused before the picture is needed, so it doesn't matter that the path
  // leads nowhere.
  zx::testing::WriteBytes(TaskDir("PicShare") / "p.xml", "<photo FileName=\"p\"><filepath>/x.jpg</filepath></photo>");
  ASSERT_TRUE(RunUploads());
  // A single request shows that the photo was not tried again in this run. Its task stays for a
  // later start.
  EXPECT_EQ(site->Paths(), (std::vector<std::string>{Site::kPhotoXml}));
  EXPECT_TRUE(fs::exists(TaskDir("PicShare") / "p.xml"));
}

// A second share whose refresh comes as the thread finds nothing more to
// do: the photo it lists goes up in this run, not at some later start.
TEST_F(ContentUploadTest, APhotoListedAsTheThreadRunsOutGoesUpBeforeItEnds) {
  ScopedNetworkState online(true);
  zx::testing::WriteBytes(root() / "AppData/Zentrix/CRF2/.keep", "");
  auto share = [&](const std::string& name) {
    const fs::path jpeg = TaskDir("PicShare") / (name + ".jpg");
    // The picture is written before its task, so a scan that finds the task also finds what it
    // points to.
    zx::testing::WriteBytes(jpeg, "jpeg");
    zx::testing::WriteBytes(TaskDir("PicShare") / (name + ".xml"),
                            "<photo FileName=\"" + name + "\"><filepath>" + jpeg.string() + "</filepath></photo>");
  };
  share("a");
  // The later start's command line reaches this thread's message window,
  // whose refresh runs here while the uploader waits for the answer.
  CSingleInstance instance;
  ASSERT_EQ(instance.Check(L"", [&](const std::wstring&) { return app->TakeForwarded(app->Manager().Window()); }),
            CSingleInstance::Result::First);
  int idle = 0;
  // The observer is called when the uploader has run out of work, which is the moment when a new
  // task could be missed.
  app->Manager().Uploader().SetIdleObserver([&] {
    // Only the first call adds a photo. Doing so each time would give the uploader new work at
    // every end, and the run would not finish.
    if (++idle != 1) return;
    share("b");
    EXPECT_TRUE(CSingleInstance::Forward(L"-upload"));
  });
  ASSERT_TRUE(RunUploads());
  instance.Release();
  EXPECT_EQ(site->Paths(),
            (std::vector<std::string>{Site::kPhotoXml, Site::kPhotoFile, Site::kPhotoXml, Site::kPhotoFile}));
  EXPECT_FALSE(fs::exists(TaskDir("PicShare") / "b.xml"));
  // The first call came before the second photo, so there must be another one after it has gone
  // up.
  EXPECT_GE(idle, 2);
}

TEST_F(ContentUploadTest, AFailedThemeKeepsTheThreadWaitingAndIsTriedAgainOnline) {
  ScopedNetworkState online(true);
  const double scale = zx::PeriodScale();
  // The wait before the next try is shortened to a thousandth, or the test would have to sit
  // through the real period.
  zx::SetPeriodScale(0.001);
  zx::testing::WriteBytes(root() / "AppData/Zentrix/CRF2/.keep", "");
  const fs::path file = root() / "work/f.png";
  zx::testing::WriteBytes(file, "paper");
  const fs::path task = TaskDir("CustomThemes") / "t.xml";
  zx::testing::WriteBytes(task, "<root><objs><obj><GUID>G</GUID><Name>N</Name><Resource><Content filepath=\"" +
                                    file.string() + "\" guid=\"g\" type=\"1\"/></Resource></obj></objs></root>");
  // The first registration is refused, the next one taken.
  site->SetAnswers({.registrationCode = 5, .registrationCodeUpTo = 1});
  const bool ran = RunUploads();
  // The scale applies to the whole process. It is put back before the assertion, which would leave
  // the function on a failure and pass the short periods on to later tests.
  zx::SetPeriodScale(scale);
  ASSERT_TRUE(ran);
  // Two registrations, the refused one and the accepted one, and then the only file. The file is
  // not sent before the theme is registered.
  EXPECT_EQ(site->Paths(), (std::vector<std::string>{Site::kThemeXml, Site::kThemeXml, Site::kPaper}));
  EXPECT_FALSE(fs::exists(task));
}

TEST_F(ContentUploadTest, AWallpaperFoundByTwoScansIsListedOnce) {
  COPHistClientMgr manager;
  zx::testing::WriteBytes(TaskDir("BackGroundUpload") / "w.xml", "<root/>");
  EXPECT_FALSE(manager.ScanTasks(TaskKind::Wallpaper));
  // The second scan meets the same file again. It must not add it twice, as the picture would then
  // be uploaded two times.
  EXPECT_FALSE(manager.ScanTasks(TaskKind::Wallpaper));
  EXPECT_EQ(manager.Tasks(TaskKind::Wallpaper).size(), 1u);
  // The answer does not mean that something was found: it is false for the kind that has a task
  // and true for this one, which has none.
  EXPECT_TRUE(manager.ScanTasks(TaskKind::Theme));
}

}  // namespace
}  // namespace upload_test
