/*
 * Checks the two ends of a project's info block: the builder that turns a project file's
 * properties into a block, and the reader that gets them back from a picture carrying it.
 * ProjectWith saves a project file, the builder packs it, Carrier puts the block into a JPEG, and
 * the reader opens that JPEG by path. Other tests feed in missing, foreign or altered files.
 * Global allocation is replaced for the whole program, and a limit shared through one atomic lets
 * a test make large requests fail.
 */
#include "contentdb/formats/PrjFileInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <string>

#include "FormatsTestSupport.h"
#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PEFileProperty.h"
#include "platform/Text.h"
#include "platform/vortalpe/PropertyBlock.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using namespace pz4fmt::testing;

// Allocations above this many bytes fail while it is set: a reader that
// believes a stored size shows up as an error, not as gigabytes taken.
static std::atomic<size_t> g_allocationLimit{0};

// A limit of 0 means no limit, and a request exactly at the limit still passes. An empty request
// takes one byte, because malloc(0) may return null and the throwing operators would report that
// as out of memory.
static void* Allocate(size_t size) noexcept {
  const size_t limit = g_allocationLimit.load(std::memory_order_relaxed);
  if (limit && size > limit) return nullptr;
  return std::malloc(size ? size : 1);
}
// The replaced forms of new and delete belong together: what Allocate takes from malloc has to go
// back through free, whichever form of delete the compiler picks.
void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Copying the bytes instead of casting the pointer keeps the read valid at an unaligned address.
uint32_t Le32(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

class PrjFileInfoTest : public zx::testing::RootedTest {
 protected:
  // A project file with an empty chunk directory, given a property block.
  fs::path ProjectWith(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    const fs::path path = File("p/book.cft");
    // 24 filler bytes, the "TABL" mark and a 32-bit zero make a file of 32 bytes.
    std::string file = "ENGINEHEAD-24-BYTES-----TABL";
    vortalpe::PutBe32(file, 0);
    WriteBytes(path, file);
    CPEPropertyWrapper2 props(Wide(path).c_str());
    for (const auto& [key, value] : values) EXPECT_EQ(props.SetPropertyString(key.c_str(), value.c_str()), 1);
    // The builder opens the project by its path, so the values have to be in the file before the
    // path is returned.
    EXPECT_EQ(props.Save(), 1);
    return path;
  }
  // A carrier named `name` holding one byte and the block.
  fs::path Carrier(const std::string& name, const void* block) {
    const fs::path folder = File("c/x").parent_path();
    const fs::path picture = folder / name;
    WriteBytes(picture, MakeJfif(folder, 400));
    WriteBytes(folder / "data.bin", "x");
    EXPECT_NE(InsertFileInJpg(Wide(picture).c_str(), Wide(folder / "data.bin").c_str(), block), 0);
    return picture;
  }
  static std::wstring BlockText(const uint8_t* block) {
    const uint32_t size = Le32(block);
    // The text lies between the 1704-byte head and a two-byte terminator: a size of 1724 leaves 18
    // bytes, or 9 UTF-16 units. The subtraction is unsigned, so the block must hold at least 1706
    // bytes.
    return zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(block) + 1704, size - 1704 - 2));
  }
};

TEST_F(PrjFileInfoTest, BuilderWritesTheHeadAndTheKeysInOrder) {
  const std::wstring longValue(300, L'v');
  // The keys are set in another order than the block lists them, so the expected text shows the
  // builder's own order. The 300-character value is there to be cut.
  const fs::path project = ProjectWith({{L"ModuleName", L"Book"}, {L"ModuleID", L"12"}, {L"Guid", L"{G-1}"},
                                        {L"TemplatePath", L""}, {L"papername", longValue}});
  CPz4PackedInfoBuilder builder(Wide(project).c_str());
  const auto* block = static_cast<const uint8_t*>(builder.GetInfoBlock());
  ASSERT_NE(block, nullptr);
  const std::wstring text = BlockText(block);
  // The stored size counts head, text and terminator: 10 characters would give 1704 + 22 = 1726.
  EXPECT_EQ(Le32(block), 1704 + 2 * (text.size() + 1));
  EXPECT_EQ(Le32(block + 4), 1u);
  for (size_t i = 8; i < 1704; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[Le32(block) - 1], 0);
  EXPECT_EQ(block[Le32(block) - 2], 0);

  // rfind with position 0 tries only the start of the text, which makes this a prefix test.
  EXPECT_EQ(text.rfind(L"[a]\nModuleID=12\nPrjLocked=0\nModuleName=Book\npapername=", 0), 0u) << zx::WideToUtf8(text);
  EXPECT_NE(text.find(L"\npapername=" + std::wstring(259, L'v') + L"\nGuid={G-1}\nType=0\n"), std::wstring::npos);
  // Integers always, empty strings never.
  for (const wchar_t* key : {L"\nProdShare=0\n", L"\nPPPICNUM=0\n", L"\nBookType=0\n"})
    EXPECT_NE(text.find(key), std::wstring::npos) << zx::WideToUtf8(key);
  // TemplatePath was set to an empty string and Email not at all; both are left out alike.
  for (const wchar_t* key : {L"TemplatePath", L"Email", L"version="}) EXPECT_EQ(text.find(key), std::wstring::npos);

  builder.FreeInfoBlock();
  EXPECT_EQ(builder.GetInfoBlock(), nullptr);
}

