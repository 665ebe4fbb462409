// Printing from the view page of the installed viewer as a person does:
// "打印" opens the print set-up over the frame, "打印" there sends the
// picture as one page to a print queue of a print service the test runs on
// 127.0.0.1, whose device writes what it gets to a file; "冲印"'s item hands
// the picture to the host program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "person/ViewerPerson.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"

namespace viewpage_person {
namespace {

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;

constexpr char kCupsd[] = "/usr/sbin/cupsd";

// A print service of the test's own on 127.0.0.1, everything in `dir`,
// with one queue "zxtest" whose device writes each job to `output`.
class TestPrintService {
 public:
  // Writes the service's files, starts cupsd, waits until it answers and then adds the queue. The
  // order matters: lpadmin and lpstat find the service through CUPS_SERVER and get nowhere before
  // the scheduler runs. False means that a step failed; SetUp then shows `log` and what cupsd
  // printed.
  bool Start(const fs::path& dir) {
    const int port = zx::testing::FreeLoopbackPort();
    if (!port) return false;
    server = "127.0.0.1:" + std::to_string(port);
    // bin/backend is a real directory while daemon and filter become links, so this cupsd uses the
    // system's helpers and filters but finds only the one device written below.
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "out", "bin/backend"})
      fs::create_directories(dir / sub);
    output = dir / "out" / "job.out";
    fs::create_symlink("/usr/lib/cups/daemon", dir / "bin" / "daemon");
    fs::create_symlink("/usr/lib/cups/filter", dir / "bin" / "filter");
    // CUPS runs a backend without arguments to list devices, which here ends at once. For a job,
    // the sixth argument names the file, or else the data comes on standard input. The script
    // writes to a .part file and renames it, so `output` is complete as soon as it exists, which
    // the print test relies on when it waits for the file.
    const fs::path backend = dir / "bin" / "backend" / "zxfile";
    std::ofstream(backend) << "#!/bin/sh\n[ $# -eq 0 ] && exit 0\nout=\"${DEVICE_URI#zxfile:}\"\n"
                              "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                              "mv \"$out.part\" \"$out\"\n";
    // With no rights for group or others, cupsd runs the backend as root, hence the root check in
    // SetUp.
    fs::permissions(backend, fs::perms::owner_all, fs::perm_options::replace);
    // Listens on the loopback port alone and lets every operation through without a password, so
    // that lpadmin can add the queue unattended.
    std::ofstream(dir / "cupsd.conf") << "Listen " << server << "\nServerName 127.0.0.1\nLogLevel info\n"
                                      << "DefaultAuthType None\nBrowsing No\nWebInterface No\n"
                                      << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                      << "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
                                      << "  </Limit>\n</Policy>\n";
    // Spool, cache, state and logs all lie in `dir`, apart from those of a print service the
    // machine may have.
    std::ofstream(dir / "cups-files.conf") << "ServerRoot " << dir.string() << "\nServerBin " << (dir / "bin").string()
                                           << "\nRequestRoot " << (dir / "spool").string() << "\nCacheDir "
                                           << (dir / "cache").string() << "\nStateDir " << (dir / "state").string()
                                           << "\nTempDir " << (dir / "tmp").string() << "\nErrorLog "
                                           << (dir / "log/error_log").string() << "\nAccessLog "
                                           << (dir / "log/access_log").string() << "\nPageLog "
                                           << (dir / "log/page_log").string() << "\nFileDevice Yes\n";
    log = dir / "log" / "error_log";
    // -f keeps cupsd in the foreground, so the child held in `cupsd` is the server itself and not
    // a launcher that has already ended.
    if (!cupsd.Start({kCupsd, "-f", "-c", (dir / "cupsd.conf").string(), "-s", (dir / "cups-files.conf").string()},
                     true))
      return false;
    // The tools below ask this service, as the viewer will.
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    if (!PersonDriver::WaitUntil(
            [] { return RunProgram("/usr/bin/lpstat", {"-r"}).find("scheduler is running") != std::string::npos; }))
      return false;
    // No driver is named, so the queue passes jobs on as they are and the test sees the viewer's
    // own data. -E after -p enables the queue and has it accept jobs.
    RunProgram("/usr/sbin/lpadmin", {"-p", "zxtest", "-v", "zxfile:" + output.string(), "-E"});
    RunProgram("/usr/sbin/lpadmin", {"-d", "zxtest"});
    return RunProgram("/usr/bin/lpstat", {"-e"}).find("zxtest") != std::string::npos;
  }
  // Later tests in this process must not ask a service that is gone.
  ~TestPrintService() { ::unsetenv("CUPS_SERVER"); }

  std::string server;
  fs::path output, log;
  zx::testing::OutputChild cupsd;  // ended when the test goes
};

