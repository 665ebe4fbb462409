// A second process for the project object's tests: saves a packed project
// and its session file in a loop, one page more each time, until killed.
//   prj-save-child TEMPLATE TARGET
// Opens TARGET when it exists (else makes a project from TEMPLATE), prints
// "start P" with its page count, then for N = P + 1, P + 2, …: adds a page,
// prints "begin N", saves TARGET (packed, with its preview), prints
// "saved N", writes the session file with N photos, prints "ses N".
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Text.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PeHelper.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjLib.h"

namespace {

void Say(const char* what, int n) {
  std::printf("%s %d\n", what, n);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(nullptr, &lib) != 0 || lib == nullptr) return 3;
  const std::wstring templ = zx::Utf8ToWide(argv[1]), target = zx::Utf8ToWide(argv[2]);
  IPz4Prj* project = CreatePz4Prj();
  std::error_code ec;
  const int opened = std::filesystem::exists(std::filesystem::path(argv[2]), ec)
                         ? project->OpenProject(target.c_str())
                         : project->CreateFromTemplate(templ.c_str(), nullptr, L"");
  if (opened == 0) return 4;
  Say("start", project->GetPageCount());
  // Bounded, so that a child whose parent went away ends by itself.
  for (int round = 0; round < 500; ++round) {
    PubVorPE::IProject* engine = project->GetPePrj();
    PubVorPE::IPage* first = engine->GetPage(0);
    PubVorPE::IPage* copy = PH::CopyPePage(first);
    first->Release();
    engine->InsertPage(-1, copy);
    copy->Release();
    const int n = project->GetPageCount();
    Say("begin", n);
    if (project->SaveProject(target.c_str(), nullptr, 13) == 0) return 5;
    Say("saved", n);
    tagPrjPhotoList list;
    for (int i = 1; i <= n; ++i) list.photos.push_back(L"/photos/p" + std::to_wstring(i) + L".jpg");
    if (project->SaveSessionFile(list, 0) != 0) return 6;
    Say("ses", n);
  }
  project->Release();
  lib->Release();
  return 0;
}
