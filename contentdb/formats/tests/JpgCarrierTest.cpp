/*
 * Inserts data files and information blocks into small JPEG pictures and compares the resulting
 * carriers byte for byte with layouts worked out by hand. The block travels in an APP14 segment
 * (FF EE) and the data in one or more APP15 segments (FF EF), both opening with the seven letters
 * ZENPAZO. The fixture makes one JFIF picture per test and finds the end of its APP0 segment,
 * where the inserted segments are expected. Tests go through Put, Insert and Extract, then check
 * the round trip, the size limits, that refusals change nothing, and that a killed insert leaves
 * no half-written picture.
 */
#include "contentdb/formats/JpgCarrier.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "FormatsTestSupport.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using namespace pz4fmt::testing;

namespace {

// Segment lengths are big-endian: 1713 becomes 06 B1. Bits above the low 16 are dropped, so
// callers stay at or below 65535.
std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// The length field counts its own two bytes but not the marker, hence payload + 2. A payload can
// therefore have at most 65533 bytes.
std::string Segment(unsigned char marker, const std::string& payload) {
  return std::string("\xFF") + static_cast<char>(marker) + Be16(static_cast<uint32_t>(payload.size() + 2)) + payload;
}

// A head-only information block of `size` bytes with recognisable contents.
std::string Block(uint32_t size) {
  // The first four bytes hold the block's own size, which is how InsertFileInJpg, given a bare
  // pointer, can know how much to take. `size` must be at least 4.
  std::string block(size, '\0');
  for (uint32_t i = 4; i < size; ++i) block[i] = static_cast<char>(i * 13);
  std::memcpy(block.data(), &size, 4);  // little-endian on this build
  return block;
}

// SOI, a comment segment and EOI: exactly `size` bytes.
std::string PlainPicture(size_t size) {
  // The eight bytes taken off are SOI 2, marker 2, length 2 and EOI 2, so 200 gives 192 letters
  // 'p'. There is no APP0 segment in this picture.
  return "\xFF\xD8" + Segment(0xFE, std::string(size - 8, 'p')) + "\xFF\xD9";
}

// Tests cut `jfif` at `app0End`: what lies before it must stay in front of the inserted segments,
// and what lies behind it must follow them unchanged.
class JpgCarrierTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    folder = File("w/x").parent_path();
    jfif = MakeJfif(folder, 400);
    ASSERT_GT(jfif.size(), 300u);
    ASSERT_EQ(jfif.substr(0, 4), "\xFF\xD8\xFF\xE0");
    // SOI and the APP0 marker take 4 bytes, and the length at offset 4 counts itself. A plain JFIF
    // header of length 16 ends at 20.
    app0End = 4 + ((static_cast<unsigned char>(jfif[4]) << 8) | static_cast<unsigned char>(jfif[5]));
  }
  fs::path Put(const std::string& name, const std::string& bytes) {
    WriteBytes(folder / name, bytes);
    return folder / name;
  }
  // A null `block` inserts the data without an information segment. Returns nonzero on success, as
  // the exported function does.
  int Insert(const fs::path& picture, const fs::path& data, const std::string* block) {
    return InsertFileInJpg(Wide(picture).c_str(), Wide(data).c_str(), block ? block->data() : nullptr);
  }
  std::string Extract(const fs::path& picture, int* result = nullptr) {
    const fs::path out = folder / "out.bin";
    // The old output goes first, so that a result left by an earlier call cannot pass for this
    // one.
    fs::remove(out);
    const int rc = ExtractFileFromJpg(Wide(picture).c_str(), Wide(out).c_str(), nullptr);
    if (result) *result = rc;
    // A failed extraction also gives an empty string; tests that must tell the two apart pass
    // `result`.
    return rc ? ReadBytes(out) : std::string();
  }

  fs::path folder;
  std::string jfif;
  size_t app0End = 0;
};

