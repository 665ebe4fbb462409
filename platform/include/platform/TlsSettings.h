// What every HTTPS client of the system trusts: the system certificate store,
// an optional extra CA file, and whether a relaxed retry is ever allowed.
// Certificates are always verified; relaxing is an explicit setting, off by
// default.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zx {

struct TlsSettings {
  std::filesystem::path extraCaFile;  // PEM trusted besides the system store; empty: none
  bool allowRelaxedTls = false;       // lets a request's certificate-retry flag skip verification
};

// ---- Settings ----
// The settings in force: the process-wide override when one is set, else the
// machine hive key SOFTWARE\Zentrix\Network of the registry store, values
// "ExtraCAFile" (string) and "AllowRelaxedTls" (number, non-zero allows).
// Any thread may call it.
TlsSettings CurrentTlsSettings();
// Replaces what CurrentTlsSettings answers for the whole process (tests and
// programs that take the settings from elsewhere); ClearTlsSettingsOverride
// returns to the registry.
void SetTlsSettings(TlsSettings settings);
void ClearTlsSettingsOverride();

// ---- Trusted certificates ----
// The system's CA bundle file.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// PEM text of the system bundle followed by the extra CA file, for TLS
// libraries that take one in-memory store; rebuilt only when either file
// changes. Null when no extra file is set or it cannot be read: the caller
// then keeps the TLS library's default store (the extra CA is not trusted).
std::shared_ptr<const std::string> CombinedCaBundle(const TlsSettings& settings);

}  // namespace zx
