/*
 * Checks that texts written through CPz4ImgFunc can be read by exiftool and the other way round,
 * both as numbered IPTC datasets and as named XMP fields. The fixture gives each test its own
 * folder and a new JPEG with orientation 6, which successful writes must leave alone. Init and
 * UnInit have effects that outlast a test, so SetUp resets before loading and TearDown clears
 * again. The last two tests compare the photo's bytes before and after the failing calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "platform/FileIo.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;

namespace {

const long kFail = static_cast<long>(E_FAIL);

// -s3 prints the bare value and a line end, so the expected strings close with \n. The charset
// option covers IPTC bytes that carry no marker of their own.
std::string Exif(const fs::path& file, const std::string& tag) {
  return zx::testing::RunProgram("/usr/bin/exiftool", {"-s3", "-charset", "iptc=UTF8", tag, file.string()});
}

// The IPTC component lies beside the test program, where Init finds it.
class ImgIptcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zx::testing::MakeTempFolder("imgiptc");
    CPz4ImgFunc::UnInit();
    CPz4ImgFunc::Init();
    photo_ = folder_ / "photo.jpg";
    // q.ppm stays beside photo.jpg, and these two files are what the directory count in the first
    // test expects.
    imagetest::WriteQuadrantPpm(folder_ / "q.ppm", 32, 24, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9});
    ASSERT_TRUE(imagetest::Cjpeg(folder_ / "q.ppm", photo_));
    imagetest::Exiftool(photo_, {"-Orientation#=6"});
  }
  void TearDown() override {
    CPz4ImgFunc::UnInit();
    fs::remove_all(folder_);
  }
  std::wstring Photo() const { return photo_.wstring(); }
  fs::path folder_, photo_;
};

TEST_F(ImgIptcTest, CaptionWrittenAsUtf8ReadsBackAndKeepsTheOrientation) {
  // ü exists in Latin-1 but 東京 does not, so the caption survives only if it is stored as UTF-8 and
  // marked as such.
  std::wstring caption = L"Caption ü 東京";
  ASSERT_EQ(CPz4ImgFunc::SetIPTCProperty(Photo().c_str(), 120, caption.data()), 0);
  EXPECT_EQ(Exif(photo_, "-IPTC:Caption-Abstract"), "Caption ü 東京\n");
  EXPECT_EQ(Exif(photo_, "-IPTC:CodedCharacterSet"), "UTF8\n");
  EXPECT_EQ(Exif(photo_, "-Orientation#"), "6\n");
  // no temporary file stays behind
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);

  wchar_t buffer[64] = {};
  // length goes in as the buffer's capacity and comes back as the value's length without the
  // terminator: 64 in, 12 out for this caption.
  long length = 64;
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(Photo().c_str(), 120, buffer, length), 0);
  EXPECT_EQ(std::wstring(buffer), caption);
  EXPECT_EQ(length, static_cast<long>(caption.size()));
  // a short buffer gets what fits, the length stays the value's
  wchar_t small[5] = {};
  // Five places hold four characters and the terminator. The call still returns 0, so only a
  // length of 12 against a capacity of 5 reveals the cut.
  length = 5;
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(Photo().c_str(), 120, small, length), 0);
  EXPECT_EQ(std::wstring(small), L"Capt");
  EXPECT_EQ(length, static_cast<long>(caption.size()));
}

TEST_F(ImgIptcTest, ReadsWhatExiftoolWroteByItsMarker) {
  imagetest::Exiftool(photo_, {"-charset", "iptc=UTF8", "-IPTC:CodedCharacterSet=UTF8", "-IPTC:ObjectName=Größe 名前"});
  std::vector<int> ids{5, 120};
  std::vector<wchar_t> a(32), b(32);
  std::vector<wchar_t*> buffers{a.data(), b.data()};
  // Each entry is capacity in, characters out: Größe 名前 gives 5 + 1 + 2 = 8. An absent dataset
  // gives an empty string and 0 without failing the call.
  std::vector<int> lengths{32, 32};
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(Photo().c_str(), ids, buffers, lengths), 0);
  EXPECT_EQ(std::wstring(a.data()), L"Größe 名前");
  EXPECT_EQ(lengths[0], 8);
  EXPECT_EQ(std::wstring(b.data()), L"");  // no caption
  EXPECT_EQ(lengths[1], 0);

  // without the marker the bytes are Latin-1; a new text moves them to UTF-8
  imagetest::Exiftool(photo_, {"-IPTC:all=", "-charset", "iptc=Latin", "-IPTC:ObjectName=Größe"});
  long length = 32;
  // ö and ß are the single bytes F6 and DF here, which are not valid UTF-8, so the getter has to
  // go by the missing marker.
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(Photo().c_str(), 5, a.data(), length), 0);
  EXPECT_EQ(std::wstring(a.data()), L"Größe");
  std::wstring caption = L"東";
  // The marker holds for all the texts together, so adding a UTF-8 caption means converting the
  // name already there; left as F6 and DF it would be misread.
  ASSERT_EQ(CPz4ImgFunc::SetIPTCProperty(Photo().c_str(), 120, caption.data()), 0);
  EXPECT_EQ(Exif(photo_, "-IPTC:ObjectName"), "Größe\n");
  EXPECT_EQ(Exif(photo_, "-IPTC:Caption-Abstract"), "東\n");
}

TEST_F(ImgIptcTest, NamedFieldsRoundTripAsOurOwnXmp) {
  char title[] = "Title", album[] = "Album";
  std::wstring t = L"Mein Buch 本", a = L"Sommer";
  std::vector<char*> names{title, album};
  std::vector<wchar_t*> values{t.data(), a.data()};
  ASSERT_EQ(CPz4ImgFunc::SetCRFIPTCProperty(Photo().c_str(), names, values), 0);
  EXPECT_EQ(zx::testing::RunProgram("/usr/bin/exiftool", {"-s3", "-XMP-crf:Title", photo_.string()}), "Mein Buch 本\n");
  wchar_t buffer[32] = {};
  long length = 32;
  EXPECT_EQ(CPz4ImgFunc::GetCRFIPTCProperty(Photo().c_str(), title, buffer, length), 0);
  EXPECT_EQ(std::wstring(buffer), t);
  std::wstring changed = L"Winter";
  // Setting one field must not drop the others: Title is read back below along with the changed
  // Album.
  EXPECT_EQ(CPz4ImgFunc::SetCRFIPTCProperty(Photo().c_str(), album, changed.data()), 0);
  std::vector<wchar_t> x(16), y(16);
  std::vector<wchar_t*> buffers{x.data(), y.data()};
  std::vector<int> lengths{16, 16};
  EXPECT_EQ(CPz4ImgFunc::GetCRFIPTCProperty(Photo().c_str(), names, buffers, lengths), 0);
  EXPECT_EQ(std::wstring(x.data()), t);
  EXPECT_EQ(std::wstring(y.data()), L"Winter");
  EXPECT_EQ(Exif(photo_, "-Orientation#"), "6\n");
}

TEST_F(ImgIptcTest, FailuresAndMismatchedVectors) {
  const std::string before = *zx::ReadWholeFile(photo_);
  std::vector<int> ids{5, 120};
  std::vector<wchar_t> a(8), b(8);
  std::vector<wchar_t*> buffers{a.data(), b.data()};
  std::vector<int> three{8, 8, 8};
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(Photo().c_str(), ids, buffers, three), kFail);
  std::vector<wchar_t*> one{a.data()};
  EXPECT_EQ(CPz4ImgFunc::SetIPTCProperty(Photo().c_str(), ids, one), kFail);
  std::wstring missing = (folder_ / "none.jpg").wstring();
  long length = 8;
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(missing.c_str(), 5, a.data(), length), kFail);
  EXPECT_EQ(CPz4ImgFunc::SetIPTCProperty(missing.c_str(), 5, a.data()), kFail);
  EXPECT_FALSE(fs::exists(folder_ / "none.jpg"));
  // not a picture
  const fs::path text = folder_ / "t.jpg";
  // The extension says JPEG and the file exists, so the failure has to come from its content.
  ASSERT_TRUE(zx::ReplaceFileAtomically(text, "plain text"));
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(text.wstring().c_str(), 5, a.data(), length), kFail);
  EXPECT_EQ(*zx::ReadWholeFile(photo_), before);
}

TEST_F(ImgIptcTest, WithoutTheComponentEverythingFailsAndTheFileStays) {
  // TearDown calls UnInit once more, so two calls in a row without an Init between them have to be
  // harmless.
  CPz4ImgFunc::UnInit();  // Init found nothing
  const std::string before = *zx::ReadWholeFile(photo_);
  std::wstring v = L"x";
  char name[] = "Title";
  wchar_t buffer[8] = {};
  long length = 8;
  std::vector<int> ids{5};
  std::vector<char*> names{name};
  std::vector<wchar_t*> values{v.data()};
  std::vector<int> lengths{8};
  const std::wstring p = Photo();
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(p.c_str(), 5, buffer, length), kFail);
  EXPECT_EQ(CPz4ImgFunc::SetIPTCProperty(p.c_str(), 5, v.data()), kFail);
  EXPECT_EQ(CPz4ImgFunc::GetIPTCProperty(p.c_str(), ids, values, lengths), kFail);
  EXPECT_EQ(CPz4ImgFunc::SetIPTCProperty(p.c_str(), ids, values), kFail);
  EXPECT_EQ(CPz4ImgFunc::GetCRFIPTCProperty(p.c_str(), name, buffer, length), kFail);
  EXPECT_EQ(CPz4ImgFunc::SetCRFIPTCProperty(p.c_str(), name, v.data()), kFail);
  EXPECT_EQ(CPz4ImgFunc::GetCRFIPTCProperty(p.c_str(), names, values, lengths), kFail);
  EXPECT_EQ(CPz4ImgFunc::SetCRFIPTCProperty(p.c_str(), names, values), kFail);
  EXPECT_EQ(*zx::ReadWholeFile(photo_), before);
}

}  // namespace