// Members go in reverse order, so the service ends before `person`, whose output folder holds its
// files.
class PrintSetupPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox"}) || !fs::exists(kCupsd) || !fs::exists("/usr/sbin/lpadmin") ||
        !fs::exists("/usr/bin/pdftoppm"))
      GTEST_SKIP() << "no program folder, X tools, print service or poppler";
    if (::geteuid() != 0) GTEST_SKIP() << "the test's print service runs its device as root";
    ASSERT_TRUE(person.Start());
    ASSERT_TRUE(service.Start(person.output() / "cups")) << ReadBytes(service.log) << service.cupsd.seen;
    pictures = person.root() / "pictures";
    fs::create_directories(pictures);
    ASSERT_TRUE(viewpage::test::Save(viewpage::test::Quadrants(400, 300), pictures / "quadrants.jpg", LUMO_FORMAT_JPEG));
  }

  PersonDriver person;
  TestPrintService service;
  fs::path pictures;
};

TEST_F(PrintSetupPersonX11Test, PrintSetUpPrintsThePictureAsOnePage) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", (pictures / "quadrants.jpg").string()},
                                     {"CUPS_SERVER=" + service.server});
  ASSERT_NE(viewer, nullptr);
  DumpedWindow frame;
  ASSERT_TRUE(WaitPicture(person, "400x300", &frame)) << person.DumpText() << viewer->Output();

  ASSERT_TRUE(person.ClickControl("_btn_print"));
  DumpedControl ok;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.FindControl("_btn_printok", &frame, &ok); }))
      << person.DumpText() << viewer->Output();
  EXPECT_EQ(frame.Text("_cmb_printer"), "zxtest") << "the service's default queue is offered";
  EXPECT_EQ(frame.Text("_cmb_paper"), "A4");
  person.Screenshot("print-setup");
  ASSERT_TRUE(person.ClickControl("_btn_printok"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(service.output); }))
      << ReadBytes(service.log) << viewer->Output();
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !person.FindControl("_btn_printok", &frame, &ok); }))
      << "the set-up closes";

  // The job is a PDF of one landscape A4 page (the picture is wider than
  // high) with the picture upright in its middle.
  const std::string job = ReadBytes(service.output);
  // With position 0, rfind tests only the start of the string.
  ASSERT_EQ(job.rfind("%PDF", 0), 0u) << job.substr(0, 64);
  const fs::path pages = person.output() / "printed";
  // At 72 dots per inch a pixel is one point, so A4 on its side, 297 x 210 mm, comes out as 842 x
  // 595. pdftoppm numbers its files by page, so a printed-2.png would mean a second page.
  RunProgram("/usr/bin/pdftoppm", {"-r", "72", "-png", service.output.string(), pages.string()});
  ASSERT_TRUE(fs::exists(person.output() / "printed-1.png"));
  EXPECT_FALSE(fs::exists(person.output() / "printed-2.png"));
  const Shot page(person.output() / "printed-1.png");
  ASSERT_TRUE(page.ok());
  EXPECT_NEAR(page.width(), 842, 2);
  EXPECT_NEAR(page.height(), 595, 2);
  // The points lie 150 and 100 pixels from the centre (421, 297), one in each quadrant of the
  // picture, so a turned or mirrored picture shows wrong colours. The colours are given as blue,
  // green, red.
  const int cx = page.width() / 2, cy = page.height() / 2, dx = 150, dy = 100;
  EXPECT_TRUE(page.Near(cx - dx, cy - dy, 0, 0, 255)) << "red at the top left";
  EXPECT_TRUE(page.Near(cx + dx, cy - dy, 0, 255, 0)) << "green at the top right";
  EXPECT_TRUE(page.Near(cx - dx, cy + dy, 255, 0, 0)) << "blue at the bottom left";
  EXPECT_TRUE(page.Near(cx + dx, cy + dy, 255, 255, 255)) << "white at the bottom right";
  EXPECT_TRUE(viewer->Running());
}

// The output file is looked for twice, once the set-up has closed and again after the prints item,
// so neither way may send a job.
TEST_F(PrintSetupPersonX11Test, CancelPrintsNothingAndThePrintsItemGoesToTheHostProgram) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", (pictures / "quadrants.jpg").string()},
                                     {"CUPS_SERVER=" + service.server});
  ASSERT_NE(viewer, nullptr);
  DumpedWindow frame;
  ASSERT_TRUE(WaitPicture(person, "400x300", &frame)) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_print"));
  ASSERT_TRUE(person.ClickControl("_btn_printcancel")) << person.DumpText();
  DumpedControl ok;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !person.FindControl("_btn_printok", &frame, &ok); }));
  EXPECT_FALSE(fs::exists(service.output));

  // Prints are the host program's: without it installed, the viewer says so
  // and offers to fetch it.
  ASSERT_TRUE(ChooseFirstMenuItem(person, "_btn_lantch")) << person.DumpText();
  EXPECT_TRUE(PersonDriver::WaitUntil(
      [&] { return person.DumpText().find("Craftory软件尚未安装") != std::string::npos; }))
      << person.DumpText() << viewer->Output();
  person.Screenshot("prints-item");
  EXPECT_FALSE(fs::exists(service.output));
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace viewpage_person
