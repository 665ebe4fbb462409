// Saving in the installed viewer as a person meets it when the save does not
// happen: the folder is read-only or its disk is full (small file systems of
// the test's own, in a private mount namespace), or the save dialog is
// cancelled. Every way of leaving an edit then keeps the person where they
// were, with the edit; a failure is said with its reason; the original
// stays as it was. After a save that did happen, nothing is asked.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;

// The failure texts, in either of the viewer's languages.
struct Said {
  const char *chinese, *english;
};
constexpr Said kNoPermission{"没有在这个文件夹中写入的权限", "no permission to write in this folder"};
constexpr Said kDiskFull{"磁盘已满", "the disk is full"};

// This process's own mounts, so that the test's file systems are seen by
// its programs and by nobody else. Once per process.
bool PrivateMounts() {
  static const bool ok = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

class SavePersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "convert"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or imagemagick";
    if (!PrivateMounts()) GTEST_SKIP() << "no private mount namespace (needs root)";
    ASSERT_TRUE(person.Start());
  }
  void TearDown() override {
    if (viewer && viewer->Running()) viewer->Signal(SIGKILL);
    for (const fs::path& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
  }

  enum class Kind { kReadOnly, kFull, kWritable };
  // A small file system at root()/name holding low-contrast pictures (which
  // automatic levels change), then made read-only or filled up.
  fs::path Folder(const std::string& name, Kind kind, const std::vector<std::string>& pictures) {
    const fs::path dir = person.root() / name;
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) {
      ADD_FAILURE() << "tmpfs: " << std::strerror(errno);
      return dir;
    }
    mounts.push_back(dir);
    for (const std::string& p : pictures)
      person.Tool("convert", {"-size", "160x120", "gradient:gray40-gray60", (dir / p).string()});
    if (kind == Kind::kFull) {
      std::ofstream filler(dir / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    if (kind == Kind::kReadOnly)
      EXPECT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    return dir;
  }

  // The viewer in edit mode on `picture`, automatic levels applied; or,
  // with `edit` false, only showing it.
  bool StartEdited(const fs::path& picture, bool edit = true) {
    std::vector<std::string> args{"/p", "Vistelle", "-AssetFilePath", picture.string()};
    if (edit) args.insert(args.end(), {"-edit", "true"});
    viewer = person.Run("Vistelle", args);
    if (!viewer || person.WaitManaged(*viewer).empty()) return false;
    if (!PersonDriver::WaitUntil([&] { return Text("_txtpicsize").find("160x120") == 0; }, 3 * PersonDriver::kBound))
      return false;
    frame = FrameId();
    return !edit || person.ClickControl("_btn_AutoEnhance");
  }

  std::string FrameId() const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl("_txtPicName", &w, &c) ? w.id : "";
  }
  std::string Text(const std::string& name) const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl("_txtPicName", &w, &c) ? w.Text(name) : "";
  }
  bool Shown(const std::string& name) const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl(name, &w, &c) && c.shown;
  }
  // The save question over the frame.
  bool Asking() const {
    DumpedWindow w;
    DumpedControl c;
    if (!person.FindControl("butn_Y", &w, &c) || !c.shown) return false;
    const std::string text = w.Text("txt_Dialog");
    return text == "是否保存修改?" || text == "Save the changes?";
  }
  // The first window captioned one of `captions`; "" after the bound.
  std::string WaitCaptioned(const std::vector<std::string>& captions) const {
    std::string id;
    PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        for (const std::string& c : captions)
          if (w.caption == c) id = w.id;
      return !id.empty();
    });
    return id;
  }
  bool CaptionShown(const std::vector<std::string>& captions) const {
    for (const DumpedWindow& w : person.Dump())
      for (const std::string& c : captions)
        if (w.caption == c) return true;
    return false;
  }
  static inline const std::vector<std::string> kSaveCaptions{"Save As", "另存为"};
  static inline const std::vector<std::string> kOpenCaptions{"Open", "打开"};

  // Yes to the save question, then the save dialog ended by `key`
  // ("Escape": cancelled; "Return": the proposed name in the picture's
  // folder). With `said`, the failure message naming it is waited for,
  // checked to stand over the frame, and dismissed with Enter.
  void AnswerYesThenSaveDialog(const std::string& key, const Said* said) {
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << person.DumpText();
    ASSERT_TRUE(person.ClickControl("butn_Y"));
    EndSaveDialog(key, said);
  }
  void EndSaveDialog(const std::string& key, const Said* said, const std::string& typed = "") {
    const std::string dialog = WaitCaptioned(kSaveCaptions);
    ASSERT_FALSE(dialog.empty()) << person.DumpText();
    ASSERT_TRUE(person.WaitFocused(dialog));
    if (!typed.empty()) {
      person.Keys({"ctrl+a"});
      person.Type(typed);
    } else {
      // Named after the picture shown, also while Open asks about its edits.
      EXPECT_TRUE(PersonDriver::WaitUntil([&] {
        return person.DumpText().find("\nitemtext 1152 a(美化后).jpg\n") != std::string::npos;
      })) << person.DumpText();
    }
    person.Keys({key});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(kSaveCaptions); })) << person.DumpText();
    if (!said) return;
    std::string box;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      const std::string dump = person.DumpText();
      if (dump.find(said->chinese) == std::string::npos && dump.find(said->english) == std::string::npos) return false;
      for (const DumpedWindow& w : person.Dump())
        if (w.caption == "Craftory" && w.id != frame) box = w.id;
      return !box.empty();
    })) << "the failure is said\n" << person.DumpText();
    EXPECT_NE(person.Property(box, "WM_TRANSIENT_FOR").find(frame), std::string::npos)
        << person.Property(box, "WM_TRANSIENT_FOR");
    ASSERT_TRUE(person.WaitFocused(box));
    person.Keys({"Return"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      const std::string dump = person.DumpText();
      return dump.find(said->chinese) == std::string::npos && dump.find(said->english) == std::string::npos;
    })) << person.DumpText();
  }
  // Still on `name` in edit mode, the viewer running, nothing asked.
  void StillThere(const std::string& name) {
    EXPECT_TRUE(viewer->Running()) << viewer->Output();
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !Asking() && !CaptionShown(kSaveCaptions); }));
    EXPECT_EQ(Text("_txtPicName"), name);
    EXPECT_TRUE(Shown("_chk_wrap")) << "edit mode stays";
  }

  PersonDriver person;
  PersonProgram* viewer = nullptr;
  std::string frame;
  std::vector<fs::path> mounts;
};

