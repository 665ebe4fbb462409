#include "LastFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/xml/XmlHelper.h"

namespace galvista {

namespace {

constexpr wchar_t kRoot[] = L"BrowserConfig";
constexpr wchar_t kLastFolder[] = L"LastFolder";

}  // namespace

std::wstring ReadLastFolder(const std::wstring& file) {
  if (file.empty()) return {};
  CXmlDoc doc;
  if (!doc.LoadFile(file.c_str())) return {};
  CXmlNode root = doc.GetRoot(), node;
  std::wstring stored;
  if (!root.IsName(kRoot) || !root.FindChild(kLastFolder, node) || !node.GetText(stored)) return {};
  // The file is only ours by its place: its folder goes through the path
  // checker like any other stored name (absolute, plain parts, no dangling link).
  if (stored.size() < 2 || stored.front() != L'/') return {};
  const std::optional<std::wstring> folder = zx::JoinBelow(L"/", std::wstring_view(stored).substr(1));
  if (!folder) return {};
  std::error_code ec;
  if (!std::filesystem::is_directory(zx::ToPath(*folder), ec)) return {};
  return *folder;
}

bool SaveLastFolder(const std::wstring& file, const std::wstring& folder) {
  if (file.empty() || folder.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(zx::ToPath(file).parent_path(), ec);
  CXmlDocWriter writer;
  if (!writer.Create()) return false;
  CXmlNode root = writer.AddRoot(kRoot);
  CXmlNode node = root.AddChild(kLastFolder);
  if (!node.IsValid() || !node.SetText(folder.c_str())) return false;
  return writer.Save(file.c_str()) == 1;
}

}  // namespace galvista
