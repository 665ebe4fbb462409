// Packing working folders into carriers and unpacking them again; templates
// unpacked into the contents folder; what the manager refuses.
#include <signal.h>

#include <chrono>
#include <random>

#include "contentdb/formats/PEFileProperty.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "testing/ChildProcess.h"
#include "testing/FileFaults.h"
#include "testing/HostileNames.h"
#include "tests/ZPrjFixtures.h"
#include "util/PzPath.h"

namespace zprjtest {
namespace {

using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

std::wstring W(const fs::path& path) { return path.wstring(); }

// Fixture for the packing, refusal and template tests. MakeWorkFolder() builds input for
// PackProject(), PackedWith() builds a carrier directly from chosen zip entries without going
// through the packer, and Outside() lists the tree so that a test can compare it before and after
// a call.
class PackedProjectTest : public ZPrjTest {
 protected:
  void SetUp() override {
    ZPrjTest::SetUp();
    jfif_ = Jfif(root() / "scratch");
    // Folders that lookups make on the way, made before anything is compared.
    CPzPath::GetPz4AppDataFolder();
    fs::create_directories(root() / "AppData" / "Zentrix" / "Craftory");
    fs::create_directories(root() / "in");
  }

  // A working folder as a project leaves it: the project file (a real
  // engine file with a property block), its preview, a photo in a
  // sub-folder and a hidden file.
  fs::path MakeWorkFolder(const fs::path& folder, bool withPreview = true) {
    fs::create_directories(folder / "sub");
    const fs::path cft = folder / "x.cft";
    fs::copy_file(fs::path(PZ4PRJ_SEED_FOLDER) / "ContentsCreateTemplate.prj", cft);
    {
      // The wrapper lives in its own block, so it is destroyed before the caller gets the path and
      // packs the file. The module name set here is what the packing test later finds in the
      // information block as "ModuleName=Books".
      CPEPropertyWrapper2 props(W(cft).c_str());
      EXPECT_EQ(props.IsValid(), 1);
      props.SetPropertyString(L"ModuleName", L"Books");
      props.SetPropertyInt(L"ModuleID", 150);
      props.Save();
    }
    // PackProject() returns 0 for a working folder that has no preview, so passing false here
    // builds the refused case.
    if (withPreview) WriteBytes(folder / "preview.jpg", jfif_);
    // Incompressible, so that the zip spans several segments.
    WriteBytes(folder / "sub" / "img.jpg", Random(200000, 7));
    WriteBytes(folder / ".hidden", "not packed");
    return cft;
  }

  // A packed file of the zip entries, with an information text of the lines.
  fs::path PackedWith(const fs::path& path, const Entries& entries, const std::vector<std::wstring>& lines = {}) {
    // The block is built in every case, but with no lines a null pointer is passed in its place,
    // which gives a carrier with a zip and no information. The string must stay alive until
    // MakeCarrier() returns because only its address is handed over.
    const std::string block = InfoBlock(IniText(lines));
    EXPECT_TRUE(MakeCarrier(path, jfif_, StoredZip(entries), lines.empty() ? nullptr : &block));
    return path;
  }

  // Everything below the root but the working folders and the temporary
  // files of the system temporary folder.
  std::vector<std::string> Outside() const {
    std::vector<std::string> out;
    // The first prefix ends in a slash, so the Craftory folder itself stays in the list and only
    // what lies below it is dropped. "Runtime" has no slash, so every name that starts with those
    // letters goes. Names are relative to the root.
    for (const std::string& name : Names(root()))
      if (name.rfind("Temp/pz4~Contents/Craftory/", 0) != 0 && name.rfind("Runtime", 0) != 0) out.push_back(name);
    return out;
  }

