// Opening picture files through the imaging platform, picture information
// and the import of layered files into layer bitmaps.
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "platform/Module.h"
#include "platform/Text.h"
#include "platform/iptc/Iptc.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzPath.h"
#include "image/ImgInternal.h"
#include "paint/PaintApi.h"

using namespace imgfunc;

namespace {

// The plug-in filter is read by any thread and set lazily by the first
// that needs it; start-up and shut-down set it outright.
std::atomic<LumoFilter*> g_filter{nullptr};
// Holds the IPTC library in memory for as long as g_iptcObject is in use, because the code behind
// that object lives in the library. Init fills both variables and UnInit clears both.
std::unique_ptr<zx::Module> g_iptcModule;
void* g_iptcObject = nullptr;


// What differs from one way of opening to another. Each open function sets a few fields and leaves
// the rest at these defaults, then Import copies them into the platform's request. The fit sizes
// go with LUMO_MODE_FIT and the level with LUMO_MODE_LEVEL.
struct Request {
  int mode = 0;
  uint32_t flags = 512;
  int plane = 1;
  int single = 0;
  int sizeOption = 0;
  int fitWidth = 0, fitHeight = 0;
  int level = 0;
  PzProgressProc progress = nullptr;
  PzCancelProc cancel = nullptr;
};

// A new picture holding the file as asked, or null (the picture is then
// destroyed).
void* Import(const wchar_t* path, const Request& r, LumoFilter* filter) {
  if (!path) return nullptr;
  LUMO_FILE_RECORD file{};
  size_t n = std::wcslen(path);
  // At most 259 characters are copied, so the zeroed record still ends the path with a null. A
  // longer path is refused rather than cut, since a cut path could name another file.
  if (n == 0 || n >= 260) return nullptr;
  std::wmemcpy(file.path, path, n);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.channelFlags = r.flags;
  request.planeOption = r.plane;
  request.singleLayer = r.single;
  request.mode = r.mode;
  request.fitWidth = r.fitWidth;
  request.fitHeight = r.fitHeight;
  request.sizeOption = r.sizeOption;
  request.progress = r.progress;
  request.cancel = r.cancel;
  request.level = r.level;
  void* picture = lumoCreatePicture(0);
  if (!picture) return nullptr;
  // Zero means success here. A picture that is returned belongs to the caller, who must destroy
  // it.
  if (lumoImportToPicture(filter, &file, picture, &request) != 0) {
    lumoDestroyPicture(picture);
    return nullptr;
  }
  return picture;
}

// Passes on what the platform call returns. GetImgFileDimension reads nonzero as found, the
// reverse of the import and export calls, where zero is success.
int PictureInt(void* picture, int code, int32_t* value) {
  return lumoGetPictureProperty(picture, code, value, sizeof *value, 0);
}

// The null and empty tests must stay in front, because the path is converted to UTF-8 for stat. A
// folder counts as existing too.
bool PathExists(const wchar_t* path) {
  struct stat info {};
  return path && *path && ::stat(zx::WideToUtf8(path).c_str(), &info) == 0;
}

// A layer bitmap at (0, 0) from a 24-bit platform layer and its mask.
IPz4LayerBits* LayerBitsFromLayer(void* layer) {
  // The bitmap receives 24-bit rows, so other depths are turned away before anything is allocated.
  // The layered import counts on this null to pass over such layers.
  if (!layer || LayerDepth(layer) != 24) return nullptr;
  LumoRect r = LayerRect(layer);
  void* mask = lumoLayerGetMask(layer, 0);
  // Only the size of the layer's rectangle is kept, not its place in the picture: a layer from 30
  // to 130 gives a bitmap 100 wide starting at 0.
  IPz4LayerBits* bits = dhl::CreatePzLayerBits(RECT{0, 0, r.right - r.left, r.bottom - r.top}, mask != nullptr);
  if (!bits) return nullptr;
  bool ok = lumoGetLayerBits(bits->GetBits(), layer, r, bits->GetBitsStride()) == 0;
  if (ok && mask) ok = lumoGetLayerBits(bits->GetMaskBits(), mask, LayerRect(mask), bits->GetMaskStride()) == 0;
  // A bitmap without its mask would pass for a complete one, so a failure in either copy gives up
  // the whole bitmap.
  if (!ok) {
    bits->Release();
    return nullptr;
  }
  return bits;
}

}  // namespace

