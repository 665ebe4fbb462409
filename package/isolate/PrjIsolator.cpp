/*
 * Walks the objects of an opened project, hands each to _ProcessOnePeObj and saves the changed
 * project beside its "Contents" folder. The name counter runs through the whole walk, and the copy
 * map is emptied at the start of a run, so copies are shared within one run but not between runs.
 * The text prototype lasts as long as the isolator. The project is changed in place, so even a
 * cancelled run can leave it altered. Progress goes from 1 to 99 over the objects and to 100 after
 * the save, and a zero answer from the sink ends the run.
 */
#include "isolate/PrjIsolator.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <ctime>
#include <filesystem>
#include <cwchar>
#include <thread>

#include "core/PackLog.h"
#include "core/PZLibContext.h"
#include "isolate/PeObjHelpers.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjLib.h"
#include "util/IniFileReadWrite.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzPath.h"

namespace bundlo {

using namespace PubVorPE;

namespace {

// Cannot clash with a value read from the file, because negative ones are stored as 1.
constexpr int32_t kUnread = -888;
std::atomic<int32_t> g_copyConFiles{kUnread};
std::atomic<TextSeedMaker> g_seedMaker{nullptr};

constexpr size_t kMaxFolderChars = 199;
constexpr size_t kMaxNameChars = 30;
constexpr int32_t kPartnerType = 10003;
constexpr int32_t kBleedModule = 93;

// lstat, so that a link to nothing counts as taken. Otherwise its name would look free and the
// exclusive create would fail on it.
bool Exists(const std::wstring& path) {
  struct stat info {};
  return ::lstat(zx::WideToUtf8(path).c_str(), &info) == 0;
}

// "/p/a.b.cft" gives "a.b" and "/p/.cft" gives ".cft". A path ending in a slash gives an empty
// name.
std::wstring BaseNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name;
}

// Holds a reference for as long as it lives.
struct Held {
  explicit Held(IUnknown* u) : p(u) {
    if (p) p->AddRef();
  }
  // The vectors of Held may move their elements. The emptied one holds null and releases nothing.
  Held(Held&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  Held(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  IUnknown* p;
};

// Points "pic" at the per-user data folder for the time of the save and puts
// its earlier value back whatever the save answered.
class ScopedPicAlias {
 public:
  ScopedPicAlias() {
    const int length = Lumo0TranPathGetFolder(L"pic", nullptr, 0);
    if (length > 0) {
      m_previous.assign(static_cast<size_t>(length) + 1, L'\0');
      Lumo0TranPathGetFolder(L"pic", m_previous.data(), length + 1);
      // The buffer had one character more for the ending zero, which must not stay in the text.
      m_previous.pop_back();
    }
    Lumo0TranPathRegister(L"pic", CPzPath::GetPz4AppDataFolder().c_str());
  }
  // Null is registered when "pic" had no folder before.
  ~ScopedPicAlias() { Lumo0TranPathRegister(L"pic", m_previous.empty() ? nullptr : m_previous.c_str()); }
  ScopedPicAlias(const ScopedPicAlias&) = delete;
  ScopedPicAlias& operator=(const ScopedPicAlias&) = delete;

 private:
  std::wstring m_previous;
};

}  // namespace

int32_t CopyConFilesOnUpload() {
  int32_t value = g_copyConFiles.load();
  if (value != kUnread) return value;
  std::wstring ini = L"Craftory.ini";
  CPzPath::BuildExePath(ini);
  CIniFileReadWrite file;
  file.SetFile(ini.c_str());
  value = file.ReadInt(L"OEM", L"CopyConFilesOnUpload", 1);
  if (value < 0) value = 1;
  g_copyConFiles.store(value);
  return value;
}

void SetCopyConFilesOnUpload(int32_t value) { g_copyConFiles.store(value); }

void SetTextSeedMaker(TextSeedMaker maker) { g_seedMaker.store(maker); }

CPZPrjIsolator::~CPZPrjIsolator() {
  if (m_textSeed) m_textSeed->Release();
}

std::wstring CPZPrjIsolator::SavedProjectPath(const std::wstring& folder, const std::wstring& projectPath) {
  std::wstring name = BaseNameOf(projectPath);
  if (name.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    wchar_t date[40];
    std::swprintf(date, 40, L"%d-%2d-%2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    name = date;
  }
  // The cut comes before the number is added, so a name such as "..._1" may be longer than the
  // limit.
  if (name.size() > kMaxNameChars) name.resize(kMaxNameChars);
  const std::wstring base = folder + L"/" + name;
  std::wstring path = base + L".cft";
  for (int32_t i = 1; Exists(path) && i < kMaxConNumber; ++i) path = base + L"_" + std::to_wstring(i) + L".cft";
  return path;
}

// With the counter at 4 and CON00004.jpg and CON00005.jpg present, a ".jpg" gets CON00006.jpg and
// the counter becomes 7. The test includes the extension, so a CON00004.png would not block it.
// %05d is a minimum width: numbers from 100000 on simply grow longer.
std::wstring CPZPrjIsolator::TakeConName(const std::wstring& contents, int32_t& counter, const std::wstring& extension) {
  wchar_t name[48];
  for (int32_t n = counter; n < kMaxConNumber; ++n) {
    std::swprintf(name, 48, L"/CON%05d", n);
    std::wstring path = contents + name + extension;
    if (Exists(path)) continue;
    counter = n + 1;
    return path;
  }
  return {};
}

int CPZPrjIsolator::_GetMapFile(const std::wstring& source, std::wstring& copy) const {
  const auto it = m_latest.find(zx::FoldCase(source));
  if (it == m_latest.end()) return 0;
  copy = m_copies[it->second].second;
  return 1;
}

void CPZPrjIsolator::_SetMapFile(const std::wstring& source, const std::wstring& copy) {
  std::wstring known;
  if (_GetMapFile(source, known)) LogFormat(L"--Warning: _GetMapFile in _SetMapFile");
  // The list keeps each pair, while the index moves to the newest one, which is what _GetMapFile
  // then finds.
  m_copies.emplace_back(source, copy);
  m_latest[zx::FoldCase(source)] = m_copies.size() - 1;
}

// Made at first use and kept. The returned pointer is borrowed, the reference staying with
// m_textSeed. A failure is not remembered, so the next call tries again.
IObject* CPZPrjIsolator::TextSeed() {
  if (m_textSeed) return m_textSeed;
  IObject* seed = nullptr;
  if (TextSeedMaker maker = g_seedMaker.load()) {
    seed = maker();
  } else if (IPz4PrjLib* lib = CPZLibContext::Instance().GetPrjLib(); !lib) {
    LogFormat(L"--Error: GetDllApp()->GetPrjLib() return NULL");
  } else if (IPz4PrjFactory* factory = lib->GetPz4PrjFactory(); !factory) {
    LogFormat(L"--Error: GetPz4PrjFactory() return NULL");
  } else {
    seed = factory->NewRectObj();
  }
  if (!seed) return nullptr;
  PH::ClearPEObjAllFileName(seed);
  seed->SetID("text2picobj");
  seed->SetKept54(0);
  seed->SetKept56(0);
  m_textSeed = seed;
  return seed;
}

int32_t CPZPrjIsolator::IsolatePrj(IProject* project, const std::wstring& projectPath, const std::wstring& folder,
                                   bool keepGoing) {
  m_copies.clear();
  m_latest.clear();
  if (!project || folder.empty()) return kIsolateNothing;
  if (folder.size() > kMaxFolderChars || !CPzPath::IsPathWritable(folder.c_str())) return kIsolateBadFolder;

  // The plain variant lists every object of the project before anything is made.
  PH::ObjList all;
  // Only this variant refuses a project without objects. The other lists objects page by page and
  // saves an empty project like any other.
  if (!keepGoing) {
    PH::EnumPrjObjsRecursive(project, all);
    if (all.empty()) return kIsolateNothing;
  }
  const std::wstring saved = SavedProjectPath(folder, projectPath);
  const std::wstring contents = folder + L"/Contents";
  std::error_code ec;
  if (!CPzPath::CreateDirTree(contents.c_str()) || !std::filesystem::is_directory(zx::ToPath(contents), ec))
    return kIsolateNoContents;
  if (!Report(1)) return kIsolateCancelled;

  CPEPropertyWrapper properties(project);
  const bool partner = properties.GetPropertyInt(L"Type", -1) == kPartnerType;
  int32_t counter = 0;
  int32_t failed = 0;
  std::vector<std::wstring> lost;
  const auto pause = zx::Period(10);

  if (keepGoing) {
    const int32_t moduleId = properties.GetPropertyInt(L"ModuleID", 0);
    const int32_t pages = project->GetPageCount();
    for (int32_t d = 0; d < pages; ++d) {
      LogFormat(L"------------page index: %d /%d---", d + 1, pages);
      std::unique_ptr<IPage, void (*)(IPage*)> page(project->GetPage(d), [](IPage* p) {
        if (p) p->Release();
      });
      PH::ObjList objects;
      PH::EnumPageObjsRecursive(page.get(), objects);
      // Hiding these objects is what removes them: _ProcessOnePeObj takes invisible objects out of
      // their parents.
      if (moduleId == kBleedModule) {
        for (IObject* o : objects) {
          if (!zx::EqualsNoCase(zx::Utf8ToWide(PeIdOf(o)), L"bleedfr")) continue;
          o->SetUserFlag(1);
          o->SetVisible(0);
        }
      }
      // Objects taken out of their parents stay valid till the page is done.
      std::vector<Held> held;
      held.reserve(objects.size());
      for (IObject* o : objects) held.emplace_back(o);
      const size_t n = objects.size();
      for (size_t i = 0; i < n; ++i) {
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const int32_t code = _ProcessOnePeObj(objects[i], contents, counter, partner, lost);
        if (code != 0) {
          LogFormat(L"---------Error: Failed in _ProcessOnePeObj------------");
          // The walk goes on and a later failure replaces this code. It is returned after the last
          // page, before anything is saved.
          failed = code;
        }
        // Each page has an equal share of 98 percent. The second of four objects on the second of
        // two pages gives (0.5 + 1) * 98 / 2 + 1 = 74.5, reported as 74, and the last object gives
        // 99.
        const double done = (static_cast<double>(i + 1) / static_cast<double>(n) + d) * 98.0 / pages + 1.0;
        if (!Report(static_cast<int32_t>(done))) return kIsolateCancelled;
      }
    }
    LogText(std::wstring_view(L"[LostFilesS]"));
    for (const std::wstring& path : lost) LogText(std::wstring_view(path));
    LogText(std::wstring_view(L"[LostFilesE]"));
    lost.clear();
    if (failed != 0) return failed;
  } else {
    std::vector<Held> held;
    held.reserve(all.size());
    // Every object is held before the first is processed, since processing may take objects out of
    // their parents while the list still points to them.
    for (IObject* o : all) held.emplace_back(o);
    const size_t total = all.size();
    for (size_t i = 0; i < total; ++i) {
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      const int32_t code = _ProcessOnePeObj(all[i], contents, counter, partner, lost);
      if (code != 0) return code;
      // Whole-number arithmetic: the first of three objects reports 98 / 3 + 1 = 33, the last 99.
      if (!Report(static_cast<int32_t>(98 * (i + 1) / total + 1))) return kIsolateCancelled;
    }
  }

  // The last chance to cancel before the project file is written. Cancelling at 100 leaves the
  // saved file in the folder.
  if (!Report(99)) return kIsolateCancelled;
  int32_t stored = 0;
  {
    CPz4LumoFSRef file(saved.c_str());
    std::unique_ptr<ScopedPicAlias> pic;
    // With the setting at 0, ContentLibraryRule leaves pictures pointing into the user data
    // folder, the very folder "pic" stands for during the save. The block ends before the next
    // report, so the old value is back by then.
    if (CopyConFilesOnUpload() == 0) pic = std::make_unique<ScopedPicAlias>();
    stored = project->Save(file.GetLumoFSRef());
  }
  if (!Report(100)) return kIsolateCancelled;
  return stored ? kIsolateOk : kIsolateSaveFailed;
}

}  // namespace bundlo
