// Dialogs of the installed viewer as a person meets them under Openbox: the
// save question answered by keys, the file dialogs over the frame, the
// keyboard after a replace question, and a layout changed while it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;

class DialogKeysX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "convert"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or imagemagick";
    ASSERT_TRUE(person.Start(desktop));
    pictures = person.root() / "pictures";
    fs::create_directories(pictures);
    // A picture of low contrast: automatic levels change it.
    person.Tool("convert", {"-size", "160x120", "gradient:gray40-gray60", (pictures / "a.jpg").string()});
    ASSERT_TRUE(fs::exists(pictures / "a.jpg"));
  }

  PersonProgram* StartViewer(bool edit) {
    std::vector<std::string> args{"/p", "Vistelle", "-AssetFilePath", (pictures / "a.jpg").string()};
    if (edit) args.insert(args.end(), {"-edit", "true"});
    PersonProgram* viewer = person.Run("Vistelle", args);
    if (viewer) frame = WaitCaptioned({""});
    // The picture is shown (its size is told) before a person acts on it.
    PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        if (w.Text("_txtpicsize").find("160x120") != std::string::npos) return true;
      return false;
    });
    return viewer;
  }
  // The first shown engine window whose caption is one of `captions` (or
  // any, for ""): its id, with its caption in *found.
  std::string WaitCaptioned(const std::vector<std::string>& captions, std::string* found = nullptr) {
    std::string id;
    PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        for (const std::string& c : captions)
          if (c.empty() || w.caption == c) {
            id = w.id;
            if (found) *found = w.caption;
            return true;
          }
      return false;
    });
    return id;
  }
  bool CaptionShown(const std::string& caption) {
    for (const DumpedWindow& w : person.Dump())
      if (w.caption == caption) return true;
    return false;
  }
  bool Shown(const std::string& name, const std::string& caption = "") {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl(name, &w, &c, caption) && c.shown;
  }
  bool WaitShown(const std::string& name, bool shown = true) {
    return PersonDriver::WaitUntil([&] { return Shown(name) == shown; });
  }
  // The text of a dialog-framework item of the window captioned `caption`.
  std::string ItemText(const std::string& caption, int id) {
    const std::string dump = person.DumpText();
    // The window's own line: a control of another window may say the same.
    size_t at = dump.find(" " + caption + "\n");
    while (at != std::string::npos && dump.compare(dump.rfind('\n', at) + 1, 7, "window ") != 0)
      at = dump.find(" " + caption + "\n", at + 1);
    if (at == std::string::npos) return "";
    const std::string key = "\nitemtext " + std::to_string(id) + " ";
    const size_t item = dump.find(key, at);
    const size_t next = dump.find("\nwindow ", at);
    if (item == std::string::npos || (next != std::string::npos && item > next)) return "";
    const size_t end = dump.find('\n', item + key.size());
    return dump.substr(item + key.size(), end - item - key.size());
  }
  // The save dialog once it shows (its caption in saveCaption).
  std::string WaitSaveDialog() { return WaitCaptioned({"Save As", "另存为"}, &saveCaption); }
  // Opens Save As from the frame and types a name over the proposed one.
  bool SaveAs(const std::string& name) {
    if (!person.ClickControl("_btn_save")) return false;
    const std::string dialog = WaitSaveDialog();
    if (dialog.empty() || !person.WaitFocused(dialog)) return false;
    person.Keys({"ctrl+a"});
    person.Type(name);
    person.Keys({"Return"});
    return true;
  }
  bool WaitFile(const fs::path& file) {
    return PersonDriver::WaitUntil([&] { return fs::exists(file) && fs::file_size(file) > 100; });
  }

  PersonDriver::Desktop desktop;  // what the test's desktop runs besides Openbox
  PersonDriver person;
  fs::path pictures;
  std::string frame, saveCaption;
};

