// Save stores all it was asked to or nothing: checked by reading the saved
// file again and against exiftool on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/iptc/Iptc.h"
#include "testing/Fixtures.h"

extern "C" HRESULT DLLGetIPTCObj(GUID classId, GUID interfaceId, void** out);

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

namespace {

std::string Be16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string Segment(unsigned char marker, const std::string& payload) {
  return std::string{'\xFF', static_cast<char>(marker)} + Be16(payload.size() + 2) + payload;
}

// A Photoshop APP13 segment holding one IPTC resource with one dataset.
std::string PhotoshopIptc(int dataset, const std::string& text) {
  std::string iptc = std::string{'\x1C', '\x02', static_cast<char>(dataset)} + Be16(text.size()) + text;
  if (iptc.size() % 2) iptc += '\0';
  const std::string size = std::string(2, '\0') + Be16(iptc.size());
  return Segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM" + "\x04\x04" + std::string(2, '\0') + size + iptc);
}

// An EXIF segment whose only directory has no entries.
const std::string kEmptyExif = Segment(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));

class IptcSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zx::testing::MakeTempFolder("iptcsave");
    WriteBytes(folder_ / "q.ppm", "P6\n16 8\n255\n" + std::string(16 * 8 * 3, '\x40'));
    RunProgram("/usr/bin/cjpeg", {"-outfile", (folder_ / "plain.jpg").string(), (folder_ / "q.ppm").string()});
    plain_ = ReadBytes(folder_ / "plain.jpg");
    ASSERT_EQ(plain_.substr(0, 4), "\xFF\xD8\xFF\xE0");
    app0End_ = 4 + ((static_cast<unsigned char>(plain_[4]) << 8) | static_cast<unsigned char>(plain_[5]));
    ASSERT_EQ(DLLGetIPTCObj(zx::iptc::kClassId, zx::iptc::kInterfaceId, reinterpret_cast<void**>(&iptc_)), S_OK);
  }
  void TearDown() override {
    if (iptc_) iptc_->Release();
    fs::remove_all(folder_);
  }
  // The plain picture with `segments` after its APP0.
  fs::path Picture(const std::string& segments) {
    const fs::path path = folder_ / "photo.jpg";
    WriteBytes(path, plain_.substr(0, app0End_) + segments + plain_.substr(app0End_));
    return path;
  }
  std::string Exiftool(const fs::path& file, const std::string& tag) {
    return RunProgram("/usr/bin/exiftool", {"-a", "-s3", "-charset", "iptc=UTF8", tag, file.string()});
  }
  fs::path folder_;
  std::string plain_;
  size_t app0End_ = 0;
  zx::iptc::IIptcObject* iptc_ = nullptr;
};

// With the resources spread over two APP13 segments, the new caption is the
// only one stored; the other dataset stays.
TEST_F(IptcSaveTest, TwoPhotoshopSegmentsAreJoinedAndTheOldCaptionIsGone) {
  const fs::path photo = Picture(PhotoshopIptc(5, "the name") + PhotoshopIptc(120, "old caption"));
  ASSERT_EQ(Exiftool(photo, "-IPTC:Caption-Abstract"), "old caption\n");
  void* h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kWrite);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(iptc_->SetField(h, 120, L"new caption \u00e9"), S_OK);
  ASSERT_EQ(iptc_->Save(h), S_OK);
  ASSERT_EQ(iptc_->Close(h), S_OK);
  EXPECT_EQ(Exiftool(photo, "-IPTC:Caption-Abstract"), "new caption \u00e9\n");
  EXPECT_EQ(Exiftool(photo, "-IPTC:ObjectName"), "the name\n");
  const std::string saved = ReadBytes(photo);
  size_t app13 = 0;
  for (size_t at = saved.find("\xFF\xED"); at != std::string::npos; at = saved.find("\xFF\xED", at + 2)) ++app13;
  EXPECT_EQ(app13, 1u);

  h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kRead);
  ASSERT_NE(h, nullptr);
  wchar_t buffer[64] = {};
  long length = 64;
  EXPECT_EQ(iptc_->GetField(h, 120, buffer, length), S_OK);
  EXPECT_EQ(std::wstring(buffer), L"new caption \u00e9");
  iptc_->Close(h);
}

TEST_F(IptcSaveTest, AnExifSegmentWithoutEntriesIsKept) {
  const fs::path photo = Picture(kEmptyExif);
  void* h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kWrite);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(iptc_->SetField(h, 120, L"caption"), S_OK);
  ASSERT_EQ(iptc_->Save(h), S_OK);
  ASSERT_EQ(iptc_->Close(h), S_OK);
  const std::string saved = ReadBytes(photo);
  EXPECT_NE(saved.find(kEmptyExif), std::string::npos);
  EXPECT_EQ(saved.substr(0, app0End_), plain_.substr(0, app0End_));
  EXPECT_EQ(Exiftool(photo, "-IPTC:Caption-Abstract"), "caption\n");
  const std::string verbose = RunProgram("/usr/bin/exiftool", {"-v1", photo.string()});
  EXPECT_NE(verbose.find("JPEG APP1 (20 bytes)"), std::string::npos) << verbose;
}

// What would not read back as set (here a lone surrogate, which UTF-8
// cannot store) fails the save and leaves the file as it was.
TEST_F(IptcSaveTest, AFieldThatDoesNotReadBackFailsAndKeepsTheFile) {
  const fs::path photo = Picture(PhotoshopIptc(120, "old caption"));
  const std::string before = ReadBytes(photo);
  void* h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kWrite);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(iptc_->SetField(h, 120, L"bad \xD800 text"), S_OK);
  EXPECT_EQ(iptc_->Save(h), E_FAIL);
  EXPECT_EQ(iptc_->Close(h), E_FAIL);
  EXPECT_EQ(ReadBytes(photo), before);
}

// A damaged picture: the save either stores both fields so that they read
// back, or fails and leaves the file as it was.
TEST_F(IptcSaveTest, ADamagedPictureIsSavedWholeOrNotAtAll) {
  const fs::path photo = folder_ / "damaged.jpg";
  const std::string before = std::string("\xff\xd8\xff\xe0\x00\x10JFI\x00\x00\x00\x00\x00\x00\x00\x05\x07\xff\xc4\x00\x19\x11\x00\x01\x05\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00?\x00\x8d\xd9\xd1g@\xad""1Rc\xd4""2\xecS\x93Y\xff\xd9", 65);
  WriteBytes(photo, before);
  void* h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kWrite);
  if (!h) return;  // not opened at all: nothing to store
  ASSERT_EQ(iptc_->SetField(h, 120, L"caption"), S_OK);
  ASSERT_EQ(iptc_->SetNamedField(h, "Rating", L"5"), S_OK);
  const HRESULT saved = iptc_->Save(h);
  iptc_->Close(h);
  if (saved != S_OK) {
    EXPECT_EQ(ReadBytes(photo), before);
    return;
  }
  h = iptc_->Open(photo.wstring().c_str(), zx::iptc::kRead);
  ASSERT_NE(h, nullptr);
  wchar_t buffer[32] = {};
  long length = 32;
  EXPECT_EQ(iptc_->GetField(h, 120, buffer, length), S_OK);
  EXPECT_EQ(std::wstring(buffer), L"caption");
  length = 32;
  EXPECT_EQ(iptc_->GetNamedField(h, "Rating", buffer, length), S_OK);
  EXPECT_EQ(std::wstring(buffer), L"5");
  iptc_->Close(h);
}

}  // namespace
