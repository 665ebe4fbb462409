/*
 * Loads a browser component from a library at run time and takes a folder view and a thumbnailer
 * from it. Start has to come first: until it has obtained them, ShowFolder does nothing and
 * GetThumbnail returns null. Thumbnails are copied out of the component's objects. Stop, which the
 * destructor also runs, gives everything back and unloads the library last.
 */
#include "page/MediaBrowser.h"

#include <cstring>

#include "platform/Text.h"
#include "platform/galvista/GXComponent.h"
#include "uilayer/ImgThumb.h"
#include "util/PzPath.h"

namespace viewpage {
namespace {

// Two bytes make one unit, so a character beyond U+FFFF becomes two units and counts twice against
// a field's length.
std::u16string U16(std::wstring_view text) {
  const std::string bytes = zx::WideToUtf16Le(text);
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Copies the text into a fixed field; a text that does not fit leaves the
// field empty rather than cut a path.
template <size_t N>
void Put(char16_t (&field)[N], std::wstring_view text) {
  // The terminator needs a place too: with N = 8, seven units fit and eight leave the field empty.
  const std::u16string u = U16(text);
  field[0] = 0;
  if (u.size() < N) std::memcpy(field, u.c_str(), (u.size() + 1) * sizeof(char16_t));
}

}  // namespace

MediaBrowser::~MediaBrowser() { Stop(); }

bool MediaBrowser::Start(const std::wstring& library) {
  if (started_) return thumbnailer_ != nullptr;
  // Set before anything can fail, so a failed start is remembered: later calls return false
  // without loading again until Stop clears the flag.
  started_ = true;
  module_ = zx::Module(library);
  using Entry = HRESULT (*)(const GUID*, const IID*, void**);
  auto entry = module_.loaded() ? module_.function<Entry>("MyDllGetClassObject") : nullptr;
  if (!entry) return false;
  void* object = nullptr;
  if (entry(&CLSID_GXBrowser, &IID_IGXBrowser, &object) != S_OK || !object) return false;
  browser_ = static_cast<IGXBrowser*>(object);
  GXInitBlock block{};
  block.size = sizeof block;
  std::wstring exeFolder;
  CPzPath::BuildExePath(exeFolder);
  Put(block.appName, L"Vistelle");
  Put(block.appDataFolder, CPzPath::GetPz4AppDataFolder());
  Put(block.exeFolder, exeFolder);
  Put(block.configFile, L"BrowserConfig.xml");
  browser_->Initialize(&block);
  IGXServices* services = nullptr;
  if (browser_->GetServices(&services) == S_OK && services) {
    services->GetFolderView(&folderView_);
    services->GetThumbnailer(&thumbnailer_);
    // The folder view and thumbnailer are held by their own references from here on.
    services->Release();
  }
  return thumbnailer_ != nullptr;
}

void MediaBrowser::Stop() {
  if (folderView_) {
    folderView_->Close(0);
    folderView_->Release();
    folderView_ = nullptr;
  }
  if (thumbnailer_) thumbnailer_->Release();
  thumbnailer_ = nullptr;
  if (browser_) {
    browser_->DestroyView();
    browser_->Uninitialize();
    browser_->Shutdown();
    browser_->Release();
    browser_ = nullptr;
  }
  // Dropped only after the releases above, which still run code inside the library.
  module_ = zx::Module();
  started_ = false;
}

void MediaBrowser::ShowFolder(const std::wstring& folder) {
  if (folderView_) folderView_->ShowFolder(U16(folder).c_str(), 0, 0);
}

IPz4ImgThumb* MediaBrowser::GetThumbnail(const wchar_t* path) {
  if (!thumbnailer_ || !path) return nullptr;
  IGXThumbnail* given = nullptr;
  if (thumbnailer_->GetThumbnail(0, U16(path).c_str(), 0, 0, &given) != S_OK || !given) return nullptr;
  IPz4ImgThumb* thumb = nullptr;
  const uint32_t size = given->GetSize();
  // A thumbnail without data or with size 0 counts as none, and the result stays null.
  if (given->GetData() && size > 0) {
    auto* copy = new unsigned char[size];
    std::memcpy(copy, given->GetData(), size);
    auto* t = new CPz4ImgThumbbase();
    t->SetData(copy, size, given->GetKind());
    thumb = t;
  }
  given->Release();
  return thumb;
}

}  // namespace viewpage
