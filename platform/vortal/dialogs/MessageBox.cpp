#include "platform/vortal/MessageBox.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/FileDialog.h"
#include "platform/vortal/Window.h"
#include "core/WindowData.h"
#include "dialogs/ModalKind.h"
#include "render/Text.h"

namespace zx::vortal {
namespace {

// Layout units: the smallest box, the widest text before it wraps, buttons.
constexpr int kBoxWidth = 360, kBoxHeight = 140, kTextWrap = 480, kButtonWidth = 80, kButtonHeight = 26, kGap = 10,
              kButtonPadding = 12;
constexpr uint32_t kStylePopupCaption = 0x80C80000;  // pop-up with caption and system menu
constexpr uint32_t WM_KEYDOWN_ = 0x0100;

std::string Escape(const std::wstring& text) {
  std::string out;
  for (char c : WideToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Button {
  const char* name;
  int id;
  std::wstring text;
};

struct Box {
  std::vector<Button> buttons;
  int defaultId = kIdOk;
  int escapeId = 0;  // the close's answer; 0: closing does nothing
  int escapeKeyId = 0;  // Escape's answer: No on a question with no Cancel
  NestedLoop* loop = nullptr;
  int chosen = 0;
  // Set when the text is taller than the box can grow: it scrolls in its view.
  Control* text = nullptr;
  double viewH = 0, textH = 0;

  // Moves the text by `delta` layout units (positive shows what is below).
  void Scroll(double delta) {
    if (!text) return;
    const double top = std::clamp(text->Top() - delta, std::min(0.0, viewH - textH), 0.0);
    if (top != text->Top()) text->SetTop(top);
  }

  void End(int id) {
    chosen = id;
    loop->End(id);
  }
};

constexpr double kScrollLine = 20;

void OnWheel(void* context, Control*, EventParam* p) {
  static_cast<Box*>(context)->Scroll(-p->Wheel() / 120.0 * 3 * kScrollLine);
}

void OnClick(void* context, Control* sender, EventParam*) {
  Box* box = static_cast<Box*>(context);
  for (auto& b : box->buttons)
    if (sender->Name() == Utf8ToWide(b.name)) box->End(b.id);
}

intptr_t OnMessage(void* context, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t, bool* handled) {
  Box* box = static_cast<Box*>(context);
  if (message == WM_KEYDOWN_ && (wParam == 13 || wParam == 27)) {
    *handled = true;
    int id = wParam == 13 ? box->defaultId : box->escapeKeyId;
    // Return on a button the keyboard focused answers that button.
    if (wParam == 13) {
      Ref<Control> focus = Ref<Control>::Adopt(Application::Current() ? Application::Current()->Focus() : nullptr);
      Ref<Window> at = focus ? Ref<Window>::Adopt(focus->GetWindow()) : Ref<Window>();
      if (at && at->Handle() == hwnd)
        for (auto& b : box->buttons)
          if (focus->Name() == Utf8ToWide(b.name)) id = b.id;
    }
    if (id) box->End(id);
  } else if (message == WM_KEYDOWN_ && box->text && wParam >= VK_PRIOR && wParam <= VK_DOWN && wParam != VK_LEFT &&
             wParam != VK_RIGHT) {
    *handled = true;
    const double page = std::max(kScrollLine, box->viewH - kScrollLine);
    switch (wParam) {
      case VK_UP: box->Scroll(-kScrollLine); break;
      case VK_DOWN: box->Scroll(kScrollLine); break;
      case VK_PRIOR: box->Scroll(-page); break;
      case VK_NEXT: box->Scroll(page); break;
      case VK_HOME: box->Scroll(-box->textH); break;
      case VK_END: box->Scroll(box->textH); break;
    }
  } else if (message == WM_CLOSE) {
    // Closing counts as Escape; a box without a way out stays.
    *handled = true;
    if (box->escapeId) box->End(box->escapeId);
  }
  return 0;
}

// The text's size in layout units, wrapped at `wrap`, in the box's text font.
void MeasureWrapped(const std::wstring& text, double wrap, double* width, double* height) {
  Ref<Ui> probe = Ref<Ui>::Adopt(Ui::LoadText(R"(<layout width="1" height="1"><label name="t"/></layout>)", "probe.xml"));
  Ref<Control> root = Ref<Control>::Adopt(probe->Root());
  Ref<Control> label = Ref<Control>::Adopt(root->Find(L"t"));
  PangoLayout* layout = detail::MakeTextLayout(detail::MeasureCairo(), label.get(), text, 1);
  pango_layout_set_width(layout, static_cast<int>(wrap * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  *width = std::ceil(static_cast<double>(logical.width) / PANGO_SCALE);
  *height = std::ceil(static_cast<double>(logical.height) / PANGO_SCALE);
  g_object_unref(layout);
}

}  // namespace

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t style,
                   const MessageBoxOptions& options) {
  Application* app = Application::Current();
  if (!app) return 0;
  auto pick = [](const std::wstring& given, const wchar_t* standard) { return given.empty() ? standard : given; };
  Box box;
  // The buttons speak the language of the question unless the caller named them.
  const bool zh = ChineseText(text.empty() ? caption : text);
  const Button ok{"butn_ok", kIdOk, pick(options.ok, zh ? L"确定" : L"OK")},
      cancel{"butn_cancel", kIdCancel, pick(options.cancel, zh ? L"取消" : L"Cancel")},
      yes{"butn_Y", kIdYes, pick(options.yes, zh ? L"是" : L"Yes")}, no{"butn_N", kIdNo, pick(options.no, zh ? L"否" : L"No")};
  switch (style & 0xF) {
    case kMbOkCancel: box.buttons = {ok, cancel}; box.escapeId = kIdCancel; break;
    case kMbYesNoCancel: box.buttons = {yes, no, cancel}; box.escapeId = kIdCancel; break;
    case kMbYesNo: box.buttons = {yes, no}; break;
    default: box.buttons = {ok}; box.escapeId = kIdOk; break;
  }
  // Escape declines a Yes/No question, as its No does; its frame still
  // offers no close, which would leave the answer unsaid.
  box.escapeKeyId = (style & 0xF) == kMbYesNo ? kIdNo : box.escapeId;
  box.defaultId = box.buttons[(style & kMbDefaultButton2) && box.buttons.size() > 1 ? 1 : 0].id;

  const char* icon = (style & 0x70) == kMbIconWarning       ? "#FFE0A000"
                     : (style & 0x70) == kMbIconQuestion    ? "#FF3070D0"
                     : (style & 0x70) == kMbIconInformation ? "#FF2090E0"
                                                            : nullptr;
  // The box grows to its text (wrapped at kTextWrap) up to the work area,
  // and its buttons to their texts.
  const double scale = GetDesktopFacts().displayScale;
  const ScreenRect work = GetDesktopFacts().workArea;
  const int textLeft = icon ? 64 : kGap * 2;
  double textW = 0, textH = 0;
  MeasureWrapped(text, kTextWrap, &textW, &textH);
  std::vector<int> widths;
  int buttonsW = 0;
  for (auto& b : box.buttons) {
    double bw = 0, bh = 0;
    MeasureWrapped(b.text, 1 << 20, &bw, &bh);
    widths.push_back(std::max(kButtonWidth, static_cast<int>(bw) + 2 * kButtonPadding));
    buttonsW += widths.back() + kGap;
  }
  const int maxH = std::max(kBoxHeight, static_cast<int>((work.bottom - work.top) / scale) - 40);
  const int boxW = std::max({kBoxWidth, textLeft + static_cast<int>(textW) + kGap * 2, buttonsW + kGap * 3});
  const int wantH = static_cast<int>(textH) + 20 + kButtonHeight + kGap * 5;
  const int boxH = std::clamp(wantH, kBoxHeight, maxH);
  const bool scrolls = wantH > maxH;
  const int labelW = boxW - textLeft - kGap * 2, labelH = boxH - kButtonHeight - kGap * 5;
  std::string xml = "<layout width=\"" + std::to_string(boxW) + "\" height=\"" + std::to_string(boxH) + "\">\n" +
                    "<panel name=\"face\" left=\"0\" top=\"0\" width=\"" + std::to_string(boxW) +
                    "\" height=\"" + std::to_string(boxH) + "\" background=\"#FFF0F0F0\" mouse=\"0\"/>\n";
  if (icon) {
    // A round mark with its sign, as the desktop's message icons are.
    const char* sign = (style & 0x70) == kMbIconWarning ? "!" : (style & 0x70) == kMbIconQuestion ? "?" : "i";
    xml += std::string("<label name=\"icon\" left=\"20\" top=\"20\" width=\"32\" height=\"32\" background=\"") +
           icon + "\" color=\"#FFFFFFFF\" size=\"22\" weight=\"7\" align=\"center\" valign=\"center\" text=\"" + sign +
           "\"/>\n";
  }
  // Text taller than the work area allows sits whole in a view that clips it and scrolls.
  const int fullH = scrolls ? static_cast<int>(std::ceil(textH)) : labelH;
  if (scrolls)
    xml += "<panel name=\"textview\" left=\"" + std::to_string(textLeft) + "\" top=\"20\" width=\"" +
           std::to_string(labelW) + "\" height=\"" + std::to_string(labelH) + "\">\n";
  xml += "<label name=\"text\" left=\"" + std::to_string(scrolls ? 0 : textLeft) + "\" top=\"" +
         std::to_string(scrolls ? 0 : 20) + "\" width=\"" + std::to_string(labelW) + "\" height=\"" +
         std::to_string(fullH) + "\" wrap=\"word\" valign=\"near\"" + (scrolls ? " mouse=\"1\"" : "") +
         " text=\"" + Escape(text) + "\"/>\n";
  if (scrolls) xml += "</panel>\n";
  int x = boxW - kGap - buttonsW;
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    const Button& b = box.buttons[i];
    xml += std::string("<button name=\"") + b.name + "\" left=\"" + std::to_string(x) + "\" top=\"" +
           std::to_string(boxH - kButtonHeight - kGap * 2) + "\" width=\"" + std::to_string(widths[i]) +
           "\" height=\"" + std::to_string(kButtonHeight) + "\" background=\"" +
           (b.id == box.defaultId ? "#FFD0E0F8" : "#FFE0E0E0") + "\" text=\"" + Escape(b.text) +
           "\" align=\"center\" valign=\"center\"/>\n";
    x += widths[i] + kGap;
  }
  xml += "</layout>";
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(xml, "messagebox.xml"));
  if (!ui) return 0;

  // Centred over the owner (the window the user works in when none is
  // given), or on the work area.
  Window* owner = options.owner ? options.owner : detail::DefaultOwner();
  Ref<Window> keepOwner = Ref<Window>::Share(owner);  // used again when the box ends
  int ox, oy, ow, oh;
  if (owner) {
    owner->GetRect(&ox, &oy, &ow, &oh);
  } else {
    ScreenRect work = GetDesktopFacts().workArea;
    ox = work.left, oy = work.top, ow = work.right - work.left, oh = work.bottom - work.top;
  }
  // In layout units at the display's scale, as every window is.
  const int pw = static_cast<int>(std::lround(boxW * scale)), ph = static_cast<int>(std::lround(boxH * scale));
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app, 0, kStylePopupCaption, caption.c_str(), ox + (ow - pw) / 2,
                                                      oy + (oh - ph) / 2, pw, ph, owner));
  if (!win) return 0;
  win->SetScale(scale);
  win->AttachUi(ui.get());
  Ref<NestedLoop> loop = Ref<NestedLoop>::Adopt(app->CreateNestedLoop());
  box.loop = loop.get();
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  for (auto& b : box.buttons) {
    Ref<Control> c = Ref<Control>::Adopt(root->Find(Utf8ToWide(b.name)));
    if (c) c->Bind(kEvClick, &box, OnClick);
  }
  Ref<Control> label = scrolls ? Ref<Control>::Adopt(root->Find(L"text")) : Ref<Control>();
  if (label) {
    box.text = label.get();
    box.viewH = labelH;
    box.textH = fullH;
    label->Bind(kEvWheel, &box, OnWheel);
  }
  win->SetMessageCallback(OnMessage, &box);
  // A question with no way out but its answers (Yes/No) offers no close.
  if (!box.escapeId) detail::OfferClose(win.get(), false);
  const bool ownerEnabled = owner && owner->IsEnabled();
  if (ownerEnabled) owner->Enable(false);
  win->Data()->modal = true;
  win->Show(kShowNormal);
  if (options.onShown) options.onShown(options.context, win.get());
  DialogInfo info{DialogKind::MessageBox, caption, text, style, "messagebox.xml", win.get()};
  if (std::optional<int> answer = ReportDialogShown(info)) box.chosen = *answer;
  else loop->Run();
  info.window = nullptr;
  ReportDialogEnded(info, box.chosen);
  if (ownerEnabled) owner->Enable(true);
  win->SetMessageCallback(nullptr, nullptr);
  win->Destroy();
  return box.chosen;
}

