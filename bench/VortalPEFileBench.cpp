// Saving and loading a 201-page project (20 objects a page, 1 KiB of user
// data each) with the project engine, beside the same XML written with
// libxml2's text writer, deflated by zlib and fsynced, then read, inflated
// and parsed by libxml2, in the same run. Prints times, ratios and peak
// memory (the rise of the resident high-water mark during each step).
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/FileIo.h"
#include "platform/vortalpe/PropertyBlock.h"
#include "platform/vortalpe/PubVorPE.h"

namespace {

using namespace PubVorPE;

// Returns the number after `field` on the first line of /proc/self/status that starts with it.
// stol skips the padding and stops at the unit, so "VmRSS:    5120 kB" gives 5120. `field` must
// include the colon, or the conversion would meet it before any digit. With no matching line the
// result is 0.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

struct Result {
  double seconds = 0;
  long peakKb = 0;
};

// Best of three, with the peak of the first run.
Result Time(const std::function<void()>& step) {
  Result best{1e9, 0};
  for (int i = 0; i < 3; ++i) {
    // The temporary stream closes at the end of this statement, so the reset has reached the
    // kernel before the baseline below is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    step();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best.seconds = std::min(best.seconds, s);
    // Read after the clock has stopped, so that parsing /proc is not timed. Later runs may reuse
    // memory the allocator kept from the first, which would make their rise look too small.
    if (i == 0) best.peakKb = StatusKb("VmHWM:") - before;
  }
  return best;
}

// Owns one file reference for the length of a scope. Copying an FsRef would release the same
// reference twice.
struct FsRef {
  explicit FsRef(const std::filesystem::path& path) : ref(Lumo0FSRCreateWithPath(path.wstring().c_str())) {}
  ~FsRef() { Lumo0FSRRelease(ref); }
  OpacLumoFSRef* ref;
};

// The "tree" chunk's XML, inflated, out of a saved project file.
std::string TreeXml(const std::string& file) {
  // The entry count sits at byte 28 and the 8-byte entries (tag, offset) start at byte 32. Numbers
  // are big-endian.
  const uint32_t n = vortalpe::GetBe32(file.data() + 28);
  for (uint32_t i = 0; i < n; ++i) {
    const char* entry = file.data() + 32 + 8 * i;
    if (vortalpe::GetBe32(entry) != vortalpe::Tag("tree")) continue;
    // Offsets count from the end of the directory: with one entry the chunk data starts at 32 + 8
    // = 40, so a tree at offset 0 has its 16-byte header at 40 and its stream at 56.
    const char* tree = file.data() + 32 + 8 * n + vortalpe::GetBe32(entry + 4);
    // The header's third word is the inflated length. uncompress cannot grow its output, so the
    // string gets its full size first.
    std::string xml(vortalpe::GetBe32(tree + 8), '\0');
    uLongf length = xml.size();
    // Runs to the end of the file, not of the chunk; zlib stops at the end of its stream, so later
    // chunks do no harm.
    const uLong compressed = file.size() - static_cast<size_t>(tree + 16 - file.data());
    if (uncompress(reinterpret_cast<Bytef*>(xml.data()), &length, reinterpret_cast<const Bytef*>(tree + 16), compressed) != Z_OK)
      return {};
    return xml;
  }
  return {};
}

// Copies `node` and its following siblings to the writer, looping over siblings and recursing into
// children, so stack depth follows the nesting and not the page count. Node types other than text
// and elements are dropped.
void WriteNode(xmlTextWriterPtr w, xmlNode* node) {
  for (; node; node = node->next) {
    if (node->type == XML_TEXT_NODE) {
      // The tree holds decoded text; the writer escapes it again, so "&" goes out as "&amp;".
      xmlTextWriterWriteString(w, node->content);
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    xmlTextWriterStartElement(w, node->name);
    for (xmlAttr* a = node->properties; a; a = a->next) {
      // An attribute's value is a list of nodes. This call joins them into a new string, which has
      // to go back through xmlFree.
      xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
      xmlTextWriterWriteAttribute(w, a->name, v);
      xmlFree(v);
    }
    WriteNode(w, node->children);
    xmlTextWriterEndElement(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 201;
  // The process id keeps two runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("vortalpe_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  // The project: pages of 20 objects, 1 KiB of user data on each.
  std::string xml = "<vortalpe version=\"1\">";
  for (int p = 0; p < pages; ++p) {
    xml += "<page id=\"page" + std::to_string(p) + "\" width=\"3000\" height=\"2000\">";
    for (int o = 0; o < 20; ++o)
      xml += "<object id=\"o" + std::to_string(o) + "\"><t x=\"0.1\" y=\"0.2\" w=\"0.3\" h=\"0.4\"/>"
             "<layer kind=\"200\"><t/></layer><mask kind=\"400\"><t/></mask></object>";
    xml += "</page>";
  }
  xml += "</vortalpe>";
  std::string tree;
  // The 16-byte chunk header that TreeXml steps over: the third word is the XML's length, the
  // fourth its CRC-32. The XML follows without being deflated.
  vortalpe::PutBe32(tree, 1);
  vortalpe::PutBe32(tree, 0);
  vortalpe::PutBe32(tree, static_cast<uint32_t>(xml.size()));
  vortalpe::PutBe32(tree, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()))));
  std::string file = "VortalPE";
  // 8 bytes of name, 4 of number and 12 zeros put the directory at byte 24, which fits the count
  // at byte 28 that TreeXml reads.
  vortalpe::PutBe32(file, 1);
  file.append(12, '\0');
  file += vortalpe::BuildDirectory({{vortalpe::Tag("tree"), 0, static_cast<uint32_t>(tree.size() + xml.size())}});
  file += tree + xml;
  zx::ReplaceFileAtomically(folder / "plain.prj", file);

  IPeEngine* engine = nullptr;
  VorPE_CreateProject(&CLSID_VortalPE, &engine);
  FsRef plainRef(folder / "plain.prj"), savedRef(folder / "project.cft");
  IProject* project = engine->Open(plainRef.ref);
  if (!project) return 1;
  const std::string user(1024, 'u');
  for (int p = 0; p < project->GetPageCount(); ++p) {
    IPage* page = project->GetPage(p);
    for (int o = 0; o < page->GetChildCount(); ++o) {
      IObject* object = page->GetChild(o);
      tagPEBlob blob;
      blob.length = static_cast<int32_t>(user.size());
      // The blob only points at `user`, which outlives both loops.
      blob.data = const_cast<char*>(user.data());
      object->SetUserData(&blob);
      object->Release();
    }
    page->Release();
  }
  project->SetProperty(L"ModuleID", L"150");

  auto engineSaveStep = [&] { project->Save(savedRef.ref); };
  // Releasing the project belongs to the timed step, as freeing the document does in
  // directLoadStep.
  auto engineLoadStep = [&] {
    IProject* loaded = engine->Open(savedRef.ref);
    if (loaded) loaded->Release();
  };
  // An untimed save: TreeXml below needs project.cft to exist.
  engineSaveStep();

  // The same XML through libxml2 directly.
  const std::string engineXml = TreeXml(*zx::ReadWholeFile(folder / "project.cft"));
  // XML_PARSE_HUGE lifts the parser's built-in size limits. `source` stays alive through the
  // rounds, because directSaveStep walks it on each run.
  xmlDocPtr source = xmlReadMemory(engineXml.data(), static_cast<int>(engineXml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
  const auto direct = folder / "direct.xml.z";
  auto directSaveStep = [&] {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr);
    WriteNode(w, xmlDocGetRootElement(source));
    xmlTextWriterEndDocument(w);
    // Freeing the writer flushes what it still holds into `buffer`, so the length and content are
    // taken only afterwards. The buffer itself remains to be freed here.
    xmlFreeTextWriter(w);
    // The worst-case size; compress then replaces it with the real one, and just that many bytes
    // are written.
    uLongf size = compressBound(static_cast<uLong>(xmlBufferLength(buffer)));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, xmlBufferContent(buffer), static_cast<uLong>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    const int fd = open(direct.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!write(fd, packed.data(), size);
    // Without this the time could end while the data is still in the page cache.
    fsync(fd);
    close(fd);
  };
  auto directLoadStep = [&] {
    const auto packed = *zx::ReadWholeFile(direct);
    // The writer's text can be longer than engineXml, for example by its 39-byte XML declaration
    // and newline, hence the spare 64 bytes. Afterwards `size` is the real length, which keeps the
    // unused tail from the parser.
    uLongf size = engineXml.size() + 64;
    std::string text(size, '\0');
    uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(size), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlFreeDoc(doc);
  };
  // The sides take turns, so that a change in the machine's load falls on
  // both; each keeps its best time and the peak of its first run.
  Result engineSave, engineLoad, directSave, directLoad;
  // Round 0 is taken as it comes, since the default of 0 seconds would otherwise beat every real
  // time.
  auto keep = [](Result& best, const Result& run, int round) {
    if (round == 0 || run.seconds < best.seconds) best.seconds = run.seconds;
    if (round == 0) best.peakKb = run.peakKb;
  };
  // Three rounds of Time's three runs make nine runs a step. Each save comes before its load,
  // since directLoadStep reads the file directSaveStep wrote.
  for (int round = 0; round < 3; ++round) {
    keep(engineSave, Time(engineSaveStep), round);
    keep(directSave, Time(directSaveStep), round);
    keep(engineLoad, Time(engineLoadStep), round);
    keep(directLoad, Time(directLoadStep), round);
  }
  xmlFreeDoc(source);

  std::printf("project of %d pages x 20 objects, 1 KiB user data each; file %ju bytes, XML %zu bytes\n", pages,
              static_cast<uintmax_t>(std::filesystem::file_size(folder / "project.cft")), engineXml.size());
  std::printf("%-28s %9s %9s\n", "", "seconds", "peak MiB");
  auto row = [](const char* name, const Result& r) { std::printf("%-28s %9.3f %9.1f\n", name, r.seconds, r.peakKb / 1024.0); };
  row("engine save", engineSave);
  row("libxml2 writer+zlib+fsync", directSave);
  row("engine load", engineLoad);
  row("zlib+libxml2 parse", directLoad);
  // Above 1 the engine is the faster: 0.40 s direct against 0.50 s for the engine gives 0.80.
  std::printf("speed ratio (direct time / engine time, goal >= 0.8): save %.2f, load %.2f\n",
              directSave.seconds / engineSave.seconds, directLoad.seconds / engineLoad.seconds);

  project->Release();
  engine->Release();
  std::filesystem::remove_all(folder);
  return 0;
}
