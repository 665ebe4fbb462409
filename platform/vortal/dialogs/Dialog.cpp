/*
 * Builds dialogs from XML templates and runs them, modal or not, with one engine window for each
 * top-level dialog. Every dialog and control is a Node, found from its handle through one map.
 * Input reaches OnTopMessage, which picks the target node; Dispatch then calls that node's
 * swappable procedure, and controls report to their parent with WM_COMMAND or WM_NOTIFY. State
 * changes mark the top window for painting, and its painter later walks the node tree. Destroy
 * must take the nodes out of the map before the dialog's Data, which owns them, is deleted.
 */
#include "platform/Folders.h"
#include "platform/vortal/Dialog.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "core/EditClipboard.h"
#include "core/WindowData.h"
#include "platform/Clipboard.h"
#include "platform/Desktop.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Window.h"
#include "platform/vortal/WindowIcon.h"
#include "dialogs/ModalKind.h"

namespace zx::vortal {

void MeasureText(const FontDesc& font, const std::wstring& text, int* width, int* height);
// The text as PaintContext::DrawWrapped lays it out in that width.
void MeasureWrapped(const FontDesc& font, const std::wstring& text, int wrapWidth, int* width, int* height);

namespace {

constexpr uint32_t kStyleDialog = 0x80C80000;  // pop-up with caption and system menu
constexpr uint32_t kStyleBare = 0x80000000;    // pop-up alone
constexpr uint32_t kFace = 0xF0F0F0, kGrey = 0x808080;

// Computes a * b / c rounded to nearest, halves away from zero, with the product in 64 bits so
// that it can't overflow. 8 * 96 / 72 gives (768 + 36) / 72 = 11. The divisor must be positive.
int MulDivRound(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

}  // namespace

// One dialog or control: a platform window with a swappable procedure.
struct Node {
  Hwnd hwnd = nullptr;
  std::string kind;  // "dialog" or the control kind
  int id = 0;
  // Null for a top-level dialog; TopOf and the coordinate sums stop there.
  Node* parent = nullptr;
  std::vector<Node*> children;  // paint order
  int x = 0, y = 0, w = 0, h = 0;  // parent's client pixels
  bool visible = true, enabled = true, pressed = false;
  std::wstring text;
  intptr_t userData = 0;
  // Replaced by ctl::Subclass. When it is empty, Dispatch falls back to DefWindowProc.
  WindowProc proc;
  FontDesc font;
  bool isDefault = false, group = false, checked = false;
  // Progress in percent; ProgressSet keeps it within 0 to 100.
  int position = 0;
  std::vector<std::wstring> items;  // tab labels or list rows
  // A selection of -1 means none. The column width limits how much of each list row is painted.
  int selection = -1, columnWidth = 0;
  int firstRow = 0;  // list view: the top row shown
  std::wstring icon, file;
  Dialog* dialog = nullptr;  // for dialog nodes
};

struct Dialog::Data {
  Dialog* self = nullptr;
  DialogTemplate tmpl;
  DialogProc proc;
  // Base units of the dialog font in pixels: 4 horizontal dialog units make bx, 8 vertical ones
  // make by.
  int bx = 0, by = 0;
  Node* node = nullptr;  // the dialog's own node
  // The owner of the nodes. The handle map, the parent links and the children lists hold plain
  // pointers into it, so they must be cleared before it goes.
  std::vector<std::unique_ptr<Node>> nodes;  // the dialog's node and its controls
  Ref<Window> window;  // top-level only
  Ref<NestedLoop> loop;  // while modal
  // What RunModal returns: set by End, or by the answer of the dialog observer.
  int endCode = 0;
  CloseItem closeItem = CloseItem::Enabled;
  std::filesystem::path bigIcon;
  // The control that a button press went to. It receives the pointer messages, wherever the
  // pointer is, until the button is released.
  Node* capture = nullptr;
  // Kept as a handle and not a Node pointer, so that IsWindow can tell whether the control still
  // exists when the pointer leaves.
  Hwnd hover = nullptr;  // the control under the pointer, told when the pointer leaves it
  Node* focus = nullptr;  // the control that takes the keyboard (typing: an edit)
  std::wstring composing;  // an input method's text for the focused edit
  size_t composingCaret = 0;
  Node* caretNode = nullptr;  // the edit whose caret was drawn last, there
  int caretX = 0, caretY = 0, caretH = 0;
  bool showFocus = false;  // the keyboard has been used: the focus mark shows
  bool destroyed = false;
  bool dying = false;  // in the destructor: no more references taken
};

namespace {

// Handles of the living dialogs and controls. The entries own nothing, and there is no lock, so
// the map must stay on one thread.
std::map<Hwnd, Node*>& Nodes() {
  static std::map<Hwnd, Node*> nodes;
  return nodes;
}

// An unknown or destroyed handle gives null. The ctl functions rely on this to turn a stale handle
// into a default answer or no action.
Node* Find(Hwnd h) {
  auto it = Nodes().find(h);
  return it == Nodes().end() ? nullptr : it->second;
}

// Climbs through child dialogs as well, so the result is the dialog that has the window, not the
// nearest dialog. Null in gives null out.
Node* TopOf(Node* n) {
  while (n && n->parent) n = n->parent;
  return n;
}

// Schedules a repaint of the whole top window, since controls have no surface of their own. It
// does nothing while the top dialog has no window yet.
void MarkDirty(Node* n) {
  Node* top = TopOf(n);
  if (top && top->dialog && top->dialog->GetData()->window) {
    if (auto* wd = top->dialog->GetData()->window->Data()) wd->SchedulePaint();
  }
}

intptr_t Dispatch(Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  Node* n = Find(h);
  if (!n || !n->proc) return DefWindowProc(h, m, w, l);
  WindowProc proc = n->proc;  // a subclass may swap it while it runs
  return proc(h, m, w, l);
}

int TabHeaderHeight(const Node* n) { return n->font.pixelHeight + 8; }

// Painting and clicking both use these rectangles, so what is drawn is what can be hit. They lie
// side by side from x = 2: a label 30 pixels wide takes 2 to 44, and the next header starts at 44.
std::vector<PixelRect> TabHeaders(const Node* n) {
  std::vector<PixelRect> out;
  int x = 2;
  for (auto& t : n->items) {
    int tw, th;
    MeasureText(n->font, t, &tw, &th);
    out.push_back({x, 0, x + tw + 12, TabHeaderHeight(n)});
    x += tw + 12;
  }
  return out;
}

int ListRowHeight(const Node* n) { return n->font.pixelHeight + 4; }

// The 4 pixels are the list's margins: height 100 with rows of 16 shows 96 / 16 = 6. At least one
// row counts as shown, or ShowSelection would scroll a very low list past its own selection.
int ListRowsShown(const Node* n) { return std::max(1, (n->h - 4) / ListRowHeight(n)); }

// Scrolls a list view so that its selection is shown.
void ShowSelection(Node* n) {
  if (n->selection < 0) return;
  if (n->selection < n->firstRow) n->firstRow = n->selection;
  // With 6 rows shown from row 0, selecting row 8 makes the top row 8 - 6 + 1 = 3, so rows 3 to 8
  // are in view.
  if (n->selection >= n->firstRow + ListRowsShown(n)) n->firstRow = n->selection - ListRowsShown(n) + 1;
}

// Focus, caret and composition are kept once for each window, in the top-level dialog's Data;
// controls in child dialogs reach them through here.
Dialog::Data* TopData(Node* n) {
  Node* top = TopOf(n);
  return top && top->dialog ? top->dialog->GetData() : nullptr;
}

void Notify(Node* n, uint32_t code) {
  if (!n->parent) return;
  // The header lives on this stack frame, so a receiver may use the pointer in lParam only while
  // it handles the message.
  NotifyHeader hdr{n->hwnd, static_cast<uintptr_t>(n->id), code};
  SendMessage(n->parent->hwnd, WM_NOTIFY, static_cast<uintptr_t>(n->id), reinterpret_cast<intptr_t>(&hdr));
}

// The id and the code travel packed in wParam and the control's handle in lParam. A node without a
// parent has no one to tell.
void Command(Node* n, uint32_t code) {
  if (n->parent) SendMessage(n->parent->hwnd, WM_COMMAND, MakeCommandParam(n->id, code), reinterpret_cast<intptr_t>(n->hwnd));
}

// Draws in the control's own pixels: PaintTree has already moved the origin and set the clip. The
// look depends on the node's state alone, so a change shows once MarkDirty has scheduled a paint.
void PaintFace(Node* n, PaintContext& pc) {
  const PixelRect all{0, 0, n->w, n->h};
  pc.SetTextColor(n->enabled ? 0x000000 : kGrey);
  const std::string& k = n->kind;
  if (k == "button") {
    pc.Fill(all, n->pressed ? 0xCCE4F7 : 0xE1E1E1);
    pc.Frame(all, n->isDefault ? 0x0078D7 : 0xADADAD);
    if (n->isDefault) pc.Frame({1, 1, n->w - 1, n->h - 1}, 0x0078D7);
    pc.DrawCentred(all, n->text);
  } else if (k == "checkbox" || k == "radio") {
    // The mark is 13 pixels square and centred vertically; the text starts 4 pixels to its right.
    int s = 13, top = (n->h - s) / 2;
    cairo_t* cr = pc.Cairo();
    if (k == "radio") {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_arc(cr, s / 2.0, top + s / 2.0, s / 2.0 - 0.5, 0, 2 * M_PI);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      if (n->checked) {
        cairo_arc(cr, s / 2.0, top + s / 2.0, 3, 0, 2 * M_PI);
        cairo_fill(cr);
      }
    } else {
      pc.Fill({0, top, s, top + s}, 0xFFFFFF);
      pc.Frame({0, top, s, top + s}, 0x333333);
      if (n->checked) pc.Fill({3, top + 3, s - 3, top + s - 3}, 0x333333);
    }
    int tw, th;
    pc.Measure(n->text, &tw, &th);
    pc.TextOut(s + 4, (n->h - th) / 2, n->text);
  } else if (k == "label") {
    pc.DrawWrapped(all, n->text);
  } else if (k == "icon" || k == "image") {
    if (!n->file.empty()) {
      pc.Image(zx::ToPath(n->file), {0, 0, 1 << 15, 1 << 15}, all, -1);  // clipped to the picture's size
    } else if (k == "icon") {
      // Without a picture file an icon is a filled disc with a sign: "!" for a warning, "?" for a
      // question and "i" for any other name.
      uint32_t colour = n->icon == L"warning" ? 0xE0A000 : n->icon == L"question" ? 0x3070D0 : 0x2090E0;
      cairo_t* cr = pc.Cairo();
      cairo_set_source_rgb(cr, ((colour >> 16) & 255) / 255.0, ((colour >> 8) & 255) / 255.0, (colour & 255) / 255.0);
      cairo_arc(cr, n->w / 2.0, n->h / 2.0, std::min(n->w, n->h) / 2.0, 0, 2 * M_PI);
      cairo_fill(cr);
      pc.SetTextColor(0xFFFFFF);
      pc.DrawCentred(all, n->icon == L"warning" ? L"!" : n->icon == L"question" ? L"?" : L"i");
    }
  } else if (k == "frame") {
    // The border starts at half the font height so that it runs through the middle of the caption
    // line; the fill below then clears it behind the caption.
    int half = n->font.pixelHeight / 2;
    pc.Frame({0, half, n->w, n->h}, 0xADADAD);
    if (!n->text.empty()) {
      int tw, th;
      pc.Measure(n->text, &tw, &th);
      pc.Fill({6, 0, 10 + tw, th}, kFace);
      pc.TextOut(8, 0, n->text);
    }
  } else if (k == "progress") {
    pc.Fill(all, 0xE6E6E6);
    // The bar fills the inside of the border: a control 102 wide at position 50 is filled from 1
    // to 1 + 100 * 50 / 100 = 51.
    pc.Fill({1, 1, 1 + (n->w - 2) * n->position / 100, n->h - 1}, 0x06B025);
    pc.Frame(all, 0xBCBCBC);
  } else if (k == "tab") {
    int th = TabHeaderHeight(n);
    pc.Fill({0, th, n->w, n->h}, 0xFFFFFF);
    pc.Frame({0, th - 1, n->w, n->h}, 0xADADAD);
    auto heads = TabHeaders(n);
    for (size_t i = 0; i < heads.size(); ++i) {
      bool sel = static_cast<int>(i) == n->selection;
      PixelRect r = heads[i];
      // Headers that are not selected start 2 pixels lower, so the selected one stands out.
      if (!sel) r.top += 2;
      pc.Fill(r, sel ? 0xFFFFFF : 0xF0F0F0);
      pc.Frame(r, 0xADADAD);
      pc.DrawCentred(r, n->items[i]);
    }
  } else if (k == "listview") {
    pc.Fill(all, 0xFFFFFF);
    pc.Frame(all, 0x828790);
    // Rows are cut off at the column width or at the right border, whichever comes first.
    pc.Clip({1, 1, std::min(n->w - 1, 1 + n->columnWidth), n->h - 1});
    int row = ListRowHeight(n);
    for (int i = n->firstRow; i < static_cast<int>(n->items.size()); ++i) {
      // With rows of 16 and top row 3, row 5 is drawn at 2 + 2 * 16 = 34. The click handler in
      // DefaultProc inverts this formula, so the two must change together.
      const int y = 2 + (i - n->firstRow) * row;
      if (y >= n->h) break;
      pc.SetTextColor(i == n->selection ? 0xFFFFFF : 0x000000);
      if (i == n->selection) pc.Fill({1, y, n->w - 1, y + row}, 0x0078D7);
      pc.TextOut(4, y + 2, n->items[i]);
    }
    pc.ResetClip();
  } else if (k == "edit") {
    pc.Fill(all, n->enabled ? 0xFFFFFF : kFace);
    Dialog::Data* d = TopData(n);
    const bool focused = d && d->focus == n;
    pc.Frame(all, focused ? 0x0078D7 : 0x7A7A7A);
    // What an input method composes follows the text (the caret is at its
    // end), underlined, with its own caret.
    size_t inside = 0;
    const std::wstring composing = focused ? ctl::Composition(n->hwnd, &inside) : std::wstring();
    const std::wstring shown = n->text + composing;
    int tw, th;
    // An empty edit still needs a line height for its caret, so an "X" is measured in its place
    // and its width is dropped.
    pc.Measure(shown.empty() ? L"X" : shown, &tw, &th);
    if (shown.empty()) tw = 0;
    // The end of a long text stays in view, where the caret is.
    const int x = std::min(3, n->w - 5 - tw), y = (n->h - th) / 2;
    // A text 200 wide in an edit 100 wide starts at min(3, 100 - 5 - 200) = -105 and ends at 95,
    // which leaves room for the caret at 96. The clip hides the part to the left.
    pc.Clip({1, 1, n->w - 1, n->h - 1});
    pc.TextOut(x, y, shown);
    int caret = tw;
    if (!composing.empty()) {
      int before = 0, under = 0, unused = 0;
      if (!n->text.empty()) pc.Measure(n->text, &before, &unused);
      // The caret stands after the text and the composed characters before the input method's
      // caret. Both are measured as one string, as they are drawn.
      pc.Measure(n->text + composing.substr(0, inside), &under, &unused);
      caret = under;
      pc.Fill({x + before, y + th - 1, x + tw, y + th}, 0x000000);
    }
    if (focused) {
      pc.Fill({x + caret + 1, y, x + caret + 2, y + th}, 0x000000);
      // Painting is where the caret's place becomes known. It is stored here in the control's
      // pixels, for the window's caretAt to answer from.
      ctl::SetCaretPlace(n->hwnd, x + caret + 1, y, th);
    }
    pc.ResetClip();
  }
}

// Radio buttons of one group: from the nearest earlier group="1" up to the next.
void CheckRadio(Node* n) {
  // Needs a node with a parent. With radios A (group), B, C and D (group), checking B clears A and
  // C and leaves D alone. Other kinds of control inside the range are passed over.
  auto& sib = n->parent->children;
  auto it = std::find(sib.begin(), sib.end(), n);
  auto first = it;
  while (first != sib.begin() && !(*first)->group) --first;
  for (auto j = first; j != sib.end(); ++j) {
    if (j != first && (*j)->group) break;
    if ((*j)->kind == "radio") (*j)->checked = *j == n;
  }
}

// Used by both SetFocus and the tab order, so a control that can't be reached with Tab can't be
// focused by a click either. Enabled and visible are checked elsewhere, by Usable.
bool TakesFocus(const Node* n) {
  const std::string& k = n->kind;
  return k == "edit" || k == "button" || k == "checkbox" || k == "radio" || k == "listview" || k == "tab";
}

// The right and bottom edges are outside. Coordinates may be negative, because a captured control
// also gets releases beyond its bounds.
bool Inside(Node* n, intptr_t l) {
  int x = PointParamX(l), y = PointParamY(l);
  return x >= 0 && y >= 0 && x < n->w && y < n->h;
}

}  // namespace

// ---- Templates ----

bool DialogTemplate::Parse(const std::string& xml, std::string* error) {
  // A failed parse can leave the template partly filled. Controls are appended and not replaced,
  // so each parse needs a fresh template.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The deleter frees the document on every return below. XML_PARSE_NONET keeps the parser from
  // fetching anything over the network.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "dialog.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return fail("not well-formed XML");
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // A dialog template is a layout file in dialog units: either root names it.
  if (!root || (xmlStrcmp(root->name, BAD_CAST "dialog") != 0 && xmlStrcmp(root->name, BAD_CAST "layout") != 0))
    return fail("the root element is not <dialog> or <layout units=\"dlu\">");
  // xmlGetProp returns a copy that must be freed. A missing attribute reads the same as an empty
  // one.
  auto attr = [](xmlNode* n, const char* name) -> std::string {
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  };
  // An absent attribute keeps the value already in *out and counts as success. Trailing characters
  // ("12px") and values outside 16 bits are refused.
  auto number = [&](xmlNode* n, const char* name, int* out) {
    std::string s = attr(n, name);
    if (s.empty()) return true;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < -32768 || v > 32767) return false;
    *out = static_cast<int>(v);
    return true;
  };
  if (attr(root, "units") != "dlu") return fail("units must be \"dlu\"");
  std::string font = attr(root, "font");
  if (!font.empty()) {
    // The last comma separates the size, so a face may contain commas itself: "A, B,9" gives face
    // "A, B" and 9 points.
    size_t comma = font.rfind(',');
    if (comma == std::string::npos) return fail("font must be \"FACE,POINTS\"");
    this->font.face = Utf8ToWide(font.substr(0, comma));
    // atoi gives 0 when no number follows the comma, and the range check refuses that.
    points = std::atoi(font.c_str() + comma + 1);
    if (points <= 0 || points > 72) return fail("bad font size");
  }
  // The height at 96 dots per inch: 9 points make 12 pixels. Build computes it again with the
  // display's scale.
  this->font.pixelHeight = MulDivRound(points, 96, 72);
  caption = Utf8ToWide(attr(root, "caption"));
  bare = attr(root, "frame") == "none";
  if (!number(root, "width", &width) || !number(root, "height", &height)) return fail("bad dialog size");
  // "dialog" is not in the list: a template can't nest dialogs, and child dialogs are made by
  // CreateChild.
  static const char* kinds[] = {"button", "checkbox", "radio", "label", "icon", "image", "frame", "progress", "tab", "listview", "edit"};
  for (xmlNode* n = root->children; n; n = n->next) {
    // Skips the white space and comments between elements, which libxml2 keeps as nodes of their
    // own.
    if (n->type != XML_ELEMENT_NODE) continue;
    ControlTemplate c;
    c.kind = reinterpret_cast<const char*>(n->name);
    if (std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return c.kind == k; }) == std::end(kinds))
      return fail("unknown control kind <" + c.kind + ">");
    if (!number(n, "id", &c.id) || !number(n, "left", &c.x) || !number(n, "top", &c.y) ||
        !number(n, "width", &c.width) || !number(n, "height", &c.height))
      return fail("bad number in <" + c.kind + ">");
    c.text = Utf8ToWide(attr(n, "text"));
    c.isDefault = attr(n, "default") == "1";
    c.group = attr(n, "group") == "1";
    c.icon = Utf8ToWide(attr(n, "icon"));
    c.file = Utf8ToWide(attr(n, "file"));
    controls.push_back(std::move(c));
  }
  return true;
}

