/*
 * Brings the viewer up around the UI engine and takes it down again. Init creates the engine and
 * loads strings and styles, Run makes the frame window and stays in the engine's loop, and Exit
 * releases what is left. LoadResources fills the process-wide string table, which LoadLayout and
 * GetText read, and notes its style registrations in styleKeys_ for Exit to undo. Run and
 * LoadLayout do nothing without engine_, so Init has to succeed first.
 */
#include "app/VistelleApp.h"

#include <cstring>
#include <system_error>

#include "app/StyleLangList.h"
#include "platform/DebugOutput.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "uilayer/SettingsIni.h"
#include "util/Pz4Dll.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"

using zx::vortal::Control;
using zx::vortal::Ref;

namespace {

constexpr uint32_t kEngineFlags = 5;
constexpr uintptr_t kIconResource = 107;
constexpr wchar_t kFallbackLanguage[] = L"cs";

// A function-local static is made on first use, so the static accessors work without an
// application object and do not depend on the order of static initialisation.
std::unique_ptr<CVistelleStringTable>& AppStringTable() {
  static std::unique_ptr<CVistelleStringTable> table;
  return table;
}

// The error_code overload turns a file system error, such as a folder that may not be read, into
// false instead of an exception.
bool FolderExists(const std::wstring& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(zx::ToPath(folder), ec);
}

bool FileExists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

}  // namespace

CVistelleApp::CVistelleApp() = default;

CVistelleApp::~CVistelleApp() = default;

int CVistelleApp::Init(const void* instance) {
  instance_ = instance;
  Pz4DllInit(instance, nullptr);
  engine_ = zx::vortal::Application::Create(const_cast<void*>(instance), L"", kEngineFlags,
                                            reinterpret_cast<void*>(kIconResource));
  if (!engine_) return 0;
  CPz4ImgFunc::Init();
  engine_->SetOption(L"2", 1);
  // The result is not looked at: a missing style file does not stop the start-up, and Init still
  // gives 1.
  LoadResources();
  return 1;
}

void CVistelleApp::Run() {
  if (!engine_) return;
  if (!frame_.CreateFrame()) {
    zx::DebugOutput("Vistelle: the main frame window could not be made; not entering the message loop");
    return;
  }
  engine_->Run();
  // Reached only after the loop has ended, and before Exit releases the frame's engine objects and
  // the engine itself.
  frame_.Teardown();
}

// main calls this even when Init gave 0, hence the tests on engine_. The frame's engine objects
// and the style registrations go first, because the engine must still exist while they are given
// up.
void CVistelleApp::Exit() {
  Pz4DllUnInit();
  frame_.ReleaseEngineObjects();
  if (engine_) {
    for (const std::wstring& key : styleKeys_) engine_->UnregisterResources(key);
  }
  styleKeys_.clear();
  if (engine_) engine_->Release();
  engine_ = nullptr;
}

zx::vortal::Ui* CVistelleApp::LoadLayout(const wchar_t* name) {
  if (!name || !engine_) return nullptr;
  zx::vortal::LoadError error;
  zx::vortal::Ui* ui = zx::vortal::Ui::Load(std::wstring(L"ui/") + name, &error);
  if (!ui) zx::DebugOutput("Vistelle: layout not loaded: " + error.file + ": " + error.reason);
  // A failed load needs no branch of its own: LocaliseLayout returns at once on a null ui, and the
  // null goes on to the caller.
  LocaliseLayout(ui, name, AppStrings());
  return ui;
}

// Walks the control tree with its own stack instead of recursion. For layout "Main.xml" and a
// control named "ok" the stem is "Main", so the ids looked up are "IDD_UI_Main.ok" and
// "IDD_UI_Main.ok_TIP". An unnamed control takes no text, but its children are still visited.
void CVistelleApp::LocaliseLayout(zx::vortal::Ui* ui, const std::wstring& layoutName,
                                  const CVistelleStringTable* table) {
  if (!ui || !table) return;
  const std::string prefix = "IDD_UI_" + zx::WideToUtf8(zx::FromPath(zx::ToPath(layoutName).stem())) + ".";
  std::vector<Ref<Control>> pending{Ref<Control>::Adopt(ui->Root())};
  while (!pending.empty()) {
    Ref<Control> c = std::move(pending.back());
    pending.pop_back();
    if (!c) continue;
    if (!c->Name().empty()) {
      const std::string id = prefix + zx::WideToUtf8(c->Name());
      if (const std::wstring* text = table->Find(id.c_str()); text && !text->empty()) c->SetText(text->c_str());
      if (const std::wstring* tip = table->Find((id + "_TIP").c_str()); tip && !tip->empty()) c->SetTip(tip->c_str());
    }
    for (size_t i = 0; i < c->ChildCount(); ++i) pending.push_back(Ref<Control>::Adopt(c->ChildAt(i)));
  }
}

