// The shared-photo task file, the shared JPEG, the upload manager's start,
// the mail hand-off and the module-support exchange against the print
// service's simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/MailSender.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "share/ModuleSupportTask.h"
#include "share/PicShareJob.h"
#include "share/ShareRules.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "util/VizXml.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace share_job_test {
namespace {

namespace fs = std::filesystem;
using zx::testing::ReadBytes;

class ShareJobTest : public zx::testing::RootedTest {};

// Reads a folder that can't be opened as an empty list, because the error-code overload then
// yields the end iterator. A test can therefore ask about PicShare before it exists. The listing
// order is unspecified, so index the result only when it holds a single file.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

TEST_F(ShareJobTest, TaskFileHoldsThePhotoRecordAndTheUploadManagerStarts) {
  // Has to exist before Run, since the start of the upload manager happens inside that call and is
  // read back from launches() below.
  zx::ScopedLaunchRecorder recorder;
  CPzPicShareJob job;
  // The fields end up, in this order, in filepath, UserID, CatlogName, TypeName, FileName and
  // PhotoNote. The note carries quotes, angle brackets, an ampersand and Chinese text, so it tests
  // both escaping and encoding.
  const tagPicShareInfo info{L"/share/IMG_000120110305090702.JPG", L"a@b.c", L"Cat", L"Typ", L"IMG_0001.JPG",
                             L"nice \"<&>\" 照片"};
  ASSERT_EQ(job.Run(info), 0);
  const fs::path folder = zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicShare";
  const auto files = FilesIn(folder);
  // Fatal on purpose: files[0] is read straight after and would be out of range on an empty list.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(zx::FromPath(files[0]), job.LastTaskFile());
  const std::string name = files[0].filename().string();
  // 36 characters of GUID text, grouped 8-4-4-4-12, put the dashes at 8, 13, 18 and 23; the other
  // 4 are ".XML".
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_EQ(name.substr(36), ".XML");
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(name[dash], '-');
  // Compares the whole file byte for byte, so attribute order, the escapes, the UTF-8 text and the
  // closing newline are all fixed. A change to any of them fails here even if the XML still means
  // the same.
  EXPECT_EQ(ReadBytes(files[0]),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Photo UserID=\"a@b.c\" CatlogName=\"Cat\" TypeName=\"Typ\" FileName=\"IMG_0001.JPG\" "
            "PhotoNote=\"nice &quot;&lt;&amp;&gt;&quot; 照片\"><filepath>/share/IMG_000120110305090702.JPG</filepath>"
            "</Photo>\n");
  // The upload manager's reader must get the record back.
  VIZ::My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.openXML(job.LastTaskFile().c_str()), 0);
  // The test takes ownership of the element that documentElement() hands out. getAttribute must
  // give the note with its escapes undone, equal to the text that went in.
  std::unique_ptr<VIZ::viz_DOM_Element> root{doc.documentElement()};
  EXPECT_EQ(root->getAttribute(L"PhotoNote"), L"nice \"<&>\" 照片");

  std::wstring app;
  CPzPath::GetAppPath(app);
  const auto launches = recorder.launches();
  ASSERT_EQ(launches.size(), 1u);
  // The command line is the program's path alone; the task file's name is not passed as an
  // argument. The working folder is the application folder, not the Ordaxis folder that holds the
  // program.
  EXPECT_EQ(launches[0].argv, std::vector<std::wstring>{zx::FromPath(zx::ToPath(app) / "Ordaxis" / "Ordova")});
  EXPECT_EQ(launches[0].workingFolder, zx::ToPath(app));

  // Two runs in one second: two task files naming the same picture.
  ASSERT_EQ(job.Run(info), 0);
  // The first run's file is still in the folder, so a count of 1 would mean that the second run
  // had overwritten it.
  EXPECT_EQ(FilesIn(folder).size(), 2u);
}