TEST_F(JpgCarrierTest, OneByteAndAHeadOnlyBlockGiveTheExactLayout) {
  const fs::path picture = Put("a.jpg", jfif), data = Put("one", "Z");
  const std::string block = Block(1704);
  ASSERT_NE(Insert(picture, data, &block), 0);
  // The block segment's length is 2 + 7 + 1704 = 1713, or 06 B1; the data segment's is 2 + 7 + 1 =
  // 10, or 00 0A. That second literal needs its explicit count of 4, because it contains a zero
  // byte that would otherwise end the string.
  const std::string expected = jfif.substr(0, app0End) + "\xFF\xEE\x06\xB1" "ZENPAZO" + block +
                               std::string("\xFF\xEF\x00\x0A", 4) + "ZENPAZO" + "Z" + jfif.substr(app0End);
  EXPECT_EQ(ReadBytes(picture), expected);
  EXPECT_EQ(RunProgram({"djpeg", "-outfile", (folder / "a.ppm").string(), picture.string()}), 0);
  EXPECT_EQ(Extract(picture), "Z");
  std::string read(1704, '\0');
  const uint32_t wanted = 1704;
  // The caller states in the first four bytes how many bytes of the block it wants, so they must
  // be set before the call.
  std::memcpy(read.data(), &wanted, 4);
  ASSERT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), read.data()), 1);
  EXPECT_EQ(read, block);
  uint32_t size = 0;
  EXPECT_EQ(LoadFileFromJpg(Wide(picture).c_str(), &size), std::vector<uint8_t>{'Z'});
  EXPECT_EQ(size, 1u);
}

TEST_F(JpgCarrierTest, DataIsCutIntoFullSegmentsAndOneShortOne) {
  struct Case {
    size_t size;
    int full;
    uint32_t shortLength;  // 0: none
  };
  // A full segment has length 65535 and carries 65535 - 2 - 7 = 65526 data bytes. So 131052 fills
  // exactly two, 65527 leaves one byte for a short segment of length 10, and 100 bytes fit in one
  // of length 109.
  for (const Case c : {Case{131052, 2, 0}, Case{65527, 1, 10}, Case{65526, 1, 0}, Case{100, 0, 109}}) {
    const fs::path picture = Put("c.jpg", jfif), data = Put("d", RandomBytes(c.size, 7));
    ASSERT_NE(Insert(picture, data, nullptr), 0) << c.size;
    const std::string carrier = ReadBytes(picture);
    size_t at = app0End, full = 0;
    while (carrier.compare(at, 4, "\xFF\xEF\xFF\xFF") == 0) {
      ++full;
      // From one marker to the next: marker 2 and length field 2, then the 65533 bytes left of the
      // 65535 that the length counts.
      at += 4 + 65533;
    }
    EXPECT_EQ(full, static_cast<size_t>(c.full)) << c.size;
    if (c.shortLength) {
      EXPECT_EQ(carrier.substr(at, 4), "\xFF\xEF" + Be16(c.shortLength)) << c.size;
      at += 2 + c.shortLength;
    }
    // The picture must go on right here. After an exact multiple of 65526, an empty trailing
    // segment would show up as a difference.
    EXPECT_EQ(carrier.substr(at), jfif.substr(app0End)) << c.size;  // no short segment otherwise
    EXPECT_EQ(Extract(picture), ReadBytes(data)) << c.size;
  }
}

TEST_F(JpgCarrierTest, RoundTripsAndTheNewestInsertionWins) {
  const std::string big = RandomBytes(1 << 20, 1), block = Block(1736);
  const fs::path picture = Put("r.jpg", jfif), data = Put("big", big);
  ASSERT_NE(Insert(picture, data, &block), 0);
  std::string read = Block(1736);
  // The requested size in the first four bytes stays and the rest is cleared, so that a match with
  // `block` can only come from the bytes read.
  std::memset(read.data() + 4, 0, read.size() - 4);
  const fs::path out = folder / "big.out";
  ASSERT_NE(ExtractFileFromJpg(Wide(picture).c_str(), Wide(out).c_str(), read.data()), 0);
  EXPECT_EQ(ReadBytes(out), big);
  EXPECT_EQ(read, block);

  const std::string newer = Block(1704);
  // The second insert goes into the carrier that the first one made. Its segments come first, and
  // the readers must stop before the older megabyte behind them.
  ASSERT_NE(Insert(picture, Put("small", "newer data"), &newer), 0);
  EXPECT_EQ(Extract(picture), "newer data");
  std::string head = Block(1704);
  std::memset(head.data() + 4, 0, head.size() - 4);
  ASSERT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), head.data()), 1);
  EXPECT_EQ(head, newer);
  // A reader asking for more than the stored block holds gets nothing; the data still comes out.
  std::string more = Block(1800), untouched = more;
  EXPECT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), more.data()), 0);
  EXPECT_EQ(more, untouched);
  EXPECT_NE(ExtractFileFromJpg(Wide(picture).c_str(), Wide(out).c_str(), more.data()), 0);
  EXPECT_EQ(ReadBytes(out), "newer data");
}

