// A second process for the manager's tests: it starts a print-service
// manager in the test's root (ZENTRIX_ROOT is inherited) and prints its
// progress reports, one "progress RESULT STEP" line each.
//   ManagerPeer PROGRAM-FOLDER load    start, print "product ID" for every
//                                      product loaded, then end
//   ManagerPeer PROGRAM-FOLDER update  start, then update the catalogue and
//                                      wait to be killed
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "manager/CorvelManager.h"
#include "onlineprint/Corvel.h"
#include "onlineprint/Network.h"
#include "settings/OPRSettings.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
int g_readyResult = -99;

void OnProgress(int32_t result, int32_t step, intptr_t) {
  std::printf("progress %d %d\n", result, step);
  std::fflush(stdout);
  std::lock_guard hold(g_lock);
  if (step == eSSDReady) g_readyResult = result;
  g_changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  COPRSettings::SetLibraryFolderForTests(argv[1]);
  ScopedNetworkState online(true);
  void* out = nullptr;
  if (CreateOPRObject(&CLSID_CorvelManager, &out) != 0 || !out) return 3;
  auto* manager = static_cast<ICorvelManager*>(out);
  if (manager->Start(L"gm-1", L"Title", L"1.0", L"en", L"App", L"Sub", &OnProgress, 0, nullptr, nullptr, nullptr, 0,
                     nullptr, L"S1", nullptr, nullptr, nullptr, 0) != 0)
    return 4;
  {
    std::unique_lock hold(g_lock);
    g_changed.wait(hold, [] { return g_readyResult != -99; });
  }
  if (std::strcmp(argv[2], "update") == 0) {
    manager->UpdateNow();
    std::unique_lock hold(g_lock);
    g_changed.wait(hold, [] { return false; });
  }
  IProductCatalog* catalog = nullptr;
  manager->GetProductCatalog(&catalog);
  IObjectList* categories = nullptr;
  catalog->GetCategories(&categories);
  for (uint32_t i = 0; i < categories->GetCount(); ++i) {
    IBaseUnknown* item = nullptr;
    categories->GetAt(i, &item);
    auto* category = static_cast<IProductCategory*>(item);
    IObjectList* products = nullptr;
    category->GetProducts(&products);
    for (uint32_t j = 0; j < products->GetCount(); ++j) {
      IBaseUnknown* p = nullptr;
      products->GetAt(j, &p);
      std::printf("product %d\n", static_cast<IProduct*>(p)->GetID());
      p->Release();
    }
    products->Release();
    category->Release();
  }
  std::fflush(stdout);
  categories->Release();
  catalog->Release();
  manager->Stop();
  manager->Release();
  return g_readyResult == 0 ? 0 : 1;
}