TEST_F(DialogKeysX11Test, TheSaveQuestionTakesEscapeAndEnterAndItsButtonsSpeakItsLanguage) {
  PersonProgram* viewer = StartViewer(true);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_AutoEnhance")) << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_closeWin"));
  ASSERT_TRUE(WaitShown("butn_Y")) << person.DumpText();
  DumpedWindow w;
  DumpedControl yes, no, cancel, box;
  ASSERT_TRUE(person.FindControl("butn_Y", &w, &yes) && person.FindControl("butn_N", &w, &no) &&
              person.FindControl("butn_cancel", &w, &cancel) && person.FindControl("_DialogSize", &w, &box));
  const std::string question = w.Text("txt_Dialog");
  const bool chinese = question.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9") != std::string::npos;
  EXPECT_EQ(w.Text("butn_Y"), chinese ? "是" : "Yes") << question;
  EXPECT_EQ(w.Text("butn_N"), chinese ? "否" : "No") << question;
  EXPECT_EQ(w.Text("butn_cancel"), chinese ? "取消" : "Cancel") << question;
  // In a row at the box's right edge, inside it.
  EXPECT_LT(yes.box.x + yes.box.w, no.box.x);
  EXPECT_LT(no.box.x + no.box.w, cancel.box.x);
  EXPECT_LE(cancel.box.x + cancel.box.w, box.box.x + box.box.w);
  EXPECT_GE(cancel.box.x + cancel.box.w, box.box.x + box.box.w - 30);

  // Escape cancels: the question goes, the viewer stays.
  ASSERT_TRUE(person.WaitFocused(w.id));
  person.Keys({"Escape"});
  EXPECT_TRUE(WaitShown("butn_Y", false)) << person.DumpText();
  EXPECT_TRUE(viewer->Running());

  // Enter presses the default button, Yes: Save As opens over the frame.
  ASSERT_TRUE(person.ClickControl("_closeWin"));
  ASSERT_TRUE(WaitShown("butn_Y")) << person.DumpText();
  ASSERT_TRUE(person.FindControl("butn_Y", &w, &yes));
  ASSERT_TRUE(person.WaitFocused(w.id));
  person.Keys({"Return"});
  const std::string dialog = WaitSaveDialog();
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  EXPECT_NE(person.Property(dialog, "WM_TRANSIENT_FOR").find(frame), std::string::npos)
      << person.Property(dialog, "WM_TRANSIENT_FOR") << " frame " << frame;
  ASSERT_TRUE(person.WaitFocused(dialog));
  person.Keys({"ctrl+a"});
  person.Type("closing.jpg");
  person.Keys({"Return"});
  EXPECT_TRUE(WaitFile(pictures / "closing.jpg"));
  // Saved, the close goes on: the viewer ends.
  EXPECT_NE(viewer->WaitExit(PersonDriver::kBound), -1) << viewer->Output();
}

TEST_F(DialogKeysX11Test, AfterSaveAsAndItsReplaceQuestionTheNextDialogTakesTypedKeys) {
  PersonProgram* viewer = StartViewer(true);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_AutoEnhance")) << person.DumpText();
  ASSERT_TRUE(SaveAs("first.jpg"));
  ASSERT_TRUE(WaitFile(pictures / "first.jpg")) << person.DumpText();
  // The engine's dialog speaks the viewer's language (its frame's texts),
  // not the locale's.
  bool chineseFrame = false;
  for (const DumpedWindow& w : person.Dump())
    if (w.id == frame)
      for (const auto& [name, text] : w.texts)
        chineseFrame |= text.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9") != std::string::npos;
  EXPECT_EQ(saveCaption, chineseFrame ? "另存为" : "Save As");
  // The same name again: the replace question, answered Yes by Enter.
  const auto before = fs::last_write_time(pictures / "first.jpg");
  ASSERT_TRUE(SaveAs("first.jpg"));
  const std::string question = WaitCaptioned({"Confirm Save As", "确认另存为"});
  ASSERT_FALSE(question.empty()) << person.DumpText();
  EXPECT_FALSE(person.Property(question, "WM_TRANSIENT_FOR").empty());
  EXPECT_EQ(WaitCaptioned({chineseFrame ? "确认另存为" : "Confirm Save As"}), question);
  // Yes or No, nothing else: it offers no close (functions without 32).
  const std::string motif = person.Property(question, "_MOTIF_WM_HINTS");
  ASSERT_NE(motif.find(", "), std::string::npos) << motif;
  EXPECT_EQ(std::stoul(motif.substr(motif.find(", ") + 2), nullptr, 0) & 32, 0u) << motif;
  ASSERT_TRUE(person.WaitFocused(question));
  person.Keys({"Return"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return fs::last_write_time(pictures / "first.jpg") != before; }));
  // The next dialog takes what is typed, and Escape.
  ASSERT_TRUE(person.ClickControl("_btn_save"));
  const std::string next = WaitSaveDialog();
  ASSERT_FALSE(next.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(next));
  person.Keys({"ctrl+a"});
  person.Type("typed");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "typed"; })) << person.DumpText();
  person.Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); })) << person.DumpText();
  EXPECT_TRUE(viewer->Running());
}

