// Opening and saving a packed 200-page project (20 objects a page) through
// the project object: OpenProject, and SaveProject(null, null, 13) (engine
// save, "preview.jpg", packing into the carrier); beside `unzip` of the same
// folder's zip followed by the engine's open, and the engine's save followed
// by `zip -r -6`, in the same run. Prints times (best of three) and ratios.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "BenchSupport.h"
#include "EngineLoader.h"
#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjLib.h"
#include "project/Pz4ZPrjMgr.h"
#include "util/PzDib.h"
#include "testing/FrameworkDouble.h"

namespace fs = std::filesystem;

namespace {

using namespace PubVorPE;

// Builds the project text, 200 pages of 20 objects, 4000 in all. The ids photo0 to photo19 and
// their file paths recur on each page, so only the page ids are unique. The x of the objects runs
// from -0.4 to -0.4 + 0.04 * 19 = 0.36.
std::string ProjectXml() {
  std::string xml = "<vortalpe version=\"1\">";
  for (int p = 0; p < 200; ++p) {
    xml += "<page id=\"p" + std::to_string(p) + "\" width=\"3000\" height=\"2000\" rect=\"0,0,3000,2000\">";
    for (int o = 0; o < 20; ++o) {
      xml += "<object id=\"photo" + std::to_string(o) + "\" flag=\"1\"><t x=\"" + std::to_string(-0.4 + 0.04 * o) +
             "\" w=\"0.1\" h=\"0.1\"/><layer kind=\"200\" file=\"/photos/p" + std::to_string(o) +
             ".jpg\"/><mask kind=\"400\"/></object>";
    }
    xml += "</page>";
  }
  return xml + "</vortalpe>";
}

// Times step alone: before and after run outside the clock, so setup and cleanup do not count. A
// step that returns false ends the series at once with -1, without a call of after for that run.
double BestOf(int runs, const std::function<void()>& before, const std::function<bool()>& step,
              const std::function<void()>& after) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    after();
  }
  return best;
}

// Holds an engine file reference for as long as the object lives, so that the reference is
// released on leaving the scope.
struct FsRef {
  explicit FsRef(const fs::path& path) : ref(Lumo0FSRCreateWithPath(path.wstring().c_str())) {}
  ~FsRef() { Lumo0FSRRelease(ref); }
  OpacLumoFSRef* ref;
};

}  // namespace

