// Project files from other users, mutated below their checksum: the input is
// the tree's XML, wrapped in a file with a correct CRC so that the engine's
// reader gets past it. What opens is rendered, its texts and properties are
// read, and it is saved: a save that succeeds must reopen with as many pages.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/XmlFile.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"

using namespace PubVorPE;

namespace {

IPeEngine* g_engine = nullptr;
std::string g_in, g_out;

IProject* Open(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(wide.c_str());
  IProject* project = g_engine->Open(ref);
  Lumo0FSRRelease(ref);
  return project;
}

void Exercise(IProject* project) {
  std::vector<wchar_t> text(4096);
  project->GetText(text.data(), static_cast<int32_t>(text.size()));
  project->GetPropertySection(text.data(), static_cast<int32_t>(text.size()));
  const int32_t pages = project->GetPageCount();
  for (int32_t i = 0; i < pages && i < 4; ++i) {
    IPage* page = project->GetPage(i);
    if (!page) continue;
    std::vector<uint8_t> pixels(64 * 3 * 48);
    tagPeRenderTarget target;
    target.pixels = pixels.data();
    target.stride = 64 * 3;
    target.rect = {0, 0, 64, 48};
    tagPeRenderRequest request;
    request.zoomX = request.zoomY = 0.02;
    request.drawn = {0, 0, 64, 48};
    request.target = &target;
    page->Render(&request);
    page->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (VorPE_CreateProject(&CLSID_VortalPE, &g_engine) != 0 || !g_engine) std::abort();
  const std::string base = zx::fuzz::ScratchPath("project");
  g_in = base + ".prj";
  g_out = base + "-saved.prj";
  std::atexit([] {
    std::remove(g_in.c_str());
    std::remove(g_out.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const std::string file = vortalpe::FileFromXml(xml);
  std::FILE* in = std::fopen(g_in.c_str(), "wb");
  if (!in) return 0;
  std::fwrite(file.data(), 1, file.size(), in);
  std::fclose(in);
  IProject* project = Open(g_in);
  if (!project) return 0;
  Exercise(project);
  const int32_t pages = project->GetPageCount();
  const std::wstring out(g_out.begin(), g_out.end());
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(out.c_str());
  const bool saved = project->Save(ref) == 1;
  Lumo0FSRRelease(ref);
  project->Release();
  if (!saved) return 0;
  IProject* again = Open(g_out);
  if (!again || again->GetPageCount() != pages) std::abort();  // the engine's own save does not reopen
  again->Release();
  return 0;
}