TEST_F(DialogKeysX11Test, ALayoutSetWhileTheViewerRunsIsTheOneItsEditsTypeWith) {
  if (!PersonDriver::Have({"setxkbmap"})) GTEST_SKIP() << "setxkbmap missing";
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  person.Tool("setxkbmap", {"de"});
  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
  const std::string dialog = WaitSaveDialog();
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  person.Keys({"ctrl+a", "BackSpace"});
  person.Type("yz-");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "yz-"; }))
      << ItemText(saveCaption, 1152);
  person.Keys({"Escape"});
  person.Tool("setxkbmap", {"us"});
}

TEST(DialogInputMethodX11Test, TheComposedTextAndItsPanelShowAtTheCaretOfTheSaveDialog) {
  if (!PersonDriver::Have({"openbox", "convert", "fcitx5"}) ||
      !fs::exists("/usr/share/fcitx5/addon/hangul.conf"))
    GTEST_SKIP() << "no program folder, Openbox, imagemagick or fcitx5 with Hangul";
  PersonDriver person;
  PersonDriver::Desktop desktop;
  desktop.inputMethod = "hangul";
  ASSERT_TRUE(person.Start(desktop));
  const fs::path picture = person.root() / "a.jpg";
  person.Tool("convert", {"-size", "160x120", "xc:gray50", picture.string()});
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person.Dump())
      if (w.Text("_txtpicsize").find("160x120") != std::string::npos) return true;
    return false;
  })) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText() << viewer->Output();
  // The save dialog's name box (item 1152), within the dialog.
  ScreenBox name;
  std::string dialog;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person.Dump()) {
      const std::string dump = person.DumpText();
      std::smatch m;
      const size_t at = dump.find("window " + w.id + " ");
      const bool save = w.caption.find("Save As") != std::string::npos || w.caption.find("另存为") != std::string::npos;
      if (at == std::string::npos || !save) continue;
      const std::string rest = dump.substr(at);
      if (!std::regex_search(rest, m, std::regex("\nitem 1152 edit (\\d+) (\\d+) (\\d+) (\\d+)"))) continue;
      name = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
      dialog = w.id;
      return true;
    }
    return false;
  })) << person.DumpText();
  person.Keys({"ctrl+a", "BackSpace"});
  // The panel of the input method: a shown window of the server's.
  auto panel = [&]() -> std::optional<ScreenBox> {
    for (const std::string& id : person.FindWindows("fcitx"))
      if (const ScreenBox b = person.Geometry(id); b.w > 0) return b;
    return std::nullopt;
  };
  std::optional<ScreenBox> shown;
  // Until the server composes: letters typed before it was ready reach the box as they are.
  for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
    person.Type("gk");
    PersonDriver::WaitUntil([&] { return (shown = panel()).has_value(); }, std::chrono::seconds(3));
    if (!shown) person.Keys({"ctrl+a", "BackSpace"});
  }
  ASSERT_TRUE(shown) << person.Tool("xwininfo", {"-root", "-tree"});
  // Under the empty box's caret: its left edge, its bottom. Where the dialog
  // is now: the dump can list it before the manager has placed it.
  int caretX = 0, caretY = 0;
  PersonDriver::WaitUntil([&] {
    const ScreenBox at = person.Geometry(dialog);
    caretX = at.x + name.x + 3;
    caretY = at.y + name.y + name.h;
    shown = panel();
    return shown && std::abs(shown->x - caretX) <= 40 && std::abs(shown->y - caretY) <= 40;
  });
  ASSERT_TRUE(shown);
  EXPECT_LE(std::abs(shown->x - caretX), 40) << shown->x << "," << shown->y << " caret " << caretX << "," << caretY;
  EXPECT_LE(std::abs(shown->y - caretY), 40) << shown->x << "," << shown->y << " caret " << caretX << "," << caretY;
  person.Keys({"space"});
  person.Keys({"Escape"});
}

