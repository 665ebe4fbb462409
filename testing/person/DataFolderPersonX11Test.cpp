// The installed viewer started over a user data folder that an earlier
// release left readable to others: it is the user's own afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderPersonX11Test, ALooseDataFolderAndSettingsFileAreTightenedAtTheStart) {
  if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb or Openbox";
  PersonDriver person;
  ASSERT_TRUE(person.Start());
  person.ProgramFile("Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  // As a person's earlier installation left them.
  const fs::path data = person.root() / "AppData" / "Zentrix" / "CraftoryTMT";
  fs::create_directories(data);
  WriteBytes(data / "user.ini", "[Pz4Dll]\nkey=1\n");
  fs::permissions(data / "user.ini", fs::perms(0644));
  fs::permissions(data, fs::perms(0755));
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return (fs::status(data).permissions() & fs::perms::all) == fs::perms::owner_all &&
           (fs::status(data / "user.ini").permissions() & fs::perms::all) ==
               (fs::perms::owner_read | fs::perms::owner_write);
  })) << std::oct << static_cast<int>(fs::status(data).permissions()) << " "
      << static_cast<int>(fs::status(data / "user.ini").permissions());
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace zx::testing