  // Bytes of the JPEG that serves both as the preview in working folders and as the picture around
  // the carriers built by PackedWith().
  std::string jfif_;
};

// ---- Packing ----

TEST_F(PackedProjectTest, APackedProjectIsThePreviewCarryingTheZipAndTheInformation) {
  const fs::path cft = MakeWorkFolder(root() / "work");
  const fs::path target = root() / "Documents" / "Craftory" / "deep" / "x.cftz";
  // The test makes none of the folders above the target itself, so the packer has to cope with a
  // target path several levels deep.
  ASSERT_EQ(mgr_->PackProject(W(cft).c_str(), W(target).c_str()), 1);
  EXPECT_EQ(zx::testing::StrayFiles(target.parent_path(), {"x.cftz"}), std::vector<std::string>{});

  // The information block as the builder makes it from the project file.
  CPz4PackedInfoBuilder builder(W(cft).c_str());
  ASSERT_NE(builder.GetInfoBlock(), nullptr);
  const auto* blockBytes = static_cast<const uint8_t*>(builder.GetInfoBlock());
  // The block starts with its own total size, lowest byte first: D0 07 00 00 reads as 0x7D0, or
  // 2000 bytes counted from that first byte. The top byte is widened to unsigned before the shift,
  // since a value of 0x80 or more shifted by 24 does not fit a signed int.
  const uint32_t blockSize = blockBytes[0] | blockBytes[1] << 8 | blockBytes[2] << 16 | uint32_t(blockBytes[3]) << 24;
  const std::string block(reinterpret_cast<const char*>(blockBytes), blockSize);
  ASSERT_GT(block.size(), 1704u);
  EXPECT_EQ(block[4], 1);
  // The text begins at offset 1704 in UTF-16LE without a byte order mark. The four characters of
  // "[a]\n" take two bytes each, hence the 8.
  EXPECT_EQ(block.substr(1704, 8), zx::WideToUtf16Le(L"[a]\n"));
  EXPECT_NE(zx::Utf16LeToWide(block.substr(1704)).find(L"ModuleName=Books\n"), std::wstring::npos);

  // The zip it carries.
  const fs::path zip = root() / "carried.zip";
  ASSERT_NE(ExtractFileFromJpg(W(target).c_str(), W(zip).c_str(), nullptr), 0);
  const std::string zipBytes = ReadBytes(zip);
  // The photo alone brings 200000 bytes that do not shrink. At 65526 bytes for each segment, three
  // full ones hold 196578, so the zip needs at least four and the loop below really tests
  // splitting.
  ASSERT_GT(zipBytes.size(), 2u * 65526u);
  std::string listing = zx::testing::RunProgram("/usr/bin/unzip", {"-Z1", zip.string()});
  std::vector<std::string> names;
  // Cuts the listing at each newline; text after the last newline would be ignored and an empty
  // listing gives no names. The names are sorted afterwards so that the order of entries in the
  // zip does not matter.
  for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(listing.substr(at, end - at));
  std::sort(names.begin(), names.end());
  // The exact list also rules things out: the hidden file is not packed, and the zip holds no
  // separate entry for the folder "sub/".
  EXPECT_EQ(names, (std::vector<std::string>{"preview.jpg", "sub/img.jpg", "x.cft"}));

  // Byte for byte: SOI, the preview's APP0, the information segment, the
  // zip in full segments and a short last one, the rest of the preview.
  ASSERT_EQ(static_cast<uint8_t>(jfif_[2]), 0xFF);
  ASSERT_EQ(static_cast<uint8_t>(jfif_[3]), 0xE0);
  // A JPEG segment length is stored high byte first and counts its own two bytes but not the
  // marker. With 00 10 at offsets 4 and 5 the length is 16 and the segment ends at 4 + 16 = 20.
  // The casts keep bytes of 0x80 and above from turning negative where char is signed.
  const size_t app0End = 4 + (static_cast<uint8_t>(jfif_[4]) << 8 | static_cast<uint8_t>(jfif_[5]));
  const auto segment = [](uint8_t marker, const std::string& payload) {
    // The 9 is the two length bytes plus the seven letters of "ZENPAZO". The length field holds at
    // most 65535, which leaves 65526 bytes of payload; a full segment therefore has FF FF as its
    // length.
    const size_t length = payload.size() + 9;
    std::string out{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    return out + "ZENPAZO" + payload;
  };
  std::string expected = jfif_.substr(0, app0End) + segment(0xEE, block);
  // substr() stops at the end of the zip, so the last piece is simply shorter. A zip of 200500
  // bytes gives pieces at 0, 65526, 131052 and 196578, the last with 3922 bytes. A zip that is an
  // exact multiple gets no empty segment at the end.
  for (size_t at = 0; at < zipBytes.size(); at += 65526) expected += segment(0xEF, zipBytes.substr(at, 65526));
  expected += jfif_.substr(app0End);
  EXPECT_TRUE(ReadBytes(target) == expected);

  // Unpacked: the project file in a new working folder, every file as packed.
  std::wstring out, templateOut;
  mgr_->UnpackProject(out, W(target).c_str(), templateOut);
  ASSERT_FALSE(out.empty());
  const fs::path unpacked = fs::path(out).parent_path();
  EXPECT_EQ(fs::path(out).filename(), "x.cft");
  // The project file sits directly in a folder of its own below WorkRoot(), and that folder is
  // what gets compared with the source.
  EXPECT_EQ(unpacked.parent_path(), WorkRoot());
  auto packed = Tree(root() / "work");
  // The hidden file was never packed, so it is taken out of the expected tree before names and
  // contents are compared.
  packed.erase(std::remove_if(packed.begin(), packed.end(), [](auto& e) { return e.first == ".hidden"; }),
               packed.end());
  EXPECT_TRUE(Tree(unpacked) == packed);
  EXPECT_TRUE(templateOut.empty());
}

TEST_F(PackedProjectTest, WithoutPreviewOrWorkingFileNothingIsWritten) {
  const fs::path cft = MakeWorkFolder(root() / "work", false);
  const fs::path target = root() / "out" / "x.cftz";
  EXPECT_EQ(mgr_->PackProject(W(cft).c_str(), W(target).c_str()), 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(mgr_->PackProject(W(root() / "work" / "missing.cft").c_str(), W(target).c_str()), 0);
  EXPECT_EQ(mgr_->PackProject(nullptr, W(target).c_str()), 0);
  EXPECT_EQ(mgr_->PackProject(W(cft).c_str(), nullptr), 0);
  EXPECT_FALSE(fs::exists(target));
  // Names() lists folders as well as files. Everything in the temporary folder must be TempRoot()
  // and what it contains, so the one extra entry is TempRoot() itself; a leftover file beside it
  // would make the count differ.
  EXPECT_TRUE(Names(root() / "Temp").size() == Names(TempRoot()).size() + 1);  // no zip left behind
}

TEST_F(PackedProjectTest, AFailedWriteLeavesTheOldPackedProjectWhole) {
  const fs::path cft = MakeWorkFolder(root() / "work");
  const fs::path target = root() / "out" / "x.cftz";
  fs::create_directories(target.parent_path());
  WriteBytes(target, "the old packed project");
  for (const auto& fault : zx::testing::ReplacementFaults(1000)) {
    SCOPED_TRACE(fault.name);
    // A new file system for each fault keeps one failure from carrying over into the next. It is
    // declared before the scope object, so the scope ends first and never refers to a destroyed
    // file system. The packing after the loop runs with no fault in place.
    zx::FaultInjectingFileSystem files;
    zx::ScopedFileSystem scoped(files);
    fault.arm(files);
    EXPECT_EQ(mgr_->PackProject(W(cft).c_str(), W(target).c_str()), 0);
    EXPECT_EQ(ReadBytes(target), "the old packed project");
    EXPECT_EQ(zx::testing::StrayFiles(target.parent_path(), {"x.cftz"}), std::vector<std::string>{});
  }
  EXPECT_EQ(mgr_->PackProject(W(cft).c_str(), W(target).c_str()), 1);
  EXPECT_NE(ReadBytes(target), "the old packed project");
}

TEST_F(PackedProjectTest, AKillWhilePackingLeavesTheOldOrTheNewPackedProject) {
  const fs::path cft = MakeWorkFolder(root() / "work");
  const fs::path target = root() / "out" / "x.cftz";
  // The fixed seed repeats the same choices on every run, although the point that the child has
  // reached when it is killed still depends on scheduling.
  std::mt19937 random(3032011);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    zx::testing::OutputChild child;
    ASSERT_TRUE(child.Start({ZPRJ_CHILD, "packloop", cft.string(), target.string()}));
    // Let it pack a few times, then kill it at a random moment of a packing.
    const int packs = 1 + static_cast<int>(random() % 3);
    // At least one report is awaited, so the target already comes from this round's child and not
    // from the round before. That makes the numbers compared below belong together.
    ASSERT_TRUE(child.WaitFor("packed " + std::to_string(packs) + "\n")) << child.seen;
    // Between 0 and 19999 microseconds. The loop below spins on the clock, as a sleep could
    // overshoot such short waits.
    const auto spin = std::chrono::microseconds(random() % 20000);
    for (const auto until = std::chrono::steady_clock::now() + spin; std::chrono::steady_clock::now() < until;) {
    }
    child.Kill(SIGKILL);
    child.Wait();
    // Finds the last number that the child reported; 7 is the length of "packed ". Output of
    // "packed 1\npacked 2\n" gives 2. It is read after Wait(), when the child can print nothing
    // more.
    int last = 0;
    for (size_t at = 0; (at = child.seen.find("packed ", at)) != std::string::npos; at += 7)
      last = std::atoi(child.seen.c_str() + at + 7);
    std::wstring out, templateOut;
    mgr_->UnpackProject(out, W(target).c_str(), templateOut);
    ASSERT_FALSE(out.empty());
    const int found = std::atoi(ReadBytes(fs::path(out).parent_path() / "gen.txt").c_str());
    // A kill before the new file takes the target's name leaves the reported generation. A kill
    // after that but before the report leaves the next one. After "packed 2" the target may hold 2
    // or 3, and any other number means a packing was lost or mixed.
    EXPECT_TRUE(found == last || found == last + 1) << found << " after " << last;
    // A killed packing may leave its temporary files: hidden, never the
    // packed project's name.
    for (const std::string& name : zx::testing::StrayFiles(target.parent_path(), {"x.cftz"}))
      EXPECT_TRUE(name.rfind(".x.cftz.", 0) == 0 || name.rfind("..x.cftz.", 0) == 0) << name;
    fs::remove_all(fs::path(out).parent_path());
  }
}

// ---- Unpacking what must not be unpacked ----

TEST_F(PackedProjectTest, EntriesLeavingTheFolderOrNoProjectFileGiveNothing) {
  const std::string evilAbsolute = (root() / "abs-evil.txt").string();
  // Each of the first four cases has a good project file next to a bad entry, before it or after
  // it. One bad entry must refuse the whole zip, whatever was read first. In the last case a
  // ".prj" inside a sub-folder does not count as the project file.
  const struct {
    const char* what;
    Entries entries;
  } cases[] = {
      {"a parent entry", {{"x.cft", "p"}, {"../evil.txt", "e"}}},
      {"an absolute entry", {{"x.cft", "p"}, {evilAbsolute, "e"}}},
      {"both, project last", {{"../evil.txt", "e"}, {evilAbsolute, "e"}, {"x.cft", "p"}}},
      {"a deep parent entry", {{"x.cft", "p"}, {"a/../../../evil.txt", "e"}}},
      {"no project file", {{"readme.txt", "r"}, {"sub/", ""}, {"sub/y.prj", "p"}}},
  };
  const std::vector<std::string> before = Outside();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path packed = PackedWith(root() / "in" / "bad.cftz", c.entries);
    // The old text shows that a refusal clears the result and does not merely leave it alone.
    std::wstring out = L"stale", templateOut;
    EXPECT_STREQ(mgr_->UnpackProject(out, W(packed).c_str(), templateOut), L"");
    EXPECT_EQ(out, L"");
    // Outside() skips what lies below the working root, so this check covers that area.
    // "../evil.txt" would land there, one level above the new working folder, while
    // "a/../../../evil.txt" climbs one level further and would show up in Outside().
    EXPECT_EQ(Names(WorkRoot()), std::vector<std::string>{});
    // The list before the loop was taken without this file, so it has to be gone again before the
    // final comparison.
    fs::remove(packed);
  }
  EXPECT_FALSE(fs::exists(evilAbsolute));
  EXPECT_EQ(Outside(), before);
}

TEST_F(PackedProjectTest, FilesThatCarryNoZipGiveNothing) {
  const fs::path engineFile = root() / "in" / "plain.prj";
  fs::create_directories(engineFile.parent_path());
  fs::copy_file(fs::path(PZ4PRJ_SEED_FOLDER) / "ContentsCreateTemplate.prj", engineFile);
  WriteBytes(root() / "in" / "photo.cftz", jfif_);
  for (const fs::path& file : {engineFile, root() / "in" / "photo.cftz", root() / "in" / "missing.cftz"}) {
    std::wstring out, templateOut;
    EXPECT_STREQ(mgr_->UnpackProject(out, W(file).c_str(), templateOut), L"") << file;
  }
  std::wstring out, templateOut;
  EXPECT_STREQ(mgr_->UnpackProject(out, nullptr, templateOut), L"");
  EXPECT_EQ(Names(WorkRoot()), std::vector<std::string>{});
}

// ---- Templates ----

class TemplateTest : public PackedProjectTest {
 protected:
  // A packed template of three project files and a picture.
  fs::path Template(const fs::path& path) {
    return PackedWith(path, {{"a.prj", "A"}, {"b.prj", "B"}, {"sub/", ""}, {"sub/c.prj", "C"}, {"pic.jpg", "J"}});
  }
  std::wstring Resolve(const fs::path& path, PzPrjFileFilter filter = nullptr, int productFolder = 0) {
    std::wstring out = L"stale";
    // The returned pointer must be the buffer of the caller's own string; the check compares
    // addresses, not text. The result is therefore valid only as long as that string lives
    // unchanged.
    const wchar_t* text = mgr_->ResolveTemplate(out, W(path).c_str(), filter, productFolder);
    EXPECT_EQ(text, out.c_str());
    return out;
  }
};

// A filter gets the full path and accepts with a nonzero value. The slash in the ending makes the
// whole file name match, so "ab.prj" would be refused.
int AcceptB(const wchar_t* path) { return std::wstring_view(path).ends_with(L"/b.prj") ? 1 : 0; }
int AcceptNone(const wchar_t*) { return 0; }

TEST_F(TemplateTest, ATemplateUnpacksOnceIntoTheContentsFolder) {
  const fs::path tpl = Template(app_ / "Contents" / "Books" / "T1" / "T1.zprj");
  const fs::path folder = Contents() / "Books" / "T1";
  // Which of the project files is found first is not fixed here. The test checks only its
  // extension and folder, then remembers it to compare later answers.
  const std::wstring first = Resolve(tpl);
  EXPECT_EQ(fs::path(first).extension(), ".prj");
  EXPECT_EQ(first.rfind(W(folder) + L"/", 0), 0u);
  EXPECT_EQ(Tree(folder), (std::vector<std::pair<std::string, std::string>>{
                              {"a.prj", "A"}, {"b.prj", "B"}, {"pic.jpg", "J"}, {"sub/c.prj", "C"}}));
  // No temporary folder stays beside it.
  EXPECT_EQ(Names(Contents() / "Books"), (std::vector<std::string>{"T1", "T1/a.prj", "T1/b.prj", "T1/pic.jpg",
                                                                    "T1/sub", "T1/sub/c.prj"}));

  // The filter picks; one that accepts none leaves the first found.
  EXPECT_EQ(Resolve(tpl, AcceptB), W(folder / "b.prj"));
  EXPECT_EQ(Resolve(tpl, AcceptNone), first);

  // Once there, the folder is used as it stands.
  fs::remove(tpl);
  // With the packed template deleted, a second unpacking could not succeed, and a rebuilt folder
  // would lose the marker. The marker has no project extension, so it cannot become the answer.
  WriteBytes(folder / "marker", "m");
  EXPECT_EQ(Resolve(tpl), first);
  EXPECT_TRUE(fs::exists(folder / "marker"));
}

TEST_F(TemplateTest, FoldersKeepThePathsOwnLettersAndFollowWhereTheTemplateLies) {
  // A template in the content root itself gets a folder named after it.
  EXPECT_EQ(fs::path(Resolve(Template(app_ / "Contents" / "T2.zprj"))).parent_path().parent_path(),
            Contents());
  // The check above goes up two levels from the answer, which fits "T2/a.prj" or "T2/b.prj" but
  // not "T2/sub/c.prj": a project file at the top is expected before one in a sub-folder.
  EXPECT_TRUE(fs::is_directory(Contents() / "T2"));
  // Letters are compared without regard to case but kept as written.
  EXPECT_FALSE(Resolve(Template(app_ / "Contents" / "MiXed" / "Case" / "Tpl.zprj")).empty());
  // Below the content root the folder follows the template's own folder, so "MiXed/Case/Tpl.zprj"
  // unpacks into "MiXed/Case" and "Tpl" is not added.
  EXPECT_TRUE(fs::is_directory(Contents() / "MiXed" / "Case"));
  // Stored paths with '\'.
  Template(app_ / "Contents" / "Back" / "B.zprj");
  std::wstring out;
  mgr_->ResolveTemplate(out, (W(app_) + L"\\Contents\\Back\\B.zprj").c_str(), nullptr, 0);
  EXPECT_EQ(out.rfind(W(Contents() / "Back") + L"/", 0), 0u);
  // The per-user content folder.
  const fs::path user = fs::path(CPzPath::GetPz4AppDataFolder()) / "Contents" / "U" / "U.zprj";
  EXPECT_EQ(Resolve(Template(user)).rfind(W(Contents() / "U") + L"/", 0), 0u);
}

TEST_F(TemplateTest, TheProductFolders) {
  const fs::path data = root() / "AppData" / "Zentrix" / "Craftory";
  const fs::path install = root() / "Install";
  const fs::path inData = Template(data / "contents" / "P" / "P.zprj");
  const fs::path inInstall = Template(install / "contents" / "Q" / "Q.zprj");
  // Without the install key only the data folder counts.
  EXPECT_EQ(Resolve(inData, nullptr, 1).rfind(W(Contents() / "P") + L"/", 0), 0u);
  // The template file exists, but no registry value names the install folder yet. The two writes
  // below add the values one at a time, so this same call is tried with none, one and both of
  // them.
  EXPECT_EQ(Resolve(inInstall, nullptr, 1), L"");
  // Both values must be there.
  using zx::registry::Hive;
  const wchar_t* key = L"SOFTWARE\\Zentrix\\Craftory\\";
  zx::registry::WriteString(Hive::Machine, key, L"AppPath", W(install));
  EXPECT_EQ(Resolve(inInstall, nullptr, 1), L"");
  zx::registry::WriteString(Hive::Machine, key, L"AppName", L"Craftory");
  EXPECT_EQ(Resolve(inInstall, nullptr, 1).rfind(W(Contents() / "Q") + L"/", 0), 0u);
  // Without the flag a template that lies under no content root is tried
  // under the product folders.
  fs::remove_all(Contents() / "P");
  // The folder from the first call was removed, so a correct answer here means the template was
  // found and unpacked again. If it were still there, it would be used as it stands.
  EXPECT_EQ(Resolve(inData).rfind(W(Contents() / "P") + L"/", 0), 0u);
}

TEST_F(TemplateTest, BrokenEscapingOrOutsideTemplatesLeaveNothing) {
  const fs::path notCarrier = app_ / "Contents" / "N" / "N.zprj";
  fs::create_directories(notCarrier.parent_path());
  WriteBytes(notCarrier, jfif_);
  const fs::path escaping =
      PackedWith(app_ / "Contents" / "E" / "E.zprj", {{"e.prj", "E"}, {"../../escaped.prj", "X"}});
  const fs::path noProject = PackedWith(app_ / "Contents" / "Z" / "Z.zprj", {{"readme.txt", "R"}});
  const fs::path outside = Template(root() / "Elsewhere" / "O" / "O.zprj");
  // Taken after the templates are written, so their own files are in both lists and only what the
  // calls add can make a difference.
  const std::vector<std::string> before = Outside();
  for (const fs::path& path :
       {notCarrier, escaping, noProject, outside, app_ / "Contents" / ".." / "Elsewhere" / "O" / "O.zprj",
        app_ / "Contents" / "N" / ".." / ".." / "Elsewhere" / "O" / "O.zprj", app_ / "Contents" / "missing.zprj",
        app_ / "Contents"})
    EXPECT_EQ(Resolve(path), L"") << path;
  EXPECT_EQ(Resolve(""), L"");
  // Resolve() takes a path and cannot pass null, so this case calls the manager directly.
  std::wstring out = L"stale";
  EXPECT_STREQ(mgr_->ResolveTemplate(out, nullptr, nullptr, 0), L"");
  // The template without project files was unpacked; nothing else was.
  std::vector<std::string> after = Outside();
  after.erase(std::remove_if(after.begin(), after.end(),
                             [](const std::string& n) { return n.rfind("Temp/pz4~Contents/contents/Z", 0) == 0; }),
              after.end());
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(Contents() / "E"));
  EXPECT_FALSE(fs::exists(Contents() / "escaped.prj"));
}

// A project's template path with a hostile name below the content root:
// refused even where a template lies at the place the name leads to, and
// nothing is unpacked.
TEST_F(TemplateTest, HostileNamesInATemplatePathLeaveNothing) {
  const fs::path contents = app_ / "Contents";
  fs::create_directories(contents);
  for (const std::wstring& name : zx::testing::HostileNames()) {
    SCOPED_TRACE(zx::WideToUtf8(name));
    // Joined as text because the path operator would drop the content root in front of a name that
    // is itself absolute.
    const std::wstring path = W(contents) + L"/" + name;
    // Works out where the name leads without touching the disk: "a/../b.zprj" becomes "b.zprj"
    // below the contents. A template is put there so that a refusal cannot be explained by a
    // missing file. Names with a null character, or with no file name left at the end, have no
    // such place.
    const fs::path leads = (contents / zx::ToPath(zx::PathFromStored(name))).lexically_normal();
    if (name.find(L'\0') == std::wstring::npos && leads.has_filename() && leads.filename() != "..")
      Template(leads);
    // Taken anew in each round, after the template is placed, because templates from earlier
    // rounds stay on disk.
    const std::vector<std::string> before = Outside();
    std::wstring out = L"stale";
    EXPECT_STREQ(mgr_->ResolveTemplate(out, path.c_str(), nullptr, 0), L"");
    EXPECT_EQ(Outside(), before);
  }
}

// ---- The template step of unpacking a project ----

TEST_F(TemplateTest, UnpackingAProjectUnpacksItsTemplateInsideTheContentsOnly) {
  Template(app_ / "Contents" / "Books" / "T1" / "T1.zprj");
  const fs::path outside = Template(root() / "Elsewhere" / "O" / "O.zprj");
  const std::vector<std::string> before = Outside();
  const struct {
    std::wstring templatePath;
    bool unpacked;
  } cases[] = {
      {W(outside), false},
      {W(app_ / "Contents") + L"/../Elsewhere/O/O.zprj", false},
      {W(app_ / "Contents") + L"/Books/../../Elsewhere/O/O.zprj", false},
      {W(app_ / "Contents" / "Books" / "T1" / "T1.zprj"), true},
  };
  // The case that does unpack has to come last. Its folder stays in the contents, and
  // "Books/T1/a.prj" would then exist for any case that followed and expects it to be absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(zx::WideToUtf8(c.templatePath));
    const fs::path packed = PackedWith(root() / "in" / "p.cftz", {{"p.cft", "P"}},
                                       {L"ModuleID=150", L"TemplatePath=" + c.templatePath});
    std::wstring out, templateOut;
    mgr_->UnpackProject(out, W(packed).c_str(), templateOut);
    EXPECT_EQ(fs::path(out).filename(), "p.cft");
    // This stays empty even when the template is unpacked; the legacy project further down is the
    // case where a template path is handed back.
    EXPECT_TRUE(templateOut.empty());
    EXPECT_EQ(fs::exists(Contents() / "Books" / "T1" / "a.prj"), c.unpacked);
    EXPECT_FALSE(fs::exists(Contents() / "O"));
    fs::remove(packed);
  }
  std::vector<std::string> after = Outside();
  after.erase(std::remove_if(after.begin(), after.end(),
                             [](const std::string& n) { return n.rfind("Temp/pz4~Contents/contents/Books", 0) == 0; }),
              after.end());
  EXPECT_EQ(after, before);
  // UnpackProjectOnly leaves the template alone.
  fs::remove_all(Contents() / "Books");
  const fs::path packed = PackedWith(root() / "in" / "q.cftz", {{"q.cft", "Q"}},
                                     {L"TemplatePath=" + W(app_ / "Contents" / "Books" / "T1" / "T1.zprj")});
  std::wstring out, ignored = L"kept";
  mgr_->UnpackProjectOnly(out, W(packed).c_str(), ignored);
  EXPECT_EQ(fs::path(out).filename(), "q.cft");
  EXPECT_EQ(ignored, L"kept");
  EXPECT_FALSE(fs::exists(Contents() / "Books"));
}

