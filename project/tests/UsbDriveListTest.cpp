// The USB drive list over a fake sysfs and mount table under the test root.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "drives/UsbDriveList.h"
#include "testing/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::WriteBytes;

// The helpers build the tree piece by piece. UsbIds and AddDisk each create the folders they need,
// so they may be called in either order, but a test must call Refresh after building or changing
// the tree for the list to see it.
class UsbDriveListTest : public zx::testing::RootedTest {
 protected:
  // The block folder must exist before AddDisk, which places its links there.
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "sys" / "block");
    fs::create_directories(root() / "proc" / "self");
  }

  // A disk under `device` (a folder below sys/devices); partitions get the
  // numbers major:1, major:2, ...
  void AddDisk(const std::string& name, const std::string& device, int major, int minor, int partitions) {
    const fs::path dir = root() / "sys" / "devices" / device / "block" / name;
    fs::create_directories(dir);
    // Partition numbers continue from the disk's minor number: a disk at 8:16 with two partitions
    // gets 8:17 and 8:18. The mount tables in the tests use these numbers to refer to the
    // partitions.
    WriteBytes(dir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    for (int i = 1; i <= partitions; ++i) {
      const fs::path part = dir / (name + std::to_string(i));
      fs::create_directories(part);
      WriteBytes(part / "dev", std::to_string(major) + ":" + std::to_string(minor + i) + "\n");
    }
    // The entry in sys/block is a relative link into sys/devices, as in the real sysfs. Following
    // it reveals the full device path, and with it the USB device folder above the disk.
    fs::create_directory_symlink(fs::relative(dir, root() / "sys" / "block"), root() / "sys" / "block" / name);
    // The kernel's "device" link points at the SCSI device above the block folder.
    fs::create_directory_symlink("../..", dir / "device");
  }
  // The ids belong to the USB device, several folders above the disk's own. For AddDisk to pick
  // them up, its device path must start with the same `usbDevice`.
  void UsbIds(const std::string& usbDevice, const std::string& vendor, const std::string& product) {
    const fs::path dir = root() / "sys" / "devices" / usbDevice;
    fs::create_directories(dir);
    WriteBytes(dir / "idVendor", vendor + "\n");
    WriteBytes(dir / "idProduct", product + "\n");
  }
  // In each line the third field is the major:minor number, the fifth the mount point, and the
  // first one after the dash the file system type, followed by the source.
  void Mounts(const std::string& table) { WriteBytes(root() / "proc" / "self" / "mountinfo", table); }

  std::string R() const { return root().string(); }
};

// Widens byte by byte, which is right for plain ASCII paths only.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST_F(UsbDriveListTest, UsbStickWithTwoPartitionsGivesOneRecordBesideTheSataDisk) {
  // This path has no USB device above it, so the disk must not appear although its partition is
  // mounted.
  AddDisk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 8, 0, 1);
  UsbIds("pci0000:00/0000:00:14.0/usb1/1-2", "0781", "5567");
  AddDisk("sdb", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0", 8, 16, 2);
  // The mount table writes a space as the octal escape \040. The second path must therefore come
  // back as "My Disk".
  Mounts("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "40 22 8:17 / " + R() + "/media/A rw,nosuid shared:90 - vfat /dev/sdb1 rw\n"
         "41 22 8:18 / " + R() + "/media/My\\040Disk rw,nosuid shared:91 - exfat /dev/sdb2 rw\n");

  auto& list = UsbDrives();
  list.Refresh();
  ASSERT_EQ(list.GetCount(), 1);
  auto record = std::make_unique<tagUsbDriveRecord>();
  ASSERT_EQ(list.GetRecord(0, record.get()), 1);
  // The ids are read as bare digits and stored with a prefix: "0781" becomes "VID_0781".
  EXPECT_EQ(std::wstring(record->VendorID), L"VID_0781");
  EXPECT_EQ(std::wstring(record->ProductID), L"PID_5567");
  ASSERT_EQ(record->MountPathCount, 2);
  EXPECT_EQ(std::wstring(record->MountPath[0]), W(R() + "/media/A"));
  EXPECT_EQ(std::wstring(record->MountPath[1]), W(R() + "/media/My Disk"));

  // Past the end: 0, and the destination is cleared.
  EXPECT_EQ(list.GetRecord(1, record.get()), 0);
  EXPECT_EQ(record->MountPathCount, 0);
  EXPECT_EQ(record->VendorID[0], L'\0');
  EXPECT_EQ(record->MountPath[0][0], L'\0');
  // The record is filled again first, so that the clearing done for index -1 can be seen.
  ASSERT_EQ(list.GetRecord(0, record.get()), 1);
  EXPECT_EQ(list.GetRecord(-1, record.get()), 0);
  EXPECT_EQ(record->MountPathCount, 0);
  EXPECT_EQ(list.GetRecord(0, nullptr), 0);
}