TEST_F(ShareJobTest, MissingAddressOrFileWritesNothingAndStartsNothing) {
  zx::ScopedLaunchRecorder recorder;
  CPzPicShareJob job;
  // Each call leaves out one required field, first the address and then the picture's path, with
  // the catalogue, type and file name filled in. Run reports either one as 1, against 0 for
  // success.
  EXPECT_EQ(job.Run({L"/share/x.jpg", L"", L"C", L"T", L"x.jpg", L""}), 1);
  EXPECT_EQ(job.Run({L"", L"a@b.c", L"C", L"T", L"x.jpg", L""}), 1);
  EXPECT_TRUE(FilesIn(zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicShare").empty());
  EXPECT_TRUE(recorder.launches().empty());
  // Empty fields stay present as empty attributes.
  ASSERT_EQ(job.Run({L"/share/x", L"a@b.c", L"", L"", L"", L""}), 0);
  EXPECT_NE(ReadBytes(zx::ToPath(job.LastTaskFile()))
                .find("<Photo UserID=\"a@b.c\" CatlogName=\"\" TypeName=\"\" FileName=\"\" PhotoNote=\"\">"),
            std::string::npos);
}

TEST_F(ShareJobTest, PictureIsFittedAndWrittenAsJpeg) {
  struct Case {
    int w, h, outW, outH;
  };
  // 4000x3000 is scaled by 1800/4000 = 0.45, which makes the height 1350. 1800x1800 sits exactly
  // on the limit and stays, and 30x20 must not be enlarged.
  for (const Case& c : {Case{4000, 3000, 1800, 1350}, Case{1800, 1800, 1800, 1800}, Case{30, 20, 30, 20}}) {
    IPzDib* dib = CPz4ImgFunc::CreatePzDib(c.w, c.h, 24);
    ASSERT_NE(dib, nullptr);
    IPzDib* fitted = share::FitSharePicture(dib);
    // The source is released before the result is used, so FitSharePicture must return a bitmap
    // with a reference of its own, even for the two cases whose size does not change.
    dib->Release();
    ASSERT_NE(fitted, nullptr);
    const fs::path out = File("out/" + std::to_string(c.w) + ".jpg");
    ASSERT_EQ(share::WriteShareJpeg(fitted, zx::FromPath(out)), 1);
    fitted->Release();
    int w = 0, h = 0;
    // Reads the size back from the written file rather than from the bitmap, so the fit and the
    // JPEG writer are checked together.
    ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(out).c_str(), w, h, 0));
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
    // FF D8 is the marker every JPEG starts with. On an empty file substr(0, 2) gives an empty
    // string, so the check fails instead of throwing.
    EXPECT_EQ(ReadBytes(out).substr(0, 2), "\xFF\xD8");
  }
  // A null bitmap is a reported failure, 0, not a crash.
  EXPECT_EQ(share::WriteShareJpeg(nullptr, L"/nowhere.jpg"), 0);
}

TEST_F(ShareJobTest, BottomRowsFirstComeOutTheRightWayUp) {
  // A page's bitmap holds its bottom row first: a red first half is the
  // picture's bottom and must be the JPEG's bottom.
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(16, 16, 24);
  ASSERT_NE(dib, nullptr);
  // Fills rows 0 to 7 of 16. A pixel takes 3 bytes with red at offset 2, and rows are stepped by
  // the stride because they may be padded.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) dib->GetBits()[y * dib->GetStride() + x * 3 + 2] = 255;
  const fs::path out = File("flip.jpg");
  ASSERT_EQ(share::WriteShareJpeg(dib, zx::FromPath(out)), 1);
  dib->Release();
  // The file reader gives the rows top first.
  IPzDib* back = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(out).c_str(), 0, nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  // Samples pixel 3 of rows 2 and 13, well away from the edge between the halves at row 8. JPEG is
  // lossy and smears colour there, which is also why the limits are 60 and 200 rather than 0 and
  // 255.
  const int topRed = back->GetBits()[2 * back->GetStride() + 3 * 3 + 2];
  const int bottomRed = back->GetBits()[13 * back->GetStride() + 3 * 3 + 2];
  EXPECT_LT(topRed, 60);
  EXPECT_GT(bottomRed, 200);
  back->Release();
}

// Records the messages handed to the mail program.
class RecordingMail : public zx::MailSender {
 public:
  // Keeps a copy and reports Started without running a program. The later-failure handler is
  // ignored, so a test using this class never sees a late failure.
  zx::MailResult Send(const zx::MailMessage& m, zx::MailLaterFailure) override {
    sent.push_back(m);
    return zx::MailResult::Started;
  }
  std::vector<zx::MailMessage> sent;
};

TEST_F(ShareJobTest, MailProgramGetsSubjectBodyAndFilesAsArguments) {
  // Picks values that a shell or a joined command line would spoil: a subject with a leading dash
  // and a trailing blank, a path with blanks, and a file name that looks like an option. Each must
  // arrive as one unchanged argument.
  const zx::MailMessage m{L"-Photo ", L"1 picture", {"/tmp/x y/IMG 1.JPG", "-dash.jpg"}};
  EXPECT_EQ(zx::DesktopMailSender::Arguments(m),
            (std::vector<std::wstring>{L"xdg-email", L"--subject", L"-Photo ", L"--body", L"1 picture", L"--attach",
                                       L"/tmp/x y/IMG 1.JPG", L"--attach", L"-dash.jpg"}));
  // Found on the search path: started through the platform's launch.
  const fs::path bin = File("bin/xdg-email");
  zx::testing::WriteBytes(bin, "#!/bin/sh\nexit 0\n");
  // The script needs its execute bit to count as a program that can be started. Its folder must
  // also be on the search path before Send looks for xdg-email.
  fs::permissions(bin, fs::perms::owner_all);
  zx::AddProgramSearchFolder(bin.parent_path());
  zx::ScopedLaunchRecorder recorder;
  zx::DesktopMailSender desktop;
  EXPECT_EQ(desktop.Send(m, {}), zx::MailResult::Started);
  ASSERT_EQ(recorder.launches().size(), 1u);
  // argv[0] is the program and argv[1] is --subject, so the subject sits at index 2.
  EXPECT_EQ(recorder.launches()[0].argv[2], L"-Photo ");
  // The installed sender is the one used.
  RecordingMail fake;
  {
    // The fake is declared outside this block so that it outlives the scope pointing at it, and
    // its messages can still be counted afterwards.
    zx::ScopedMailSender scoped(&fake);
    zx::CurrentMailSender().Send(m, {});
  }
  EXPECT_EQ(fake.sent.size(), 1u);
}

