// The eighth-size decoder: a 64-bit bit reader over the scan's pieces, table
// Huffman decoding that skips unneeded AC terms (code and value bits) a run
// at a time, and libjpeg's sample arithmetic for what is kept.
#include "codecs/JpegEighth.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/Codec.h"

namespace lumo {
namespace {

// Codes of up to this many bits are decoded by one table look-up.
constexpr int kPeek = 10;
// Skipped AC terms are taken as many as fit in this many bits at a time.
constexpr int kRunPeek = 12;
constexpr uint32_t kRunEnds = 1u << 13;

// Zigzag to natural order, with the guard entries libjpeg keeps: a damaged
// run that goes past the last term lands on it.
constexpr uint8_t kNatural[64 + 16] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
                                       40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
                                       29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
                                       47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// libjpeg's limit after an IDCT: a value masked to 10 bits, centred on 128,
// clamped, and wrapped far out of range as its table does.
inline uint8_t IdctLimit(int value) {
  const int i = value & 1023;
  if (i < 128) return static_cast<uint8_t>(i + 128);
  if (i < 512) return 255;
  if (i < 896) return 0;
  return static_cast<uint8_t>(i - 896);
}

inline uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// libjpeg's YCbCr to RGB tables (16-bit fixed point).
struct ColourTables {
  int crR[256], cbB[256];
  int32_t crG[256], cbG[256];
  ColourTables() {
    constexpr int kBits = 16;
    constexpr int32_t kHalf = 1 << (kBits - 1);
    auto fix = [](double x) { return static_cast<int32_t>(x * (1 << kBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
      const int32_t x = i - 128;
      crR[i] = (fix(1.40200) * x + kHalf) >> kBits;
      cbB[i] = (fix(1.77200) * x + kHalf) >> kBits;
      crG[i] = -fix(0.71414) * x;
      cbG[i] = -fix(0.34414) * x + kHalf;
    }
  }
};

// One Huffman table as the decoder uses it.
struct HuffTable {
  // By the next kPeek bits, for a code that short: its length in the low
  // byte, its symbol above. 0: a longer code.
  std::array<uint16_t, 1 << kPeek> fast{};
  // For AC terms that are skipped: the bits to drop (code and value) in the
  // low 6 bits and the step in k above (0: the block ends). 0: a longer code.
  std::array<uint16_t, 1 << kPeek> skip{};
  // For runs of skipped AC terms, by the next kRunPeek bits: every whole
  // term in them (code and value, up to and including an end of block):
  // the bits to drop in the low 6 bits, the step in k in the next 7, and
  // kRunEnds when the block ends there. 0: not even one term fits.
  std::vector<uint32_t> runs;
  int32_t maxCode[18]{};  // the largest code of each length, -1 for none
  int32_t offset[17]{};   // from a code of that length to its symbol's index
  uint8_t values[256]{};

  // False for a table libjpeg refuses (it stops the decode).
  bool Build(const JHUFF_TBL& table, bool dc) {
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += table.bits[l];
    if (count > 256) return false;
    std::memcpy(values, table.huffval, sizeof values);
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
      const int n = table.bits[l];
      if (n == 0) {
        maxCode[l] = -1;
      } else {
        // The codes of a length, and the next one after them, must fit it.
        if (code + n >= (1 << l)) return false;
        offset[l] = k - code;
        for (int i = 0; i < n; ++i, ++k, ++code) {
          const int symbol = values[k];
          if (dc && symbol > 15) return false;
          if (l <= kPeek) {
            const int spread = kPeek - l;
            const int s = symbol & 15, r = symbol >> 4;
            // Past 63 terms a run ends the block as libjpeg's loop does.
            const int step = s ? r + 1 : r == 15 ? 16 : 0;
            for (int j = 0; j < (1 << spread); ++j) {
              const int index = (code << spread) | j;
              fast[index] = static_cast<uint16_t>(l | symbol << 8);
              skip[index] = static_cast<uint16_t>((l + s) | step << 6);
            }
          }
        }
        maxCode[l] = code - 1;
      }
      code <<= 1;
    }
    maxCode[17] = 0x7FFFFFFF;
    return true;
  }

  void BuildRuns() {
    runs.assign(size_t{1} << kRunPeek, 0);
    for (uint32_t index = 0; index < runs.size(); ++index) {
      int used = 0, step = 0;
      bool ends = false;
      while (!ends) {
        // The code at `used`: kPeek bits from there, zeros past the window.
        const uint32_t window = (index << used) & ((1u << kRunPeek) - 1);
        const uint16_t e = fast[window >> (kRunPeek - kPeek)];
        const int length = e & 0xFF, rs = e >> 8, size = rs & 15, r = rs >> 4;
        if (!e || used + length + size > kRunPeek) break;
        used += length + size;
        if (size) {
          step += r + 1;
        } else if (r == 15) {
          step += 16;
        } else {
          ends = true;
        }
        // A run that reaches the block's end is never taken whole: more
        // terms would only overflow the step's 7 bits.
        if (step >= 64) break;
      }
      if (used) runs[index] = static_cast<uint32_t>(used) | static_cast<uint32_t>(step) << 6 | (ends ? kRunEnds : 0);
    }
  }
};

// Entropy-coded bits over the scan's pieces. The register itself (bits,
// most significant first, and how many) is the caller's, in locals that the
// decode loop keeps in machine registers. The reader stops at a marker (or
// the file's end) and gives zero bits from there, as libjpeg does; using any
// of them is what libjpeg reports as data that ends early.
class BitReader {
 public:
  static constexpr int kEnd = 0x100;  // marker_: the file ended