TEST_F(UsbDriveListTest, NoUsbDiskGivesNoRecord) {
  AddDisk("sda", "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", 8, 0, 1);
  Mounts("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
  auto& list = UsbDrives();
  list.Refresh();
  EXPECT_EQ(list.GetCount(), 0);
  auto record = std::make_unique<tagUsbDriveRecord>();
  EXPECT_EQ(list.GetRecord(0, record.get()), 0);
}

TEST_F(UsbDriveListTest, RefreshReplacesTheList) {
  UsbIds("usb1/1-1", "0781", "5567");
  AddDisk("sdb", "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 8, 16, 1);
  Mounts("40 22 8:17 / " + R() + "/media/A rw - vfat /dev/sdb1 rw\n");
  auto& list = UsbDrives();
  list.Refresh();
  EXPECT_EQ(list.GetCount(), 1);
  // Only the link goes; the device folder and the mount line stay. The empty list afterwards shows
  // that disks are looked up through sys/block.
  fs::remove(root() / "sys" / "block" / "sdb");
  list.Refresh();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(UsbDriveListTest, SticksOfOneModelShareARecordButUnknownIdsDoNotMerge) {
  // The two sticks differ only in the case of their ids. Both become VID_ABCD and PID_00EF, so
  // they share one record that holds both mount paths in disk order.
  UsbIds("usb1/1-1", "abcd", "00ef");
  AddDisk("sdb", "usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 8, 16, 1);
  UsbIds("usb1/1-2", "ABCD", "00EF");
  AddDisk("sdc", "usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0", 8, 32, 1);
  // A USB disk whose ids cannot be read.
  fs::create_directories(root() / "sys" / "devices" / "usb1" / "1-3");
  WriteBytes(root() / "sys" / "devices" / "usb1" / "1-3" / "idVendor", "");
  // Partition sdd1 has the number 8:49, while its mount line says 0:99. Only the source name
  // /dev/sdd1 can connect the two.
  AddDisk("sdd", "usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:0", 8, 48, 1);
  // A disk mounted without partitions, found by its source name.
  Mounts("40 22 8:17 / /media/one rw - vfat /dev/sdb1 rw\n"
         "41 22 8:33 / /media/two rw - vfat /dev/sdc1 rw\n"
         "42 22 0:99 / /media/three rw - vfat /dev/sdd1 rw\n");
  auto& list = UsbDrives();
  list.Refresh();
  ASSERT_EQ(list.GetCount(), 2);
  auto record = std::make_unique<tagUsbDriveRecord>();
  ASSERT_EQ(list.GetRecord(0, record.get()), 1);
  EXPECT_EQ(std::wstring(record->VendorID), L"VID_ABCD");
  EXPECT_EQ(std::wstring(record->ProductID), L"PID_00EF");
  ASSERT_EQ(record->MountPathCount, 2);
  EXPECT_EQ(std::wstring(record->MountPath[1]), L"/media/two");
  ASSERT_EQ(list.GetRecord(1, record.get()), 1);
  // Without readable ids the record keeps an empty vendor text but still lists its mount path.
  EXPECT_EQ(record->VendorID[0], L'\0');
  ASSERT_EQ(record->MountPathCount, 1);
  EXPECT_EQ(std::wstring(record->MountPath[0]), L"/media/three");
}

// A mount matches the path itself or a whole leading part of it that ends at a slash. So
// "/r/media/AB/x.jpg" is not on "/r/media/A", although the text begins the same. Letter case
// counts, the root "/" matches an absolute path, and an empty mount matches nothing.
TEST(UsbDrivePathTest, PathLiesOnItsMountOnly) {
  struct Case {
    const wchar_t* path;
    const wchar_t* mount;
    bool on;
  } cases[] = {
      {L"/r/media/A/x.jpg", L"/r/media/A", true},
      {L"/r/media/A", L"/r/media/A", true},
      {L"/r/media/AB/x.jpg", L"/r/media/A", false},
      {L"/r/media/a/x.jpg", L"/r/media/A", false},
      {L"/r/media", L"/r/media/A", false},
      {L"/x.jpg", L"/", true},
      {L"/x.jpg", L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CUsbDriveList::PathLiesOn(c.path, c.mount), c.on) << c.path << " on " << c.mount;
}

}  // namespace