TEST_F(JpgCarrierTest, SegmentsGoRightAfterSoiWhenExifComesFirst) {
  const std::string exif = Segment(0xE1, std::string("Exif\0\0", 6) + std::string(40, 'e'));
  const std::string source = "\xFF\xD8" + exif + jfif.substr(app0End);
  const fs::path picture = Put("e.jpg", source);
  const std::string block = Block(1704);
  ASSERT_NE(Insert(picture, Put("one", "Q"), &block), 0);
  const std::string carrier = ReadBytes(picture);
  EXPECT_EQ(carrier.substr(0, 4), "\xFF\xD8\xFF\xEE");
  // Everything after SOI must end the carrier unchanged. The + 2 skips SOI, which now stands in
  // front of the inserted segments instead.
  EXPECT_EQ(carrier.substr(carrier.size() - source.size() + 2), source.substr(2));
  EXPECT_EQ(Extract(picture), "Q");
}

TEST_F(JpgCarrierTest, ACarrierWithoutABlockCanBeExtracted) {
  const fs::path picture = Put("n.jpg", jfif);
  ASSERT_NE(Insert(picture, Put("d", "no block here"), nullptr), 0);
  EXPECT_EQ(ReadBytes(picture).substr(app0End, 2), "\xFF\xEF");  // what insert writes is unchanged
  EXPECT_EQ(Extract(picture), "no block here");
  std::string head = Block(1704);
  // With no APP14 segment there is nothing to read, although the data in the same carrier extracts
  // normally.
  EXPECT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), head.data()), 0);
}

// Over data written without a block, a new insert (with or without one)
// reads back as the new data alone; the old segments stay behind it and
// the picture still decodes.
TEST_F(JpgCarrierTest, AnInsertOverDataWithoutABlockReadsBackOnlyTheNewData) {
  const std::string block = Block(1704);
  // The cast gives both list elements one type; a bare nullptr beside &block would leave the
  // list's type undeducible.
  for (const std::string* newBlock : {static_cast<const std::string*>(nullptr), &block}) {
    const fs::path picture = Put("old.jpg", jfif);
    ASSERT_NE(Insert(picture, Put("old", "old data, longer than the new"), nullptr), 0);
    const std::string before = ReadBytes(picture);
    // Without a block there is no APP14 segment to mark where the new data begins, so the reader
    // has to tell the new run of data segments from the old one directly behind it.
    ASSERT_NE(Insert(picture, Put("new", "new data"), newBlock), 0);
    const std::string after = ReadBytes(picture);
    EXPECT_EQ(Extract(picture), "new data");
    uint32_t size = 0;
    const std::vector<uint8_t> loaded = LoadFileFromJpg(Wide(picture).c_str(), &size);
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "new data");
    EXPECT_EQ(size, 8u);
    std::string head = Block(1704);
    std::memset(head.data() + 4, 0, head.size() - 4);
    // The older insertion had no block either, so a null `newBlock` must not turn one up.
    EXPECT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), head.data()), newBlock ? 1 : 0);
    if (newBlock) EXPECT_EQ(head, block);
    // The old segments and the picture after them, unchanged, at the end.
    EXPECT_EQ(after.substr(after.size() - (before.size() - app0End)), before.substr(app0End));
    EXPECT_LT(after.find("new data"), after.find("old data"));
    EXPECT_EQ(RunProgram({"djpeg", "-outfile", (folder / "old.ppm").string(), picture.string()}), 0);
  }
}

