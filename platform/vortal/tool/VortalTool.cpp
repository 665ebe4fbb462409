// vortal-tool LAYOUT [--size WxH] [--scale S] [--input FILE|-] [--png OUT] [--dblclick NAME]... [--min WxH]
// Lays a layout out headless, prints every named control, binds every event
// of every named control (the double-click events only of those named with
// --dblclick), replays scripted input (ReplayInputLine) and writes the last
// frame. --min answers WM_GETMINMAXINFO with that minimum tracking size.
// vortal-tool LAYOUT --window --title T --pos X,Y [--style HEX] [--exstyle HEX] [--seconds N]
// shows it in a real window and prints events as they come, until closed, or
// with --input until the script ends (unless --seconds is given).
// vortal-tool --msgbox TEXT --caption C --style HEX shows a message box.
// vortal-tool --dialog TEMPLATE runs a dialog template modally and prints its
// controls in client pixels, then its commands and notifications.
// vortal-tool --open DIR FILTER and --save DIR NAME [--again] run the file
// dialogs and print the chosen path (--again: then a second save dialog).
// vortal-tool --folder DIR runs the folder browser.
// In a window, --ask 1 makes F2 show a Yes/No/Cancel box given no owner and
// print "asked N".
// vortal-tool --find CLASS CAPTION looks for a window of any process.
// vortal-tool --tray ICON[,ICON...] [--tip TEXT] adds a tray icon, prints
// "docked 0xID" / "undocked" as it docks, and each callback as
// "tray 0xMESSAGE X Y" (the event's screen point); a left click shows the
// next picture ("frame N"). Runs until killed. With --menu ITEMS a right
// press pops that menu up right-aligned at the pointer and prints the choice
// ("tracked VALUE" / "tracked none"); pop-ups print as in a window.
// With --window, --embed XID embeds that window into the control named
// "embed" (else the layout's root) and prints "embed socket 0xID", then
// "embed attached 0xID", "xembed N" for each message the client sends and
// "embed ended 0xID".
// In a window, pop-ups print where they show; --menu ITEMS pops a menu up at
// a right click (ToolPopups.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Endpoint.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/FileDialog.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/TrayIcon.h"
#include "platform/vortal/Window.h"
#include "tool/ToolPopups.h"

using namespace zx;
using namespace zx::vortal;

