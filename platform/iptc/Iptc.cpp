// The IPTC component on exiv2. A handle holds the file's bytes parsed in
// memory; saving writes the changed metadata into those bytes and replaces
// the file atomically, so a crash leaves the old or the new file.
#include "platform/iptc/Iptc.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cwchar>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "iptc_export.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/lumo/Exiv2.h"

namespace {

constexpr HRESULT E_NOTIMPL_ = static_cast<HRESULT>(0x80004001u);
// The escape sequence of IPTC record 1 dataset 90 that marks UTF-8 texts.
const char kUtf8Marker[] = "\x1B%G";
const char kCharsetKey[] = "Iptc.Envelope.CharacterSet";
// The product's own namespace for named fields.
const char kNamespace[] = "http://ns.zentrix.com/crf/1.0/";
const char kPrefix[] = "crf";

std::mutex g_exiv2;  // this component's exiv2 images

// exiv2 is started for the whole process by the imaging platform, which the
// picture readers on other threads share; our namespace is registered once.
void StartExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    lumo::StartExiv2();
    Exiv2::XmpProperties::registerNs(kNamespace, kPrefix);
  });
}

struct Session {
  std::string path;  // UTF-8
  int mode = 0;
  std::string bytes;  // the image reads them in place
  Exiv2::Image::AutoPtr image;
  bool saved = false;
  // What was set since opening (empty: removed), checked after writing.
  std::map<int, std::wstring> fields;
  std::map<std::string, std::wstring> named;
};

std::wstring Latin1ToWide(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// The value into the caller's buffer, cut to its capacity; the value's
// length goes back.
void CopyOut(const std::wstring& value, wchar_t* buffer, long& length) {
  if (buffer && length > 0) {
    const size_t n = std::min(value.size(), static_cast<size_t>(length - 1));
    std::wmemcpy(buffer, value.data(), n);
    buffer[n] = L'\0';
  }
  length = static_cast<long>(value.size());
}

bool ValidName(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!(std::isalnum(c) || c == '_' || (p != name && (c == '-' || c == '.')))) return false;
  }
  return true;
}

// ---- JPEG segments ----
// One marker segment before the scan: where it starts and its payload.
struct JpegSegment {
  size_t start = 0, size = 0;  // from the 0xFF, marker and length included
  unsigned char marker = 0;
  std::string_view payload;
};

// The segments from SOI up to the scan; empty for what is not a JPEG or is
// cut inside them.
std::vector<JpegSegment> JpegSegments(std::string_view bytes) {
  std::vector<JpegSegment> out;
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return out;
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return {};
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    const size_t length = (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                          static_cast<unsigned char>(bytes[at + 3]);
    if (length < 2 || at + 2 + length > bytes.size()) return {};
    out.push_back({at, 2 + length, marker, bytes.substr(at + 4, length - 2)});
    at += 2 + length;
  }
  return out;
}

const std::string_view kPhotoshop("Photoshop 3.0\0", 14);
const std::string_view kExif("Exif\0\0", 6);

bool IsPhotoshop(const JpegSegment& s) { return s.marker == 0xED && s.payload.substr(0, kPhotoshop.size()) == kPhotoshop; }
bool IsExif(const JpegSegment& s) { return s.marker == 0xE1 && s.payload.substr(0, kExif.size()) == kExif; }

std::string SegmentBytes(unsigned char marker, std::string_view payload) {
  std::string out = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                     static_cast<char>((payload.size() + 2) & 0xFF)};
  out += payload;
  return out;
}

// Photoshop resources spread over several APP13 segments (a resource may
// even be cut between two) joined into one segment where the first stood,
// so that a write replaces every IPTC block instead of the first only.
// Unchanged when there is at most one or the joined one would not fit.
std::string JoinPhotoshopSegments(const std::string& bytes) {
  const auto segments = JpegSegments(bytes);
  std::vector<const JpegSegment*> ps;
  for (const JpegSegment& s : segments)
    if (IsPhotoshop(s)) ps.push_back(&s);
  if (ps.size() < 2) return bytes;
  std::string payload(kPhotoshop);
  for (const JpegSegment* s : ps) payload += s->payload.substr(kPhotoshop.size());
  if (payload.size() + 2 > 0xFFFF) return bytes;
  std::string out;
  size_t copied = 0;
  for (const JpegSegment* s : ps) {
    out.append(bytes, copied, s->start - copied);
    if (s == ps.front()) out += SegmentBytes(0xED, payload);
    copied = s->start + s->size;
  }
  out.append(bytes, copied, std::string::npos);
  return out;
}

