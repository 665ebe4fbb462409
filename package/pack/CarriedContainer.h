// The container a print package carries, read where it lies: the APP15
// segments' payloads are indexed once and read in place, so opening a
// package needs no copy of the container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/PZPackFile.h"
#include "platform/UniqueFd.h"

namespace bundlo {

class CCarriedContainer final : public IPackSource {
 public:
  // False when the file is no JPEG or carries no data.
  bool Open(const std::wstring& package);
  uint64_t Size() const override { return m_size; }
  bool ReadAt(void* buffer, size_t size, uint64_t offset) override;

 private:
  struct Piece {
    uint64_t at;        // offset in the container
    uint64_t inFile;    // offset in the package
    uint32_t size;
  };
  zx::UniqueFd m_fd;
  std::vector<Piece> m_pieces;
  uint64_t m_size = 0;
};

}  // namespace bundlo
