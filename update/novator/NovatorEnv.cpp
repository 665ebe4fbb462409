#include "NovatorEnv.h"

#include <malloc.h>

#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>

#include "LanguageTable.h"
#include "platform/Folders.h"
#include "platform/Profile.h"

namespace {

constexpr size_t kNoMarker = std::wstring_view::npos;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where the value of `marker` begins: the marker's first occurrence that
// starts an argument outside quotes, so that a quoted folder holding " -l 99 "
// sets nothing. kNoMarker when there is none.
size_t FindOption(std::wstring_view line, std::wstring_view marker) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!quoted && (i == 0 || IsBlank(line[i - 1])) && line.substr(i, marker.size()) == marker) {
      return i + marker.size();
    }
    if (line[i] == L'"') quoted = !quoted;
  }
  return kNoMarker;
}

// The value that begins at `start`: a quoted one runs to the next quote
// (nullopt without one), an unquoted one to the next blank.
std::optional<std::wstring> ReadValue(std::wstring_view line, size_t start) {
  if (start >= line.size()) return std::wstring();
  if (line[start] == L'"') {
    const size_t close = line.find(L'"', start + 1);
    if (close == std::wstring_view::npos) return std::nullopt;
    return std::wstring(line.substr(start + 1, close - start - 1));
  }
  size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return std::wstring(line.substr(start, end - start));
}

// The option's value: nullopt when the option is absent or its quote is not
// closed; `present` tells the two apart.
std::optional<std::wstring> Option(std::wstring_view line, std::wstring_view marker, size_t skip,
                                   bool* present = nullptr) {
  const size_t at = FindOption(line, marker);
  if (present) *present = at != kNoMarker;
  if (at == kNoMarker) return std::nullopt;
  return ReadValue(line, at + skip);
}

// A value in a work buffer of `capacity` characters, cut to fit.
std::wstring InWorkBuffer(std::wstring value, size_t capacity) {
  if (value.size() > capacity - 1) value.resize(capacity - 1);
  return value;
}

}  // namespace

void CopyToField(wchar_t* field, size_t capacity, std::wstring_view text) {
  if (!field || capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::wmemcpy(field, text.data(), n);
  field[n] = L'\0';
}

uint32_t CNovatorEnv::AddRef() { return ++m_refCount; }

uint32_t CNovatorEnv::Release() {
  const uint32_t count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

int32_t CNovatorEnv::QueryInterface(const GUID* iid, void** out) {
  if (!out) return BASE_E_POINTER;
  if (!iid || (*iid != IID_INovatorEnv && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
  *out = static_cast<INovatorEnv*>(this);
  AddRef();
  return 0;
}

int32_t CNovatorEnv::GetExeFolder(const wchar_t** out) {
  if (!out) return 1;
  *out = m_programFolder;
  return 0;
}

int32_t CNovatorEnv::GetDataFolder(const wchar_t** out) {
  if (!out) return 1;
  *out = m_dataFolder;
  return 0;
}

int32_t CNovatorEnv::TrimWorkingSet() { return ::malloc_trim(0); }

void CNovatorEnv::GetSystemLanguage() {
  const novator::LanguageRow* row = novator::FindLanguageByLangId(novator::SystemLangId());
  m_languageBase = row ? row->base : 0;
  CopyToField(m_languageText, row ? row->systemLetters : L"en");
}

void CNovatorEnv::ParseCommandLine(std::wstring_view line) {
  CopyToField(m_installFolder, Option(line, L"-p ", 0).value_or(L""));
  CopyToField(m_productName, Option(line, L"-d ", 0).value_or(L""));
  // The store id of -sd is replaced below by the print service's own.
  CopyToField(m_storeId, Option(line, L"-sd ", 0).value_or(L""));
  bool hasTitle = false;
  const std::optional<std::wstring> title = Option(line, L"-t ", 0, &hasTitle);
  CopyToField(m_title, hasTitle ? title.value_or(L"") : std::wstring(m_productName));

  const std::wstring silent = InWorkBuffer(Option(line, L"-s ", 0).value_or(L""), 64);
  m_silent = std::wcstol(silent.c_str(), nullptr, 16) != 0 ? 1 : 0;

  // "-l" has no blank of its own: the character after it is skipped.
  const std::optional<std::wstring> language = Option(line, L"-l", 1);
  if (!language) {
    GetSystemLanguage();
  } else {
    const std::wstring value = InWorkBuffer(*language, 256);
    const int32_t code = static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 10));
    if (const novator::LanguageRow* row = novator::FindLanguageByCode(code)) {
      m_languageBase = row->base;
    } else {
      GetSystemLanguage();
    }
    // An unknown code still names its own two letters; 0 names none.
    m_languageText[0] = static_cast<wchar_t>((code >> 8) & 0xFF);
    m_languageText[1] = static_cast<wchar_t>(code & 0xFF);
    m_languageText[2] = L'\0';
  }

  m_dataFolder[0] = L'\0';
  std::error_code ec;
  const std::filesystem::path localData = zx::KnownFolder(zx::Folder::LocalAppData);
  std::filesystem::create_directories(localData, ec);
  if (std::filesystem::is_directory(localData, ec)) {
    CopyToField(m_dataFolder, zx::FromPath(localData / "Zentrix" / "Vurarid Daemon" / "Novator"));
  }
  CopyToField(m_programFolder, zx::FromPath(zx::ProgramFolder()));

  const std::wstring storeFile = std::wstring(m_installFolder) + L"/Ordaxis/Ordaxis.set";
  zx::GetProfileString(zx::ToPath(storeFile), L"USER", L"storeid", L"", m_storeId, std::size(m_storeId));
}