// exiv2 drops an EXIF segment without entries: the one the file had goes
// back in, after SOI and a leading APP0.
std::string KeepExifSegment(const std::string& before, const std::string& after) {
  const auto old = JpegSegments(before);
  auto exif = std::find_if(old.begin(), old.end(), IsExif);
  if (exif == old.end()) return after;
  const auto now = JpegSegments(after);
  if (now.empty() || std::any_of(now.begin(), now.end(), IsExif)) return after;
  const size_t at = now.front().marker == 0xE0 ? now.front().start + now.front().size : 2;
  return after.substr(0, at) + before.substr(exif->start, exif->size) + after.substr(at);
}

// The text of a record 2 dataset as GetField gives it; false when absent.
bool DatasetText(Exiv2::IptcData& iptc, int id, std::wstring& text) {
  const Exiv2::IptcKey key(static_cast<uint16_t>(id), Exiv2::IptcDataSets::application2);
  auto it = iptc.findKey(key);
  if (it == iptc.end()) return false;
  const std::string raw = it->toString();
  auto marker = iptc.findKey(Exiv2::IptcKey(kCharsetKey));
  const bool utf8 = marker != iptc.end() && marker->toString() == kUtf8Marker;
  text = utf8 ? zx::Utf8ToWide(raw) : Latin1ToWide(raw);
  return true;
}

