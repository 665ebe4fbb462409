/*
 * Holds the object tree behind the engine's interfaces: a project has pages, a page has objects,
 * and an object may have child objects, a layer, a mask and a page it carries. Owners hold one
 * reference to each part, while the links back up (parent_, page_, owner_, project_) are plain
 * pointers that must be cleared whenever a part is taken out or its owner dies. Placement is kept
 * as transform records, each relative to its container, and is multiplied up the tree to reach
 * paper units. A layer's text is kept as plain characters, format runs over them and a cached rich
 * text stream, which have to change together.
 */
#include "engine/Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/render/Render.h"
#include "engine/text/Rtf.h"
#include "engine/text/TextLayout.h"
#include "platform/AffineMatrix.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace vortalpe {

namespace {

// The two record types are copied byte for byte, so their layouts must stay identical; a field
// added to one has to be added to the other.
zx::TransInfo ToZx(const tagTransInfo& info) {
  zx::TransInfo out;
  std::memcpy(&out, &info, sizeof out);
  return out;
}

void RecordMatrix(const tagTransInfo& info, double m[3][3]) { zx::affine::Compose(m, ToZx(info)); }

}  // namespace

// ---- Text out ----
int32_t CopyOut(std::wstring_view text, wchar_t* buffer, int32_t size) {
  // The result is the full length without the terminator, even when the copy is cut short.
  // "abcdefg" into a buffer of 5 writes "abcd" and a zero and returns 7, so a caller can compare
  // the result with its size or ask with a null buffer first.
  if (buffer && size > 0) {
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
  }
  return static_cast<int32_t>(text.size());
}
int32_t CopyOut(std::string_view text, char* buffer, int32_t size) {
  if (buffer && size > 0) {
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
  }
  return static_cast<int32_t>(text.size());
}

// Same contract as CopyOut, but for raw bytes: no terminator is written, and the return value is
// the stored size rather than the number copied.
static int32_t GetBlob(const std::string& bytes, tagPEBlob* blob) {
  if (blob && blob->data && blob->length > 0)
    std::memcpy(blob->data, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(blob->length)));
  return static_cast<int32_t>(bytes.size());
}
static void SetBlob(std::string& bytes, const tagPEBlob* blob) {
  if (!blob || !blob->data || blob->length <= 0)
    bytes.clear();
  else
    bytes.assign(static_cast<const char*>(blob->data), static_cast<size_t>(blob->length));
}

// ---- File slots ----
FileSlot& FileSlot::operator=(const FileSlot& other) {
  if (this != &other) Set(other.ref_);
  return *this;
}
void FileSlot::Set(OpacLumoFSRef* ref) {
  // Retaining before releasing matters when ref is the one already held: the other order could
  // drop its last reference before it is taken again.
  if (ref) Lumo0FSRRetain(ref);
  if (ref_) Lumo0FSRRelease(ref_);
  ref_ = ref;
}
// Refuses a ref whose path the XML project file could not hold, and then leaves the slot as it
// was. The check needs the path, so a second slot holds the ref while it is converted. A null ref
// skips the check and empties the slot.
bool FileSlot::SetStorable(OpacLumoFSRef* ref) {
  if (ref) {
    FileSlot probe;
    probe.Set(ref);
    if (!XmlIsText(probe.Path())) return false;
  }
  Set(ref);
  return true;
}
void FileSlot::SetPath(const std::wstring& path) {
  Set(nullptr);
  // The created ref goes straight into the emptied slot without another retain, because the slot
  // takes over the reference that creation gives.
  if (!path.empty()) ref_ = Lumo0FSRCreateWithPath(path.c_str());
}
std::wstring FileSlot::Path() const {
  if (!ref_) return {};
  std::wstring buffer(4096, L'\0');
  if (Lumo0FSRToUTF16(ref_, buffer.data(), static_cast<int>(buffer.size())) != 0) return {};
  // Cuts the fixed buffer back to the part before the first zero, so that the padding does not
  // become part of the path.
  buffer.resize(std::wcslen(buffer.c_str()));
  return buffer;
}

int32_t PictureFiles::SetLocation(int32_t which, int32_t kind) {
  if (which < 0 || which >= 6) return 0;
  location[which] = kind;
  return 1;
}

// ---- Transforms ----
void TransformState::Apply(const tagTransInfo& u) {
  if (u.mask & kTransX) info.x = u.x;
  if (u.mask & kTransY) info.y = u.y;
  if (u.mask & kTransWidth) info.width = u.width;
  if (u.mask & kTransHeight) info.height = u.height;
  if (u.mask & kTransAngle) info.angle = u.angle;
  if (u.mask & kTransMirror) info.mirror = u.mirror;
  if (u.mask & kTransSkew) info.skew = u.skew;
}
// Adds a turn in degrees to an angle kept in radians and wraps the sum into one full circle. fmod
// keeps the sign of its input, hence the correction: from 0, a turn of -90 gives -π/2, which
// becomes 3π/2. From 3π/2, a turn of 180 gives 5π/2, which becomes π/2.
void TransformState::Turn(int32_t degrees) {
  double angle = info.angle + degrees * std::numbers::pi / 180.0;
  angle = std::fmod(angle, 2 * std::numbers::pi);
  if (angle < 0) angle += 2 * std::numbers::pi;
  info.angle = angle;
  turnPrepared = 0;
}

static int32_t ReadRecord(const TransformState& state, tagTransInfo* info) {
  if (!info) return 0;
  tagTransInfo out = state.info;
  out.size = sizeof out;
  // A record read out is complete, so its mask names every field; handing it to SetTransInfo
  // unchanged restores the whole placement.
  out.mask = kTransAll;
  *info = out;
  return 1;
}
static int32_t WriteRecord(TransformState& state, const tagTransInfo* info) {
  if (!info) return 0;
  state.Apply(*info);
  return 1;
}

// The shape is the unit square sent through the record's matrix, so the result is the upright box
// around it in the container's units, including any turn or skew.
static void UnitBounds(const tagTransInfo& info, tagDRECT* rect) {
  double m[3][3], b[4];
  RecordMatrix(info, m);
  zx::affine::UnitSquareBounds(b, m);
  *rect = {b[0], b[1], b[2], b[3]};
}