  explicit BitReader(ScanBytes& bytes) : bytes_(bytes) {}

  // At least 57 bits in the register.
  void Refill(uint64_t& bits, int& count) {
    if (end_ - p_ >= 8 && !marker_) {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = word << 8 | p_[i];
      const uint64_t inverse = ~word;
      if (((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) == 0) {  // no 0xFF byte
        const int take = (64 - count) >> 3;
        const int filled = count + 8 * take;
        bits |= word >> count;
        if (filled < 64) bits &= ~(~0ull >> filled);
        count = filled;
        p_ += take;
        return;
      }
    }
    const Register r = RefillByBytes(bits, count);
    bits = r.bits;
    count = r.count;
  }

  // True once a bit past the data's end was used.
  bool Overrun(int count) const { return count < fill_; }

  // After a restart interval: the expected RSTn next (fill bytes allowed,
  // nothing else), then an empty register. False otherwise.
  bool Restart(int number) {
    if (!marker_) {
      int byte = NextByte();
      if (byte != 0xFF) return false;
      do byte = NextByte();
      while (byte == 0xFF);
      marker_ = byte < 0 ? kEnd : byte;
    }
    if (marker_ != JPEG_RST0 + number) return false;
    fill_ = marker_ = 0;
    return true;
  }

  // After the scan: the end marker next, entropy bytes before it allowed as
  // libjpeg takes them.
  bool AtEnd() {
    while (!marker_) {
      int byte = NextByte();
      if (byte < 0) return false;
      if (byte != 0xFF) continue;
      do byte = NextByte();
      while (byte == 0xFF);
      if (byte < 0) return false;
      if (byte != 0) marker_ = byte;
    }
    return marker_ == JPEG_EOI;
  }

 private:
  struct Register {
    uint64_t bits;
    int count;
  };

  // Near a 0xFF byte, a marker or a piece's end.
  Register RefillByBytes(uint64_t bits, int count) {
    while (count <= 56) {
      if (marker_) {
        const int add = (64 - count) & ~7;
        fill_ += add;
        count += add;
        break;
      }
      const int byte = NextByte();
      if (byte < 0) {
        marker_ = kEnd;
        continue;
      }
      if (byte == 0xFF) {
        int next;
        do next = NextByte();
        while (next == 0xFF);
        if (next != 0) {
          marker_ = next < 0 ? kEnd : next;
          continue;
        }
      }
      bits |= static_cast<uint64_t>(byte) << (56 - count);
      count += 8;
    }
    return {bits, count};
  }

  int NextByte() {
    if (p_ == end_) {
      size_t size = 0;
      if (ended_ || !bytes_.Next(p_, size)) {
        ended_ = true;
        return -1;
      }
      end_ = p_ + size;
    }
    return *p_++;
  }

  ScanBytes& bytes_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ended_ = false;
  int fill_ = 0;    // zero bits given past the data, at the register's end
  int marker_ = 0;  // the marker the data stopped at, kEnd at the file's end
};

// A code longer than kPeek bits at the register's top: its length << 8 |
// its symbol, or -1 for no code.
int LongCode(const HuffTable& table, uint64_t bits) {
  const auto code = static_cast<uint32_t>(bits >> 48);
  for (int l = kPeek + 1; l <= 16; ++l) {
    const auto c = static_cast<int32_t>(code >> (16 - l));
    if (c <= table.maxCode[l]) return l << 8 | table.values[(c + table.offset[l]) & 0xFF];
  }
  return -1;
}

// libjpeg's 2x2 reduced IDCT (its islow constants), over the terms of rows
// and columns 0, 1, 3, 5 and 7. Arithmetic in `long`, as libjpeg's, wrapping
// where a damaged block overflows it.
void Idct2x2(const int16_t* block, const int16_t* quant, uint8_t* out, ptrdiff_t stride) {
  using ULong = unsigned long;
  constexpr ULong kC7 = static_cast<ULong>(-5906L), kC5 = 6967, kC3 = static_cast<ULong>(-10426L), kC1 = 29692;
  auto descale = [](ULong x, int n) { return static_cast<long>(x + (ULong{1} << (n - 1))) >> n; };
  long ws[2][8];
  for (int c : {0, 1, 3, 5, 7}) {
    auto z = [&](int r) { return static_cast<ULong>(static_cast<long>(block[r * 8 + c] * quant[r * 8 + c])); };
    const ULong even = z(0) << 15;
    const ULong odd = z(7) * kC7 + z(5) * kC5 + z(3) * kC3 + z(1) * kC1;
    ws[0][c] = descale(even + odd, 13);
    ws[1][c] = descale(even - odd, 13);
  }
  for (int r = 0; r < 2; ++r) {
    auto w = [&](int c) { return static_cast<ULong>(ws[r][c]); };
    const ULong even = w(0) << 15;
    const ULong odd = w(7) * kC7 + w(5) * kC5 + w(3) * kC3 + w(1) * kC1;
    out[r * stride] = IdctLimit(static_cast<int>(descale(even + odd, 20)));
    out[r * stride + 1] = IdctLimit(static_cast<int>(descale(even - odd, 20)));
  }
}

struct Component {
  int frameIndex = 0;               // its place in the frame: the colour channel
  int mcuWidth = 1, mcuHeight = 1;  // blocks per MCU
  int size = 1;                     // samples per block each way (libjpeg's DCT scaled size)
  int shiftX = 0, shiftY = 0;       // output pixels per sample each way, as a shift
  int16_t quant[64]{};
  const HuffTable* dc = nullptr;
  const HuffTable* ac = nullptr;
  uint32_t predictor = 0;      // wraps as libjpeg's int does on damaged data
  std::vector<uint8_t> plane;  // this MCU row's samples
  size_t stride = 0;
};

int Log2(int ratio) { return ratio == 1 ? 0 : ratio == 2 ? 1 : -1; }

struct Tables {
  HuffTable dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
};

// Everything the fast path needs of the header, or false to leave it.
bool Prepare(const jpeg_decompress_struct& info, std::vector<Component>& components, Tables& tables) {
  HuffTable* dc = tables.dc;
  HuffTable* ac = tables.ac;
  if (info.progressive_mode || info.arith_code || info.data_precision != 8 || info.min_DCT_scaled_size != 1 ||
      info.comps_in_scan != info.num_components || (info.num_components != 1 && info.num_components != 3))
    return false;
  if (info.jpeg_color_space != (info.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr) &&
      !(info.num_components == 3 && info.jpeg_color_space == JCS_RGB))
    return false;
  bool dcBuilt[NUM_HUFF_TBLS] = {}, acBuilt[NUM_HUFF_TBLS] = {};
  const bool interleaved = info.comps_in_scan > 1;
  for (int i = 0; i < info.comps_in_scan; ++i) {
    const jpeg_component_info& c = *info.cur_comp_info[i];
    if (c.h_samp_factor < 1 || c.h_samp_factor > 2 || c.v_samp_factor < 1 || c.v_samp_factor > 2) return false;
    if (c.DCT_scaled_size != 1 && c.DCT_scaled_size != 2) return false;
    const int dcNo = c.dc_tbl_no, acNo = c.ac_tbl_no;
    if (dcNo < 0 || dcNo >= NUM_HUFF_TBLS || acNo < 0 || acNo >= NUM_HUFF_TBLS || !info.dc_huff_tbl_ptrs[dcNo] ||
        !info.ac_huff_tbl_ptrs[acNo] || c.quant_tbl_no < 0 || c.quant_tbl_no >= NUM_QUANT_TBLS ||
        !info.quant_tbl_ptrs[c.quant_tbl_no])
      return false;
    if (!dcBuilt[dcNo] && !dc[dcNo].Build(*info.dc_huff_tbl_ptrs[dcNo], true)) return false;
    if (!acBuilt[acNo] && !ac[acNo].Build(*info.ac_huff_tbl_ptrs[acNo], false)) return false;
    if (c.DCT_scaled_size == 1 && ac[acNo].runs.empty()) ac[acNo].BuildRuns();
    dcBuilt[dcNo] = acBuilt[acNo] = true;
    Component component;
    component.frameIndex = c.component_index;
    component.size = c.DCT_scaled_size;
    if (interleaved) {
      component.mcuWidth = c.h_samp_factor;
      component.mcuHeight = c.v_samp_factor;
      const int across = info.max_h_samp_factor, down = info.max_v_samp_factor;
      const int unitX = c.h_samp_factor * component.size, unitY = c.v_samp_factor * component.size;
      if (across % unitX || down % unitY) return false;
      component.shiftX = Log2(across / unitX);
      component.shiftY = Log2(down / unitY);
      if (component.shiftX < 0 || component.shiftY < 0) return false;
    } else if (component.size != 1) {
      return false;
    }
    // libjpeg keeps the table as 16-bit multipliers.
    for (int k = 0; k < 64; ++k)
      component.quant[k] = static_cast<int16_t>(info.quant_tbl_ptrs[c.quant_tbl_no]->quantval[k]);
    component.dc = &dc[dcNo];
    component.ac = &ac[acNo];
    components.push_back(std::move(component));
  }
  return true;
}

// Ceiling of a / b for positive values.
int64_t Up(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

EighthDecode DecodeEighth(const jpeg_decompress_struct& info, ScanBytes& bytes, RowSink& rows,
                          const DecodeOptions& options) {
  std::vector<Component> components;
  auto tables = std::make_unique<Tables>();
  if (!Prepare(info, components, *tables)) return EighthDecode::kNotTaken;

  // The MCU grid: interleaved, an MCU covers the largest sampling factors'
  // blocks; one component alone goes block by block over its own size.
  const bool interleaved = info.comps_in_scan > 1;
  int64_t mcusAcross, mcusDown;
  int outputRowsPerMcu;
  if (interleaved) {
    mcusAcross = Up(info.image_width, 8 * info.max_h_samp_factor);
    mcusDown = Up(info.image_height, 8 * info.max_v_samp_factor);
    outputRowsPerMcu = info.max_v_samp_factor;
  } else {
    const jpeg_component_info& c = *info.cur_comp_info[0];
    mcusAcross = c.width_in_blocks;
    mcusDown = c.height_in_blocks;
    outputRowsPerMcu = 1;
  }
  const auto width = static_cast<int32_t>(info.output_width), height = static_cast<int32_t>(info.output_height);
  if (mcusAcross <= 0 || mcusDown <= 0 || mcusDown * outputRowsPerMcu < height) return EighthDecode::kNotTaken;
  for (Component& c : components) {
    c.stride = static_cast<size_t>(mcusAcross * c.mcuWidth * c.size);
    // Every output column must fall on a decoded sample.
    if ((static_cast<size_t>(width - 1) >> c.shiftX) >= c.stride) return EighthDecode::kNotTaken;
    c.plane.assign(c.stride * static_cast<size_t>(c.mcuHeight * c.size), 0);
  }

  static const ColourTables colour;
  const int frameChannels = info.num_components;
  const bool ycc = info.jpeg_color_space == JCS_YCbCr;
  const unsigned interval = info.restart_interval;
  BitReader reader(bytes);
  uint64_t bits = 0;
  int count = 0;
  unsigned untilRestart = interval;
  int restartNumber = 0;
  alignas(16) int16_t block[64] = {};
  const Component* byChannel[3] = {};
  for (const Component& c : components)
    if (c.frameIndex >= 0 && c.frameIndex < frameChannels) byChannel[c.frameIndex] = &c;
  for (int ch = 0; ch < frameChannels; ++ch)
    if (!byChannel[ch]) return EighthDecode::kNotTaken;
  // The next Huffman symbol into `symbol`; false for a code no table holds.
  auto decode = [&](const HuffTable& table, int& symbol) {
    const uint16_t e = table.fast[bits >> (64 - kPeek)];
    int length = e & 0xFF;
    symbol = e >> 8;
    if (!e) {
      const int code = LongCode(table, bits);
      if (code < 0) return false;
      length = code >> 8;
      symbol = code & 0xFF;
    }
    bits <<= length;
    count -= length;
    return true;
  };
  // The next s bits (1 to 15) as a signed term.
  auto term = [&](int s) {
    const auto v = static_cast<int>(bits >> (64 - s));
    bits <<= s;
    count -= s;
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
  };

  for (int64_t my = 0; my < mcusDown; ++my) {
    if ((my & 7) == 0 && options.Cancelled()) return EighthDecode::kFailed;
    for (int64_t mx = 0; mx < mcusAcross; ++mx) {
      if (interval) {
        if (untilRestart == 0) {
          if (reader.Overrun(count) || !reader.Restart(restartNumber)) return EighthDecode::kNotTaken;
          bits = 0;
          count = 0;
          restartNumber = (restartNumber + 1) & 7;
          for (Component& c : components) c.predictor = 0;
          untilRestart = interval;
        }
        --untilRestart;
      }
      for (Component& c : components) {
        const HuffTable& acTable = *c.ac;
        for (int by = 0; by < c.mcuHeight; ++by)
          for (int bx = 0; bx < c.mcuWidth; ++bx) {
            if (count < 32) reader.Refill(bits, count);
            int s;
            if (!decode(*c.dc, s)) return EighthDecode::kNotTaken;
            c.predictor += static_cast<uint32_t>(s ? term(s) : 0);
            const auto dcTerm = static_cast<int16_t>(c.predictor);
            uint8_t* out = c.plane.data() + static_cast<size_t>(by * c.size) * c.stride +
                           static_cast<size_t>((mx * c.mcuWidth + bx) * c.size);
            if (c.size == 1) {
              // Skip every AC term: code and value bits in one step, as
              // many terms as fit in the run table's window while the
              // block's last term is not among them.
              const uint32_t* runs = acTable.runs.data();
              for (int k = 1; k < 64;) {
                if (count < 32) reader.Refill(bits, count);
                const uint32_t run = runs[bits >> (64 - kRunPeek)];
                const int runStep = static_cast<int>(run >> 6) & 127;
                if (run && k + runStep < 64) [[likely]] {
                  bits <<= run & 63;
                  count -= static_cast<int>(run & 63);
                  if (run & kRunEnds) break;
                  k += runStep;
                  continue;
                }
                const uint16_t e = acTable.skip[bits >> (64 - kPeek)];
                if (e) {
                  bits <<= e & 63;
                  count -= e & 63;
                  const int step = e >> 6;
                  if (!step) break;
                  k += step;
                  continue;
                }
                const int code = LongCode(acTable, bits);
                if (code < 0) return EighthDecode::kNotTaken;
                const int length = (code >> 8) + (code & 15), r = (code >> 4) & 15;
                bits <<= length;
                count -= length;
                if (code & 15) {
                  k += r + 1;
                } else if (r == 15) {
                  k += 16;
                } else {
                  break;
                }
              }
              *out = IdctLimit((dcTerm * c.quant[0] + 4) >> 3);
            } else {
              // The block is all zeros between uses: only the terms set
              // are cleared after.
              uint8_t set[64];
              int setCount = 0;
              block[0] = dcTerm;
              for (int k = 1; k < 64;) {
                if (count < 32) reader.Refill(bits, count);
                int rs;
                if (!decode(acTable, rs)) return EighthDecode::kNotTaken;
                const int r = rs >> 4, size = rs & 15;
                if (size) {
                  k += r;
                  const uint8_t at = kNatural[k];
                  block[at] = static_cast<int16_t>(term(size));
                  set[setCount++] = at;  // at most 63: k grows with each
                  ++k;
                } else if (r == 15) {
                  k += 16;
                } else {
                  break;
                }
              }
              Idct2x2(block, c.quant, out, static_cast<ptrdiff_t>(c.stride));
              for (int i = 0; i < setCount; ++i) block[set[i]] = 0;
            }
          }
      }
      if (reader.Overrun(count)) return EighthDecode::kNotTaken;
    }

    // This MCU row's output rows, upsampled by repeating samples as libjpeg
    // does at this scale, then to BGR.
    const int32_t firstRow = static_cast<int32_t>(my * outputRowsPerMcu);
    for (int oy = 0; oy < outputRowsPerMcu && firstRow + oy < height; ++oy) {
      const int32_t y = firstRow + oy;
      uint8_t* out = rows.Row(y);
      const uint8_t* line[3] = {};
      int shift[3] = {};
      for (int ch = 0; ch < frameChannels; ++ch) {
        const Component& c = *byChannel[ch];
        line[ch] = c.plane.data() + static_cast<size_t>(oy >> c.shiftY) * c.stride;
        shift[ch] = c.shiftX;
      }
      if (frameChannels == 1) {
        for (int32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = line[0][x];
      } else if (ycc) {
        for (int32_t x = 0; x < width; ++x, out += 3) {
          const int luma = line[0][x >> shift[0]], cb = line[1][x >> shift[1]], cr = line[2][x >> shift[2]];
          out[2] = Clamp(luma + colour.crR[cr]);
          out[1] = Clamp(luma + ((colour.cbG[cb] + colour.crG[cr]) >> 16));
          out[0] = Clamp(luma + colour.cbB[cb]);
        }
      } else {
        for (int32_t x = 0; x < width; ++x, out += 3) {
          out[2] = line[0][x >> shift[0]];
          out[1] = line[1][x >> shift[1]];
          out[0] = line[2][x >> shift[2]];
        }
      }
      rows.Done(y);
    }
  }
  if (reader.Overrun(count) || !reader.AtEnd()) return EighthDecode::kNotTaken;
  return EighthDecode::kDone;
}

}  // namespace lumo