class CIptcObject final : public zx::iptc::IIptcObject {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown) && !(iid == zx::iptc::kInterfaceId)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  // One process-wide object that lives as long as the library.
  uint32_t AddRef() override { return count_.fetch_add(1) + 1; }
  uint32_t Release() override { return count_.fetch_sub(1) - 1; }

  void* Open(const wchar_t* path, int mode) override {
    if (!path || !*path || (mode != zx::iptc::kRead && mode != zx::iptc::kWrite)) return nullptr;
    auto session = std::make_unique<Session>();
    session->path = zx::WideToUtf8(path);
    session->mode = mode;
    auto bytes = zx::ReadWholeFile(session->path);
    if (!bytes || bytes->empty()) return nullptr;
    session->bytes = JoinPhotoshopSegments(*bytes);
    try {
      std::lock_guard lock(g_exiv2);
      StartExiv2();
      session->image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(session->bytes.data()),
                                                 static_cast<long>(session->bytes.size()));
      if (!session->image.get()) return nullptr;
      session->image->readMetadata();
    } catch (...) {
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    return *open_.insert(session.release()).first;
  }

  HRESULT Save(void* handle) override {
    std::lock_guard lock(mutex_);
    Session* s = Find(handle);
    if (!s || s->mode != zx::iptc::kWrite) return E_FAIL;
    std::string bytes;
    try {
      std::lock_guard exiv2(g_exiv2);
      s->image->writeMetadata();
      Exiv2::BasicIo& io = s->image->io();
      if (io.open() != 0) return E_FAIL;
      bytes.resize(io.size());
      const long got = io.read(reinterpret_cast<Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
      io.close();
      if (got != static_cast<long>(bytes.size()) || bytes.empty()) return E_FAIL;
      if (s->image->imageType() == Exiv2::ImageType::jpeg) bytes = KeepExifSegment(s->bytes, bytes);
      // Only what reads back with every field as it was set replaces the file.
      if (!ReadsBack(*s, bytes)) return E_FAIL;
    } catch (...) {
      return E_FAIL;
    }
    if (!zx::ReplaceFileAtomically(s->path, bytes)) return E_FAIL;
    s->saved = true;
    return S_OK;
  }

  HRESULT Close(void* handle) override {
    std::unique_ptr<Session> s;
    {
      std::lock_guard lock(mutex_);
      Session* found = Find(handle);
      if (!found) return E_FAIL;
      open_.erase(found);
      s.reset(found);
    }
    const bool done = s->mode == zx::iptc::kRead || s->saved;
    std::lock_guard exiv2(g_exiv2);
    s.reset();
    return done ? S_OK : E_FAIL;
  }

  HRESULT GetField(void* handle, int id, wchar_t* buffer, long& length) override {
    std::lock_guard lock(mutex_);
    Session* s = Find(handle);
    if (!s || id < 0 || id > 0xFFFF) return E_FAIL;
    try {
      std::lock_guard exiv2(g_exiv2);
      std::wstring text;
      const bool found = DatasetText(s->image->iptcData(), id, text);
      CopyOut(text, buffer, length);
      return found ? S_OK : S_FALSE_;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT SetField(void* handle, int id, const wchar_t* value) override {
    std::lock_guard lock(mutex_);
    Session* s = Find(handle);
    if (!s || s->mode != zx::iptc::kWrite || id < 0 || id > 0xFFFF) return E_FAIL;
    try {
      std::lock_guard exiv2(g_exiv2);
      Exiv2::IptcData& iptc = s->image->iptcData();
      const Exiv2::IptcKey key(static_cast<uint16_t>(id), Exiv2::IptcDataSets::application2);
      for (auto it = iptc.findKey(key); it != iptc.end(); it = iptc.findKey(key)) iptc.erase(it);
      if (!value || !*value) {
        s->fields[id].clear();
        return S_OK;
      }
      // Texts already there were read by the marker; they are written back
      // under the UTF-8 marker in UTF-8.
      auto marker = iptc.findKey(Exiv2::IptcKey(kCharsetKey));
      if (marker == iptc.end() || marker->toString() != kUtf8Marker) {
        for (auto& d : iptc) {
          if (d.record() != Exiv2::IptcDataSets::application2 || d.typeId() != Exiv2::string) continue;
          d.setValue(zx::WideToUtf8(Latin1ToWide(d.toString())));
        }
        iptc[kCharsetKey] = std::string(kUtf8Marker);
      }
      Exiv2::StringValue text(zx::WideToUtf8(value));
      iptc.add(key, &text);
      s->fields[id] = value;
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT Unused8() override { return E_NOTIMPL_; }
  HRESULT Unused9() override { return E_NOTIMPL_; }
  HRESULT Unused10() override { return E_NOTIMPL_; }
  HRESULT Unused11() override { return E_NOTIMPL_; }
  HRESULT Unused12() override { return E_NOTIMPL_; }
  HRESULT Unused13() override { return E_NOTIMPL_; }
  HRESULT Unused14() override { return E_NOTIMPL_; }

  HRESULT GetNamedField(void* handle, const char* name, wchar_t* buffer, long& length) override {
    std::lock_guard lock(mutex_);
    Session* s = Find(handle);
    if (!s || !ValidName(name)) return E_FAIL;
    try {
      std::lock_guard exiv2(g_exiv2);
      Exiv2::XmpData& xmp = s->image->xmpData();
      auto it = xmp.findKey(Exiv2::XmpKey(kPrefix, name));
      if (it == xmp.end()) {
        CopyOut(std::wstring(), buffer, length);
        return S_FALSE_;
      }
      CopyOut(zx::Utf8ToWide(it->toString()), buffer, length);
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT SetNamedField(void* handle, const char* name, const wchar_t* value) override {
    std::lock_guard lock(mutex_);
    Session* s = Find(handle);
    if (!s || s->mode != zx::iptc::kWrite || !ValidName(name)) return E_FAIL;
    try {
      std::lock_guard exiv2(g_exiv2);
      Exiv2::XmpData& xmp = s->image->xmpData();
      const Exiv2::XmpKey key(kPrefix, name);
      auto it = xmp.findKey(key);
      if (it != xmp.end()) xmp.erase(it);
      if (value && *value) xmp[key.key()] = zx::WideToUtf8(value);
      s->named[name] = value ? value : L"";
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  static constexpr HRESULT S_FALSE_ = 1;
  // The written bytes parsed again: every field set since opening as it was
  // set (removed ones absent). Under g_exiv2.
  // Both as other readers see the bytes and as Open joins them.
  static bool ReadsBack(const Session& s, const std::string& bytes) {
    const std::string joined = JoinPhotoshopSegments(bytes);
    return ReadsBackAs(s, bytes) && (joined == bytes || ReadsBackAs(s, joined));
  }
  static bool ReadsBackAs(const Session& s, const std::string& bytes) {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
    if (!image.get()) return false;
    image->readMetadata();
    for (const auto& [id, value] : s.fields) {
      std::wstring text;
      const bool found = DatasetText(image->iptcData(), id, text);
      if (found != !value.empty() || (found && text != value)) return false;
    }
    Exiv2::XmpData& xmp = image->xmpData();
    for (const auto& [name, value] : s.named) {
      auto it = xmp.findKey(Exiv2::XmpKey(kPrefix, name));
      const bool found = it != xmp.end();
      if (found != !value.empty() || (found && zx::Utf8ToWide(it->toString()) != value)) return false;
    }
    return true;
  }
  Session* Find(void* handle) {
    auto it = open_.find(static_cast<Session*>(handle));
    return it == open_.end() ? nullptr : *it;
  }
  std::atomic<uint32_t> count_{0};
  std::mutex mutex_;
  std::set<Session*> open_;
};

CIptcObject g_object;

}  // namespace

extern "C" IPTC_EXPORT HRESULT DLLGetIPTCObj(GUID classId, GUID interfaceId, void** out) {
  if (!out) return E_POINTER;
  if (!(classId == zx::iptc::kClassId) || !(interfaceId == zx::iptc::kInterfaceId)) return E_NOINTERFACE;
  g_object.AddRef();
  *out = static_cast<zx::iptc::IIptcObject*>(&g_object);
  return S_OK;
}