// ---- Layers ----
HRESULT Layer::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) *object = static_cast<ILayer*>(this);
  else if (iid == IID_ITransform) *object = static_cast<ITransform*>(this);
  else if (iid == IID_IText && kind_ == kLayerText) *object = static_cast<IText*>(this);
  else return E_NOINTERFACE;
  AddRef();
  return S_OK;
}
// Held owns the new layer until release, so an exception in one of the assignments does not leak
// it. The owner is not copied; the copy gets one when SetLayer takes it.
Layer* Layer::Copy() const {
  Held<Layer> copy(new Layer(kind_));
  copy->files_ = files_;
  copy->trans_ = trans_;
  copy->kept_ = kept_;
  copy->text_ = text_;
  return copy.release();
}
int32_t Layer::Kept(int32_t position) const {
  // Uses find because operator[] would add an entry for each position that is merely asked about;
  // a position never stored reads as 0.
  auto it = kept_.find(position);
  return it == kept_.end() ? 0 : it->second;
}
int32_t Layer::SetFile(OpacLumoFSRef* file) { return files_.file.SetStorable(file) ? 1 : 0; }
int32_t Layer::GetLocationKind() { return files_.location[0]; }
int32_t Layer::IsFileReadable() {
  const std::wstring path = files_.file.Path();
  if (path.empty()) return 0;
  LumoFile* file = LumoFileOpenExt(files_.file.Get(), 1, nullptr);
  if (!file) return 0;
  LumoFileCloseExt(file);
  return 1;
}
int32_t Layer::Clear() {
  files_.file.Set(nullptr);
  return 1;
}
// A picture that cannot be read gives an empty rectangle and still returns 1, since GetPictureSize
// zeroes its output before it tries anything.
int32_t Layer::GetPictureRect(RECT* rect) {
  if (!rect) return 0;
  SIZE size;
  GetPictureSize(&size);
  *rect = {0, 0, size.cx, size.cy};
  return 1;
}
int32_t Layer::GetPictureSize(SIZE* size) {
  if (!size) return 0;
  *size = {};
  const std::wstring path = files_.file.Path();
  // A path as long as the array is refused too, because the copy below relies on the zeroed record
  // to supply the terminator.
  if (path.empty() || path.size() >= std::size(LUMO_FILE_RECORD{}.path)) return 0;
  // Only the header is read; the size is the stored one, before any turn
  // the picture's orientation asks for.
  LUMO_FILE_RECORD file{};
  std::copy(path.begin(), path.end(), file.path);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_INFO;
  void* picture = lumoCreatePicture(0);
  if (!picture) return 0;
  int32_t width = 0, height = 0;
  const bool read = lumoImportToPicture(nullptr, &file, picture, &request) == 0 &&
                    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &width, sizeof width, 0) > 0 &&
                    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &height, sizeof height, 0) > 0;
  // The picture is destroyed before the outcome is looked at, so a failed import and a successful
  // one both free it.
  lumoDestroyPicture(picture);
  if (!read || width <= 0 || height <= 0) return 0;
  *size = {width, height};
  return 1;
}
int32_t Layer::GetBounds(tagDRECT* rect) {
  if (!rect) return 0;
  UnitBounds(trans_.info, rect);
  return 1;
}
// Corners are numbered 1 to 4 for callers and stored at 0 to 3; any other number gives null.
OpacLumoFSRef* Layer::GetCornerFile(int32_t corner) {
  return corner >= 1 && corner <= 4 ? files_.corners[corner - 1].Get() : nullptr;
}
int32_t Layer::SetCornerFile(int32_t corner, OpacLumoFSRef* file) {
  if (corner < 1 || corner > 4) return 0;
  return files_.corners[corner - 1].SetStorable(file) ? 1 : 0;
}
int32_t Layer::GetSize2(int32_t* first, int32_t* second) {
  if (!first || !second) return 0;
  *first = files_.size2[0];
  *second = files_.size2[1];
  return 1;
}
int32_t Layer::SetSize2(int32_t first, int32_t second) {
  files_.size2[0] = first;
  files_.size2[1] = second;
  return 1;
}
// Takes over the mask's centre and size but keeps the layer's own angle, mirror and skew. It needs
// the layer to sit on an object that has a mask.
int32_t Layer::FitToMask() {
  if (!owner_ || !owner_->mask_) return 0;
  const tagTransInfo& m = owner_->mask_->trans_.info;
  trans_.info.x = m.x;
  trans_.info.y = m.y;
  trans_.info.width = m.width;
  trans_.info.height = m.height;
  return 1;
}
int32_t Layer::GetTransInfo(tagTransInfo* info) { return ReadRecord(trans_, info); }
int32_t Layer::SetTransInfo(const tagTransInfo* info) { return WriteRecord(trans_, info); }
// Text and fill layers need no file and answer 1. Frames and tiles can be built from several
// files, so the edge, any one corner or the main file is enough.
int32_t Layer::HasPicture() {
  switch (kind_) {
    case kLayerText:
    case kLayerFill:
      return 1;
    case kLayerFrame:
    case kLayerTiled:
      if (files_.edge.Get()) return 1;
      for (const FileSlot& corner : files_.corners)
        if (corner.Get()) return 1;
      return files_.file.Get() != nullptr;
    default:
      return files_.file.Get() != nullptr;
  }
}
int32_t Layer::SetExtraFlags(int32_t first, int32_t second) {
  kept_[43] = first;
  kept_[45] = second;
  return 1;
}

// ---- Character formats ----
bool FormatRun::SameFormat(const FormatRun& other) const {
  // Two unset runs are equal whatever their format holds. Set runs are compared as raw bytes, size
  // field included, which is why code that stores a format writes sizeof into it first.
  return set == other.set && (!set || std::memcmp(&format, &other.format, sizeof format) == 0);
}
void CharFormats::Reset(size_t count) {
  runs_.clear();
  size_ = 0;
  Append(count, false, tagPeCharFormat());
}
// Runs are keyed by their first character and follow each other without gaps, size_ being the sum
// of their counts. A run equal to the last one is folded into it: 3 unset characters followed by 2
// more give a single run at 0 with count 5. A zero count must be turned away, since an empty run
// would occupy the key that the next run needs.
void CharFormats::Append(size_t count, bool set, const tagPeCharFormat& format) {
  if (count == 0) return;
  FormatRun run;
  run.count = count;
  run.set = set;
  if (set) run.format = format;
  if (!runs_.empty() && runs_.rbegin()->second.SameFormat(run))
    runs_.rbegin()->second.count += count;
  else
    runs_.emplace(size_, run);
  size_ += count;
}
// Growing stretches the last run, so new characters inherit its format; with no runs yet, one
// unset run is made. Shrinking cuts at the new end and drops what starts there or later. Runs at 0
// (5 long) and 5 (3 long) resized to 10 leave the second with count 5; resized to 6, they leave it
// with count 1.
void CharFormats::Resize(size_t count) {
  if (count > size_) {
    if (runs_.empty())
      Append(count, false, tagPeCharFormat());
    else {
      // The old size_ is needed here, so it may be updated only afterwards.
      runs_.rbegin()->second.count += count - size_;
      size_ = count;
    }
    return;
  }
  Split(count);
  runs_.erase(runs_.lower_bound(count), runs_.end());
  size_ = count;
}
// Makes a run begin at the given character, so that a change from there on leaves the characters
// before it alone. Both halves keep the same format. Position 0 and positions at or past the end
// are already borders and need nothing.
void CharFormats::Split(size_t at) {
  if (at == 0 || at >= size_) return;
  // The step back always has a run to land on, because the first run starts at 0 and at is greater
  // than 0 here.
  auto it = std::prev(runs_.upper_bound(at));
  if (it->first == at) return;
  FormatRun tail = it->second;
  // The tail's count must be worked out before the head is shortened. A run at 0 with count 10
  // split at 4 gives the tail 0 + 10 - 4 = 6, then the head 4 - 0 = 4.
  tail.count = it->first + it->second.count - at;
  it->second.count = at - it->first;
  runs_.emplace(at, tail);
}
// Merges equal neighbours around a changed range, up to and including a run that starts at end.
// Equal runs at 0, 4 and 6, joined with from 4 and end 6, become one run at 0.
void CharFormats::Join(size_t from, size_t end) {
  auto it = runs_.upper_bound(from);
  // The first step back reaches the run that contains from, the second the one before it, which
  // may now equal its changed neighbour.
  if (it != runs_.begin()) --it;
  if (it != runs_.begin()) --it;
  while (it != runs_.end()) {
    auto next = std::next(it);
    if (next == runs_.end() || next->first > end) break;
    if (it->second.SameFormat(next->second)) {
      // The iterator stays on the merged run, so that a chain of several equal runs folds into it
      // one after another.
      it->second.count += next->second.count;
      runs_.erase(next);
    } else {
      it = next;
    }
  }
}

