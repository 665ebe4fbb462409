/*
 * Recolours shapes in an uncompressed SWF movie held whole in memory and writes the result out.
 * The constructor loads the file into m_data; ChangeSWFTagColor and RestoreSwfWithColor have
 * CheckAndReadHeader place a Reader at the first tag, then hand it to Walk, which steps through
 * the tags and asks a callback for a Choice at each DefineShape3. Colours are patched in place, so
 * edits add up in m_data between calls and reach the disk only through OutPutSwfFile. m_length
 * starts as the size read and drops to the header's declared length when that is smaller.
 */
#include "util/SwfEditImp.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Dialogs.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PzRandom.h"

namespace {

constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagDefineShape3 = 32;
constexpr uint16_t kTagDefineBitsJpeg3 = 35;

void Message(const wchar_t* text, const wchar_t* caption) {
  zx::ShowMessageBox(zx::MessageBoxRequest{nullptr, text, caption, 0});
}

struct Choice {
  enum Kind { kWrite, kLeave, kFail } kind = kLeave;
  COLORREF colour = 0;
  bool stopAfter = false;
};

}  // namespace

// The bounded reader over the movie: a read that does not fit sets the
// error flag and gives 0 (-1 for 32 bits).
struct CSwfEditImp::Reader {
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  const uint8_t* pos = nullptr;
  // Bits of *pos already used, counted from the high end; byte-wise reads first drop the rest of a
  // part-used byte.
  int bit = 0;
  bool error = false;

  void Reset(const uint8_t* data, uint32_t length) {
    start = pos = data;
    end = data + length;
    bit = 0;
    error = false;
  }
  void FinishByte() {
    if (bit) bit = 0, ++pos;
  }
  size_t Left() const { return pos < end ? static_cast<size_t>(end - pos) : 0; }
  uint32_t Bytes(int n) {
    FinishByte();
    if (Left() < static_cast<size_t>(n)) return error = true, 0;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(pos[i]) << (8 * i);
    pos += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Bytes(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Bytes(2)); }
  uint32_t U32() {
    FinishByte();
    if (Left() < 4) return error = true, 0xFFFFFFFFu;
    return Bytes(4);
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= end) return error = true, 0;
      v = v << 1 | ((*pos >> (7 - bit)) & 1);
      if (++bit == 8) bit = 0, ++pos;
    }
    return v;
  }
  void Skip(size_t n) {
    FinishByte();
    if (Left() < n) {
      pos = end;
      error = true;
      return;
    }
    pos += n;
  }
  // The bit-packed rectangle's size in bytes; at `at` (when given) the
  // position stays where it was.
  uint32_t RectSize(const uint8_t* at = nullptr) {
    const uint8_t* savedPos = pos;
    const int savedBit = bit;
    if (at) pos = at, bit = 0;
    FinishByte();
    const uint8_t* from = pos;
    const int n = static_cast<int>(Bits(5));
    // Read only to move past the four fields: with n = 15 the rectangle takes 5 + 60 = 65 bits,
    // which FinishByte rounds up to 9 bytes.
    Bits(4 * n);
    FinishByte();
    const uint32_t size = static_cast<uint32_t>(pos - from);
    if (at) pos = savedPos, bit = savedBit;
    return size;
  }
};

CSwfEditImp::CSwfEditImp(const wchar_t* path) {
  if (!path) return;
  int error = 0;
  auto bytes = zx::ReadWholeFile(zx::ToPath(path), error);
  if (!bytes) {
    // A missing file raises no message; other read errors do.
    if (error != ENOENT) Message(L"File read error", L"Craftory");
    return;
  }
  if (bytes->size() > 0xFFFFFFF0u) {
    Message(L"File read error", L"Craftory");
    return;
  }
  m_data = new (std::nothrow) uint8_t[bytes->size() + 1]();
  if (!m_data) {
    Message(L"File read error", L"Craftory");
    return;
  }
  std::memcpy(m_data, bytes->data(), bytes->size());
  m_read = m_length = static_cast<uint32_t>(bytes->size());
}

CSwfEditImp::~CSwfEditImp() { delete[] m_data; }

