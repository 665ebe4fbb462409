/*
 * Saves the shown picture as a JPEG under a name the user picks, and tells the user when that
 * fails. The save runs from the proposed name through the dialog to a target with a .jpg
 * extension, then tries a lossless turn of the source JPEG if one was described, and otherwise
 * encodes the pixels anew. Dialogs are reached through a set of callbacks, so the save logic does
 * not depend on a particular user interface. Error causes travel as errno values from the writers
 * and are mapped to a failure kind, which in turn selects the message text.
 */
#include "save/PictureSave.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/lumo/Exiv2.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/FileDialog.h"
#include "platform/vortal/MessageBox.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewer/VistellePage.h"

namespace fs = std::filesystem;

namespace save {

namespace {

constexpr wchar_t kSuffix[] = L"(美化后)";
// For a string table without the failure texts.
constexpr wchar_t kNotSavedFallback[] = L"图片未保存。";

std::wstring FolderOf(const std::wstring& path) {
  return path.empty() ? std::wstring() : zx::FromPath(zx::ToPath(path).parent_path());
}

// The viewer's metadata rule on a JPEG already transformed: upright, its own
// size, no thumbnail of the old pixels. False when the metadata cannot be
// rewritten.
bool MarkUpright(std::vector<unsigned char>& bytes, int width, int height) {
  lumo::StartExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    if (!image.get()) return false;
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    // Without Exif no stale orientation or size can contradict the pixels, so the bytes stay as
    // they are and this counts as success.
    if (exif.empty()) return true;
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    for (const auto& [key, value] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                     std::pair{"Exif.Photo.PixelYDimension", height}}) {
      // Indexing exif with an absent key would create it, so the size tags are changed just where
      // the source already had them.
      if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) exif[key] = static_cast<uint32_t>(value);
    }
    Exiv2::ExifThumb(exif).erase();
    image->setExifData(exif);
    image->writeMetadata();
    // Exiv2 writes to its own memory image, not to the caller's buffer, so the result has to be
    // fetched back into bytes.
    return lumo::TakeWrittenBytes(image->io(), bytes);
  } catch (...) {
    return false;
  }
}

// Yields 1 to 8, or 0 when the tag is absent, out of range or the metadata cannot be read.
// ViewerQuarterTurns takes 0 as no turn.
uint16_t OrientationOf(const std::string& bytes) {
  lumo::StartExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                           static_cast<long>(bytes.size()));
    if (!image.get()) return 0;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0) return 0;
    const long value = it->toLong(0);
    return value >= 1 && value <= 8 ? static_cast<uint16_t>(value) : 0;
  } catch (...) {
    return 0;
  }
}

// Buffers allocated by TurboJPEG must go back through tjFree, not delete.
struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};
struct TjDestroy {
  void operator()(void* h) const { tjDestroy(h); }
};

}  // namespace

// Puts the suffix between stem and extension: photo.png becomes photo(美化后).png. The old extension
// is kept here, since WithJpgExtension settles it after the dialog. With no current path the
// suffix alone is proposed.
std::wstring ProposedSaveName(const std::wstring& current) {
  if (current.empty()) return kSuffix;
  const fs::path name = zx::ToPath(current).filename();
  return zx::FromPath(name.stem()) + kSuffix + zx::FromPath(name.extension());
}

// Replaces the last extension or adds one: both photo and photo.jpeg become photo.jpg. The result
// can therefore differ from the name the dialog checked, which SavePicture has to allow for.
std::wstring WithJpgExtension(const std::wstring& chosen) {
  fs::path path = zx::ToPath(chosen);
  path.replace_extension(".jpg");
  return zx::FromPath(path);
}

// Clockwise quarter turns for an Exif orientation, applied to pictures stored wider than high. A
// 4000x3000 picture with orientation 6 gives 1, while 3000x4000 with the same tag gives 0. The
// mirrored orientations 5 and 7 get the turn without the mirroring.
int ViewerQuarterTurns(int orientation, int width, int height) {
  if (width <= height) return 0;
  switch (orientation) {
    case 3: return 2;
    case 6:
    case 7: return 1;
    case 5:
    case 8: return 3;
    default: return 0;
  }
}

