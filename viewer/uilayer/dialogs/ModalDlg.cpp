/*
 * Runs modal dialogs inside the frame window: a dialog's layout is hung into the frame's control
 * tree and a nested loop runs until the dialog ends. DoModal loads the controls, shows them
 * through the frame controller and waits in the loop. The close button, the keys and the message
 * box's buttons lead to EndDialog, which takes the controls down and stops the loop. The message
 * box adds text, icon and buttons to that base and grows with its text. Frame and layouts come
 * from the host; the default host has no frame, so no dialog opens under it.
 */
#include "uilayer/ModalDlg.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "uilayer/TemplGridItem.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

// ---- Host ----

namespace {

IUiLayerHost* g_host = nullptr;
CFrameUiHost g_defaultHost(nullptr);
// The running dialogs, innermost last: only the innermost hears the keys.
std::vector<CModalDlg*> g_running;

// The new control is referenced before the old one is released, so storing the same control again
// cannot destroy it. Null empties the slot.
void Keep(Control*& slot, Control* c) {
  if (c) c->AddRef();
  if (slot) slot->Release();
  slot = c;
}

Control* FindIn(Control* root, const wchar_t* name) {
  return root && name ? root->Find(name) : nullptr;  // new reference
}

// The size is copied once, not tied to the parent, so this has to be repeated after the parent has
// changed.
void FillParent(Control* c) {
  Ref<Control> parent = Ref<Control>::Adopt(c->Parent());
  if (!parent) return;
  c->SetLeft(0);
  c->SetTop(0);
  c->SetWidth(parent->Width());
  c->SetHeight(parent->Height());
}

// A file of the program folder; the folder names are matched without regard
// to case when the exact one is missing.
std::filesystem::path ProgramFile(const std::wstring& relative) {
  std::filesystem::path p = zx::ProgramFolder();
  std::error_code ec;
  // Each part is resolved inside the folder found so far. For UI/icon_info.png with only "ui" on
  // disk, the scan matches "ui" and the file name is then looked up in there.
  for (const auto& part : zx::ToPath(relative)) {
    std::filesystem::path exact = p / part;
    if (std::filesystem::exists(exact, ec)) {
      p = exact;
      continue;
    }
    std::wstring want = zx::FromPath(part);
    std::transform(want.begin(), want.end(), want.begin(), ::towlower);
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(p, ec)) {
      std::wstring name = zx::FromPath(e.path().filename());
      std::transform(name.begin(), name.end(), name.begin(), ::towlower);
      if (name == want) {
        p = e.path();
        found = true;
        break;
      }
    }
    // Without a match the path goes on with the name as asked for, so the caller gets a path that
    // does not exist rather than an empty one.
    if (!found) p = exact;
  }
  return p;
}

}  // namespace

// The host is not owned: it must outlive its use here, and passing null brings the default back.
void SetUiLayerHost(IUiLayerHost* host) { g_host = host; }
IUiLayerHost* GetUiLayerHost() { return g_host ? g_host : &g_defaultHost; }

// The caller gets a reference of its own and has to release it, as InitControls does.
Control* CFrameUiHost::GetFrameLayout() {
  if (frame_) frame_->AddRef();
  return frame_;
}

zx::vortal::Ui* CFrameUiHost::LoadLayout(const wchar_t* name) {
  if (!name) return nullptr;
  return zx::vortal::Ui::Load(std::wstring(L"ui/") + name);
}

// ---- Frame controller ----

// Puts a dialog's root into the frame layout while it is shown and lets the
// user drag it by its title; the close button ends it with 8.
class CModalFrameCtrl {
 public:
  CModalFrameCtrl(CModalDlg* dlg, IModalDlgParts* parts) : dlg_(dlg), parts_(parts) {}
  ~CModalFrameCtrl() { Unbind(); }

