// The packer's error log from which the uploader reads the files an order
// lost: any text gives a list of whole non-empty lines between the markers,
// and success exactly when that list is not empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "client/OPHistClient.h"
#include "platform/Text.h"

namespace {

std::string g_path;
std::unique_ptr<COPHistClient> g_client;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zx::fuzz::ScratchPath("lost-files", ".log");
  g_client = std::make_unique<COPHistClient>(nullptr);
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zx::fuzz::WriteFile(g_path, data, size)) return 0;
  const int result = g_client->ReadLostFiles(zx::Utf8ToWide(g_path));
  const auto& files = g_client->LostFiles();
  if (result != (files.empty() ? 0 : 1)) std::abort();
  for (const std::wstring& file : files)
    if (file.empty() || file.find(L'\n') != std::wstring::npos) std::abort();
  return 0;
}