// Encodes a 24-bit picture and returns 1 on success, 0 otherwise. When the input is refused,
// *error stays 0; it receives an errno value just when the save call itself fails.
int WritePictureJpeg(IPzDib* picture, const std::wstring& source, const std::wstring& target, int* error) {
  if (error) *error = 0;
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  const uint8_t* bits = picture ? picture->GetBits() : nullptr;
  if (!h || !bits || h->biBitCount != 24 || h->biWidth <= 0 || h->biHeight == 0) return 0;
  // A negative biHeight marks rows stored top first, so the size is its absolute value and the
  // sign is read again below.
  const int32_t width = h->biWidth, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const int stride = picture->GetStride();
  void* info = source.empty() ? nullptr : CPz4ImgFunc::OpenImgPicOnlyInfo(source.c_str());
  void* out = lumoCreatePicture(0);
  if (!out) {
    if (info) lumoDestroyPicture(info);
    return 0;
  }
  if (info) {
    lumoClonePictureProp(out, info, 0);
    lumoDestroyPicture(info);
  }
  // Set after the properties are cloned, so that the size of the pixels being saved has the last
  // word over that of the source.
  lumoSetPictureProperty(out, LUMO_PROP_PICTURE_WIDTH, &width, 4, 0);
  lumoSetPictureProperty(out, LUMO_PROP_PICTURE_HEIGHT, &height, 4, 0);
  // Encoded from the caller's rows, top row first; no layer copy of them.
  const bool bottomUp = h->biHeight > 0;
  // In a bottom-up bitmap the top row lies last in memory. With height 3 and stride 12 this points
  // at bits + 24, and the stride passed below is -12, so the encoder walks back to bits.
  const uint8_t* top = bits + (bottomUp ? static_cast<size_t>(height - 1) * stride : 0);
  const LUMO_JPEG_OPTIONS quality{0, 90};
  IO_OUTOPTION request{};
  request.size = 40;
  request.format = LUMO_FORMAT_JPEG;
  request.option12 = 1;
  request.formatOptions = &quality;
  // The file replacement leaves its cause in errno; nothing runs after it.
  errno = 0;
  const int result =
      CPz4ImgFunc::SaveRowsWithLumoPictProps(out, top, width, height, bottomUp ? -stride : stride, target.c_str(), &request);
  // Read before the picture is destroyed, because that call may change errno.
  const int cause = errno;
  lumoDestroyPicture(out);
  if (!result && error) *error = cause;
  return result ? 1 : 0;
}

// Turns the source JPEG without decoding it to pixels. kNotPossible means the target was not
// touched and the caller may still encode; kFailed means the write itself failed, with the cause
// in *error.
TurnResult WriteTurnedJpeg(const std::wstring& source, int quarterTurns, int width, int height,
                           const std::wstring& target, int* error) {
  if (error) *error = 0;
  const std::optional<std::string> file = zx::ReadWholeFile(zx::ToPath(source));
  // A JPEG starts with the bytes FF D8; other formats leave for the encoding path here.
  if (!file || file->size() < 4 || static_cast<unsigned char>((*file)[0]) != 0xFF ||
      static_cast<unsigned char>((*file)[1]) != 0xD8)
    return TurnResult::kNotPossible;
  std::unique_ptr<void, TjDestroy> handle(tjInitTransform());
  if (!handle) return TurnResult::kNotPossible;
  auto* in = reinterpret_cast<unsigned char*>(const_cast<char*>(file->data()));
  int storedWidth = 0, storedHeight = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), in, file->size(), &storedWidth, &storedHeight, &subsampling,
                          &colourspace) != 0)
    return TurnResult::kNotPossible;
  // The viewer's own turn for the orientation tag is added to the user's. C++ keeps the sign in %,
  // so -1 % 4 is -1; adding 4 and reducing again gives 3, a valid index into kOps.
  const int turns = ((ViewerQuarterTurns(OrientationOf(*file), storedWidth, storedHeight) + quarterTurns) % 4 + 4) % 4;
  const int turnedWidth = turns % 2 ? storedHeight : storedWidth, turnedHeight = turns % 2 ? storedWidth : storedHeight;
  // The turned file must have exactly the size of the picture on show; if it does not, the source
  // does not match that picture and is not used.
  if (turnedWidth != width || turnedHeight != height) return TurnResult::kNotPossible;
  static constexpr int kOps[4] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
  tjtransform transform{};
  transform.op = kOps[turns];
  // Edge blocks that cannot move whole are refused rather than trimmed.
  transform.options = TJXOPT_PERFECT;
  // A null pointer with size 0 lets TurboJPEG allocate the output.
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int failed = tjTransform(handle.get(), in, file->size(), 1, &raw, &size, &transform, 0);
  // Takes ownership before the result is checked, so the buffer is freed on the failure path too.
  std::unique_ptr<unsigned char, TjFree> owned(raw);
  if (failed != 0 || !raw || size == 0) return TurnResult::kNotPossible;
  std::vector<unsigned char> bytes(raw, raw + size);
  owned.reset();
  // The transform carries the source's Exif along, whose orientation would make a reader turn the
  // picture a second time.
  if (!MarkUpright(bytes, width, height)) return TurnResult::kNotPossible;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (zx::ReplaceFileAtomically(zx::ToPath(target), view)) return TurnResult::kWritten;
  if (error) *error = errno;
  return TurnResult::kFailed;
}