// Save onto a read-only folder and onto a full disk: the reason is said, the
// original is byte for byte as it was, and no file is left beside it.
TEST_F(SavePersonX11Test, ASaveOntoAReadOnlyFolderOrAFullDiskSaysWhyAndKeepsTheOriginal) {
  const struct {
    const char* name;
    Kind kind;
    const Said* said;
  } cases[] = {{"locked", Kind::kReadOnly, &kNoPermission}, {"full", Kind::kFull, &kDiskFull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Folder(c.name, c.kind, {"a.jpg"});
    const std::string original = zx::testing::ReadBytes(dir / "a.jpg");
    ASSERT_FALSE(original.empty());
    ASSERT_TRUE(StartEdited(dir / "a.jpg")) << person.DumpText();
    // The tool bar's save, Ctrl+S and the edit panel's save.
    for (const char* way : {"_btn_save", "ctrl+s", "_btn_save_oper"}) {
      SCOPED_TRACE(way);
      if (std::string(way) == "ctrl+s") {
        ASSERT_TRUE(person.Activate(frame));
        person.Keys({way});
      } else {
        ASSERT_TRUE(person.ClickControl(way)) << person.DumpText();
      }
      EndSaveDialog("Return", c.said);
      EXPECT_EQ(zx::testing::ReadBytes(dir / "a.jpg"), original);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names.size(), c.kind == Kind::kFull ? 2u : 1u) << "nothing beside the original";
      StillThere("a.jpg");
    }
    // The edit is still unsaved: closing asks.
    ASSERT_TRUE(person.ClickControl("_closeWin"));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << person.DumpText();
    ASSERT_TRUE(person.ClickControl("butn_N"));
    EXPECT_NE(viewer->WaitExit(PersonDriver::kBound), -1) << viewer->Output();
    EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
  }
}

