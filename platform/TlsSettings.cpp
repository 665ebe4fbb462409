/*
 * Decides which TLS settings apply now and builds the CA bundle text that goes with them. Settings
 * come from an override held in the process when one is set, otherwise from the machine registry
 * hive, read afresh on each call. The bundle is the system store followed by the extra CA file,
 * kept in a one-entry cache and rebuilt when the path or either file's stamp differs. A single
 * mutex guards both the override and the cache.
 */
#include "platform/TlsSettings.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

namespace zx {
namespace fs = std::filesystem;
namespace {

std::mutex g_mutex;
std::optional<TlsSettings> g_override;

// Identity of a file's content as far as rebuilding the bundle goes. One
// stat: every HTTPS request asks.
struct FileStamp {
  int64_t seconds = 0, nanoseconds = 0;
  int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_size)};
}

struct BundleCache {
  fs::path extra;
  FileStamp extraStamp;
  std::optional<FileStamp> systemStamp;
  // Shared ownership keeps a bundle already handed out alive after a rebuild replaces this entry.
  std::shared_ptr<const std::string> bundle;
};
BundleCache g_cache;

constexpr wchar_t kNetworkKey[] = L"SOFTWARE\\Zentrix\\Network";

TlsSettings ReadStoredSettings() {
  TlsSettings settings;
  std::wstring file;
  if (registry::ReadString(registry::Hive::Machine, kNetworkKey, L"ExtraCAFile", file) == registry::Result::Ok &&
      !file.empty())
    settings.extraCaFile = ToPath(PathFromStored(file));
  uint32_t relaxed = 0;
  if (registry::ReadNumber(registry::Hive::Machine, kNetworkKey, L"AllowRelaxedTls", relaxed) == registry::Result::Ok)
    settings.allowRelaxedTls = relaxed != 0;
  return settings;
}

}  // namespace

TlsSettings CurrentTlsSettings() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  return ReadStoredSettings();
}

void SetTlsSettings(TlsSettings settings) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(settings);
}

void ClearTlsSettingsOverride() {
  std::lock_guard lock(g_mutex);
  g_override.reset();
}

std::shared_ptr<const std::string> CombinedCaBundle(const TlsSettings& settings) {
  if (settings.extraCaFile.empty()) return nullptr;
  // Both stamps are taken before the files are read. A file that changes in between is cached
  // under its old stamp, so the next call sees a mismatch and rebuilds.
  auto extraStamp = StampOf(settings.extraCaFile);
  if (!extraStamp) return nullptr;
  auto systemStamp = StampOf(kSystemCaBundle);

  std::lock_guard lock(g_mutex);
  // Two absent system stamps compare equal, so the cache also works on a machine without a system
  // bundle.
  if (g_cache.bundle && g_cache.extra == settings.extraCaFile && g_cache.extraStamp == *extraStamp &&
      g_cache.systemStamp == systemStamp)
    return g_cache.bundle;

  auto extra = ReadWholeFile(settings.extraCaFile);
  if (!extra) return nullptr;
  // A missing system bundle leaves the extra CA alone; that is still a
  // verifying store, just a smaller one.
  std::string text = ReadWholeFile(kSystemCaBundle).value_or(std::string());
  // Keeps the last line of the system bundle from running into the first line of the extra CA.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += *extra;
  g_cache =
      BundleCache{settings.extraCaFile, *extraStamp, systemStamp, std::make_shared<const std::string>(std::move(text))};
  return g_cache.bundle;
}

}  // namespace zx
