/*
 * Plays the viewer's part for one plug-in page: it shows a frame built from an embedded layout,
 * loads the page from a shared library and answers the page's calls back into the host. OpenFrame
 * comes first, because the page reaches the window, layout and controls through this object.
 * LoadPlugin then creates and enters the page, OpenPicture hands it a path, and frame messages
 * flow to it until ClosePage. The pointer page_ is the shared state: while it is null, messages
 * are dropped and picture calls return early.
 */
#include "VisagioHost.h"

#include <dlfcn.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "engine/EffectSettings.h"
#include "platform/Folders.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

using zx::vortal::Control;
using zx::vortal::Ref;

// The heights must add up to the 738 of the window OpenFrame creates: title 32 and toolbar 40 put
// the work area at 72, and its 666 rows end at 738.
const char kVisagioFrameXml[] = R"(<layout width="1024" height="738">
  <panel name="mainframe" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FFE4E8EE">
    <panel name="_title" left="0" top="0" width="1024" height="32" anchor="ltr" background="#FF2E3440">
      <label name="_txtPicName" left="12" top="6" width="500" height="20" color="#FFFFFFFF"/>
      <label name="_txtTitleSign" left="516" top="6" width="20" height="20" text="*" color="#FFFFFFFF" visible="false"/>
    </panel>
    <panel name="_panel_toolbar" left="0" top="32" width="1024" height="40" anchor="ltr" background="#FFD0D6E0"
           visible="false">
      <panel name="_htpagecommand" left="0" top="0" width="400" height="40" visible="false"/>
    </panel>
    <panel name="_frame_own" left="0" top="72" width="10" height="10" visible="false">
      <gridpanel name="_Grid_Photoview" left="0" top="0" width="10" height="10" columns="1*,0*">
        <picview name="photoviewerEDIT" column="0"/>
      </gridpanel>
      <panel name="_panel_content" left="0" top="0" width="10" height="10"/>
      <panel name="_panel_edit" left="0" top="0" width="10" height="10"/>
    </panel>
    <panel name="workarea" left="0" top="72" width="1024" height="666" anchor="ltrb">
      <panel name="_panel_photoviewer1" left="0" top="0" width="1024" height="666" anchor="ltrb" visible="false"/>
      <panel name="_Panel_OPEN_BIG" left="412" top="283" width="200" height="100">
        <button name="_btn_OPEN_BIG" left="0" top="0" width="200" height="100" text="Open"/>
      </panel>
    </panel>
  </panel>
</layout>)";

namespace {

// Texts of the string ids the page asks for; a test may replace one.
const std::map<std::string, std::wstring>& DefaultTexts() {
  static const std::map<std::string, std::wstring> texts = {
      {"IDD_PLUGIN_NAME_FACE", L"Face make-up"},
      {"IDD_PLUGIN_DESC_FACE", L"Retouch and make up the faces of a photograph"},
      {"IDD_MSGBOX_SAVE_TITLE", L"Make-up"},
      {"IDD_MSGBOX_SAVE_INFO", L"Save the made-up picture?"},
      {"IDD_NOFACE", L"No face was found in this picture."},
      {"IDD_MUL_FACE", L"%d faces: choose one on the left, or work on all."},
      {"IDD_PARAM_VALUE", L"Level %d"},
      {"IDD_EYESHADOW_FLASH", L"Shimmer %d"},
      {"IDD_EYE_IRIS_FLASH", L"Shine %d"},
      {"IDD_LIP_HILIGHT", L"Gloss %d"},
      {"IDD_DOWN_EYELINE", L"Lower line"},
      {"IDD_DOWN_EYESHADOW", L"Lower lashes"},
      {"IDD_FACE_SMOOTH", L"Smooth"},
      {"IDD_SKIN_WHITE", L"Whiten"},
      {"IDD_SPOT_CLEAN", L"Spots"},
      {"IDD_FACE_RED", L"Blush"},
      {"IDD_THIN_FACE", L"Slim face"},
      {"IDD_UPCHEEK", L"Cheeks"},
      {"IDD_REMOVE_BLACKEYE", L"Dark circles"},
      {"IDD_EYESHINE", L"Eye shine"},
      {"IDD_LARGE_EYE", L"Larger eyes"},
      {"IDD_EYE_SHADOW", L"Eye shadow"},
      {"IDD_EYELINE", L"Eye line"},
      {"IDD_EYELASH", L"Lashes"},
      {"IDD_NOSE_ARROW", L"Nose"},
      {"IDD_SMILE", L"Smile"},
      {"IDD_WHITE_TEETH", L"Teeth"},
      {"IDD_MOUTH_COLOR", L"Lipstick"},
  };
  return texts;
}

// Find hands over a new reference, which Adopt takes without adding another; a null parent gives
// an empty Ref.
Ref<Control> Child(Control* c, const wchar_t* name) { return Ref<Control>::Adopt(c ? c->Find(name) : nullptr); }

}  // namespace