// Each way to leave an edit, with the save cancelled and with the save
// failing: the viewer stays on the picture with the edit, and a failure is
// said. Afterwards No lets the close go on.
TEST_F(SavePersonX11Test, EveryWayToLeaveAnEditStaysWhenItsSaveDoesNotHappen) {
  const fs::path dir = Folder("locked", Kind::kReadOnly, {"a.jpg", "b.jpg"});
  const std::string original = zx::testing::ReadBytes(dir / "a.jpg");
  ASSERT_TRUE(StartEdited(dir / "a.jpg")) << person.DumpText();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Text("_txtPicIdx") == "1/2"; })) << person.DumpText();
  const auto leave = [&](const std::string& way) {
    if (way == "close") {
      ASSERT_TRUE(person.ClickControl("_closeWin"));
    } else if (way == "alt+F4") {
      ASSERT_TRUE(person.Activate(frame));
      person.Keys({"alt+F4"});
    } else if (way == "next") {
      ASSERT_TRUE(person.Activate(frame));
      person.Keys({"Right"});
    } else if (way == "leave edit mode") {
      ASSERT_TRUE(person.ClickControl("_chk_wrap"));
    } else if (way == "open") {
      ASSERT_TRUE(person.ClickControl("_btn_OPEN"));
      const std::string open = WaitCaptioned(kOpenCaptions);
      ASSERT_FALSE(open.empty()) << person.DumpText();
      ASSERT_TRUE(person.WaitFocused(open));
      person.Type((dir / "b.jpg").string());
      person.Keys({"Return"});
    }
  };
  for (const std::string way : {"close", "alt+F4", "next", "leave edit mode", "open"}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(way + (fails ? ", the save failing" : ", the save cancelled"));
      leave(way);
      AnswerYesThenSaveDialog(fails ? "Return" : "Escape", fails ? &kNoPermission : nullptr);
      StillThere("a.jpg");
      EXPECT_EQ(Text("_txtPicIdx"), "1/2");
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(zx::testing::ReadBytes(dir / "a.jpg"), original);
  ASSERT_TRUE(person.ClickControl("_closeWin"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << "the edit is still there\n" << person.DumpText();
  ASSERT_TRUE(person.ClickControl("butn_N"));
  EXPECT_NE(viewer->WaitExit(PersonDriver::kBound), -1) << viewer->Output();
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

// After a save that happened nothing is asked on closing; a change made
// after it is asked about again.
TEST_F(SavePersonX11Test, AfterASuccessfulSaveClosingAsksOnlyAboutALaterChange) {
  const fs::path dir = Folder("open", Kind::kWritable, {"a.jpg"});
  ASSERT_TRUE(StartEdited(dir / "a.jpg")) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  EndSaveDialog("Return", nullptr);
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(dir / "a(美化后).jpg"); })) << person.DumpText();
  // The copy beside the picture is one of the folder's pictures at once (sorted before it).
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Text("_txtPicIdx") == "2/2"; })) << person.DumpText();
  EXPECT_EQ(Text("_txtPicName"), "a.jpg");
  // A turn is a change: asked; Cancel keeps it.
  ASSERT_TRUE(person.ClickControl("_btn_rotate_right"));
  ASSERT_TRUE(person.ClickControl("_closeWin"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("butn_cancel"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Asking(); }));
  // Saved again, then closed: no question, the viewer ends.
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  EndSaveDialog("Return", nullptr, "turned.jpg");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(dir / "turned.jpg"); })) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_closeWin"));
  EXPECT_NE(viewer->WaitExit(PersonDriver::kBound), -1) << "asked after a save\n" << person.DumpText();
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

