// A host process that runs the catalogue's ".info" writer over the saved
// projects of its root once and ends. It prints "ready" when the writer
// starts and "w<N>" after the N-th file, for the tests that kill it midway.
#include <cstdio>

#include "catalog/Pz4PrjCatalogImp.h"
#include "core/Pz4PrjLibImp.h"
#include "testing/CatalogDouble.h"

namespace {

class PrintingFrameWork final : public zx::testing::FrameworkDouble {
 public:
  void OnCatalogInfoWritten() override {
    std::printf("w%d\n", ++written);
    std::fflush(stdout);
  }
  int written = 0;
};

}  // namespace

int main() {
  PrintingFrameWork frameWork;
  zx::testing::ProductLookupDouble lookup;
  frameWork.productLookup = &lookup;
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(&frameWork, &lib) != 0 || lib == nullptr) return 1;
  // The library thread asks the framework for its loader: let it finish.
  GetPeEngine();
  CPz4PrjCatalogImp* catalog = GetPz4PrjCatalogImp();
  std::printf("ready\n");
  std::fflush(stdout);
  catalog->Refresh();
  catalog->JoinWriter();
  std::printf("done %d\n", frameWork.written);
  std::fflush(stdout);
  DestroyPz4PrjCatalog();
  lib->Release();
  return 0;
}