// Through fcitx5's keyboard, which hands every key back to the program.
class SaveAsInputMethodX11Test : public DialogKeysX11Test {
 protected:
  SaveAsInputMethodX11Test() { desktop.inputMethod = "keyboard-us"; }
  void SetUp() override {
    if (!PersonDriver::Have({"fcitx5"})) GTEST_SKIP() << "fcitx5 missing";
    DialogKeysX11Test::SetUp();
  }
};

// A dialog closed while the input method still holds one of its keys: the
// server's answer comes after the dialog went, and the next dialog still
// takes every key (the server kept waiting for a word about the closed
// dialog's context, and answered no key after that).
TEST_F(SaveAsInputMethodX11Test, ADialogClosedWhileTheServerHoldsItsKeyLeavesTheNextOneTakingKeys) {
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  PersonProgram* server = person.Helper("fcitx5");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
  const std::string dialog = WaitSaveDialog();
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  // The key reaches the server, which answers only once the dialog has gone by its Cancel.
  server->Signal(SIGSTOP);
  person.Type("x");
  const bool cancelled = person.ClickControl("2", saveCaption) &&
                         PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); });
  server->Signal(SIGCONT);
  ASSERT_TRUE(cancelled) << person.DumpText();

  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
  const std::string next = WaitSaveDialog();
  ASSERT_FALSE(next.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(next));
  person.Keys({"ctrl+a", "BackSpace"});
  person.Type("typed after");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "typed after"; }))
      << ItemText(saveCaption, 1152);
  person.Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); })) << person.DumpText();
  EXPECT_TRUE(viewer->Running());
}

// A key typed while the server has not yet answered where the caret went
// (a click moved it) reaches the box once the server answers, with no
// further key to push it out.
TEST_F(SaveAsInputMethodX11Test, AKeyTypedWhileTheServerOwesAnAnswerArrivesOnItsOwn) {
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  PersonProgram* server = person.Helper("fcitx5");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
  const std::string dialog = WaitSaveDialog();
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  person.Keys({"ctrl+a", "BackSpace"});
  person.Type("ab");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "ab"; })) << ItemText(saveCaption, 1152);
  ScreenBox box;
  for (const DumpedWindow& w : person.Dump())
    if (w.id == dialog && w.Item(1152)) box = w.Item(1152)->box;
  ASSERT_GT(box.w, 0) << person.DumpText();
  const ScreenBox at = person.Geometry(dialog);
  server->Signal(SIGSTOP);
  // The caret to the start: the program tells the server, which cannot answer yet.
  person.Click(at.x + box.x + 2, at.y + box.y + box.h / 2);
  person.Type("z");
  server->Signal(SIGCONT);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "zab"; }))
      << ItemText(saveCaption, 1152);
  person.Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); })) << person.DumpText();
  EXPECT_TRUE(viewer->Running());
}

