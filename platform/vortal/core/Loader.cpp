// Layout files: UTF-8 XML read by libxml2 without network or entities.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "core/ControlData.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"

namespace zx::vortal {

using detail::ControlData;

namespace {

// Deeper trees are refused: painting and layout recurse.
constexpr int kMaxDepth = 200;

struct LoadFailure {
  int line;
  std::string reason;
};

struct Loader {
  std::filesystem::path folder;

  [[noreturn]] void Fail(const xmlNode* n, std::string reason) {
    throw LoadFailure{n ? static_cast<int>(xmlGetLineNo(n)) : 0, std::move(reason)};
  }

  static std::string Attr(const xmlNode* n, const char* name, bool* has = nullptr) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (has) *has = v != nullptr;
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
  }

  double Number(const xmlNode* n, const char* name, const std::string& text) {
    const char* b = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(b, &end);
    while (end && *end == ' ') ++end;
    if (text.empty() || end == b || *end || errno || !std::isfinite(v))
      Fail(n, std::string("bad number in ") + name + ": \"" + text + "\"");
    return v;
  }

  // A number that must fit an int: anything beyond refuses the load.
  int Int(const xmlNode* n, const char* name, const std::string& text) {
    const double v = Number(n, name, text);
    if (v < static_cast<double>(INT_MIN) || v > static_cast<double>(INT_MAX))
      Fail(n, std::string("number out of range in ") + name + ": \"" + text + "\"");
    return static_cast<int>(v);
  }

  std::vector<double> List(const xmlNode* n, const char* name, const std::string& text, size_t count) {
    std::vector<double> out;
    size_t start = 0;
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      out.push_back(Number(n, name, text.substr(start, comma - start)));
      start = comma + 1;
    }
    if (out.size() != count) Fail(n, std::string("expected ") + std::to_string(count) + " numbers in " + name);
    return out;
  }

  bool Bool(const xmlNode* n, const char* name, const std::string& v) {
    if (v == "1" || v == "true") return true;
    if (v == "0" || v == "false") return false;
    Fail(n, std::string("bad flag in ") + name + ": \"" + v + "\"");
  }

  uint32_t Color(const xmlNode* n, const char* name, const std::string& v) {
    if (!v.empty() && v[0] == '@') {
      uint32_t c = 0;
      Application* app = Application::Current();
      if (app && app->ResolveColor(Utf8ToWide(v.substr(1)), &c)) return c;
      return 0;  // an unknown resource colour draws nothing
    }
    if ((v.size() != 9 && v.size() != 7) || v[0] != '#' ||
        v.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
      Fail(n, std::string("bad colour in ") + name + ": \"" + v + "\"");
    uint32_t c = static_cast<uint32_t>(std::strtoul(v.c_str() + 1, nullptr, 16));
    return v.size() == 7 ? (0xFF000000u | c) : c;
  }

  Ref<Image> LoadImage(const std::string& v) {
    std::filesystem::path p;
    if (!v.empty() && v[0] == '@') {
      if (Application* app = Application::Current()) p = app->ResolveImage(Utf8ToWide(v.substr(1)));
    } else {
      std::string s = v;
      for (char& ch : s) if (ch == '\\') ch = '/';
      p = std::filesystem::path(s).is_absolute() ? std::filesystem::path(s) : folder / s;
    }
    // A missing picture leaves the control without it.
    return p.empty() ? Ref<Image>() : Ref<Image>::Adopt(Image::FromFile(p));
  }

  static Kind KindOf(const char* name, bool* ok) {
    static const std::map<std::string, Kind> kinds = {
        {"panel", Kind::Panel}, {"stack", Kind::Stack}, {"gridpanel", Kind::GridPanel}, {"label", Kind::Label},
        {"button", Kind::Button}, {"checkbox", Kind::CheckBox}, {"edit", Kind::Edit}, {"combo", Kind::Combo},
        {"slider", Kind::Slider}, {"image", Kind::Image}, {"picview", Kind::PicView}, {"grid", Kind::Grid},
        {"menu", Kind::Menu}, {"web", Kind::Web}, {"item", Kind::Item}};
    auto it = kinds.find(name);
    *ok = it != kinds.end();
    return *ok ? it->second : Kind::Panel;
  }

  std::vector<TrackRecord> Tracks(const xmlNode* n, const char* name, const std::string& v) {
    std::vector<TrackRecord> out;
    size_t start = 0;
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      std::string t = v.substr(start, comma - start);
      TrackRecord r;
      if (t == "auto") { r.unit = kTrackAuto; r.value = 0; }
      else if (!t.empty() && t.back() == '*') {
        r.unit = kTrackShare;
        r.value = t.size() == 1 ? 1 : Number(n, name, t.substr(0, t.size() - 1));
      } else { r.unit = kTrackFixed; r.value = Number(n, name, t); }
      out.push_back(r);
      start = comma + 1;
    }
    return out;
  }