// ---- Texts ----
int32_t Layer::TextInt(int32_t position) const {
  auto it = text_.ints.find(position);
  return it == text_.ints.end() ? 0 : it->second;
}
// Records carry their size in their first int; bounded so that a wrong size
// field cannot make the engine read far past what the caller gave.
static constexpr int32_t kMaxTextRecord = 4096;
// The caller's first int says how much room it has, and that int is left untouched. With a stored
// record of 92 bytes and a caller's size of 60, the 56 bytes after the size are copied. A position
// without a record returns 0 and writes nothing.
int32_t Layer::GetTextRecord(int32_t position, void* record) const {
  if (!record) return 0;
  auto it = text_.records.find(position);
  if (it == text_.records.end()) return 0;
  int32_t size;
  std::memcpy(&size, record, sizeof size);
  if (size <= 4) return 0;
  const size_t n = std::min<size_t>(it->second.size(), static_cast<size_t>(size)) - 4;
  std::memcpy(static_cast<char*>(record) + 4, it->second.data() + 4, n);
  return 1;
}
// Stores as many bytes as the record's own size field claims, within 4 to kMaxTextRecord; the
// lower limit lets GetTextRecord subtract 4 without wrapping. A null record removes the entry.
int32_t Layer::SetTextRecord(int32_t position, const void* record) {
  text_.stream.clear();  // the font and colour show in the rich text
  if (!record) {
    text_.records.erase(position);
    return 1;
  }
  int32_t size;
  std::memcpy(&size, record, sizeof size);
  if (size < 4 || size > kMaxTextRecord) return 0;
  text_.records[position].assign(static_cast<const char*>(record), static_cast<size_t>(size));
  return 1;
}
int32_t Layer::GetText(wchar_t* buffer, int32_t size) { return CopyOut(text_.plain, buffer, size); }
int32_t Layer::SetText(const wchar_t* text) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    // The check comes before any change, so a refused text leaves the old one complete.
    if (text && !XmlIsText(text)) return 0;  // the project file could not hold it
    text_.plain = text ? text : L"";
    // Formats must cover exactly as many characters as the text has, so replacing the text starts
    // again with one unset run of the new length.
    text_.formats.Reset(text_.plain.size());
    text_.rich = 0;
    text_.stream.clear();
    return 1;
  });
}
// The stream is a cache: methods that alter the text or its look clear it, and it is rebuilt here
// on demand. A text that is not marked rich gives an empty string.
int32_t Layer::GetRichText(char* buffer, int32_t size) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!text_.rich) return CopyOut(std::string_view(), buffer, size);
    // What was set comes back as it was until the text changes; then the
    // writer's form.
    if (text_.stream.empty()) text_.stream = text::WriteRtf(text_.plain, text::EffectiveFormats(text_));
    return CopyOut(text_.stream, buffer, size);
  });
}
int32_t Layer::SetRichText(const char* text) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    // An empty stream takes away the rich mark alone; the plain text and its formats stay.
    if (!text || !*text) {
      text_.rich = 0;
      text_.stream.clear();
      return 1;
    }
    // Looking one byte past the limit keeps an overlong text recognisable: its view is longer than
    // kMaxRtfBytes, while the scan still stops there.
    const std::string_view stream(text, strnlen(text, text::kMaxRtfBytes + 1));
    text::RichText read;
    // Parsing goes into a local result, so a stream that is refused leaves the present text,
    // formats and rich mark as they were.
    if (!text::ReadRtf(stream, read) || !XmlIsText(read.text)) return 0;
    text_.plain = std::move(read.text);
    text_.formats.Clear();
    for (const text::StyleRun& run : read.formats) {
      tagPeCharFormat f = read.styles[run.style];
      f.size = sizeof f;
      // A run whose style names none of the known attributes is stored as unset rather than as a
      // set format with an empty mask.
      text_.formats.Append(run.count, (f.mask & kCharAll) != 0, f);
    }
    text_.rich = 1;
    text_.stream.assign(stream);
    return 1;
  });
}
// The rich mark survives, so a rich text that was cleared is next given out as the writer's form
// of an empty text.
int32_t Layer::ClearText() {
  text_.plain.clear();
  text_.formats.Clear();
  text_.stream.clear();
  return 1;
}
// The new text goes on the end, as there is no position to pass. Formats are resized after the
// text has grown, so that both lengths match again.
int32_t Layer::InsertText(const wchar_t* text) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!text || !XmlIsText(text)) return 0;
    // New characters take the format of the last one.
    text_.plain += text;
    text_.formats.Resize(text_.plain.size());
    text_.stream.clear();
    return 1;
  });
}
// A caller's record: its size field names how much of it there is.
static tagPeCharFormat ReadFormatRecord(const void* record, int32_t size) {
  tagPeCharFormat f;
  std::memcpy(reinterpret_cast<char*>(&f) + 4, static_cast<const char*>(record) + 4,
              std::min<size_t>(static_cast<size_t>(size), sizeof f) - 4);
  f.size = sizeof f;
  f.face[31] = 0;
  return f;
}
// Both ends are inclusive, and an end past the text is clamped: for 10 characters, 4 to 99 changes
// 4 to 9. A start past the text is refused. Just the attributes in the record's mask are replaced;
// others in each run stay as they were.
int32_t Layer::SetCharFormat(const void* record, int32_t from, int32_t to) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!record || from < 0 || to < from || static_cast<size_t>(from) >= text_.formats.size()) return 0;
    int32_t size;
    std::memcpy(&size, record, sizeof size);
    if (size < 8 || size > kMaxTextRecord) return 0;
    const tagPeCharFormat set = ReadFormatRecord(record, size);
    const uint32_t mask = set.mask & kCharAll;
    const size_t last = std::min<size_t>(static_cast<size_t>(to), text_.formats.size() - 1);
    text_.formats.Change(static_cast<size_t>(from), last, [&](FormatRun& run) {
      tagPeCharFormat& f = run.format;
      // An unset run's format has no meaning, so it starts from defaults before single attributes
      // are written into it.
      if (!run.set) f = tagPeCharFormat();
      if (mask & kCharFace) std::copy(std::begin(set.face), std::end(set.face), f.face);
      if (mask & kCharHeight) f.height = set.height;
      if (mask & kCharWeight) f.weight = set.weight;
      if (mask & kCharItalic) f.italic = set.italic;
      if (mask & kCharUnderline) f.underline = set.underline;
      if (mask & kCharColour) f.colour = set.colour & 0xFFFFFF;
      // The mask gathers what has ever been set on the run: a height set earlier stays marked when
      // a colour is added now.
      f.mask = (f.mask | mask) & kCharAll;
      f.size = sizeof f;
      run.set = true;
    });
    text_.stream.clear();
    return 1;
  });
}
// Reports one format for a range, the values being those of the first character. Bits in the
// returned mask stay set just for attributes that are the same throughout. If characters 0 to 4
// are bold and 5 to 9 are not, asking for 0 to 9 loses kCharWeight but keeps kCharColour when the
// colour agrees.
int32_t Layer::GetCharFormat(void* record, int32_t from, int32_t to) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!record || from < 0 || to < from || static_cast<size_t>(from) >= text_.plain.size()) return 0;
    int32_t size;
    std::memcpy(&size, record, sizeof size);
    if (size <= 4) return 0;
    const std::vector<text::FormatSpan> spans = text::EffectiveFormats(text_);
    const size_t first = static_cast<size_t>(from), last = static_cast<size_t>(to);
    // Finds the span that contains from. This relies on the spans covering the whole text, so that
    // a start inside it has one.
    auto span = std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.start + s.count > first; });
    tagPeCharFormat f = span->format;
    uint32_t mask = kCharAll;
    for (++span; span != spans.end() && span->start <= last; ++span) {
      const tagPeCharFormat& o = span->format;
      if (wcsncmp(o.face, f.face, 32) != 0) mask &= ~kCharFace;
      if (o.height != f.height) mask &= ~kCharHeight;
      if (o.weight != f.weight) mask &= ~kCharWeight;
      if (o.italic != f.italic) mask &= ~kCharItalic;
      if (o.underline != f.underline) mask &= ~kCharUnderline;
      if (o.colour != f.colour) mask &= ~kCharColour;
    }
    f.mask = mask;
    f.size = size;
    // The copy begins after the size, so the caller's size field stays, and it ends at the smaller
    // of the two records.
    std::memcpy(static_cast<char*>(record) + 4, reinterpret_cast<const char*>(&f) + 4,
                std::min<size_t>(static_cast<size_t>(size), sizeof f) - 4);
    return 1;
  });
}
// When int 22 is nonzero the stored int at the position is the answer. Otherwise the text is
// measured: position 24 asks for the width, any other for the height, rounded up so the text fits.
// A measured 120.2 gives 121.
int32_t Layer::OwnSide(int32_t position) {
  if (TextInt(22)) return TextInt(position);
  double width = 0, height = 0;
  text::MeasureText(text_, false, 0, width, height);
  return static_cast<int32_t>(std::ceil(position == 24 ? width : height));
}
int32_t Layer::GetAttributeTest(int32_t which) {
  if (which < 0 || which >= 3) return 0;
  // A nonzero value stored by SetAttributeTest wins; with 0 the answer is worked out from the
  // text's records or colours.
  if (text_.tests[which]) return 1;
  switch (which) {
    case 0: return text_.records.count(8) ? 1 : 0;
    case 1: return text_.records.count(12) ? 1 : 0;
    default: {
      // The first character that shows a colour against every later one.
      bool seen = false;
      uint32_t colour = 0;
      for (const text::FormatSpan& span : text::EffectiveFormats(text_)) {
        for (size_t i = span.start; i < span.start + span.count; ++i) {
          const wchar_t c = text_.plain[i];
          if (!seen) {
            if (c == L' ' || c < 0x20) continue;
            seen = true;
            colour = span.format.colour;
            break;  // the rest of the span has its colour
          }
          // Nothing further in this span can differ, so the scan moves to the next one. In a span
          // of another colour, blanks are passed over: a red letter, a blue space and a red letter
          // give 0, while a red letter and a blue letter give 1.
          if (span.format.colour == colour) break;
          if (c > 0x20) return 1;
        }
      }
      return 0;
    }
  }
}
int32_t Layer::SetAttributeTest(int32_t which, int32_t value) {
  if (which < 0 || which >= 3) return 0;
  text_.tests[which] = value;
  return 1;
}
uint32_t Layer::GetColour() {
  // An empty text has no spans to take a first colour from, so the default format answers.
  if (text_.plain.empty()) return text::DefaultFormat(text_).colour;
  return text::EffectiveFormats(text_).front().format.colour;
}
int32_t Layer::SetColour(uint32_t colour) {
  text_.colour = colour & 0xFFFFFF;
  tagPeCharFormat set;
  set.mask = kCharColour;
  set.colour = text_.colour;
  // With no formats, size() - 1 would wrap around, so an empty text just remembers the colour.
  if (!text_.formats.empty())
    SetCharFormat(&set, 0, static_cast<int32_t>(std::min<size_t>(text_.formats.size() - 1, INT32_MAX)));
  text_.stream.clear();
  return 1;
}
int32_t Layer::RenderToRequest(void* request) { return render::RenderLayer(*this, request); }