TEST_F(JpgCarrierTest, RefusalsLeaveThePictureAsItWas) {
  const fs::path picture = Put("f.jpg", jfif), data = Put("d", "data");
  // A block shares its segment with the length field and the seven letters: 65526 + 9 = 65535 just
  // fits the 16-bit length, and 65527 does not. A block is not split over several segments as data
  // is.
  const std::string tooBig = Block(65527);
  EXPECT_EQ(Insert(picture, data, &tooBig), 0);
  EXPECT_EQ(RunProgram({"cmp", "-s", picture.string(), Put("orig.jpg", jfif).string()}), 0);
  const std::string largest = Block(65526);
  EXPECT_NE(Insert(picture, data, &largest), 0);
  EXPECT_EQ(ReadBytes(picture).substr(app0End, 4), "\xFF\xEE\xFF\xFF");

  // The limits differ by one byte: inserting accepts a picture of 200 bytes and refuses 199, while
  // reading needs at least 201.
  EXPECT_EQ(Insert(Put("199.jpg", PlainPicture(199)), data, nullptr), 0);
  EXPECT_EQ(ReadBytes(folder / "199.jpg"), PlainPicture(199));
  EXPECT_NE(Insert(Put("200.jpg", PlainPicture(200)), data, nullptr), 0);
  // Readers want more than 200 bytes.
  const fs::path tiny = Put("t.jpg", PlainPicture(200));
  // Starts at 1 so that the 0 checked below must come from the call.
  int rc = 1;
  Extract(tiny, &rc);
  EXPECT_EQ(rc, 0);
  std::string head = Block(4);
  EXPECT_EQ(ReadJpgInfoBlock(Wide(tiny).c_str(), head.data()), 0);

  // The remaining refusals: no JPEG signature, empty data, a null picture path and a picture that
  // does not exist.
  EXPECT_EQ(Insert(Put("notjpeg", "GIF89a" + std::string(300, 'g')), data, nullptr), 0);
  EXPECT_EQ(Insert(picture, Put("empty", ""), nullptr), 0);
  EXPECT_EQ(InsertFileInJpg(nullptr, Wide(data).c_str(), nullptr), 0);
  EXPECT_EQ(Insert(folder / "missing.jpg", data, nullptr), 0);
  // Nothing but the pictures and inputs: no temporary file left behind.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(JpgCarrierTest, AForeignApp14FirstHidesTheBlock) {
  const std::string adobe = Segment(0xEE, "Adobe" + std::string(7, '\0'));
  const fs::path picture = Put("a.jpg", jfif.substr(0, app0End) + adobe + jfif.substr(app0End));
  const std::string block = Block(1704);
  ASSERT_NE(Insert(picture, Put("d", "x"), &block), 0);
  // Our segment now comes first; move the foreign one in front of it.
  std::string carrier = ReadBytes(picture);
  // The search starts at `app0End`, where the inserted segments now stand, and finds the foreign
  // segment behind them. Putting it back at `app0End` makes it the first APP14 segment, and the
  // reader looks no further than that one.
  carrier.erase(carrier.find(adobe, app0End), adobe.size());
  carrier.insert(app0End, adobe);
  WriteBytes(picture, carrier);
  std::string head = Block(1704);
  EXPECT_EQ(ReadJpgInfoBlock(Wide(picture).c_str(), head.data()), 0);
}

TEST_F(JpgCarrierTest, FileSizeByPath) {
  const fs::path file = Put("s", std::string(1234, 's'));
  // The size comes back in two halves, the low 32 bits as the result and the high ones through the
  // pointer. The 99 shows that the high half is written even when the file is missing; a null
  // pointer is accepted.
  uint32_t high = 99;
  EXPECT_EQ(GetFileSizeByPath(Wide(file).c_str(), &high), 1234u);
  EXPECT_EQ(high, 0u);
  high = 99;
  EXPECT_EQ(GetFileSizeByPath(Wide(folder / "none").c_str(), &high), 0u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetFileSizeByPath(nullptr, nullptr), 0u);
}

