// Walking a 200-page project (20 objects a page) through the project model:
// the recursive listing, then for every object its wrapper from the kind
// dispatch, the photo test, one property read and the release; beside the
// same walk straight through the engine's positions (children, layer,
// user-data read and a search in its text) in the same run. Prints both
// times (best of five) and the ratio.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "EngineLoader.h"
#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4PrjLib.h"
#include "project/PzPrjObj.h"
#include "testing/FrameworkDouble.h"

namespace {

using namespace PubVorPE;

// Takes three bytes at a time into the 24-bit n and emits it as four 6-bit indexes into k, with
// '=' for each missing byte. The single byte "M" (0x4D) gives n = 0x4D0000, indexes 19 and 16,
// hence "TQ==". Empty input gives an empty string.
std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t comes before the shift because a plain char of 0x80 or more may be
    // negative and would spread its sign over the higher bits of n.
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[n & 63] : '=';
  }
  return out;
}

// Builds 200 pages of 20 objects, 4000 in all. The flag iscooperatorpic is o % 2, so 10 objects a
// page carry 1 and a full walk should count 2000 cooperators.
std::string ProjectXml() {
  std::string xml = "<vortalpe version=\"1\">";
  for (int p = 0; p < 200; ++p) {
    xml += "<page id=\"p" + std::to_string(p) + "\" width=\"3000\" height=\"2000\" rect=\"0,0,3000,2000\">";
    for (int o = 0; o < 20; ++o) {
      // The text starts after 1068 zero bytes; DirectWalk skips the same number, so the two must
      // change together.
      std::string user(1068, '\0');
      user += zx::WideToUtf16Le(L"[other]\nk=v\n[sec]\nLayerOriFile=/photos/src" + std::to_wstring(o) +
                                L".jpg\niscooperatorpic=" + std::to_wstring(o % 2) + L"\n");
      // Two zero bytes end the UTF-16 text with a null character.
      user += std::string(2, '\0');
      const char* id = o % 5 == 0 ? "cl" : "photo";
      xml += std::string("<object id=\"") + id + "\" flag=\"1\" user=\"" + Base64(user) + "\"><t w=\"0.1\" h=\"0.1\"/>" +
             "<layer kind=\"200\" file=\"/photos/p" + std::to_string(o) + ".jpg\"/><mask kind=\"400\"/></object>";
    }
    xml += "</page>";
  }
  return xml + "</vortalpe>";
}

// Runs the step again from scratch each time, so a step that counts must reset its own counters.
// With no runs it returns the starting 1e9.
double BestOf(int runs, const std::function<void()>& step) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The direct walk: children, layer, user data and the key in its text.
void DirectWalk(IElement* element, long& photos, long& cooperators) {
  // Depth first, adding to the caller's counters without resetting them, so one pair of counters
  // can serve all pages.
  const int32_t count = element->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = element->GetChild(i);
    if (child == nullptr) continue;
    if (ILayer* layer = child->GetLayer()) {
      if (child->GetVisible() != 0 && child->GetUserFlag() != 0) ++photos;
      layer->Release();
    }
    // The first call, with null, only asks for the length; the second fills the buffer sized from
    // it.
    const int32_t length = child->GetUserData(nullptr);
    // A negative length is clamped to 0, as it would turn into a huge size_t.
    std::string bytes(static_cast<size_t>(std::max(length, 0)), '\0');
    tagPEBlob blob;
    blob.length = length;
    blob.data = bytes.data();
    child->GetUserData(&blob);
    // Keeps substr within range and skips user data that has no text after the 1068 bytes.
    if (bytes.size() > 1068) {
      const std::wstring text = zx::Utf16LeToWide(bytes.substr(1068));
      const size_t at = text.find(L"iscooperatorpic=");
      // 16 is the length of "iscooperatorpic=", so the number is read right behind the key and
      // wcstol stops at the line end.
      if (at != std::wstring::npos && std::wcstol(text.c_str() + at + 16, nullptr, 10) != 0) ++cooperators;
    }
    DirectWalk(child, photos, cooperators);
    if (child->CarriesPage() != 0)
      if (IPage* carried = child->GetCarriedPage()) {
        DirectWalk(carried, photos, cooperators);
        carried->Release();
      }
    child->Release();
  }
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zx_project_obj_bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "bench.prj";
  if (!zx::ReplaceFileAtomically(file, vortalpe::FileFromXml(ProjectXml()))) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  zx::bench::EngineLoader loader;
  zx::testing::FrameworkDouble frameWork;
  frameWork.loader = &loader;
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(&frameWork, &lib) != 0) return 1;
  IProject* project = OpenPeprj(file.wstring().c_str());
  if (project == nullptr) {
    std::fprintf(stderr, "the engine did not open the project\n");
    lib->Release();
    return 1;
  }

  long modelPhotos = 0, modelCooperators = 0, objects = 0;
  const double model = BestOf(5, [&] {
    // Reset on each run, so the printed counts are those of one walk and not of five.
    modelPhotos = modelCooperators = 0;
    PH::ObjList all;
    objects = PH::EnumPrjObjsRecursive(project, all);
    for (IObject* object : all) {
      IPzPrjObjBase* wrapper = CreatePz4PrjObj(object, 1);
      modelPhotos += wrapper->IsPhotoObj();
      // The comparison adds 0 or 1 whatever the value, as the direct walk does.
      modelCooperators += wrapper->GetPropInt(L"iscooperatorpic", 0) != 0;
      wrapper->Release();
    }
  });
  long directPhotos = 0, directCooperators = 0;
  const double direct = BestOf(5, [&] {
    directPhotos = directCooperators = 0;
    const int32_t pages = project->GetPageCount();
    for (int32_t p = 0; p < pages; ++p) {
      IPage* page = project->GetPage(p);
      DirectWalk(page, directPhotos, directCooperators);
      page->Release();
    }
  });

  std::printf("objects: %ld; photos %ld / %ld, cooperator pictures %ld / %ld\n", objects, modelPhotos, directPhotos,
              modelCooperators, directCooperators);
  std::printf("project model walk: %.4f s\n", model);
  std::printf("direct engine walk: %.4f s\n", direct);
  // Above 1 the model is the faster one: 0.02 s direct against 0.04 s model prints 0.50.
  std::printf("speed ratio (direct time / model time): %.2f (goal at least 0.5)\n", direct / model);
  project->Release();
  lib->Release();
  std::filesystem::remove_all(folder);
  // Only the cooperator counts decide the exit status; differing photo counts or a ratio below the
  // goal are just printed.
  return modelCooperators == directCooperators ? 0 : 1;
}