bool DialogTemplate::Load(const std::filesystem::path& file, std::string* error) {
  // Binary mode hands the bytes to the XML parser unchanged, which leaves the encoding to it.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + file.string();
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), error);
}

// ---- Controls by handle ----

namespace ctl {

// The built-in behaviour of the control kinds. AddControls installs it, and Subclass returns it,
// so that a new procedure can pass on what it doesn't handle itself.
intptr_t DefaultProc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  Node* n = Find(h);
  if (!n) return DefWindowProc(h, m, w, l);
  switch (m) {
    case WM_PAINT:
      // wParam carries the PaintContext of the paint in progress; with zero there is nothing to
      // draw on.
      if (w) PaintFace(n, *reinterpret_cast<PaintContext*>(w));
      return 0;
    case WM_LBUTTONDOWN:
      if (n->kind == "button" || n->kind == "checkbox" || n->kind == "radio") {
        // A press changes only the look. The click is reported on release, so the user can still
        // move off the control and cancel it.
        n->pressed = true;
        MarkDirty(n);
      } else if (n->kind == "tab") {
        // The selection changes before the notification, so the handler reads the new page.
        // Clicking the page already selected reports nothing.
        auto heads = TabHeaders(n);
        int x = PointParamX(l), y = PointParamY(l);
        for (size_t i = 0; i < heads.size(); ++i)
          if (x >= heads[i].left && x < heads[i].right && y >= heads[i].top && y < heads[i].bottom &&
              static_cast<int>(i) != n->selection) {
            n->selection = static_cast<int>(i);
            MarkDirty(n);
            Notify(n, TCN_SELCHANGE);
          }
      } else if (n->kind == "listview") {
        // The inverse of the painting formula: y = 40 with rows of 16 and top row 3 gives 3 + 38 /
        // 16 = 5. Clicks in the top margin or below the last row leave the selection as it is.
        const int row = n->firstRow + (PointParamY(l) - 2) / ListRowHeight(n);
        if (PointParamY(l) >= 2 && row < static_cast<int>(n->items.size())) {
          n->selection = row;
          ShowSelection(n);
          MarkDirty(n);
          Notify(n, NM_CLICK);
        }
      } else if (n->kind == "edit") {
        ctl::SetFocus(h);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      // OnTopMessage sends a button-down ahead of this message, so the selection has already been
      // handled for this click.
      if (n->kind == "listview" && n->selection >= 0) Notify(n, NM_DBLCLK);
      return 0;
    case WM_CHAR:
      if (n->kind == "edit") {
        // Backspace takes the last character; other control characters are keys, not text.
        if (w == detail::kCtrlC) {
          // An edit has no partial selection, so the whole text is copied. Nothing changed, so no
          // EN_CHANGE follows.
          SetClipboardText(n->text);
          return 0;
        }
        if (w == detail::kCtrlV) {
          std::optional<std::wstring> pasted = GetClipboardText();
          // An empty clipboard, or one that PastableLine reduces to nothing, leaves the text alone
          // and reports no change.
          const std::wstring line = pasted ? detail::PastableLine(*pasted) : std::wstring();
          if (line.empty()) return 0;
          n->text += line;
        } else if (w == 8 && !n->text.empty()) {
          n->text.pop_back();
        } else if (w >= 32 && w != 127) {
          n->text.push_back(static_cast<wchar_t>(w));
        } else {
          return 0;
        }
        MarkDirty(n);
        // Sent after the text has changed, so the handler reads the new value. Typing and pasting
        // get here; ctl::SetText sends no EN_CHANGE.
        Command(n, EN_CHANGE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (n->pressed) {
        n->pressed = false;
        MarkDirty(n);
        // A release outside the control cancels the click: the pressed look is gone, but neither
        // the check nor the parent hears of it.
        if (!Inside(n, l)) return 0;
        if (n->kind == "checkbox") n->checked = !n->checked;
        if (n->kind == "radio") CheckRadio(n);
        // The check state is already updated for the handler. The node is not used after this
        // call, since a handler may close the dialog.
        Command(n, BN_CLICKED);
      }
      return 0;
  }
  return DefWindowProc(h, m, w, l);
}

std::wstring Kind(Hwnd h) { Node* n = Find(h); return n ? Utf8ToWide(n->kind) : L""; }
int Id(Hwnd h) { Node* n = Find(h); return n ? n->id : 0; }
Hwnd Parent(Hwnd h) { Node* n = Find(h); return n && n->parent ? n->parent->hwnd : nullptr; }
void SetText(Hwnd h, const std::wstring& text) {
  if (Node* n = Find(h)) {
    n->text = text;
    MarkDirty(n);
  }
}
std::wstring Text(Hwnd h) { Node* n = Find(h); return n ? n->text : L""; }
void Show(Hwnd h, bool shown) {
  Node* n = Find(h);
  if (!n) return;
  // A top-level dialog is shown and hidden through its window; its node's visible flag stays as it
  // is. IsShown therefore asks the window too.
  if (!n->parent && n->dialog) return n->dialog->Show(shown ? 5 : 0);
  n->visible = shown;
  MarkDirty(n);
}
bool IsShown(Hwnd h) {
  Node* n = Find(h);
  if (n && !n->parent && n->dialog) return n->dialog->GetData()->window->ShowState() != 0;
  return n && n->visible;
}
void Enable(Hwnd h, bool enabled) {
  Node* n = Find(h);
  if (!n) return;
  n->enabled = enabled;
  // A top-level dialog keeps two states in step: the node's, which Usable checks for its controls,
  // and the window's.
  if (!n->parent && n->dialog) n->dialog->GetData()->window->Enable(enabled);
  MarkDirty(n);
}
bool IsEnabled(Hwnd h) { Node* n = Find(h); return n && n->enabled; }
void Move(Hwnd h, int x, int y, int width, int height) {
  Node* n = Find(h);
  if (!n) return;
  // For a top-level dialog x and y are the window's place; for other nodes they are relative to
  // the parent.
  if (!n->parent && n->dialog) {
    Window* win = n->dialog->GetData()->window.get();
    win->Move(x, y);
    win->Resize(width, height);
  }
  n->x = x, n->y = y, n->w = std::max(0, width), n->h = std::max(0, height);
  MarkDirty(n);
}
PixelRect ClientRect(Hwnd h) { Node* n = Find(h); return n ? PixelRect{0, 0, n->w, n->h} : PixelRect{}; }
PixelRect WindowRect(Hwnd h) {
  Node* n = Find(h);
  if (!n) return {};
  // The top-level dialog is the origin of its own client pixels, so that a
  // control's place within its parent is the difference of the two.
  int x = 0, y = 0;
  // Adds up the offsets below the top dialog: a control at (10, 20) in a child dialog at (5, 30)
  // gives (15, 50).
  for (Node* p = n; p->parent; p = p->parent) x += p->x, y += p->y;
  return {x, y, x + n->w, y + n->h};
}
void SetCheck(Hwnd h, bool checked) {
  Node* n = Find(h);
  if (!n) return;
  // Checking a radio clears the others of its group; unchecking one changes that radio alone. The
  // parent gets no BN_CLICKED for either.
  if (n->kind == "radio" && checked) CheckRadio(n);
  else n->checked = checked;
  MarkDirty(n);
}
bool IsChecked(Hwnd h) { Node* n = Find(h); return n && n->checked; }
void SetUserData(Hwnd h, intptr_t value) { if (Node* n = Find(h)) n->userData = value; }
intptr_t UserData(Hwnd h) { Node* n = Find(h); return n ? n->userData : 0; }
void SetFont(Hwnd h, const FontDesc& font) {
  if (Node* n = Find(h)) {
    n->font = font;
    MarkDirty(n);
  }
}
FontDesc Font(Hwnd h) { Node* n = Find(h); return n ? n->font : FontDesc{}; }
void Invalidate(Hwnd h) { if (Node* n = Find(h)) MarkDirty(n); }

WindowProc Subclass(Hwnd h, WindowProc proc) {
  Node* n = Find(h);
  if (!n || !proc) return {};
  // The old procedure is handed to the caller, who must keep it to pass messages on. A call in
  // progress is not disturbed, since Dispatch runs a copy.
  WindowProc old = std::move(n->proc);
  n->proc = std::move(proc);
  return old;
}

int TabInsert(Hwnd h, int index, const std::wstring& text) {
  Node* n = Find(h);
  if (!n || n->kind != "tab") return -1;
  // An index past the end appends: 99 with three tabs becomes 3.
  index = std::clamp(index, 0, static_cast<int>(n->items.size()));
  n->items.insert(n->items.begin() + index, text);
  // The first tab becomes the selected one. A tab inserted at or before the selection moves the
  // index up by one, so the same page stays selected.
  if (n->selection < 0) n->selection = 0;
  else if (index <= n->selection && n->items.size() > 1) ++n->selection;
  MarkDirty(n);
  return index;
}
int TabCount(Hwnd h) { Node* n = Find(h); return n ? static_cast<int>(n->items.size()) : 0; }
int TabSelection(Hwnd h) { Node* n = Find(h); return n ? n->selection : -1; }
void TabSelect(Hwnd h, int index) {
  Node* n = Find(h);
  if (n && index >= 0 && index < static_cast<int>(n->items.size())) {
    n->selection = index;
    MarkDirty(n);
  }
}
// Converts between a tab control's rectangle and its page area. With a 12-pixel font the header is
// 20 high, so {0, 0, 200, 100} becomes {2, 22, 198, 98}; "larger" goes the other way.
PixelRect TabAdjustRect(Hwnd h, bool larger, PixelRect r) {
  Node* n = Find(h);
  int top = (n ? TabHeaderHeight(n) : 0) + 2, side = 2;
  if (larger) return {r.left - side, r.top - top, r.right + side, r.bottom + side};
  return {r.left + side, r.top + top, r.right - side, r.bottom - side};
}

void ProgressSet(Hwnd h, int position) {
  if (Node* n = Find(h)) {
    n->position = std::clamp(position, 0, 100);
    MarkDirty(n);
  }
}
int ProgressPosition(Hwnd h) { Node* n = Find(h); return n ? n->position : 0; }

int ListInsert(Hwnd h, int index, const std::wstring& text) {
  Node* n = Find(h);
  if (!n || n->kind != "listview") return -1;
  index = std::clamp(index, 0, static_cast<int>(n->items.size()));
  n->items.insert(n->items.begin() + index, text);
  MarkDirty(n);
  return index;
}
int ListCount(Hwnd h) { Node* n = Find(h); return n ? static_cast<int>(n->items.size()) : 0; }
void ListClear(Hwnd h) {
  if (Node* n = Find(h)) {
    n->items.clear();
    // Both indices refer to rows that are gone now, so they start over with the list.
    n->selection = -1, n->firstRow = 0;
    MarkDirty(n);
  }
}
int ListSelection(Hwnd h) { Node* n = Find(h); return n ? n->selection : -1; }
void ListSelect(Hwnd h, int index) {
  Node* n = Find(h);
  if (!n || n->kind != "listview") return;
  // An index out of range clears the selection, so -1 is the way to select nothing.
  n->selection = index >= 0 && index < static_cast<int>(n->items.size()) ? index : -1;
  ShowSelection(n);
  MarkDirty(n);
}

void SetFocus(Hwnd h) {
  Node* n = Find(h);
  Dialog::Data* d = n ? TopData(n) : nullptr;
  // Doesn't check whether the control is enabled or shown. The keyboard code tests Usable each
  // time it uses the focus.
  if (!d || !TakesFocus(n) || d->focus == n) return;
  if (d->focus) MarkDirty(d->focus);
  d->focus = n;
  // The stored caret belongs to the old control; until the next paint sets a new one, caretAt
  // reports none.
  d->caretNode = nullptr;
  MarkDirty(n);
}
Hwnd Focused(Hwnd h) {
  Node* n = Find(h);
  Dialog::Data* d = n ? TopData(n) : nullptr;
  return d && d->focus ? d->focus->hwnd : nullptr;
}
std::wstring Composition(Hwnd h, size_t* caretInside) {
  Node* n = Find(h);
  Dialog::Data* d = n ? TopData(n) : nullptr;
  // The composed text is one for the whole window and belongs to the focused edit; other controls
  // get an empty string.
  if (!d || d->focus != n || n->kind != "edit") return L"";
  // The caret is held within the text because PaintFace cuts the string at it.
  if (caretInside) *caretInside = std::min(d->composingCaret, d->composing.size());
  return d->composing;
}
void SetCaretPlace(Hwnd h, int x, int y, int height) {
  Node* n = Find(h);
  Dialog::Data* d = n ? TopData(n) : nullptr;
  if (!d) return;
  // The place is in the control's own pixels; caretAt adds the control's offset in the window.
  d->caretNode = n;
  d->caretX = x, d->caretY = y, d->caretH = height;
}
std::wstring ListText(Hwnd h, int index) {
  Node* n = Find(h);
  return n && index >= 0 && index < static_cast<int>(n->items.size()) ? n->items[index] : L"";
}
void ListSetColumnWidth(Hwnd h, int width) {
  if (Node* n = Find(h)) {
    n->columnWidth = std::max(0, width);
    MarkDirty(n);
  }
}
int ListColumnWidth(Hwnd h) { Node* n = Find(h); return n ? n->columnWidth : 0; }
int ListTextExtent(Hwnd h, const std::wstring& text) {
  Node* n = Find(h);
  if (!n) return 0;
  int w, hh;
  MeasureText(n->font, text, &w, &hh);
  return w;
}

}  // namespace ctl

// ---- Dialogs ----

namespace {

// What the dialog's own procedure does after the program's.
intptr_t DialogDefault(Dialog::Data* d, Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  // The program's procedure goes first, and a nonzero answer from it ends the message here. Zero
  // means that the defaults below apply.
  intptr_t r = 0;
  if (d->proc) {
    DialogProc proc = d->proc;
    r = proc(h, m, w, l);
  }
  if (r) return r;
  switch (m) {
    case WM_CLOSE:
      // Closing becomes the cancel command and is sent to the dialog itself, so the program
      // handles both in one place. Any other close item state ignores the request.
      if (d->closeItem == CloseItem::Enabled)
        SendMessage(h, WM_COMMAND, MakeCommandParam(kDialogCancel, BN_CLICKED), 0);
      return 0;
    case WM_SETICON:
      if (l) {
        // lParam points to the sender's path, which need not outlive the message, so the path is
        // copied.
        d->bigIcon = *reinterpret_cast<const std::filesystem::path*>(l);
        // The title and the switcher show it in place of the program's.
        Ref<Image> picture = Ref<Image>::Adopt(Image::FromFile(d->bigIcon));
        if (picture && d->window) SetWindowIcon(d->window.get(), picture.get());
      }
      return 0;
  }
  return 0;
}

Node* HitTest(Node* n, int x, int y, int* lx, int* ly) {
  // Walks backwards because later children are painted over earlier ones: the topmost control gets
  // the pointer.
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
    Node* c = *it;
    if (!c->visible || x < c->x || y < c->y || x >= c->x + c->w || y >= c->y + c->h) continue;
    if (c->kind == "dialog") {
      // The child dialog is searched in its own coordinates. A miss inside it doesn't end the
      // search: siblings painted beneath can still be hit.
      if (Node* hit = HitTest(c, x - c->x, y - c->y, lx, ly)) return hit;
      continue;
    }
    // Controls that don't react let the pointer through, so a frame doesn't block the buttons it
    // surrounds.
    if (c->kind == "label" || c->kind == "frame" || c->kind == "icon" || c->kind == "image") continue;
    *lx = x - c->x, *ly = y - c->y;
    return c;
  }
  return nullptr;
}

// Gives a captured control its place without a hit test, since the pointer may be outside it.
void Offset(Node* n, int* x, int* y) {
  *x = 0, *y = 0;
  for (Node* p = n; p->parent; p = p->parent) *x += p->x, *y += p->y;
}

// One disabled or hidden ancestor is enough: the controls of a hidden page are unusable although
// their own flags are still set.
bool Usable(Node* n) {
  for (; n; n = n->parent)
    if (!n->enabled || !n->visible) return false;
  return true;
}

void PaintTree(Node* n, cairo_t* cr, const Node* marked) {
  // Works on a copy of the list, because a paint procedure runs program code that may add or
  // remove children.
  for (Node* c : std::vector<Node*>(n->children)) {
    if (!c->visible) continue;
    cairo_save(cr);
    cairo_translate(cr, c->x, c->y);
    cairo_rectangle(cr, 0, 0, c->w, c->h);
    cairo_clip(cr);
    PaintContext pc(cr, c->w, c->h, c->font);
    if (c->kind == "dialog") {
      pc.Fill({0, 0, c->w, c->h}, kFace);
      Dispatch(c->hwnd, WM_PAINT, reinterpret_cast<uintptr_t>(&pc), 0);
      // The child dialog's background and its own WM_PAINT come first, so its controls are drawn
      // over both.
      PaintTree(c, cr, marked);
    } else {
      Dispatch(c->hwnd, WM_PAINT, reinterpret_cast<uintptr_t>(&pc), 0);
    }
    // The keyboard focus: a dotted frame inside the control (an edit shows its caret).
    if (c == marked && c->kind != "edit" && c->w > 4 && c->h > 4) {
      const double dash = 1;
      cairo_set_dash(cr, &dash, 1, 0);
      cairo_set_line_width(cr, 1);
      cairo_set_source_rgb(cr, 0, 0, 0);
      // The half pixel puts the one-pixel line on pixel centres, which keeps it sharp.
      cairo_rectangle(cr, 2.5, 2.5, c->w - 5, c->h - 5);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }
}

// The usable radios of n's group, in template order.
std::vector<Node*> RadioGroup(Node* n) {
  // Takes the same range as CheckRadio but leaves out hidden and disabled radios, which the
  // keyboard must skip. The search for the end starts after n, so n's own group flag doesn't end
  // it.
  auto& sib = n->parent->children;
  auto it = std::find(sib.begin(), sib.end(), n);
  auto first = it;
  while (first != sib.begin() && !(*first)->group) --first;
  auto last = it + 1;
  while (last != sib.end() && !(*last)->group) ++last;
  std::vector<Node*> radios;
  for (auto j = first; j != last; ++j)
    if ((*j)->kind == "radio" && Usable(*j)) radios.push_back(*j);
  return radios;
}

// Tab order: the usable controls that take the keyboard, in template order.
// A radio group is one stop: its checked radio, else its first.
void CollectFocusable(Node* n, std::vector<Node*>* out) {
  for (Node* c : n->children) {
    // A hidden or disabled child dialog is skipped together with everything in it.
    if (!c->visible || !c->enabled) continue;
    if (c->kind == "radio") {
      const std::vector<Node*> group = RadioGroup(c);
      auto checked = std::find_if(group.begin(), group.end(), [](Node* r) { return r->checked; });
      // Of radios A, B and C with B checked, just B is a stop; with none checked, A is.
      if (group.empty() || c != (checked != group.end() ? *checked : group.front())) continue;
    }
    if (TakesFocus(c)) out->push_back(c);
    if (c->kind == "dialog") CollectFocusable(c, out);
  }
}

void MoveDialogFocus(Dialog::Data* d, bool back) {
  std::vector<Node*> order;
  CollectFocusable(d->node, &order);
  if (order.empty()) return;
  auto at = std::find(order.begin(), order.end(), d->focus);
  // The sum wraps at both ends: with three stops, going back from the first gives (0 + 2) % 3 = 2.
  // When the focus is on none of them, it goes to the first, or to the last when moving back.
  size_t next;
  if (at == order.end()) next = back ? order.size() - 1 : 0;
  else next = (static_cast<size_t>(at - order.begin()) + (back ? order.size() - 1 : 1)) % order.size();
  ctl::SetFocus(order[next]->hwnd);
  MarkDirty(d->node);
}

// Arrows inside a radio group: the next or previous usable radio of the group
// takes the focus and the check.
void MoveInRadioGroup(Node* n, bool back) {
  const std::vector<Node*> radios = RadioGroup(n);
  auto at = std::find(radios.begin(), radios.end(), n);
  if (radios.size() < 2 || at == radios.end()) return;
  const size_t i = static_cast<size_t>(at - radios.begin());
  // Wraps like the tab order. Adding size - 1 steps back without going below zero in unsigned
  // arithmetic.
  Node* next = radios[(i + (back ? radios.size() - 1 : 1)) % radios.size()];
  ctl::SetFocus(next->hwnd);
  CheckRadio(next);
  MarkDirty(next);
  // Sent last, when focus and check have already moved, just as after a click with the mouse.
  Command(next, BN_CLICKED);
}

// Sees the window's messages before the engine does. Returning with *handled unset leaves the
// message to the engine; setting it ends the message here.
intptr_t OnTopMessage(void* context, Hwnd h, uint32_t m, uintptr_t w, intptr_t l, bool* handled) {
  auto* d = static_cast<Dialog::Data*>(context);
  // A handler may drop the last reference to the dialog, so one is held for the call. A dialog in
  // its destructor can't be kept alive any more and takes none.
  Ref<Dialog> keep = d->dying ? Ref<Dialog>() : Ref<Dialog>::Share(d->self);
  switch (m) {
    case WM_GETMINMAXINFO:
      // The dialog may set its own tracking limits; the engine holds the window to them.
      if (d->proc && d->node) {
        DialogProc proc = d->proc;
        proc(d->node->hwnd, m, w, l);
      }
      return 0;
    case WM_PAINT: case WM_SIZE: case detail::kMsgLater: case detail::kMsgDisplaySize:
    case detail::kMsgDisplayClose:  // the engine makes it the dialog's WM_CLOSE
      return 0;  // the engine's
    case WM_DESTROY:
      // Both sides need this one: the dialog's procedure is told, and *handled stays unset for the
      // engine.
      Dispatch(h, m, w, l);
      return 0;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_MOUSEMOVE: case WM_LBUTTONDBLCLK: {
      *handled = true;
      int x = PointParamX(l), y = PointParamY(l), lx = 0, ly = 0;
      Node* target = d->capture;
      if (target) {
        int ox, oy;
        Offset(target, &ox, &oy);
        // The captured control gets coordinates relative to itself, possibly negative or beyond
        // its size; Inside uses them on release.
        lx = x - ox, ly = y - oy;
      } else {
        target = HitTest(d->node, x, y, &lx, &ly);
        if (m == WM_MOUSEMOVE) {
          const Hwnd now = target && Usable(target) ? target->hwnd : nullptr;
          const Hwnd left = d->hover;
          d->hover = now;
          // The old control is told before the new one gets the move. An earlier handler may have
          // destroyed it, hence the IsWindow test.
          if (left && left != now && IsWindow(left)) SendMessage(left, WM_MOUSELEAVE, 0, 0);
        }
      }
      if (!target || !Usable(target)) return 0;
      if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) d->capture = target;
      // Released before the message goes out, since the click handler may run another dialog or
      // close this one.
      if (m == WM_LBUTTONUP) d->capture = nullptr;
      Hwnd th = target->hwnd;
      // The second press of a double click is passed on as an ordinary one, so quick clicks on a
      // button all count. A list view gets the double click in addition.
      SendMessage(th, m == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : m, w, MakePointParam(lx, ly));
      if (m == WM_LBUTTONDBLCLK && target->kind == "listview") SendMessage(th, m, w, MakePointParam(lx, ly));
      return 0;
    }
    case WM_CHAR: {
      *handled = true;
      // Characters go to the focused control; without a usable one they go to the dialog's own
      // procedure.
      if (d->focus && Usable(d->focus)) return SendMessage(d->focus->hwnd, m, w, l);
      return Dispatch(h, m, w, l);
    }
    case WM_KEYDOWN: {
      *handled = true;
      // The focus mark stays hidden until the first key, so a dialog used with the pointer alone
      // never shows it.
      d->showFocus = true;
      MarkDirty(d->node);
      // Shift still counts as plain, because Shift+Tab moves back.
      const bool plain = !(l & (kKeyControlBit | kKeyAltBit));
      Node* f = d->focus && Usable(d->focus) ? d->focus : nullptr;
      if (w == VK_TAB && plain) {
        MoveDialogFocus(d, (l & kKeyShiftBit) != 0);
        return 0;
      }
      // A control that moves inside itself (a list, an edit with a caret)
      // takes the key first: nonzero from its procedure means it used it.
      if (f && Dispatch(f->hwnd, m, w, l)) return 0;
      // The four arrow key codes are consecutive: left, up, right, down. The range covers them
      // all; left and up go back.
      if (f && plain && f->kind == "radio" && w >= VK_LEFT && w <= VK_DOWN) {
        MoveInRadioGroup(f, w == VK_LEFT || w == VK_UP);
        return 0;
      }
      // The keyboard's click on the focused control: Return or Space on a
      // button, Space on a check box or radio.
      if (f && plain && ((f->kind == "button" && (w == VK_RETURN || w == VK_SPACE)) ||
                         ((f->kind == "checkbox" || f->kind == "radio") && w == VK_SPACE))) {
        // Updates the state before the command, in the same order as WM_LBUTTONUP does, so
        // handlers can't tell key from pointer.
        if (f->kind == "checkbox") f->checked = !f->checked;
        if (f->kind == "radio") CheckRadio(f);
        MarkDirty(f);
        Command(f, BN_CLICKED);
        return 0;
      }
      // Return, when no control used it, clicks the first usable default control among the
      // dialog's direct children; without one the dialog gets kDialogOk.
      if (w == 13) {
        for (Node* c : d->node->children)
          if (c->isDefault && Usable(c)) return SendMessage(h, WM_COMMAND, MakeCommandParam(c->id, BN_CLICKED), reinterpret_cast<intptr_t>(c->hwnd));
        SendMessage(h, WM_COMMAND, MakeCommandParam(kDialogOk, BN_CLICKED), 0);
      } else if (w == 27) {
        SendMessage(h, WM_COMMAND, MakeCommandParam(kDialogCancel, BN_CLICKED), 0);
      }
      return 0;
    }
  }
  *handled = true;
  return Dispatch(h, m, w, l);
}

// Makes the Data and the dialog's own node, still without a handle. Create and CreateChild give it
// one and register it before they add the controls.
Dialog::Data* Build(Dialog* self, const DialogTemplate& t, DialogProc proc) {
  auto* d = new Dialog::Data();
  d->self = self;
  d->tmpl = t;
  d->proc = std::move(proc);
  // Points at the display's dots per inch (Xft.dpi), as every window is
  // scaled: the base units, and with them the whole dialog, follow.
  const double scale = GetDesktopFacts().displayScale;
  // 9 points at scale 1.5 make 9 * 96 * 1.5 / 72 = 18 pixels. The result is at least one pixel.
  d->tmpl.font.pixelHeight = std::max(1, static_cast<int>(std::lround(t.points * 96 * scale / 72)));
  FontBaseUnits(d->tmpl.font, &d->bx, &d->by);
  auto node = std::make_unique<Node>();
  node->kind = "dialog";
  node->dialog = self;
  node->font = d->tmpl.font;
  node->text = t.caption;
  // Captures d unprotected: the node that holds this procedure is owned by d and goes with it.
  node->proc = [d](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) { return DialogDefault(d, h, m, w, l); };
  d->node = node.get();
  d->nodes.push_back(std::move(node));
  return d;
}

void AddControls(Dialog* self) {
  Dialog::Data* d = self->GetData();
  for (const ControlTemplate& c : d->tmpl.controls) {
    auto n = std::make_unique<Node>();
    n->kind = c.kind;
    n->id = c.id;
    n->parent = d->node;
    // Template coordinates are dialog units, so the base units must be set before this; Build does
    // that.
    PixelRect r = self->MapRect(c.x, c.y, c.width, c.height);
    n->x = r.left, n->y = r.top, n->w = r.Width(), n->h = r.Height();
    n->text = c.text;
    n->font = d->tmpl.font;
    n->isDefault = c.isDefault;
    n->group = c.group;
    n->icon = c.icon;
    n->file = c.file;
    n->columnWidth = n->w;
    if (c.kind == "tab" && !c.text.empty()) {
      // A tab control's text lists its pages, split at '|'.
      for (size_t at = 0;;) {
        size_t bar = c.text.find(L'|', at);
        // "A|B|C" gives three pages. At the last part npos serves as the length, which takes the
        // rest of the text.
        n->items.push_back(c.text.substr(at, bar == std::wstring::npos ? bar : bar - at));
        if (bar == std::wstring::npos) break;
        at = bar + 1;
      }
      n->selection = 0;
    }
    n->proc = ctl::DefaultProc;
    n->hwnd = CreateMessageWindow(Utf8ToWide(c.kind), c.text, Dispatch);
    // Dispatch finds the node through this entry; a message that came before it would get the
    // default handling.
    Nodes()[n->hwnd] = n.get();
    d->node->children.push_back(n.get());
    // Moving the unique_ptr leaves the node where it is, so the pointers stored above stay valid.
    d->nodes.push_back(std::move(n));
  }
}

void Init(Dialog* self, intptr_t initParam) {
  Dialog::Data* d = self->GetData();
  // Sent once all controls exist, so the procedure can look them up. wParam is the first control,
  // or null in an empty dialog.
  Hwnd first = d->node->children.empty() ? nullptr : d->node->children.front()->hwnd;
  SendMessage(d->node->hwnd, WM_INITDIALOG, reinterpret_cast<uintptr_t>(first), initParam);
}

}  // namespace


namespace {

// The dump's lines for a dialog's controls and, after them, for the child
// dialogs inside it (pages and panels), shown only while all around is.
void DescribeItems(Dialog::Data* d, bool shown, std::string* out, std::string* texts) {
  std::vector<Node*> inner;
  for (const auto& n : d->nodes) {
    if (n.get() == d->node) continue;
    const PixelRect r = ctl::WindowRect(n->hwnd);
    // The text's extent as the control paints it: a label wraps in its width.
    int tw = 0, th = 0;
    if (n->text.empty()) {
    } else if (n->kind == "label") {
      MeasureWrapped(n->font, n->text, r.Width(), &tw, &th);
    } else {
      MeasureText(n->font, n->text, &tw, &th);
    }
    char line[160];
    std::snprintf(line, sizeof line, "item %d %s %d %d %d %d %d %d %d %d\n", n->id, n->kind.c_str(), r.left, r.top,
                  r.Width(), r.Height(), shown && n->visible ? 1 : 0, n->checked ? 1 : 0, tw, th);
    *out += line;
    if (!n->text.empty()) *texts += "itemtext " + std::to_string(n->id) + " " + detail::EscapeDumpText(n->text) + "\n";
  }
  std::vector<std::pair<Node*, bool>> walk{{d->node, shown}};
  while (!walk.empty()) {
    auto [n, seen] = walk.back();
    walk.pop_back();
    for (Node* c : n->children) {
      // A child dialog's controls are in its own Data, so it describes itself. On a hidden page
      // they are written as not shown, whatever their own flags say.
      if (c->kind == "dialog" && c->dialog) DescribeItems(c->dialog->GetData(), seen && c->visible, out, texts);
      else walk.push_back({c, seen && c->visible});
    }
  }
}

}  // namespace

// The caller owns the reference to the returned dialog. Null means that there is no application or
// that the window could not be made.
Dialog* Dialog::Create(const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam) {
  Application* app = Application::Current();
  if (!app) return nullptr;
  auto* dlg = new Dialog();
  Data* d = dlg->d_ = Build(dlg, t, std::move(proc));
  PixelRect size = dlg->MapRect(0, 0, t.width, t.height);
  d->window = Ref<Window>::Adopt(Window::Create(app, 0, t.bare ? kStyleBare : kStyleDialog, t.caption.c_str(), 0, 0, size.Width(),
                                                size.Height(), owner));
  if (!d->window) {
    dlg->Release();
    return nullptr;
  }
  d->window->SetScale(1);  // controls are placed in pixels
  d->node->hwnd = d->window->Handle();
  d->node->w = size.Width(), d->node->h = size.Height();
  Nodes()[d->node->hwnd] = d->node;
  // Paints back to front: the background, what the dialog's procedure adds, then the controls. The
  // focus mark is passed along once a key has been used and while the focused control is usable.
  d->window->Data()->painter = [d](cairo_t* cr) {
    PaintContext pc(cr, d->node->w, d->node->h, d->node->font);
    pc.Fill({0, 0, d->node->w, d->node->h}, kFace);
    Dispatch(d->node->hwnd, WM_PAINT, reinterpret_cast<uintptr_t>(&pc), 0);
    PaintTree(d->node, cr, d->showFocus && d->focus && Usable(d->focus) ? d->focus : nullptr);
  };
  d->window->SetMessageCallback(OnTopMessage, d);
  d->window->Data()->compose = [d](const std::wstring& text, size_t caret) {
    // A repeated report of the same composition causes no repaint.
    if (d->composing == text && d->composingCaret == caret) return;
    d->composing = text;
    d->composingCaret = caret;
    if (d->focus) MarkDirty(d->focus);
  };
  d->window->Data()->caretAt = [d](int* x, int* y, int* height) {
    Node* n = d->caretNode;
    // The stored caret counts while its edit still has the focus and is usable; otherwise the
    // input method is told there is none.
    if (!n || n != d->focus || !Usable(n) || d->caretH <= 0) return false;
    const PixelRect r = ctl::WindowRect(n->hwnd);
    *x = r.left + d->caretX, *y = r.top + d->caretY, *height = d->caretH;
    return true;
  };
  d->window->Data()->describeItems = [d] {
    std::string out, texts;
    DescribeItems(d, true, &out, &texts);
    return out + texts;
  };
  AddControls(dlg);
  Init(dlg, initParam);
  return dlg;
}

Dialog* Dialog::CreateChild(const DialogTemplate& t, Hwnd parent, int x, int y, DialogProc proc, intptr_t initParam) {
  Node* p = Find(parent);
  // Another dialog, top-level or child, must be the parent; a control is refused.
  if (!p || p->kind != "dialog") return nullptr;
  auto* dlg = new Dialog();
  Data* d = dlg->d_ = Build(dlg, t, std::move(proc));
  PixelRect size = dlg->MapRect(0, 0, t.width, t.height);
  d->node->hwnd = CreateMessageWindow(L"#32770", t.caption, Dispatch);
  // The link must exist before the controls and WM_INITDIALOG: through it TopData and MarkDirty
  // find the window.
  d->node->parent = p;
  d->node->x = x, d->node->y = y, d->node->w = size.Width(), d->node->h = size.Height();
  Nodes()[d->node->hwnd] = d->node;
  // Added last, so the child is painted over the controls the parent already has, such as a tab
  // control, and is hit before them.
  p->children.push_back(d->node);
  AddControls(dlg);
  Init(dlg, initParam);
  MarkDirty(d->node);
  return dlg;
}

int Dialog::RunModal(const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam,
                     std::function<void(Dialog*)> onShown) {
  return detail::RunModalAs(DialogKind::Dialog, t, owner, std::move(proc), initParam, std::move(onShown));
}

int detail::RunModalAs(DialogKind kind, const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam,
                       std::function<void(Dialog*)> onShown) {
  Application* app = Application::Current();
  // -1 means that the dialog never ran. Otherwise the result is the end code.
  if (!app) return -1;
  // A dialog given no owner belongs to the window the user works in.
  if (!owner) owner = detail::DefaultOwner();
  // The owner is used again when the dialog ends, whatever happened to it meanwhile.
  Ref<Window> keepOwner = Ref<Window>::Share(owner);
  Ref<Dialog> dlg = Ref<Dialog>::Adopt(Dialog::Create(t, owner, std::move(proc), initParam));
  if (!dlg) return -1;
  Dialog::Data* d = dlg->GetData();
  int x = 0, y = 0, w = 0, h = 0;
  if (owner) {
    owner->GetRect(&x, &y, &w, &h);
    // An 800x600 owner at (100, 50) and a 300x200 dialog give (100 + 250, 50 + 200) = (350, 250).
    d->window->Move(x + (w - d->node->w) / 2, y + (h - d->node->h) / 2);
  } else {
    dlg->CentreOnDesktop();
  }
  // An owner that was disabled before, for example by another modal dialog, must stay so
  // afterwards; hence the state is remembered.
  const bool ownerEnabled = owner && owner->IsEnabled();
  if (ownerEnabled) owner->Enable(false);
  d->window->Data()->modal = true;
  d->loop = Ref<NestedLoop>::Adopt(app->CreateNestedLoop());
  DialogInfo info{kind, t.caption, L"", 0, "", d->window.get()};
  if (!d->destroyed) {
    dlg->Show(kShowNormal);
    if (onShown) onShown(dlg.get());
    // An answer from the observer stands in for the user and the loop never runs. The destroyed
    // flag is tested again because onShown or the observer may have closed the dialog.
    if (std::optional<int> answer = d->destroyed ? std::nullopt : ReportDialogShown(info)) d->endCode = *answer;
    else if (!d->destroyed) d->loop->Run();
  }
  // Comes before Destroy, so the owner can take input again by the time the dialog's window goes.
  if (ownerEnabled) owner->Enable(true);
  int code = d->endCode;
  info.window = nullptr;
  ReportDialogEnded(info, code);
  dlg->Destroy();
  return code;
}

Dialog* Dialog::FromHandle(Hwnd hwnd) {
  Node* n = Find(hwnd);
  // A control's handle gives null too, since only dialog nodes carry a dialog.
  return n ? n->dialog : nullptr;
}

Dialog::~Dialog() {
  // Set first, so that Destroy and the messages it causes take no new reference to an object
  // already being deleted.
  d_->dying = true;
  Destroy();
  delete d_;
}

Hwnd Dialog::Handle() const { return d_->node->hwnd; }
Window* Dialog::TopWindow() const { return d_->window.get(); }
Hwnd Dialog::Item(int id) const {
  // Looks at direct children in template order, so the first of several equal ids wins. Nodes of
  // child dialogs keep id 0 and are passed over; their controls are looked up through the child
  // dialog.
  for (Node* c : d_->node->children)
    if (c->id == id && c->kind != "dialog") return c->hwnd;
  return nullptr;
}
void Dialog::BaseUnits(int* bx, int* by) const {
  if (bx) *bx = d_->bx;
  if (by) *by = d_->by;
}
PixelRect Dialog::MapRect(int x, int y, int w, int h) const {
  // With bx = 7 and by = 15, (7, 7, 50, 14) gives left 12, top 13, width 88 and height 26, so {12,
  // 13, 100, 39}. Width and height are rounded on their own, so equal template sizes stay equal at
  // any position.
  int l = MulDivRound(x, d_->bx, 4), t = MulDivRound(y, d_->by, 8);
  return {l, t, l + MulDivRound(w, d_->bx, 4), t + MulDivRound(h, d_->by, 8)};
}

void Dialog::Show(int command) {
  if (d_->window) d_->window->Show(command);
  else ctl::Show(d_->node->hwnd, command != 0);
}

void Dialog::End(int code) {
  d_->endCode = code;
  // In a modal run this ends the loop, and RunModalAs destroys the dialog afterwards. Otherwise
  // the dialog is just hidden and can be shown again.
  if (d_->loop && d_->loop->Running()) d_->loop->End(code);
  else Show(0);
}

void Dialog::Destroy() {
  if (d_->destroyed) return;
  // Set before anything else, because the steps below send messages whose handlers may call
  // Destroy again.
  d_->destroyed = true;
  Ref<Dialog> keep = d_->dying ? Ref<Dialog>() : Ref<Dialog>::Share(this);
  if (d_->loop && d_->loop->Running()) d_->loop->End(d_->endCode);
  // Child dialogs first, then the controls, then the dialog itself.
  for (Node* c : std::vector<Node*>(d_->node->children))
    if (c->kind == "dialog" && c->dialog) c->dialog->Destroy();
  // Climbs from the focused control towards the top; when it passes this dialog, the focus lies
  // inside and is dropped, since the window would otherwise point at a destroyed control.
  if (Dialog::Data* top = TopData(d_->node); top && top->focus && TopOf(top->focus) == TopOf(d_->node)) {
    for (Node* f = top->focus; f; f = f->parent)
      if (f == d_->node) top->focus = top->caretNode = nullptr;
  }
  for (auto& n : d_->nodes) {
    if (n.get() == d_->node || !n->hwnd) continue;
    Hwnd h = n->hwnd;
    DestroyWindow(h);
    // The last message still goes through the map, so a subclass can clean up. The entry is erased
    // after it, not before.
    Dispatch(h, WM_NCDESTROY, 0, 0);
    Nodes().erase(h);
  }
  if (Node* p = d_->node->parent) {
    // Changes the parent's children, which is why a parent's Destroy walks a copy of that list.
    std::erase(p->children, d_->node);
    MarkDirty(p);
  }
  Hwnd h = d_->node->hwnd;
  if (d_->window) {
    d_->window->Destroy();  // WM_DESTROY reaches the procedure through the window
    // These functions and the callback hold a plain pointer to the Data. The window may be
    // referenced elsewhere and outlive it, so they are unhooked here.
    d_->window->Data()->painter = nullptr;
    d_->window->Data()->compose = nullptr;
    d_->window->Data()->caretAt = nullptr;
    d_->window->SetMessageCallback(nullptr, nullptr);
  } else if (h) {
    DestroyWindow(h);
  }
  if (h) {
    Dispatch(h, WM_NCDESTROY, 0, 0);
    Nodes().erase(h);
  }
  // The nodes themselves stay in memory until the destructor deletes the Data, so Handle can still
  // be called in between.
  d_->node->children.clear();
}

void Dialog::SetCloseItem(CloseItem state) {
  d_->closeItem = state;
  // Only an enabled close item answers the manager's close (as cancel).
  if (d_->window) detail::OfferClose(d_->window.get(), state == CloseItem::Enabled);
}
CloseItem Dialog::GetCloseItem() const { return d_->closeItem; }

void Dialog::SetBigIcon(const std::filesystem::path& file) {
  // Sent as a message so that the program's procedure sees it first; DialogDefault loads the
  // picture when that returns zero.
  if (d_->node->hwnd) SendMessage(d_->node->hwnd, WM_SETICON, 1, reinterpret_cast<intptr_t>(&file));
}

void Dialog::CentreOnDesktop() {
  if (!d_->window) return;
  ScreenRect work = GetDesktopFacts().workArea;
  // A work area of 1920x1040 at (0, 0) and a 400x240 dialog give (760, 400).
  d_->window->Move(work.left + (work.right - work.left - d_->node->w) / 2,
                   work.top + (work.bottom - work.top - d_->node->h) / 2);
}

void Dialog::Resize(int width, int height) {
  if (!d_->window) return;
  // The node's size is what the painter fills, so it changes together with the window's. The
  // controls stay where they are.
  d_->node->w = width, d_->node->h = height;
  d_->window->Resize(width, height);
  MarkDirty(d_->node);
}

void Dialog::Repaint() {
  Node* top = TopOf(d_->node);
  if (top && top->dialog && top->dialog->d_->window) {
    // Paints at once, unlike MarkDirty, which schedules it. A child dialog repaints the whole
    // window of its top dialog.
    top->dialog->d_->window->Data()->paintDirty = true;
    top->dialog->d_->window->Paint();
  }
}

}  // namespace zx::vortal