// Null until Init has loaded the IPTC library and obtained the object, and null again after
// UnInit, so callers must test it.
zx::iptc::IIptcObject* imgfunc::IptcObject() { return static_cast<zx::iptc::IIptcObject*>(g_iptcObject); }

// Returns the shared filter, loading it on first use. Two threads may both load one, but only one
// is published; the other is unloaded and its thread returns the published filter. A failed load
// is not remembered, so the next call tries again.
LumoFilter* imgfunc::LazyFilter() {
  LumoFilter* filter = g_filter.load();
  if (filter) return filter;
  LumoFilter* loaded = lumoIOLoadPlugs();
  if (!loaded) return nullptr;
  // On failure the exchange writes the published pointer into filter, which is what the last line
  // returns. The strong form matters: a spurious failure of the weak one would unload the new
  // filter and return null.
  if (g_filter.compare_exchange_strong(filter, loaded)) return loaded;
  lumoUnloadFilePlugIns(loaded);
  return filter;
}

// ---- Start-up ----

void CPz4ImgFunc::Init() {
  // Init has to run before the first LazyFilter call. Once a filter is set it returns here, and
  // the IPTC library below is not loaded either.
  if (g_filter.load()) return;
  std::wstring plugins = L"Plugin";
  CPzPath::BuildExePath(plugins);
  g_filter.store(lumoLoadFilePlugIns(plugins.c_str()));
  if (g_iptcModule) return;
  std::wstring library;
  CPzPath::GetAppPath(library);
  if (!library.empty() && library.back() != L'/') library += L'/';
  library += zx::LinuxModuleName(L"IPTC.DLL");
  struct stat info {};
  // The IPTC library is optional: when it is absent or does not load, Init ends quietly and
  // IptcObject stays null.
  if (::stat(zx::WideToUtf8(library).c_str(), &info) != 0) return;
  auto module = std::make_unique<zx::Module>(library);
  if (!module->loaded()) return;
  // The module goes into the global before its entry point is called, so the library outlives this
  // function together with the object it hands out.
  g_iptcModule = std::move(module);
  auto entry = g_iptcModule->function<zx::iptc::GetIptcObjProc>("DLLGetIPTCObj");
  if (entry && !g_iptcObject) entry(zx::iptc::kClassId, zx::iptc::kInterfaceId, &g_iptcObject);
}

void CPz4ImgFunc::UnInit() {
  // The exchange takes the pointer out in one step, so two calls cannot unload the same filter. No
  // import or export may still be using it by then.
  LumoFilter* filter = g_filter.exchange(nullptr);
  if (filter) lumoUnloadFilePlugIns(filter);
  // The object pointer is dropped before the library goes, since its code is inside that library.
  g_iptcObject = nullptr;
  g_iptcModule.reset();
}

// Gives the filter as it stands and loads nothing. The file-saving functions take theirs from
// here, so Init or LazyFilter must have run before them.
void* CPz4ImgFunc::GetLumoLibIoFilter() { return g_filter.load(); }

// ---- Opening ----

void* CPz4ImgFunc::OpenImgFile(const wchar_t* path, enDeflateLevel level) {
  Request r;
  r.mode = LUMO_MODE_LEVEL;
  r.level = level;
  return Import(path, r, g_filter.load());
}

// The layer is taken out of its picture before the picture is destroyed, so it lives on and
// belongs to the caller, who ends it with DestroyLayer.
void* CPz4ImgFunc::OpenImgSingleLayer(const wchar_t* path) {
  Request r;
  r.mode = LUMO_MODE_MERGED;
  r.single = 1;
  void* picture = Import(path, r, g_filter.load());
  if (!picture) return nullptr;
  void* layer = lumoRemoveLayer(picture, 1, 0);
  lumoDestroyPicture(picture);
  return layer;
}

void* CPz4ImgFunc::OpenImgWithLayers(const wchar_t* path) {
  Request r;
  r.mode = LUMO_MODE_ALL_LAYERS;
  r.flags = LUMO_CHANNELS_ALL;
  r.sizeOption = 1;
  return Import(path, r, g_filter.load());
}

// Used by the functions that need only the size, orientation or date of a file. Like the other
// OpenImg functions it does not load the filter itself.
void* CPz4ImgFunc::OpenImgPicOnlyInfo(const wchar_t* path) {
  Request r;
  r.mode = LUMO_MODE_INFO;
  r.flags = LUMO_CHANNELS_ALL;
  return Import(path, r, g_filter.load());
}