TEST_F(PrjFileInfoTest, AFileWithoutAReadableBlockStillGivesABlockOfZeros) {
  const fs::path noTable = File("p/x.cft");
  WriteBytes(noTable, std::string(64, 'n'));
  for (const fs::path& path : {noTable, File("p/missing.cft")}) {
    CPz4PackedInfoBuilder builder(Wide(path).c_str());
    const auto* block = static_cast<const uint8_t*>(builder.GetInfoBlock());
    ASSERT_NE(block, nullptr) << path;
    const std::wstring text = BlockText(block);
    EXPECT_EQ(text.rfind(L"[a]\nModuleID=0\nPrjLocked=0\nType=0\n", 0), 0u) << zx::WideToUtf8(text);
    EXPECT_EQ(text.find(L"ModuleName"), std::wstring::npos);
  }
}

TEST_F(PrjFileInfoTest, InfoReadsWhatTheBuilderWrote) {
  const fs::path project =
      ProjectWith({{L"ModuleName", L"Calendar"}, {L"ModuleID", L"7"}, {L"Guid", L"{G-2}"}, {L"TemplatePath", L"t/x"},
                   {L"PrjLocked", L"1"}});
  CPz4PackedInfoBuilder builder(Wide(project).c_str());
  // The carrier's file name matters: the project name expected below is "Trip", the name without
  // its extension.
  const fs::path carrier = Carrier("Trip.cftz", builder.GetInfoBlock());

  auto* info = new CPz4PrjFileInfoImp(Wide(carrier).c_str());
  ASSERT_EQ(info->IsLoaded(), 1);
  std::wstring out;
  EXPECT_STREQ(info->GetModuleName(&out), L"Calendar");
  EXPECT_EQ(out, L"Calendar");
  EXPECT_EQ(info->GetModuleID(), 7);
  EXPECT_STREQ(info->GetTemplatePath(&out), L"t/x");
  EXPECT_STREQ(info->GetProjectName(&out), L"Trip");
  // The default of 10002 would come back if the key were absent, so 0 proves that Type was stored.
  EXPECT_EQ(info->GetPropertyInt(L"Type", 10002), 0);  // integers are always written
  wchar_t guid[260] = {};
  EXPECT_EQ(info->GetGuid(guid), 5);
  EXPECT_STREQ(guid, L"{G-2}");
  EXPECT_EQ(info->GetPrjLocked(), 1);
  info->SetPrjLocked(0);
  EXPECT_EQ(info->GetPrjLocked(), 0);
  const uint8_t bytes[3] = {0xAB, 0x01, 0xFF};
  uint8_t back[3] = {};
  info->SetPropertyStruct(L"S", bytes, 3);
  EXPECT_EQ(info->GetPropertyStruct(L"S", back, 3), 1);
  EXPECT_EQ(std::memcmp(bytes, back, 3), 0);

  // Changes stay in memory.
  auto* again = new CPz4PrjFileInfoImp(Wide(carrier).c_str());
  // A second object reads the carrier afresh and still finds the 1 that the first one changed to
  // 0.
  EXPECT_EQ(again->GetPrjLocked(), 1);
  EXPECT_EQ(again->Release(), 0u);

  IUnknown* inner = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  void* other = nullptr;
  EXPECT_EQ(info->QueryInner(IID{1, 2, 3, {}}, &other, 0, 0), E_NOINTERFACE);
  // Both pointers share one count: 1 from creation, 2 after QueryInterface, 3 here. The refused
  // QueryInner added nothing.
  EXPECT_EQ(inner->AddRef(), 3u);
  EXPECT_EQ(inner->Release(), 2u);
  EXPECT_EQ(inner->Release(), 1u);
  EXPECT_EQ(info->Release(), 0u);
}