// Where the input method lets programs draw what is being composed (its
// on-the-spot style), the Save As name box shows it at its caret while the
// box's text stays as it is, and the finished word becomes its text.
class SaveAsPreeditX11Test : public DialogKeysX11Test {
 protected:
  SaveAsPreeditX11Test() {
    desktop.inputMethod = "pinyin";
    desktop.imOnTheSpot = true;
  }
  void SetUp() override {
    if (!PersonDriver::Have({"fcitx5"}) || !fs::exists("/usr/share/fcitx5/addon/pinyin.conf"))
      GTEST_SKIP() << "fcitx5 with pinyin missing";
    DialogKeysX11Test::SetUp();
  }
  // Dark pixels inside a box of the screen.
  int Ink(const ScreenBox& b) {
    const std::string shot = person.Screenshot("name-box").string();
    const std::string dark = person.Tool(
        "convert", {shot, "-crop",
                    std::to_string(b.w - 4) + "x" + std::to_string(b.h - 4) + "+" + std::to_string(b.x + 2) + "+" +
                        std::to_string(b.y + 2),
                    "+repage", "-colorspace", "Gray", "-threshold", "50%", "-negate", "-format", "%[fx:round(mean*w*h)]",
                    "info:"});
    return dark.empty() ? -1 : std::stoi(dark);
  }
};

TEST_F(SaveAsPreeditX11Test, WhatIsComposedIsDrawnInTheNameBoxAtItsCaret) {
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
  const std::string dialog = WaitSaveDialog();
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  ScreenBox box;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person.Dump())
      if (w.id == dialog && w.Item(1152)) box = w.Item(1152)->box;
    return box.w > 0;
  })) << person.DumpText();
  const ScreenBox at = person.Geometry(dialog);
  box.x += at.x, box.y += at.y;
  person.Keys({"ctrl+a", "BackSpace"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152).empty(); }));
  const int empty = Ink(box);  // the caret at most
  person.Type("kafei", 60);
  int composing = empty;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return (composing = Ink(box)) > empty + 40; }))
      << empty << " dark pixels before, " << composing << " while composing; see " << person.Screenshot("composing");
  EXPECT_EQ(ItemText(saveCaption, 1152), "");
  person.Keys({"space"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == "咖啡"; }))
      << ItemText(saveCaption, 1152);
  person.Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); })) << person.DumpText();
}

// A name typed at a fast typist's pace (60 ms a key) into Save As arrives
// whole, in the third Save As of the process as in the first: with no input
// method, and through fcitx5, whose keyboard hands each key back and whose
// pinyin composes Chinese words (each committed by its space).
struct Typing {
  const char* inputMethod;  // "" for none
  const char* keys;         // as typed
  const char* name;         // what the name box then holds
};

void PrintTo(const Typing& t, std::ostream* os) {
  *os << '"' << t.keys << "\" with " << (*t.inputMethod ? t.inputMethod : "no input method");
}

class SaveAsTypingX11Test : public DialogKeysX11Test, public ::testing::WithParamInterface<Typing> {
 protected:
  SaveAsTypingX11Test() { desktop.inputMethod = GetParam().inputMethod; }
  void SetUp() override {
    const std::string im = desktop.inputMethod;
    if (!im.empty() && (!PersonDriver::Have({"fcitx5"}) ||
                        (im.rfind("keyboard-", 0) != 0 && !fs::exists("/usr/share/fcitx5/addon/" + im + ".conf"))))
      GTEST_SKIP() << "fcitx5 with " << im << " missing";
    DialogKeysX11Test::SetUp();
  }
};

TEST_P(SaveAsTypingX11Test, EveryKeyReachesTheNameBoxOfEachSaveAs) {
  const Typing typing = GetParam();
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  // The first is saved, the others are left by Escape.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("Save As number " + std::to_string(round));
    ASSERT_TRUE(person.ClickControl("_btn_save")) << person.DumpText();
    const std::string dialog = WaitSaveDialog();
    ASSERT_FALSE(dialog.empty()) << person.DumpText();
    ASSERT_TRUE(person.WaitFocused(dialog));
    person.Keys({"ctrl+a", "BackSpace"});
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152).empty(); }))
        << ItemText(saveCaption, 1152);
    person.Type(typing.keys, 60);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(saveCaption, 1152) == typing.name; }))
        << ItemText(saveCaption, 1152);
    if (round == 1) {
      // Saved under the name, with the picture's type added where it names none.
      person.Keys({"Return"});
      EXPECT_TRUE(PersonDriver::WaitUntil([&] {
        return fs::exists(pictures / typing.name) || fs::exists(pictures / (std::string(typing.name) + ".jpg"));
      })) << person.DumpText();
    } else {
      person.Keys({"Escape"});
    }
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !CaptionShown(saveCaption); })) << person.DumpText();
  }
  EXPECT_TRUE(viewer->Running());
}