int CSwfEditImp::OutPutSwfFile(const std::wstring& path) {
  if (!m_data) return 0;
  // Once the header has been parsed, bytes past its declared length are dropped and the length
  // field is rewritten to match: 1200 bytes read with 1000 declared writes 1000.
  const uint32_t length = std::min(m_length, m_read);
  if (length >= 8)
    for (int i = 0; i < 4; ++i) m_data[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  zx::UniqueFd file;
  if (zx::Files().Open(zx::ToPath(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, file) != 0) return 0;
  return zx::WriteAll(file.get(), std::string_view(reinterpret_cast<const char*>(m_data), length)) == 0 ? 1 : 0;
}

bool CSwfEditImp::CheckAndReadHeader(Reader& in) {
  in.Reset(m_data, m_read);
  if (!m_data || m_read < 3 || std::memcmp(m_data, "FWS", 3) != 0) {
    Message(L"it's not a uncompressed swf file", L"Craftory");
    return false;
  }
  in.Skip(3);
  m_version = in.U8();
  const uint32_t declared = in.U32();
  if (in.error) return false;
  // A header that claims more than the file holds must not take the walk
  // or the output past the bytes read.
  m_length = std::min(declared, m_read);
  // Starts over with the end at m_length, so that a declared length shorter than the file also
  // bounds the tags.
  in.Reset(m_data, m_length);
  in.Skip(8);
  const int n = static_cast<int>(in.Bits(5));
  const int64_t xMin = in.Bits(n), xMax = in.Bits(n), yMin = in.Bits(n), yMax = in.Bits(n);
  in.FinishByte();
  m_width = static_cast<int32_t>((xMax - xMin) / 20);
  m_height = static_cast<int32_t>((yMax - yMin) / 20);
  m_frameRate = in.U16();
  m_frameCount = in.U16();
  if (in.error) return false;
  m_firstTag = static_cast<uint32_t>(in.pos - in.start);
  return true;
}

// Gives 0 only when the callback answers kFail; a truncated tag ends the loop and still gives 1.
// Edits made before either stay in m_data.
template <typename Choose>
int CSwfEditImp::Walk(Reader& in, Choose&& choose) {
  int shapeIndex = 0;
  while (!in.error) {
    const uint16_t header = in.U16();
    const uint16_t code = header >> 6;
    // The low six bits are the length and the rest the code; 0x3F there means a 32-bit length
    // follows. Header 0x083F is thus code 32 with a long length.
    uint32_t length = header & 0x3F;
    if (length == 0x3F) length = in.U32();
    if (in.error) break;
    uint8_t* p = m_data + (in.pos - in.start);
    const size_t inTag = std::min<size_t>(length, in.Left());
    if (code == kTagDefineShape3) {
      const int index = shapeIndex++;
      const uint16_t id = inTag >= 2 ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
      Choice choice = choose(index, id);
      if (choice.kind == Choice::kFail) return 0;
      // The rectangle, the counts and the colour must all lie inside the tag.
      Reader tag;
      tag.Reset(p, static_cast<uint32_t>(inTag));
      const uint32_t r = inTag >= 2 ? tag.RectSize(p + 2) : 0;
      if (choice.kind == Choice::kWrite && !tag.error && 2 + r < inTag) {
        const uint8_t fillCount = p[2 + r];
        // With a fill, the colour follows the fill count and type bytes; without one, it follows
        // the fill count, the line count and a 16-bit line width. For r = 9 that is offset 13 or
        // 15.
        const size_t at = fillCount != 0 ? 2 + r + 2 : 2 + r + 4;
        // Only a solid first fill has its colour there; a 16-bit count (0xFF)
        // or a gradient or bitmap fill would be overwritten in the wrong place.
        const bool solid = fillCount == 0 || (fillCount != 0xFF && p[2 + r + 1] == 0x00);
        if (solid && at + 4 <= inTag) {
          // COLORREF keeps red in its low byte, so 0x00112233 is stored as 33 22 11, then an
          // opaque alpha.
          p[at] = static_cast<uint8_t>(choice.colour & 0xFF);
          p[at + 1] = static_cast<uint8_t>((choice.colour >> 8) & 0xFF);
          p[at + 2] = static_cast<uint8_t>((choice.colour >> 16) & 0xFF);
          p[at + 3] = 255;
        }
      }
      if (choice.stopAfter) break;
    } else if (code == kTagDefineBitsJpeg3) {
      Message(L"find a jpeg3", L"");
    }
    in.Skip(length);
    if (code == kTagEnd) break;
  }
  return 1;
}

int CSwfEditImp::ChangeSWFTagColor(std::vector<COLORREF> colours, COLORREF first) {
  Reader in;
  if (!CheckAndReadHeader(in)) return 0;
  PzRandom::SeedWithTickCount();
  return Walk(in, [&](int, uint16_t id) {
    Choice choice;
    if (id == 1) {
      choice.kind = Choice::kWrite;
      choice.colour = first;
      // With no other colours to hand out, the walk can end at this shape; shapes met before it
      // are left as they were.
      choice.stopAfter = colours.empty();
      return choice;
    }
    if (colours.empty()) return choice;
    COLORREF drawn = 0;
    // Looks for a colour at least 50 away from `first`, comparing whole COLORREF numbers and not
    // channels: against 0, 0x31 (49) is drawn again and 0x32 (50) is taken. Ten tries bound the
    // loop when no colour is far enough, and the last draw is then kept. A `first` of 0xFFFFFFFF
    // accepts the first draw.
    for (int draw = 0; draw < 10; ++draw) {
      drawn = colours[static_cast<size_t>(PzRandom::Next()) % colours.size()];
      if (first == 0xFFFFFFFFu) break;
      if (std::llabs(static_cast<long long>(drawn) - static_cast<long long>(first)) >= 50) break;
    }
    choice.kind = Choice::kWrite;
    choice.colour = drawn;
    return choice;
  });
}

int CSwfEditImp::RestoreSwfWithColor(std::vector<COLORREF> colours) {
  Reader in;
  if (!CheckAndReadHeader(in)) return 0;
  PzRandom::SeedWithTickCount();
  return Walk(in, [&](int index, uint16_t) {
    Choice choice;
    // Colours go by the shape's place in the file, not its id. One shape too many makes the call
    // return 0 with the earlier shapes already recoloured; surplus colours are ignored.
    if (static_cast<size_t>(index) >= colours.size()) {
      choice.kind = Choice::kFail;
      return choice;
    }
    choice.kind = Choice::kWrite;
    choice.colour = colours[static_cast<size_t>(index)];
    return choice;
  });
}
