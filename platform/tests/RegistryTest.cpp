/*
 * Tests a registry kept in two INI files, one per hive, where a key path is a section and a value
 * is a line with its type in front. Tests write through the registry functions and then read back
 * through them, through the profile functions or as raw bytes, so both behaviour and file format
 * are fixed. Case, stray backslashes and characters special to INI files must not change which key
 * or value is meant. The result codes matter as much as the data: missing, wrong type and failed
 * are kept apart. The last test lets several processes write to one hive.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/FileFaults.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx::registry {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

constexpr const wchar_t* kDaemon = L"SOFTWARE\\Zentrix\\Vurarid Daemon";

class RegistryTest : public testing::RootedTest {
 protected:
  // Reads a string that is expected to exist. If the read fails, the marker "<unset>" comes back,
  // so the caller's comparison fails visibly too.
  static std::wstring String(Hive h, std::wstring_view key, std::wstring_view name) {
    std::wstring v = L"<unset>";
    EXPECT_EQ(ReadString(h, key, name, v), Result::Ok) << WideToUtf8(key) << " " << WideToUtf8(name);
    return v;
  }
  // Lists the sub-keys of a key that is expected to exist; a missing key fails here and gives an
  // empty list.
  static std::vector<std::wstring> Sub(Hive h, std::wstring_view key) {
    std::vector<std::wstring> names;
    EXPECT_EQ(SubKeys(h, key, names), Result::Ok) << WideToUtf8(key);
    return names;
  }
};

TEST_F(RegistryTest, ValuesOfBothHivesAreKeptApartAndSurviveOnDisk) {
  ASSERT_EQ(WriteString(Hive::Machine, kDaemon, L"OPHistory", L"\"C:\\a b\\Ordova.exe\" -upload"), Result::Ok);
  // The largest 32-bit number; it must come back unsigned.
  ASSERT_EQ(WriteNumber(Hive::Machine, kDaemon, L"Count", 4294967295u), Result::Ok);
  ASSERT_EQ(WriteString(Hive::User, kDaemon, L"OPHistory", L"user's"), Result::Ok);

  EXPECT_EQ(HiveFile(Hive::Machine), root() / "Registry" / "machine.ini");
  const std::string machine = ReadBytes(HiveFile(Hive::Machine));
  // This is the file format. A string is stored as sz: with a pair of quotes around it, and quotes
  // of its own stay unescaped inside, hence the doubled one at the front. A number is stored as
  // dword: in decimal.
  EXPECT_EQ(machine,
            "[SOFTWARE\\Zentrix\\Vurarid Daemon]\r\n"
            "OPHistory=sz:\"\"C:\\a b\\Ordova.exe\" -upload\"\r\n"
            "Count=dword:4294967295\r\n");
  // What another program would read from the files: nothing is cached.
  EXPECT_EQ(ReadProfileString(HiveFile(Hive::User), kDaemon, L"ophistory"), L"sz:\"user's\"");

  // Paths are normalised before the lookup: a trailing backslash here, a leading and a doubled one
  // in the next check, and case in both names.
  EXPECT_EQ(String(Hive::Machine, L"software\\ZENTRIX\\vurarid daemon\\", L"ophistory"),
            L"\"C:\\a b\\Ordova.exe\" -upload");
  EXPECT_EQ(String(Hive::User, L"\\SOFTWARE\\\\Zentrix\\Vurarid Daemon", L"OPHistory"), L"user's");
  uint32_t n = 0;
  EXPECT_EQ(ReadNumber(Hive::Machine, kDaemon, L"COUNT", n), Result::Ok);
  EXPECT_EQ(n, 4294967295u);
  EXPECT_EQ(ReadNumber(Hive::User, kDaemon, L"Count", n), Result::NotFound);

  ASSERT_EQ(WriteNumber(Hive::Machine, kDaemon, L"count", 7), Result::Ok);  // replaced in place
  EXPECT_EQ(ReadNumber(Hive::Machine, kDaemon, L"Count", n), Result::Ok);
  EXPECT_EQ(n, 7u);
}

// A hive whose replacement fails at any step keeps its old content.
TEST_F(RegistryTest, AFailedWriteKeepsTheOldHive) {
  ASSERT_EQ(WriteString(Hive::Machine, kDaemon, L"OPHistory", L"old"), Result::Ok);
  const std::string old = ReadBytes(HiveFile(Hive::Machine));
  // Goes through the same faults as the profile test, since a hive is replaced in the same way.
  // The failure must also reach the caller as Failed.
  FaultInjectingFileSystem files;
  ScopedFileSystem use(files);
  for (const auto& fault : testing::ReplacementFaults(old.size() / 2)) {
    SCOPED_TRACE(fault.name);
    fault.arm(files);
    EXPECT_EQ(WriteString(Hive::Machine, kDaemon, L"OPHistory", L"new"), Result::Failed);
    files.Clear();
    EXPECT_EQ(ReadBytes(HiveFile(Hive::Machine)), old);
    EXPECT_EQ(String(Hive::Machine, kDaemon, L"OPHistory"), L"old");
  }
}

TEST_F(RegistryTest, ResultsTellMissingFromWrongType) {
  ASSERT_EQ(WriteString(Hive::Machine, L"K", L"s", L"12"), Result::Ok);
  ASSERT_EQ(WriteNumber(Hive::Machine, L"K", L"n", 12), Result::Ok);
  // These start values must survive the unsuccessful reads below, because a caller may keep its
  // default in the variable it passes.
  std::wstring s = L"keep";
  uint32_t n = 5;
  EXPECT_EQ(ReadString(Hive::Machine, L"K", L"n", s), Result::WrongType);
  EXPECT_EQ(ReadNumber(Hive::Machine, L"K", L"s", n), Result::WrongType);
  EXPECT_EQ(ReadString(Hive::Machine, L"K", L"none", s), Result::NotFound);
  EXPECT_EQ(ReadString(Hive::Machine, L"Other", L"s", s), Result::NotFound);
  EXPECT_EQ(ReadString(Hive::User, L"K", L"s", s), Result::NotFound);  // no user hive file at all
  EXPECT_EQ(s, L"keep");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(DeleteValue(Hive::Machine, L"K", L"none"), Result::NotFound);
  EXPECT_EQ(DeleteValue(Hive::Machine, L"K", L"S"), Result::Ok);
  EXPECT_EQ(ReadString(Hive::Machine, L"K", L"s", s), Result::NotFound);
  EXPECT_TRUE(KeyExists(Hive::Machine, L"k"));  // an emptied key stays

  // A hive that cannot be read is a failure, and is not overwritten.
  fs::create_directories(HiveFile(Hive::User));
  EXPECT_EQ(ReadString(Hive::User, L"K", L"s", s), Result::Failed);
  EXPECT_EQ(WriteString(Hive::User, L"K", L"s", L"x"), Result::Failed);
  EXPECT_TRUE(fs::is_directory(HiveFile(Hive::User)));
}

TEST_F(RegistryTest, AnyNameAndStringRoundTrips) {
  // Includes quotes and blanks that the profile reader would strip, line breaks that the profile
  // writer refuses, and a NUL in the middle, which needs the explicit length 10.
  const std::wstring texts[] = {L"",
                                L"  padded  ",
                                L"\"quoted\"",
                                L"'single'",
                                L"50% off = 100%25",
                                L"line1\r\nline2",
                                std::wstring(L"nul\0inside", 10),
                                L"\u7167\u7247\U0001F600",
                                L"trailing backslash\\"};
  // Many of these cannot stand as they are before a '='. They have to be encoded in the file, and
  // the encoding must be unambiguous: a name that is literally "%41" may not come back as "A".
  const std::wstring names[] = {L"", L"@", L"a=b", L"[x]", L";c", L" sp ", L"%41", L"\u00C4", L"n\nl"};
  for (const auto& name : names) {
    for (const auto& text : texts) {
      // The key has a ']' and a part with blanks at both ends, which must be kept. The read below
      // spells it in another case.
      ASSERT_EQ(WriteString(Hive::User, L"Odd]Key\\%20\\ [x] ", name, text), Result::Ok);
      EXPECT_EQ(String(Hive::User, L"odd]key\\%20\\ [X] ", name), text) << WideToUtf8(name);
    }
  }
  std::vector<std::wstring> listed;
  ASSERT_EQ(ValueNames(Hive::User, L"Odd]Key\\%20\\ [x] ", listed), Result::Ok);
  // Nine writes to the same name leave one entry, in the order of first writing, and the empty
  // name is listed like the others.
  EXPECT_EQ(listed, std::vector<std::wstring>(std::begin(names), std::end(names)));
  // Just the next level is listed, not the " [x] " below it.
  EXPECT_EQ(Sub(Hive::User, L"odd]key"), std::vector<std::wstring>{L"%20"});

  // A value written by hand without a type reads as a string.
  WriteBytes(HiveFile(Hive::Machine), "[SOFTWARE\\Zentrix\\Craftory]\nAppPath=C:\\Craftory\\\n");
  EXPECT_EQ(String(Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory", L"AppPath"), L"C:\\Craftory\\");
}

TEST_F(RegistryTest, KeysExistThroughTheirSubKeysAndGoWithThem) {
  // "craftory" in lower case must join the other Craftory keys, and CraftoryPlus merely shares
  // their beginning.
  for (const wchar_t* key : {L"SOFTWARE\\Zentrix\\Craftory\\4.0", L"SOFTWARE\\Zentrix\\Craftory\\10.1",
                             L"SOFTWARE\\Zentrix\\craftory\\10.1\\Deep", L"SOFTWARE\\Zentrix\\CraftoryPlus",
                             L"SOFTWARE\\Zentrix\\Vurarid Daemon"})
    ASSERT_EQ(WriteString(Hive::Machine, key, L"AppName", key), Result::Ok);

  EXPECT_TRUE(KeyExists(Hive::Machine, L"software"));  // only implied by its sub-keys
  // The empty path is the root of the hive.
  EXPECT_TRUE(KeyExists(Hive::Machine, L""));
  // "Craft" is the start of a name but no whole path part, so it is no key.
  EXPECT_FALSE(KeyExists(Hive::Machine, L"SOFTWARE\\Zentrix\\Craft"));
  EXPECT_EQ(Sub(Hive::Machine, L"SOFTWARE\\Zentrix"),
            (std::vector<std::wstring>{L"Craftory", L"CraftoryPlus", L"Vurarid Daemon"}));
  // Sorted as text and not by number or age: "10.1" comes before "4.0", which was written first.
  // The key Deep below 10.1 does not list 10.1 a second time.
  EXPECT_EQ(Sub(Hive::Machine, L"SOFTWARE\\ZENTRIX\\CRAFTORY"), (std::vector<std::wstring>{L"10.1", L"4.0"}));
  EXPECT_EQ(Sub(Hive::Machine, L""), std::vector<std::wstring>{L"SOFTWARE"});
  std::vector<std::wstring> names;
  EXPECT_EQ(SubKeys(Hive::Machine, L"SOFTWARE\\Nothing", names), Result::NotFound);
  // This key exists through its sub-keys alone. It has no values, which is Ok with an empty list,
  // unlike the missing key above.
  EXPECT_EQ(ValueNames(Hive::Machine, L"SOFTWARE\\Zentrix", names), Result::Ok);
  EXPECT_TRUE(names.empty());

  EXPECT_EQ(DeleteKey(Hive::Machine, L"software\\zentrix\\CRAFTORY\\"), Result::Ok);
  EXPECT_FALSE(KeyExists(Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory"));
  EXPECT_FALSE(KeyExists(Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory\\10.1\\Deep"));
  EXPECT_TRUE(KeyExists(Hive::Machine, L"SOFTWARE\\Zentrix\\CraftoryPlus"));  // a longer name is no sub-key
  EXPECT_EQ(Sub(Hive::Machine, L"SOFTWARE\\Zentrix"), (std::vector<std::wstring>{L"CraftoryPlus", L"Vurarid Daemon"}));
  EXPECT_EQ(DeleteKey(Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory"), Result::NotFound);
  // A lone backslash normalises to the root, and deleting the root is refused.
  EXPECT_EQ(DeleteKey(Hive::Machine, L"\\"), Result::Failed);

  EXPECT_EQ(CreateKey(Hive::User, L"Empty\\Key"), Result::Ok);
  // Creating a key again under another case succeeds without adding a second header.
  EXPECT_EQ(CreateKey(Hive::User, L"empty\\key"), Result::Ok);
  EXPECT_TRUE(KeyExists(Hive::User, L"EMPTY\\KEY"));
  EXPECT_EQ(ReadBytes(HiveFile(Hive::User)), "[Empty\\Key]\r\n");
}

TEST_F(RegistryTest, WritersInSeveralProcessesLoseNothing) {
  // Four processes write 15 values each, 60 in all, spread over the keys P0 and P1 of one file. A
  // lock inside one process would not be enough here. Process 2 at i = 7 writes 207 as v2_7 under
  // P1, so each number tells its writer.
  constexpr int kProcesses = 4, kValues = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child reports through its exit code and ends with _exit, so it does not carry on with
      // the tests of its parent.
      for (int i = 0; i < kValues; ++i)
        if (WriteNumber(Hive::Machine, L"SOFTWARE\\Zentrix\\P" + std::to_wstring(i % 2),
                        L"v" + std::to_wstring(p) + L"_" + std::to_wstring(i), uint32_t(p * 100 + i)) != Result::Ok)
          ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // The values are read once all the children have ended, so a missing one was lost and is not
    // just late.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kValues; ++i) {
      uint32_t n = 0;
      EXPECT_EQ(ReadNumber(Hive::Machine, L"SOFTWARE\\Zentrix\\P" + std::to_wstring(i % 2),
                           L"v" + std::to_wstring(p) + L"_" + std::to_wstring(i), n),
                Result::Ok);
      EXPECT_EQ(n, uint32_t(p * 100 + i));
    }
}

}  // namespace
}  // namespace zx::registry