INSTANTIATE_TEST_SUITE_P(
    ByInputMethod, SaveAsTypingX11Test,
    ::testing::Values(Typing{"", "Forty keys: the Quick-brown_fox 1234.jpg", "Forty keys: the Quick-brown_fox 1234.jpg"},
                      Typing{"keyboard-us", "Forty keys: the Quick-brown_fox 1234.jpg",
                             "Forty keys: the Quick-brown_fox 1234.jpg"},
                      Typing{"pinyin",
                             "kafei fuben zhaopian shijie pengyou xuesheng laoshi tianqi yinyue dianying shouji "
                             "wenjian beijing shanghai huoche feiji yiyuan gongzuo diannao zhongguo ",
                             "咖啡副本照片世界朋友学生老师天气音乐电影手机文件北京上海火车飞机医院工作电脑中国"}),
    [](const ::testing::TestParamInfo<Typing>& info) {
      std::string name = *info.param.inputMethod ? info.param.inputMethod : "none";
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_" + std::to_string(info.index);
    });

// The open dialog on a folder longer than its list: the scroll bar's thumb,
// dragged to the bottom, brings the last file into view, where a click
// names it.
TEST_F(DialogKeysX11Test, TheOpenDialogsThumbDraggedToTheEndShowsTheLastFile) {
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    fs::copy_file(pictures / "a.jpg", pictures / name);
  }
  PersonProgram* viewer = StartViewer(false);
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(frame.empty()) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(person.ClickControl("_btn_OPEN")) << person.DumpText();
  std::string caption;
  const std::string dialog = WaitCaptioned({"Open", "打开"}, &caption);
  ASSERT_FALSE(dialog.empty()) << person.DumpText();
  ASSERT_TRUE(person.WaitFocused(dialog));
  ScreenBox list;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person.Dump())
      if (w.id == dialog && w.Item(1120) && w.Item(1120)->shown) list = w.Item(1120)->box;
    return list.h > 0;
  })) << person.DumpText();
  const ScreenBox at = person.Geometry(dialog);
  list.x += at.x, list.y += at.y;
  // The row height from the screen: the header's bottom line is the list's
  // first light grey row of pixels.
  int rowHeight = 0;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    const std::string shot = person.Screenshot("open-list").string();
    const std::string column = person.Tool(
        "convert", {shot, "-crop", "1x60+" + std::to_string(list.x + 8) + "+" + std::to_string(list.y), "+repage",
                    "txt:-"});
    std::smatch m;
    if (std::regex_search(column, m, std::regex("\\n0,(\\d+): [^\\n]*#D5D5D5"))) rowHeight = std::stoi(m[1]);
    return rowHeight > 4;
  })) << "no header line in the list";
  // The thumb sits at the track's top below the header, at least 24 pixels long.
  const int barX = list.x + list.w - 6, thumbY = list.y + rowHeight + 1 + 12;
  person.Drag(barX, thumbY, barX, list.y + list.h - 3);
  const int shown = (list.h - 4 - rowHeight) / rowHeight;
  person.Click(list.x + 20, list.y + 2 + rowHeight + (shown - 1) * rowHeight + rowHeight / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return ItemText(caption, 1152) == "p199.jpg"; }))
      << ItemText(caption, 1152) << " (row height " << rowHeight << ", " << shown << " rows), see "
      << person.Screenshot("open-list-end");
  person.Keys({"Escape"});
}

}  // namespace
}  // namespace zx::testing
