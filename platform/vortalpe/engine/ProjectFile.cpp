/*
 * Turns a Project into the bytes of a project file and back. On the way out, pages, objects,
 * layers and masks become an XML tree through XmlOut, which WriteProjectFile compresses, checksums
 * and stores as one chunk beside the data chunk and the chunks it does not interpret.
 * ReadProjectFile walks the same steps in reverse and builds the objects through XmlIn. Both
 * helpers record trouble in flags rather than stopping at once, so their callers must test those
 * flags before using the result. WriteContent and ReadContent use the same helpers for just the
 * project's own attributes.
 */
#include "engine/ProjectFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/XmlTree.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace vortalpe {

namespace {

// ---- Base64 ----
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs 3 bytes into 4 characters, and pads a shorter tail with '='. The single byte 77 becomes
// 0x4D0000, whose top two groups are 19 and 16, so the output is "TQ==". The casts to uint8_t keep
// bytes above 127 from being sign-extended into the neighbouring bits.
void AppendBase64(std::string& out, std::string_view in) {
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                       static_cast<uint8_t>(in[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    // Two leftover bytes fill 16 bits and need three characters; one leftover byte needs only two,
    // so the third becomes padding as well.
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// Each character's 6 bits; 64 for '=', 65 for a character outside the alphabet.
constexpr auto kBase64Values = [] {
  std::array<uint8_t, 256> table{};
  // The fill comes first, since the alphabet and '=' then overwrite their own entries.
  table.fill(65);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kBase64[i])] = i;
  table['='] = 64;
  return table;
}();

// Stops at the first '='; bits short of a whole byte at the end are dropped.
bool DecodeBase64(std::string_view in, std::string& out) {
  // Room for the longest result: n characters give at most 3n/4 bytes, and the extra 3 covers
  // lengths that are not a multiple of 4. The last resize cuts it to what was written.
  out.resize(in.size() / 4 * 3 + 3);
  char* to = out.data();
  uint32_t acc = 0;
  int bits = 0;
  // Collects 6 bits per character and emits a byte once 8 are there. "TQ==" gives 19, then 19 * 64
  // + 16 = 1232 with 12 bits held; shifting off the low 4 leaves 77, the original byte. Older bits
  // may run off the top of acc, as only the lowest ones are still needed.
  for (char c : in) {
    const uint8_t v = kBase64Values[static_cast<uint8_t>(c)];
    if (v == 64) break;
    if (v == 65) {
      // A failed decode leaves an empty result, not the bytes decoded so far.
      out.clear();
      return false;
    }
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *to++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return true;
}

// ---- Writing ----
class XmlOut {
 public:
  explicit XmlOut(const std::filesystem::path& folder) : folder_(folder) {}
  // The XML so far. Each method appends to it, so the order of calls is the order in the file.
  std::string text;
  bool deep = false;  // nested deeper than the reader takes
  bool unstorable = false;  // text XML cannot hold: never written

  // Leaves the start tag open so that attributes can follow. The caller has to end it with '>' or
  // "/>" before adding children or text.
  void Open(const char* name) {
    text += '<';
    text += name;
  }
  void Attr(const char* name, std::string_view value) {
    text += ' ';
    text += name;
    text += "=\"";
    Escape(value);
    text += '"';
  }
  void Int(const char* name, int64_t value) {
    // Enough for any int64_t: 19 digits and a sign.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    Attr(name, std::string_view(buffer, static_cast<size_t>(end - buffer)));
  }
  void Double(const char* name, double value) {
    char buffer[40];
    // 17 significant digits are enough to get exactly the same double back when read: 0.1 is
    // written as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    Attr(name, buffer);
  }
  void Bytes(const char* name, std::string_view bytes) {
    // An empty value is left out altogether; XmlIn::Bytes decodes empty text to an empty string,
    // so nothing is lost.
    if (bytes.empty()) return;
    text += ' ';
    text += name;
    text += "=\"";
    // Skips Escape, because no Base64 character has a meaning in XML.
    AppendBase64(text, bytes);
    text += '"';
  }
  // Writes the pairs as "key:value;", so 3 to 7 and 5 to -1 become "3:7;5:-1;". XmlIn::Kept takes
  // this form apart again.
  void Kept(const KeptValues& kept, const char* name = "kept") {
    if (kept.empty()) return;
    std::string list;
    for (const auto& [k, v] : kept) list += std::to_string(k) + ":" + std::to_string(v) + ";";
    Attr(name, list);
  }
  void IntList(const char* name, const int32_t* values, size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) {
      if (i) list += ',';
      list += std::to_string(values[i]);
    }
    Attr(name, list);
  }
  // Writes the path in the first form that fits: relative to the project's folder, then through an
  // alias, then in full. The relative form lets a project be moved together with the pictures
  // below its folder. An empty slot writes nothing.
  void File(const char* name, const FileSlot& slot) {
    const std::wstring path = slot.Path();
    if (path.empty()) return;
    // Through the UTF-8 path form: no locale conversion of the wide text.
    const std::filesystem::path p = zx::ToPath(path);
    if (!folder_.empty()) {
      // Works on the path text alone, without asking the disk. With folder /p, the file
      // /p/img/a.png gives img/a.png and is stored so; /q/a.png gives ../q/a.png, whose first part
      // shows that it lies outside.
      auto rel = p.lexically_relative(folder_);
      if (!rel.empty() && *rel.begin() != "..") {
        Attr(name, rel.string());
        return;
      }
    }
    // Outside the file's folder: through a path alias when one holds it.
    std::wstring aliased(static_cast<size_t>(Lumo0TranPathToAlias(path.c_str(), nullptr, 0)) + 1, L'\0');
    // The first call, without a buffer, only gives the length; one character is added to it for
    // the call and dropped again afterwards. A length of 0 leaves size 1 here, which falls through
    // to the full path.
    if (aliased.size() > 1 && Lumo0TranPathToAlias(path.c_str(), aliased.data(), static_cast<int>(aliased.size())) > 0) {
      aliased.pop_back();
      Attr(name, zx::WideToUtf8(aliased));
      return;
    }
    Attr(name, zx::WideToUtf8(path));
  }
  // Used for attribute values and element text alike. Text that fails the check adds nothing and
  // sets unstorable, which makes WriteProjectFile give up.
  void Escape(std::string_view value) {
    if (!XmlIsUtf8Text(value)) {
      unstorable = true;
      return;
    }
    for (char c : value) {
      switch (c) {
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '&': text += "&amp;"; break;
        case '"': text += "&quot;"; break;
        // An XML parser turns a raw line break or tab in an attribute into a space, and a carriage
        // return into a line feed. Character references survive the reading unchanged.
        case '\r': text += "&#13;"; break;
        case '\n': text += "&#10;"; break;
        case '\t': text += "&#9;"; break;
        default: text += c;
      }
    }
  }

 private:
  std::filesystem::path folder_;
};

// Writes one self-closing "t" element, used for objects, layers and masks. The four switches share
// the "sw" attribute, and XmlIn::Trans assigns them by position, so their order must stay the same
// on both sides.
void WriteTrans(XmlOut& out, const TransformState& t) {
  out.Open("t");
  out.Double("x", t.info.x);
  out.Double("y", t.info.y);
  out.Double("w", t.info.width);
  out.Double("h", t.info.height);
  out.Double("a", t.info.angle);
  out.Double("s", t.info.skew);
  out.Int("m", t.info.mirror);
  out.Attr("sw", std::to_string(t.switch5) + "," + std::to_string(t.switch14) + "," + std::to_string(t.switch20) +
                     "," + std::to_string(t.turnPrepared));
  out.Kept(t.kept);
  out.text += "/>";
}

// Adds attributes only, so it must run between Open and the '>' of the layer or mask element.
void WriteFiles(XmlOut& out, const PictureFiles& f) {
  out.File("file", f.file);
  static const char* corners[] = {"c1", "c2", "c3", "c4"};
  for (int i = 0; i < 4; ++i) out.File(corners[i], f.corners[i]);
  out.File("edge", f.edge);
  out.Attr("s2", std::to_string(f.size2[0]) + "," + std::to_string(f.size2[1]));
  out.IntList("loc", f.location, 6);
}

// The text's own values on the layer element; its records and character
// formats (runs of equal ones) as children.
void WriteTextAttrs(XmlOut& out, const TextState& t) {
  out.Int("rich", t.rich);
  out.Bytes("rtf", t.stream);
  out.Kept(t.ints, "tk");
  out.IntList("tests", t.tests, 3);
  // Goes through int32_t because XmlIn::Int refuses anything above INT32_MAX. The colour
  // 0xFF000000 is written as -16777216 and the cast in TextAttrs restores it.
  out.Int("colour", static_cast<int32_t>(t.colour));
}
void WriteTextChildren(XmlOut& out, const TextState& t) {
  // The text has to come before the "cf" elements: reading it sets the length against which each
  // format run is checked.
  if (!t.plain.empty()) {
    out.text += "<text>";
    out.Escape(zx::WideToUtf8(t.plain));
    out.text += "</text>";
  }
  for (const auto& [position, record] : t.records) {
    out.Open("rec");
    out.Int("n", position);
    out.Bytes("d", record);
    out.text += "/>";
  }
  for (const auto& [at, run] : t.formats.runs()) {
    // Characters without a format of their own are left out, so a gap between "cf" elements means
    // that none was set there.
    if (!run.set) continue;
    out.Open("cf");
    out.Int("at", static_cast<int64_t>(at));
    out.Int("n", static_cast<int64_t>(run.count));
    // Stores the structure's raw bytes. A change to its size or layout therefore changes the file
    // format, and TextChild refuses a record of another size.
    out.Bytes("d", std::string_view(reinterpret_cast<const char*>(&run.format), sizeof run.format));
    out.text += "/>";
  }
}

// Declared ahead because pages and objects nest in each other: an object can carry a page, which
// again holds objects.
void WritePage(XmlOut& out, const Page& page, int depth);

// Writes the object's attributes, then its transform, layer, mask, carried page and child objects.
// Both the carried page and the children count one level deeper, just as in ReadObject, so the two
// sides agree on what is too deep.
void WriteObject(XmlOut& out, const Object& o, int depth) {
  if (depth > kMaxDepth) {
    // The output lacks this branch from here on; WriteProjectFile sees the flag and discards all
    // of it.
    out.deep = true;
    return;
  }
  out.Open("object");
  out.Attr("id", o.element_.id);
  out.Bytes("user", o.element_.userData);
  out.Int("fixed", o.element_.fixed);
  out.Int("flag", o.userFlag_);
  out.Int("visible", o.visible_);
  out.Int("opacity", o.opacity_);
  out.Int("opon", o.opacityOn_);
  out.Attr("size", std::to_string(o.size_[0]) + "," + std::to_string(o.size_[1]));
  // Three zeros are not written. ReadObject then leaves the fill as a new Object has it.
  if (o.fill_[0] || o.fill_[1] || o.fill_[2]) out.IntList("fill", o.fill_, 3);
  out.Kept(o.kept_);
  out.text += '>';
  WriteTrans(out, o.trans_);
  if (const Layer* l = o.layer_) {
    out.Open("layer");
    out.Int("kind", l->kind_);
    WriteFiles(out, l->files_);
    WriteTextAttrs(out, l->text_);
    out.Kept(l->kept_);
    out.text += '>';
    WriteTrans(out, l->trans_);
    WriteTextChildren(out, l->text_);
    out.text += "</layer>";
  }
  if (const Mask* m = o.mask_) {
    out.Open("mask");
    out.Int("kind", m->kind_);
    WriteFiles(out, m->files_);
    out.Double("edge-width", m->edgeWidth_);
    out.Kept(m->kept_);
    out.text += '>';
    WriteTrans(out, m->trans_);
    out.text += "</mask>";
  }
  if (o.carried_) WritePage(out, *o.carried_, depth + 1);
  for (const Object* child : o.element_.children) WriteObject(out, *child, depth + 1);
  out.text += "</object>";
}

// Serves the project's own pages, at depth 0, and pages carried by an object, at that object's
// depth plus one.
void WritePage(XmlOut& out, const Page& page, int depth) {
  if (depth > kMaxDepth) {
    out.deep = true;
    return;
  }
  out.Open("page");
  out.Attr("id", page.element_.id);
  out.Bytes("user", page.element_.userData);
  out.Int("fixed", page.element_.fixed);
  out.Int("width", page.paper_.width);
  out.Int("height", page.paper_.height);
  const RECT& r = page.paper_.rect;
  out.Attr("rect", std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                       std::to_string(r.bottom));
  out.Int("scal", page.scalMode_);
  out.Kept(page.kept_);
  out.text += '>';
  for (const SIZE& s : page.designSizes_) {
    out.Open("design");
    out.Int("cx", s.cx);
    out.Int("cy", s.cy);
    out.text += "/>";
  }
  for (const Object* child : page.element_.children) WriteObject(out, *child, depth + 1);
  out.text += "</page>";
}

// Shared by the root element of a project file and by WriteContent, so both hold the same
// attributes and XmlIn::ProjectAttributes can read either.
void WriteProjectAttributes(XmlOut& out, const Project& p) {
  out.Int("active", p.active_);
  out.Int("kept41", p.kept41_);
  out.Bytes("undo", p.undo_);
}

// ---- Reading ----
class XmlIn {
 public:
  explicit XmlIn(const std::filesystem::path& folder) : folder_(folder) {}
  // Turns false at the first bad value and is never set back. Reading may go on for a while with
  // fallback values, so a result counts only if this is still true at the end.
  bool ok = true;

  // An empty value gives the fallback, while malformed text also fails the whole read. The entire
  // text must be a number within int32_t: "12px" and "2147483648" are both refused. Callers can
  // therefore cast the result to int32_t without losing anything.
  int64_t Int(const XmlNode* node, const char* name, int64_t fallback = 0) {
    const std::string_view text = AttrValue(node, name);
    if (text.empty()) return fallback;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < INT32_MIN || v > INT32_MAX) {
      ok = false;
      return fallback;
    }
    return v;
  }
  double Double(const XmlNode* node, const char* name, double fallback) {
    const std::string_view text = AttrValue(node, name);
    if (text.empty()) return fallback;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
      ok = false;
      return fallback;
    }
    return v;
  }
  // Splits a list such as "1,0,2" into numbers. An empty item, as in "1,,2", fails the read, but a
  // separator at the very end is accepted. A failure returns an empty list, so callers that test
  // for an exact count leave their fields alone.
  std::vector<int32_t> Ints(const XmlNode* node, const char* name, char separator) {
    std::vector<int32_t> out;
    const std::string_view text = AttrValue(node, name);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(separator, at);
      if (end == std::string::npos) end = text.size();
      int32_t v = 0;
      auto r = std::from_chars(text.data() + at, text.data() + end, v);
      if (r.ec != std::errc() || r.ptr != text.data() + end) {
        ok = false;
        return {};
      }
      out.push_back(v);
      at = end + 1;
    }
    return out;
  }
  std::string Bytes(const XmlNode* node, const char* name) {
    std::string out;
    if (!DecodeBase64(AttrValue(node, name), out)) ok = false;
    return out;
  }
  // Reads pairs written by XmlOut::Kept. If a key occurs twice, the later value wins.
  KeptValues Kept(const XmlNode* node, const char* name = "kept") {
    KeptValues kept;
    const std::string_view text = AttrValue(node, name);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      const size_t colon = text.find(':', at);
      int32_t k = 0, v = 0;
      // The colon must lie before the end of this pair. In "3;5:1;" the first colon found belongs
      // to the second pair, at index 3 and past the end at 1, so the text is refused.
      if (colon == std::string::npos || colon > end ||
          std::from_chars(text.data() + at, text.data() + colon, k).ec != std::errc() ||
          std::from_chars(text.data() + colon + 1, text.data() + end, v).ec != std::errc()) {
        ok = false;
        return {};
      }
      kept[k] = v;
      at = end + 1;
    }
    return kept;
  }
  // Undoes XmlOut::File: a name starting with "$(" goes through the alias lookup, a relative path
  // is joined to the project's folder, and any other path is taken as it is. Empty text leaves the
  // slot untouched.
  void File(const XmlNode* node, const char* name, FileSlot& slot) {
    const std::string text(AttrValue(node, name));
    if (text.empty()) return;
    const std::wstring wide = zx::Utf8ToWide(text);
    if (wide.size() > 2 && wide[0] == L'$' && wide[1] == L'(') {
      // An aliased name: resolved while its alias is registered, else kept
      // as it stands (a file that is not found).
      std::wstring resolved(static_cast<size_t>(Lumo0TranPathFromAlias(wide.c_str(), nullptr, 0)) + 1, L'\0');
      // Same two-step call as in XmlOut::File: length first, then the text with one extra
      // character that is dropped again.
      if (resolved.size() > 1 &&
          Lumo0TranPathFromAlias(wide.c_str(), resolved.data(), static_cast<int>(resolved.size())) > 0) {
        resolved.pop_back();
        slot.SetPath(resolved);
      } else {
        slot.SetPath(wide);
      }
      return;
    }
    std::filesystem::path p(text);
    if (p.is_relative() && !folder_.empty()) p = folder_ / p;
    slot.SetPath(zx::Utf8ToWide(p.string()));
  }

  // Width and height fall back to 1, the other numbers to 0. The switches are taken only as a full
  // set of four; with any other count they keep the values they had.
  void Trans(const XmlNode* node, TransformState& t) {
    t.info.x = Double(node, "x", 0);
    t.info.y = Double(node, "y", 0);
    t.info.width = Double(node, "w", 1);
    t.info.height = Double(node, "h", 1);
    t.info.angle = Double(node, "a", 0);
    t.info.skew = Double(node, "s", 0);
    t.info.mirror = static_cast<int32_t>(Int(node, "m"));
    const auto sw = Ints(node, "sw", ',');
    if (sw.size() == 4) {
      t.switch5 = sw[0];
      t.switch14 = sw[1];
      t.switch20 = sw[2];
      t.turnPrepared = sw[3];
    }
    t.kept = Kept(node);
  }
  void Files(const XmlNode* node, PictureFiles& f) {
    File(node, "file", f.file);
    static const char* corners[] = {"c1", "c2", "c3", "c4"};
    for (int i = 0; i < 4; ++i) File(node, corners[i], f.corners[i]);
    File(node, "edge", f.edge);
    const auto s2 = Ints(node, "s2", ',');
    if (s2.size() == 2) {
      f.size2[0] = s2[0];
      f.size2[1] = s2[1];
    }
    const auto loc = Ints(node, "loc", ',');
    if (loc.size() == 6) std::copy(loc.begin(), loc.end(), f.location);
  }
  // Reads what WriteTextAttrs wrote on the layer element. The characters themselves and their
  // formats are separate children, handled by TextChild.
  void TextAttrs(const XmlNode* node, TextState& t) {
    t.rich = static_cast<int32_t>(Int(node, "rich"));
    t.stream = Bytes(node, "rtf");
    t.ints = Kept(node, "tk");
    const auto tests = Ints(node, "tests", ',');
    if (tests.size() == 3) std::copy(tests.begin(), tests.end(), t.tests);
    t.colour = static_cast<uint32_t>(Int(node, "colour"));
  }
  // Children of a text layer; formats need the text, so they come after it.
  void TextChild(const XmlNode* node, TextState& t) {
    // Handles one child element per call and ignores names it does not know.
    if (Is(node, "text")) {
      // Straight from the text pieces: no copy of the whole text first.
      std::string utf8;
      for (const XmlNode* c = node->firstChild; c; c = c->next)
        if (!c->name) utf8 += c->text;
      t.plain = zx::Utf8ToWide(utf8);
      // Sizes the formats in wide characters, not UTF-8 bytes, so "at" and "n" of a later "cf"
      // element count wide characters too.
      t.formats.Reset(t.plain.size());
    } else if (Is(node, "rec")) {
      const int64_t position = Int(node, "n");
      std::string record = Bytes(node, "d");
      // A record outside 4 to 4096 bytes fails the whole read instead of being skipped.
      if (record.size() < 4 || record.size() > 4096) {
        ok = false;
        return;
      }
      // A second record for the same position replaces the first.
      t.records[static_cast<int32_t>(position)] = std::move(record);
    } else if (Is(node, "cf")) {
      const int64_t at = Int(node, "at"), n = Int(node, "n");
      const std::string bytes = Bytes(node, "d");
      // Only a whole record whose size field says so: the engine reads the
      // record by its own size later.
      PubVorPE::tagPeCharFormat format;
      if (bytes.size() == sizeof format) std::memcpy(&format, bytes.data(), sizeof format);
      // The run must lie inside the text: with 3 characters, at 1 and n 2 just fits, as 1 + 2 = 3.
      // Int keeps both numbers within 32 bits, so the sum cannot overflow. The size of bytes is
      // tested before format.size, because format is filled only when that size matches.
      if (at < 0 || n < 1 || static_cast<uint64_t>(at) + static_cast<uint64_t>(n) > t.formats.size() ||
          bytes.size() != sizeof format || format.size != static_cast<int32_t>(sizeof format)) {
        ok = false;
        return;
      }
      // Ends the face name inside its array even if the stored bytes had no terminator.
      format.face[31] = 0;
      // Change takes the last position, not a count: at 4 with n 3 covers 4 to 6.
      t.formats.Change(static_cast<size_t>(at), static_cast<size_t>(at + n - 1), [&](FormatRun& run) {
        run.set = true;
        run.format = format;
      });
    }
  }

  // Builds an object with everything below it, or returns nullptr with ok false. The caller owns
  // the result. A failure deep inside clears ok, which ends the loops on every level above, so no
  // partly read tree is handed out.
  Object* ReadObject(const XmlNode* node, int depth) {
    if (depth > kMaxDepth) {
      ok = false;  // no stack overflow on hostile nesting
      return nullptr;
    }
    Held<Object> o(new Object());
    o->element_.id = std::string(AttrValue(node, "id"));
    o->element_.userData = Bytes(node, "user");
    o->element_.fixed = static_cast<int32_t>(Int(node, "fixed"));
    o->userFlag_ = static_cast<int32_t>(Int(node, "flag"));
    o->visible_ = static_cast<int32_t>(Int(node, "visible", 1));
    // Only the low 8 bits are kept, so the value ends up between 0 and 255; 300 would become 44.
    o->opacity_ = static_cast<int32_t>(Int(node, "opacity", 255)) & 0xFF;
    o->opacityOn_ = static_cast<int32_t>(Int(node, "opon"));
    const auto size = Ints(node, "size", ',');
    if (size.size() == 2) {
      o->size_[0] = size[0];
      o->size_[1] = size[1];
    }
    const auto fill = Ints(node, "fill", ',');
    if (fill.size() == 3) std::copy(fill.begin(), fill.end(), o->fill_);
    o->kept_ = Kept(node);
    // Children may come in any order. Only the first layer, mask and carried page count, and later
    // ones are passed over, while a repeated "t" overwrites the earlier transform.
    for (const XmlNode* c = node->firstChild; c && ok; c = c->next) {
      if (Is(c, "t")) {
        Trans(c, o->trans_);
      } else if (Is(c, "layer") && !o->layer_) {
        Held<Layer> l(new Layer(static_cast<int32_t>(Int(c, "kind"))));
        Files(c, l->files_);
        TextAttrs(c, l->text_);
        l->kept_ = Kept(c);
        for (const XmlNode* lc = c->firstChild; lc && ok; lc = lc->next) {
          if (Is(lc, "t"))
            Trans(lc, l->trans_);
          else
            TextChild(lc, l->text_);
        }
        // release() gives up the local hold, so from here on the layer is the object's.
        o->SetLayer(l.release());
      } else if (Is(c, "mask") && !o->mask_) {
        Held<Mask> m(new Mask(static_cast<int32_t>(Int(c, "kind"))));
        Files(c, m->files_);
        m->edgeWidth_ = Double(c, "edge-width", 0);
        m->kept_ = Kept(c);
        for (const XmlNode* mc = c->firstChild; mc; mc = mc->next)
          if (Is(mc, "t")) Trans(mc, m->trans_);
        o->SetMaskObject(m.release());
      } else if (Is(c, "page") && !o->carried_) {
        if (Page* page = ReadPage(c, depth + 1)) {
          o->carried_ = page;
          // The page points back to the object that carries it. The pointer stays good after
          // o.release(), which hands out the same object.
          page->owner_ = o.get();
        }
      } else if (Is(c, "object")) {
        if (Held<Object> child{ReadObject(c, depth + 1)}) {
          // Adopting at the current child count appends, so the children keep their order in the
          // file.
          o->AdoptChild(o->element_.children.size(), child.get());
          child.release();
        }
      }
    }
    return ok ? o.release() : nullptr;
  }

  // Reads a page of the project or one carried by an object; the caller links it to its owner. As
  // with ReadObject, a null result comes with ok set to false.
  Page* ReadPage(const XmlNode* node, int depth) {
    if (depth > kMaxDepth) {
      ok = false;
      return nullptr;
    }
    Held<Page> page(new Page());
    page->element_.id = std::string(AttrValue(node, "id"));
    page->element_.userData = Bytes(node, "user");
    page->element_.fixed = static_cast<int32_t>(Int(node, "fixed"));
    page->paper_.width = static_cast<int32_t>(Int(node, "width"));
    page->paper_.height = static_cast<int32_t>(Int(node, "height"));
    const auto rect = Ints(node, "rect", ',');
    if (rect.size() == 4) page->paper_.rect = {rect[0], rect[1], rect[2], rect[3]};
    page->scalMode_ = static_cast<int32_t>(Int(node, "scal"));
    page->kept_ = Kept(node);
    for (const XmlNode* c = node->firstChild; c && ok; c = c->next) {
      if (Is(c, "design")) {
        page->designSizes_.push_back({static_cast<int32_t>(Int(c, "cx")), static_cast<int32_t>(Int(c, "cy"))});
      } else if (Is(c, "object")) {
        if (Held<Object> child{ReadObject(c, depth + 1)}) {
          // Sets the back pointer for objects directly on the page; deeper ones are attached to
          // their parents through AdoptChild in ReadObject.
          child->page_ = page.get();
          page->element_.children.push_back(child.get());
          // Let go only once the list holds the pointer, so the child has an owner at each moment.
          child.release();
        }
      }
    }
    return ok ? page.release() : nullptr;
  }

  // Writes straight into p even when a value turns out bad, so the caller must test ok and be able
  // to discard p.
  void ProjectAttributes(const XmlNode* node, Project& p) {
    p.active_ = static_cast<int32_t>(Int(node, "active"));
    p.kept41_ = static_cast<int32_t>(Int(node, "kept41"));
    p.undo_ = Bytes(node, "undo");
  }

 private:
  std::filesystem::path folder_;
};