// An error of 0, as left by input refused before any write, ends up as kOther.
SaveFailure FailureOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return SaveFailure::kNoPermission;
    case ENOSPC:
    case EDQUOT: return SaveFailure::kDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return SaveFailure::kNameNotAllowed;
    default: return SaveFailure::kOther;
  }
}

const char* FailureTextId(SaveFailure failure) {
  switch (failure) {
    case SaveFailure::kNoPermission: return "IDD_SAVE_FAILED_ACCESS";
    case SaveFailure::kDiskFull: return "IDD_SAVE_FAILED_FULL";
    case SaveFailure::kNameNotAllowed: return "IDD_SAVE_FAILED_NAME";
    default: return "IDD_SAVE_FAILED";
  }
}

// The callbacks hold the bare host pointer, so the host must outlive them. A null host is allowed:
// the dialogs then have no owner and the failure message uses the built-in text.
SaveQuestions EngineQuestions(IVistelleHost* host) {
  SaveQuestions questions;
  questions.chooseFile = [host](const zx::SaveFileRequest& request) {
    zx::vortal::FileDialogOptions options;
    options.owner = host ? host->GetFrameWindow() : nullptr;
    return zx::vortal::ShowSaveDialog(request, options);
  };
  questions.replace = [host](const std::wstring& path) {
    // In the frame's language, as the save dialog before it.
    const zx::vortal::FileDialogTexts texts =
        zx::vortal::ResolveFileDialogTexts({}, host ? host->GetFrameWindow() : nullptr);
    std::wstring text = texts.replaceQuestion;
    // Fills the file name in for the first %1; a text without the placeholder is shown unchanged.
    if (const size_t at = text.find(L"%1"); at != std::wstring::npos)
      text.replace(at, 2, zx::FromPath(zx::ToPath(path).filename()));
    zx::vortal::MessageBoxOptions options;
    options.owner = host ? host->GetFrameWindow() : nullptr;
    return zx::vortal::ShowMessageBox(text, texts.replaceTitle, zx::vortal::kMbYesNo | zx::vortal::kMbIconWarning,
                                      options) == zx::kIdYes;
  };
  questions.tellFailure = [host](SaveFailure failure, const std::wstring&) {
    // Both start empty, so a text that was never filled in is recognised by its first character
    // and replaced by the fallback.
    wchar_t title[260] = L"", text[260] = L"";
    if (host) {
      host->GetText("IDD_MSGBOX_SAVE_TITLE", title, 260, nullptr);
      host->GetText(FailureTextId(failure), text, 260, nullptr);
    }
    zx::vortal::MessageBoxOptions options;
    options.owner = host ? host->GetFrameWindow() : nullptr;
    zx::vortal::ShowMessageBox(text[0] ? text : kNotSavedFallback, title, zx::vortal::kMbOk | zx::vortal::kMbIconWarning,
                               options);
  };
  return questions;
}