// ---- Masks ----
HRESULT Mask::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) *object = static_cast<IMask*>(this);
  else if (iid == IID_ITransform) *object = static_cast<ITransform*>(this);
  else return E_NOINTERFACE;
  AddRef();
  return S_OK;
}
Mask* Mask::Copy() const {
  Held<Mask> copy(new Mask(kind_));
  copy->files_ = files_;
  copy->trans_ = trans_;
  copy->kept_ = kept_;
  copy->edgeWidth_ = edgeWidth_;
  return copy.release();
}
int32_t Mask::Kept(int32_t position) const {
  auto it = kept_.find(position);
  return it == kept_.end() ? 0 : it->second;
}
// The casts cut toward zero instead of rounding outward: -3.7 becomes -3 and 10.9 becomes 10. Use
// GetBounds where the fractions matter.
int32_t Mask::GetRect(RECT* rect) {
  if (!rect) return 0;
  tagDRECT d;
  UnitBounds(trans_.info, &d);
  *rect = {static_cast<int32_t>(d.left), static_cast<int32_t>(d.top), static_cast<int32_t>(d.right),
           static_cast<int32_t>(d.bottom)};
  return 1;
}
int32_t Mask::GetBounds(tagDRECT* rect) {
  if (!rect) return 0;
  UnitBounds(trans_.info, rect);
  return 1;
}
int32_t Mask::GetSize2(int32_t* first, int32_t* second) {
  if (!first || !second) return 0;
  *first = files_.size2[0];
  *second = files_.size2[1];
  return 1;
}
int32_t Mask::SetSize2(int32_t first, int32_t second) {
  files_.size2[0] = first;
  files_.size2[1] = second;
  return 1;
}
OpacLumoFSRef* Mask::GetCornerFile(int32_t corner) {
  return corner >= 1 && corner <= 4 ? files_.corners[corner - 1].Get() : nullptr;
}
int32_t Mask::SetCornerFile(int32_t corner, OpacLumoFSRef* file) {
  if (corner < 1 || corner > 4) return 0;
  return files_.corners[corner - 1].SetStorable(file) ? 1 : 0;
}
int32_t Mask::GetEdgeWidth(double* width) {
  if (!width) return 0;
  *width = edgeWidth_;
  return 1;
}
int32_t Mask::GetLocationKind() { return files_.location[0]; }
int32_t Mask::GetTransInfo(tagTransInfo* info) { return ReadRecord(trans_, info); }
int32_t Mask::SetTransInfo(const tagTransInfo* info) { return WriteRecord(trans_, info); }

