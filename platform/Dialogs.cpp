/*
 * Passes file, folder and message-box requests to one replaceable, process-wide provider. With
 * none set, file and folder requests yield nullopt, while a message goes to debug output and
 * counts as OK. Separately judges whether text is Chinese, by its characters first, then the
 * program's choice, then the locale environment variables.
 */
#include "platform/Dialogs.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/DebugOutput.h"

namespace zx {
namespace {

std::mutex g_mutex;
std::shared_ptr<DialogProvider> g_provider;

// The returned copy shares ownership, so a provider replaced while its dialog is open lives until
// that call returns.
std::shared_ptr<DialogProvider> Current() {
  std::lock_guard lock(g_mutex);
  return g_provider;
}

}  // namespace

void SetDialogProvider(std::shared_ptr<DialogProvider> provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}

std::optional<std::vector<std::wstring>> ShowOpenFiles(const OpenFileRequest& request) {
  // The provider runs unlocked: a modal dialog may take as long as the user likes.
  auto provider = Current();
  if (!provider) return std::nullopt;
  auto files = provider->OpenFiles(request);
  if (files && files->empty()) return std::nullopt;
  return files;
}

std::optional<std::wstring> ShowSaveFile(const SaveFileRequest& request) {
  auto provider = Current();
  if (!provider) return std::nullopt;
  auto file = provider->SaveFile(request);
  if (file && file->empty()) return std::nullopt;
  return file;
}

std::optional<std::wstring> ShowChooseFolder(const FolderRequest& request) {
  auto provider = Current();
  if (!provider) return std::nullopt;
  return provider->ChooseFolder(request);
}

int ShowMessageBox(const MessageBoxRequest& request) {
  if (auto provider = Current())
    if (auto button = provider->MessageBox(request)) return *button;
  // Reached with no provider, or when it returned no button.
  DebugOutput(request.caption.empty() ? request.text : request.caption + L": " + request.text);
  return kIdOk;
}

namespace {
std::atomic<int> g_programChinese{-1};  // -1: the program chose nothing
}  // namespace

void SetProgramLanguageChinese(std::optional<bool> chinese) { g_programChinese = chinese ? (*chinese ? 1 : 0) : -1; }

bool ChineseUserLanguage() {
  if (const int chosen = g_programChinese.load(); chosen >= 0) return chosen == 1;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(variable);
    // The first non-empty variable decides, even against a later one: LC_ALL=en_US with LANG=zh_CN
    // gives false.
    if (v && *v) return std::string_view(v).starts_with("zh");
  }
  return false;
}

bool ChineseText(const std::wstring& text) {
  bool latin = false;
  for (wchar_t ch : text) {
    // CJK ideographs, their punctuation and the full-width forms.
    if ((ch >= 0x3000 && ch <= 0x9FFF) || (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFF00 && ch <= 0xFFEF))
      return true;
    if ((ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z')) latin = true;
  }
  // Mixed text such as "Open 文件" has already returned true; text without letters, such as "123" or
  // an empty string, follows the language setting.
  return latin ? false : ChineseUserLanguage();
}

}  // namespace zx
