// Packing project folders into standard zip archives (Deflate) and unpacking
// whole archives into a folder, for the project model and the print package
// builder. Entry names use '/'; names stored with '\' are read as '/'.
#pragma once

#include <cstdint>

#include "pz4dll_export.h"
#include "util/ZipReader.h"

// Progress of UnzipToDir. Implemented by the caller; called on the thread
// that unpacks.
class PZ4DLL_EXPORT IUnzipCbk {
 public:
  // Percent done (3 before the first entry, 100 after the last); nonzero to
  // go on, 0 to stop. This implementation always goes on.
  virtual int UnZipProgressCbk(int32_t percent);
};

namespace pz4 {
// Bounds of an archive that UnzipToDir unpacks (those of every unpacking).
inline constexpr uint64_t kMaxUnzipEntries = zx::zip::kMaxEntries;
inline constexpr uint64_t kMaxUnzipBytes = zx::zip::kMaxBytes;
}  // namespace pz4

extern "C" {

// Extracts every entry of the archive below `dir` (created when missing),
// with its stored relative path and time; ZIP64 archives included, names
// decoded as zx::zip::DecodeName says, a folder entry naming `dir` itself
// ("./") skipped. An entry whose name would leave `dir` (absolute, a ".."
// component, through a symbolic link) is refused and ends the extraction,
// and so does a file entry that would land on the file of an earlier entry
// stored under another name (instead of overwriting it). An archive past
// pz4::kMaxUnzipEntries or pz4::kMaxUnzipBytes is refused before anything
// is written. Returns 1 when every entry was extracted and the callback did
// not stop before the last, else 0. Entries extracted before a failure or a stop stay; the file and
// folders made for an entry that failed half-way are removed again.
PZ4DLL_EXPORT int UnzipToDir(const wchar_t* zipPath, const wchar_t* dir, IUnzipCbk* cbk);

}  // extern "C"

// Writes one new archive, file by file, with names relative to a root
// folder. Owns the open archive; one thread at a time. Files are compressed
// on a few worker threads while more are added, and written in the order
// added: a file added must keep its content until ZipClose returns. An
// archive that is never closed is closed by the destructor.
class PZ4DLL_EXPORT CZipUnit {
 public:
  CZipUnit();
  virtual ~CZipUnit();
  CZipUnit(const CZipUnit&) = delete;
  CZipUnit& operator=(const CZipUnit&) = delete;

  // Closes an open archive, then creates a new empty one at the full path
  // (an existing file is replaced). False for a null or empty path or when
  // the file cannot be made.
  bool OpenZip(const wchar_t* path);
  // Keeps the folder with a trailing '/' added when missing.
  void SetRootDir(const wchar_t* dir);
  // Adds the regular file's bytes, Deflate-compressed, named by its path
  // after the root. False for a null or empty path, without an open archive,
  // with a root of 2 characters or fewer, for a file that does not lie under
  // the root (or is the archive itself), and when reading or writing this
  // or an earlier file has failed (a failure may come to light a few files
  // later).
  bool AddFileToZip(const wchar_t* file);
  // Writes what is still compressing, finishes and closes the open archive;
  // true when all of that and every file added worked, or when none was open.
  bool ZipClose();

 private:
  void* m_hZip;            // the open archive's writer; null when none
  wchar_t m_szRoot[260];   // ends in '/' once set
  uint64_t m_zipDevice = 0, m_zipInode = 0;  // identity of the open archive's file
};
