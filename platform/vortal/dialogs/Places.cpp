/*
 * Builds the list of places a file dialog offers: the home folder, then the desktop and pictures
 * folders, then mounted media. The folders must exist to be listed. The media come from the mount
 * table passed in as text, in its order.
 */
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/Folders.h"
#include "platform/vortal/FileDialog.h"

namespace zx::vortal {
namespace {

namespace fs = std::filesystem;

// Mount points in mountinfo escape space, tab, line break and backslash as
// three octal digits.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    // Needs three digits after the backslash, so a cut-off escape is kept as it is. "My\040Disk"
    // becomes "My Disk".
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool Under(const std::string& path, const std::string& folder) {
  // The folder is given with its closing slash, so "/media2/x" does not match "/media/", nor does
  // "/media/" itself.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

std::vector<FilePlace> FileDialogPlaces(const std::string& mountinfo, const FileDialogTexts& given) {
  const FileDialogTexts texts = ResolveFileDialogTexts(given);
  std::vector<FilePlace> places;
  const char* homeText = std::getenv("HOME");
  const fs::path home = homeText && *homeText ? fs::path(homeText) : fs::path();
  // With an error code, a folder that cannot be examined is left out instead of throwing.
  std::error_code ec;
  if (!home.empty() && fs::is_directory(home, ec)) places.push_back({texts.home, FromPath(home)});
  const std::pair<Folder, const std::wstring*> users[] = {{Folder::Desktop, &texts.desktop},
                                                          {Folder::Pictures, &texts.pictures}};
  for (const auto& [folder, label] : users) {
    const fs::path path = KnownFolder(folder);
    // A folder that is the home folder itself would be listed twice.
    if (path.lexically_normal() == home.lexically_normal() || !fs::is_directory(path, ec)) continue;
    places.push_back({*label, FromPath(path)});
  }
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field, mountPoint;
    // The mount point is the fifth field: in "36 35 8:1 / /media/usb rw" it is "/media/usb".
    // Shorter lines are skipped.
    int count = 0;
    while (count < 5 && fields >> field) ++count, mountPoint = field;
    if (count < 5) continue;
    // Decoded only after the split, as a space in the name would otherwise end the field early.
    mountPoint = Unescape(mountPoint);
    if (!Under(mountPoint, "/media/") && !Under(mountPoint, "/run/media/")) continue;
    const fs::path path(mountPoint);
    // The last part of the path is the label, so "/media/user/My Disk" shows as "My Disk".
    places.push_back({FromPath(path.filename()), FromPath(path)});
  }
  return places;
}

}  // namespace zx::vortal
