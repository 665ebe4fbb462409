// The USB storage devices present and the folders they are mounted on, for
// the checker's test whether a picture lies on a drive the user may unplug.
// Read from sysfs ("sys/block/sd*" with their USB ancestors) and the mount
// table ("proc/self/mountinfo").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One USB storage device: its mount points and its ids ("VID_0781",
// "PID_5567"). Plain data, copied out whole.
struct tagUsbDriveRecord {
  static constexpr int kMaxMounts = 26;
  static constexpr int kMaxPath = 260;
  wchar_t MountPath[kMaxMounts][kMaxPath];
  int32_t MountPathCount;
  wchar_t ProductID[kMaxPath];
  wchar_t VendorID[kMaxPath];
};

// One list per loaded library (UsbDrives()). Refreshed and read on the
// host's user-interface thread; it has no lock.
class CUsbDriveList {
 public:
  // Rebuilds the list. Under ZENTRIX_ROOT, when that folder holds "sys" and
  // "proc", both are read from there instead of from "/".
  void Refresh();
  // 1 and the record copied when `index` names one, else 0. The
  // destination is cleared first in every case but a null one.
  int32_t GetRecord(int32_t index, tagUsbDriveRecord* out) const;
  int32_t GetCount() const { return static_cast<int32_t>(m_records.size()); }

  // Whether `path` lies on the mount point: equal to it or continuing it
  // with '/', compared exactly (file names are case-sensitive here).
  static bool PathLiesOn(const std::wstring& path, const std::wstring& mount);

 private:
  struct Device {
    std::wstring vendor;
    std::wstring product;
    std::vector<std::wstring> mounts;
  };
  void Merge(const Device& device);

  std::vector<Device> m_records;
};

// The library's list.
CUsbDriveList& UsbDrives();
