/*
 * Lists the disks named "sd..." in sysfs that hang below a USB device and pairs each with the
 * folders it is mounted on. Refresh does all the reading: it loads the mount table, walks the
 * disks in name order, and hands each USB disk to Merge, which folds disks of equal ids into one
 * record. GetRecord copies out of that result without touching the system, so the list is empty
 * until Refresh has run, and an index holds until the next Refresh. Files that cannot be read
 * count as empty text, so a disk with missing ids is still listed.
 */
#include "drives/UsbDriveList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// "/" normally; a test tree when ZENTRIX_ROOT holds both "sys" and "proc".
fs::path SystemRoot() {
  const char* root = std::getenv("ZENTRIX_ROOT");
  if (root != nullptr && *root != '\0') {
    std::error_code ec;
    const fs::path base(root);
    if (fs::is_directory(base / "sys", ec) && fs::is_directory(base / "proc", ec)) return base;
  }
  return fs::path("/");
}

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The mount table writes space, tab, newline and backslash as "\ooo".
std::string DecodeOctal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Three characters must follow the backslash, and a first digit of at most 3 keeps the value
    // within one byte. "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space. A backslash that starts
    // no such group is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Mount points by device number ("8:17") and by source ("/dev/sdb1"), in
// the table's order.
struct MountTable {
  std::multimap<std::string, std::string> bySource;
  std::vector<std::pair<std::string, std::string>> order;  // (number, point)
};

MountTable ReadMounts(const fs::path& file) {
  MountTable table;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    if (!(fields >> id >> parent >> number >> root >> point)) continue;
    std::string field, source;
    // A varying number of optional fields stands before the "-" separator; type and source come
    // after it. A line without the separator keeps an empty source and can then be found by device
    // number alone.
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (field == "-") fields >> type >> source;
    point = DecodeOctal(point);
    table.order.emplace_back(number, point);
    if (!source.empty()) table.bySource.emplace(DecodeOctal(source), point);
  }
  return table;
}

std::wstring UpperHex(const std::string& text) { return zx::ToUpper(zx::Utf8ToWide(text)); }

// The nearest folder above the block device that carries USB ids; empty
// when the disk hangs on no USB device.
fs::path UsbAncestor(const fs::path& device, const fs::path& sysRoot) {
  std::error_code ec;
  // The "device" entry is a symbolic link. Resolving it first makes parent_path climb the real
  // device tree, where the USB folder lies, instead of the path below "block".
  fs::path at = fs::weakly_canonical(device, ec);
  if (ec) return {};
  const fs::path stop = fs::weakly_canonical(sysRoot, ec);
  while (!at.empty() && at != at.root_path() && at != stop) {
    if (fs::exists(at / "idVendor", ec) || fs::exists(at / "idProduct", ec)) return at;
    at = at.parent_path();
  }
  return {};
}

void CopyText(wchar_t* dest, const std::wstring& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(tagUsbDriveRecord::kMaxPath - 1));
  std::wmemcpy(dest, text.data(), n);
  dest[n] = L'\0';
}

}  // namespace

// A plain prefix test is not enough: "/media/usb10" begins with "/media/usb1" but lies elsewhere,
// so the character after the prefix must be a separator. An empty mount matches nothing.
bool CUsbDriveList::PathLiesOn(const std::wstring& path, const std::wstring& mount) {
  if (mount.empty() || path.size() < mount.size() || path.compare(0, mount.size(), mount) != 0) return false;
  if (path.size() == mount.size()) return true;
  // The root mount "/" ends with the separator itself.
  return mount.back() == L'/' || path[mount.size()] == L'/';
}