// Deflate cannot pack more than this many bytes into one.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Exactly `length` bytes inflated from `packed`. The stored length is only
// believed as far as the packed bytes could hold it; the buffer grows as the
// data comes.
bool Inflate(std::string_view packed, uint32_t length, std::string& out) {
  out.clear();
  // Checked before anything is allocated: 10 packed bytes can claim at most 10 * 1032 + 64 = 10384
  // bytes.
  if (length > packed.size() * kMaxDeflateRatio + 64) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(packed.size(), UINT32_MAX));
  // Starts with four times the packed size, at least 64 KiB but never above length. 100000 packed
  // bytes start at 400000, then double to 800000 and so on up to length.
  out.resize(std::min<size_t>(length, std::max<size_t>(packed.size() * 4, 64 << 10)));
  int result = Z_OK;
  Bytef spare = 0;  // where a stream longer than it says would go on
  // Runs until inflate reports the end of the stream or an error. Input that stops short ends it
  // too, since inflate returns Z_BUF_ERROR once it can make no progress.
  while (result == Z_OK) {
    if (z.total_out == out.size() && out.size() < length) out.resize(std::min<size_t>(length, out.size() * 2));
    if (z.total_out < out.size()) {
      // Set anew in each round, because growing the string can move its buffer.
      z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
      z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    } else {
      // With the output full, inflate may still need a call to reach the end of the stream, and it
      // gets this one byte to work with. If the stream goes on instead, total_out passes length
      // and the comparison below fails. A length of 0 comes here at once.
      z.next_out = &spare;
      z.avail_out = 1;
    }
    result = inflate(&z, Z_NO_FLUSH);
  }
  const bool whole = result == Z_STREAM_END && z.total_out == length;
  inflateEnd(&z);
  if (!whole) out.clear();
  return whole;
}

