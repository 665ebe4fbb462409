// The packers that turn a folder into one file and back: CPZPackFile writes
// and reads the PZPACKFILE container (a header, a directory of fixed-size
// entries and the files' bytes, uncompressed), CPZZipPackFile a zip archive.
//
// PZPACKFILE, every integer little-endian u32:
//   0    40   "PZPACKFILE" in UTF-16LE, zero-padded to 20 characters
//   40   4    reserved, 0
//   44   4    reserved, 0
//   48   4    file count N, at least 1
//   52   536 × N   entries: data offset (from the end of the directory),
//                  size, two reserved zeros, relative path in UTF-16LE with
//                  backslashes, zero-padded to 260 characters
//   then the files' bytes, entry after entry
//
// One thread per object; the objects keep nothing of a call but the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace bundlo {

// Progress of the zip packer: percent done; zero to stop.
class IPZPackProgress {
 public:
  virtual int32_t OnPackProgress(int32_t percent) = 0;

 protected:
  ~IPZPackProgress() = default;
};

// Where a container is read from: its size and reads at an offset (true
// when every byte asked for was read).
class IPackSource {
 public:
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(void* buffer, size_t size, uint64_t offset) = 0;

 protected:
  ~IPackSource() = default;
};

// Slots in this order. Codes are the packer's own (0: done).
class IPZPackFile {
 public:
  virtual int32_t Pack(const wchar_t* folder, const wchar_t* outFile) = 0;
  virtual int32_t Unpack(const wchar_t* packFile, const wchar_t* folder) = 0;
  // Kept, not owned; the container packer never calls it.
  virtual void SetProgressSink(IPZPackProgress* sink) = 0;

 protected:
  ~IPZPackFile() = default;
};

namespace pzpack {
inline constexpr uint32_t kHeaderSize = 52;
inline constexpr uint32_t kEntrySize = 536;
inline constexpr uint32_t kPathChars = 260;
inline constexpr uint32_t kChunkSize = 4096;
}  // namespace pzpack

// Pack codes: 2 bad arguments (also the output inside the folder, or a
// relative path longer than 259 UTF-16 units), 3 not enough space or more
// than 4 GiB of data, 6 no file, 7 free space unknown, 8 the output cannot
// be opened, 10 a write failed, 11 a source cannot be read. Every failure
// after the output was opened deletes it.
// Unpack codes: 2 bad arguments, 1 not a container, or an entry that names
// a path outside the folder or data outside the file (refused before
// anything is written), 8 cannot open, 9 cannot read the directory, 5 a
// folder cannot be made, 11 a target cannot be opened (also one that a link
// already in the folder would carry outside it), 12 reading the data
// failed, 10 writing a target failed. Files written before a failure stay.
class CPZPackFile final : public IPZPackFile {
 public:
  int32_t Pack(const wchar_t* folder, const wchar_t* outFile) override;
  int32_t Unpack(const wchar_t* packFile, const wchar_t* folder) override;
  void SetProgressSink(IPZPackProgress* sink) override { m_sink = sink; }
  // Unpack from a container that is not a file of its own (one carried in
  // a package); the same checks and codes past the file's existence.
  int32_t UnpackFrom(IPackSource& source, const wchar_t* folder);
  // Packs as Pack does with the container's bytes given to the sink in
  // order instead of written to a file; `outFile` is where they end up and
  // is checked as Pack checks it. Codes as Pack's, 10 when the sink is false.
  using PackSink = std::function<bool(const void* data, size_t size)>;
  int32_t PackToSink(const wchar_t* folder, const wchar_t* outFile, const PackSink& sink);

 private:
  // Pack's checks, then `begin` (a nonzero code stops it), then the bytes.
  int32_t PackWith(const wchar_t* folder, const wchar_t* outFile, const std::function<int32_t()>& begin,
                   const PackSink& write);
  IPZPackProgress* m_sink = nullptr;
  uint32_t m_chunkSize = pzpack::kChunkSize;
};

// The same folder as a zip archive through the utility library's writer.
// Pack codes: 2 bad arguments, 6 no file, 5 the output folder cannot be
// made, 7 free space unknown, 3 not enough space, 14 the archive cannot be
// made, 15 a file cannot be added, 17 stopped by the sink (the archive is
// deleted on 15 and 17). Unpack: 2 bad arguments, 5 no folder, 16 the
// archive failed to unpack.
class CPZZipPackFile final : public IPZPackFile {
 public:
  int32_t Pack(const wchar_t* folder, const wchar_t* outFile) override;
  int32_t Unpack(const wchar_t* packFile, const wchar_t* folder) override;
  void SetProgressSink(IPZPackProgress* sink) override { m_sink = sink; }

 private:
  bool Report(int32_t percent) { return !m_sink || m_sink->OnPackProgress(percent) != 0; }
  IPZPackProgress* m_sink = nullptr;
};

}  // namespace bundlo