// ---- Children ----
static IObject* ChildAt(const ElementState& element, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= element.children.size()) return nullptr;
  Object* child = element.children[static_cast<size_t>(index)];
  child->AddRef();
  return child;
}
// Unlinks a child and hands the list's reference to the caller, so no AddRef is made; the caller
// must release it or place it elsewhere.
static Object* TakeAt(ElementState& element, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= element.children.size()) return nullptr;
  Object* child = element.children[static_cast<size_t>(index)];
  // The page has to be looked up before the links are cleared, because ContainerPage finds it by
  // walking them.
  Page* page = child->ContainerPage();
  element.children.erase(element.children.begin() + index);
  child->parent_ = nullptr;
  child->page_ = nullptr;
  // The current object may be the child itself or something deep inside it. Both now lead up to no
  // page, so Contains fails and the pointer, which holds no reference, is dropped.
  if (page && page->current_ && !page->Contains(page->current_)) page->current_ = nullptr;
  return child;
}
static int32_t IndexOf(const ElementState& element, const IObject* child) {
  for (size_t i = 0; i < element.children.size(); ++i)
    if (static_cast<const IObject*>(element.children[i]) == child) return static_cast<int32_t>(i);
  return -1;
}
// A negative index or one past the end means append. With 3 children, -1 and 7 both give 3.
static size_t InsertIndex(const ElementState& element, int32_t index) {
  return index < 0 || static_cast<size_t>(index) > element.children.size() ? element.children.size()
                                                                            : static_cast<size_t>(index);
}

// True when putting the unplaced `object` under `parent` (or on `page`)
// would make it hold itself: a walk up from there, through parents and the
// objects that carry pages, reaches it.
static bool WouldCycle(const Object* object, const Object* parent, const Page* page) {
  // Each round climbs the parents to the topmost object, then moves from its page to the object
  // carrying that page. If A carries a page that holds B, putting A under B goes from B to the
  // page to A and returns true. Such a loop of references would never be freed, and walks up the
  // tree would not end.
  for (;;) {
    for (; parent; parent = parent->parent_) {
      if (parent == object) return true;
      page = parent->page_;
    }
    if (!page || !page->owner_) return false;
    parent = page->owner_;
    page = nullptr;
  }
}

// ---- Pages ----
Page::~Page() {
  for (Object* child : element_.children) {
    // Others may still hold the child, so its pointer to the dying page must go before the
    // reference does.
    child->page_ = nullptr;
    child->Release();
  }
}
// Copies the page with its whole subtree. The project, the carrier and the current object are not
// taken along, so the copy is free to be inserted anywhere.
Page* Page::Copy() const {
  Held<Page> copy(new Page());
  copy->element_.id = element_.id;
  copy->element_.userData = element_.userData;
  copy->element_.fixed = element_.fixed;
  for (Object* child : element_.children) {
    Held<Object> c(child->Copy());
    c->page_ = copy.get();
    // The child is released from its holder after it is in the list; if push_back throws, the
    // holder still frees it.
    copy->element_.children.push_back(c.get());
    c.release();
  }
  copy->paper_ = paper_;
  copy->scalMode_ = scalMode_;
  copy->designSizes_ = designSizes_;
  copy->kept_ = kept_;
  return copy.release();
}
HRESULT Page::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IPage*>(this);
  AddRef();
  return S_OK;
}
int32_t Page::GetUserData(tagPEBlob* blob) { return GetBlob(element_.userData, blob); }
int32_t Page::SetUserData(const tagPEBlob* blob) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    SetBlob(element_.userData, blob);
    return 1;
  });
}
int32_t Page::BeforeRemove() {
  current_ = nullptr;
  return 1;
}
int32_t Page::GetID(char* buffer, int32_t size) { return CopyOut(element_.id, buffer, size); }
int32_t Page::SetID(const char* id) {
  if (id && !XmlIsUtf8Text(id)) return 0;
  element_.id = id ? id : "";
  return 1;
}
IObject* Page::GetChild(int32_t index) { return ChildAt(element_, index); }
int32_t Page::InsertChild(int32_t index, IObject* child) {
  auto* object = static_cast<Object*>(child);
  // An object can have one place at a time, so one that is already placed must be taken out first.
  if (!object || object->Placed() || WouldCycle(object, nullptr, this)) return 0;
  // This is the list's own reference; the caller keeps the one it came with.
  object->AddRef();
  object->page_ = this;
  element_.children.insert(element_.children.begin() + static_cast<ptrdiff_t>(InsertIndex(element_, index)), object);
  return 1;
}
IObject* Page::TakeOutChild(int32_t index) { return TakeAt(element_, index); }
int32_t Page::RemoveChild(IObject* child) {
  const int32_t index = IndexOf(element_, child);
  if (index < 0) return 0;
  // TakeAt passes on the list's reference, and releasing it here may destroy the child.
  TakeAt(element_, index)->Release();
  return 1;
}
IProject* Page::GetProject() {
  if (!project_) return nullptr;
  project_->AddRef();
  return project_;
}
// Length in paper units of one object unit on this page: the width in mode 2, otherwise the
// height. For 800 by 600 that is 800 or 600. An empty paper counts as 1, so that the scale never
// becomes zero.
double Page::OneSize() const {
  const double u = scalMode_ == 2 ? paper_.width : paper_.height;
  return u > 0 ? u : 1;
}
// The page's record is a square of OneSize centred on the paper: 800 by 600 in mode 2 gives x 400,
// y 300 and both sides 800.
int32_t Page::GetTransInfo(tagTransInfo* info) {
  if (!info) return 0;
  tagTransInfo out;
  out.x = paper_.width / 2.0;
  out.y = paper_.height / 2.0;
  out.width = out.height = OneSize();
  *info = out;
  return 1;
}
int32_t Page::GetPaperInfo(tagPaperInfo* paper) {
  if (!paper) return 0;
  tagPaperInfo out = paper_;
  out.size = sizeof out;
  *paper = out;
  return 1;
}
int32_t Page::SetPaperInfo(const tagPaperInfo* paper) {
  if (!paper) return 0;
  paper_ = *paper;
  paper_.size = sizeof paper_;
  return 1;
}
// Copies at most count entries, a negative count being taken as none, and returns how many there
// are, so a null array asks for the number.
int32_t Page::GetDesignSizes(SIZE* sizes, int32_t count) {
  if (sizes)
    std::copy_n(designSizes_.begin(), std::min<size_t>(designSizes_.size(), std::max(count, 0)), sizes);
  return static_cast<int32_t>(designSizes_.size());
}
int32_t Page::InsertDesignSize(int32_t index, const SIZE* size) {
  if (!size) return 0;
  const size_t at = index < 0 || static_cast<size_t>(index) > designSizes_.size() ? designSizes_.size() : index;
  designSizes_.insert(designSizes_.begin() + static_cast<ptrdiff_t>(at), *size);
  return 1;
}
int32_t Page::RemoveDesignSize(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= designSizes_.size()) return 0;
  designSizes_.erase(designSizes_.begin() + index);
  return 1;
}
// The first ancestor with a page decides. An object on a carried page therefore belongs to that
// page and not to the one its carrier lies on.
bool Page::Contains(const Object* object) const {
  for (; object; object = object->parent_)
    if (object->page_) return object->page_ == this;
  return false;
}
IObject* Page::GetCurrentObject() {
  if (!current_) return nullptr;
  current_->AddRef();
  return current_;
}
int32_t Page::SetCurrentObject(IObject* object) {
  auto* o = static_cast<Object*>(object);
  if (o && !Contains(o)) return 0;
  // No reference is taken, so the object must be on this page, and TakeAt clears the pointer when
  // the object leaves.
  current_ = o;
  return 1;
}
IObject* Page::GetOwner() {
  if (!owner_) return nullptr;
  owner_->AddRef();
  return owner_;
}
int32_t Page::GetKept39() {
  auto it = kept_.find(39);
  return it == kept_.end() ? 0 : it->second;
}
int32_t Page::GetEditingEnded() {
  auto it = kept_.find(37);
  return it == kept_.end() ? 0 : it->second;
}