  void Apply(const xmlNode* n, ControlData& d) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
      std::string k = reinterpret_cast<const char*>(a->name);
      std::string v = Attr(n, k.c_str());
      const char* key = k.c_str();
      if (k == "name") d.name = Utf8ToWide(v);
      else if (k == "left") d.left = Number(n, key, v);
      else if (k == "top") d.top = Number(n, key, v);
      else if (k == "width") { d.width = Number(n, key, v); d.hasWidth = true; }
      else if (k == "height") { d.height = Number(n, key, v); d.hasHeight = true; }
      else if (k == "margin") { auto m = List(n, key, v, 4); d.margin = {m[0], m[1], m[2], m[3]}; }
      else if (k == "anchor") {
        d.anchor = 0;
        for (char ch : v) {
          if (ch == 'l') d.anchor |= detail::kAnchorL;
          else if (ch == 't') d.anchor |= detail::kAnchorT;
          else if (ch == 'r') d.anchor |= detail::kAnchorR;
          else if (ch == 'b') d.anchor |= detail::kAnchorB;
          else Fail(n, "bad anchor: \"" + v + "\"");
        }
      }
      else if (k == "visible") d.visible = Bool(n, key, v);
      else if (k == "enabled") d.enabled = Bool(n, key, v);
      else if (k == "checked") d.checked = Bool(n, key, v);
      else if (k == "checkable") d.checkable = Bool(n, key, v);
      else if (k == "separator") {
        // A menu's dividing line kept in a layout, for menus built in code to clone.
        if (Bool(n, key, v)) {
          d.itemFlags |= kMenuItemSeparator;
          d.enabled = false;
          if (!d.hasHeight) {
            d.hasHeight = true;
            d.height = 7;
          }
        }
      }
      else if (k == "mouse") d.mouse = Bool(n, key, v) ? 1 : 0;
      else if (k == "background") d.background.normal = Color(n, key, v);
      else if (k == "hover-background") d.background.hover = Color(n, key, v);
      else if (k == "pressed-background") d.background.pressed = Color(n, key, v);
      else if (k == "disabled-background") d.background.disabled = Color(n, key, v);
      else if (k == "checked-background") d.background.checked = Color(n, key, v);
      else if (k == "image") d.image.normal = LoadImage(v);
      else if (k == "hover-image") d.image.hover = LoadImage(v);
      else if (k == "pressed-image") d.image.pressed = LoadImage(v);
      else if (k == "disabled-image") d.image.disabled = LoadImage(v);
      else if (k == "checked-image") d.image.checked = LoadImage(v);
      else if (k == "slice") { auto m = List(n, key, v, 4); d.slice = Margins{m[0], m[1], m[2], m[3]}; }
      else if (k == "text") d.text = Utf8ToWide(v);
      else if (k == "tip") d.tip = Utf8ToWide(v);
      else if (k == "color") d.color = Color(n, key, v);
      else if (k == "font") d.font = Utf8ToWide(v);
      else if (k == "size") d.fontSize = Number(n, key, v);
      else if (k == "weight") d.weight = Int(n, key, v);
      else if (k == "italic") d.italic = Bool(n, key, v);
      else if (k == "align" || k == "valign") {
        int a = v == "far" || v == "right" || v == "bottom" || v == "1" ? kAlignFar
                : v == "center" || v == "2"                             ? kAlignCenter
                                                                         : kAlignNear;
        (k == "align" ? d.align : d.valign) = a;
      }
      else if (k == "trim") d.trim = v == "char" ? kTrimCharEllipsis : v == "word" ? kTrimWordEllipsis
                                                   : Int(n, key, v);
      else if (k == "wrap") d.wrap = (v == "none" || v == "1") ? kWrapNone : kWrapWord;
      else if (k == "autosize") {
        if (v == "w") d.autosize = detail::kAutoW;
        else if (v == "h") d.autosize = detail::kAutoH;
        else if (v == "wh") d.autosize = detail::kAutoW | detail::kAutoH;
        else Fail(n, "bad autosize: \"" + v + "\"");
      }
      else if (k == "cursor") {
        static const std::map<std::string, int> cursors = {{"arrow", kCursorArrow}, {"hand", kCursorHand},
                                                           {"wait", kCursorWait}, {"sizenwse", kCursorSizeNWSE},
                                                           {"sizewe", kCursorSizeWE}};
        auto it = cursors.find(v);
        if (it == cursors.end()) Fail(n, "bad cursor: \"" + v + "\"");
        d.cursor = it->second;
      }
      else if (k == "orientation") {
        if (v != "v" && v != "h") Fail(n, "bad orientation: \"" + v + "\"");
        d.vertical = v == "v";
      }
      else if (k == "spacing") d.spacing = Number(n, key, v);
      else if (k == "columns") d.columns = Tracks(n, key, v);
      else if (k == "rows") d.rows = Tracks(n, key, v);
      else if (k == "row") d.row = Int(n, key, v);
      else if (k == "column") d.column = Int(n, key, v);
      else if (k == "min") d.minimum = Number(n, key, v);
      else if (k == "max") d.maximum = Number(n, key, v);
      else if (k == "step") d.step = Number(n, key, v);
      else if (k == "page") d.pageStep = Number(n, key, v);
      else if (k == "value") d.value = Number(n, key, v);
      else if (k == "password") d.password = Bool(n, key, v);
      else if (k == "multiline") d.multiline = Bool(n, key, v);
      else if (k == "maxlength") d.maxLength = static_cast<size_t>(std::max(0.0, Number(n, key, v)));
      else Fail(n, "unknown attribute \"" + k + "\"");
    }
    if (d.maximum < d.minimum) d.maximum = d.minimum;
    d.value = std::clamp(d.value, d.minimum, d.maximum);
  }

  Control* Build(const xmlNode* n, int depth) {
    if (depth > kMaxDepth) Fail(n, "layout nested too deep");
    bool ok = false;
    Kind kind = KindOf(reinterpret_cast<const char*>(n->name), &ok);
    if (!ok) Fail(n, std::string("unknown element <") + reinterpret_cast<const char*>(n->name) + ">");
    Ref<Control> c = Ref<Control>::Adopt(ControlData::Make(kind));
    Apply(n, *c->Data());
    bool first = true;
    for (const xmlNode* k = n->children; k; k = k->next) {
      if (k->type != XML_ELEMENT_NODE) continue;
      bool isItem = std::strcmp(reinterpret_cast<const char*>(k->name), "item") == 0;
      if ((kind == Kind::Grid || kind == Kind::Menu) && first && isItem) {
        c->Data()->itemTemplate = Ref<Control>::Adopt(Build(k, depth + 1));
      } else {
        // A menu's later items are ready-made entries (its dividing lines).
        if (isItem && kind != Kind::Menu) Fail(k, "<item> is only the first child of a grid or menu");
        Control* child = Build(k, depth + 1);
        child->Data()->parent = c.get();
        c->Data()->children.push_back(child);
      }
      first = false;
    }
    return c.Detach();
  }
};

