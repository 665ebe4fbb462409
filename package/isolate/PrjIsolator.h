// Project isolation: the opened project saved as a ".cft" file at the top of
// a folder, with every picture it uses copied under "Contents" as CON00000,
// CON00001, ... and the names inside the project rewritten to the copies.
// Text objects become pictures, photos are cut to what their masks show.
//
// Picture names in a project come from whoever made it: they are only ever
// read from; every file written goes under the folder given, the copies
// under its "Contents" under new names created exclusively.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "prj/PackProject.h"

namespace bundlo {

// Isolation codes.
enum : int32_t {
  kIsolateOk = 0,
  kIsolateBadFolder = 1,
  kIsolateNothing = 2,
  kIsolateNoContents = 3,
  kIsolateSaveFailed = 4,
  kIsolateCopyFailed = 5,
  kIsolateSourceMissing = 6,
  kIsolateTargetExists = 7,
  kIsolateNoTextSeed = 8,
  kIsolateTextCopyFailed = 9,
  kIsolateLostFile = 10,
  kIsolateCancelled = 11,
};

// The last name number tried for a copy.
inline constexpr int32_t kMaxConNumber = 8888887;

// `CopyConFilesOnUpload` of section "OEM" in the program's "Craftory.ini":
// read once per process (default 1, a negative value counts as 1).
int32_t CopyConFilesOnUpload();
// Tests: the value as if read (-888 reads the file again at the next use).
void SetCopyConFilesOnUpload(int32_t value);

// Makes the text-picture prototype: a new engine object the caller owns,
// or null. Null maker: the project library's factory.
using TextSeedMaker = PubVorPE::IObject* (*)();
void SetTextSeedMaker(TextSeedMaker maker);

class CPZPrjIsolator {
 public:
  explicit CPZPrjIsolator(IIsolateProgress* sink) : m_sink(sink) {}
  ~CPZPrjIsolator();
  CPZPrjIsolator(const CPZPrjIsolator&) = delete;
  CPZPrjIsolator& operator=(const CPZPrjIsolator&) = delete;

  // Isolates the engine project (whose own file is `projectPath`) into the
  // folder: 0 or an isolation code. `keepGoing`: the variant that goes on
  // after a failed object and writes the lost-file list to the log.
  int32_t IsolatePrj(PubVorPE::IProject* project, const std::wstring& projectPath, const std::wstring& folder,
                     bool keepGoing);

  // The copy map: sources compared without case, the latest pair first.
  int _GetMapFile(const std::wstring& source, std::wstring& copy) const;
  void _SetMapFile(const std::wstring& source, const std::wstring& copy);

  int32_t _ProcessOnePeObj(PubVorPE::IObject* object, const std::wstring& contents, int32_t& counter, bool partner,
                           std::vector<std::wstring>& lost);
  int32_t _ProcessOnePeObjLayer(PubVorPE::IObject* object, const std::wstring& contents, int32_t& counter,
                                std::vector<std::wstring>& lost);
  int32_t _ProcessOnePeObjMask(PubVorPE::IObject* object, const std::wstring& contents, int32_t& counter);
  int32_t _ProcessOnePeObjLayerText(PubVorPE::IObject* object, const std::wstring& contents, int32_t& counter);

  // The saved project's path in the folder for the project's own file.
  static std::wstring SavedProjectPath(const std::wstring& folder, const std::wstring& projectPath);
  // A free copy name in "Contents" from the counter on, which then stands
  // after it; empty when none is left.
  static std::wstring TakeConName(const std::wstring& contents, int32_t& counter, const std::wstring& extension);

 private:
  int32_t Report(int32_t percent) { return m_sink ? m_sink->OnIsolateProgress(percent) : 1; }
  // Copies the picture under a new name and gives that name; 0 or the code
  // of a failed copy. `copy` stays empty when no name was left.
  int32_t CopyUnderNewName(const std::wstring& source, const std::wstring& contents, int32_t& counter,
                           std::wstring& copy);
  int32_t CopyShared(const std::wstring& source, const std::wstring& contents, int32_t& counter, std::wstring& copy);
  bool ContentLibraryRule(PubVorPE::IObject* object);
  bool PartnerRule(PubVorPE::IObject* object);
  PubVorPE::IObject* TextSeed();

  IIsolateProgress* m_sink;
  PubVorPE::IObject* m_textSeed = nullptr;
  std::vector<std::pair<std::wstring, std::wstring>> m_copies;
  // Each source without regard to case -> its latest pair in m_copies.
  std::unordered_map<std::wstring, size_t> m_latest;
};

// Cuts the photo's copy (its layer picture) to what the mask shows plus 2 %
// and resamples it to its placed size; 1 when it acted.
int CropResizePeLayerFileName(PubVorPE::IObject* object);

}  // namespace bundlo
