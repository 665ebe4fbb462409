#include "page/PrjLinks.h"

#include "core/Pz4PrjLibImp.h"
#include "project/Pz4Prj.h"

namespace pz4prj {

namespace {

// The host's paper-spec service (framework position 9) and its specs, as far
// as pages use them.
class IHostPaperSpec {
 public:
  virtual intptr_t SpecSlot0() = 0;
  virtual intptr_t SpecSlot1() = 0;
  virtual intptr_t SpecSlot2() = 0;
  virtual uint32_t Release() = 0;                 // 3
  virtual intptr_t SpecSlot4() = 0;
  virtual intptr_t SpecSlot5() = 0;
  virtual intptr_t SpecSlot6() = 0;
  virtual intptr_t SpecSlot7() = 0;
  virtual intptr_t SpecSlot8() = 0;
  virtual int32_t GetSafeMarginValue() = 0;       // 9

 protected:
  ~IHostPaperSpec() = default;
};

class IHostPaperSpecs {
 public:
  virtual intptr_t SpecsSlot0() = 0;
  virtual intptr_t SpecsSlot1() = 0;
  virtual intptr_t SpecsSlot2() = 0;
  virtual intptr_t SpecsSlot3() = 0;
  virtual intptr_t SpecsSlot4() = 0;
  virtual intptr_t SpecsSlot5() = 0;
  virtual intptr_t SpecsSlot6() = 0;
  virtual intptr_t SpecsSlot7() = 0;
  virtual intptr_t SpecsSlot8() = 0;
  virtual intptr_t SpecsSlot9() = 0;
  virtual intptr_t SpecsSlot10() = 0;
  virtual intptr_t SpecsSlot11() = 0;
  virtual intptr_t SpecsSlot12() = 0;
  virtual intptr_t SpecsSlot13() = 0;
  virtual intptr_t SpecsSlot14() = 0;
  virtual intptr_t SpecsSlot15() = 0;
  virtual intptr_t SpecsSlot16() = 0;
  virtual intptr_t SpecsSlot17() = 0;
  virtual IHostPaperSpec* GetSpec(int32_t paperSpecId) = 0;  // 18: one reference

 protected:
  ~IHostPaperSpecs() = default;
};

}  // namespace

void AddRefPrj(IPz4Prj* project) {
  if (project != nullptr) project->AddRef();
}

void ReleasePrj(IPz4Prj* project) {
  if (project != nullptr) project->Release();
}

PubVorPE::IProject* PrjPeProject(IPz4Prj* project) { return project != nullptr ? project->GetPePrj2() : nullptr; }

int32_t PrjPaperInfo(IPz4Prj* project, tagPrjPaper& paper) {
  return project != nullptr ? project->GetPaperInfo(paper) : 0;
}

int32_t PrjPageCount(IPz4Prj* project) { return project != nullptr ? project->GetPageCount() : 0; }

IPz4PrjPage* PrjPage(IPz4Prj* project, int32_t index) {
  return project != nullptr ? project->GetPage(index) : nullptr;
}

IPz4Prj* NewPrjOver(PubVorPE::IProject* project) { return project != nullptr ? CreatePz4Prj(project) : nullptr; }

IPz4Prj* HostCurrentPrj() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return nullptr;
  return frameWork->GetHostCurPrj();
}

int32_t HostSafeMarginValue(int32_t paperSpecId, int32_t deflt) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return deflt;
  auto* specs = reinterpret_cast<IHostPaperSpecs*>(frameWork->GetProductLookup());
  if (specs == nullptr) return deflt;
  IHostPaperSpec* spec = specs->GetSpec(paperSpecId);
  if (spec == nullptr) return deflt;
  const int32_t value = spec->GetSafeMarginValue();
  spec->Release();
  return value;
}

}  // namespace pz4prj