namespace {

const uint32_t kAllEvents[] = {
    kEvClick, kEvLeftDown, kEvLeftUp, kEvDrag, kEvWheel, kEvMove, kEvRest, kEvKeyDown, kEvKey, kEvKeyUp, kEvNotify,
    kEvPressQuery, kEvDoubleClick, kEvRightUp, kEvRightDoubleClick, kEvRightDown, kEvShown, kEvHidden,
    kEvFocusIn, kEvFocusOut, kEvLaidOut, kEvEnter, kEvLeave, kEvDragOver, kEvCursorQuery, kEvTextChanged,
    kEvSlider, kEvChecked, kEvUnchecked, kEvItemChosen, kEvComboFocusIn, kEvComboFocusOut, kEvAnimationEnded,
    kEvGridPressed, kEvGridReleased, kEvGridChosen, kEvGridCurrent, kEvGridVisibleRange, kEvGridScrolled,
    kEvGridDoubleClick, kEvGridSelected, kEvGridUnselected, kEvGridDragStart, kEvGridDrop, kEvGridRelaid,
    0xf0000, 0xf0001, 0xf0002, 0xf0003};

int Usage() {
  std::fprintf(stderr,
               "usage: vortal-tool LAYOUT [--size WxH] [--scale S] [--input FILE|-] [--png OUT] [--dblclick NAME]...\n"
               "                          [--min WxH] [--combo NAME=ITEM|ITEM...]...\n"
               "       vortal-tool LAYOUT --window --title T --pos X,Y [--style HEX] [--exstyle HEX] [--seconds N]\n"
               "                          [--menu ITEMS] [--ask 1]\n"
               "       vortal-tool --msgbox TEXT --caption C --style HEX\n"
               "       vortal-tool --dialog TEMPLATE\n"
               "       vortal-tool --open DIR FILTER\n"
               "       vortal-tool --save DIR NAME [--again]\n"
               "       vortal-tool --folder DIR\n"
               "       vortal-tool --find CLASS CAPTION\n"
               "       vortal-tool --tray ICON[,ICON...] [--tip TEXT] [--menu ITEMS]\n"
               "       vortal-tool LAYOUT --window ... --embed XID\n");
  return 1;
}

// What the window answers WM_GETMINMAXINFO with (0: the engine's default).
int g_minW = 0, g_minH = 0;
bool g_ask = false;  // F2 asks a question
// The embedding site's reports.
constexpr uint32_t kEmbedReport = 0x8123;

intptr_t OnWindowMessage(void*, Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
  if (message == kEmbedReport) {
    if (wParam == kEmbedUnavailable) std::printf("embed unavailable\n");
    else if (wParam == kEmbedAttached) std::printf("embed attached 0x%x\n", static_cast<unsigned>(lParam));
    else if (wParam == kEmbedMessage) std::printf("xembed %d\n", static_cast<int>(lParam));
    else if (wParam == kEmbedEnded) std::printf("embed ended 0x%x\n", static_cast<unsigned>(lParam));
    *handled = true;
    return 0;
  }
  if (message == WM_GETMINMAXINFO && (g_minW > 0 || g_minH > 0)) {
    // POINT reserved, maxSize, maxPosition, minTrackSize, maxTrackSize.
    auto* info = reinterpret_cast<int32_t*>(lParam);
    info[6] = g_minW;
    info[7] = g_minH;
    *handled = true;
    return 0;
  }
  if (g_ask && message == WM_KEYDOWN && wParam == 0x71) {
    *handled = true;
    MessageBoxOptions options;
    options.onShown = [](void*, Window* box) { std::printf("box 0x%x\n", box->NativeId()); };
    std::printf("asked %d\n", ShowMessageBox(L"Go on?", L"Ask", kMbYesNoCancel, options));
    return 0;
  }
  if (message == WM_CLOSE) {
    std::printf("close\n");
    PostQuitMessage(0);
    *handled = true;
  }
  return 0;
}

void Named(Control* c, std::vector<Control*>* out) {
  if (!c->Name().empty()) out->push_back(c);
  for (size_t i = 0; i < c->ChildCount(); ++i) {
    Ref<Control> k = Ref<Control>::Adopt(c->ChildAt(i));
    Named(k.get(), out);
  }
}

void Dump(Window* win) { std::fputs(DescribeNamedControls(win).c_str(), stdout); }

void OnEvent(void*, Control* sender, EventParam* p) {
  std::string name = WideToUtf8(sender->Name());
  // Modifiers follow only when held, so older scripts read the same lines.
  char mods[24] = "";
  if (p->modifiers) std::snprintf(mods, sizeof mods, " mod 0x%x", p->modifiers);
  if (p->id == kEvNotify) std::printf("event %s 0x%x 0x%x%s\n", name.c_str(), p->id, p->code, mods);
  else if (p->id == kEvKeyDown || p->id == kEvKey || p->id == kEvKeyUp)
    std::printf("event %s 0x%x %u%s\n", name.c_str(), p->id, p->keyCode, mods);
  else if (p->id == kEvWheel) std::printf("event %s 0x%x %d%s\n", name.c_str(), p->id, p->Wheel(), mods);
  else std::printf("event %s 0x%x %u%s\n", name.c_str(), p->id, p->code, mods);
  if (p->id == kEvSlider) std::printf("value %s %g\n", name.c_str(), sender->Value());
  if (p->id == kEvTextChanged) std::printf("text %s %s\n", name.c_str(), WideToUtf8(sender->Text()).c_str());
}

// Handles whatever is queued now: one loop pass.
void Pump() {
  Msg m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) break;
    DispatchMessage(m);
  }
}

bool IsDoubleClickEvent(uint32_t id) {
  return id == kEvDoubleClick || id == kEvRightDoubleClick || id == kEvGridDoubleClick;
}

}  // namespace

// Tray mode: the pictures and the one shown.
struct TrayRun {
  std::vector<Ref<Image>> frames;
  size_t shown = 0;
  Hwnd owner = nullptr;
  Window* window = nullptr;  // the owner's object, not referenced
  bool docked = false;
  uint32_t nativeId = 0;
};
constexpr uint32_t kTrayCallback = 11024;

