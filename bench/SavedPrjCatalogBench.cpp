// The saved-project catalogue. First, Refresh and ListProjects over 1,000
// packed projects with their ".info" files, beside reading the same files
// with libxml2 and stat in the same run. Second, the ".info" writer over 50
// packed 20-page projects, beside unzip and the engine's open of each
// project. Prints the times and the ratios (the other side's time over ours).
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/XmlFile.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4PrjCatalog.h"
#include "project/Pz4PrjLib.h"
#include "project/Pz4ZPrjMgr.h"
#include "testing/CatalogDouble.h"
#include "testing/FrameworkDouble.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Hands out the engine library at ZX_BENCH_ENGINE whatever name is asked for. WriterPart sets it
// on its framework double before the project library is created.
class EngineLoader final : public IPz4LibLoader {
 public:
  intptr_t LoaderSlot0() override { return 0; }
  intptr_t LoaderSlot1() override { return 0; }
  intptr_t LoaderSlot2() override { return 0; }
  intptr_t LoaderSlot3() override { return 0; }
  // RTLD_NOW resolves the engine's functions during the load, so a missing symbol gives a null
  // handle here rather than a failure in the middle of a timed run.
  HMODULE LoadLib(const wchar_t*) override { return dlopen(ZX_BENCH_ENGINE, RTLD_NOW | RTLD_LOCAL); }
  // dlclose gives 0 on success, so the comparison turns that into 1, and a failure into 0.
  int32_t FreeLib(HMODULE module) override { return dlclose(module) == 0; }
};

// Counts the ".info" files the writer reports.
class CountingFrameWork final : public zx::testing::FrameworkDouble {
 public:
  // The count changes under the same mutex that WaitFor holds while testing it, so a report
  // arriving between the test and the sleep is not lost.
  void OnCatalogInfoWritten() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++written;
    changed.notify_all();
  }
  // Returns at once when the count has already been reached, and false after five minutes. The
  // count is a running total that is not reset, so a second wait would have to ask for the sum.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(5), [&] { return written >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int written = 0;
};

// The file's modification time in local time as 14 digits: 5 March 2024, 07:08:09 gives
// 20240305070809. The zeroed struct makes a failed stat yield the epoch instead of stray memory.
std::string Stamp(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// The ".info" as the writer makes it: UTF-16 with its mark.
void WriteInfo(const fs::path& project, int index) {
  // The project file has to be on disk before this point, because its modification time goes into
  // TimeStamp.
  const std::wstring xml = L"<?xml version='1.0' encoding='UTF-16'?>\n<?xml-stylesheet type='text/xml' href='dom.xsl'?>\n"
                           L"<Info><ProdID>" + std::to_wstring(index) + L"</ProdID><PageNum>20</PageNum><ModuleID>93"
                           L"</ModuleID><PrjPath>" + zx::Utf8ToWide(project.string()) +
                           L"</PrjPath><TemplatePath>Contents/t.prj</TemplatePath><TimeStamp>" +
                           zx::Utf8ToWide(Stamp(project)) + L"</TimeStamp></Info>\n";
  // Only the extension changes, so project7.zcft is described by project7.info in the same folder.
  fs::path info = project;
  info.replace_extension(".info");
  WriteFile(info, "\xFF\xFE" + zx::WideToUtf16Le(xml));
}

// What a program without the catalogue does: stat each project and parse
// its ".info" with libxml2, reading the six fields.
long ReadDirectly(const std::vector<fs::path>& projects) {
  // Counts the element children that were read: six for each project, so 6,000 for the 1,000
  // projects of ListPart. A project without its file or with an unreadable ".info" adds nothing.
  long fields = 0;
  for (const fs::path& project : projects) {
    struct stat st {};
    if (::stat(project.c_str(), &st) != 0) continue;
    fs::path info = project;
    info.replace_extension(".info");
    xmlDocPtr doc = xmlReadFile(info.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) continue;
    for (xmlNodePtr child = xmlDocGetRootElement(doc)->children; child != nullptr; child = child->next) {
      // The line break text that libxml2 may keep between elements is not a field.
      if (child->type != XML_ELEMENT_NODE) continue;
      // The content comes back as a fresh copy owned by the caller, separate from the tree, so it
      // is freed here and the tree after the loop.
      xmlChar* text = xmlNodeGetContent(child);
      fields += text != nullptr;
      xmlFree(text);
    }
    xmlFreeDoc(doc);
  }
  return fields;
}

// Ten objects to a page, so 20 pages hold 200. The object ids o0 to o9 start again on every page.
std::string ProjectXml(int pages) {
  std::string xml = "<vortalpe version=\"1\">";
  for (int p = 0; p < pages; ++p) {
    xml += "<page id=\"Page\" width=\"3000\" height=\"2000\" rect=\"0,0,3000,2000\">";
    for (int o = 0; o < 10; ++o)
      xml += "<object id=\"o" + std::to_string(o) + "\" flag=\"1\"><layer kind=\"200\"/></object>";
    xml += "</page>";
  }
  return xml + "</vortalpe>";
}

// A JPEG shell with no picture: start marker, one comment segment, end marker. The segment length
// 0x0102 is 258, its own two bytes plus the 256 filler characters, so the two have to change
// together.
const std::string kPreview = std::string("\xFF\xD8\xFF\xFE\x01\x02", 6) + std::string(256, 'c') + "\xFF\xD9";

}  // namespace