std::string Be32(uint32_t v) {
  std::string out;
  PutBe32(out, v);
  return out;
}

}  // namespace

// ---- Content ----
std::string WriteContent(const Project& project) {
  // No folder is needed, since the project attributes hold no file paths.
  XmlOut out({});
  out.Open("content");
  WriteProjectAttributes(out, project);
  out.text += "/>";
  return out.text;
}
// Returns false and leaves the project as it was if the bytes do not parse, have another root
// element or hold a bad value.
bool ReadContent(Project& project, std::string_view bytes) {
  XmlTree tree;
  const XmlNode* root = tree.Parse(bytes) ? tree.root() : nullptr;
  if (!root || !Is(root, "content")) return false;
  // The values go into a scratch project first and are copied only when all of them were read
  // well.
  Project scratch;
  XmlIn in({});
  in.ProjectAttributes(root, scratch);
  if (!in.ok) return false;
  project.active_ = scratch.active_;
  project.kept41_ = scratch.kept41_;
  project.undo_ = scratch.undo_;
  return true;
}

// ---- Files ----
std::atomic<uint64_t> xmlLimit{kMaxXml};
// Relaxed order is enough: the limit is a single number, and no other data is published through
// it.
uint64_t XmlLimit() { return xmlLimit.load(std::memory_order_relaxed); }
// Passing 0 restores the default, kMaxXml.
void SetXmlLimitForTests(uint64_t bytes) { xmlLimit.store(bytes ? bytes : kMaxXml, std::memory_order_relaxed); }