  void Show(Control* frame) {
    Control* root = parts_->GetRootControl();
    if (!root) return;
    if (!shown_) {
      // Hidden while it is inserted and sized, so that it does not appear at its old place first.
      // A further Show without a Hide skips all this and only makes the root visible.
      root->Hide();
      if (frame && !root->IsChildOf(frame)) frame->InsertChild(root);
      FillParent(root);
      Bind();
      shown_ = true;
    }
    root->Show();
  }
  void Hide(Control* frame) {
    Control* root = parts_->GetRootControl();
    // Comes before the check of the root, so the callbacks that carry this object are gone even
    // when there is no root to hide.
    Unbind();
    if (!root) return;
    root->Hide();
    if (frame) frame->RemoveChild(root);
    shown_ = false;
  }

 private:
  void Bind() {
    if (Control* close = parts_->GetCloseButton()) close->Bind(zx::vortal::kEvClick, this, OnClose);
    if (Control* title = parts_->GetTitleControl()) {
      title->Bind(zx::vortal::kEvPressQuery, this, OnPressQuery);
      for (uint32_t id : {zx::vortal::kEvLeftDown, zx::vortal::kEvDrag, zx::vortal::kEvLeftUp})
        title->Bind(id, this, OnTitle);
    }
    bound_ = true;
  }
  void Unbind() {
    // The destructor calls this again after Hide has done so; the flag makes the second call do
    // nothing.
    if (!bound_) return;
    bound_ = false;
    if (Control* close = parts_->GetCloseButton()) close->Unbind(zx::vortal::kEvClick, this, OnClose);
    if (Control* title = parts_->GetTitleControl()) {
      title->Unbind(zx::vortal::kEvPressQuery, this, OnPressQuery);
      for (uint32_t id : {zx::vortal::kEvLeftDown, zx::vortal::kEvDrag, zx::vortal::kEvLeftUp})
        title->Unbind(id, this, OnTitle);
    }
  }
  static void OnClose(void* context, Control*, EventParam*) {
    auto* self = static_cast<CModalFrameCtrl*>(context);
    if (Control* root = self->parts_->GetRootControl()) root->Hide();
    // Once the end is accepted, EndDialog deletes this controller by way of HideFrame, so `self`
    // must not be touched after this call.
    self->dlg_->EndDialog(kDlgClose);
  }
  static void OnPressQuery(void*, Control*, EventParam* p) { p->handled = true; }
  static void OnTitle(void* context, Control*, EventParam* p) {
    auto* self = static_cast<CModalFrameCtrl*>(context);
    Control* box = self->parts_->GetSizeControl();
    if (!box) return;
    // The press stores where pointer and box were, and each drag is computed from there, not from
    // the previous step. Pressed at x 300 with the box at 200, a pointer at 340 puts the box at
    // 240.
    if (p->id == zx::vortal::kEvLeftDown) {
      self->startX_ = p->x;
      self->startY_ = p->y;
      self->left_ = box->Left();
      self->top_ = box->Top();
    } else if (p->id == zx::vortal::kEvDrag) {
      box->SetLeft(self->left_ + (p->x - self->startX_));
      box->SetTop(self->top_ + (p->y - self->startY_));
    }
  }

  CModalDlg* dlg_;
  IModalDlgParts* parts_;
  bool shown_ = false, bound_ = false;
  double startX_ = 0, startY_ = 0, left_ = 0, top_ = 0;
};

// ---- CModalDlg ----

CModalDlg::CModalDlg(const wchar_t* contentLayout) : content_(contentLayout ? contentLayout : L"") {
  observed_.layout = zx::WideToUtf8(content_);
}

CModalDlg::~CModalDlg() {
  // Goes first, because its destructor still asks this dialog for the title and the close button
  // to unbind them.
  delete controller_;
  if (loop_) loop_->Release();
  Keep(title_, nullptr);
  Keep(close_, nullptr);
  Keep(sizeControl_, nullptr);
  Keep(baseRoot_, nullptr);
  Keep(frame_, nullptr);
}