// The legacy information of a ".zcft": 13 lines, the fifth the template.
std::string LegacyBlock(const std::wstring& name, const std::wstring& templatePath) {
  std::wstring lines;
  // Gives "l\nl\nOld\nl\n" and then the template path for the name "Old", followed by eight more
  // filler lines. Position alone identifies a line, so the filler lines must not be left out.
  for (int i = 1; i <= 13; ++i) lines += (i == 3 ? name : i == 5 ? templatePath : L"l") + std::wstring(L"\n");
  return InfoBlock(zx::WideToUtf16Le(lines) + std::string(84, '\0'));
}

TEST_F(TemplateTest, ALegacyProjectFindsItsTemplateInTheProductFolder) {
  const fs::path legacyRoot = temp_ / "~~~Contents";
  const fs::path data = root() / "AppData" / "Zentrix" / "Craftory";
  // The legacy path names "Books/L1/L1.prj" below the legacy contents. The packed template is
  // found under the same relative path in the product folder, with the extension ".zprj" and no
  // "contents" level between.
  const fs::path zprj = PackedWith(data / "Books" / "L1" / "L1.zprj", {{"L1.prj", "L"}, {"pic.jpg", "J"}});
  const fs::path packed = root() / "in" / "Old.zcft";
  std::string block = LegacyBlock(L"Old", W(legacyRoot / "Books" / "L1" / "L1.prj"));
  ASSERT_TRUE(MakeCarrier(packed, jfif_, StoredZip({{"old.cft", "O"}}), &block));

  std::wstring out, templateOut;
  mgr_->UnpackProject(out, W(packed).c_str(), templateOut);
  EXPECT_EQ(fs::path(out).filename(), "old.cft");
  EXPECT_EQ(templateOut, W(zprj));
  EXPECT_EQ(ReadBytes(legacyRoot / "Books" / "L1" / "L1.prj"), "L");
  // The template is unpacked to two places: where the legacy path points, and at the same relative
  // path below TempRoot().
  EXPECT_EQ(ReadBytes(TempRoot() / "Books" / "L1" / "L1.prj"), "L");

  // A legacy template path that leaves the legacy contents is refused.
  const std::vector<std::string> before = Outside();
  for (const std::wstring& path :
       {W(legacyRoot) + L"/../Books/L1/L1.prj", W(legacyRoot) + L"/Books/../../../Books/L1/L1.prj",
        W(data / "Books" / "L1" / "L1.prj")}) {
    SCOPED_TRACE(zx::WideToUtf8(path));
    block = LegacyBlock(L"Old", path);
    ASSERT_TRUE(MakeCarrier(packed, jfif_, StoredZip({{"old.cft", "O"}}), &block));
    // Still holds the template path of the call before; cleared so that an empty value after this
    // call means no template was found. A refused template does not stop the project itself from
    // being unpacked.
    templateOut.clear();
    mgr_->UnpackProject(out, W(packed).c_str(), templateOut);
    EXPECT_EQ(fs::path(out).filename(), "old.cft");
    EXPECT_EQ(templateOut, L"");
  }
  EXPECT_EQ(Outside(), before);
}