// Builds the whole file in memory. On failure it returns false with the reason in why, and file
// stays empty, since it is filled only after the last check.
bool WriteProjectFile(const Project& project, const std::filesystem::path& folder, std::string& file, std::string& why) {
  file.clear();
  XmlOut out(folder);
  out.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out.Open("vortalpe");
  out.Int("version", kTreeVersion);
  WriteProjectAttributes(out, project);
  out.text += '>';
  for (const Page* page : project.pages_) WritePage(out, *page, 0);
  out.text += "</vortalpe>\n";
  const std::string& xml = out.text;
  // The flags are tested before the XML is used, because either one means that something was left
  // out of it.
  if (out.deep) {
    why = "objects nested too deep";
    return false;
  }
  if (out.unstorable) {
    why = "text that XML cannot hold";
    return false;
  }
  if (xml.size() > XmlLimit()) {
    why = "an XML above the limit";
    return false;
  }
  // What would not reopen never replaces a file.
  if (XmlTree check; !check.Parse(xml)) {
    why = "tree XML that would not reopen";
    return false;
  }

  // compressBound gives the worst case for this input. compress2 then sets packedSize to the real
  // length, and the string is cut to it.
  uLongf packedSize = compressBound(static_cast<uLong>(xml.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(xml.data()),
                static_cast<uLong>(xml.size()), Z_BEST_SPEED) != Z_OK) {
    why = "the tree could not be compressed";
    return false;
  }
  packed.resize(packedSize);
  std::string tree;
  // The chunk starts with four big-endian numbers, 16 bytes in all: version, flags, length of the
  // XML and its checksum. Length and checksum describe the text before compression, so the reader
  // can check what it inflated.
  PutBe32(tree, kTreeVersion);
  PutBe32(tree, 1);  // zlib
  PutBe32(tree, static_cast<uint32_t>(xml.size()));
  PutBe32(tree, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()))));
  tree += packed;

  // A copy, as the project is const. The property text and the text under key 2 live in fields of
  // their own, which ReadProjectFile takes out of this map, so they are put back here. An empty
  // text removes key 2.
  std::map<uint32_t, std::string> values = project.dataValues_;
  values[kPropertyTextKey] = zx::WideToUtf16Le(project.PropertyTextValue());
  if (!project.text_.empty())
    values[2] = zx::WideToUtf16Le(project.text_);
  else
    values.erase(2);
  const std::string data = BuildDataChunk(values);

  // Chunks keep the order they were read in; a new file has "tree" then "data".
  std::vector<std::pair<uint32_t, std::string_view>> chunks;
  bool haveTree = false, haveData = false;
  for (const auto& [tag, bytes] : project.chunks_) {
    if (tag == kTreeTag) {
      // The fresh tree takes the place of the first tree chunk, and further ones are dropped. The
      // data chunk is treated the same way and is left out when there is nothing to store. Other
      // tags pass through with their bytes unchanged.
      if (!haveTree) chunks.emplace_back(tag, tree);
      haveTree = true;
    } else if (tag == kDataTag) {
      if (!haveData && !data.empty()) chunks.emplace_back(tag, data);
      haveData = true;
    } else {
      chunks.emplace_back(tag, bytes);
    }
  }
  if (!haveTree) chunks.insert(chunks.begin(), {kTreeTag, tree});
  if (!haveData && !data.empty()) chunks.emplace_back(kDataTag, data);

  // Offsets are 32-bit: the chunks must end within 4 GiB of the directory.
  std::vector<ChunkEntry> entries;
  uint64_t end = 0;
  for (const auto& [tag, bytes] : chunks) {
    // The size is narrowed to 32 bits before the total is known, but the check after the loop
    // refuses a total above UINT32_MAX, so no shortened size reaches the file.
    entries.push_back({tag, 0, static_cast<uint32_t>(bytes.size())});
    end += bytes.size();
  }
  if (end > UINT32_MAX) {
    why = "chunks beyond 4 GiB";
    return false;
  }
  // The header is 24 bytes: the 8-letter mark, the version at offset 8 and 12 zero bytes. The
  // directory follows, then the chunks in the same order as their entries.
  file = "VortalPE";
  file += Be32(kFileVersion);
  file.append(12, '\0');
  file += BuildDirectory(entries);
  for (const auto& chunk : chunks) file += chunk.second;
  return true;
}

