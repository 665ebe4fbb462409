/*
 * Saves pictures, layers and raw rows through the export calls and checks the files, by importing
 * them again, comparing bytes, or asking exiftool and cjpeg. The fixture gives each test its own
 * folder and the helpers that build a known picture, read a file back and fetch a pixel. Most
 * tests follow one path: build a picture, fill a file record and a request whose size field is
 * set, export, then inspect the result. Handles are plain pointers, so each test destroys the
 * pictures it made or imported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "platform/FileSystem.h"
#include "platform/lumo/Lumo.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Holds the folder that SetUp makes and TearDown removes with all its contents, so no test sees
// another's files and a count of the folder's entries is exact.
class LumoExport : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zx::testing::MakeTempFolder("lumoexp"); }
  void TearDown() override { fs::remove_all(folder_); }

  static LUMO_FILE_RECORD Record(const fs::path& path) {
    LUMO_FILE_RECORD file{};
    // copy writes no terminator and stops after 259 characters; the zeroed record supplies the end
    // of the string.
    path.wstring().copy(file.path, 259);
    return file;
  }

  // A w × h picture: the top half red, the rest blue; a mask 0 on the left
  // column, 255 elsewhere, when asked.
  static void* Picture(int w, int h, bool mask) {
    // Rows are packed BGR, top row first: 00 00 FF is red. The strings are built with an explicit
    // length because they contain zero bytes.
    void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
    std::string rows;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows += y < h / 2 ? std::string("\x00\x00\xFF", 3) : std::string("\xFF\x00\x00", 3);
    lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
    if (mask) {
      void* m = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
      int32_t depth = 8;
      // The depth must be 8 before the rows go in, since they hold one byte per pixel with a
      // stride of w.
      lumoSetLayerProperty(m, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
      std::string alpha;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) alpha += x == 0 ? '\0' : '\xFF';
      lumoSetLayerBits(alpha.data(), m, LumoRect{0, 0, w, h}, w, -1);
      lumoLayerAttachMask(layer, m);
    }
    // Layer and mask are reachable through the picture from here on; callers destroy only the
    // picture.
    void* picture = lumoCreatePicture(0);
    lumoInsertLayer(picture, layer, 1);
    return picture;
  }

  // Returns a picture the caller must destroy, or null when the import fails, in which case the
  // picture made for it is already destroyed.
  static void* Import(const fs::path& path) {
    LUMO_FILE_RECORD file = Record(path);
    LUMO_IMPORT_REQUEST request{};
    request.size = sizeof request;
    request.mode = LUMO_MODE_ALL_LAYERS;
    request.channelFlags = LUMO_CHANNELS_ALL;
    request.planeOption = 1;
    void* picture = lumoCreatePicture(0);
    if (lumoImportToPicture(nullptr, &file, picture, &request) != 0) {
      lumoDestroyPicture(picture);
      return nullptr;
    }
    return picture;
  }

  // Fetches a single pixel as raw bytes: 3 for a BGR layer, 1 for a mask. x and y are in the
  // coordinates of the layer's rectangle, so a layer that starts at 10, 20 has its first pixel
  // there and not at 0, 0.
  static std::string Pixel(void* layer, int x, int y, int bytes) {
    std::string out(static_cast<size_t>(bytes), '\0');
    lumoGetLayerBits(out.data(), layer, LumoRect{x, y, x + 1, y + 1}, bytes);
    return out;
  }

  fs::path folder_;
};

// Each format is asked for once by number and once through the file name, whose extension is
// written in another case or spelling to show that neither matters. The picture always has a mask;
// keepsMask says whether it must come back.
TEST_F(LumoExport, FormatsRoundTripWithMaskWhereKept) {
  struct Case {
    const char* name;
    int format;
    bool lossless, keepsMask;
    const char* magic;
  } cases[] = {
      {"a.jpg", LUMO_FORMAT_JPEG, false, false, "\xFF\xD8\xFF"},
      {"a.JPEG", LUMO_FORMAT_BY_NAME, false, false, "\xFF\xD8\xFF"},
      {"a.png", LUMO_FORMAT_PNG, true, true, "\x89PNG"},
      {"a.PNG", LUMO_FORMAT_BY_NAME, true, true, "\x89PNG"},
      {"a.tif", LUMO_FORMAT_TIFF, true, true, "II*"},
      {"a.tiff", LUMO_FORMAT_BY_NAME, true, true, "II*"},
      {"a.bmp", LUMO_FORMAT_BMP, true, false, "BM"},
      {"a.Bmp", LUMO_FORMAT_BY_NAME, true, false, "BM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* picture = Picture(16, 8, true);
    fs::path path = folder_ / c.name;
    LUMO_FILE_RECORD file = Record(path);
    IO_OUTOPTION request{};
    request.size = sizeof request;
    request.format = c.format;
    ASSERT_EQ(lumoExportImage(nullptr, &file, picture, &request), 0);
    lumoDestroyPicture(picture);
    std::string bytes = zx::testing::ReadBytes(path);
    // rfind with position 0 can match only at the start, so this tests the file's first bytes
    // without searching the rest.
    EXPECT_EQ(bytes.rfind(c.magic, 0), 0u);
    void* back = Import(path);
    ASSERT_NE(back, nullptr);
    void* layer = lumoGetLayer(back, 1, nullptr);
    LumoRect r{};
    lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, 16, 0);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 8);
    // With 8 rows the colours change at row 4: row 1 lies in the red half and row 6 in the blue
    // one, both away from the edge where JPEG would blend them.
    std::string top = Pixel(layer, 5, 1, 3), bottom = Pixel(layer, 5, 6, 3);
    if (c.lossless) {
      EXPECT_EQ(top, std::string("\x00\x00\xFF", 3));
      EXPECT_EQ(bottom, std::string("\xFF\x00\x00", 3));
    } else {
      // JPEG does not keep exact values, so only the strong byte of each colour is checked: red is
      // byte 2 and blue is byte 0 in BGR order.
      EXPECT_GT(static_cast<uint8_t>(top[2]), 240);
      EXPECT_GT(static_cast<uint8_t>(bottom[0]), 240);
    }
    void* mask = lumoLayerGetMask(layer, 0);
    EXPECT_EQ(mask != nullptr, c.keepsMask);
    if (mask) {
      // Columns 0 and 1 lie on either side of the mask's only edge, so a mask that is shifted,
      // inverted or filled evenly fails one of the two.
      EXPECT_EQ(Pixel(mask, 0, 3, 1), std::string(1, '\0'));
      EXPECT_EQ(Pixel(mask, 1, 3, 1), std::string(1, '\xFF'));
    }
    lumoDestroyPicture(back);
  }
}

// A layer given a larger rectangle takes its mask along: the mask is as
// large, cleared, and both formats that write it read it whole.
TEST_F(LumoExport, ResizedLayerTakesItsMaskAlong) {
  for (const char* name : {"grown.png", "grown.tif"}) {
    SCOPED_TRACE(name);
    void* picture = Picture(4, 2, true);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    // Right and bottom are exclusive: this is 64 × 64 pixels, grown from 4 × 2, and its last pixel
    // is 73, 83. Setting a rectangle returns 16, its size in bytes, and not 0 as the export calls
    // do.
    LumoRect grown{10, 20, 74, 84};
    ASSERT_EQ(lumoSetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &grown, sizeof grown, 0), 16);
    void* mask = lumoLayerGetMask(layer, 0);
    ASSERT_NE(mask, nullptr);
    LumoRect r{};
    lumoGetLayerProperty(mask, LUMO_PROP_LAYER_RECT, &r, 16, 0);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 74);
    EXPECT_EQ(r.bottom, 84);
    EXPECT_EQ(Pixel(mask, 73, 83, 1), std::string(1, '\0'));
    LUMO_FILE_RECORD file = Record(folder_ / name);
    // The format field stays zero in both passes, so the file name is all that tells PNG from
    // TIFF.
    IO_OUTOPTION request{};
    request.size = sizeof request;
    ASSERT_EQ(lumoExportImage(nullptr, &file, picture, &request), 0);
    lumoDestroyPicture(picture);
    void* back = Import(folder_ / name);
    ASSERT_NE(back, nullptr);
    void* backLayer = lumoGetLayer(back, 1, nullptr);
    ASSERT_NE(lumoLayerGetMask(backLayer, 0), nullptr);
    // The last pixel of the 64 × 64 mask, now counted from 0, 0: the same one that was 73, 83
    // before the save.
    EXPECT_EQ(Pixel(lumoLayerGetMask(backLayer, 0), 63, 63, 1), std::string(1, '\0'));
    // A mask resized through its own handle no longer fits its layer: the
    // formats that write it refuse rather than read past it.
    void* backMask = lumoLayerGetMask(backLayer, 0);
    LumoRect smaller{0, 0, 8, 8};
    ASSERT_EQ(lumoSetLayerProperty(backMask, LUMO_PROP_LAYER_RECT, &smaller, sizeof smaller, 0), 16);
    EXPECT_EQ(lumoExportImage(nullptr, &file, back, &request), -1);
    lumoDestroyPicture(back);
  }
}

// Covers one picture under changing requests: JPEG quality, names that give no format, a folder
// that does not exist, and a single layer in place of the picture. The request is reused, so the
// order of the steps matters: the BMP at the end relies on the format still being taken from the
// name.
TEST_F(LumoExport, QualityUnknownNamesAndLayers) {
  void* picture = Picture(64, 48, false);
  LUMO_JPEG_OPTIONS q100{0, 100}, q20{0, 20};
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_JPEG;
  request.formatOptions = &q100;
  LUMO_FILE_RECORD high = Record(folder_ / "high.jpg"), low = Record(folder_ / "low.jpg");
  ASSERT_EQ(lumoExportImage(nullptr, &high, picture, &request), 0);
  request.formatOptions = &q20;
  ASSERT_EQ(lumoExportImage(nullptr, &low, picture, &request), 0);
  // The same pixels at quality 100 must take more bytes than at 20, which shows that the options
  // reach the encoder.
  EXPECT_GT(fs::file_size(folder_ / "high.jpg"), fs::file_size(folder_ / "low.jpg"));

  request.format = LUMO_FORMAT_BY_NAME;
  LUMO_FILE_RECORD unknown = Record(folder_ / "a.xyz");
  EXPECT_EQ(lumoExportImage(nullptr, &unknown, picture, &request), -1);
  // The refusal must come before the target is created, so that no empty file is left behind.
  EXPECT_FALSE(fs::exists(folder_ / "a.xyz"));
  LUMO_FILE_RECORD missingFolder = Record(folder_ / "no" / "a.jpg");
  EXPECT_EQ(lumoExportImage(nullptr, &missingFolder, picture, &request), -1);

  void* layer = lumoGetLayer(picture, 1, nullptr);
  LUMO_FILE_RECORD bmp = Record(folder_ / "layer.bmp");
  ASSERT_EQ(lumoExportLayer(nullptr, &bmp, layer, &request), 0);
  std::string bytes = zx::testing::ReadBytes(folder_ / "layer.bmp");
  // 54 bytes of headers, then 48 rows of 64 * 3 = 192 bytes. 192 is a multiple of 4, so the rows
  // need no padding.
  ASSERT_EQ(bytes.size(), 54u + 64 * 3 * 48);
  // Bottom-up: the file's first row is the blue bottom of the picture.
  EXPECT_EQ(bytes.substr(54, 3), std::string("\xFF\x00\x00", 3));
  lumoDestroyPicture(picture);
}

// The picture is built from pixels and was never read from a file, so the orientation set here is
// the only metadata the writers have to store.
TEST_F(LumoExport, OrientationAndMetadataGoBackIntoTheFile) {
  void* picture = Picture(8, 4, false);
  uint16_t six = 6;
  ASSERT_EQ(lumoSetExifInfo(picture, LUMO_EXIF_ORIENTATION, &six, 2), 0);
  for (const char* name : {"o.jpg", "o.png", "o.tif"}) {
    SCOPED_TRACE(name);
    LUMO_FILE_RECORD file = Record(folder_ / name);
    IO_OUTOPTION request{};
    request.size = sizeof request;
    ASSERT_EQ(lumoExportImage(nullptr, &file, picture, &request), 0);
    void* back = Import(folder_ / name);
    ASSERT_NE(back, nullptr);
    uint16_t orientation = 0;
    EXPECT_EQ(lumoGetExifInfo(back, LUMO_EXIF_ORIENTATION, &orientation, 2), 0);
    EXPECT_EQ(orientation, 6);
    lumoDestroyPicture(back);
  }
  lumoDestroyPicture(picture);
}

TEST_F(LumoExport, LowLevelWriterEncodesIntoAStream) {
  std::string sink;
  // The library sees only the base part. The callback gets that pointer back and casts it to
  // Stream to reach the sink, so it needs no capture.
  struct Stream : _FILESTREAM {
    std::string* out;
  } s{};
  s.out = &sink;
  s.write = [](_FILESTREAM* st, const void* d, uint32_t n) -> uint32_t {
    static_cast<Stream*>(st)->out->append(static_cast<const char*>(d), n);
    // Returning the full count tells the writer that all bytes were taken.
    return n;
  };
  LUMO_JPEG_OPTIONS q{0, 90};
  LUMO_WRITE_INFO info{};
  info.size = sizeof info;
  info.format = LUMO_FORMAT_JPEG;
  info.formatOptions = &q;
  info.colourType = 2;
  info.bitDepth = 24;
  info.width = 4;
  info.height = 4;
  info.planes = 1;
  LumoImageWriter* writer = lumoIOCreateImage(nullptr, &s, &info, 32, 0);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(info.orderFlags & 1, 1u);
  ASSERT_EQ(lumoIOStartWriteImage(writer), 0);
  void* block = lumoCreateBlock(4, 8, 24);
  // Fills 64 bytes, enough for the four rows of 12 bytes that the encoder reads.
  std::memset(block, 0x80, 16 * 4);
  void* planes[1] = {block};
  // Eight rows are offered but the image is four high: the writer takes four and returns that
  // count.
  EXPECT_EQ(lumoIOWriteRows(writer, 8, planes, 12), 4);
  lumoDestroyBlock(block);
  ASSERT_EQ(lumoIOCloseImage(writer), 0);
  ASSERT_GT(sink.size(), 48u);
  EXPECT_EQ(sink.rfind("\xFF\xD8", 0), 0u);

  // The same request with 32 bits per pixel is refused when the writer is created, so there is
  // nothing to close.
  info.bitDepth = 32;
  EXPECT_EQ(lumoIOCreateImage(nullptr, &s, &info, 32, 0), nullptr);
}

// A working file gets the bytes of the durable save, written straight over
// the target: no flush, no temporary beside it, no rename.
TEST_F(LumoExport, ScratchSavesWriteTheSameBytesWithoutFlushes) {
  // Every format is saved twice from the same layer, first durably and then as scratch, and the
  // two files must match byte for byte.
  void* picture = Picture(40, 30, true);
  void* layer = lumoGetLayer(picture, 1, nullptr);
  const int32_t tiff[3] = {0, 0, 90};
  const LUMO_JPEG_OPTIONS jpeg{0, 90};
  const struct {
    const char* name;
    int format;
    const void* options;
  } cases[] = {
      {"a.tiff", LUMO_FORMAT_TIFF, tiff},
      {"a.jpg", LUMO_FORMAT_JPEG, &jpeg},
      {"a.png", LUMO_FORMAT_PNG, nullptr},
      {"a.bmp", LUMO_FORMAT_BMP, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IO_OUTOPTION request{};
    request.size = sizeof request;
    request.format = c.format;
    request.formatOptions = c.options;
    const fs::path durable = folder_ / (std::string("durable-") + c.name), scratch = folder_ / c.name;
    LUMO_FILE_RECORD durableFile = Record(durable), scratchFile = Record(scratch);
    ASSERT_EQ(lumoExportLayer(nullptr, &durableFile, layer, &request), 0);
    zx::testing::WriteBytes(scratch, std::string(100000, 'x'));  // longer than the picture: cut to it
    // Counts file calls only while the inner block is active. The durable save and the filler file
    // come before it and the comparison after it, so the zeros below speak for the scratch save
    // alone.
    zx::FaultInjectingFileSystem disk;
    {
      zx::ScopedFileSystem use(disk);
      request.flags = LUMO_OUT_SCRATCH;
      ASSERT_EQ(lumoExportLayer(nullptr, &scratchFile, layer, &request), 0);
    }
    EXPECT_EQ(zx::testing::ReadBytes(scratch), zx::testing::ReadBytes(durable));
    EXPECT_EQ(disk.Calls(zx::FileCall::Sync), 0);
    EXPECT_EQ(disk.Calls(zx::FileCall::SyncFolder), 0);
    EXPECT_EQ(disk.Calls(zx::FileCall::Rename), 0);
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++files;
  // One durable and one scratch file for each case, 8 in all; a temporary left by either way of
  // saving would raise the count.
  EXPECT_EQ(files, 2 * std::size(cases));
  // A scratch save that cannot write fails.
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_BMP;
  request.flags = LUMO_OUT_SCRATCH;
  LUMO_FILE_RECORD missing = Record(folder_ / "no-such-folder" / "a.bmp");
  EXPECT_EQ(lumoExportLayer(nullptr, &missing, layer, &request), -1);
  lumoDestroyPicture(picture);
}

}  // namespace

// Metadata cloned from a file other tools wrote goes into a new picture's
// file; exiftool reads it back.
TEST_F(LumoExport, ClonedMetadataIsSavedUprightWithTheNewSize) {
  void* source = Picture(8, 4, false);
  // Serves twice: as the thumbnail embedded in src.jpg, and as the second case's source, a JPEG
  // without an orientation or camera tags.
  void* thumb = Picture(2, 2, false);
  LUMO_FILE_RECORD sourceFile = Record(folder_ / "src.jpg"), thumbFile = Record(folder_ / "th.jpg");
  IO_OUTOPTION request{};
  request.size = sizeof request;
  ASSERT_EQ(lumoExportImage(nullptr, &sourceFile, source, &request), 0);
  ASSERT_EQ(lumoExportImage(nullptr, &thumbFile, thumb, &request), 0);
  lumoDestroyPicture(source);
  lumoDestroyPicture(thumb);
  zx::testing::RunProgram("/usr/bin/exiftool",
                          {"-q", "-overwrite_original", "-Make=Probe", "-DateTimeOriginal=2010:12:31 23:59:58",
                           "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-Orientation#=6", "-ExifImageWidth=8",
                           "-ExifImageHeight=4", "-ThumbnailImage<=" + (folder_ / "th.jpg").string(),
                           "-IPTC:Keywords=probe", "-XMP-dc:Title=probe", (folder_ / "src.jpg").string()});
  const std::string before = zx::testing::RunProgram("/usr/bin/exiftool", {"-S", "-n", (folder_ / "src.jpg").string()});
  // Makes sure that the thumbnail got in; otherwise its absence from the saved file would prove
  // nothing.
  ASSERT_NE(before.find("ThumbnailLength:"), std::string::npos) << before;

  struct Case {
    const char* source;
    bool metadata;
  };
  for (const Case& c : {Case{"src.jpg", true}, Case{"th.jpg", false}}) {
    SCOPED_TRACE(c.source);
    LUMO_FILE_RECORD file = Record(folder_ / c.source);
    LUMO_IMPORT_REQUEST info{};
    info.size = sizeof info;
    info.mode = LUMO_MODE_INFO;
    info.channelFlags = LUMO_CHANNELS_ALL;
    void* from = lumoCreatePicture(0);
    ASSERT_EQ(lumoImportToPicture(nullptr, &file, from, &info), 0);
    void* to = lumoCreatePicture(0);
    ASSERT_EQ(lumoClonePictureProp(to, from, 0), 0);
    // The source goes before the export, so the cloned metadata has to outlive the picture it came
    // from.
    lumoDestroyPicture(from);
    // 6 × 10 differs from the source's 8 × 4 in both directions, so a size copied from the old
    // tags cannot pass for the new one.
    void* layer = lumoCreateLayer(LumoRect{0, 0, 6, 10}, 0);
    ASSERT_EQ(lumoInsertLayer(to, layer, 0), 0);
    LUMO_FILE_RECORD out = Record(folder_ / "out.jpg");
    ASSERT_EQ(lumoExportImage(nullptr, &out, to, &request), 0);
    lumoDestroyPicture(to);
    const std::string tags = zx::testing::RunProgram("/usr/bin/exiftool", {"-S", "-n", (folder_ / "out.jpg").string()});
    if (!c.metadata) {
      EXPECT_EQ(tags.find("Orientation:"), std::string::npos) << tags;
      EXPECT_EQ(tags.find("Make:"), std::string::npos) << tags;
      continue;
    }
    // Each expected line ends in a newline so that a longer number does not match: 6 must not be
    // found in 60. Orientation goes from 6 in the source to 1, and the size tags from 8 × 4 to 6 ×
    // 10; the rest is carried over.
    for (const char* line : {"Make: Probe\n", "DateTimeOriginal: 2010:12:31 23:59:58\n", "GPSLatitude: 48.5\n",
                             "Orientation: 1\n", "ExifImageWidth: 6\n", "ExifImageHeight: 10\n",
                             "Keywords: probe\n", "Title: probe\n", "ImageWidth: 6\n"})
      EXPECT_NE(tags.find(line), std::string::npos) << line << tags;
    // The embedded thumbnail shows the source's pixels, not the new layer's, so it must not be
    // carried over.
    EXPECT_EQ(tags.find("ThumbnailLength:"), std::string::npos) << tags;
  }
}

// A JPEG whose segments hold no metadata is read without exiv2; one with
// segments exiv2 reads but finds no metadata in goes through it. Both must
// come out alike: no orientation or date, and the same file when saved with
// the metadata cloned, or with an orientation set.
TEST_F(LumoExport, JpegsWithoutMetadataReadAsThroughExiv2) {
  void* source = Picture(8, 4, false);
  LUMO_FILE_RECORD plainFile = Record(folder_ / "plain.jpg");
  IO_OUTOPTION request{};
  request.size = sizeof request;
  ASSERT_EQ(lumoExportImage(nullptr, &plainFile, source, &request), 0);
  lumoDestroyPicture(source);
  const std::string plain = zx::testing::ReadBytes(folder_ / "plain.jpg");
  // The extra segment is inserted at offset 2, which is right only if the file starts with the
  // two-byte start of image followed directly by a segment.
  ASSERT_EQ(plain.rfind("\xFF\xD8\xFF\xE0", 0), 0u);
  // Builds a JPEG segment: FF, the marker, then a big-endian length that counts its own two bytes
  // but not the marker. "a note" has 6 bytes, so its length field is 00 08.
  auto segment = [](char marker, const std::string& body) {
    const size_t n = body.size() + 2;
    return std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n)} + body;
  };
  const struct {
    const char* name;
    std::string extra;  // put after the start of image
  } cases[] = {
      {"none", ""},
      {"app1", segment('\xE1', std::string("Other\0\0payload", 14))},
      {"comment", segment('\xFE', "a note")},
      {"app2", segment('\xE2', "not a profile")},
      {"app13", segment('\xED', "not Photoshop")},
  };
  // One reference file for each way of saving. The case without an extra segment fills them, so it
  // must stay first in the list.
  std::string expected[3];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = folder_ / (std::string(c.name) + ".jpg");
    zx::testing::WriteBytes(in, plain.substr(0, 2) + c.extra + plain.substr(2));
    void* read = Import(in);
    ASSERT_NE(read, nullptr);
    uint16_t orientation = 0;
    wchar_t date[32] = {};
    EXPECT_EQ(lumoGetExifInfo(read, LUMO_EXIF_ORIENTATION, &orientation, 2), -1);
    EXPECT_EQ(lumoGetExifInfo(read, LUMO_EXIF_DATE_TAKEN, date, sizeof date), -1);

    // Saved three ways: as read, its metadata cloned into a new picture,
    // and with an orientation set.
    std::string saved[3];
    // Cloned before the loop, because the last way changes the picture that was read.
    void* to = lumoCreatePicture(0);
    ASSERT_EQ(lumoClonePictureProp(to, read, 0), 0);
    ASSERT_EQ(lumoInsertLayer(to, lumoCreateLayer(LumoRect{0, 0, 6, 10}, 0), 0), 0);
    uint16_t six = 6;
    for (int way = 0; way < 3; ++way) {
      // This must be the last way: the orientation stays on the picture and would show up in a
      // plain save made after it.
      if (way == 2) {
        ASSERT_EQ(lumoSetExifInfo(read, LUMO_EXIF_ORIENTATION, &six, 2), 0);
      }
      LUMO_FILE_RECORD out = Record(folder_ / "out.jpg");
      ASSERT_EQ(lumoExportImage(nullptr, &out, way == 1 ? to : read, &request), 0);
      saved[way] = zx::testing::ReadBytes(folder_ / "out.jpg");
      if (c.extra.empty()) expected[way] = saved[way];
      EXPECT_EQ(saved[way], expected[way]) << way;
    }
    lumoDestroyPicture(to);
    lumoDestroyPicture(read);
  }
  // Shows that the third way really writes Exif, so the equal files above are not equal merely
  // because nothing was stored.
  EXPECT_NE(expected[2].find("Exif"), std::string::npos);
}

// Rows the caller holds encode to the very file cjpeg writes from the same
// pixels at the same quality, whether they run top-down or bottom-up, also
// for a noisy picture whose encoding outgrows the first buffer. Other
// formats, short strides and missing rows are refused.
TEST_F(LumoExport, RowsEncodeAsCjpegDoes) {
  struct Case {
    int w, h, quality;
    bool noise;
  };
  for (const Case& c : {Case{37, 23, 90, false}, Case{800, 600, 100, true}}) {
    SCOPED_TRACE(c.w);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(3);
    std::string rgb;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 3; ++k)
          rgb += static_cast<char>(c.noise ? random() & 0xFF : (x * 255 / c.w + y * 3 + k * 60) & 0xFF);
    const fs::path ppm = folder_ / "in.ppm";
    zx::testing::WriteBytes(ppm, "P6\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n" + rgb);
    const std::string expected =
        zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", std::to_string(c.quality), ppm.string()});
    ASSERT_GT(expected.size(), 100u);
    // 800 * 600 * 3 / 2 + 65536 is 785536 bytes. The check keeps the noisy case honest: a smaller
    // encoding would no longer make the output buffer grow.
    if (c.noise) EXPECT_GT(expected.size(), static_cast<size_t>(c.w) * c.h * 3 / 2 + 65536);
    // Five spare bytes follow each row, filled with 55 hex; an encoder that ignored the stride
    // would pull them into the picture and differ from cjpeg.
    const int stride = c.w * 3 + 5;
    const LUMO_JPEG_OPTIONS quality{0, c.quality};
    IO_OUTOPTION request{};
    request.size = sizeof request;
    request.format = LUMO_FORMAT_JPEG;
    request.formatOptions = &quality;
    for (bool bottomUp : {false, true}) {
      std::string rows(static_cast<size_t>(stride) * c.h, '\x55');
      for (int y = 0; y < c.h; ++y) {
        // Picture row y goes to memory row c.h - 1 - y when bottom-up. The inner loop turns RGB
        // into BGR: k = 0 takes the source byte at offset 2, which is blue.
        char* row = rows.data() + static_cast<size_t>(bottomUp ? c.h - 1 - y : y) * stride;
        for (int x = 0; x < c.w; ++x)
          for (int k = 0; k < 3; ++k) row[3 * x + k] = rgb[(static_cast<size_t>(y) * c.w + x) * 3 + 2 - k];
      }
      // Always the address of the picture's top row. Bottom-up with 23 rows and a stride of 116 it
      // is offset 22 * 116 = 2552, and the negative stride then walks back to offset 0.
      const char* top = rows.data() + (bottomUp ? static_cast<size_t>(c.h - 1) * stride : 0);
      const LUMO_FILE_RECORD file = Record(folder_ / "out.jpg");
      ASSERT_EQ(lumoExportRows(nullptr, &file, nullptr, top, c.w, c.h, bottomUp ? -stride : stride, &request), 0);
      EXPECT_EQ(zx::testing::ReadBytes(folder_ / "out.jpg"), expected) << bottomUp;
      // Removed so that the next pass cannot pass on a file left by this one.
      fs::remove(folder_ / "out.jpg");
    }
  }
  // Exactly 8 rows of 64 * 3 = 192 bytes. Each call below gets one thing wrong: the format, a
  // stride of 191, no rows, or a width of 0.
  const std::string rows(64 * 3 * 8, '\0');
  const LUMO_FILE_RECORD file = Record(folder_ / "refused.jpg");
  IO_OUTOPTION png{};
  png.size = sizeof png;
  png.format = LUMO_FORMAT_PNG;
  EXPECT_EQ(lumoExportRows(nullptr, &file, nullptr, rows.data(), 64, 8, 64 * 3, &png), -1);
  IO_OUTOPTION jpeg = png;
  jpeg.format = LUMO_FORMAT_JPEG;
  EXPECT_EQ(lumoExportRows(nullptr, &file, nullptr, rows.data(), 64, 8, 64 * 3 - 1, &jpeg), -1);
  EXPECT_EQ(lumoExportRows(nullptr, &file, nullptr, nullptr, 64, 8, 64 * 3, &jpeg), -1);
  EXPECT_EQ(lumoExportRows(nullptr, &file, nullptr, rows.data(), 0, 8, 64 * 3, &jpeg), -1);
  // All four refusals share this name, so one check shows that none of them left a file.
  EXPECT_FALSE(fs::exists(folder_ / "refused.jpg"));
}