// The fallback is stored first, so each later return without a usable name leaves it in place. A
// setting whose folder does not exist also ends there; the system's language is asked only when
// the setting is empty.
void CVistelleApp::GetLanguage(std::wstring* out) {
  if (!out) return;
  *out = kFallbackLanguage;
  wchar_t setting[260] = {};
  GetSettingsIni()->ReadString(L"General", L"Language", L"", setting, 260);
  std::wstring name = setting;
  // A locale that names no language (C, POSIX) leaves the product's own,
  // which its layouts are written in: one language in every window.
  if (name.empty() && !SystemLocaleNamesALanguage()) return;
  if (name.empty()) name = VistelleLanguageForId(SystemLanguageId());
  // The name becomes a folder: one plain name, nothing else.
  if (!zx::IsPlainName(name)) return;
  if (FolderExists(CPzPath::GetResPath() + name)) *out = name;
}

int CVistelleApp::GetText(const char* id, wchar_t* buffer, int size, const CVistelleStringTable* table) {
  if (!table) table = AppStrings();
  if (!table || !id) return 0;
  const std::wstring* text = table->Find(id);
  if (!text || text->empty()) return 0;
  // Without a buffer the full length is returned, zero not counted, so a caller can size its
  // buffer as this value plus one.
  if (!buffer || size <= 0) return static_cast<int>(text->size());
  // wstring::copy writes no terminating zero; the cleared buffer supplies it. With a text of 5
  // characters and size 4, n is 3 and the fourth place stays zero.
  std::memset(buffer, 0, sizeof(wchar_t) * static_cast<size_t>(size));
  const size_t n = std::min(text->size(), static_cast<size_t>(size - 1));
  text->copy(buffer, n);
  // With size 1 nothing but the zero fits; 1 is returned all the same, because 0 means that there
  // is no text.
  return n ? static_cast<int>(n) : 1;
}

const CVistelleStringTable* CVistelleApp::AppStrings() { return AppStringTable().get(); }

void CVistelleApp::SetAppStrings(std::unique_ptr<CVistelleStringTable> table) {
  AppStringTable() = std::move(table);
}

int CVistelleApp::LoadResources() {
  std::wstring language;
  GetLanguage(&language);
  // The libraries' own dialogs (a certificate question) speak as the windows do.
  zx::SetProgramLanguageChinese(language == L"cs" || language == L"ct");
  // The strings are loaded once: a later call keeps the table and goes on to the styles. If the
  // table could not be read it stays null, and the next call tries again.
  if (!AppStrings()) {
    std::wstring folder = CPzPath::GetResPath() + language;
    if (!FolderExists(folder)) folder = CPzPath::GetResPath() + kFallbackLanguage;
    const std::filesystem::path base = zx::ToPath(folder);
    if (FileExists(base / "ResVistelle.xml")) {
      auto table = std::make_unique<CVistelleStringTable>();
      if (table->Load(base / "ResVistelle.xml")) SetAppStrings(std::move(table));
    }
    std::wstring key;
    if (engine_ && FileExists(base / "Resource.xml") && engine_->LoadResourceFile(base / "Resource.xml", &key))
      engine_->ActivateResources(key, true);
  }

  const std::filesystem::path styleFile = zx::ToPath(CPzPath::GetUIStylePath()) / "Colorful" / "Style.xml";
  CStyleLangList& styles = CStyleLangList::Instance();
  if (!styles.Load(zx::FromPath(styleFile).c_str())) return 0;
  std::vector<std::wstring> files;
  // GetFiles leaves the vector untouched when it finds nothing, so with no entry for the fallback
  // either, the list stays empty and no style is loaded.
  if (!styles.GetFiles(language, &files)) styles.GetFiles(kFallbackLanguage, &files);

  std::vector<std::wstring> loaded;
  for (const std::wstring& name : files) {
    // Names from the style list stay inside the style folder.
    const std::optional<std::wstring> joined = zx::JoinBelow(zx::FromPath(styleFile.parent_path()), name);
    if (!joined) continue;
    const std::filesystem::path file = zx::ToPath(*joined);
    std::wstring key;
    if (!FileExists(file) || !engine_ || !engine_->LoadResourceFile(file, &key)) continue;
    engine_->ActivateResources(key, true);
    loaded.push_back(key);
  }
  // Earlier registrations are dropped only once at least one new file has loaded, so a call that
  // loads nothing leaves them and their keys as they were.
  if (!loaded.empty()) {
    for (const std::wstring& key : styleKeys_) engine_->UnregisterResources(key);
    styleKeys_ = std::move(loaded);
  }
  return 1;
}

CVistelleApp& TheVistelleApp() {
  static CVistelleApp app;
  return app;
}