// ---- A kill during the first unpacking ----

TEST_F(TemplateTest, AKillDuringTheFirstUnpackingNeverLeavesAHalfFolder) {
  // Big enough that an unpacking takes a while: 8 files of 1 MiB.
  Entries entries;
  // The loop number is the seed, so each file has different contents and a mixed-up file would be
  // noticed.
  for (int i = 0; i < 8; ++i) entries.push_back({"f" + std::to_string(i) + ".jpg", Random(1 << 20, i)});
  entries.push_back({"k.prj", "K"});
  const fs::path tpl = PackedWith(fs::path(CPzPath::GetPz4AppDataFolder()) / "Contents" / "K" / "K.zprj", entries);
  const fs::path folder = Contents() / "K";
  std::vector<std::pair<std::string, std::string>> whole(entries.begin(), entries.end());
  std::sort(whole.begin(), whole.end());

  using Clock = std::chrono::steady_clock;
  // Runs one child in one of two ways. With a null pointer it kills the child after the given
  // number of seconds; otherwise it ignores that number, waits for a normal end and stores the
  // time taken. The time goes through a pointer because the ASSERT macros need a function that
  // returns nothing.
  const auto runChild = [&](double killAt, Clock::duration* took) {
    zx::testing::OutputChild child;
    ASSERT_TRUE(child.Start({ZPRJ_CHILD, "resolve", tpl.string()}));
    // The clock starts at this line of output, so the time the child needs to start up is not
    // counted.
    ASSERT_TRUE(child.WaitFor("start\n"));
    const Clock::time_point started = Clock::now();
    if (took == nullptr) {
      const auto until = started + std::chrono::duration_cast<Clock::duration>(killAt * std::chrono::seconds(1));
      while (Clock::now() < until) {
      }
      child.Kill(SIGKILL);
      child.Wait();
    } else {
      EXPECT_EQ(child.Wait(), 0) << child.seen;
      *took = Clock::now() - started;
    }
  };
  Clock::duration unpackTime{};
  runChild(0, &unpackTime);
  ASSERT_TRUE(Tree(folder) == whole);
  const double seconds = std::chrono::duration<double>(unpackTime).count();

  std::mt19937 random(20110303);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(folder);
    // Kill times reach a little past the measured time: an unpacking of 0.4 seconds gives moments
    // from 0 to 0.44. Some kills can then fall around or after the final step, not only while
    // files are being written.
    runChild(std::uniform_real_distribution<double>(0.0, 1.1 * seconds)(random), nullptr);
    // The folder is there whole or not at all.
    if (fs::exists(folder)) {
      EXPECT_TRUE(Tree(folder) == whole);
    }
    std::wstring out;
    // Whatever the killed child left behind must not get in the way: this call either uses the
    // whole folder or unpacks it again. With a single project file in the template the expected
    // answer is exact.
    mgr_->ResolveTemplate(out, W(tpl).c_str(), nullptr, 0);
    EXPECT_EQ(out, W(folder / "k.prj"));
    EXPECT_TRUE(Tree(folder) == whole);
  }
}

}  // namespace
}  // namespace zprjtest