int main() {
  // The process id keeps runs going on at the same time apart; a leftover folder with the same id
  // is cleared first.
  const fs::path folder = fs::temp_directory_path() / ("zx_project_packed_bench_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "root");
  // Known folders (documents, temporary folder) private to the run.
  setenv("ZENTRIX_ROOT", (folder / "root").c_str(), 1);
  const fs::path work = folder / "work" / "bench.cft";
  fs::create_directories(work.parent_path());
  // The engine file has to be on disk before the project object is given its path below.
  if (!zx::ReplaceFileAtomically(work, vortalpe::FileFromXml(ProjectXml()))) return 1;

  // The framework keeps a pointer to the loader, so the loader is declared first and is destroyed
  // after it.
  zx::bench::EngineLoader loader;
  zx::testing::FrameworkDouble frameWork;
  frameWork.loader = &loader;
  IPz4PrjLib* lib = nullptr;
  // Here 0 means success, while the project calls below return 0 on failure.
  if (fnPz4PrjInit(&frameWork, &lib) != 0) return 1;

  // The packed project, made once through the project object.
  const fs::path packed = folder / "bench.cftz";
  {
    IPz4Prj* project = CreatePz4Prj();
    if (project->OpenPeProject(packed.wstring().c_str(), work.wstring().c_str()) == 0 ||
        project->SaveProject(nullptr, nullptr, 13) == 0) {
      std::fprintf(stderr, "cannot make the packed project\n");
      return 1;
    }
    project->Release();
  }
  // The same folder as a plain zip for the tools.
  const fs::path zip = folder / "bench.zip";
  // Changing into the folder first keeps the archive paths relative, so bench.cft unpacks directly
  // under the target folder. The zip is made after the save above, so it also holds whatever that
  // save left in the work folder.
  if (!zx::bench::Measure({"sh", "-c", "cd '" + work.parent_path().string() + "' && zip -q -r -6 '" + zip.string() + "' ."}).ok) {
    std::fprintf(stderr, "zip is needed (apt-get install zip unzip)\n");
    return 1;
  }

  // ---- Open ----
  IPz4Prj* opened = nullptr;
  // Each run opens into a new project object; creating and releasing it are left out of the time.
  const double ours = BestOf(
      3, [&] { opened = CreatePz4Prj(); }, [&] { return opened->OpenProject(packed.wstring().c_str()) != 0; },
      [&] {
        opened->Release();
        opened = nullptr;
      });
  const fs::path unzipped = folder / "unzipped";
  // The folder is removed before each run because unzip would otherwise ask about overwriting
  // files. The one unpacked by the last run stays, and the engine save further down works in it.
  const double theirs = BestOf(
      3, [&] { fs::remove_all(unzipped); },
      [&] {
        if (!zx::bench::Measure({"unzip", "-q", zip.string(), "-d", unzipped.string()}).ok) return false;
        IProject* project = OpenPeprj((unzipped / "bench.cft").wstring().c_str());
        if (project == nullptr) return false;
        project->Release();
        return true;
      },
      [] {});

  // ---- Save ----
  IPz4Prj* project = CreatePz4Prj();
  // This one open project serves all the save timings that follow, so none of them includes
  // opening it.
  project->OpenProject(packed.wstring().c_str());
  const double oursSave = BestOf(
      3, [] {}, [&] { return project->SaveProject(nullptr, nullptr, 13) != 0; }, [] {});
  // Its parts: the engine file alone, with the preview, with the packing.
  const double engineOnly = BestOf(3, [] {}, [&] { return project->SavePeProject(nullptr) != 0; }, [] {});
  const double withPreview = BestOf(3, [] {}, [&] { return project->SaveProject(nullptr, nullptr, 4) != 0; }, [] {});
  const double withPack = BestOf(3, [] {}, [&] { return project->SaveProject(nullptr, nullptr, 1) != 0; }, [] {});
  std::wstring workFile;
  project->SavePeProject(nullptr);
  {
    // The buffer starts zeroed, so it reads as an empty string if the call writes nothing; the
    // path read from it is what PackProject gets as its source.
    wchar_t buffer[260] = {};
    project->SavePeProject(buffer);
    workFile = buffer;
  }
  // Packs into a file of its own, so the packed project opened above is not the target.
  const double packOnly = BestOf(
      3, [] {}, [&] { return lib->GetPz4ZPrjMgr()->PackProject(workFile.c_str(), (folder / "p.cftz").wstring().c_str()) != 0; },
      [] {});
  const double renderOnly = BestOf(
      3, [] {},
      [&] {
        // The page is fetched and released within the timed step, so the figure covers more than
        // the drawing. A null picture makes the run count as failed.
        IPz4PrjPage* page = project->GetPage(0);
        IPzDib* dib = page->RenderDib(640, 640, 1);
        page->Release();
        if (dib == nullptr) return false;
        dib->Release();
        return true;
      },
      [] {});
  // Refers to the bench.cft left by the last unzip run, so the plain engine saves overwrite that
  // file in place. If opening it gives null, both save steps return false and their times become
  // -1.
  FsRef unzippedFile(unzipped / "bench.cft");
  IProject* plain = OpenPeprj((unzipped / "bench.cft").wstring().c_str());
  const double engineSave = BestOf(3, [] {}, [&] { return plain != nullptr && plain->Save(unzippedFile.ref) != 0; }, [] {});
  const fs::path out = folder / "out.zip";
  // An existing out.zip is removed first, since zip would update it instead of writing a new
  // archive. It lies outside the zipped folder, so it cannot become one of its own entries.
  const double theirsSave = BestOf(
      3, [&] { fs::remove(out); },
      [&] {
        if (plain == nullptr || plain->Save(unzippedFile.ref) == 0) return false;
        return zx::bench::Measure({"sh", "-c", "cd '" + unzipped.string() + "' && zip -q -r -6 '" + out.string() + "' ."})
            .ok;
      },
      [] {});

  std::printf("packed project of 200 pages x 20 objects: %ju bytes (zip %ju bytes)\n",
              static_cast<uintmax_t>(fs::file_size(packed)), static_cast<uintmax_t>(fs::file_size(zip)));
  std::printf("%-36s %9s\n", "", "seconds");
  std::printf("%-36s %9.3f\n", "OpenProject", ours);
  std::printf("%-36s %9.3f\n", "unzip + engine open", theirs);
  std::printf("%-36s %9.3f\n", "SaveProject(null, null, 13)", oursSave);
  std::printf("%-36s %9.3f\n", "  SavePeProject alone", engineOnly);
  std::printf("%-36s %9.3f\n", "  SaveProject(null, null, 4)", withPreview);
  std::printf("%-36s %9.3f\n", "  SaveProject(null, null, 1)", withPack);
  std::printf("%-36s %9.3f\n", "  PackProject alone", packOnly);
  std::printf("%-36s %9.3f\n", "  page 0 rendered at 640", renderOnly);
  std::printf("%-36s %9.3f\n", "engine save + zip -r -6", theirsSave);
  std::printf("%-36s %9.3f\n", "  engine save alone", engineSave);
  // Above 1 means the project object is faster: 0.9 s for the tools against 1.0 s for ours gives
  // 0.90, which meets the goal.
  std::printf("speed ratio (their time / our time, goal >= 0.8): open %.2f, save %.2f\n", theirs / ours,
              theirsSave / oursSave);

  // The projects are released before the library, and the folder they worked in is deleted last.
  if (plain != nullptr) plain->Release();
  project->Release();
  lib->Release();
  fs::remove_all(folder);
  return 0;
}