CVisagioHost::CVisagioHost() : texts_(DefaultTexts()) {}

// The page goes first, while the frame and engine it may call still exist. The control references
// are dropped before the layout and the application.
CVisagioHost::~CVisagioHost() {
  ClosePage(false);
  if (lastSaved_) lastSaved_->Release();
  if (window_) window_->Destroy();
  window_.Reset();
  if (workArea_) workArea_->Release();
  if (root_) root_->Release();
  ui_.Reset();
  app_.Reset();
  // The library stays loaded: objects it made may still be released late.
}

bool CVisagioHost::OpenFrame() {
  app_ = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  if (!app_) return false;
  zx::vortal::LoadError error;
  ui_ = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(kVisagioFrameXml, "visagio-frame.xml", &error));
  if (!ui_) return false;
  root_ = ui_->Root();
  workArea_ = root_->Find(L"workarea");
  window_ = Ref<zx::vortal::Window>::Adopt(
      zx::vortal::Window::Create(app_.get(), 0, 0, L"visagio-host", 0, 0, 1024, 738, nullptr));
  if (!window_) return false;
  window_->AttachUi(ui_.get());
  window_->SetMessageCallback(&CVisagioHost::FrameMessage, this);
  window_->Show(zx::vortal::kShowNormal);
  return true;
}

// Passes a frame message to the page. A nonzero result from the page only raises *handled; the
// return value stays 0 and *handled is never cleared here.
intptr_t CVisagioHost::FrameMessage(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                    bool* handled) {
  auto* self = static_cast<CVisagioHost*>(context);
  if (!self->page_) return 0;
  intptr_t out = 0;
  self->page_->OnFrameMessage(hwnd, message, wParam, lParam, &out);
  if (out && handled) *handled = true;
  return 0;
}

bool CVisagioHost::LoadPlugin(const std::string& modulePath) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
  // keeps the plug-in's symbols out of the lookups of libraries loaded later.
  module_ = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    std::fprintf(stderr, "visagio-host: %s\n", ::dlerror());
    return false;
  }
  auto query = reinterpret_cast<OP_QueryPlugInterfaceFn>(::dlsym(module_, kQueryPlugInterfaceName));
  if (!query) return false;
  // From here the host holds the page's reference, which ClosePage releases. page_ is set before
  // Initialize and Enter, so calls back to GetCurrentPage already find it.
  page_ = query(this, 0);
  if (!page_) return false;
  page_->GetPageName();
  page_->Initialize();
  if (page_->CanEnter()) page_->Enter();
  return true;
}

int CVisagioHost::OpenPicture(const std::wstring& picture) {
  if (!page_) return 0;
  // The page is asked while picture_ still names the old picture, and a refusal leaves it so. The
  // new path must be stored before the page's OpenPicture, since GetCurrentPicturePath answers
  // from it.
  if (!page_->QueryChangePicture()) return 0;
  picture_ = picture;
  return page_->OpenPicture();
}

// Without a page this returns true, so the destructor may call it again after an explicit close.
// page_ is cleared last, which keeps the page reachable through the host during Close and
// Terminate.
bool CVisagioHost::ClosePage(bool ask) {
  if (!page_) return true;
  if (ask && !page_->QueryClose()) return false;
  page_->Close();
  page_->Terminate();
  page_->Release();
  page_ = nullptr;
  return true;
}

Control* CVisagioHost::Find(const wchar_t* name) { return root_ ? root_->Find(name) : nullptr; }

