// Picture files through the IPTC component, as the content database tags
// them: read every field, then set a caption and a named field and save. A
// save that reports success must have stored what was set: the file reopens
// and gives the fields back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "FuzzSupport.h"
#include "platform/iptc/Iptc.h"

extern "C" HRESULT DLLGetIPTCObj(GUID classId, GUID interfaceId, void** out);

namespace {

zx::iptc::IIptcObject* g_iptc = nullptr;
std::wstring g_path;

std::wstring Field(void* handle, int id, const char* name = nullptr) {
  wchar_t buffer[512] = {};
  long length = 512;
  const HRESULT result = name ? g_iptc->GetNamedField(handle, name, buffer, length) : g_iptc->GetField(handle, id, buffer, length);
  return result == S_OK ? std::wstring(buffer) : std::wstring();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (DLLGetIPTCObj(zx::iptc::kClassId, zx::iptc::kInterfaceId, reinterpret_cast<void**>(&g_iptc)) != S_OK) std::abort();
  const std::string path = zx::fuzz::ScratchPath("iptc", ".jpg");
  g_path.assign(path.begin(), path.end());
  std::atexit([] { std::remove(std::string(g_path.begin(), g_path.end()).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(g_path.begin(), g_path.end());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  if (void* reader = g_iptc->Open(g_path.c_str(), zx::iptc::kRead)) {
    for (int id : {5, 25, 80, 105, 110, 116, 120}) Field(reader, id);
    Field(reader, 0, "Rating");
    g_iptc->Close(reader);
  }
  void* writer = g_iptc->Open(g_path.c_str(), zx::iptc::kWrite);
  if (!writer) return 0;
  g_iptc->SetField(writer, 120, L"caption \u4f60\u597d");
  g_iptc->SetNamedField(writer, "Rating", L"4");
  const bool saved = g_iptc->Save(writer) == S_OK;
  g_iptc->Close(writer);
  if (!saved) return 0;
  void* again = g_iptc->Open(g_path.c_str(), zx::iptc::kRead);
  if (!again) std::abort();  // a successful save left a file that does not reopen
  const bool stored = Field(again, 120) == L"caption \u4f60\u597d" && Field(again, 0, "Rating") == L"4";
  g_iptc->Close(again);
  if (!stored) std::abort();
  return 0;
}