HRESULT CModalDlg::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CModalDlg::Release() {
  // The count is copied because no member may be read after the delete.
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

Control* CModalDlg::Find(const wchar_t* name) {
  Ref<Control> c = Ref<Control>::Adopt(FindIn(baseRoot_, name));
  return c.get();  // the tree keeps it
}

// Loads only once: later calls just tell whether the size control was found, and a load that
// failed is not tried again. Frame, both layouts, the holder and the size control are required.
bool CModalDlg::InitControls() {
  if (loaded_) return sizeControl_ != nullptr;
  loaded_ = true;
  IUiLayerHost* host = GetUiLayerHost();
  Control* frame = host->GetFrameLayout();
  Keep(frame_, frame);
  // Keep took its own reference, so the one that came with the host's answer is given back.
  if (frame) frame->Release();
  Ref<zx::vortal::Ui> base = Ref<zx::vortal::Ui>::Adopt(host->LoadLayout(GetBaseLayoutName()));
  if (!frame_ || !base) return false;
  Ref<Control> root = Ref<Control>::Adopt(base->Root());
  Keep(baseRoot_, root.get());
  Ref<zx::vortal::Ui> content = Ref<zx::vortal::Ui>::Adopt(host->LoadLayout(content_.c_str()));
  if (!content) return false;
  Ref<Control> holder = Ref<Control>::Adopt(FindIn(baseRoot_, L"pb_modaldlg"));
  if (!holder) return false;
  Ref<Control> contentRoot = Ref<Control>::Adopt(content->Root());
  if (!holder->InsertUi(content.get())) return false;
  // Everything above the size control sits at the frame's origin.
  FillParent(contentRoot.get());
  // Title and close button may be missing, since the controller checks for both; the return value
  // depends on the size control alone.
  Ref<Control> title = Ref<Control>::Adopt(FindIn(baseRoot_, L"dp_MBTitle"));
  Ref<Control> close = Ref<Control>::Adopt(FindIn(baseRoot_, L"_ButnClose"));
  Ref<Control> box = Ref<Control>::Adopt(FindIn(baseRoot_, GetSizeControlName()));
  Keep(title_, title.get());
  Keep(close_, close.get());
  Keep(sizeControl_, box.get());
  return sizeControl_ != nullptr;
}

void CModalDlg::UninitControls() { HideFrame(); }

int CModalDlg::ShowFrame() {
  if (!controller_) controller_ = new CModalFrameCtrl(this, this);
  controller_->Show(frame_);
  return 1;
}

void CModalDlg::HideFrame() {
  if (!controller_) return;
  controller_->Hide(frame_);
  delete controller_;
  // DoModal reads a controller that is still there as a dialog that has not been taken down.
  controller_ = nullptr;
}

int CModalDlg::HitTest(int32_t x, int32_t y) { return HitTestControl(x, y, sizeControl_); }

void CModalDlg::HookThunk(void* context, Control* target, EventParam* param) {
  auto* self = static_cast<CModalDlg*>(context);
  // The hook is added before the dialog is pushed and removed after it is erased, so keys outside
  // that span are ignored as well.
  if (g_running.empty() || g_running.back() != self) return;
  self->OnHookEvent(target, param);
}

void CModalDlg::OnHookEvent(Control*, EventParam* param) {
  if (!param || param->id != zx::vortal::kEvKeyDown) return;
  // Ctrl+Tab and Alt+Tab skip this block, match neither key below and go on unhandled.
  if (param->keyCode == 9 && !(param->modifiers & (zx::vortal::kModControl | zx::vortal::kModAlt)) && sizeControl_) {
    // Tab goes round the dialog's own controls, not the frame's under it.
    if (sizeControl_->MoveFocusWithin((param->modifiers & zx::vortal::kModShift) != 0)) param->handled = true;
    return;
  }
  // 27 is Escape and 13 is Enter.
  if (param->keyCode == 27) {
    param->handled = true;
    EndDialog(kDlgClose);
  } else if (param->keyCode == 13) {
    param->handled = true;
    EndDialog(kDlgOk);
  }
}

bool IsModalDlgRunning() { return !g_running.empty(); }

// Blocks until the dialog ends. Without an engine, a nested loop or the controls, nothing is shown
// and result_ comes back as it stood.
int CModalDlg::DoModal(const DlgPoint* position, const DlgSize* size) {
  zx::vortal::Application* app = zx::vortal::Application::Current();
  if (!app) return result_;
  // Holds the dialog through the whole call, even if a handler drops the last outside reference
  // while the loop runs.
  Ref<CModalDlg> keep = Ref<CModalDlg>::Share(this);
  app->AddHook(HookThunk, this);
  loop_ = app->CreateNestedLoop();
  // Needed when the same dialog runs again: with the flag left set, EndDialog would turn away
  // every end while the loop exists.
  ended_ = false;
  if (loop_) {
    if (InitControls()) {
      g_running.push_back(this);
      sizeControl_->Show();
      // Has to precede placing: it hangs the root into the frame and sizes it, and PlaceDialog
      // then fits the layers inside that root.
      ShowFrame();
      sizeControl_->SetFocus();
      PlaceDialog(position, size);
      // An observer may answer in the user's place.
      if (std::optional<int> answer = zx::vortal::ReportDialogShown(observed_)) EndDialog(*answer);
      // If the end has already come, the loop must not start: EndDialog would ignore any further
      // end, and nothing else here stops the loop.
      if (!ended_) loop_->Run();
      g_running.erase(std::remove(g_running.begin(), g_running.end(), this), g_running.end());
      // The loop stopped without an accepted EndDialog, so the dialog is taken down now with the
      // result it has.
      if (controller_) EndDialog(result_);
      if (sizeControl_) sizeControl_->Hide();
    } else {
      UninitControls();
    }
    loop_->Release();
    loop_ = nullptr;
    zx::vortal::ReportDialogEnded(observed_, result_);
  }
  app->RemoveHook(HookThunk, this);
  return result_;
}

void CModalDlg::EndDialog(int result) {
  // A second end before the loop unwinds (a late Escape) changes nothing.
  if (ended_ && loop_) return;
  // A refusal leaves everything as it was, and the dialog keeps running.
  if (!CanEnd(result)) return;
  ended_ = true;
  result_ = result;
  // The frame is cleared before OnOK or OnCancel runs, and the loop is stopped last. Any result
  // other than kDlgOk goes to OnCancel, the close button's 8 included.
  UninitControls();
  if (result == kDlgOk) OnOK();
  else OnCancel();
  if (loop_) loop_->End(result);
}

void CModalDlg::PlaceDialog(const DlgPoint* position, const DlgSize* size) {
  if (!sizeControl_) return;
  // The frame may have grown since the layouts were loaded: the layers above
  // the box cover it again, or a box placed past their old size would take
  // no pointer there.
  Ref<Control> holder = Ref<Control>::Adopt(FindIn(baseRoot_, L"pb_modaldlg"));
  std::vector<Ref<Control>> layers;
  for (Ref<Control> c = Ref<Control>::Adopt(sizeControl_->Parent()); c && holder && c.get() != holder.get();
       c = Ref<Control>::Adopt(c->Parent()))
    layers.push_back(c);
  // Collected from the box upwards but filled from the outside in, because FillParent copies the
  // parent's size and that must be right first.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) FillParent(it->get());
  double left = 0, top = 0;
  if (position) {
    left = position->x;
    top = position->y;
  } else if (frame_) {
    // Halves are cut off and a box larger than the frame starts at 0. In a frame 738 high, a box
    // 201 high gets top 268.
    left = std::max(0, static_cast<int>((frame_->Width() - sizeControl_->Width()) / 2));
    top = std::max(0, static_cast<int>((frame_->Height() - sizeControl_->Height()) / 2));
  }
  // The engine settles a size set at once: the height goes first, so that the
  // re-wrap the width causes grows the height as given rather than being undone.
  if (size) {
    // A side of zero or less is taken as not given and keeps its present value.
    if (size->cy > 0.000001) sizeControl_->SetHeight(size->cy);
    if (size->cx > 0.000001) sizeControl_->SetWidth(size->cx);
  }
  sizeControl_->SetLeft(left);
  sizeControl_->SetTop(top);
}

// ---- CModalMsgBox ----

namespace {

// One index stands for the same button in this table, the results, the Chinese texts and buttons_.
// The fifth button is never shown or bound, so its result 0 is only a filler.
const wchar_t* const kButtonNames[5] = {L"butn_ok", L"butn_cancel", L"butn_Y", L"butn_N", L"butn_Y_all"};
const int kButtonResults[5] = {kDlgOk, kDlgCancel, kDlgYes, kDlgNo, 0};
// The standard texts in Chinese, for a question in Chinese.
const wchar_t* const kChineseTexts[5] = {L"确定", L"取消", L"是", L"否", L"全部是"};
// Room beside a button's text, in layout units.
constexpr int kButtonPadding = 12;

}  // namespace

CModalMsgBox::CModalMsgBox() : CModalDlg(L"MessageBox.xml") {}

CModalMsgBox::~CModalMsgBox() {
  for (Control*& b : buttons_) Keep(b, nullptr);
  Keep(text_, nullptr);
}

// Returns the number of wrapped lines times the height of one line, and one line's height for an
// empty text or a width that is not positive.
int WrappedTextHeight(Control* control, const std::wstring& text, double width) {
  int lineW = 0, lineH = 0;
  control->MeasureText(L"Ag", 1.0, &lineW, &lineH);
  if (text.empty() || width <= 0) return lineH;
  // Greedy word wrap as the engine draws it: break at spaces, and inside a
  // word that is wider than the line.
  int lines = 0;
  size_t pos = 0;
  auto fits = [&](const std::wstring& s) {
    int w = 0, h = 0;
    control->MeasureText(s.c_str(), 1.0, &w, &h);
    return w <= width;
  };
  while (pos < text.size()) {
    if (text[pos] == L'\n') {
      ++lines;
      ++pos;
      continue;
    }
    std::wstring line;
    size_t end = pos;
    while (end < text.size() && text[end] != L'\n') {
      size_t wordEnd = end;
      while (wordEnd < text.size() && text[wordEnd] != L' ' && text[wordEnd] != L'\n') ++wordEnd;
      while (wordEnd < text.size() && text[wordEnd] == L' ') ++wordEnd;
      std::wstring candidate = line + text.substr(end, wordEnd - end);
      std::wstring trimmed = candidate;
      while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
      // Trailing spaces do not count towards the width. With every character 10 wide and a width
      // of 70, "one two three" wraps after "one two", which just fits, and makes 2 lines.
      if (fits(trimmed)) {
        line = candidate;
        end = wordEnd;
        continue;
      }
      // The word that did not fit starts the next line, as `end` still points at its first letter.
      if (!line.empty()) break;
      // A word wider than the line breaks between characters.
      size_t k = end;
      while (k < wordEnd && fits(line + text[k])) line.push_back(text[k++]);
      // Takes one character even when none fits; otherwise `pos` would stand still and the outer
      // loop would never finish.
      if (k == end) ++k;
      end = k;
      break;
    }
    ++lines;
    pos = end;
    // The newline belongs to the line it ends, so one met at the top of the loop is an empty line:
    // "a", two newlines and "b" make 3 lines, while "a" with one newline makes 1.
    if (pos < text.size() && text[pos] == L'\n') ++pos;
  }
  return std::max(1, lines) * lineH;
}

bool CModalMsgBox::InitControls() {
  if (!CModalDlg::InitControls()) return false;
  for (int i = 0; i < 5; ++i) {
    Ref<Control> b = Ref<Control>::Adopt(FindIn(baseRoot_, kButtonNames[i]));
    Keep(buttons_[i], b.get());
  }
  const int s = style_;
  // OK depends on the whole style value, the others on its low bits. 0x20 shows OK alone; 0x24
  // equals none of the listed values and shows Yes and No by its bit 4.
  const bool show[5] = {s == 0 || s == 1 || s == 2 || s == 0x10 || s == 0x20 || s == 0x30 || s == 0x40,
                        (s & 3) != 0, (s & 7) != 0, (s & 7) != 0, false};
  for (int i = 0; i < 5; ++i)
    if (buttons_[i]) buttons_[i]->SetVisible(show[i]);
  for (int i = 0; i < 4; ++i)
    if (buttons_[i]) buttons_[i]->Bind(zx::vortal::kEvClick, this, ButtonThunk);
  if (Ref<Control> caption = Ref<Control>::Adopt(FindIn(baseRoot_, L"txt_Caption")))
    caption->SetText(caption_.c_str());
  Ref<Control> text = Ref<Control>::Adopt(FindIn(baseRoot_, L"txt_Dialog"));
  Keep(text_, text.get());
  if (text_) {
    // The text is set before the box listens: the first height it hears is a re-wrap.
    text_->SetText(message_.c_str());
    text_->Bind(zx::vortal::kEvNotify, this, WrapThunk);
    text_->SetHeight(WrappedTextHeight(text_, message_, text_->Width()));
    // Bound only after the first fit, so that height does not reach OnTextSized and the box does
    // not grow for it.
    text_->Bind(zx::vortal::kEvNotify, this, TextThunk);
  }
  if (Ref<Control> icon = Ref<Control>::Adopt(FindIn(baseRoot_, L"img_Message"))) {
    // The bits are tested in this order, so 0x30, which holds both 0x10 and 0x20, gets the warning
    // icon.
    const wchar_t* file = (s & 0x10) ? L"UI/icon_warning.png"
                          : (s & 0x20) ? L"UI/icon_doubt.png"
                          : (s & 0x40) ? L"UI/icon_info.png"
                                       : nullptr;
    if (file && icon->SetImageFile(ProgramFile(file))) icon->Show();
    else icon->Hide();
  }
  // The buttons speak the language of the question, and grow to their texts.
  const bool chinese = zx::ChineseText(message_.empty() ? caption_ : message_);
  // Callers can name only these three. Their text wins over the Chinese one, and a button with
  // neither keeps the layout's text.
  const std::wstring* texts[3] = {&okText_, &cancelText_, &yesText_};
  for (int i = 0; i < 5; ++i) {
    if (!buttons_[i]) continue;
    if (i < 3 && !texts[i]->empty()) buttons_[i]->SetText(texts[i]->c_str());
    else if (chinese) buttons_[i]->SetText(kChineseTexts[i]);
    int w = 0, h = 0;
    buttons_[i]->MeasureText(buttons_[i]->Text().c_str(), 1.0, &w, &h);
    // Buttons only ever widen here: a text 70 wide needs 94, so a button of 80 becomes 94 and one
    // of 100 stays.
    if (w + 2 * kButtonPadding > buttons_[i]->Width()) buttons_[i]->SetWidth(w + 2 * kButtonPadding);
  }
  return true;
}

// Only Enter is treated differently from the base: it presses the focused button if that is one of
// the shown ones, else the default.
void CModalMsgBox::OnHookEvent(Control* sender, EventParam* param) {
  if (!param || param->id != zx::vortal::kEvKeyDown || param->keyCode != 13) {
    CModalDlg::OnHookEvent(sender, param);
    return;
  }
  param->handled = true;
  // The shown buttons in the box's order; the default is the first, or the
  // second with 0x100, as the desktop's boxes have it.
  static constexpr int kOrder[4] = {0, 2, 3, 1};  // OK, Yes, No, Cancel
  std::vector<int> shown;
  for (int i : kOrder)
    if (buttons_[i] && buttons_[i]->IsVisible()) shown.push_back(i);
  zx::vortal::Application* app = zx::vortal::Application::Current();
  Ref<Control> focus = app ? Ref<Control>::Adopt(app->Focus()) : Ref<Control>();
  for (int i : shown)
    if (focus.get() == buttons_[i]) return EndDialog(kButtonResults[i]);
  if (shown.empty()) return EndDialog(kDlgOk);
  // Style 0x124 shows Yes and No and makes No the default. With a single button shown, 0x100 has
  // no effect.
  const size_t at = (style_ & 0x100) && shown.size() > 1 ? 1 : 0;
  EndDialog(kButtonResults[shown[at]]);
}

// The bindings carry this object, so they are all removed before the box can be freed. The null
// checks matter because DoModal also comes here after a failed load.
void CModalMsgBox::UninitControls() {
  for (int i = 0; i < 4; ++i)
    if (buttons_[i]) buttons_[i]->Unbind(zx::vortal::kEvClick, this, ButtonThunk);
  if (text_) {
    text_->Unbind(zx::vortal::kEvNotify, this, WrapThunk);
    text_->Unbind(zx::vortal::kEvNotify, this, TextThunk);
  }
  HideFrame();
}

int CModalMsgBox::Show(const wchar_t* caption, const wchar_t* text, int style, intptr_t, const DlgPoint* position,
                       const DlgSize* size) {
  caption_ = caption ? caption : L"Zentrix Craftory";
  message_ = text ? text : L"";
  style_ = style;
  // Filled in before DoModal, which passes this record to the observer when the box is shown and
  // again when it has ended.
  observed_.kind = zx::vortal::DialogKind::MessageBox;
  observed_.caption = caption_;
  observed_.text = message_;
  observed_.style = static_cast<uint32_t>(style);
  return DoModal(position, size);
}

void CModalMsgBox::ButtonThunk(void* context, Control* sender, EventParam*) {
  static_cast<CModalMsgBox*>(context)->OnButton(sender);
}

void CModalMsgBox::OnButton(Control* sender) {
  for (int i = 0; i < 4; ++i)
    if (sender && sender == buttons_[i]) {
      EndDialog(kButtonResults[i]);
      return;
    }
}

void CModalMsgBox::TextThunk(void* context, Control* sender, EventParam* param) {
  static_cast<CModalMsgBox*>(context)->OnTextSized(sender, param);
}

// The engine sizes a text by its unwrapped extent: this keeps the height of
// the wrapping text fitted to its width.
void CModalMsgBox::WrapThunk(void* context, Control* sender, EventParam* param) {
  // Only width changes count: the SetHeight below changes the height, and reacting to that could
  // call this again from within itself.
  if (param->code != zx::vortal::kNotifyWidth) return;
  auto* self = static_cast<CModalMsgBox*>(context);
  sender->SetHeight(WrappedTextHeight(sender, self->message_, sender->Width()));
}

void CModalMsgBox::OnTextSized(Control* sender, EventParam* param) {
  if (param->code == zx::vortal::kNotifyWidth) {
    lastWidth_ = static_cast<int>(sender->Width());
  } else if (param->code == zx::vortal::kNotifyHeight) {
    int height = static_cast<int>(sender->Height());
    // The box grows by as much as the text did: from 20 to 60 adds 40. A shrinking text only
    // updates lastHeight_ and leaves the box as it is.
    int grow = height - lastHeight_;
    lastHeight_ = height;
    if (grow >= 1 && sizeControl_) sizeControl_->SetHeight(sizeControl_->Height() + grow);
  }
}

int ShowMessageBox(void*, const wchar_t* caption, const wchar_t* text, int style, intptr_t unused,
                   const DlgPoint* position, const DlgSize* size, const wchar_t* okText, const wchar_t* yesText,
                   const wchar_t* cancelText) {
  auto* box = new CModalMsgBox();
  // The texts have to be set before Show, since InitControls reads them while the box is being
  // opened.
  if (okText) box->SetOkText(okText);
  if (cancelText) box->SetCancelText(cancelText);
  if (yesText) box->SetThirdText(yesText);
  int result = box->Show(caption, text, style, unused, position, size);
  box->Release();
  return result;
}