std::string CVisagioHost::Dump() {
  std::string out = zx::vortal::DescribeShownWindows();
  Ref<Control> toolRoot = Child(root_, L"_panel_toolroot");
  if (!toolRoot) return out;
  // The tool panels are the root's children in table order.
  size_t row = 0;
  // row moves only on a matching child, so another control between the panels does not shift the
  // table: the third tool panel still takes EffectTable[2].
  for (size_t i = 0; i < toolRoot->ChildCount() && row < std::size(EffectTable); ++i) {
    Ref<Control> tool = Ref<Control>::Adopt(toolRoot->ChildAt(i));
    if (!tool || tool->Name() != L"_panel_facetoolseed") continue;
    const uint32_t bit = EffectTable[row++].lowBit;
    Ref<Control> check = Child(tool.get(), L"_chk_skinimprove");
    Ref<Control> level = Child(tool.get(), L"scrl_setvalue1");
    Ref<Control> slider2 = Child(tool.get(), L"scrl_setvalue2");
    Ref<Control> check2 = Child(tool.get(), L"_chk_set");
    // The last column depends on the tool: a check box as 0 or 1 for eye line and lashes, the
    // second slider for eye shadow, iris and lip colour, and 0 for the rest.
    int second = 0;
    if (bit == kEffectEyeLine || bit == kEffectEyeLash)
      second = check2 && check2->IsChecked() ? 1 : 0;
    else if (bit == kEffectEyeShadow || bit == kEffectIris || bit == kEffectLipColour)
      second = slider2 ? static_cast<int>(slider2->Value()) : 0;
    char line[96];
    std::snprintf(line, sizeof line, "tool 0x%x %d %d %d\n", bit, check && check->IsChecked() ? 1 : 0,
                  level ? static_cast<int>(level->Value()) : 0, second);
    out += line;
  }
  return out;
}

bool CVisagioHost::SaveResult(const std::string& path) {
  IPzDib* dib = page_ ? page_->GetResultDib() : nullptr;
  if (!dib) return false;
  const bool ok = WriteDibPng(dib, path);
  dib->Release();
  return ok;
}

bool WriteDibPng(IPzDib* dib, const std::string& path) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h || h->biBitCount != 24) return false;
  const int width = h->biWidth, height = std::abs(h->biHeight), stride = dib->GetStride();
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here with a nonzero value; the block is then skipped,
    // ok stays false, and the clean-up below still runs.
    if (png && info && !setjmp(png_jmpbuf(png))) {
      png_init_io(png, f);
      png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      // DIB pixels are stored blue first. Each row call reads width * 3 bytes, so row padding is
      // passed over: width 5 reads 15 bytes of a 16-byte stride.
      png_set_bgr(png);
      // DIB rows run from the bottom up.
      for (int y = height - 1; y >= 0; --y) png_write_row(png, dib->GetBits() + static_cast<size_t>(y) * stride);
      png_write_end(png, nullptr);
      ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even after an error; it also flushes, so a
    // full disk may show only now.
    ok = std::fclose(f) == 0 && ok;
  }
  return ok;
}

// ---- IVistelleHost ----

zx::Hwnd CVisagioHost::GetFrameHwnd() { return window_ ? window_->Handle() : nullptr; }

zx::vortal::Ui* CVisagioHost::LoadLayout(const wchar_t* layoutName) {
  if (!layoutName) return nullptr;
  // As the viewer does: the program folder's "ui"; the page's own layouts are not there.
  const auto file = zx::ProgramFolder() / "ui" / zx::ToPath(layoutName);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return zx::vortal::Ui::LoadFile(file);
  if (!layoutFolder_.empty() && std::filesystem::exists(layoutFolder_ / zx::ToPath(layoutName), ec))
    return zx::vortal::Ui::LoadFile(layoutFolder_ / zx::ToPath(layoutName));
  return nullptr;
}

// size counts the terminator, so longer texts are cut: size 8 turns "Face make-up" into "Face ma".
// An unknown or null id leaves an empty string and returns 0. Placeholders such as %d are copied
// as they stand.
int CVisagioHost::GetText(const char* textId, wchar_t* buffer, int size, const CVistelleStringTable*) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  auto it = textId ? texts_.find(textId) : texts_.end();
  if (it == texts_.end()) return 0;
  const size_t n = std::min(it->second.size(), static_cast<size_t>(size - 1));
  std::wmemcpy(buffer, it->second.c_str(), n);
  buffer[n] = 0;
  return 1;
}

const wchar_t* CVisagioHost::OpenPictureDialog() {
  ++openDialogs_;
  return L"";
}

// Each call counts, even when the answer is 0 or dib is null. The bitmap kept from the call before
// is released, so a pointer from LastSaved must not be used past the next save.
int CVisagioHost::SavePictureAs(IPzDib* dib) {
  ++saves_;
  if (lastSaved_) lastSaved_->Release();
  lastSaved_ = dib ? CPz4ImgFunc::CopyPzDib(dib) : nullptr;
  return saveResult_;
}

int CVisagioHost::ReservedQuery(intptr_t, intptr_t, int* out) {
  if (out) *out = 0;
  return 0;
}

int CVisagioHost::GetPlugins(std::vector<IVistellePage*>* pages) {
  if (!pages) return 0;
  pages->clear();
  if (page_) pages->push_back(page_);
  return 1;
}