void CUsbDriveList::Refresh() {
  m_records.clear();
  const fs::path root = SystemRoot();
  const fs::path sys = root / "sys";
  const fs::path block = sys / "block";
  const MountTable mounts = ReadMounts(root / "proc" / "self" / "mountinfo");

  std::error_code ec;
  std::vector<std::string> disks;
  for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 2 && name.compare(0, 2, "sd") == 0) disks.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the record order the same from one Refresh to
  // the next.
  std::sort(disks.begin(), disks.end());

  for (const std::string& disk : disks) {
    const fs::path diskDir = block / disk;
    const fs::path usb = UsbAncestor(diskDir / "device", sys);
    if (usb.empty()) continue;
    Device device;
    const std::string vendor = ReadLine(usb / "idVendor");
    const std::string product = ReadLine(usb / "idProduct");
    if (!vendor.empty()) device.vendor = L"VID_" + UpperHex(vendor);
    if (!product.empty()) device.product = L"PID_" + UpperHex(product);

    // The disk itself and its partitions, by device number and by name.
    std::vector<std::pair<std::string, std::string>> parts;  // (number, name)
    // The disk comes first because it can be mounted whole, without partitions.
    parts.emplace_back(ReadLine(diskDir / "dev"), disk);
    std::vector<std::string> partNames;
    for (fs::directory_iterator it(diskDir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > disk.size() && name.compare(0, disk.size(), disk) == 0) partNames.push_back(name);
    }
    std::sort(partNames.begin(), partNames.end());
    for (const std::string& name : partNames) parts.emplace_back(ReadLine(diskDir / name / "dev"), name);

    for (const auto& [number, name] : parts) {
      std::vector<std::string> points;
      for (const auto& [n, point] : mounts.order)
        if (!number.empty() && n == number) points.push_back(point);
      // The source name is a fallback for a device number that is unreadable or not in the table.
      if (points.empty()) {
        const auto range = mounts.bySource.equal_range("/dev/" + name);
        for (auto it = range.first; it != range.second; ++it) points.push_back(it->second);
      }
      for (const std::string& point : points) {
        const std::wstring wide = zx::Utf8ToWide(point);
        // CopyText would cut a longer path to the name of some other folder, so such a mount is
        // left out.
        if (wide.size() >= static_cast<size_t>(tagUsbDriveRecord::kMaxPath)) continue;
        bool held = false;
        for (const std::wstring& have : device.mounts) held = held || have == wide;
        // The cap equals the size of MountPath, which GetRecord fills without a check of its own.
        // Merge keeps the same cap.
        if (!held && device.mounts.size() < static_cast<size_t>(tagUsbDriveRecord::kMaxMounts))
          device.mounts.push_back(wide);
      }
    }
    Merge(device);
  }
}

void CUsbDriveList::Merge(const Device& device) {
  // Devices of one make and model share a record. A device whose ids are
  // unknown gets its own record: empty ids would match any record.
  if (!device.vendor.empty() && !device.product.empty()) {
    for (Device& record : m_records) {
      if (!zx::EqualsNoCase(record.vendor, device.vendor) || !zx::EqualsNoCase(record.product, device.product))
        continue;
      for (const std::wstring& mount : device.mounts) {
        bool held = false;
        // A mount below one already held adds nothing, since PathLiesOn finds its files through
        // the outer one. The reverse is not folded: "/a/b" followed by "/a" keeps both.
        for (const std::wstring& have : record.mounts) held = held || PathLiesOn(mount, have);
        if (!held && record.mounts.size() < static_cast<size_t>(tagUsbDriveRecord::kMaxMounts))
          record.mounts.push_back(mount);
      }
      return;
    }
  }
  m_records.push_back(device);
}

int32_t CUsbDriveList::GetRecord(int32_t index, tagUsbDriveRecord* out) const {
  if (out == nullptr) return 0;
  std::memset(out, 0, sizeof(*out));
  if (index < 0 || index >= GetCount()) return 0;
  const Device& device = m_records[static_cast<size_t>(index)];
  // The memset above set MountPathCount to 0, so it serves as the write position and ends as the
  // count.
  for (const std::wstring& mount : device.mounts) CopyText(out->MountPath[out->MountPathCount++], mount);
  CopyText(out->ProductID, device.product);
  CopyText(out->VendorID, device.vendor);
  return 1;
}

CUsbDriveList& UsbDrives() {
  static CUsbDriveList list;
  return list;
}