int ListPart(const fs::path& folder);
int WriterPart(const fs::path& root, const fs::path& folder);

int main() {
  // The process id keeps two benches running at once out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("catalog-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
  const fs::path folder = root / "Documents" / "My Craftory";
  fs::create_directories(folder);

  // The writer part goes first because both parts share this folder and it empties the folder when
  // it succeeds. If it fails, the listing is skipped, and the root is still removed below.
  const int result = WriterPart(root, folder) != 0 ? 1 : ListPart(folder);
  fs::remove_all(root);
  return result;
}

int ListPart(const fs::path& folder) {
  // ---- Refresh and ListProjects over 1,000 described projects ----
  std::vector<fs::path> projects;
  for (int i = 0; i < 1000; ++i) {
    const fs::path project = folder / ("project" + std::to_string(i) + ".zcft");
    // The preview bytes alone stand in for a packed project here; the details to be listed are in
    // the ".info" beside it.
    WriteFile(project, kPreview);
    WriteInfo(project, i);
    projects.push_back(project);
  }
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(nullptr, &lib) != 0 || lib == nullptr) return 1;
  IPz4PrjCatalog* catalog = lib->GetPz4PrjCatalog();
  zx::testing::ServiceSourceDouble source;
  zx::testing::ContentPrjServiceDouble service;
  source.service = &service;
  catalog->SetServiceSource(&source);

  // Refresh reads every ".info" once into the cache (first run of a process).
  auto start = Clock::now();
  const int32_t refreshed = catalog->Refresh();
  const double refresh = Since(start);
  auto direct = Clock::now();
  ReadDirectly(projects);
  const double directOnce = Since(direct);

  double list = 1e9, directList = 1e9;
  size_t listed = 0;
  for (int round = 0; round < 5; ++round) {
    // A new vector each round keeps the listed count to one call's items rather than a sum over
    // five.
    std::vector<IPz4PrjCatalogItem*> items;
    start = Clock::now();
    catalog->ListProjects(items);
    list = std::min(list, Since(start));
    listed = items.size();
    // The items are released outside the timed stretch, so the figure covers the listing alone.
    for (IPz4PrjCatalogItem* item : items) item->Release();
    // The direct reading alternates with the listing inside each round, so a change in machine
    // load touches both best times.
    direct = Clock::now();
    ReadDirectly(projects);
    directList = std::min(directList, Since(direct));
  }
  std::printf("1,000 described projects (Refresh result %d, %zu listed)\n", refreshed, listed);
  std::printf("  Refresh (cold cache): %.4f s; libxml2 + stat: %.4f s; ratio %.2f\n", refresh, directOnce,
              directOnce / refresh);
  // Above 1 the catalogue is faster: 0.010 s direct against 0.020 s listed prints 0.50, just
  // meeting the goal.
  std::printf("  ListProjects (best of 5): %.4f s; libxml2 + stat: %.4f s; ratio %.2f (goal at least 0.5)\n", list,
              directList, directList / list);
  // The source and its service are locals of this function, so the catalogue is detached from them
  // before they go.
  catalog->SetServiceSource(nullptr);
  lib->Release();
  return 0;
}

