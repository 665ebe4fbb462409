// The packer object behind fnPZUploadPackCreator.
#pragma once

#include <atomic>
#include <cstdint>

#include "package/PZUploadPacker.h"

namespace bundlo {

// Holds one share of the library context from construction to destruction.
// The count starts at 1 and changes only atomically.
class CPZUploadPacker final : public IPZUploadPacker {
 public:
  CPZUploadPacker();
  CPZUploadPacker(const CPZUploadPacker&) = delete;
  CPZUploadPacker& operator=(const CPZUploadPacker&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  void DeletingDestructor(int32_t flags) override;
  int32_t Export4UploadPrint(const wchar_t* project, PZPackProgressProc progress, void* user, wchar_t packed[260],
                             const wchar_t* log) override;

 private:
  ~CPZUploadPacker();
  int32_t Export(const wchar_t* project, PZPackProgressProc progress, void* user, wchar_t* packed);

  void ReleaseContext();

  std::atomic<int32_t> m_refs{1};
  std::atomic<bool> m_holdsContext{false};
};

}  // namespace bundlo