// ---- Objects ----
Object::~Object() {
  for (Object* child : element_.children) {
    child->parent_ = nullptr;
    child->Release();
  }
  if (layer_) {
    layer_->owner_ = nullptr;
    layer_->Release();
  }
  if (mask_) {
    mask_->owner_ = nullptr;
    mask_->Release();
  }
  if (carried_) {
    carried_->owner_ = nullptr;
    carried_->Release();
  }
}
// A deep copy: children, layer, mask and carried page are copied in turn, and each is linked to
// the new object. Parent and page are not set, so the result counts as unplaced.
Object* Object::Copy() const {
  Held<Object> copy(new Object());
  copy->element_.id = element_.id;
  copy->element_.userData = element_.userData;
  copy->element_.fixed = element_.fixed;
  for (Object* child : element_.children) {
    Held<Object> c(child->Copy());
    // AdoptChild takes over the reference, so the holder gives it up right afterwards.
    copy->AdoptChild(copy->element_.children.size(), c.get());
    c.release();
  }
  copy->trans_ = trans_;
  if (layer_) copy->SetLayer(layer_->Copy());
  if (mask_) copy->SetMaskObject(mask_->Copy());
  if (carried_) {
    copy->carried_ = carried_->Copy();
    copy->carried_->owner_ = copy.get();
  }
  copy->userFlag_ = userFlag_;
  copy->visible_ = visible_;
  copy->opacity_ = opacity_;
  copy->opacityOn_ = opacityOn_;
  copy->size_[0] = size_[0];
  copy->size_[1] = size_[1];
  std::copy(std::begin(fill_), std::end(fill_), copy->fill_);
  copy->kept_ = kept_;
  return copy.release();
}
HRESULT Object::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown) *object = static_cast<IObject*>(this);
  else if (iid == IID_ITransform) *object = static_cast<ITransform*>(this);
  else if (iid == IID_IText && IsText()) {
    // The text lives on the text layer; its interface answers for the object.
    *object = static_cast<IText*>(layer_);
    // The reference belongs to the layer, whose pointer is returned, so this branch must leave
    // before the object's own AddRef.
    layer_->AddRef();
    return S_OK;
  } else return E_NOINTERFACE;
  AddRef();
  return S_OK;
}
int32_t Object::Kept(int32_t position) const {
  auto it = kept_.find(position);
  return it == kept_.end() ? 0 : it->second;
}
// Takes over the caller's reference instead of adding one, as fits a freshly made copy. The old
// layer is unlinked before it is released, since someone else may still hold it.
void Object::SetLayer(Layer* layer) {
  if (layer_) {
    layer_->owner_ = nullptr;
    layer_->Release();
  }
  layer_ = layer;
  if (layer_) layer_->owner_ = this;
}
void Object::SetMaskObject(Mask* mask) {
  if (mask_) {
    mask_->owner_ = nullptr;
    mask_->Release();
  }
  mask_ = mask;
  if (mask_) mask_->owner_ = this;
}
// Takes over the caller's reference, makes no checks and expects a valid index; InsertChild adds
// the reference and does the checking.
void Object::AdoptChild(size_t index, Object* child) {
  child->parent_ = this;
  element_.children.insert(element_.children.begin() + static_cast<ptrdiff_t>(index), child);
}
int32_t Object::GetUserData(tagPEBlob* blob) { return GetBlob(element_.userData, blob); }
int32_t Object::SetUserData(const tagPEBlob* blob) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    SetBlob(element_.userData, blob);
    return 1;
  });
}
int32_t Object::GetID(char* buffer, int32_t size) { return CopyOut(element_.id, buffer, size); }
int32_t Object::SetID(const char* id) {
  if (id && !XmlIsUtf8Text(id)) return 0;
  element_.id = id ? id : "";
  return 1;
}
IObject* Object::GetChild(int32_t index) { return ChildAt(element_, index); }
int32_t Object::InsertChild(int32_t index, IObject* child) {
  auto* object = static_cast<Object*>(child);
  if (!object || object->Placed() || WouldCycle(object, this, nullptr)) return 0;
  object->AddRef();
  AdoptChild(InsertIndex(element_, index), object);
  return 1;
}
IObject* Object::TakeOutChild(int32_t index) { return TakeAt(element_, index); }
int32_t Object::RemoveChild(IObject* child) {
  const int32_t index = IndexOf(element_, child);
  if (index < 0) return 0;
  TakeAt(element_, index)->Release();
  return 1;
}
// Just the topmost object of a tree has its page_ set, so the walk goes up the parents first. The
// result is null for an unplaced tree.
Page* Object::ContainerPage() const {
  const Object* top = this;
  while (top->parent_) top = top->parent_;
  return top->page_;
}
// Climbs from page to carrier to the page below it, and stops at a page that is not carried or
// whose carrier is itself unplaced.
Page* Object::OutermostPage() const {
  Page* page = ContainerPage();
  while (page && page->owner_) {
    Page* up = page->owner_->ContainerPage();
    if (!up) break;
    page = up;
  }
  return page;
}
// Gives the outermost page, whereas GetContainerPage gives the nearest; the two differ for objects
// on a carried page.
IPage* Object::GetPage() {
  Page* page = OutermostPage();
  if (page) page->AddRef();
  return page;
}
IObject* Object::GetParent() {
  if (parent_) parent_->AddRef();
  return parent_;
}
IPage* Object::GetContainerPage() {
  Page* page = ContainerPage();
  if (page) page->AddRef();
  return page;
}
IMask* Object::GetMask() {
  if (mask_) mask_->AddRef();
  return mask_;
}
ILayer* Object::GetLayer() {
  if (layer_) layer_->AddRef();
  return layer_;
}
// Clears the current object just when it is this direct child. One deeper inside the child is
// dealt with by TakeAt at the actual removal.
int32_t Object::PrepareChildRemoval(IObject* child) {
  auto* object = static_cast<Object*>(child);
  if (!object || object->parent_ != this) return 0;
  if (Page* page = ContainerPage(); page && page->current_ && (page->current_ == object)) page->current_ = nullptr;
  return 1;
}
// Takes a child out and folds this object's placement into the child's record, so that it keeps
// its look when put beside its former parent. A child at x 0.5 in a parent scaled by 2 and moved
// by 3 ends at 0.5 * 2 + 3 = 4. The caller receives the list's reference.
IObject* Object::DetachChild(IObject* child) {
  const int32_t index = IndexOf(element_, child);
  if (index < 0) return nullptr;
  Object* object = TakeAt(element_, index);
  double c[3][3], me[3][3], both[3][3];
  RecordMatrix(object->trans_.info, c);
  RecordMatrix(trans_.info, me);
  // Points are row vectors, so the matrix on the left is applied first: the child's, then the
  // parent's.
  zx::affine::Multiply(both, c, me);
  zx::TransInfo split = ToZx(object->trans_.info);
  zx::affine::Decompose(both, split);
  // Leaves the first eight bytes of the record alone and replaces the 52 behind them, which hold
  // the placement.
  std::memcpy(reinterpret_cast<char*>(&object->trans_.info) + 8, reinterpret_cast<const char*>(&split) + 8, 52);
  return object;
}
// Multiplies placements from the object outward until it reaches the paper of the outermost page.
// It returns false when the chain ends without a page, and m is then no paper mapping.
bool Object::MapToPaper(double m[3][3]) const {
  // Every object, layer and mask has a record here, so the walk up ends at a
  // page or at an object without a parent.
  zx::affine::LoadIdentity(m);
  const Object* at = this;
  for (;;) {
    double r[3][3];
    RecordMatrix(at->trans_.info, r);
    zx::affine::Multiply(m, m, r);
    if (at->parent_) {
      at = at->parent_;
      continue;
    }
    Page* page = at->page_;
    if (!page) return false;
    const double u = page->OneSize();
    // Scales object units to paper units and moves the origin to the middle of the paper. On 800
    // by 600 in mode 2, the point (0.5, 0) becomes (0.5 * 800 + 400, 300), the middle of the right
    // edge.
    double toPaper[3][3] = {{u, 0, 0}, {0, u, 0}, {page->paper_.width / 2.0, page->paper_.height / 2.0, 1}};
    zx::affine::Multiply(m, m, toPaper);
    // A carried page whose carrier lies on no page counts as the last one, as in OutermostPage, so
    // the result stays in its own paper units.
    if (!page->owner_ || !page->owner_->ContainerPage()) return true;
    // A carried page is centred on its carrier's origin, one unit per paper unit.
    double centre[3][3] = {{1, 0, 0}, {0, 1, 0}, {-page->paper_.width / 2.0, -page->paper_.height / 2.0, 1}};
    zx::affine::Multiply(m, m, centre);
    at = page->owner_;
  }
}
int32_t Object::GetDBounds(tagDRECT* rect) {
  if (!rect) return 0;
  double m[3][3], b[4];
  if (!MapToPaper(m)) return 0;
  zx::affine::UnitSquareBounds(b, m);
  *rect = {b[0], b[1], b[2], b[3]};
  return 1;
}
// Fractions are cut toward zero, unlike in GetClipRect, which rounds outward.
int32_t Object::GetBounds(RECT* rect) {
  tagDRECT d;
  if (!rect || !GetDBounds(&d)) return 0;
  *rect = {static_cast<int32_t>(d.left), static_cast<int32_t>(d.top), static_cast<int32_t>(d.right),
           static_cast<int32_t>(d.bottom)};
  return 1;
}
int32_t Object::GetClipRect(RECT* rect) {
  // What the layer covers (a text its box): a one-object render asks for it.
  double m[3][3], b[4];
  tagTransInfo record;
  // Without a layer or a page there is nothing more exact to offer, so the object's own bounds
  // answer; they also deal with a null rect.
  if (!rect || !layer_ || !MapToPaper(m)) return GetBounds(rect);
  if (!render::TextBoxRecord(*layer_, record)) record = layer_->trans_.info;
  double r[3][3];
  RecordMatrix(record, r);
  // The layer's record lies inside the object's, so it stands on the left and is applied first.
  zx::affine::Multiply(m, r, m);
  zx::affine::UnitSquareBounds(b, m);
  *rect = {static_cast<int32_t>(std::floor(b[0] + 1e-9)), static_cast<int32_t>(std::floor(b[1] + 1e-9)),
           static_cast<int32_t>(std::ceil(b[2] - 1e-9)), static_cast<int32_t>(std::ceil(b[3] - 1e-9))};
  return 1;
}
int32_t Page::Render(const tagPeRenderRequest* request) { return render::RenderPage(*this, request); }
int32_t Object::GetSize(int32_t* width, int32_t* height) {
  if (!width || !height) return 0;
  // The paper of a carried page is the object's size; size_ counts just while nothing is carried.
  if (carried_) {
    *width = carried_->paper_.width;
    *height = carried_->paper_.height;
  } else {
    *width = size_[0];
    *height = size_[1];
  }
  return 1;
}
int32_t Object::SetSize(int32_t width, int32_t height) {
  if (carried_) {
    carried_->paper_.width = width;
    carried_->paper_.height = height;
    carried_->paper_.rect = {0, 0, width, height};
  }
  // Stored in both cases, so the size set last remains when the carried page is removed.
  size_[0] = width;
  size_[1] = height;
  return 1;
}
IPage* Object::GetCarriedPage() {
  if (carried_) carried_->AddRef();
  return carried_;
}
// Replaces the carried page, or removes it when page is null. A page that already has a project or
// a carrier is refused, and the refusals come before the old page is released, so a failed call
// changes nothing.
int32_t Object::SetCarriedPage(IPage* page) {
  auto* p = static_cast<Page*>(page);
  if (p == carried_) return 1;
  if (p && (p->project_ || p->owner_)) return 0;
  // Climbs from page to carrier to page; meeting p on the way means this object already lies
  // somewhere on it.
  for (Page* up = ContainerPage(); p && up; up = up->owner_ ? up->owner_->ContainerPage() : nullptr)
    if (up == p) return 0;  // a page cannot carry itself
  if (carried_) {
    carried_->owner_ = nullptr;
    carried_->Release();
  }
  carried_ = p;
  if (p) {
    p->AddRef();
    p->owner_ = this;
  }
  return 1;
}
// Goes no further than the nearest page, where GetContentTransInfo carries on through carriers to
// the outermost one. An unplaced object still succeeds, with the result in the space around its
// topmost parent.
int32_t Object::GetPageTransInfo(tagTransInfo* info, int32_t display) {
  if (!info || display) return 0;
  double m[3][3];
  zx::affine::LoadIdentity(m);
  const Object* top = this;
  for (const Object* at = this; at; at = at->parent_) {
    double r[3][3];
    RecordMatrix(at->trans_.info, r);
    zx::affine::Multiply(m, m, r);
    top = at;
  }
  // Page space is the page's own record applied last (paper units about the
  // paper's corner), so this agrees with the chain times the page record.
  if (top->page_) {
    tagTransInfo own;
    top->page_->GetTransInfo(&own);
    double r[3][3];
    RecordMatrix(own, r);
    zx::affine::Multiply(m, m, r);
  }
  zx::TransInfo split{};
  zx::affine::Decompose(m, split);
  tagTransInfo out;
  std::memcpy(reinterpret_cast<char*>(&out) + 8, reinterpret_cast<const char*>(&split) + 8, 52);
  *info = out;
  return 1;
}
int32_t Object::GetTransInfo(tagTransInfo* info) { return ReadRecord(trans_, info); }
int32_t Object::SetTransInfo(const tagTransInfo* info) { return WriteRecord(trans_, info); }
// Splits the full mapping to paper back into a record; unlike GetPageTransInfo, it fails when the
// object is on no page.
int32_t Object::GetContentTransInfo(tagTransInfo* info) {
  if (!info) return 0;
  double m[3][3];
  if (!MapToPaper(m)) return 0;
  zx::TransInfo split{};
  zx::affine::Decompose(m, split);
  tagTransInfo out;
  std::memcpy(reinterpret_cast<char*>(&out) + 8, reinterpret_cast<const char*>(&split) + 8, 52);
  *info = out;
  return 1;
}
int32_t Object::SetColourFill(int32_t on, int32_t mode, uint32_t colour) {
  fill_[0] = on;
  fill_[1] = mode;
  fill_[2] = static_cast<int32_t>(colour);
  return 1;
}
int32_t Object::GetColourFill(int32_t* on, int32_t* mode, uint32_t* colour) {
  if (!on || !mode || !colour) return 0;
  *on = fill_[0];
  *mode = fill_[1];
  *colour = static_cast<uint32_t>(fill_[2]);
  return 1;
}