// ---- The module-support exchange ----

class ModuleSupportExchangeTest : public zx::testing::RootedTest {
 protected:
  // The base class goes first, because the simulator's store is placed under File().
  void SetUp() override {
    RootedTest::SetUp();
    sim_ = std::make_unique<zx::testing::PrintServiceSim>(File("store"),
                                                          zx::testing::PrintServiceSim::Options{0, 0, false});
  }
  // Reverse order of SetUp: the simulator is gone before the base class cleans up.
  void TearDown() override {
    sim_.reset();
    RootedTest::TearDown();
  }
  // Runs the request on this thread; nullopt when nothing was delivered.
  std::optional<std::vector<VistelleGiftModule>> Request() {
    // Stays nullopt unless the callback runs, which keeps "no delivery" apart from "an empty list
    // was delivered". The callback holds a reference to this local, so the exchange has to be over
    // before Request returns; hence the synchronous call.
    std::optional<std::vector<VistelleGiftModule>> got;
    auto* task = new CPzModuleSupportTask({L"127.0.0.1", sim_->httpPort(), 0}, {L"G1", L"Soft", L"1.0.0.7"},
                                          [&](std::vector<VistelleGiftModule> m) { got = std::move(m); });
    CPz4WebXmlCommunicationMgr manager;
    manager.SyncWebXmlCommunication(task, 10000);
    // Gives up the reference held since new; the task is not deleted directly.
    task->Release();
    return got;
  }
  std::unique_ptr<zx::testing::PrintServiceSim> sim_;
};

TEST_F(ModuleSupportExchangeTest, TwoModulesComeBackInOrder) {
  sim_->ServeModuleSupport({{"A", "Gift A", "https://gifts.example/a"}, {"B", "Gift B", "http://gifts.example/b"}});
  const auto got = Request();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].name, L"A");
  EXPECT_EQ((*got)[0].title, L"Gift A");
  EXPECT_EQ((*got)[1].interfaceUrl, L"http://gifts.example/b");
  // The simulator logs an exchange after answering it.
  ASSERT_TRUE(sim_->waitForExchanges(1, std::chrono::seconds(20)));
  const auto log = sim_->exchanges();
  // Exactly one exchange: a successful request must not be sent twice.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/Web_Share/req-modulesupport.aspx");
  EXPECT_TRUE(log[0].envelopeOk);
  EXPECT_EQ(log[0].operation, "clientinfo");
  // Looks for a fragment, leaving the text around it open. The three values come from the client
  // info in Request(); the language, cs, is added by the task.
  EXPECT_NE(log[0].request.find("<gmid>G1</gmid><softwaretitle>Soft</softwaretitle>"
                                "<buildversion>1.0.0.7</buildversion><language>cs</language>"),
            std::string::npos);
}

TEST_F(ModuleSupportExchangeTest, EmptyListAndBadRepliesGiveNoGift) {
  sim_->ServeModuleSupport({});
  auto got = Request();
  // An empty list is still a valid answer, so the callback must run and deliver it.
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  // Two good modules are served from here on, so a missing result can only come from the fault
  // that is set.
  sim_->ServeModuleSupport({{"A", "Gift A", "https://gifts.example/a"}, {"B", "Gift B", "https://gifts.example/b"}});
  zx::testing::SimKnobs bad;
  bad.badXml = true;
  sim_->SetKnobs(zx::testing::PrintServiceSim::kModuleSupportPath, bad);
  EXPECT_FALSE(Request());
  // A fresh object for each fault, so that badXml is not set together with cutAfter.
  zx::testing::SimKnobs cut;
  cut.cutAfter = 100;
  sim_->SetKnobs(zx::testing::PrintServiceSim::kModuleSupportPath, cut);
  EXPECT_FALSE(Request());
  zx::testing::SimKnobs failing;
  failing.status = 500;
  sim_->SetKnobs(zx::testing::PrintServiceSim::kModuleSupportPath, failing);
  got = Request();
  // Accepts both outcomes for a 500: no delivery at all, or an empty list. Either way there is no
  // gift to show.
  EXPECT_TRUE(!got || got->empty());
}

}  // namespace
}  // namespace share_job_test
