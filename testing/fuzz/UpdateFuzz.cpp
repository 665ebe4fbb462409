// The update server's answer and the check results kept from it: the input
// is the stored answer ("UpdateInfo.xml") and the product's check results
// ("CheckResult.xml"); each reader takes only its own elements, so one
// document serves as both. The update tests' host stands in for the program
// that loads the plug-in. Every listed item is looked at and counted as shown
// three times, after which a forced item is never due again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "CheckResultStore.h"
#include "FuzzSupport.h"
#include "InstalledProducts.h"
#include "ModuleHold.h"
#include "UpdateEngine.h"
#include "XmlWalk.h"
#include "platform/Text.h"
#include "tests/check/TestHost.h"

namespace fs = std::filesystem;

// The plug-in's factory, which counts its objects, is not built in.
void renovar::HoldModule() {}
void renovar::ReleaseModule() {}

namespace {

void AddIndexes(const CXmlNode& node, std::vector<int>& out) {
  for (CXmlNode c = renovar::FirstElement(node); c.IsValid() && out.size() < 64; c = renovar::NextElement(c)) {
    std::wstring index;
    if (c.GetAttr(L"index", index)) out.push_back(static_cast<int>(std::wcstol(index.c_str(), nullptr, 10)));
    AddIndexes(c, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dataFolder = zx::Utf8ToWide(zx::fuzz::ScratchPath("update"));
  std::atexit([] { fs::remove_all(zx::WideToUtf8(g_dataFolder)); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace renovar;
  const std::string product = zx::WideToUtf8(g_dataFolder) + "/Product";
  fs::remove_all(product);
  fs::create_directories(product);
  zx::fuzz::WriteFile(product + "/UpdateInfo.xml", data, size);
  zx::fuzz::WriteFile(product + "/CheckResult.xml", data, size);

  CUpdateInfo info;
  info.Read(zx::Utf8ToWide(product + "/UpdateInfo.xml"));

  CCheckResultStore store;
  if (!store.Open(L"Product")) return 0;
  std::vector<int> indexes;
  for (int silent : {0, 1})
    for (int forcible : {0, 1}) store.CollectUpdateIndexes(indexes, silent, forcible);
  // Also the items that are not due: every "index" the document holds.
  CXmlDoc doc;
  if (doc.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) AddIndexes(doc.GetRoot(), indexes);
  if (indexes.size() > 16) indexes.resize(16);
  for (int index : indexes) {
    xmlNode* item = store.FindItem(index);
    if (!item) continue;
    std::wstring id, subFolder, pack;
    store.ReadPackageIdentity(item, id, subFolder, pack);
    store.IsSilent(item);
    store.IsDue(item, 1);
    for (int shown = 0; shown < 3; ++shown) store.IncreasePopTimes(item);
    if (store.IsForcible(item) && store.IsDue(item, 0)) {
      std::fprintf(stderr, "item %d shown three times is still due\n", index);
      std::abort();
    }
  }
  store.PostponeForced();
  store.Reset(L"Product", 1);
  return 0;
}