// ---- Projects ----
Project::~Project() {
  // Pages held elsewhere live on without a project and can then be inserted into another one.
  for (Page* page : pages_) {
    page->project_ = nullptr;
    page->Release();
  }
}
Project* Project::Copy() const {
  Held<Project> copy(new Project());
  for (Page* page : pages_) {
    Held<Page> p(page->Copy());
    // AdoptPage takes over the reference of the copied page, which is why its holder lets go on
    // the next line.
    copy->AdoptPage(copy->pages_.size(), p.get());
    p.release();
  }
  copy->file_ = file_;
  copy->active_ = active_;
  copy->kept41_ = kept41_;
  copy->undo_ = undo_;
  copy->prefix_ = prefix_;
  copy->suffix_ = suffix_;
  copy->pairs_ = pairs_;
  copy->text_ = text_;
  copy->dataValues_ = dataValues_;
  copy->chunks_ = chunks_;
  return copy.release();
}
HRESULT Project::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IProject*>(this);
  AddRef();
  return S_OK;
}
void Project::AdoptPage(size_t index, Page* page) {
  page->project_ = this;
  pages_.insert(pages_.begin() + static_cast<ptrdiff_t>(index), page);
}
int32_t Project::RemoveAllPages() {
  for (Page* page : pages_) {
    page->project_ = nullptr;
    page->Release();
  }
  pages_.clear();
  return 1;
}
IPage* Project::GetPage(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return nullptr;
  pages_[static_cast<size_t>(index)]->AddRef();
  return pages_[static_cast<size_t>(index)];
}
// Pages in a project and pages carried by an object are both refused, which keeps each page in one
// place. A negative index or one past the end appends.
int32_t Project::InsertPage(int32_t index, IPage* page) {
  auto* p = static_cast<Page*>(page);
  if (!p || p->project_ || p->owner_) return 0;
  p->AddRef();
  AdoptPage(index < 0 || static_cast<size_t>(index) >= pages_.size() ? pages_.size() : static_cast<size_t>(index), p);
  return 1;
}
// The project's reference passes to the caller, as with TakeAt for children.
IPage* Project::TakeOutPage(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= pages_.size()) return nullptr;
  Page* page = pages_[static_cast<size_t>(index)];
  pages_.erase(pages_.begin() + index);
  page->project_ = nullptr;
  return page;
}
int32_t Project::RemovePage(IPage* page) {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (static_cast<IPage*>(pages_[i]) == page) {
      TakeOutPage(static_cast<int32_t>(i))->Release();
      return 1;
    }
  return 0;
}
// The record is kept as plain bytes, its length read from its first int and held to 4 to 4096.
// Null forgets it.
int32_t Project::SetUndoRecord(const void* record) {
  if (!record) {
    undo_.clear();
    return 1;
  }
  int32_t size;
  std::memcpy(&size, record, sizeof size);
  if (size < 4 || size > 4096) return 0;
  undo_.assign(static_cast<const char*>(record), static_cast<size_t>(size));
  return 1;
}
int32_t Project::GetUndoRecord(void* record) {
  if (!record || undo_.empty()) return 0;
  int32_t size;
  std::memcpy(&size, record, sizeof size);
  // The stored bytes are copied from the start, so the caller's size field is overwritten by the
  // stored one, unlike in GetTextRecord. A size of zero or less copies nothing.
  std::memcpy(record, undo_.data(), std::min<size_t>(undo_.size(), static_cast<size_t>(std::max(size, 0))));
  return 1;
}
static const std::wstring* FindPair(const PropertyPairs& pairs, std::wstring_view key) {
  for (const auto& [k, v] : pairs)
    if (zx::EqualsNoCase(k, key)) return &v;
  return nullptr;
}
// An unknown key gives 0 and an empty string, so the buffer is terminated in that case too.
int32_t Project::GetProperty(const wchar_t* key, wchar_t* buffer, int32_t size) {
  const std::wstring* value = key ? FindPair(pairs_, key) : nullptr;
  if (!value) {
    CopyOut(std::wstring_view(), buffer, size);
    return 0;
  }
  return CopyOut(*value, buffer, size);
}
int32_t Project::SetProperty(const wchar_t* key, const wchar_t* value) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!key) return 0;
    const std::wstring_view k(key);
    const std::wstring v = value ? value : L"";
    if (!IsStorablePair(k, v)) return 0;
    auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return zx::EqualsNoCase(p.first, k); });
    // An empty value means removal, and it removes each pair whose key matches without regard to
    // case.
    if (v.empty()) {
      std::erase_if(pairs_, [&](const auto& p) { return zx::EqualsNoCase(p.first, k); });
      return 1;
    }
    if (it != pairs_.end())
      it->second = v;
    else
      pairs_.emplace_back(std::wstring(k), v);
    return 1;
  });
}
int32_t Project::GetPropertySection(wchar_t* buffer, int32_t size) {
  return CopyOut(BuildSection(pairs_), buffer, size);
}
int32_t Project::SetPropertySection(const wchar_t* text) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    std::wstring section = text ? text : L"";
    // Callers may pass bare lines without the header; it is put in front so that SplitPropertyText
    // can find the section.
    if (section.find(kSectionHeader) == std::wstring::npos && !section.empty())
      section = std::wstring(kSectionHeader) + L"\r\n" + section;
    // Text around the section in the input is dropped, while the project's own prefix and suffix
    // stay.
    pairs_ = ParseSection(SplitPropertyText(section).section);
    return 1;
  });
}
// Puts back the text around the section as SetPropertyTextValue split it off, with the section
// rebuilt from the current pairs.
std::wstring Project::PropertyTextValue() const { return prefix_ + BuildSection(pairs_) + suffix_; }
void Project::SetPropertyTextValue(std::wstring_view text) {
  PropertyText split = SplitPropertyText(text);
  prefix_ = std::move(split.prefix);
  suffix_ = std::move(split.suffix);
  pairs_ = ParseSection(split.section);
}
int32_t Project::GetText(wchar_t* buffer, int32_t size) { return CopyOut(text_, buffer, size); }
int32_t Project::SetText(const wchar_t* text) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    text_ = text ? text : L"";
    return 1;
  });
}

}  // namespace vortalpe
