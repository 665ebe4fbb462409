// The print package builder on a whole project, beside the tools a user
// would otherwise use, in the same run:
//   bundlo-tool export PROJECT   beside   cp PICTURES FOLDER, tar -cf ARCHIVE FOLDER,
//                                         cat PREVIEW ARCHIVE > OUT
// The project has `pages` pages of 1,000 x 1,000, each with four clip arts
// showing their own ~1 MiB JPEG and one text. Pauses are scaled to 0. Prints
// both times, the ratio (their time / ours; 1.0: as fast) and our peak
// resident memory, then the time per text object (the same project with and
// without its texts) and per 12-megapixel photo (a project of photos, each
// cut and resampled, against the same project of empty pages).
//
//   bundlo_project_bench [pages] [work folder]   (default 100 pages under the temporary folder)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BenchSupport.h"
#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"

namespace fs = std::filesystem;
using namespace PubVorPE;
using zx::bench::Measure;
using zx::bench::Run;

namespace {

// A noisy picture written as JPEG (quality 95).
bool WriteJpeg(const fs::path& path, int w, int h, uint32_t seed) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  std::string rows(static_cast<size_t>(w) * h * 3, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < rows.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rows[i] = static_cast<char>((i / 3 % w) / 4 + (x & 63));
  }
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
  LUMO_FILE_RECORD file{};
  path.wstring().copy(file.path, 259);
  LUMO_JPEG_OPTIONS jpeg{0, 95};
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_JPEG;
  request.formatOptions = &jpeg;
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

// Writes the XML as a project of module 150 through the engine.
bool WriteProject(const fs::path& path, const std::string& pages) {
  const std::string xml = "<?xml version=\"1.0\"?><vortalpe version=\"1\">" + pages + "</vortalpe>";
  if (!zx::ReplaceFileAtomically(path, vortalpe::FileFromXml(xml))) return false;
  IPeEngine* engine = nullptr;
  VorPE_CreateProject(&CLSID_VortalPE, &engine);
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(path.wstring().c_str());
  IProject* project = engine->Open(ref);
  bool ok = false;
  if (project) {
    project->SetProperty(L"ModuleID", L"150");
    project->SetProperty(L"papername", L"A4");
    project->StoreProperties();
    ok = project->Save(ref) == 1;
    project->Release();
  }
  Lumo0FSRRelease(ref);
  engine->Release();
  return ok;
}

std::string Page(int i, const std::string& objects) {
  return "<page id=\"p" + std::to_string(i) + "\" width=\"1000\" height=\"1000\">" + objects + "</page>";
}

const char* kText = "<object id=\"words\"><t x=\"0\" y=\"0.4\" w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/>"
                    "<text>A summer by the sea</text></layer></object>";

Run Export(const fs::path& project, const std::vector<std::string>& env) {
  Run best;
  for (int i = 0; i < 2; ++i) {
    fs::path package = project;
    fs::remove(package.replace_extension(".jpg"));
    const Run run = Measure({BUNDLO_TOOL, "export", project.string()}, env);
    if (!run.ok) std::fprintf(stderr, "export failed: %s\n", project.string().c_str());
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path root = base / ("bundlo_project_bench." + std::to_string(::getpid()));
  const fs::path pictures = root / "pictures";
  fs::create_directories(pictures);
  fs::create_directories(root / "zroot" / "Temp");

  // One ~1 MiB JPEG; every clip art gets its own copy with a tail of its own
  // (decoders stop at the end of the picture).
  const fs::path seed = root / "seed.jpg";
  if (!WriteJpeg(seed, 1100, 1000, 88172645u)) return 1;
  const std::string seedBytes = *zx::ReadWholeFile(seed);
  std::string withTexts, withoutTexts;
  for (int p = 0; p < pages; ++p) {
    std::string objects;
    for (int k = 0; k < 4; ++k) {
      const fs::path picture = pictures / ("clip" + std::to_string(p * 4 + k) + ".jpg");
      std::ofstream(picture, std::ios::binary) << seedBytes << "page " << p << " clip " << k;
      objects += "<object id=\"cl\" flag=\"1\"><t x=\"" + std::to_string(-0.3 + 0.2 * k) +
                 "\" w=\"0.18\" h=\"0.18\"/><layer kind=\"200\" file=\"" + picture.string() + "\"><t/></layer></object>";
    }
    withTexts += Page(p, objects + kText);
    withoutTexts += Page(p, objects);
  }
  const fs::path book = root / "book" / "Summer.prj", plain = root / "plain" / "Summer.prj";
  fs::create_directories(book.parent_path());
  fs::create_directories(plain.parent_path());
  if (!WriteProject(book, withTexts) || !WriteProject(plain, withoutTexts)) return 1;

  // The project model loads the engine by name, found in the program
  // folder once installed; here through the loader's path.
  const std::vector<std::string> env{"ZENTRIX_ROOT=" + (root / "zroot").string(), "ZENTRIX_PERIOD_SCALE=0",
                                     std::string("LD_LIBRARY_PATH=") + VORTALPE_FOLDER};
  const Run ours = Export(book, env);

  // Theirs: the pictures copied into a new folder, archived, and the archive
  // put behind a preview.
  const fs::path preview = root / "preview.jpg";
  fs::copy_file(seed, preview);
  Run theirs;
  for (int i = 0; i < 2; ++i) {
    const fs::path folder = root / "copy", archive = root / "copy.tar", out = root / "theirs.jpg";
    fs::remove_all(folder);
    fs::remove(archive);
    fs::remove(out);
    fs::create_directories(folder);
    const Run cp = Measure({"sh", "-c", "cp \"$0\"/* \"$1\"", pictures.string(), folder.string()});
    const Run tar = Measure({"tar", "-cf", archive.string(), "-C", folder.string(), "."});
    const Run cat = Measure({"sh", "-c", "cat \"$0\" \"$1\" > \"$2\"", preview.string(), archive.string(), out.string()});
    Run all;
    all.seconds = cp.seconds + tar.seconds + cat.seconds;
    all.ok = cp.ok && tar.ok && cat.ok;
    if (i == 0 || all.seconds < theirs.seconds) theirs = all;
  }
  std::printf("export: bundlo-tool %.3f s  cp + tar -cf + cat %.3f s  ratio %.2f  peak %ld KiB  (%d pages, %d clip arts, %d texts)\n",
              ours.seconds, theirs.seconds, theirs.seconds / ours.seconds, ours.peakKiB, pages, pages * 4, pages);

  const Run noTexts = Export(plain, env);
  std::printf("text object: %.2f ms each (%.3f s with texts, %.3f s without)\n",
              (ours.seconds - noTexts.seconds) * 1000.0 / pages, ours.seconds, noTexts.seconds);

  // Photos: 12 MP JPEGs as wide as the paper, masked to their middle.
  const int photos = 5;
  std::string photoPages, emptyPages;
  for (int p = 0; p < photos; ++p) {
    const fs::path picture = pictures / ("photo" + std::to_string(p) + ".jpg");
    if (!WriteJpeg(picture, 4000, 3000, 2463534242u + p)) return 1;
    photoPages += Page(p, "<object id=\"photo\" flag=\"1\"><t w=\"1\" h=\"1\"/><layer kind=\"200\" file=\"" + picture.string() +
                              "\"><t w=\"1\" h=\"0.75\"/></layer><mask kind=\"400\"><t w=\"0.6\" h=\"0.6\"/></mask></object>");
    // The baseline: the same pages, each with one small clip art (one file).
    emptyPages += Page(p, "<object id=\"cl\" flag=\"1\"><t w=\"0.1\" h=\"0.1\"/><layer kind=\"200\" file=\"" +
                              (pictures / "clip0.jpg").string() + "\"><t/></layer></object>");
  }
  const fs::path photoBook = root / "photos" / "Photos.prj", emptyBook = root / "empty" / "Photos.prj";
  fs::create_directories(photoBook.parent_path());
  fs::create_directories(emptyBook.parent_path());
  if (!WriteProject(photoBook, photoPages) || !WriteProject(emptyBook, emptyPages)) return 1;
  const Run withPhotos = Export(photoBook, env), emptyRun = Export(emptyBook, env);
  std::printf("12 MP photo: %.1f ms each (%d photos: %.3f s, the pages without them %.3f s)  peak %ld KiB\n",
              (withPhotos.seconds - emptyRun.seconds) * 1000.0 / photos, photos, withPhotos.seconds, emptyRun.seconds,
              withPhotos.peakKiB);
  const bool ok = ours.ok && noTexts.ok && withPhotos.ok && emptyRun.ok;
  // A failed run (or BUNDLO_BENCH_KEEP set) leaves its folder for a look.
  if (ok && !std::getenv("BUNDLO_BENCH_KEEP")) fs::remove_all(root);
  else std::fprintf(stderr, "kept %s\n", root.string().c_str());
  return ok ? 0 : 1;
}