void SetError(LoadError* e, const std::string& file, int line, std::string reason) {
  if (!e) return;
  e->file = file;
  e->line = line;
  e->reason = std::move(reason);
}

// The file under `base` for `relative`, each missing part matched without regard to case.
std::filesystem::path Resolve(const std::filesystem::path& base, const std::wstring& relative) {
  std::wstring rel = relative;
  for (wchar_t& ch : rel) if (ch == L'\\') ch = L'/';
  std::filesystem::path p = ToPath(rel);
  if (p.is_absolute()) return p;
  std::filesystem::path cur = base;
  std::error_code ec;
  for (const auto& part : p) {
    std::filesystem::path next = cur / part;
    if (!std::filesystem::exists(next, ec)) {
      std::wstring want = FromPath(part);
      for (const auto& e : std::filesystem::directory_iterator(cur, ec)) {
        if (EqualsNoCase(FromPath(e.path().filename()), want)) {
          next = e.path();
          break;
        }
      }
    }
    cur = next;
  }
  return cur;
}

}  // namespace

namespace {

// Anchored distances are the ones the file declares: a child is placed as
// written for its parent's declared content box, whatever size the window
// first lays it out at. Where a size is not declared the first layout decides.
void DeclareDesign(Control* c, double w, double h) {
  detail::ControlData& d = *c->Data();
  const double cw = std::max(0.0, w - d.margin.left - d.margin.right);
  const double ch = std::max(0.0, h - d.margin.top - d.margin.bottom);
  for (Control* k : d.children) {
    detail::ControlData& kd = *k->Data();
    if (!kd.designSet) {
      kd.designW = cw;
      kd.designH = ch;
      kd.designSet = true;
    }
    if (kd.hasWidth && kd.hasHeight) DeclareDesign(k, kd.width, kd.height);
  }
}

}  // namespace

