/*
 * Checks the profile (INI) code from both ends: what lookups return for given file bytes, and what
 * bytes writes leave on disk. A typical test puts exact bytes in a file under the fixture's root,
 * calls the free functions or a ProfileDocument, and compares strings or the raw file. Byte
 * comparison matters because line ends, encoding marks and untouched lines have to survive an
 * edit. The later tests turn to replacement: injected faults, links and modes, competing threads,
 * and a writer process killed in mid-cycle. There the file must hold a complete old or new state.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "testing/FileFaults.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

// Builds the bytes of a UTF-16 file: the mark FF FE, then the text in little-endian units,
// whatever the byte order of the machine.
std::string Utf16File(std::wstring_view text) { return "\xFF\xFE" + WideToUtf16Le(text); }

class ProfileTest : public testing::RootedTest {
 protected:
  // Writes the bytes exactly as given, so a test controls line ends and encoding itself. A test
  // that needs several files side by side passes different names.
  fs::path Ini(const std::string& bytes, const char* name = "a.ini") {
    fs::path p = File(name);
    WriteBytes(p, bytes);
    return p;
  }
  // Looks up one value through the buffer interface. The length check holds because the returned
  // count leaves out the closing NUL; it would not hold for name lists, which contain NULs, so
  // neither section nor key should be null here.
  static std::wstring Get(const fs::path& f, const wchar_t* s, const wchar_t* k, const wchar_t* d = L"DEF") {
    wchar_t buf[256];
    const size_t n = GetProfileString(f, s, k, d, buf, 256);
    EXPECT_EQ(n, wcslen(buf));
    return buf;
  }
};

// ---- Reading ----

TEST_F(ProfileTest, LookupFollowsTheWindowsRules) {
  // The header literal is split before "ber" because the hex escape \x9C would otherwise take in
  // the letters b and e as further digits. The last two lines are UTF-8 for Ü and Ä, which the
  // table looks up in lower case.
  const fs::path f = Ini(
      "; comment\r\n"
      "orphan=before any section\r\n"
      "[Main]\r\n"
      "Name = \"  Quoted  \"  \r\n"
      "Single='x'\r\n"
      "Mismatch=\"abc'\r\n"
      "Empty=\r\n"
      "Spaces =   a b \t \r\n"
      "NoEquals\r\n"
      "dup=first\r\n"
      "DUP=second\r\n"
      "  [ main ]  \r\n"
      "Later=hidden by the first [Main]\r\n"
      "[\xC3\x9C" "ber]\r\n"
      "\xC3\x84=\xE7\x85\xA7\r\n");
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
  } cases[] = {
      {L"main", L"name", L"  Quoted  "},   // quotes go, what they hold stays
      {L"MAIN", L"SINGLE", L"x"},
      {L"Main", L"Mismatch", L"\"abc'"},   // only a matching pair is stripped
      {L"Main", L"Empty", L""},            // present but empty: not the default
      {L"Main", L" Spaces ", L"a b"},      // arguments are trimmed too
      {L"Main", L"NoEquals", L""},
      {L"Main", L"dup", L"first"},         // first match wins
      {L"Main", L"Later", L"DEF"},         // a repeated section is never searched
      {L"", L"orphan", L"DEF"},            // lines before any section belong to none
      {L"Missing", L"Name", L"DEF"},
      {L"\u00FCBER", L"\u00E4", L"\u7167"},  // case ignored beyond ASCII
  };
  for (const auto& c : cases)
    EXPECT_EQ(Get(f, c.section, c.key), c.expected) << WideToUtf8(c.section) << " " << WideToUtf8(c.key);

  EXPECT_EQ(Get(f, L"Main", L"none", L"  d e  "), L"  d e");  // only the default's trailing blanks go
  // A null default counts as an empty string.
  EXPECT_EQ(Get(f, L"Main", L"none", nullptr), L"");
  EXPECT_EQ(Get(root() / "missing.ini", L"Main", L"Name"), L"DEF");
  // The repeated "[  main ]" adds no second entry; the spelling listed is that of the first
  // header.
  EXPECT_EQ(ProfileSections(f), (std::vector<std::wstring>{L"Main", L"\u00DCber"}));
  // Keys come in file order. "dup" is listed once, "NoEquals" counts as a key although it has no
  // '=', and "Later" is absent because it stands under the repeated section.
  EXPECT_EQ(ProfileKeys(f, L"main"),
            (std::vector<std::wstring>{L"Name", L"Single", L"Mismatch", L"Empty", L"Spaces", L"NoEquals", L"dup"}));
  EXPECT_EQ(ReadProfileString(f, L"MAIN", L"spaces", L"x"), L"a b");
}

TEST_F(ProfileTest, ValueLongerThanTheBufferIsCut) {
  const fs::path f = Ini("[S]\nv=abcdef\n");
  // At most size - 1 characters are copied and a NUL follows; the result is the number copied.
  // With size 6 the value "abcdef" becomes "abcde" and the result is 5, while size 7 holds it
  // whole.
  struct Case {
    size_t size;
    size_t result;
    std::wstring text;
  } cases[] = {{1, 0, L""}, {2, 1, L"a"}, {6, 5, L"abcde"}, {7, 6, L"abcdef"}, {64, 6, L"abcdef"}};
  for (const auto& c : cases) {
    for (const wchar_t* key : {L"v", L"missing"}) {  // the default is cut the same way
      // The buffer is longer than the size passed on and filled with '#', so that buf[size] shows
      // a write one place too far.
      std::wstring buf(c.size + 2, L'#');
      EXPECT_EQ(GetProfileString(f, L"S", key, L"abcdef", buf.data(), c.size), c.result) << c.size;
      EXPECT_EQ(std::wstring(buf.c_str()), c.text) << c.size;
      EXPECT_EQ(buf[c.size], L'#') << "wrote past the buffer, size " << c.size;
    }
  }
  // With size 0 there is no room even for the NUL, so the buffer must stay as it was.
  wchar_t untouched = L'#';
  EXPECT_EQ(GetProfileString(f, L"S", L"v", L"", &untouched, 0), 0u);
  EXPECT_EQ(untouched, L'#');
}

TEST_F(ProfileTest, NameListsEndInTwoNulsAndAreCutToSizeMinusTwo) {
  // The lower-case "[a]" repeats "[A]", so the section list holds two names, not three.
  const fs::path f = Ini("[A]\r\nk=1\r\nlong=2\r\n[BB]\r\n[a]\r\n");
  struct Case {
    const wchar_t* section;  // nullptr: section names
    size_t size;
    size_t result;
    // The strings are built with explicit lengths because a plain literal would end at its first
    // NUL. The result counts the NUL after a name but not the one that closes the list: "A", NUL,
    // "BB", NUL makes 5. With size 5 there is room for 3 characters before the two closing NULs,
    // which cuts "BB" to "B".
    std::wstring bytes;  // the buffer's first `size` characters
  } cases[] = {
      {nullptr, 64, 5, std::wstring(L"A\0BB\0\0", 6)},
      {nullptr, 6, 5, std::wstring(L"A\0BB\0\0", 6)},  // exactly fits
      {nullptr, 5, 3, std::wstring(L"A\0B\0\0", 5)},
      {nullptr, 3, 1, std::wstring(L"A\0\0", 3)},
      {nullptr, 2, 0, std::wstring(L"\0\0", 2)},
      {nullptr, 1, 0, std::wstring(L"\0", 1)},
      {L"a", 64, 7, std::wstring(L"k\0long\0\0", 8)},
      {L"a", 7, 5, std::wstring(L"k\0lon\0\0", 7)},
      {L"Missing", 4, 0, std::wstring(L"\0\0", 2)},
  };
  for (const auto& c : cases) {
    std::wstring buf(c.size + 1, L'#');
    // A null key asks for the key names and a null section for the section names. The default
    // "DEF" plays no part: a missing section gives an empty list.
    EXPECT_EQ(GetProfileString(f, c.section, nullptr, L"DEF", buf.data(), c.size), c.result) << c.size;
    EXPECT_EQ(buf.substr(0, c.bytes.size()), c.bytes) << c.size;
    EXPECT_EQ(buf[c.size], L'#') << "wrote past the buffer, size " << c.size;
  }
}

TEST_F(ProfileTest, IntegersAreLeadingDecimalNumbers) {
  // "wrap" is 2^32 + 1 and comes back as 1, its low 32 bits. "hex" stops at the 'x' and gives 0. A
  // value without leading digits is 0, whereas an empty value gives the default just as a missing
  // key does.
  const fs::path f = Ini(
      "[N]\nplain=42\ntrail=12abc\nneg=-7\nplus=+5\nword=abc\nempty=\n"
      "wrap=4294967297\nquoted=\"9\"\nhex=0x10\n");
  struct Case {
    const wchar_t* key;
    int expected;
  } cases[] = {{L"plain", 42}, {L"trail", 12}, {L"neg", -7},   {L"plus", 5},   {L"word", 0},
               {L"empty", 99}, {L"wrap", 1},   {L"quoted", 9}, {L"hex", 0},    {L"missing", 99}};
  for (const auto& c : cases) EXPECT_EQ(GetProfileInt(f, L"n", c.key, 99), c.expected) << WideToUtf8(c.key);
  EXPECT_EQ(GetProfileInt(root() / "none.ini", L"n", L"plain", -3), -3);
}

TEST_F(ProfileTest, StructsCarryAChecksum) {
  const fs::path f = File("s.ini");
  const uint8_t data[] = {0x01, 0xAB};
  ASSERT_TRUE(WriteProfileStruct(f, L"S", L"k", data, 2));
  // The stored text is the data in upper-case hex followed by the sum of its bytes as one more
  // byte.
  EXPECT_EQ(ReadProfileString(f, L"S", L"k"), L"01ABAC");  // 0x01 + 0xAB = 0xAC
  uint8_t back[2] = {};
  EXPECT_TRUE(GetProfileStruct(f, L"S", L"k", back, 2));
  EXPECT_EQ(back[1], 0xAB);

  // Lower-case digits are accepted. The others fail for one reason apiece: AD is not the sum AC,
  // "01AB" has four digits where two bytes and a sum need six, and X is no hex digit.
  WriteBytes(f, "[S]\nlower=01abac\nbadsum=01ABAD\nshort=01AB\nbadhex=01AXAC\n");
  uint8_t out[2] = {7, 7};
  EXPECT_TRUE(GetProfileStruct(f, L"S", L"lower", out, 2));
  for (const wchar_t* key : {L"badsum", L"short", L"badhex", L"missing"}) {
    // Refilled before the call, so that a 7 afterwards proves the failed read left the output
    // alone.
    out[0] = out[1] = 7;
    EXPECT_FALSE(GetProfileStruct(f, L"S", key, out, 2)) << WideToUtf8(key);
    EXPECT_EQ(out[0], 7);
  }
  EXPECT_FALSE(GetProfileStruct(f, L"S", L"lower", out, 3));  // size must match
  // Null data deletes the key, as a null value does for strings.
  EXPECT_TRUE(WriteProfileStruct(f, L"S", L"lower", nullptr, 0));
  EXPECT_EQ(ReadProfileString(f, L"S", L"lower", L"gone"), L"gone");
}

// ---- Writing ----

TEST_F(ProfileTest, NewFileGetsCrlfAndKeysGoWhereWindowsPutsThem) {
  const fs::path f = root() / "new.ini";
  ASSERT_TRUE(WriteProfileString(f, L"S", L"a", L"1"));
  EXPECT_EQ(ReadBytes(f), "[S]\r\na=1\r\n");
  ASSERT_TRUE(WriteProfileString(f, L"T", L"c", L"3"));
  // "s" matches the existing [S], so the key goes to the end of that section, ahead of [T], and no
  // new section appears.
  ASSERT_TRUE(WriteProfileString(f, L"s", L"b", L"2"));
  ASSERT_TRUE(WriteProfileString(f, L" S ", L"A", L"9"));  // in place, the file's spelling stays
  EXPECT_EQ(ReadBytes(f), "[S]\r\na=9\r\nb=2\r\n[T]\r\nc=3\r\n");
  ASSERT_TRUE(WriteProfileString(f, L"S", L"a", nullptr));
  ASSERT_TRUE(WriteProfileString(f, L"S", L"gone", nullptr));  // nothing to delete is fine
  EXPECT_EQ(ReadBytes(f), "[S]\r\nb=2\r\n[T]\r\nc=3\r\n");
}

TEST_F(ProfileTest, RewriteKeepsStyleCommentsAndUntouchedBytes) {
  // LF line ends, no final line end, comments, a blank line, a repeated
  // section and a value in a legacy 8-bit code page.
  const fs::path f = Ini(
      "; top\n[S]\nx=1\nlegacy=caf\xE9\n; note on T\n\n[T]\ny=2\n[s]\nx=shadow\n[T]\nz=0");
  // The new key follows the last key of [S] and not the comment and blank line before [T], so a
  // note above a header stays with that header. The byte E9 is not valid UTF-8 here; it survives
  // because unedited lines are written back as they were read.
  ASSERT_TRUE(WriteProfileString(f, L"S", L"new", L"3"));
  ASSERT_TRUE(WriteProfileString(f, L"T", L"y", L"4"));
  // The file ends in "z=0" without a line end. One must be added first, or the new header would
  // become part of that value.
  ASSERT_TRUE(WriteProfileString(f, L"U", L"u", L"5"));
  EXPECT_EQ(ReadBytes(f),
            "; top\n[S]\nx=1\nlegacy=caf\xE9\nnew=3\n; note on T\n\n[T]\ny=4\n[s]\nx=shadow\n[T]\nz=0\n"
            "[U]\nu=5\n");
  // A null key deletes the section, under whatever case it is written. The note stays because it
  // stands before the header, among the lines of [S].
  ASSERT_TRUE(WriteProfileString(f, L"t", nullptr, nullptr));  // every [T] goes
  EXPECT_EQ(ReadBytes(f), "; top\n[S]\nx=1\nlegacy=caf\xE9\nnew=3\n; note on T\n\n[s]\nx=shadow\n[U]\nu=5\n");
}

TEST_F(ProfileTest, Utf16FileStaysUtf16AndReadsBackIdentical) {
  // The two mark bytes alone decide the encoding: the first write into this otherwise empty file
  // must produce UTF-16.
  const fs::path f = Ini("\xFF\xFE");  // as a Unicode profile is prepared
  // The last character lies beyond U+FFFF and takes two UTF-16 units, so the test also covers
  // surrogate pairs.
  const std::wstring value = L"\u7167\u7247 \u00C4rger \U0001F600";
  ASSERT_TRUE(WriteProfileString(f, L"\u00C4rger", L"Name", value.c_str()));
  ASSERT_TRUE(WriteProfileString(f, L"\u00E4RGER", L"second", L"x"));
  EXPECT_EQ(ReadBytes(f), Utf16File(L"[\u00C4rger]\r\nName=" + value + L"\r\nsecond=x\r\n"));
  EXPECT_EQ(ReadProfileString(f, L"\u00E4rger", L"NAME"), value);

  // An existing UTF-16 file with LF ends keeps them; the UTF-8 mark is kept too.
  const fs::path g = Ini(Utf16File(L"[a]\nk=\u00FC\n"), "b.ini");
  ASSERT_TRUE(WriteProfileString(g, L"A", L"k2", L"\u00DF"));
  EXPECT_EQ(ReadBytes(g), Utf16File(L"[a]\nk=\u00FC\nk2=\u00DF\n"));
  const fs::path h = Ini("\xEF\xBB\xBF[a]\r\nk=\xC3\xBC\r\n", "c.ini");
  ASSERT_TRUE(WriteProfileString(h, L"a", L"k", L"\u00DF"));
  EXPECT_EQ(ReadBytes(h), "\xEF\xBB\xBF[a]\r\nk=\xC3\x9F\r\n");
  // Without a mark the file is UTF-8.
  const fs::path u = root() / "u.ini";
  ASSERT_TRUE(WriteProfileString(u, L"a", L"k", L"\u00DF"));
  EXPECT_EQ(ReadBytes(u), "[a]\r\nk=\xC3\x9F\r\n");
}

TEST_F(ProfileTest, TextThatWouldBreakTheLineIsRefused) {
  const fs::path f = Ini("[S]\r\nk=1\r\n");
  const std::string before = ReadBytes(f);
  // Taken as it is, this value would end its own line and start a section [Admin] with a key of
  // its own.
  EXPECT_FALSE(WriteProfileString(f, L"S", L"k", L"1\r\n[Admin]\r\nk=2"));
  // The next reader would split this name at its first '=' and find key "a" with value "b=1". In
  // the same way "[x]" would read as a header and ";x" as a comment.
  EXPECT_FALSE(WriteProfileString(f, L"S", L"a=b", L"1"));
  EXPECT_FALSE(WriteProfileString(f, L"S", L"[x]", L"1"));
  EXPECT_FALSE(WriteProfileString(f, L"S", L";x", L"1"));
  EXPECT_FALSE(WriteProfileString(f, L"S\nT", L"k", L"1"));
  EXPECT_FALSE(WriteProfileString(f, nullptr, L"k", L"1"));
  EXPECT_EQ(ReadBytes(f), before);
}

TEST_F(ProfileTest, FailedWritesLeaveEverythingAsItWas) {
  // Missing parent directories are not created; the write just reports failure.
  EXPECT_FALSE(WriteProfileString(root() / "no" / "such" / "x.ini", L"S", L"k", L"v"));
  EXPECT_FALSE(fs::exists(root() / "no"));
  // A path that cannot be read as a file is not replaced by one.
  fs::create_directories(root() / "dir.ini");
  EXPECT_FALSE(WriteProfileString(root() / "dir.ini", L"S", L"k", L"v"));
  EXPECT_TRUE(fs::is_directory(root() / "dir.ini"));
  EXPECT_EQ(ReadProfileString(root() / "dir.ini", L"S", L"k", L"d"), L"d");
}

// Whatever step of the replacement fails, the old file stays whole and no
// temporary file is left; short writes are written on, never cut.
TEST_F(ProfileTest, AFailedReplacementKeepsTheOldFile) {
  const std::string old = "[S]\r\nk=old value\r\n";
  const fs::path f = Ini(old);
  FaultInjectingFileSystem files;
  // While this object lives, the profile code works through `files`, which is how an armed fault
  // reaches the write.
  ScopedFileSystem use(files);
  for (const auto& fault : testing::ReplacementFaults(old.size() / 2)) {
    SCOPED_TRACE(fault.name);
    fault.arm(files);
    EXPECT_FALSE(WriteProfileString(f, L"S", L"k", L"a new value, longer than the old one"));
    // The fault must be cleared before the checks, so that they see the real state of the
    // directory.
    files.Clear();
    EXPECT_EQ(ReadBytes(f), old);
    EXPECT_EQ(testing::StrayFiles(root(), {"a.ini"}), std::vector<std::string>{});
  }
  // The 12 bytes of the new file now have to go out in several short writes.
  files.LimitWrites(3);
  ASSERT_TRUE(WriteProfileString(f, L"S", L"k", L"new"));
  EXPECT_EQ(ReadBytes(f), "[S]\r\nk=new\r\n");
}

TEST_F(ProfileTest, ReplacementKeepsLinksModesAndLeavesNoTemporaryFiles) {
  // The write goes through the link. Replacing the link itself would leave the target at "k=1" and
  // turn the link into a plain file.
  const fs::path target = Ini("[S]\nk=1\n", "real.ini");
  ::chmod(target.c_str(), 0640);
  const fs::path link = root() / "link.ini";
  fs::create_symlink(target, link);
  ASSERT_TRUE(WriteProfileString(link, L"S", L"k", L"2"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "[S]\nk=2\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Counts whatever is in the directory, so a leftover of any name would show; just the target and
  // the link belong there.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(ProfileTest, PrivateWritesLeaveTheFileToItsOwnerAlone) {
  // Each write, also one that changes nothing, over a file readable by all.
  struct Case {
    // The second case stores the value already there and the third deletes a key that does not
    // exist. Both must still narrow the mode to 0600, so a write that finds nothing to change
    // cannot simply return early.
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {{L"k", L"2"}, {L"k", L"1"}, {L"gone", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value ? c.value[0] : 0));
    // Set up afresh for each case, since the case before has already narrowed the mode.
    const fs::path file = Ini("[S]\nk=1\n", "private.ini");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(WriteProfileString(file, L"S", c.key, c.value, Access::Private));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A private delete does not make a file that is not there.
  EXPECT_TRUE(WriteProfileString(root() / "none.ini", L"S", L"k", nullptr, Access::Private));
  EXPECT_FALSE(fs::exists(root() / "none.ini"));
}

// ---- Bad input ----

TEST_F(ProfileTest, AnyBytesParseAndAnUntouchedDocumentSerialisesUnchanged) {
  // The seed is fixed, so a failing round number can be reproduced.
  std::mt19937 rng(1234);
  const char alphabet[] = "[]=;\r\n \t\"'ab\xFF\xFE\xC3\xA4\x80\x00";
  for (int round = 0; round < 300; ++round) {
    std::string bytes(rng() % 80, '\0');
    // The array ends in an explicit NUL and the literal's own. Subtracting 1 drops the second and
    // keeps NUL as a possible byte.
    for (auto& b : bytes) b = alphabet[rng() % (sizeof alphabet - 1)];
    // Every third round starts with the UTF-16 mark, which makes the random rest, of even or odd
    // length, pass through the other decoder.
    if (round % 3 == 0) bytes.insert(0, "\xFF\xFE");
    ProfileDocument doc;
    doc.Parse(bytes);
    ASSERT_EQ(doc.Serialize(), bytes) << round;
    doc.Set(L"a", L"b", L"c");  // editing never trips over what was there
    ProfileDocument again;
    again.Parse(doc.Serialize());
    ASSERT_NE(again.Find(L"a", L"b"), nullptr) << round;
    EXPECT_EQ(*again.Find(L"a", L"b"), L"c") << round;
  }
}

TEST_F(ProfileTest, MalformedAndTruncatedFilesReadWithoutFailing) {
  // Odd byte count in UTF-16, broken UTF-8, a header without ']', a file cut mid-line.
  const fs::path a = Ini(std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0x", 17), "a.ini");
  EXPECT_EQ(ReadProfileString(a, L"S", L"k"), L"v\uFFFD");
  // The cut sequence E7 85 turns into one U+FFFD, but C0 AF into two, since neither of those bytes
  // can begin or continue a valid character there.
  const fs::path b = Ini("[S\xE7\x85]\nk=\xC0\xAF\n[T\nq=1\n[U]\nhalf=abc", "b.ini");
  EXPECT_EQ(ReadProfileString(b, L"S\uFFFD", L"k"), L"\uFFFD\uFFFD");
  EXPECT_EQ(ReadProfileString(b, L"S\uFFFD", L"q"), L"1");  // "[T" starts nothing
  EXPECT_EQ(ReadProfileString(b, L"U", L"half"), L"abc");
  // The value exists but has no digits, so the result is 0 and not the default 5.
  EXPECT_EQ(GetProfileInt(b, L"U", L"half", 5), 0);
}

// ---- Concurrency and interruption ----

TEST_F(ProfileTest, ConcurrentWritersInOneProcessLoseNothing) {
  // Six threads write 15 keys each, 90 in all, into three sections of one file. A write reads,
  // changes and replaces the whole file, so two overlapping ones would drop a key unless that
  // whole cycle is serialised. Thread 2 at i = 4, for example, writes k2_4 to S1.
  const fs::path f = root() / "c.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 15; ++i) {
        const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        WriteProfileString(f, (L"S" + std::to_wstring(i % 3)).c_str(), key.c_str(), key.c_str());
      }
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 6; ++t)
    for (int i = 0; i < 15; ++i) {
      const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      EXPECT_EQ(ReadProfileString(f, L"S" + std::to_wstring(i % 3), key), key);
    }
}

TEST_F(ProfileTest, KilledWriterLeavesTheOldOrTheNewFileNeverATornOne) {
  // A large UTF-16 file whose counter a child rewrites again and again; the
  // child is killed at random moments of its write cycle.
  const std::wstring big = std::wstring(100000, L'\u7167') + L"|";
  const fs::path f = File("Zentrix/settings.ini");
  WriteBytes(f, Utf16File(L"[A]\r\nn=0\r\nbig=" + big + L"\r\n[Z]\r\nend=\u5B8C\r\n"));
  const std::string initial = ReadBytes(f);
  std::mt19937 rng(20100825);
  int lastSeen = 0;
  std::chrono::microseconds cycle{0};
  for (int kill = 0; kill < 20; ++kill) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      // The child saves without pause and sends one byte after each finished save. It leaves
      // through _exit so that it does not run the test program's own exit handling; codes 3 and 4
      // tell a failed save from a failed pipe.
      ProfileDocument doc;
      doc.Load(f);
      int n = std::stoi(*doc.Find(L"A", L"n"));
      for (;;) {
        doc.Set(L"A", L"n", std::to_wstring(++n));
        if (!doc.Save(f)) ::_exit(3);
        if (::write(pipefd[1], "w", 1) != 1) ::_exit(4);
      }
    }
    ::close(pipefd[1]);
    char c;
    // Waits for the first finished save, which guarantees progress in each round. Should the child
    // die before that, the read returns 0 instead of hanging, because the parent has closed its
    // own write end.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    if (cycle.count() == 0) {  // learn how long one write takes here
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    // Sleeps between 0 and one full cycle, so the kill can land in any step of a save. The + 1
    // also keeps the divisor from being 0.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that ended by itself had an error, so the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    ::close(pipefd[0]);

    const std::string bytes = ReadBytes(f);
    ProfileDocument doc;
    doc.Parse(bytes);
    const std::wstring* counter = doc.Find(L"A", L"n");
    ASSERT_NE(counter, nullptr) << "round " << kill;
    const int n = std::stoi(*counter);
    // Each child continues from the number in the file, so the counter may not go back from one
    // round to the next.
    ASSERT_GE(n, lastSeen) << "round " << kill;
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "round " << kill;
    // The initial file has a one-digit counter and each further digit adds 2 bytes: with a counter
    // of 123 the file is 4 bytes longer.
    EXPECT_EQ(bytes.size(), initial.size() + 2 * (counter->size() - 1)) << "round " << kill;
    ASSERT_NE(doc.Find(L"A", L"big"), nullptr) << "round " << kill;
    EXPECT_EQ(*doc.Find(L"A", L"big"), big) << "round " << kill;
    ASSERT_NE(doc.Find(L"Z", L"end"), nullptr) << "round " << kill;
    EXPECT_EQ(*doc.Find(L"Z", L"end"), L"\u5B8C") << "round " << kill;
    lastSeen = n;
  }
  EXPECT_GT(lastSeen, 0);
}

}  // namespace
}  // namespace zx