int RunTray(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return Usage();
  std::wstring tip = L"vortal-tool";
  std::string menu;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--tip") tip = Utf8ToWide(argv[i + 1]);
    else if (a == "--menu") menu = argv[i + 1];
    else return Usage();
  }
  static TrayRun run;
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  if (!app) return 1;
  std::stringstream names(argv[2]);
  for (std::string name; std::getline(names, name, ',');) {
    Ref<Image> picture = Ref<Image>::Adopt(Image::FromFile(name));
    if (!picture) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 1;
    }
    run.frames.push_back(std::move(picture));
  }
  if (run.frames.empty()) return Usage();
  if (!menu.empty() && !tool::MakeTrackedMenu(menu)) return Usage();
  tool::PrintPopups();
  Ref<Window> owner = Ref<Window>::Adopt(Window::Create(app.get(), 0x80, 0x80000000, L"vortal-tool tray", 0, 0, 1, 1,
                                                        nullptr));
  if (!owner) return 1;
  run.owner = owner->Handle();
  run.window = owner.get();
  owner->SetMessageCallback(
      [](void*, Hwnd, uint32_t message, uintptr_t, intptr_t lParam, bool* handled) -> intptr_t {
        if (message != kTrayCallback) return 0;
        *handled = true;
        int x = 0, y = 0;
        TrayEventPoint(&x, &y);
        std::printf("tray 0x%x %d %d\n", static_cast<unsigned>(lParam), x, y);
        // The menu on the right button's press, at the pointer, as tray programs show theirs.
        if (lParam == WM_RBUTTONDOWN) tool::TrackMenuAtPointer(run.window);
        if (lParam == WM_LBUTTONUP && run.frames.size() > 1) {
          run.shown = (run.shown + 1) % run.frames.size();
          TrayIconData next;
          next.window = run.owner;
          next.id = 1;
          next.flags = kTrayIcon;
          next.image = run.frames[run.shown];
          if (NotifyTrayIcon(kTrayModify, next)) std::printf("frame %zu\n", run.shown);
        }
        return 0;
      },
      nullptr);
  TrayIconData data;
  data.window = run.owner;
  data.id = 1;
  data.flags = kTrayMessage | kTrayIcon | kTrayTip;
  data.callbackMessage = kTrayCallback;
  data.image = run.frames[0];
  data.tip = tip;
  if (!NotifyTrayIcon(kTrayAdd, data)) return 1;
  std::printf("tray added\n");
  // Docking is the tray's doing: its state is looked at as the loop runs.
  SetTimer(nullptr, 0, 20, [](Hwnd, uint32_t, uintptr_t, uint32_t) {
    const std::vector<TrayIconState> icons = TrayIcons();
    if (icons.empty()) return;
    const TrayIconState& s = icons.front();
    // An icon not yet docked has its window already: only docking, and
    // the window it docks with, are news.
    if (s.docked == run.docked && (!s.docked || s.nativeId == run.nativeId)) return;
    run.docked = s.docked;
    run.nativeId = s.nativeId;
    if (s.docked) std::printf("docked 0x%x\n", s.nativeId);
    else std::printf("undocked\n");
  });
  return app->Run();
}

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::string(argv[1]) == "--tray") return RunTray(argc, argv);
  if (std::string(argv[1]) == "--find") {
    if (argc != 4) return Usage();
    std::wstring cls = Utf8ToWide(argv[2]), caption = Utf8ToWide(argv[3]);
    std::printf("%s\n", FindWindow(cls.c_str(), caption.c_str()) ? "found" : "none");
    return 0;
  }
  if (std::string(argv[1]) == "--msgbox") {
    if (argc != 7 || std::string(argv[3]) != "--caption" || std::string(argv[5]) != "--style") return Usage();
    char* end = nullptr;
    unsigned long style = std::strtoul(argv[6], &end, 16);
    if (*end) return Usage();
    Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    MessageBoxOptions options;
    options.onShown = [](void*, Window* box) {
      std::printf("window 0x%x\n", box->NativeId());
      Dump(box);
    };
    int result = ShowMessageBox(Utf8ToWide(argv[2]), Utf8ToWide(argv[4]), static_cast<uint32_t>(style), options);
    std::printf("result %d\n", result);
    return result ? 0 : 1;
  }
  if (std::string(argv[1]) == "--folder") {
    if (argc != 3) return Usage();
    Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return 1;
    FileDialogOptions options;
    options.onShown = [](void*, Dialog* d) { std::printf("window 0x%x\n", d->TopWindow()->NativeId()); };
    FolderRequest r;
    r.initialFolder = Utf8ToWide(argv[2]);
    std::optional<std::wstring> chosen = ShowFolderDialog(r, options);
    if (chosen) std::printf("chosen %s\n", WideToUtf8(*chosen).c_str());
    else std::printf("cancelled\n");
    return 0;
  }
  if (std::string(argv[1]) == "--open" || std::string(argv[1]) == "--save") {
    const bool again = argc == 5 && std::string(argv[1]) == "--save" && std::string(argv[4]) == "--again";
    if (argc != 4 && !again) return Usage();
    Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    FileDialogOptions options;
    options.onShown = [](void*, Dialog* d) { std::printf("window 0x%x\n", d->TopWindow()->NativeId()); };
    std::optional<std::wstring> chosen;
    if (std::string(argv[1]) == "--open") {
      OpenFileRequest r;
      r.initialFolder = Utf8ToWide(argv[2]);
      r.filters = {{Utf8ToWide(argv[3]), Utf8ToWide(argv[3])}};
      chosen = ShowOpenDialog(r, options);
    } else {
      SaveFileRequest r;
      r.initialFolder = Utf8ToWide(argv[2]);
      r.proposedName = Utf8ToWide(argv[3]);
      chosen = ShowSaveDialog(r, options);
      if (again) {
        std::printf("%s %s\n", chosen ? "chosen" : "cancelled", chosen ? WideToUtf8(*chosen).c_str() : "");
        r.proposedName.clear();
        chosen = ShowSaveDialog(r, options);
      }
    }
    if (chosen) std::printf("chosen %s\n", WideToUtf8(*chosen).c_str());
    else std::printf("cancelled\n");
    return 0;
  }
  if (std::string(argv[1]) == "--dialog") {
    if (argc != 3) return Usage();
    DialogTemplate t;
    std::string error;
    if (!t.Load(argv[2], &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
      return 1;
    }
    Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Dialog* running = nullptr;
    // The default button and Cancel end the dialog with their ids; the rest only report.
    auto proc = [&](Hwnd, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
      if (m == WM_COMMAND) {
        int id = static_cast<int>(w & 0xFFFF);
        std::printf("command %d %u\n", id, static_cast<unsigned>(w >> 16));
        Hwnd item = running ? running->Item(id) : nullptr;
        if (running && (id == kDialogCancel || (item && ctl::Kind(item) == L"button" &&
                                                 std::any_of(t.controls.begin(), t.controls.end(), [&](auto& c) {
                                                   return c.id == id && c.isDefault;
                                                 }))))
          running->End(id);
        return 1;
      }
      if (m == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NotifyHeader*>(l);
        std::printf("notify %d %d\n", static_cast<int>(hdr->id), static_cast<int>(static_cast<int32_t>(hdr->code)));
        return 1;
      }
      return 0;
    };
    int code = Dialog::RunModal(t, nullptr, proc, 0, [&](Dialog* d) {
      running = d;
      int bx, by;
      d->BaseUnits(&bx, &by);
      std::printf("window 0x%x\n", d->TopWindow()->NativeId());
      std::printf("baseunits %d %d\n", bx, by);
      for (const ControlTemplate& c : t.controls) {
        Hwnd h = d->Item(c.id);
        PixelRect r = ctl::WindowRect(h);
        int v = c.kind == "progress" ? ctl::ProgressPosition(h)
                : c.kind == "tab"    ? ctl::TabSelection(h)
                : c.kind == "listview" ? ctl::ListCount(h)
                                     : ctl::IsChecked(h);
        std::printf("control %d %s %d %d %d %d %d\n", c.id, c.kind.c_str(), r.left, r.top, r.Width(), r.Height(), v);
      }
    });
    std::printf("end %d\n", code);
    return code < 0 ? 1 : 0;
  }
  std::string layout = argv[1], input, png, title = "vortal-tool", menu;
  double scale = 1;
  int sizeW = -1, sizeH = -1, posX = 0, posY = 0;
  bool windowed = false;
  std::vector<std::wstring> dblclick;
  std::vector<std::string> combos;
  unsigned style = 0, exStyle = 0;
  long seconds = -1;
  unsigned long embed = 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--window") {
      windowed = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    char* end = nullptr;
    if (a == "--title") {
      title = v;
    } else if (a == "--pos") {
      if (std::sscanf(v.c_str(), "%d,%d", &posX, &posY) != 2) return Usage();
    } else if (a == "--style" || a == "--exstyle") {
      unsigned long bits = std::strtoul(v.c_str(), &end, 16);
      if (*end || v.empty()) return Usage();
      (a == "--style" ? style : exStyle) = static_cast<unsigned>(bits);
    } else if (a == "--seconds") {
      seconds = std::strtol(v.c_str(), &end, 10);
      if (*end || seconds < 0) return Usage();
    } else if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &sizeW, &sizeH) != 2 || sizeW < 0 || sizeH < 0) return Usage();
    } else if (a == "--scale") {
      char* end = nullptr;
      scale = std::strtod(v.c_str(), &end);
      if (*end || !(scale > 0) || !std::isfinite(scale)) return Usage();
    } else if (a == "--input") {
      input = v;
    } else if (a == "--png") {
      png = v;
    } else if (a == "--menu") {
      menu = v;
    } else if (a == "--dblclick") {
      dblclick.push_back(Utf8ToWide(v));
    } else if (a == "--combo") {
      if (v.find('=') == std::string::npos) return Usage();
      combos.push_back(v);
    } else if (a == "--embed") {
      embed = std::strtoul(v.c_str(), &end, 0);
      if (*end || !embed) return Usage();
    } else if (a == "--ask") {
      g_ask = v == "1";
    } else if (a == "--min") {
      if (std::sscanf(v.c_str(), "%dx%d", &g_minW, &g_minH) != 2 || g_minW < 0 || g_minH < 0) return Usage();
    } else {
      return Usage();
    }
  }
  // The headless mode never needs a display.
  if (!windowed) setenv("ZENTRIX_UI", "headless", 1);
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  if (!app) {
    std::fprintf(stderr, "cannot create the application (no display: set DISPLAY or ZENTRIX_UI=headless)\n");
    return 1;
  }
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadFile(layout, &err));
  if (!ui) {
    std::printf("error %s:%d: %s\n", err.file.c_str(), err.line, err.reason.c_str());
    return 2;
  }
  if (sizeW < 0) {
    sizeW = static_cast<int>(std::lround(ui->LayoutWidth()));
    sizeH = static_cast<int>(std::lround(ui->LayoutHeight()));
  }
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), exStyle, style, Utf8ToWide(title).c_str(), posX, posY,
                                                      static_cast<int>(std::lround(sizeW * scale)),
                                                      static_cast<int>(std::lround(sizeH * scale)), nullptr));
  if (!win) return 1;
  win->SetMessageCallback(OnWindowMessage, nullptr);
  if (g_minW > 0 || g_minH > 0) {
    int w, h;
    win->GetRect(nullptr, nullptr, &w, &h);
    if (w < g_minW || h < g_minH) win->Resize(std::max(w, g_minW), std::max(h, g_minH));
  }
  win->SetScale(scale);
  win->AttachUi(ui.get());
  // A combo's items: NAME=ITEM|ITEM...
  for (const std::string& c : combos) {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    Ref<Control> combo = Ref<Control>::Adopt(root->Find(Utf8ToWide(c.substr(0, c.find('='))).c_str()));
    if (!combo) return Usage();
    std::stringstream items(c.substr(c.find('=') + 1));
    for (std::string item; std::getline(items, item, '|');) combo->ComboAdd(Utf8ToWide(item).c_str());
  }
  // Ready before the window shows: a click may come as soon as it is there.
  if (!menu.empty() && !tool::StartContextMenu(win.get(), menu)) return Usage();
  win->Show(kShowNormal);
  Pump();
  if (windowed) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("window 0x%x\n", win->NativeId());
    tool::PrintPopups();
  }
  Dump(win.get());
  {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    std::vector<Control*> named;
    Named(root.get(), &named);
    for (Control* c : named) {
      const bool dbl = std::find(dblclick.begin(), dblclick.end(), c->Name()) != dblclick.end();
      for (uint32_t id : kAllEvents)
        if (dbl || !IsDoubleClickEvent(id)) c->Bind(id, nullptr, OnEvent);
    }
  }
  Ref<EmbedSite> site;
  if (embed) {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    Ref<Control> host = Ref<Control>::Adopt(root->Find(L"embed"));
    site = Ref<EmbedSite>::Adopt(EmbedSite::Create(host ? host.get() : root.get(), win->Handle(), kEmbedReport));
    if (site) {
      std::printf("embed socket 0x%x\n", site->WindowId());
      if (!site->Embed(static_cast<uint32_t>(embed))) std::printf("embed refused 0x%lx\n", embed);
    }
    Pump();
  }
  std::fflush(stdout);
  int rc = 0;
  bool scripted = false;
  if (!input.empty()) {
    scripted = StartInputScript(
        win.get(), input, [](const std::string& out) { std::fputs(out.c_str(), stdout); },
        [&rc, windowed, seconds](bool ok) {
          if (!ok) rc = 1;
          if (!windowed || seconds < 0) PostQuitMessage(0);
        });
    if (!scripted) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      rc = 1;
    }
  }
  if (windowed || scripted) {
    if (windowed && seconds >= 0)
      SetTimer(nullptr, 0, static_cast<uint32_t>(seconds * 1000),
               [](Hwnd, uint32_t, uintptr_t, uint32_t) { PostQuitMessage(0); });
    const int code = app->Run();
    if (code != 0) rc = code;
    std::fflush(stdout);
  }
  if (!png.empty() && !win->WritePng(png)) {
    std::fprintf(stderr, "cannot write %s\n", png.c_str());
    rc = 1;
  }
  site.Reset();
  tool::StopContextMenu();
  win->Destroy();
  return rc;
}