Ui::Ui(Control* root, double w, double h) : root_(root), width_(w), height_(h) { root->Data()->ui = this; }

Ui::~Ui() {
  if (root_->Data()->ui == this) root_->Data()->ui = nullptr;
  root_->Release();
}

Control* Ui::Root() {
  root_->AddRef();
  return root_;
}

Ui* Ui::LoadText(const std::string& xml, const std::string& fileName, LoadError* error) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    SetError(error, fileName, 0, "out of memory");
    return nullptr;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), fileName.c_str(), "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    std::string msg = e && e->message ? e->message : "not well-formed";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    SetError(error, fileName, e ? e->line : 0, msg);
    xmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  Ui* ui = nullptr;
  const xmlNode* root = xmlDocGetRootElement(doc);
  Loader loader;
  loader.folder = std::filesystem::path(fileName).parent_path();
  try {
    if (doc->intSubset && doc->intSubset->entities) loader.Fail(root, "entities are not allowed");
    if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "layout") != 0)
      loader.Fail(root, "the root element is not <layout>");
    bool hw = false, hh = false;
    std::string ws = Loader::Attr(root, "width", &hw), hs = Loader::Attr(root, "height", &hh);
    if (!hw || !hh) loader.Fail(root, "<layout> needs width and height");
    double w = loader.Number(root, "width", ws), h = loader.Number(root, "height", hs);
    if (w < 0 || h < 0) loader.Fail(root, "negative layout size");
    Ref<Control> top = Ref<Control>::Adopt(ControlData::Make(Kind::Layout));
    top->Data()->width = w;
    top->Data()->height = h;
    top->Data()->hasWidth = top->Data()->hasHeight = true;
    for (const xmlAttr* a = root->properties; a; a = a->next) {
      std::string k = reinterpret_cast<const char*>(a->name);
      if (k == "name") top->Data()->name = Utf8ToWide(Loader::Attr(root, "name"));
      else if (k != "width" && k != "height") loader.Fail(root, "unknown attribute \"" + k + "\"");
    }
    for (const xmlNode* k = root->children; k; k = k->next) {
      if (k->type != XML_ELEMENT_NODE) continue;
      Control* child = loader.Build(k, 1);
      child->Data()->parent = top.get();
      top->Data()->children.push_back(child);
    }
    DeclareDesign(top.get(), w, h);
    ui = new Ui(top.Detach(), w, h);
  } catch (const LoadFailure& f) {
    SetError(error, fileName, f.line, f.reason);
  }
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ui;
}

Ui* Ui::LoadFile(const std::filesystem::path& file, LoadError* error) {
  // A folder, too, is a file that cannot be read (a stream read of one throws).
  const std::optional<std::string> bytes = zx::ReadWholeFile(file);
  if (!bytes) {
    SetError(error, file.string(), 0, "cannot open the file");
    return nullptr;
  }
  return LoadText(*bytes, file.string(), error);
}

Ui* Ui::Load(const std::wstring& path, LoadError* error) { return LoadFile(Resolve(ProgramFolder(), path), error); }

}  // namespace zx::vortal
