// Saving the viewer's result picture as a JPEG beside the source picture:
// the proposed name, the save dialog, a quality-90 file carrying the
// source's metadata, and a lossless path for a JPEG that was only turned.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Dialogs.h"

class IPzDib;
class IVistelleHost;

namespace save {

// "NAME(美化后).EXT" from the current picture's path; "(美化后)" for none.
std::wstring ProposedSaveName(const std::wstring& current);

// The chosen name with ".jpg" in place of its extension (or added).
std::wstring WithJpgExtension(const std::wstring& chosen);

// Clockwise quarter turns that the viewer applies to a stored picture of
// this size for its EXIF orientation (mirrored ones are shown turned only,
// and only pictures stored wider than high are turned at all).
int ViewerQuarterTurns(int orientation, int width, int height);

// The picture (a bottom-up DIB, as the pages hold it) as a quality-90 JPEG
// with the metadata of `source` (none when it cannot be read), upright and
// at its own size. The caller's rows are left as they were. The target is
// replaced atomically: 1 when written, 0 when it is left as it was (then
// `error`, when given, gets the errno value of the failed write, or 0).
int WritePictureJpeg(IPzDib* picture, const std::wstring& source, const std::wstring& target,
                     int* error = nullptr);

enum class TurnResult { kWritten, kNotPossible, kFailed };

// The JPEG `source` as the viewer shows it (its orientation folded in) and
// then turned `quarterTurns` times clockwise, transformed without decoding:
// every marker copied, Orientation 1, the EXIF pixel size the new one, the
// old thumbnail left out. kNotPossible when the source is no JPEG, is not
// `width` × `height` once turned, or its edge blocks forbid a perfect
// transform; kFailed when the target could not be written (it is then left
// as it was, and `error`, when given, gets the errno value).
TurnResult WriteTurnedJpeg(const std::wstring& source, int quarterTurns, int width, int height,
                           const std::wstring& target, int* error = nullptr);

// Why a picture was not saved, as the person is told.
enum class SaveFailure { kNone, kNoPermission, kDiskFull, kNameNotAllowed, kOther };
SaveFailure FailureOf(int error);
// The string table's id of the failure's message.
const char* FailureTextId(SaveFailure failure);

// What became of one save.
struct SaveOutcome {
  enum class Kind { kSaved, kCancelled, kFailed } kind = Kind::kCancelled;
  SaveFailure failure = SaveFailure::kNone;
  std::wstring target;  // the file written, or that could not be
};

// The page's picture as its file on disk with turns only: the frame may then
// save without decoding. `width` × `height` is the picture's size as shown
// (0 × 0: the size of the picture handed to the save).
struct TurnedSource {
  std::wstring path;
  int quarterTurns = 0;
  int width = 0, height = 0;
};

// Gives the picture to save (one reference for the caller), or null. Asked
// only once a name was chosen, and not at all when the lossless turn serves:
// the save dialog does not wait for a whole picture to be decoded and turned.
using PictureSource = std::function<IPzDib*()>;

// What the save asks the user; the engine's dialogs unless a test replaces
// them.
struct SaveQuestions {
  // The save dialog: the full path chosen, nullopt when cancelled.
  std::function<std::optional<std::wstring>(const zx::SaveFileRequest&)> chooseFile;
  // Whether the existing file may be replaced.
  std::function<bool(const std::wstring& path)> replace;
  // Tells the person that the picture was not saved, and why.
  std::function<void(SaveFailure failure, const std::wstring& target)> tellFailure;
};
SaveQuestions EngineQuestions(IVistelleHost* host);

// Asks for a name and saves the picture of the file `source` (its name
// proposed, its metadata kept; "" for none) there as ".jpg"; a failure is
// told through `questions` before this returns. The original is never touched.
SaveOutcome SavePicture(IVistelleHost* host, IPzDib* picture, const std::wstring& source,
                        const std::optional<TurnedSource>& turned, const SaveQuestions& questions);
// The same with the picture taken from `picture` when it is needed (a
// picture that then cannot be had is a failure).
SaveOutcome SavePicture(IVistelleHost* host, const PictureSource& picture, const std::wstring& source,
                        const std::optional<TurnedSource>& turned, const SaveQuestions& questions);

// The same for the host's current picture and for the host's interface: 1
// when the picture was written, 0 when it was not (null picture, cancelled,
// or failed). Whoever asked the person to save before a change goes on only
// after a 1.
int SavePictureAs(IVistelleHost* host, IPzDib* picture, const std::optional<TurnedSource>& turned,
                  const SaveQuestions& questions);

}  // namespace save
