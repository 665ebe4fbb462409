// Importing picture files: the codec set, the choice of decoder by the
// file's first bytes, reduced decodes, and the low-level header reader.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/Codec.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "tools/Resample.h"

// A file plug-in: a library of the plug-in folder that reads a format the
// built-in codecs do not.
struct LumoFilePlugIn {
  zx::Module module;
  LumoPlugInProbeProc probe = nullptr;
  LumoPlugInImportProc import = nullptr;
};

struct LumoFilter {
  std::wstring folder;
  bool builtIn = false;
  // Loaded on the first file the built-in codecs do not know, so that a
  // process that never meets one never loads a plug-in.
  std::once_flag loadOnce;
  std::vector<std::unique_ptr<LumoFilePlugIn>> plugIns;
};

struct LumoImageReader {
  uint32_t tag = lumo::kReaderTag;
  int32_t width = 0, height = 0;
};

namespace lumo {
namespace {

// Larger files are not pictures this platform reads.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;

LumoFilter& BuiltIn() {
  static LumoFilter* filter = [] {
    auto* f = new LumoFilter;
    f->builtIn = true;
    return f;
  }();
  return *filter;
}

// A whole file's bytes, in memory with its pages already in place (mapped
// so for a large one): filling a zeroed vector costs a page fault per 4 KiB
// and a pass of zeroes before the read writes over them.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { Release(); }