int WriterPart(const fs::path& root, const fs::path& folder) {
  IPz4PrjLib* lib = nullptr;
  IPz4PrjCatalog* catalog = nullptr;
  auto start = Clock::now();
  // ---- The writer over 50 packed 20-page projects ----
  EngineLoader loader;
  CountingFrameWork frameWork;
  zx::testing::ProductLookupDouble lookup;
  // The framework double keeps plain pointers to these locals, so they have to stay alive as long
  // as the library uses it.
  frameWork.loader = &loader;
  frameWork.productLookup = &lookup;
  if (fnPz4PrjInit(&frameWork, &lib) != 0 || lib == nullptr) return 1;
  CPZ4ZPrjMgr* manager = lib->GetPz4ZPrjMgr();
  const fs::path scratch = root / "scratch";
  std::vector<fs::path> zips;
  for (int i = 0; i < 50; ++i) {
    const std::string stem = "book" + std::to_string(i);
    const fs::path work = scratch / stem;
    fs::create_directories(work);
    WriteFile(work / (stem + ".cft"), vortalpe::FileFromXml(ProjectXml(20)));
    WriteFile(work / "preview.jpg", kPreview);
    if (manager == nullptr ||
        manager->PackProject((work / (stem + ".cft")).wstring().c_str(), (folder / (stem + ".zcft")).wstring().c_str()) == 0) {
      std::fprintf(stderr, "cannot pack %s\n", stem.c_str());
      return 1;
    }
    // The archive lies beside the work folder, not in it, so zip does not meet its own output.
    const fs::path zip = scratch / (stem + ".zip");
    // Zipping from inside the folder stores bare names, which is why book7.cft is found directly
    // under its unzip folder later.
    if (!zx::bench::Measure({"sh", "-c", "cd '" + work.string() + "' && zip -q -r '" + zip.string() + "' ."}).ok)
      return 1;
    zips.push_back(zip);
  }
  catalog = lib->GetPz4PrjCatalog();
  start = Clock::now();
  catalog->Refresh();
  // The clock stops at the fiftieth report from the writer, not when Refresh returns.
  if (!frameWork.WaitFor(50)) {
    std::fprintf(stderr, "the writer did not finish\n");
    lib->Release();
    return 1;
  }
  const double writer = Since(start);

  start = Clock::now();
  // One project after another, with the start of an unzip process included in each turn.
  for (size_t i = 0; i < zips.size(); ++i) {
    const fs::path out = scratch / ("unzipped" + std::to_string(i));
    if (!zx::bench::Measure({"unzip", "-q", "-o", zips[i].string(), "-d", out.string()}).ok) return 1;
    const fs::path cft = out / ("book" + std::to_string(i) + ".cft");
    PubVorPE::IProject* project = OpenPeprj(cft.wstring().c_str());
    if (project == nullptr) return 1;
    project->Release();
  }
  const double baseline = Since(start);
  // With the baseline at 4 s and the writer at 5 s this prints 0.80, the lowest ratio that meets
  // the goal.
  std::printf("writer over 50 packed 20-page projects: %.4f s; unzip + engine open: %.4f s; ratio %.2f (goal at "
              "least 0.8)\n",
              writer, baseline, baseline / writer);
  // Released while the framework, loader and lookup doubles still exist, since they are destroyed
  // on return.
  lib->Release();
  // The projects go: the listing part counts only its own.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
  return 0;
}
