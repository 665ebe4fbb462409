// sample-project PROJECT PHOTO PHOTO TEXT
//
// Builds a one-page photo project through the project model and the engine
// beside it, as the host program would: a landscape page of 3000 × 2000
// with the two photos side by side in frames and the text under them, and
// saves it as PROJECT (a ".prj" file, which the package builder packs).
// Installed in the program folder, where the library root finds the engine
// and the prototypes of "PETemplate/Material.tlb". Exit status 0 when the
// project was saved; otherwise a line on standard error says why.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjLib.h"

namespace fs = std::filesystem;
using namespace PubVorPE;

namespace {

constexpr int32_t kPaperWidth = 3000, kPaperHeight = 2000;

// Owns one reference of an engine object.
template <class T>
class Held {
 public:
  explicit Held(T* p = nullptr) : p_(p) {}
  ~Held() {
    if (p_) p_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

int Fail(const char* what) {
  std::fprintf(stderr, "sample-project: %s\n", what);
  return 1;
}

int Build(IPz4PrjFactory* factory, const fs::path& out, const fs::path photos[2], const std::wstring& words) {
  Held<IProject> project(factory->NewProject());
  Held<IPage> page(factory->NewPage());
  if (!project || !page) return Fail("no project or page from the prototypes (is PETemplate/Material.tlb there?)");
  tagPaperInfo paper;
  PH::InitPaperInfo(kPaperWidth, kPaperHeight, paper);
  page->SetPaperInfo(&paper);
  if (project->InsertPage(-1, page.get()) == 0) return Fail("the page was not taken");

  // Paper units about the page's centre.
  const PubVorPE::tagDRECT cells[2] = {{-1400, -850, -100, 300}, {100, -850, 1400, 300}};
  for (int i = 0; i < 2; ++i) {
    const std::wstring path = zx::FromPath(photos[i]);
    Held<IObject> frame(factory->NewFrameObjFromFile(path.c_str()));
    if (!frame) return Fail("a photo does not open");
    if (page->InsertChild(-1, frame.get()) == 0) return Fail("a frame was not taken");
    CPETransInfoHelper::SetImgObjRect(frame.get(), cells[i]);
  }

  Held<IObject> text(factory->NewTextObj());
  if (!text) return Fail("no text object from the prototypes");
  IText* characters = nullptr;
  if (text->QueryInterface(IID_IText, reinterpret_cast<void**>(&characters)) != S_OK || !characters)
    return Fail("the text object holds no text");
  characters->SetText(words.c_str());
  characters->Release();
  // The object's space in page heights about the centre: a band under the photos.
  tagTransInfo place;
  place.mask = kTransX | kTransY | kTransWidth | kTransHeight;
  place.x = 0;
  place.y = 0.32;
  place.width = 0.9;
  place.height = 0.12;
  CPETransInfoHelper::SetTransInfo(text.get(), place);
  if (page->InsertChild(-1, text.get()) == 0) return Fail("the text was not taken");

  // A photo book of the print service's kind, on its paper.
  project->SetProperty(L"ModuleID", L"150");
  project->SetProperty(L"papername", L"A4");
  project->StoreProperties();
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  const std::wstring target = zx::FromPath(out);
  OpacLumoFSRef* file = Lumo0FSRCreateWithPath(target.c_str());
  const bool saved = file && project->Save(file) == 1;
  if (file) Lumo0FSRRelease(file);
  if (!saved) return Fail("the project was not saved");
  std::printf("sample-project: saved %s (1 page, 2 photos, 1 text)\n", out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sample-project PROJECT PHOTO PHOTO TEXT\n");
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const fs::path photos[2] = {fs::absolute(argv[2]), fs::absolute(argv[3])};
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(nullptr, &lib) != 0 || !lib) return Fail("the project model does not start");
  IPz4PrjFactory* factory = lib->GetPz4PrjFactory();
  const int result = factory && factory->GetEngine() ? Build(factory, out, photos, zx::Utf8ToWide(argv[4]))
                                                     : Fail("the project engine does not load");
  lib->Release();
  return result;
}