// The picture is given as a function and fetched just when pixels are needed, so a lossless turn
// of known size never asks for them. The pointer it returns carries a reference that is released
// here. Cancelling returns quietly, without a failure message.
SaveOutcome SavePicture(IVistelleHost* host, const PictureSource& picture, const std::wstring& current,
                        const std::optional<TurnedSource>& turned, const SaveQuestions& questions) {
  SaveOutcome outcome;
  if (!picture) return outcome;
  zx::SaveFileRequest request;
  request.owner = host ? host->GetFrameHwnd() : nullptr;
  request.filters = {{L"JPEG (*.jpg;*.jpeg)", L"*.jpg;*.jpeg"}};
  request.initialFolder = FolderOf(current);
  request.proposedName = ProposedSaveName(current);
  const std::optional<std::wstring> chosen = questions.chooseFile ? questions.chooseFile(request) : std::nullopt;
  if (!chosen || chosen->empty()) return outcome;
  const std::wstring target = WithJpgExtension(*chosen);
  outcome.target = target;
  // The dialog asked about the typed name; the file written is another one.
  std::error_code ec;
  // If the user typed a.png, the dialog never asked about an existing a.jpg, so the question is
  // put here. Without a replace callback the answer counts as no. The error code keeps exists from
  // throwing; a failed check reads as not existing and the save goes on.
  if (target != *chosen && fs::exists(zx::ToPath(target), ec) && !(questions.replace && questions.replace(target)))
    return outcome;
  const auto failed = [&](SaveFailure why) {
    outcome.kind = SaveOutcome::Kind::kFailed;
    outcome.failure = why;
    if (questions.tellFailure) questions.tellFailure(why, target);
    return outcome;
  };
  // The imaging platform takes no longer path.
  if (target.size() >= 260) return failed(SaveFailure::kNameNotAllowed);
  int error = 0;
  // Gives back the reference on every way out, including the early returns below.
  std::unique_ptr<IPzDib, void (*)(IPzDib*)> pixels(nullptr, [](IPzDib* p) {
    if (p) p->Release();
  });
  if (turned) {
    int width = turned->width, height = turned->height;
    // The size was not supplied, so it is taken from the pixels, which are then kept for the
    // encoding path.
    if (width <= 0 || height <= 0) {
      pixels.reset(picture());
      const BITMAPINFOHEADER* h = pixels ? pixels->GetBitmapInfoHeader() : nullptr;
      width = h ? h->biWidth : 0;
      height = h ? (h->biHeight < 0 ? -h->biHeight : h->biHeight) : 0;
    }
    if (width > 0 && height > 0) {
      // kNotPossible matches neither test below and falls through to encoding; a failed write ends
      // the save instead of being tried a second way.
      const TurnResult r = WriteTurnedJpeg(turned->path, turned->quarterTurns, width, height, target, &error);
      if (r == TurnResult::kFailed) return failed(FailureOf(error));
      if (r == TurnResult::kWritten) {
        outcome.kind = SaveOutcome::Kind::kSaved;
        return outcome;
      }
    }
  }
  // Pixels already fetched for their size are reused, so the function is called at most once.
  if (!pixels) pixels.reset(picture());
  if (!pixels) return failed(SaveFailure::kOther);
  if (!WritePictureJpeg(pixels.get(), current, target, &error)) return failed(FailureOf(error));
  outcome.kind = SaveOutcome::Kind::kSaved;
  return outcome;
}

// For callers that already hold the picture. The AddRef balances the Release made by the other
// overload, leaving the caller's own reference intact.
SaveOutcome SavePicture(IVistelleHost* host, IPzDib* picture, const std::wstring& current,
                        const std::optional<TurnedSource>& turned, const SaveQuestions& questions) {
  if (!picture) return SaveOutcome{};
  const PictureSource given = [picture] {
    picture->AddRef();
    return picture;
  };
  return SavePicture(host, given, current, turned, questions);
}

// Returns 1 just for a finished save; cancelling and failing both give 0. A null path becomes an
// empty one, which means no initial folder and no source to copy properties from.
int SavePictureAs(IVistelleHost* host, IPzDib* picture, const std::optional<TurnedSource>& turned,
                  const SaveQuestions& questions) {
  const wchar_t* current = host ? host->GetCurrentPicturePath() : nullptr;
  return SavePicture(host, picture, current ? current : L"", turned, questions).kind == SaveOutcome::Kind::kSaved
             ? 1
             : 0;
}

}  // namespace save
