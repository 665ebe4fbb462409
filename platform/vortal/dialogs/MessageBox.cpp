#include "platform/vortal/MessageBox.h"

#include <algorithm>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/FileDialog.h"
#include "platform/vortal/Window.h"
#include "core/WindowData.h"

namespace zx::vortal {
namespace {

constexpr int kBoxWidth = 360, kBoxHeight = 140, kButtonWidth = 80, kButtonHeight = 26, kGap = 10;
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
  int escapeId = 0;  // 0: Escape does nothing
  NestedLoop* loop = nullptr;
  int chosen = 0;

  void End(int id) {
    chosen = id;
    loop->End(id);
  }
};

void OnClick(void* context, Control* sender, EventParam*) {
  Box* box = static_cast<Box*>(context);
  for (auto& b : box->buttons)
    if (sender->Name() == Utf8ToWide(b.name)) box->End(b.id);
}

intptr_t OnMessage(void* context, Hwnd, uint32_t message, uintptr_t wParam, intptr_t, bool* handled) {
  Box* box = static_cast<Box*>(context);
  if (message == WM_KEYDOWN_ && (wParam == 13 || wParam == 27)) {
    *handled = true;
    int id = wParam == 13 ? box->defaultId : box->escapeId;
    if (id) box->End(id);
  } else if (message == WM_CLOSE) {
    // Closing counts as Escape; a box without a way out stays.
    *handled = true;
    if (box->escapeId) box->End(box->escapeId);
  }
  return 0;
}

}  // namespace

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t style,
                   const MessageBoxOptions& options) {
  Application* app = Application::Current();
  if (!app) return 0;
  auto pick = [](const std::wstring& given, const wchar_t* standard) { return given.empty() ? standard : given; };
  Box box;
  const Button ok{"butn_ok", kIdOk, pick(options.ok, L"OK")}, cancel{"butn_cancel", kIdCancel, pick(options.cancel, L"Cancel")},
      yes{"butn_Y", kIdYes, pick(options.yes, L"Yes")}, no{"butn_N", kIdNo, pick(options.no, L"No")};
  switch (style & 0xF) {
    case kMbOkCancel: box.buttons = {ok, cancel}; box.escapeId = kIdCancel; break;
    case kMbYesNoCancel: box.buttons = {yes, no, cancel}; box.escapeId = kIdCancel; break;
    case kMbYesNo: box.buttons = {yes, no}; break;
    default: box.buttons = {ok}; box.escapeId = kIdOk; break;
  }
  box.defaultId = box.buttons[(style & kMbDefaultButton2) && box.buttons.size() > 1 ? 1 : 0].id;

  const char* icon = (style & 0x70) == kMbIconWarning       ? "#FFE0A000"
                     : (style & 0x70) == kMbIconQuestion    ? "#FF3070D0"
                     : (style & 0x70) == kMbIconInformation ? "#FF2090E0"
                                                            : nullptr;
  std::string xml = "<layout width=\"" + std::to_string(kBoxWidth) + "\" height=\"" + std::to_string(kBoxHeight) + "\">\n" +
                    "<panel name=\"face\" left=\"0\" top=\"0\" width=\"" + std::to_string(kBoxWidth) +
                    "\" height=\"" + std::to_string(kBoxHeight) + "\" background=\"#FFF0F0F0\" mouse=\"0\"/>\n";
  int textLeft = kGap * 2;
  if (icon) {
    xml += std::string("<panel name=\"icon\" left=\"20\" top=\"20\" width=\"32\" height=\"32\" background=\"") + icon +
           "\"/>\n";
    textLeft = 64;
  }
  xml += "<label name=\"text\" left=\"" + std::to_string(textLeft) + "\" top=\"20\" width=\"" +
         std::to_string(kBoxWidth - textLeft - kGap * 2) + "\" height=\"" +
         std::to_string(kBoxHeight - kButtonHeight - kGap * 5) + "\" wrap=\"word\" text=\"" + Escape(text) + "\"/>\n";
  int x = kBoxWidth - kGap - static_cast<int>(box.buttons.size()) * (kButtonWidth + kGap);
  for (auto& b : box.buttons) {
    xml += std::string("<button name=\"") + b.name + "\" left=\"" + std::to_string(x) + "\" top=\"" +
           std::to_string(kBoxHeight - kButtonHeight - kGap * 2) + "\" width=\"" + std::to_string(kButtonWidth) +
           "\" height=\"" + std::to_string(kButtonHeight) + "\" background=\"" +
           (b.id == box.defaultId ? "#FFD0E0F8" : "#FFE0E0E0") + "\" text=\"" + Escape(b.text) +
           "\" align=\"center\" valign=\"center\"/>\n";
    x += kButtonWidth + kGap;
  }
  xml += "</layout>";
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(xml, "messagebox.xml"));
  if (!ui) return 0;

  // Centred over the owner, or on the work area.
  int ox, oy, ow, oh;
  if (options.owner) {
    options.owner->GetRect(&ox, &oy, &ow, &oh);
  } else {
    ScreenRect work = GetDesktopFacts().workArea;
    ox = work.left, oy = work.top, ow = work.right - work.left, oh = work.bottom - work.top;
  }
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app, 0, kStylePopupCaption, caption.c_str(),
                                                      ox + (ow - kBoxWidth) / 2, oy + (oh - kBoxHeight) / 2, kBoxWidth,
                                                      kBoxHeight, options.owner));
  if (!win) return 0;
  win->SetScale(1);  // laid out in pixels
  win->AttachUi(ui.get());
  Ref<NestedLoop> loop = Ref<NestedLoop>::Adopt(app->CreateNestedLoop());
  box.loop = loop.get();
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  for (auto& b : box.buttons) {
    Ref<Control> c = Ref<Control>::Adopt(root->Find(Utf8ToWide(b.name)));
    if (c) c->Bind(kEvClick, &box, OnClick);
  }
  win->SetMessageCallback(OnMessage, &box);
  const bool ownerEnabled = options.owner && options.owner->IsEnabled();
  if (ownerEnabled) options.owner->Enable(false);
  win->Data()->modal = true;
  win->Show(kShowNormal);
  if (options.onShown) options.onShown(options.context, win.get());
  DialogInfo info{DialogKind::MessageBox, caption, text, style, "messagebox.xml", win.get()};
  if (std::optional<int> answer = ReportDialogShown(info)) box.chosen = *answer;
  else loop->Run();
  info.window = nullptr;
  ReportDialogEnded(info, box.chosen);
  if (ownerEnabled) options.owner->Enable(true);
  win->SetMessageCallback(nullptr, nullptr);
  win->Destroy();
  return box.chosen;
}

namespace {
class EngineDialogs final : public DialogProvider {
 public:
  std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& r) override {
    FileDialogOptions options;
    options.owner = static_cast<Window*>(const_cast<void*>(r.owner));
    auto file = ShowOpenDialog(r, options);
    if (!file) return std::nullopt;
    return std::vector<std::wstring>{*file};
  }
  std::optional<std::wstring> SaveFile(const SaveFileRequest& r) override {
    FileDialogOptions options;
    options.owner = static_cast<Window*>(const_cast<void*>(r.owner));
    return ShowSaveDialog(r, options);
  }
  std::optional<std::wstring> ChooseFolder(const FolderRequest&) override { return std::nullopt; }
  std::optional<int> MessageBox(const MessageBoxRequest& r) override {
    MessageBoxOptions options;
    options.owner = static_cast<Window*>(const_cast<void*>(r.owner));
    return vortal::ShowMessageBox(r.text, r.caption, r.style, options);
  }
};
}  // namespace

std::shared_ptr<DialogProvider> CreateDialogProvider() { return std::make_shared<EngineDialogs>(); }

}  // namespace zx::vortal