namespace {

// Requests name their owner by its handle, which is only a number: it
// becomes a window through the engine's own table, and an unknown one
// means no owner.
Window* OwnerWindow(const void* owner) {
  Hwnd handle = static_cast<Hwnd>(const_cast<void*>(owner));
  if (Window* window = detail::WindowFromHandle(handle)) return window;
  if (Dialog* dialog = handle ? Dialog::FromHandle(handle) : nullptr) return dialog->TopWindow();
  return nullptr;
}

class EngineDialogs final : public DialogProvider {
 public:
  std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& r) override {
    FileDialogOptions options;
    options.owner = OwnerWindow(r.owner);
    std::optional<ChosenFiles> chosen = ShowOpenFilesDialog(r, options);
    if (!chosen) return std::nullopt;
    std::vector<std::wstring> paths;
    for (const std::wstring& name : chosen->names) paths.push_back(FromPath(ToPath(chosen->folder) / ToPath(name)));
    return paths;
  }
  std::optional<std::wstring> SaveFile(const SaveFileRequest& r) override {
    FileDialogOptions options;
    options.owner = OwnerWindow(r.owner);
    return ShowSaveDialog(r, options);
  }
  std::optional<std::wstring> ChooseFolder(const FolderRequest& r) override {
    FileDialogOptions options;
    options.owner = OwnerWindow(r.owner);
    return ShowFolderDialog(r, options);
  }
  std::optional<int> MessageBox(const MessageBoxRequest& r) override {
    MessageBoxOptions options;
    options.owner = OwnerWindow(r.owner);
    return vortal::ShowMessageBox(r.text, r.caption, r.style, options);
  }
};
}  // namespace

std::shared_ptr<DialogProvider> CreateDialogProvider() { return std::make_shared<EngineDialogs>(); }

}  // namespace zx::vortal