// A killed insert leaves the old picture or the complete carrier.
TEST_F(JpgCarrierTest, InsertToAnotherFileLeavesThePictureAndMatchesInPlace) {
  // Big enough that the output is handed to the disk in several steps.
  const fs::path data = Put("d", RandomBytes(20 << 20, 11));
  const std::string block = Block(1704);
  const fs::path picture = Put("p.jpg", jfif), inPlace = Put("q.jpg", jfif), out = folder / "out.jpg";
  // An existing output file is replaced on success, and the refusals below must leave such a file
  // alone.
  WriteBytes(out, "earlier");
  ASSERT_NE(InsertFileInJpgTo(Wide(picture).c_str(), Wide(data).c_str(), block.data(), Wide(out).c_str()), 0);
  ASSERT_NE(Insert(inPlace, data, &block), 0);
  EXPECT_EQ(ReadBytes(picture), jfif);
  EXPECT_EQ(ReadBytes(out), ReadBytes(inPlace));
  EXPECT_EQ(Extract(out), ReadBytes(data));

  // A refusal leaves the earlier output as it was, and no temporary file.
  const fs::path notJpeg = Put("n.jpg", std::string(400, 'x'));
  WriteBytes(out, "earlier");
  EXPECT_EQ(InsertFileInJpgTo(Wide(notJpeg).c_str(), Wide(data).c_str(), nullptr, Wide(out).c_str()), 0);
  EXPECT_EQ(InsertFileInJpgTo(Wide(picture).c_str(), Wide(data).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ReadBytes(out), "earlier");
  // Temporaries are named after the output file with a dot in front, so this prefix would catch
  // any left by the calls above.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".out.jpg", 0), 0u) << entry.path();
}

TEST_F(JpgCarrierTest, DataGivenPieceByPieceMakesTheSameCarrierAsAFile) {
  const std::string block = Block(1704);
  const fs::path picture = Put("p.jpg", jfif), out = folder / "out.jpg";
  // Sizes around the segment size, given in uneven pieces.
  for (const size_t size : {size_t{1}, size_t{65525}, size_t{65526}, size_t{65527}, size_t{16 * 65526 + 3},
                            size_t{9 << 20}}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const fs::path data = Put("d", bytes), inPlace = Put("q.jpg", jfif);
    ASSERT_NE(Insert(inPlace, data, &block), 0) << size;
    const int rc = InsertDataInJpgTo(Wide(picture).c_str(), block.data(), Wide(out).c_str(), [&](const CarrierSink& sink) {
      // Steps run 1, 4, 13, 40, 121 and so on, wrapping below 100004, so pieces end at odd places
      // and some span more than one segment. `at` moves by the old step before the next one is
      // worked out.
      for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 100003 + 1)
        if (!sink(bytes.data() + at, std::min(step, bytes.size() - at))) return false;
      return true;
    });
    ASSERT_NE(rc, 0) << size;
    EXPECT_EQ(ReadBytes(out), ReadBytes(inPlace)) << size;
    EXPECT_EQ(ReadBytes(picture), jfif);
  }

  // No data, or a producer that gives up, leaves the earlier output.
  WriteBytes(out, "earlier");
  EXPECT_EQ(InsertDataInJpgTo(Wide(picture).c_str(), nullptr, Wide(out).c_str(), [](const CarrierSink&) { return true; }), 0);
  // This producer hands over three bytes and then reports failure, so the output has already been
  // started when it must be given up.
  EXPECT_EQ(InsertDataInJpgTo(Wide(picture).c_str(), nullptr, Wide(out).c_str(), [](const CarrierSink& sink) {
              return sink("abc", 3) && false;
            }),
            0);
  EXPECT_EQ(ReadBytes(out), "earlier");
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().rfind(".out.jpg", 0), 0u) << entry.path();
}

TEST_F(JpgCarrierTest, AKilledInsertLeavesTheOldPictureOrTheWholeCarrier) {
  const std::string big = RandomBytes(64 << 20, 3);
  const fs::path data = Put("big", big);
  const std::string block = Block(1704);
  int old = 0, complete = 0;
  for (int round = 0; round < 10; ++round) {
    // A leftover temporary could already be large enough for the size check below and would get
    // the new child killed too early.
    for (const auto& entry : fs::directory_iterator(folder))  // what a killed insert left
      if (entry.path().filename().string().rfind(".k.jpg", 0) == 0) fs::remove(entry.path());
    const fs::path picture = Put("k.jpg", jfif);
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it runs none of the test framework's cleanup or the
    // fixture's teardown.
    if (pid == 0) ::_exit(Insert(picture, data, &block) ? 0 : 1);
    // Kill when the temporary file has reached a different size each round.
    const uintmax_t at = static_cast<uintmax_t>(round) * (7 << 20);
    for (bool done = false; !done;) {
      int status = 0;
      // The insert may finish before its threshold is seen; the child is then already reaped and
      // must not be signalled.
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        // The temporary can be renamed between the listing and the size query. file_size then
        // returns the largest value, which would pass the comparison, so `ec` is checked after it.
        if (entry.path().filename().string().rfind(".k.jpg", 0) == 0 && fs::file_size(entry.path(), ec) >= at && !ec)
          done = true;
      }
      if (done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
    }
    const std::string now = ReadBytes(picture);
    if (now == jfif) {
      ++old;
      continue;
    }
    ++complete;
    // The info segment is its marker and the 1713 bytes its length counts.
    ASSERT_EQ(now.size(), jfif.size() + 2 + 1713 + (big.size() / 65526) * 65537 + 11 + big.size() % 65526);
    EXPECT_EQ(Extract(picture), big);
  }
  EXPECT_EQ(old + complete, 10);
}

}  // namespace