  bool Allocate(size_t size) {
    Release();
    if (size >= kMappedFrom) {
      void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (at == MAP_FAILED) return false;
      data_ = static_cast<uint8_t*>(at);
      mapped_ = size;
    } else {
      data_ = new (std::nothrow) uint8_t[size];
      if (!data_) return false;
      PopulatePages(data_, size);
    }
    size_ = size;
    return true;
  }
  void Release() {
    if (mapped_) ::munmap(data_, mapped_);
    else delete[] data_;
    data_ = nullptr;
    size_ = mapped_ = 0;
  }
  void Shorten(size_t size) { size_ = std::min(size_, size); }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kMappedFrom = 256 * 1024;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, mapped_ = 0;
};

bool ReadFile(const wchar_t* path, FileBytes& out) {
  int fd = ::open(zx::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size >= kMaxFileBytes)
    return false;
  if (!out.Allocate(static_cast<size_t>(info.st_size))) return false;
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.Shorten(done);
  return done > 0;
}

bool Decode(Format format, Bytes bytes, const DecodeOptions& options, Picture& picture) {
  switch (format) {
    case Format::Jpeg: return DecodeJpeg(bytes, options, picture);
    case Format::Png: return DecodePng(bytes, options, picture);
    case Format::Tiff: return DecodeTiff(bytes, options, picture);
    case Format::Bmp: return DecodeBmp(bytes, options, picture);
    case Format::Psd: return DecodePsd(bytes, options, picture);
    default: return false;
  }
}

int32_t CeilShift(int32_t side, int level) { return static_cast<int32_t>((int64_t{side} + (1 << level) - 1) >> level); }

// One 8-bit layer from the colour layer: its alpha when it has one, else
// its grey.
std::unique_ptr<Layer> ToMaskLayer(Layer& colour) {
  if (colour.mask) {
    auto mask = std::move(colour.mask);
    mask->rect = colour.rect;
    return mask;
  }
  auto grey = MakeLayer(colour.rect, 8);
  if (!grey) return nullptr;
  for (int32_t y = 0; y < colour.Height(); ++y) {
    const uint8_t* in = colour.Row(y);
    uint8_t* out = grey->Row(y);
    for (int32_t x = 0; x < colour.Width(); ++x, in += 3)
      out[x] = static_cast<uint8_t>((in[0] * 1868 + in[1] * 9617 + in[2] * 4899 + 8192) >> 14);
  }
  return grey;
}

int Import(Bytes bytes, const LUMO_IMPORT_REQUEST& request, Picture& picture, const FileTail* tail = nullptr) {
  const Format format = Sniff(bytes);
  if (format == Format::Unknown) return -1;
  const int mode = request.mode;
  if (mode != LUMO_MODE_ALL_LAYERS && mode != LUMO_MODE_MERGED && mode != LUMO_MODE_FIT && mode != LUMO_MODE_INFO &&
      mode != LUMO_MODE_LEVEL && mode != LUMO_MODE_EIGHTHS)
    return -1;
  const uint32_t flags = request.channelFlags & 0xFFFFFF;
  const bool maskFile = flags != 0xFFFFFF && (flags & LUMO_CHANNELS_MASK_FILE) && request.planeOption == 16;

  DecodeOptions options;
  options.headerOnly = mode == LUMO_MODE_INFO;
  options.keepAlpha = flags == 0xFFFFFF || maskFile;
  options.allLayers = mode == LUMO_MODE_ALL_LAYERS && !request.singleLayer;
  options.cancel = request.cancel;
  options.callbackData = request.callbackData;
  options.tail = tail;
  const int level = request.level < 0 ? 0 : request.level > 3 ? 3 : request.level;

  // The size the caller gets: full, by decoding level, in eighths, or fitted.
  int32_t targetW = 0, targetH = 0;
  if (mode == LUMO_MODE_LEVEL || mode == LUMO_MODE_FIT || mode == LUMO_MODE_EIGHTHS) {
    Picture header;
    DecodeOptions headerOnly = options;
    headerOnly.headerOnly = true;
    if (!Decode(format, bytes, headerOnly, header)) return -1;
    const int eighths = request.level < 1 ? 1 : request.level > 8 ? 8 : request.level;
    if (mode == LUMO_MODE_LEVEL) {
      targetW = CeilShift(header.width, level);
      targetH = CeilShift(header.height, level);
    } else if (mode == LUMO_MODE_EIGHTHS) {
      targetW = static_cast<int32_t>((int64_t{header.width} * eighths + 7) / 8);
      targetH = static_cast<int32_t>((int64_t{header.height} * eighths + 7) / 8);
    } else {
      FitInSize(request.fitWidth, request.fitHeight, header.width, header.height, &targetW, &targetH);
      if (targetW <= 0 || targetH <= 0) return -1;
      if (targetW >= header.width || targetH >= header.height) targetW = header.width, targetH = header.height;
    }
    // JPEG shrinks in the DCT. The level and eighths modes take the scale
    // that gives their size. The fit mode keeps at least two decoded pixels per thumbnail
    // pixel each way, so that the area pass after the DCT's own does the
    // averaging: a DCT decode just above the target, resampled by a little,
    // comes out soft.
    if (format == Format::Jpeg && mode == LUMO_MODE_EIGHTHS) {
      options.scaleEighths = eighths;
    } else if (format == Format::Jpeg) {
      int scale = 0;
      if (mode == LUMO_MODE_LEVEL) {
        while (scale < 3 && CeilShift(header.width, scale + 1) >= targetW &&
               CeilShift(header.height, scale + 1) >= targetH)
          ++scale;
      } else {
        while (scale < 3 && int64_t{header.width} >= int64_t{targetW} << (scale + 2) &&
               int64_t{header.height} >= int64_t{targetH} << (scale + 2))
          ++scale;
      }
      options.scaleLevel = scale;
    }
  }

  // The decoders that read row by row reduce as they go; a mask file is
  // made from the full-size colour first, as before.
  if (targetW > 0 && !maskFile) options.reduceWidth = targetW, options.reduceHeight = targetH;
  if (request.progress) request.progress(0, request.callbackData);
  // A streamed file's start may be read over by the rest of it.
  const bool startKept = !tail || !tail->reuse;
  if (!startKept) ReadMetadata(bytes, picture);
  if (!Decode(format, bytes, options, picture)) return -1;
  if (startKept && format != Format::Bmp) ReadMetadata(bytes, picture);
  picture.depth = 24;
  if (options.headerOnly) return 0;
  if (picture.layers.empty()) return -1;

  if (maskFile) {
    auto mask = ToMaskLayer(*picture.layers.front());
    if (!mask) return -1;
    picture.layers.clear();
    picture.layers.push_back(std::move(mask));
    picture.depth = 8;
  }
  if (targetW > 0 && picture.layers.size() == 1) {
    Layer& only = *picture.layers.front();
    if (only.Width() != targetW || only.Height() != targetH) {
      auto reduced = ResampleLayer(only, targetW, targetH);
      if (!reduced) return -1;
      picture.layers.front() = std::move(reduced);
    }
    picture.width = targetW;
    picture.height = targetH;
  }
  if (options.Cancelled()) return -1;
  if (request.progress) request.progress(100, request.callbackData);
  return 0;
}

// A JPEG of this size or more whose segments hold no metadata is decoded
// from its first part in memory and the rest of the file read as it goes:
// reading it whole costs fresh memory for all of it first.
constexpr uint64_t kStreamFrom = 256 * 1024;
constexpr size_t kStreamHead = 64 * 1024;

// The import of such a file: 0 or -1; 1 when the file is not one (then it is
// read whole, which also reports a file that cannot be read).
int ImportStreamedJpeg(const wchar_t* path, const LUMO_IMPORT_REQUEST& request, Picture& picture) {
  int fd = ::open(zx::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < kStreamFrom ||
      info.st_size >= kMaxFileBytes)
    return 1;
  FileBytes head;
  if (!head.Allocate(kStreamHead)) return 1;
  size_t done = 0;
  while (done < head.size()) {
    ssize_t got = ::read(fd, head.data() + done, head.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 1;
    done += static_cast<size_t>(got);
  }
  const Bytes view{head.data(), head.size()};
  if (Sniff(view) != Format::Jpeg || !JpegWithoutMetadata(view)) return 1;
  const FileTail tail{fd, static_cast<uint64_t>(info.st_size), head.data(), head.size()};
  return Import(view, request, picture, &tail) == 0 ? 0 : -1;
}

void Reset(Picture& picture) {
  picture.layers.clear();
  picture.width = picture.height = 0;
  picture.depth = 24;
  picture.orientation = 0;
  picture.dateTaken.clear();
  picture.metadata.reset();
}

// Every library in the folder that exports both plug-in entries, in name
// order.
void LoadPlugIns(LumoFilter& filter) {
  std::error_code ec;
  const std::filesystem::path folder = zx::WideToUtf8(filter.folder);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code fileEc;
    if (entry.path().extension() == ".so" && entry.is_regular_file(fileEc)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto plugIn = std::make_unique<LumoFilePlugIn>();
    plugIn->module = zx::Module(zx::Utf8ToWide(file.string()));
    if (!plugIn->module.loaded()) continue;
    plugIn->probe = plugIn->module.function<LumoPlugInProbeProc>("lumoPlugInProbe");
    plugIn->import = plugIn->module.function<LumoPlugInImportProc>("lumoPlugInImport");
    if (plugIn->probe && plugIn->import) filter.plugIns.push_back(std::move(plugIn));
  }
}

// The plug-in that reads the file, or null.
LumoFilePlugIn* PlugInFor(LumoFilter* filter, Bytes bytes) {
  if (!filter || filter->folder.empty()) return nullptr;
  std::call_once(filter->loadOnce, [filter] { LoadPlugIns(*filter); });
  for (auto& plugIn : filter->plugIns)
    if (plugIn->probe(bytes.data, bytes.size) != 0) return plugIn.get();
  return nullptr;
}

}  // namespace

Format Sniff(Bytes b) {
  auto starts = [&](const char* magic, size_t n) { return b.size >= n && std::memcmp(b.data, magic, n) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) return Format::Jpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return Format::Png;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::Tiff;
  if (starts("BM", 2)) return Format::Bmp;
  if (starts("8BPS", 4)) return Format::Psd;
  return Format::Unknown;
}

std::unique_ptr<Layer> MakeColourLayer(int32_t width, int32_t height, bool withMask) {
  LumoRect rect{0, 0, width, height};
  auto layer = MakeLayer(rect, 24);
  if (!layer) return nullptr;
  if (withMask) {
    layer->mask = MakeLayer(rect, 8);
    if (!layer->mask) return nullptr;
  }
  return layer;
}

// A fresh picture's memory costs the kernel a zeroed page at the first
// write of each; a helper thread faults the pages in ahead of the decoder,
// which meanwhile decodes. The bytes are never written here: the pages
// come in zeroed whoever faults first.
class PageWarmer {
 public:
  PageWarmer(uint8_t* data, size_t size) {
    try {
      thread_ = std::thread([this, data, size] { Run(data, size); });
    } catch (const std::system_error&) {
      // The decoder faults the pages in itself.
    }
  }
  ~PageWarmer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  // Worth a thread from this size on.
  static constexpr size_t kFrom = size_t{8} << 20;