// Unlike the OpenImg functions, this one and ImportFit load the filter when it is not there yet,
// so they work without Init.
void* imgfunc::ImportFull(const wchar_t* path, uint32_t flags, int plane) {
  Request r;
  r.mode = LUMO_MODE_MERGED;
  r.flags = flags;
  r.plane = plane;
  r.sizeOption = 1;
  return Import(path, r, LazyFilter());
}

void* imgfunc::ImportFit(const wchar_t* path, int width, int height, uint32_t flags, int plane) {
  Request r;
  r.mode = LUMO_MODE_FIT;
  r.flags = flags;
  r.plane = plane;
  r.sizeOption = 1;
  r.fitWidth = width;
  r.fitHeight = height;
  return Import(path, r, LazyFilter());
}

void* CPz4ImgFunc::OpenImgThumbPic(const wchar_t* path, int width, int height) {
  Request r;
  r.mode = LUMO_MODE_FIT;
  r.fitWidth = width;
  r.fitHeight = height;
  return Import(path, r, g_filter.load());
}

// The size is only read, as the box to fit into. The caller owns the picture; GetFileThumb takes
// layer 1 out of it and destroys the rest.
void* CPz4ImgFunc::GetFileThumbPic(const wchar_t* path, SIZE& size) {
  LumoFilter* filter = LazyFilter();
  if (!filter) return nullptr;
  Request r;
  r.mode = LUMO_MODE_FIT;
  r.sizeOption = 1;
  r.fitWidth = size.cx;
  r.fitHeight = size.cy;
  return Import(path, r, filter);
}

void* CPz4ImgFunc::GetFileThumb(const wchar_t* path, SIZE& size) {
  void* picture = GetFileThumbPic(path, size);
  if (!picture) return nullptr;
  void* layer = lumoRemoveLayer(picture, 1, 0);
  lumoDestroyPicture(picture);
  return layer;
}

void* CPz4ImgFunc::GetFileThumbWithExif(const wchar_t* path, SIZE size, PzProgressProc progress, PzCancelProc cancel) {
  LumoFilter* filter = LazyFilter();
  if (!filter) return nullptr;
  Request r;
  r.mode = LUMO_MODE_FIT;
  r.fitWidth = size.cx;
  r.fitHeight = size.cy;
  r.progress = progress;
  r.cancel = cancel;
  void* picture = Import(path, r, filter);
  if (!picture) return nullptr;
  // The picture may be replaced by a turned one or become null when turning fails, hence the test
  // that follows.
  RotateEXIFPic(picture, GetFileOrientation(picture));
  if (picture) {
    uint16_t upright = 1;
    // The pixels have been through the turn by now, so the tag is set to 1; otherwise a later
    // reader of the tag would turn the picture a second time.
    lumoSetExifInfo(picture, LUMO_EXIF_ORIENTATION, &upright, 2);
  }
  return picture;
}

// Without upright the file's layer is converted as stored. With it the whole picture is opened
// first, because the orientation is read from the picture and not from the layer.
IPzDib* CPz4ImgFunc::OpenImg2PzDib(const wchar_t* path, int upright, PzProgressProc, PzCancelProc) {
  if (!upright) {
    void* layer = OpenImgSingleLayer(path);
    if (!layer) return nullptr;
    IPzDib* dib = LumoLayer2PzDib(layer);
    lumoDestroyLayer(layer);
    return dib;
  }
  Request r;
  r.mode = LUMO_MODE_MERGED;
  r.single = 1;
  void* picture = Import(path, r, g_filter.load());
  if (!picture) return nullptr;
  int orientation = GetFileOrientation(picture);
  int32_t width = 0, height = 0;
  PictureInt(picture, LUMO_PROP_PICTURE_WIDTH, &width);
  PictureInt(picture, LUMO_PROP_PICTURE_HEIGHT, &height);
  // Only a picture stored wider than tall is turned. One of 4000 by 3000 with orientation 6 is
  // turned by 270 degrees and ends up 3000 by 4000; one stored as 3000 by 4000 is left alone.
  if (width > height) RotateEXIFPic(picture, orientation);
  if (!picture) return nullptr;
  void* layer = lumoRemoveLayer(picture, 1, 0);
  lumoDestroyPicture(picture);
  if (!layer) return nullptr;
  IPzDib* dib = LumoLayer2PzDib(layer);
  lumoDestroyLayer(layer);
  return dib;
}

// ---- Handles ----

