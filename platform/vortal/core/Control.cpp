/*
 * Implements the control tree: building and searching it, copying it, and the setters and getters
 * for state, geometry, look, bindings and widget values. Everything lives in the ControlData
 * behind d_. A parent holds a reference on its children, while the pointer back to the parent is
 * plain. Setters store a value and call Invalidate, with true when the change can move or resize
 * something and false when repainting is enough. Layout is lazy: geometry getters, and a few
 * setters that must take effect at once, run EnsureLayout first. Functions here that return a
 * Control, Window or Image pointer hand the caller a reference to release.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ControlData.h"
#include "core/PopupService.h"
#include "core/WindowData.h"

namespace zx::vortal {

using detail::ControlData;

// The switch has no default label, so a compiler that checks enum switches can report a new Kind
// left out here. A value outside the enum falls through to "?", so the result is never null.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Layout: return "layout";
    case Kind::Panel: return "panel";
    case Kind::Stack: return "stack";
    case Kind::GridPanel: return "gridpanel";
    case Kind::Label: return "label";
    case Kind::Button: return "button";
    case Kind::CheckBox: return "checkbox";
    case Kind::Edit: return "edit";
    case Kind::Combo: return "combo";
    case Kind::Slider: return "slider";
    case Kind::Image: return "image";
    case Kind::PicView: return "picview";
    case Kind::Grid: return "grid";
    case Kind::Menu: return "menu";
    case Kind::Web: return "web";
    case Kind::Item: return "item";
  }
  return "?";
}

Control::Control(Kind kind) : d_(std::make_unique<ControlData>(this, kind)) {
  if (kind == Kind::CheckBox) d_->checkable = true;
  if (kind == Kind::Stack || kind == Kind::Layout) d_->mouse = -1;
  // Each of these blocks exists only for its own kind. Code such as SetImage and CloneTree tests
  // the pointer instead of the kind, so the block has to be there from construction on.
  if (kind == Kind::Grid) d_->grid = std::make_unique<detail::GridData>();
  if (kind == Kind::PicView) d_->pic = std::make_unique<detail::PicData>();
  if (kind == Kind::Web) d_->web = std::make_unique<detail::WebData>();
}

Control::~Control() {
  // The drawing can outlive the control, so its pointer back is cleared before the control goes.
  if (d_->pic && d_->pic->drawing) d_->pic->drawing->control_ = nullptr;
  for (Control* c : d_->children) {
    // Someone else may still hold the child. Its parent pointer is cleared before the release so
    // that a surviving child becomes a tree of its own and does not point at a destroyed parent.
    c->d_->parent = nullptr;
    c->Release();
  }
}

Kind Control::GetKind() const { return d_->kind; }
const std::wstring& Control::Name() const { return d_->name; }

// Adds a reference for the caller when there is a parent; a control without one gives null and
// nothing to release.
Control* Control::Parent() {
  if (d_->parent) d_->parent->AddRef();
  return d_->parent;
}

size_t Control::ChildCount() const { return d_->children.size(); }

Control* Control::ChildAt(size_t index) {
  if (index >= d_->children.size()) return nullptr;
  d_->children[index]->AddRef();
  return d_->children[index];
}

// Searches depth first in child order and returns an unreferenced pointer. With children A and B,
// a match deep inside A wins over B itself. The starting control is not compared.
static Control* FindIn(Control* c, const std::wstring& name) {
  for (Control* child : c->Data()->children) {
    if (child->Data()->name == name) return child;
    if (Control* f = FindIn(child, name)) return f;
  }
  return nullptr;
}

Control* Control::Find(const std::wstring& name, bool* found) {
  // Unnamed controls have an empty name, so searching for an empty string would return the first
  // of them; it finds nothing instead.
  Control* f = name.empty() ? nullptr : FindIn(this, name);
  if (found) *found = f != nullptr;
  if (f) f->AddRef();
  return f;
}

bool Control::InsertChild(Control* child, int index) {
  // Keeps the tree a tree: a child has one parent at most, and an ancestor of this control cannot
  // go below it, which would close a loop that the parent walks never leave. A control still
  // marked as a UI's root is refused too; InsertUi clears that mark first.
  if (!child || child == this || child->d_->parent || child->d_->ui || IsChildOf(child)) return false;
  auto& kids = d_->children;
  // A negative index or one past the end appends: with three children, -1 and 7 both give 3, while
  // 1 puts the child before the second one.
  size_t at = (index < 0 || static_cast<size_t>(index) > kids.size()) ? kids.size() : static_cast<size_t>(index);
  // This reference belongs to the children list; RemoveChild or the destructor gives it back.
  child->AddRef();
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), child);
  child->d_->parent = this;
  if (!child->d_->designSet) {
    // Written for the content box the parent has now.
    detail::EnsureLayout(this);
    // The content width is the laid-out width less this control's own margins, never below zero:
    // 200 with margins of 10 and 10 gives 180. It is taken once, and the child keeps it even if it
    // is later removed and inserted elsewhere.
    child->d_->designW = std::max(0.0, d_->rw - d_->margin.left - d_->margin.right);
    child->d_->designH = std::max(0.0, d_->rh - d_->margin.top - d_->margin.bottom);
    child->d_->designSet = true;
  }
  detail::Invalidate(this, true);
  return true;
}

// Inserts the root of a UI as a child. A root that already has a parent is refused before anything
// on it is changed.
bool Control::InsertUi(Ui* ui, int index) {
  if (!ui || !ui->root_) return false;
  Control* root = ui->root_;
  if (root->d_->parent) return false;
  // InsertChild refuses a control whose ui is set, so the mark is lifted for the call and put back
  // below if the insertion fails.
  root->d_->ui = nullptr;
  if (!root->d_->designSet) {
    // A layout fills its container as it fills a window: its anchored
    // distances are the ones its declared size gives, not the ones of
    // whatever size the container has when it is inserted.
    root->d_->anchor = detail::kAnchorL | detail::kAnchorT | detail::kAnchorR | detail::kAnchorB;
    // Makes the distance to the right edge zero: left 10 and width 300 give a design width of 310,
    // and 310 - 10 - 300 = 0. Setting designSet also keeps InsertChild from putting the
    // container's present size here.
    root->d_->designW = root->d_->left + root->d_->width;
    root->d_->designH = root->d_->top + root->d_->height;
    root->d_->designSet = true;
  }
  bool ok = InsertChild(root, index);
  root->d_->ui = ok ? nullptr : ui;
  if (!ok) {
    root->d_->anchor = detail::kAnchorL | detail::kAnchorT;
    root->d_->designSet = false;
  }
  if (ok) {
    // The UI keeps its root, now a child here.
    ui->root_ = root;
  }
  return ok;
}

bool Control::RemoveChild(Control* child) {
  if (!child) return false;
  auto& kids = d_->children;
  auto it = std::find(kids.begin(), kids.end(), child);
  if (it == kids.end()) return false;
  // Runs while the child still hangs in the tree, because hover, press and focus are cleared in
  // the window that holds it, and the child belongs to that window only through its parents.
  detail::ForgetSubtree(child);
  kids.erase(it);
  child->d_->parent = nullptr;
  child->d_->laidOut = false;
  detail::Invalidate(this, true);
  // Comes last, since it may destroy the child when the tree held the final reference.
  child->Release();
  return true;
}

// Builds a detached deep copy and returns it with its creation reference. Attributes are listed by
// hand, so a new field of ControlData that clones should carry has to be added here.
static Control* CloneTree(const Control* src) {
  const ControlData& s = *src->Data();
  Control* c = ControlData::Make(s.kind);
  ControlData& d = *c->Data();
  // Copy every attribute but the tree, the window, state and bindings.
  d.name = s.name;
  d.left = s.left; d.top = s.top; d.width = s.width; d.height = s.height;
  d.hasWidth = s.hasWidth; d.hasHeight = s.hasHeight; d.anchor = s.anchor;
  d.designW = s.designW; d.designH = s.designH; d.designSet = s.designSet;
  d.margin = s.margin; d.autosize = s.autosize; d.row = s.row; d.column = s.column;
  d.visible = s.visible; d.enabled = s.enabled; d.checked = s.checked; d.checkable = s.checkable;
  d.mouse = s.mouse; d.cursor = s.cursor;
  d.background = s.background; d.image = s.image; d.slice = s.slice;
  d.text = s.text; d.color = s.color; d.font = s.font; d.fontSize = s.fontSize; d.weight = s.weight;
  d.italic = s.italic; d.align = s.align; d.valign = s.valign; d.trim = s.trim; d.wrap = s.wrap;
  d.vertical = s.vertical; d.spacing = s.spacing; d.columns = s.columns; d.rows = s.rows;
  d.password = s.password; d.multiline = s.multiline; d.maxLength = s.maxLength; d.comboItems = s.comboItems;
  // The copy starts with the caret after the last character, nothing selected and nothing to undo.
  d.edit.caret = d.edit.anchor = d.text.size();
  d.minimum = s.minimum; d.maximum = s.maximum; d.step = s.step; d.pageStep = s.pageStep; d.value = s.value;
  // The template is cloned as well, so changing the copy's template leaves the source's alone.
  // Adopt takes over the clone's creation reference without adding another.
  d.itemTemplate = s.itemTemplate ? Ref<Control>::Adopt(CloneTree(s.itemTemplate.get())) : Ref<Control>();
  // The constructor made d.grid because the kind is the same. Only the options are carried over;
  // the rest of the grid's data starts fresh.
  if (s.grid) d.grid->options = s.grid->options;
  d.itemValue = s.itemValue; d.tip = s.tip; d.itemFlags = s.itemFlags; d.opacity = s.opacity;
  for (Control* child : s.children) {
    if (child->Data()->gridIndex >= 0) continue;  // a grid's cells are made anew
    // The creation reference of the clone becomes the one the children list holds, so no AddRef is
    // needed here.
    Control* k = CloneTree(child);
    k->Data()->parent = c;
    d.children.push_back(k);
  }
  return c;
}

Control* Control::Clone() { return CloneTree(this); }

// True at any depth below the ancestor, but a control is not a child of itself; InsertChild tests
// that case separately.
bool Control::IsChildOf(const Control* ancestor) const {
  if (!ancestor) return false;
  for (const Control* p = d_->parent; p; p = p->d_->parent)
    if (p == ancestor) return true;
  return false;
}

Window* Control::GetWindow() {
  Window* w = detail::WindowOf(this);
  if (w) w->AddRef();
  return w;
}

// ---- State ----
void Control::Show() { SetVisible(true); }
void Control::Hide() { SetVisible(false); }

void Control::SetVisible(bool visible) {
  if (d_->visible == visible) return;
  d_->visible = visible;
  // A hidden control must not keep hover, press or focus, nor may anything below it.
  if (!visible) detail::ForgetSubtree(this);
  detail::Invalidate(this, true);
}

// Every control up to the top must be visible, so a child can be shown itself and still give false
// under a hidden parent. IsShownItself reads just the own flag.
bool Control::IsVisible() const {
  for (const Control* c = this; c; c = c->d_->parent)
    if (!c->d_->visible) return false;
  return true;
}

bool Control::IsShownItself() const { return d_->visible; }

void Control::Enable(bool enabled) {
  if (d_->enabled == enabled) return;
  d_->enabled = enabled;
  detail::Invalidate(this, false);
}

// Disabling a parent disables the whole subtree without touching the children's flags, so they get
// their own state back when the parent is enabled again.
bool Control::IsEnabled() const {
  for (const Control* c = this; c; c = c->d_->parent)
    if (!c->d_->enabled) return false;
  return true;
}

void Control::SetChecked(bool checked) {
  if (d_->checked == checked) return;
  d_->checked = checked;
  detail::Invalidate(this, false);
}
bool Control::IsChecked() const { return d_->checked; }
void Control::SetCheckable(bool checkable) { d_->checkable = checkable; }
bool Control::IsPointerOver() const { return d_->hover; }
bool Control::IsPressed() const { return d_->pressed; }

void Control::SetFocus() {
  if (Application* app = Application::Current()) app->SetFocusControl(this);
}

bool Control::MoveFocusWithin(bool back) {
  Window* w = detail::WindowOf(this);
  return w && w->Data()->MoveFocus(back, this);
}

void Control::SetCursor(int cursor) { d_->cursor = cursor; }
int Control::GetCursor() const { return d_->cursor; }

// ---- Geometry ----
double Control::Left() { detail::EnsureLayout(this); return d_->rx; }
// Returns the laid-out place, relative to the parent's content box. It can differ from what SetTop
// was given, since anchors and autosizing take part.
double Control::Top() { detail::EnsureLayout(this); return d_->ry; }
double Control::Width() { detail::EnsureLayout(this); return d_->rw; }
double Control::Height() { detail::EnsureLayout(this); return d_->rh; }

void Control::SetLeft(double v) {
  d_->left = v;
  if ((d_->anchor & detail::kAnchorR) && !(d_->anchor & detail::kAnchorL)) d_->anchor |= detail::kAnchorL;
  detail::Invalidate(this, true);
}
void Control::SetTop(double v) {
  d_->top = v;
  detail::Invalidate(this, true);
}
// An explicit width ends autosizing on that axis. A control anchored left and right loses the
// right anchor: with all four set, 15 becomes 11.
void Control::SetWidth(double v) {
  d_->width = v;
  d_->hasWidth = true;
  d_->autosize &= ~detail::kAutoW;
  // Stretching would undo the set: the width stands as given.
  if ((d_->anchor & (detail::kAnchorL | detail::kAnchorR)) == (detail::kAnchorL | detail::kAnchorR))
    d_->anchor &= ~detail::kAnchorR;
  detail::Invalidate(this, true);
  // Lays out now, so that the geometry notifications have gone out when the call returns.
  detail::EnsureLayout(this);
}
// The vertical twin of SetWidth: with top and bottom both anchored the bottom one is dropped, so
// 15 becomes 7.
void Control::SetHeight(double v) {
  d_->height = v;
  d_->hasHeight = true;
  d_->autosize &= ~detail::kAutoH;
  if ((d_->anchor & (detail::kAnchorT | detail::kAnchorB)) == (detail::kAnchorT | detail::kAnchorB))
    d_->anchor &= ~detail::kAnchorB;
  detail::Invalidate(this, true);
  detail::EnsureLayout(this);
}
void Control::SetMargin(const Margins& m) {
  d_->margin = m;
  detail::Invalidate(this, true);
}
Margins Control::GetMargin() const { return d_->margin; }

// Position within the window and size, in layout units, not pixels. Null pointers are skipped.
void Control::WindowRect(double* x, double* y, double* w, double* h) {
  detail::EnsureLayout(this);
  if (x) *x = d_->wx;
  if (y) *y = d_->wy;
  if (w) *w = d_->rw;
  if (h) *h = d_->rh;
}

void Control::MeasuredSize(int* width, int* height) {
  detail::EnsureLayout(this);
  double s = detail::ScaleOf(this);
  // Rounds up so that the content fits, but first takes off a tiny amount to absorb floating-point
  // noise: 100 units at scale 1.1 come out slightly above 110 and would otherwise give 111. A true
  // fraction still rounds up, 31.5 to 32.
  if (width) *width = static_cast<int>(std::ceil(d_->rw * s - 1e-9));
  if (height) *height = static_cast<int>(std::ceil(d_->rh * s - 1e-9));
}

// Forces a layout even when nothing was changed. The argument is ignored.
void Control::Relayout(int) {
  detail::Invalidate(this, true);
  detail::EnsureLayout(this);
}

// ---- Look ----
void Control::SetBackground(uint32_t argb) {
  d_->background.normal = argb;
  detail::Invalidate(this, false);
}
// Gives 0 both when no background is set and when 0 was set explicitly.
uint32_t Control::GetBackground() const { return d_->background.normal.value_or(0); }

void Control::SetText(const wchar_t* text) {
  d_->text = text ? text : L"";
  // The old caret and selection may lie past the end of the new text, so they are reset after the
  // text is stored.
  if (d_->kind == Kind::Edit) detail::EditReset(this);
  // New text can change the size only of an autosized control; others just repaint.
  bool sized = d_->autosize != 0;
  detail::Invalidate(this, sized);
  if (sized) detail::EnsureLayout(this);
}

// With a null buffer, returns the length without the terminator, so the caller needs room for one
// more. Otherwise it copies what fits and returns the count copied: "hello" into a buffer of 4
// gives "hel", a terminator and 3. A size of 0 writes nothing.
size_t Control::GetText(wchar_t* buffer, size_t size) const {
  const std::wstring& t = d_->text;
  if (!buffer) return t.size();
  if (size == 0) return 0;
  size_t n = std::min(t.size(), size - 1);
  std::wmemcpy(buffer, t.data(), n);
  buffer[n] = 0;
  return n;
}
std::wstring Control::Text() const { return d_->text; }

void Control::SetTextColor(uint32_t argb) { d_->color = argb; detail::Invalidate(this, false); }
void Control::SetFontFace(const wchar_t* face) { d_->font = face ? face : L""; detail::Invalidate(this, d_->autosize != 0); }
void Control::SetFontSize(double px) { d_->fontSize = px; detail::Invalidate(this, d_->autosize != 0); }
void Control::SetItalic(bool italic) { d_->italic = italic; detail::Invalidate(this, d_->autosize != 0); }
void Control::SetWeight(int code) { d_->weight = code; detail::Invalidate(this, d_->autosize != 0); }
void Control::SetAlign(int align) { d_->align = align; detail::Invalidate(this, false); }
void Control::SetVAlign(int align) { d_->valign = align; detail::Invalidate(this, false); }
void Control::SetTrimming(int trim) { d_->trim = trim; detail::Invalidate(this, false); }
void Control::SetWrapping(int wrap) { d_->wrap = wrap; detail::Invalidate(this, d_->autosize != 0); }

bool Control::SetImageFile(const std::filesystem::path& path) {
  Ref<Image> img = Ref<Image>::Adopt(Image::FromFile(path));
  // Runs even when no image came back, so a failed load also removes the previous picture; the
  // result tells the two cases apart.
  SetImage(img.get());
  return static_cast<bool>(img);
}

// Has no early return for the same pointer, because ImageChanged passes the current image again to
// refresh everything derived from its pixels.
void Control::SetImage(Image* image) {
  d_->image.normal = Ref<Image>::Share(image);
  if (d_->pic) d_->pic->DropScaled();  // the pixels may have changed in place
  bool sized = d_->autosize != 0;
  detail::Invalidate(this, sized);
  if (sized) detail::EnsureLayout(this);
}

Image* Control::GetImage() {
  Image* i = d_->image.normal.get();
  if (i) i->AddRef();
  return i;
}

void Control::ImageChanged() { SetImage(d_->image.normal.get()); }

// ---- Events ----
void Control::Bind(uint32_t id, void* context, EventCallback callback) {
  if (!callback) return;
  // The same triple bound twice is stored twice. Order of binding is kept.
  d_->bindings.push_back(std::make_shared<detail::Binding>(detail::Binding{id, context, callback}));
}

void Control::Unbind(uint32_t id, void* context, EventCallback callback) {
  auto& b = d_->bindings;
  // Drops every binding that matches all three values. The alive flag is cleared before the erase
  // because a binding is shared: whoever still holds it can see that it has ended.
  for (auto& x : b)
    if (x->id == id && x->context == context && x->callback == callback) x->alive = false;
  b.erase(std::remove_if(b.begin(), b.end(), [](const auto& x) { return !x->alive; }), b.end());
}

// ---- Stack and layout grid ----
void Control::SetOrientation(bool vertical) { d_->vertical = vertical; detail::Invalidate(this, true); }
void Control::SetSpacing(double spacing) { d_->spacing = spacing; detail::Invalidate(this, true); }
void Control::ClearColumns() { d_->columns.clear(); detail::Invalidate(this, true); }
void Control::ClearRows() { d_->rows.clear(); detail::Invalidate(this, true); }

// Grows the list with default records to reach the index, so setting 3 on an empty list makes four
// tracks. An index above 4096 is ignored, which bounds the allocation. The size field is written
// here, whatever the caller put in it.
static void SetTrack(std::vector<TrackRecord>& v, size_t index, const TrackRecord& r) {
  if (index > 4096) return;
  if (v.size() <= index) v.resize(index + 1);
  v[index] = r;
  v[index].size = sizeof(TrackRecord);
}
void Control::SetColumn(size_t index, const TrackRecord& r) { SetTrack(d_->columns, index, r); detail::Invalidate(this, true); }
void Control::SetRow(size_t index, const TrackRecord& r) { SetTrack(d_->rows, index, r); detail::Invalidate(this, true); }
bool Control::GetColumn(size_t index, TrackRecord* r) const {
  if (!r || index >= d_->columns.size()) return false;
  *r = d_->columns[index];
  return true;
}
bool Control::GetRow(size_t index, TrackRecord* r) const {
  if (!r || index >= d_->rows.size()) return false;
  *r = d_->rows[index];
  return true;
}

// ---- Edit, combo, slider ----
void Control::SetPassword(bool password) { d_->password = password; detail::Invalidate(this, false); }
void Control::ComboClear() { d_->comboItems.clear(); detail::Invalidate(this, false); }
void Control::ComboAdd(const wchar_t* text) { d_->comboItems.emplace_back(text ? text : L""); }
size_t Control::ComboCount() const { return d_->comboItems.size(); }
void Control::ComboDropDown(bool open) {
  if (open) detail::OpenComboList(this);
  else detail::CloseComboList(this);
}

void Control::SetRange(double minimum, double maximum) {
  d_->minimum = minimum;
  // A maximum below the minimum is raised to it, as std::clamp in SetValue needs ordered bounds: a
  // range of 50 to 20 becomes 50 to 50.
  d_->maximum = std::max(minimum, maximum);
  // Fits the present value into the new range: 80 becomes 60 when the range shrinks to 0 to 60.
  SetValue(d_->value);
}
void Control::SetStep(double step) { d_->step = step; }
void Control::SetPageStep(double step) { d_->pageStep = step; }
void Control::SetValue(double value) {
  d_->value = std::clamp(value, d_->minimum, d_->maximum);
  detail::Invalidate(this, false);
}
double Control::Value() const { return d_->value; }
double Control::Minimum() const { return d_->minimum; }
double Control::Maximum() const { return d_->maximum; }

}  // namespace zx::vortal