// A block head claiming more than one segment can carry (up to 4 GiB) is
// refused before anything of that size is allocated.
TEST_F(PrjFileInfoTest, AStoredSizeNoSegmentCanCarryIsRefusedBeforeAllocating) {
  for (uint32_t claimed : {uint32_t{jpgcarrier::kPieceSize + 1}, uint32_t{1} << 24, uint32_t{0xFFFFFFFF}}) {
    uint8_t head[1704] = {};
    // 1704 is 0x06A8, stored low byte first as A8 06.
    head[0] = 1704 & 0xFF;
    head[1] = 1704 >> 8;
    const fs::path carrier = Carrier("big.cftz", head);
    // The block's size field rewritten in place: the writer refuses such a block.
    std::string bytes = ReadBytes(carrier);
    const size_t at = bytes.find(std::string("\xFF\xEE", 2));
    ASSERT_NE(at, std::string::npos);
    // The size field follows the two marker bytes, the two length bytes and the tag.
    const size_t field = at + 4 + jpgcarrier::kTagSize;
    for (int i = 0; i < 4; ++i) bytes[field + static_cast<size_t>(i)] = static_cast<char>(claimed >> (8 * i));
    WriteBytes(carrier, bytes);
    // The 1 MiB limit is set only once the carrier is ready and lifted before any ASSERT can leave
    // the test, since it would otherwise hit the fixture and later tests. EXPECT_NO_THROW catches
    // a failed allocation, so the reset is still reached.
    g_allocationLimit = 1 << 20;
    CPz4PrjFileInfoImp* info = nullptr;
    EXPECT_NO_THROW(info = new CPz4PrjFileInfoImp(Wide(carrier).c_str())) << claimed;
    g_allocationLimit = 0;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->IsLoaded(), 0) << claimed;
    info->Release();
  }
}

TEST_F(PrjFileInfoTest, HeadOnlyAndForeignFilesAreNotLoadedAndRenameKeepsTheObjectsPath) {
  uint8_t head[1704] = {};
  head[0] = 1704 & 0xFF;
  head[1] = 1704 >> 8;
  const fs::path carrier = Carrier("a.cftz", head);
  auto* info = new CPz4PrjFileInfoImp(Wide(carrier).c_str());
  // A block that is all head and no text counts as not loaded, and the getters then give empty or
  // zero values.
  EXPECT_EQ(info->IsLoaded(), 0);
  std::wstring out = L"old";
  EXPECT_STREQ(info->GetModuleName(&out), L"");
  EXPECT_EQ(info->GetModuleID(), 0);
  wchar_t guid[260] = {};
  EXPECT_EQ(info->GetGuid(guid), 0);

  // Renaming works without a loaded block, and the new name takes over the old extension.
  EXPECT_EQ(info->RenameFile(L"b"), 0);
  EXPECT_FALSE(fs::exists(carrier));
  EXPECT_TRUE(fs::exists(carrier.parent_path() / "b.cftz"));
  // The object keeps its first path after the rename, which is why the later rename to "c" fails.
  EXPECT_STREQ(info->GetProjectName(&out), L"a");
  EXPECT_EQ(info->RenameFile(nullptr), 0);
  EXPECT_EQ(info->RenameFile(L"c"), -1);  // a.cftz is gone
  info->Release();

  const fs::path small = File("c/small.cftz");
  WriteBytes(small, std::string(200, '\xFF'));
  for (const fs::path& path : {small, File("c/none.cftz"), carrier.parent_path() / "data.bin"}) {
    auto* other = new CPz4PrjFileInfoImp(Wide(path).c_str());
    EXPECT_EQ(other->IsLoaded(), 0) << path;
    other->Release();
  }
  // With a null path there is nothing to rename, and the call returns 0, not the -1 given for a
  // file that has gone.
  auto* none = new CPz4PrjFileInfoImp(nullptr);
  EXPECT_EQ(none->IsLoaded(), 0);
  EXPECT_EQ(none->RenameFile(L"b"), 0);
  none->Release();
}

}  // namespace