// Save As onto a file that is there asks first; Escape answers that
// question No: the save dialog stays for another name and the file is left
// as it was.
TEST_F(SavePersonX11Test, EscapeOnTheReplaceQuestionAnswersNo) {
  const fs::path dir = Folder("open", Kind::kWritable, {"a.jpg", "b.jpg"});
  const std::string before = zx::testing::ReadBytes(dir / "b.jpg");
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(StartEdited(dir / "a.jpg")) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  const std::string dialog = WaitCaptioned(kSaveCaptions);
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  person.Keys({"ctrl+a"});
  person.Type("b.jpg");
  person.Keys({"Return"});
  const std::vector<std::string> questionCaptions{"确认另存为", "Confirm Save As"};
  const std::string box = WaitCaptioned(questionCaptions);
  ASSERT_FALSE(box.empty()) << person.DumpText();
  for (const DumpedWindow& w : person.Dump())
    if (w.id == box) EXPECT_NE(w.Text("text").find("b.jpg"), std::string::npos) << w.Text("text");
  ASSERT_TRUE(person.WaitFocused(box));
  person.Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(questionCaptions); })) << person.DumpText();
  // No: back in the save dialog, nothing written.
  EXPECT_TRUE(CaptionShown(kSaveCaptions)) << person.DumpText();
  EXPECT_EQ(zx::testing::ReadBytes(dir / "b.jpg"), before);
  ASSERT_TRUE(person.WaitFocused(dialog));
  person.Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(kSaveCaptions); })) << person.DumpText();
  EXPECT_EQ(zx::testing::ReadBytes(dir / "b.jpg"), before);
  StillThere("a.jpg");
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

// A picture with an Adobe RGB–compatible profile (Debian's icc-profiles-free)
// keeps it when saved after automatic levels and when saved after a turn:
// exiftool reads the same profile from both results.
TEST_F(SavePersonX11Test, TheColourProfileIsKeptAfterAutomaticLevelsAndAfterATurn) {
  const fs::path profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (!fs::exists(profile) || !PersonDriver::Have({"exiftool"})) GTEST_SKIP() << "no icc-profiles-free or exiftool";
  const fs::path dir = Folder("colour", Kind::kWritable, {"a.jpg"});
  person.Tool("exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + profile.string(), (dir / "a.jpg").string()});
  const auto described = [&](const fs::path& file) { return person.Tool("exiftool", {"-icc_profile:all", file.string()}); };
  const std::string want = described(dir / "a.jpg");
  ASSERT_NE(want.find("Compatible with Adobe RGB (1998)"), std::string::npos) << want;

  ASSERT_TRUE(StartEdited(dir / "a.jpg")) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  EndSaveDialog("Return", nullptr, "levels.jpg");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(dir / "levels.jpg"); })) << person.DumpText();
  EXPECT_EQ(described(dir / "levels.jpg"), want);
  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);

  ASSERT_TRUE(StartEdited(dir / "a.jpg", false)) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_btn_rotate_right"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Text("_txtpicsize").find("120x160") == 0; })) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  EndSaveDialog("Return", nullptr, "turned.jpg");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(dir / "turned.jpg"); })) << person.DumpText();
  EXPECT_EQ(described(dir / "turned.jpg"), want);
  EXPECT_NE(person.Tool("exiftool", {"-s3", "-ImageSize", (dir / "turned.jpg").string()}).find("120x160"),
            std::string::npos);
}

}  // namespace
}  // namespace viewpage
