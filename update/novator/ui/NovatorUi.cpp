/*
 * Holds the host, the folder of templates and pictures and the two dialog fonts, and builds the
 * steps the dialogs share on top of them. SetUiHost has to run before a dialog is opened, because
 * Host() dereferences the pointer untested and the fonts are filled in only there. A dialog then
 * loads its template, applies the font, places its window and gives its caption painters to a list
 * that it keeps itself.
 */
#include "NovatorUi.h"

#include <algorithm>
#include <vector>

#include "DialogRules.h"
#include "Windows.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/vortal/Window.h"

namespace novator {

namespace ctl = zx::vortal::ctl;

namespace {

INovatorUiHost* g_host = nullptr;
std::filesystem::path g_folder;
FontDesc g_font, g_bold;

}  // namespace

void SetUiHost(INovatorUiHost* host, const std::filesystem::path& uiFolder) {
  g_host = host;
  g_folder = uiFolder;
  // Without a host the fonts keep their last values, while Text returns empty strings.
  if (!host) return;
  g_font = FontDesc{};
  // An empty text leaves the face that FontDesc starts with.
  const std::wstring face = host->Text(1041);
  if (!face.empty()) g_font.face = face;
  // A display scale of 1.5 makes 144 dots per inch, so the 9 points become 18 pixels.
  g_font.pixelHeight = DialogFontPixels(96 * zx::GetDesktopFacts().displayScale);
  g_font.weight = 400;
  g_bold = g_font;
  g_bold.weight = 600;
}

INovatorUiHost& Host() { return *g_host; }
const std::filesystem::path& UiFolder() { return g_folder; }
const FontDesc& DialogFont() { return g_font; }
const FontDesc& BoldDialogFont() { return g_bold; }

std::wstring Text(int32_t offset) { return g_host ? g_host->Text(offset) : std::wstring(); }

std::wstring TitleWith(int32_t offset) { return DialogTitle(g_host ? g_host->ProductTitle() : L"", Text(offset)); }

std::filesystem::path Picture(int id) { return g_folder / (std::to_string(id) + ".png"); }

bool LoadTemplate(int id, DialogTemplate* t, const std::wstring& caption) {
  std::string error;
  if (!t->Load(g_folder / (std::to_string(id) + ".xml"), &error)) return false;
  // File names in a template are relative to the UI folder; they are completed here, before a
  // dialog is built from the template.
  for (auto& c : t->controls)
    if (!c.file.empty()) c.file = zx::FromPath(g_folder / zx::ToPath(c.file));
  t->caption = caption;
  return true;
}

void CommonSetup(Dialog* dialog, zx::vortal::Window* owner) {
  int x, y;
  if (!CommonPlace(dialog, owner, &x, &y)) return;
  dialog->TopWindow()->Move(x, y);
}

bool CommonPlace(Dialog* dialog, zx::vortal::Window* owner, int* left, int* top) {
  zx::vortal::Window* w = dialog->TopWindow();
  if (!w) return false;
  const zx::ScreenRect wa = zx::GetDesktopFacts().workArea;
  const Rect work{wa.left, wa.top, wa.right, wa.bottom};
  int x, y, width, height;
  w->GetRect(&x, &y, &width, &height);
  // A hidden or minimized owner gives no useful place to centre on, so the work area itself serves
  // then, as it does without an owner.
  Rect on = work;
  if (owner && owner->ShowState() != zx::vortal::kShowHide && owner->ShowState() != zx::vortal::kShowMinimized) {
    int ox, oy, ow, oh;
    owner->GetRect(&ox, &oy, &ow, &oh);
    on = {ox, oy, ox + ow, oy + oh};
  }
  const Rect r = CentreInWorkArea(width, height, on, work);
  *left = r.left;
  *top = r.top;
  return true;
}

void UseDialogFont(Dialog* dialog, const DialogTemplate& t) {
  for (const auto& c : t.controls)
    if (Hwnd h = dialog->Item(c.id)) ctl::SetFont(h, DialogFont());
}

int TextWidth(const std::wstring& text, const FontDesc& font) {
  int w = 0, h = 0;
  zx::vortal::PaintContext(nullptr, 0, 0, font).Measure(text, &w, &h);
  return w;
}

void SetControlWidth(Hwnd control, int width, bool rightFixed) {
  const zx::vortal::PixelRect at = ctl::WindowRect(control);
  const zx::vortal::PixelRect parent = ctl::WindowRect(ctl::Parent(control));
  const int left = at.left - parent.left, top = at.top - parent.top;
  // With the right edge fixed, a control at 100 that grows from 80 to 100 wide moves to 80, and
  // its right edge stays at 180.
  ctl::Move(control, rightFixed ? left + at.Width() - width : left, top, width, at.Height());
}

std::wstring Property(IUpdateTask* task, int32_t id, unsigned chars, const wchar_t* key) {
  if (!task) return {};
  // One element more than the task is told of, so the text is terminated even when it fills all
  // `chars`.
  std::vector<wchar_t> buffer(chars + 1, L'\0');
  unsigned len = chars;
  if (!task->GetProperty(id, buffer.data(), &len, key)) return {};
  buffer[chars] = L'\0';
  return buffer.data();
}

void BringToFront(Dialog* dialog) {
  if (!dialog || !dialog->TopWindow()) return;
  dialog->TopWindow()->Show(zx::vortal::kShowNormal);
  dialog->TopWindow()->SetZOrder(0);
  dialog->TopWindow()->Show(zx::vortal::kShowRestore);
}

uint32_t PeriodMs(int64_t documented) { return static_cast<uint32_t>(zx::Period(documented).count()); }

void EndDialog(Hwnd h, int code) {
  if (Dialog* d = Dialog::FromHandle(h)) d->End(code);
}

// `keep` owns the painter. The returned pointer stays valid as long as its entry does, even when
// the list grows, because the object itself does not move. Null means the control could not be
// taken over.
CCaptionButton* AddCaption(std::vector<std::unique_ptr<CSubclass>>& keep, Dialog* d, int id, const std::wstring& text) {
  auto painter = std::make_unique<CCaptionButton>(DialogFont());
  if (!painter->Subclass(d->Item(id))) return nullptr;
  painter->SetCaption(text);
  keep.push_back(std::move(painter));
  return static_cast<CCaptionButton*>(keep.back().get());
}

zx::vortal::DialogProc EndOnCommands(std::vector<int> ids, bool closeEnds) {
  return [ids = std::move(ids), closeEnds](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
    if (m == zx::vortal::WM_COMMAND) {
      if (std::find(ids.begin(), ids.end(), CommandId(w)) != ids.end()) EndDialog(h, CommandId(w));
      return 1;  // other commands (Escape's cancel) end nothing
    }
    if (m == zx::WM_CLOSE) {
      if (closeEnds) EndDialog(h, -1);
      return 1;
    }
    return 0;
  };
}

}  // namespace novator