 private:
  void Run(uint8_t* data, size_t size) {
    constexpr size_t kStep = size_t{2} << 20;
    for (size_t at = 0; at < size && !stop_; at += kStep)
      if (!PopulatePages(data + at, std::min(kStep, size - at))) return;
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

RowOutput::RowOutput() = default;
RowOutput::~RowOutput() = default;

bool RowOutput::Start(int32_t width, int32_t height, bool withMask, const DecodeOptions& options,
                      double extentWidth, double extentHeight) {
  const int32_t w = options.reduceWidth, h = options.reduceHeight;
  if (w > 0 && h > 0 && w <= width && h <= height && (w < width || h < height)) {
    reducer_ = std::make_unique<RowReducer>();
    if (!reducer_->Start(width, height, w, h, withMask, extentWidth, extentHeight)) return false;
    layer_ = MakeColourLayer(width, 1, withMask);
  } else {
    layer_ = MakeColourLayer(width, height, withMask);
    if (layer_ && layer_->rows.size() >= PageWarmer::kFrom) {
      warmer_.reset(new (std::nothrow) PageWarmer(layer_->rows.data(), layer_->rows.size()));
    } else if (layer_) {
      layer_->rows.Populate();
      if (layer_->mask) layer_->mask->rows.Populate();
    }
  }
  return layer_ != nullptr;
}

uint8_t* RowOutput::Row(int32_t y) {
  if (!reducer_) return layer_->Row(y);
  std::memset(layer_->Row(0), 0, layer_->stride);
  if (layer_->mask) std::memset(layer_->mask->Row(0), 0, layer_->mask->stride);
  return layer_->Row(0);
}

uint8_t* RowOutput::MaskRow(int32_t y) {
  if (!layer_->mask) return nullptr;
  return layer_->mask->Row(reducer_ ? 0 : y);
}

void RowOutput::Done(int32_t y) {
  if (reducer_) reducer_->Add(y, layer_->Row(0), layer_->mask ? layer_->mask->Row(0) : nullptr);
}

std::unique_ptr<Layer> RowOutput::Finish() {
  warmer_.reset();
  if (!reducer_) return std::move(layer_);
  layer_.reset();
  return reducer_->Finish();
}

bool RowOutput::FinishInto(Picture& picture) {
  auto layer = Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo

using namespace lumo;

extern "C" {

LumoFilter* lumoLoadFilePlugIns(const wchar_t* folder) {
  auto* filter = new (std::nothrow) LumoFilter;
  if (!filter) return &BuiltIn();
  try {
    if (folder) filter->folder = folder;
  } catch (const std::bad_alloc&) {
  }
  return filter;
}

LumoFilter* lumoIOLoadPlugs(void) { return &BuiltIn(); }

int lumoUnloadFilePlugIns(LumoFilter* filter) {
  if (filter && !filter->builtIn) delete filter;
  return 0;
}

int lumoImportToPicture(LumoFilter* filter, const LUMO_FILE_RECORD* file, void* handle,
                        const LUMO_IMPORT_REQUEST* request) {
  Picture* picture = AsPicture(handle);
  if (!file || !picture || !request || request->size < sizeof(LUMO_IMPORT_REQUEST)) return -1;
  size_t n = 0;
  while (n < 260 && file->path[n]) ++n;
  if (n == 0 || n == 260) return -1;
  Reset(*picture);
  try {
    const int streamed = ImportStreamedJpeg(file->path, *request, *picture);
    if (streamed == 0) return 0;
    if (streamed < 0) {
      Reset(*picture);
      return -1;
    }
    FileBytes bytes;
    if (!ReadFile(file->path, bytes)) return -1;
    const Bytes view{bytes.data(), bytes.size()};
    if (Sniff(view) == Format::Unknown) {
      if (LumoFilePlugIn* plugIn = PlugInFor(filter, {view.data, std::min<size_t>(view.size, 64)})) {
        bytes.Release();
        if (plugIn->import(file->path, handle, request) == 0) return 0;
        Reset(*picture);
        return -1;
      }
    }
    if (Import(view, *request, *picture) == 0) return 0;
  } catch (const std::bad_alloc&) {
  }
  Reset(*picture);
  return -1;
}

LumoImageReader* lumoIOOpenImage(LumoFilter*, _FILESTREAM* stream, LUMO_IMAGE_INFO* info, int, int) {
  if (!stream || !stream->read || !info || info->size != sizeof(LUMO_IMAGE_INFO)) return nullptr;
  try {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
      uint32_t got = stream->read(stream, chunk, sizeof chunk);
      if (got == 0 || got > sizeof chunk) break;
      if (bytes.size() + got >= static_cast<size_t>(kMaxFileBytes)) return nullptr;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    Bytes view{bytes.data(), bytes.size()};
    Picture picture;
    DecodeOptions options;
    options.headerOnly = true;
    if (!Decode(Sniff(view), view, options, picture)) return nullptr;
    auto* reader = new LumoImageReader;
    reader->width = picture.width;
    reader->height = picture.height;
    info->width = picture.width;
    info->height = picture.height;
    info->bitDepth = 24;
    return reader;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int lumoIOCloseImage(void* image) {
  if (!image) return -1;
  uint32_t tag = *static_cast<uint32_t*>(image);
  if (tag == kWriterTag) return CloseWriter(image);
  if (tag != kReaderTag) return -1;
  auto* reader = static_cast<LumoImageReader*>(image);
  reader->tag = 0;
  delete reader;
  return 0;
}

}  // extern "C"