// Returns a new project that the caller owns, or nullptr with the reason in why. Nothing is handed
// out until all chunks have been read.
Project* ReadProjectFile(std::string_view bytes, const std::filesystem::path& folder, std::string& why) {
  if (bytes.size() < 32 || bytes.substr(0, 8) != "VortalPE") {
    why = "not a project file";
    return nullptr;
  }
  // Older versions are accepted; only a number above the current one is refused.
  if (GetBe32(bytes.data() + 8) > kFileVersion) {
    why = "a newer file version";
    return nullptr;
  }
  std::vector<ChunkEntry> entries;
  if (!ParseDirectory(bytes, bytes.size(), entries)) {
    why = "a broken chunk directory";
    return nullptr;
  }
  // Chunk offsets count from the end of the directory, not from the start of the file. Being 64
  // bits wide, base also keeps the sum below from wrapping.
  const uint64_t base = DirectoryEnd(entries.size());
  Held<Project> project(new Project());
  bool haveTree = false;
  for (const ChunkEntry& e : entries) {
    if (base + e.offset + e.size > bytes.size()) {
      why = "a chunk outside the file";
      return nullptr;
    }
    const std::string_view chunk = bytes.substr(base + e.offset, e.size);
    // Tree and data chunks are kept as empty entries that only mark their place, so
    // WriteProjectFile can put the new ones there. The bytes of other chunks are copied, to be
    // written back later.
    project->chunks_.emplace_back(e.tag, std::string(e.tag == kTreeTag || e.tag == kDataTag ? "" : chunk));
    if (e.tag == kDataTag) {
      std::map<uint32_t, std::string> values;
      if (!ParseDataChunk(chunk, values)) {
        why = "a broken data chunk";
        return nullptr;
      }
      if (auto it = values.find(kPropertyTextKey); it != values.end()) {
        project->SetPropertyTextValue(zx::Utf16LeToWide(it->second));
        // Taken out of the map so that the value lives in one place only; WriteProjectFile adds it
        // again from the project.
        values.erase(it);
      }
      if (auto it = values.find(2); it != values.end()) {
        project->text_ = zx::Utf16LeToWide(it->second);
        values.erase(it);
      }
      // Only the first tree chunk is read.
      project->dataValues_ = std::move(values);
    } else if (e.tag == kTreeTag && !haveTree) {
      haveTree = true;
      if (chunk.size() < 16) {
        why = "a short tree chunk";
        return nullptr;
      }
      const uint32_t version = GetBe32(chunk.data()), flags = GetBe32(chunk.data() + 4);
      const uint32_t length = GetBe32(chunk.data() + 8), crc = GetBe32(chunk.data() + 12);
      if (version > kTreeVersion) {
        why = "a newer tree version";
        return nullptr;
      }
      // Tested before the payload is unpacked, so an excessive length costs no memory.
      if (length > XmlLimit()) {
        why = "an XML length above the limit";
        return nullptr;
      }
      const std::string_view payload = chunk.substr(16);
      std::string xml;
      // Bit 0 says that the payload is compressed. Without it the payload is the XML itself and
      // must have exactly the stated length.
      if (flags & 1) {
        if (!Inflate(payload, length, xml)) {
          why = "a broken compressed tree";
          return nullptr;
        }
      } else {
        if (payload.size() != length) {
          why = "a tree length that does not match";
          return nullptr;
        }
        xml.assign(payload);
      }
      // Covers the unpacked XML, so it catches damage in both the compressed and the plain form.
      if (crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size())) != crc) {
        why = "a tree checksum mismatch";
        return nullptr;
      }
      XmlTree tree;
      const XmlNode* root = tree.Parse(xml) ? tree.root() : nullptr;
      if (!root || !Is(root, "vortalpe")) {
        why = "tree XML that does not parse";
        return nullptr;
      }
      XmlIn in(folder);
      in.ProjectAttributes(root, *project);
      for (const XmlNode* c = root->firstChild; c && in.ok; c = c->next)
        if (Is(c, "page"))
          if (Held<Page> page{in.ReadPage(c, 0)}) {
            // Appending at the current page count keeps the pages in file order.
            project->AdoptPage(project->pages_.size(), page.get());
            page.release();
          }
      // Covers the project attributes as well as the pages, as both were read through the same
      // XmlIn.
      if (!in.ok) {
        why = "tree XML with bad values";
        return nullptr;
      }
    }
  }
  // The data chunk is optional, but without a tree there are no pages or attributes to build a
  // project from.
  if (!haveTree) {
    why = "no tree chunk";
    return nullptr;
  }
  return project.release();
}

}  // namespace vortalpe