void CPz4ImgFunc::DestroyLumoPicture(void* picture) {
  if (picture) lumoDestroyPicture(picture);
}

void* CPz4ImgFunc::GetLumoLayer(void* picture, int index, int* out) {
  return picture ? lumoGetLayer(picture, index, out) : nullptr;
}

// Turns the platform's zero for success into 1. A null layer gives 0.
int CPz4ImgFunc::DestroyLayer(void* layer) { return layer && lumoDestroyLayer(layer) == 0 ? 1 : 0; }

SIZE CPz4ImgFunc::GetLumoLayerSize(void* layer) {
  LumoRect r = LayerRect(layer);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// On success the new picture owns the layer, and destroying the picture ends both. On null the
// layer still belongs to the caller, who must destroy it. Only size and depth are set on the
// picture, so no EXIF data is carried over.
void* CPz4ImgFunc::LumoLayer2LumoPic(void* layer) {
  if (!layer) return nullptr;
  void* picture = lumoCreatePicture(0);
  if (!picture) return nullptr;
  SIZE size = GetLumoLayerSize(layer);
  int32_t depth = LayerDepth(layer);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &size.cx, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &size.cy, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
  if (lumoInsertLayer(picture, layer, 1) != 0) {
    lumoDestroyPicture(picture);
    return nullptr;
  }
  return picture;
}

// Copies the pixels, so the layer stays with the caller and can be destroyed straight afterwards.
// Depths other than 24 bits give null.
IPzDib* CPz4ImgFunc::LumoLayer2PzDib(void* layer) {
  if (!layer || LayerDepth(layer) != 24) return nullptr;
  LumoRect r = LayerRect(layer);
  IPzDib* dib = CreatePzDib(r.right - r.left, r.bottom - r.top, 24);
  if (!dib) return nullptr;
  if (lumoGetLayerBits(dib->GetBits(), layer, r, dib->GetStride()) != 0) {
    dib->Release();
    return nullptr;
  }
  return dib;
}

void* CPz4ImgFunc::RotateLayer(void* layer, double degrees) {
  if (!layer) return nullptr;
  SIZE size = GetLumoLayerSize(layer);
  tagLmx_Rotate parameters{};
  // The angle is passed in whole degrees, rounded to the nearest with halves going up: 89.6
  // becomes 90 and 2.5 becomes 3.
  parameters.angle = static_cast<int32_t>(std::floor(degrees + 0.5));
  parameters.width = size.cx;
  parameters.height = size.cy;
  parameters.quality = 1;
  void* turned = lmxRotateLayer(layer, &parameters, nullptr, nullptr);
  if (!turned) return nullptr;
  LumoRect r = LayerRect(turned);
  // The turned layer is moved to (0, 0) with its size unchanged, and its mask is given the same
  // rectangle so that the two stay aligned.
  LumoRect moved{0, 0, r.right - r.left, r.bottom - r.top};
  lumoSetLayerProperty(turned, LUMO_PROP_LAYER_RECT, &moved, sizeof moved, 0);
  if (void* mask = lumoLayerGetMask(turned, 0)) lumoSetLayerProperty(mask, LUMO_PROP_LAYER_RECT, &moved, sizeof moved, 0);
  return turned;
}

// Builds a new picture from layer 1 alone and leaves the given picture untouched. The caller then
// owns both.
void* CPz4ImgFunc::RotatePicture(void* picture, double degrees) {
  void* layer = picture ? lumoGetLayer(picture, 1, nullptr) : nullptr;
  if (!layer) return nullptr;
  void* turned = RotateLayer(layer, degrees);
  if (!turned) return nullptr;
  void* result = LumoLayer2LumoPic(turned);
  if (!result) lumoDestroyLayer(turned);
  return result;
}

// ---- Picture information ----

int CPz4ImgFunc::GetFileOrientation(void* picture) {
  uint16_t value = 0;
  if (!picture || lumoGetExifInfo(picture, LUMO_EXIF_ORIENTATION, &value, 2) != 0) return 0;
  // Values outside 1 to 8 are treated like a missing tag and give 0, which RotateEXIFPic takes as
  // nothing to turn.
  return value >= 1 && value <= 8 ? value : 0;
}

int CPz4ImgFunc::GetFileOrientation(std::wstring path) {
  // OpenImgPicOnlyInfo uses the filter without loading it, so the lazy load must come first.
  if (!LazyFilter()) return 0;
  void* picture = OpenImgPicOnlyInfo(path.c_str());
  if (!picture) return 0;
  int orientation = GetFileOrientation(picture);
  lumoDestroyPicture(picture);
  return orientation;
}

// Replaces the caller's picture with a turned one. For 0 and 1 nothing is done and the result is
// 1; for 2, 4 and unknown values the picture is kept and the result is 0. When turning fails the
// result is also 0 but the picture is null, so callers must look at the pointer and not only at
// the result.
int CPz4ImgFunc::RotateEXIFPic(void*& picture, enumExifOritation orientation) {
  if (!picture) return 0;
  double degrees = 0;
  switch (orientation) {
    case 0:
    case 1: return 1;
    case 3: degrees = 180; break;
    case 6:
    case 7: degrees = 270; break;
    case 5:
    case 8: degrees = 90; break;
    default: return 0;
  }
  void* turned = RotatePicture(picture, degrees);
  // The old picture goes even when turning failed, so the caller never holds two pictures and
  // never a destroyed one.
  lumoDestroyPicture(picture);
  picture = turned;
  return turned ? 1 : 0;
}

int CPz4ImgFunc::GetImgExifTime(const wchar_t* path, SYSTEMTIME& time) {
  void* picture = OpenImgPicOnlyInfo(path);
  if (!picture) return 0;
  wchar_t text[260] = {};
  lumoGetExifInfo(picture, LUMO_EXIF_DATE_TAKEN, text, sizeof text);
  lumoDestroyPicture(picture);
  // A full date such as 2020:05:14 10:20:30 has 19 characters; text of 17 or fewer is taken as no
  // date. The buffer starts zeroed, so a tag that could not be read ends here as well, with time
  // untouched.
  if (std::wcslen(text) <= 17) return 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::swscanf(text, L"%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(month);
  time.day = static_cast<uint16_t>(day);
  time.hour = static_cast<uint16_t>(hour);
  time.minute = static_cast<uint16_t>(minute);
  time.second = static_cast<uint16_t>(second);
  // The weekday is not worked out from the date; it is 0 whatever the day.
  time.dayOfWeek = 0;
  time.milliseconds = 0;
  return 1;
}

int CPz4ImgFunc::GetImgFileDimension(const wchar_t* path, int& width, int& height, int upright) {
  if (!path || !*path) return 0;
  // Flash files do not go through the imaging platform, so they branch off before the filter is
  // needed.
  if (imgfunc::EndsWithSwf(path)) return GetSwfFileDimension(path, width, height);
  if (!LazyFilter()) return 0;
  void* picture = OpenImgPicOnlyInfo(path);
  if (!picture) return 0;
  int32_t w = 0, h = 0;
  int got = PictureInt(picture, LUMO_PROP_PICTURE_WIDTH, &w);
  int gotHeight = PictureInt(picture, LUMO_PROP_PICTURE_HEIGHT, &h);
  if (got && gotHeight) {
    // Orientations 5 to 8 lie on their side. With upright set, 4000 by 3000 is reported as 3000 by
    // 4000, while sizes already taller than wide stay as they are.
    if (upright && GetFileOrientation(picture) > 4 && h < w) std::swap(w, h);
    width = w;
    height = h;
  }
  lumoDestroyPicture(picture);
  return got && gotHeight ? (got | gotHeight) : 0;
}

int CPz4ImgFunc::GetSwfFileDimension(const wchar_t* path, int& width, int& height) {
  if (!path || !*path) return 0;
  CPz4LumoFSRef reference(path);
  LumoFile* file = LumoFileOpenExt(reference.GetLumoFSRef(), 1, nullptr);
  if (!file) return 1;
  int64_t size = LumoFileGetFileSizeExt(file);
  // The size is later passed as a 32-bit length, so empty files and those of 2 GB or more are not
  // read and the caller's width and height stay as they were.
  if (size > 0 && size < 0x7FFFFFFF) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (buffer && LumoFileReadExt(file, buffer.get(), size) == size) {
      const Pz4PaintApi* paint = pz4::Paint();
      if (QvlEngine* engine = paint ? paint->qvlOpen(buffer.get(), static_cast<uint32_t>(size)) : nullptr) {
        int32_t w = paint->qvlGetInt(engine, QVL_WIDTH), h = paint->qvlGetInt(engine, QVL_HEIGHT);
        width = w < 0 ? w - 1 : w;
        height = h < 0 ? h - 1 : h;
        // The engine is closed while the buffer it was opened on still exists; the buffer is freed
        // only at the end of the block.
        paint->qvlClose(engine);
      }
    }
  }
  LumoFileCloseExt(file);
  return 1;
}

double CPz4ImgFunc::GetFileRatio(const wchar_t* path) {
  if (!path || !PathExists(path)) return 0;
  int w = 0, h = 0;
  // Both sizes are tested besides the result, because the Flash branch can return 1 without
  // setting them. The zero test also guards the division below.
  if (!GetImgFileDimension(path, w, h, 0) || h == 0 || w == 0) return 0;
  // Sizes were asked for as stored, so the sides are swapped here for orientations 5 to 8,
  // whichever is longer: 4000 by 3000 with orientation 6 gives 0.75.
  if (GetFileOrientation(std::wstring(path)) >= 5) std::swap(w, h);
  return static_cast<double>(w) / h;
}

// Picks the reduction at which a file should be opened to fill the target. Returns 0 when level
// was set and 1 when the picture's size is unknown or the target has an empty side; level is then
// untouched.
long CPz4ImgFunc::GetFileFitInLevel(const wchar_t* path, SIZE target, enDeflateLevel& level) {
  int W = 0, H = 0;
  GetImgFileDimension(path, W, H, 1);
  if (W == 0 || H == 0 || target.cx == 0 || target.cy == 0) return 1;
  if (target.cx >= W && target.cy >= H) {
    level = DEFLATE_LEVEL_0;
    return 0;
  }
  int64_t tw = target.cx, th = target.cy;
  // Shrinks the target to the picture's proportions. For 4000 by 3000 in a box of 1000 by 1000 the
  // width is the limit, and the height becomes 750.
  if (th * W > tw * H) th = static_cast<int64_t>(std::floor(static_cast<double>(tw) * H / W + 0.5));
  else tw = static_cast<int64_t>(std::floor(static_cast<double>(th) * W / H + 0.5));
  if (tw >= W && th >= H) {
    level = DEFLATE_LEVEL_0;
    return 0;
  }
  const double m = static_cast<double>(std::max(tw, th)), M = std::max(W, H);
  // Takes whichever of full, half, quarter or eighth size is nearest to the wanted long side, with
  // ties going to the smaller one. For a long side of 4000, wanting 1600 is nearer to 2000 than to
  // 1000 and gives level 1; wanting 1000 gives level 2.
  if (m >= M / 2) level = (m - M / 2) > (M - m) ? DEFLATE_LEVEL_0 : DEFLATE_LEVEL_1;
  else if (m >= M / 4) level = (m - M / 4) > (M / 2 - m) ? DEFLATE_LEVEL_1 : DEFLATE_LEVEL_2;
  else if (m >= M / 8) level = (m - M / 8) > (M / 4 - m) ? DEFLATE_LEVEL_2 : DEFLATE_LEVEL_3;
  else level = DEFLATE_LEVEL_3;
  return 0;
}

// ---- Layered files ----

namespace dhl {

IPz4LayerBits* CreatePzLayerBitsFromPsd(const wchar_t* path) {
  if (!PathExists(path)) return nullptr;
  void* picture = CPz4ImgFunc::OpenImgWithLayers(path);
  if (!picture) return nullptr;
  // The pixels are copied out of layer 1, so the picture can be destroyed at once. The caller
  // releases the bitmap.
  IPz4LayerBits* bits = LayerBitsFromLayer(lumoGetLayer(picture, 1, nullptr));
  lumoDestroyPicture(picture);
  return bits;
}

// Appends a bitmap for each layer that can be read, and the caller releases them. The result is
// the size of out, so entries already in it are counted.
long CreatePzLayerBitsFromPsd(const wchar_t* path, std::vector<IPz4LayerBits*>& out) {
  if (!PathExists(path)) return 0;
  void* picture = CPz4ImgFunc::OpenImgWithLayers(path);
  if (!picture) return 0;
  int32_t count = 0;
  PictureInt(picture, LUMO_PROP_LAYER_COUNT, &count);
  // Layers are numbered from 1. Those that give no bitmap are skipped, so a position in out need
  // not match the layer number.
  for (int32_t i = 1; i <= count; ++i) {
    if (IPz4LayerBits* bits = LayerBitsFromLayer(lumoGetLayer(picture, i, nullptr))) out.push_back(bits);
  }
  lumoDestroyPicture(picture);
  return static_cast<long>(out.size());
}

}  // namespace dhl
