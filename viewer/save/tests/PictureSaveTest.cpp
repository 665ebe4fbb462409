#include "save/PictureSave.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "testing/FileFaults.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "support/StubHost.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;

namespace {

struct Rgb {
  int r, g, b;
};
// Quadrants: red, green / blue, white.
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

std::string Ppm(int w, int h) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
      out += static_cast<char>(c.r);
      out += static_cast<char>(c.g);
      out += static_cast<char>(c.b);
    }
  return out;
}

// A decoded picture from djpeg (P6).
struct Decoded {
  int width = 0, height = 0;
  std::string pixels;
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
            static_cast<unsigned char>(pixels[i + 2])};
  }
};

Decoded Decode(const fs::path& jpeg) {
  const std::string ppm = RunProgram("/usr/bin/djpeg", {"-ppm", jpeg.string()});
  Decoded d;
  size_t at = 0;
  auto word = [&] {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const size_t start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    return ppm.substr(start, at - start);
  };
  if (word() != "P6") return d;
  d.width = std::stoi(word());
  d.height = std::stoi(word());
  word();
  d.pixels = ppm.substr(at + 1);
  if (d.pixels.size() != static_cast<size_t>(d.width) * d.height * 3) d = Decoded{};
  return d;
}

bool Near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 24 && std::abs(a.g - b.g) < 24 && std::abs(a.b - b.b) < 24; }

// The quantization tables of a JPEG, segment by segment.
std::vector<std::string> QuantTables(const std::string& jpeg) {
  std::vector<std::string> tables;
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) break;
    const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
    const size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (marker == 0xDA) break;
    if (marker == 0xDB) tables.push_back(jpeg.substr(at + 4, length - 2));
    at += 2 + length;
  }
  return tables;
}

std::string Tags(const fs::path& file) { return RunProgram("/usr/bin/exiftool", {"-S", "-n", file.string()}); }

void Release(IPzDib* dib) {
  if (dib) dib->Release();
}

std::string Rows(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  return std::string(reinterpret_cast<const char*>(dib->GetBits()),
                     static_cast<size_t>(dib->GetStride()) * (h->biHeight < 0 ? -h->biHeight : h->biHeight));
}

class PictureSave : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zx::testing::MakeTempFolder("picsave"); }
  void TearDown() override { fs::remove_all(folder_); }

  // A JPEG from cjpeg, its tags set by exiftool.
  fs::path Source(const std::string& name, int w, int h, int orientation) {
    const fs::path ppm = folder_ / "src.ppm", jpeg = folder_ / name;
    zx::testing::WriteBytes(ppm, Ppm(w, h));
    const std::string bytes = RunProgram("/usr/bin/cjpeg", {"-quality", "85", ppm.string()});
    zx::testing::WriteBytes(jpeg, bytes);
    fs::remove(ppm);
    RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=Probe", "-DateTimeOriginal=2010:12:31 23:59:58",
                                     "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-Orientation#=" + std::to_string(orientation),
                                     "-ExifImageWidth=" + std::to_string(w), "-ExifImageHeight=" + std::to_string(h),
                                     jpeg.string()});
    return jpeg;
  }

  // The picture as the view page holds it: upright, bottom row first, then
  // turned clockwise as its turn button does.
  static IPzDib* AsPageHoldsIt(const fs::path& path, int quarterTurns) {
    IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(path).c_str(), 1, nullptr, nullptr);
    if (!dib) return nullptr;
    const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
    CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), h->biHeight);
    for (int i = 0; i < quarterTurns; ++i) {
      void* layer = CPz4ImgFunc::PzDib2LumoLayer(dib);
      void* turned = CPz4ImgFunc::RotateLayer(layer, 90);
      CPz4ImgFunc::DestroyLayer(layer);
      dib->Release();
      dib = CPz4ImgFunc::LumoLayer2PzDib(turned);
      CPz4ImgFunc::DestroyLayer(turned);
    }
    return dib;
  }

  // Questions that answer as a user typing `typed` would; counts them.
  save::SaveQuestions Answer(std::optional<std::wstring> typed, bool replace = true) {
    save::SaveQuestions q;
    q.chooseFile = [this, typed](const zx::SaveFileRequest& request) {
      asked_ = request;
      return typed;
    };
    q.replace = [this, replace](const std::wstring& path) {
      replaceAsked_.push_back(path);
      return replace;
    };
    q.tellFailure = [this](save::SaveFailure failure, const std::wstring& target) {
      told_.emplace_back(failure, target);
    };
    return q;
  }

  // Saves the picture of `source` as the page holds it (after `turns`),
  // typed name `typed` in the folder; the lossless path when `lossless`.
  int Save(const fs::path& source, int turns, const std::string& typed, bool lossless) {
    host_.picture = zx::FromPath(source);
    IPzDib* dib = AsPageHoldsIt(source, turns);
    const std::string before = dib ? Rows(dib) : std::string();
    std::optional<save::TurnedSource> turned;
    if (lossless) turned = save::TurnedSource{zx::FromPath(source), turns};
    const int answer = save::SavePictureAs(&host_, dib, turned, Answer(zx::FromPath(folder_ / typed)));
    if (dib) EXPECT_EQ(Rows(dib), before) << "the caller's rows changed";
    Release(dib);
    return answer;
  }

  fs::path folder_;
  viewer_test::StubHost host_;
  zx::SaveFileRequest asked_;
  std::vector<std::wstring> replaceAsked_;
  std::vector<std::pair<save::SaveFailure, std::wstring>> told_;
};

TEST(PictureSaveNames, ProposedNameAndJpgExtension) {
  struct Case {
    const wchar_t *current, *proposed;
  };
  for (const Case& c : {Case{L"/p/IMG_1.JPG", L"IMG_1(美化后).JPG"}, Case{L"", L"(美化后)"},
                        Case{L"/p/a.b.png", L"a.b(美化后).png"}, Case{L"/p/照片", L"照片(美化后)"}})
    EXPECT_EQ(save::ProposedSaveName(c.current), c.proposed);
  struct Ext {
    const wchar_t *chosen, *written;
  };
  for (const Ext& c : {Ext{L"/d/result.png", L"/d/result.jpg"}, Ext{L"/d/result", L"/d/result.jpg"},
                       Ext{L"/d/IMG_1(美化后).JPG", L"/d/IMG_1(美化后).jpg"}, Ext{L"/d/a.b.c", L"/d/a.b.jpg"}})
    EXPECT_EQ(save::WithJpgExtension(c.chosen), c.written);
}

TEST(PictureSaveNames, TheViewersTurnForEachOrientation) {
  const int wide[9] = {0, 0, 0, 2, 0, 3, 1, 1, 3};
  for (int o = 0; o <= 8; ++o) {
    EXPECT_EQ(save::ViewerQuarterTurns(o, 40, 30), wide[o]) << o;
    EXPECT_EQ(save::ViewerQuarterTurns(o, 30, 40), 0) << o;
  }
}

// The result of an adjusted picture: a quality-90 JPEG of the pixels the
// viewer shows, with the source's metadata, upright; the typed extension
// becomes ".jpg"; the source stays as it was; a second save is the same.
TEST_F(PictureSave, WritesTheShownPixelsWithTheSourcesMetadata) {
  struct Case {
    int orientation;
    int width, height;
    Rgb tl, tr, bl, br;
  };
  for (const Case& c : {Case{1, 64, 48, kRed, kGreen, kBlue, kWhite}, Case{6, 48, 64, kBlue, kRed, kWhite, kGreen}}) {
    SCOPED_TRACE(c.orientation);
    const fs::path source = Source("IMG_1.JPG", 64, 48, c.orientation);
    const std::string sourceBytes = ReadBytes(source);
    ASSERT_EQ(Save(source, 0, "result.png", false), 1);
    EXPECT_EQ(asked_.proposedName, L"IMG_1(美化后).JPG");
    EXPECT_EQ(asked_.initialFolder, zx::FromPath(folder_));
    ASSERT_EQ(asked_.filters.size(), 1u);
    EXPECT_EQ(asked_.filters[0].second, L"*.jpg;*.jpeg");
    EXPECT_FALSE(fs::exists(folder_ / "result.png"));
    const fs::path result = folder_ / "result.jpg";
    const Decoded d = Decode(result);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    EXPECT_TRUE(Near(d.At(d.width / 4, d.height / 4), c.tl));
    EXPECT_TRUE(Near(d.At(d.width * 3 / 4, d.height / 4), c.tr));
    EXPECT_TRUE(Near(d.At(d.width / 4, d.height * 3 / 4), c.bl));
    EXPECT_TRUE(Near(d.At(d.width * 3 / 4, d.height * 3 / 4), c.br));
    EXPECT_EQ(RunProgram("/usr/bin/identify", {"-format", "%Q", result.string()}), "90");
    const std::string tags = Tags(result);
    for (const std::string& line : std::vector<std::string>{"Make: Probe\n", "DateTimeOriginal: 2010:12:31 23:59:58\n", "GPSLatitude: 48.5\n",
                                   "Orientation: 1\n", "ExifImageWidth: " + std::to_string(c.width) + "\n"})
      EXPECT_NE(tags.find(line), std::string::npos) << line << tags;
    EXPECT_EQ(ReadBytes(source), sourceBytes);
    const std::string first = ReadBytes(result);
    ASSERT_EQ(Save(source, 0, "result.jpg", false), 1);
    EXPECT_EQ(ReadBytes(result), first);
    EXPECT_TRUE(replaceAsked_.empty());
    EXPECT_EQ(zx::testing::StrayFiles(folder_, {"IMG_1.JPG", "result.jpg"}), std::vector<std::string>{});
    fs::remove(result);
  }
}

// A picture only turned goes through the lossless transform: the pixels of
// jpegtran's perfect turn with the source's tables and metadata, upright.
// Edge blocks that forbid it fall back to the quality-90 save.
TEST_F(PictureSave, TurnedJpegIsTransformedWithoutDecoding) {
  struct Case {
    int width, height, orientation, turns;
    const char* rotate;  // jpegtran's turn; null: the ordinary save
  };
  for (const Case& c : {Case{64, 48, 1, 1, "90"}, Case{64, 48, 1, 3, "270"}, Case{64, 48, 6, 1, "180"},
                        Case{64, 48, 3, 0, "180"}, Case{48, 64, 6, 2, "180"}, Case{41, 25, 1, 1, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " o" + std::to_string(c.orientation) +
                 " t" + std::to_string(c.turns));
    const fs::path source = Source("s.jpg", c.width, c.height, c.orientation);
    ASSERT_EQ(Save(source, c.turns, "out.jpg", true), 1);
    const fs::path out = folder_ / "out.jpg";
    const std::string tags = Tags(out);
    EXPECT_NE(tags.find("Make: Probe\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Orientation: 1\n"), std::string::npos) << tags;
    if (!c.rotate) {
      EXPECT_EQ(RunProgram("/usr/bin/identify", {"-format", "%Q %wx%h", out.string()}), "90 25x41");
      const Decoded d = Decode(out);
      ASSERT_EQ(d.width, 25);
      EXPECT_TRUE(Near(d.At(3, 3), kBlue));
      EXPECT_TRUE(Near(d.At(21, 37), kGreen));
      continue;
    }
    const std::string turned = RunProgram("/usr/bin/jpegtran", {"-rotate", c.rotate, "-perfect", "-copy", "all", source.string()});
    ASSERT_FALSE(turned.empty());
    zx::testing::WriteBytes(folder_ / "ref.jpg", turned);
    const Decoded mine = Decode(out), theirs = Decode(folder_ / "ref.jpg");
    ASSERT_GT(mine.width, 0);
    EXPECT_EQ(mine.width, theirs.width);
    EXPECT_TRUE(mine.pixels == theirs.pixels);
    // jpegtran's tables: the source's, transposed with the blocks on a quarter turn.
    EXPECT_EQ(QuantTables(ReadBytes(out)), QuantTables(turned));
    if (c.turns % 2 == 0 && ((c.orientation == 1) == (c.width > c.height)))
      EXPECT_EQ(QuantTables(ReadBytes(out)), QuantTables(ReadBytes(source)));
    EXPECT_NE(tags.find("ExifImageWidth: " + std::to_string(mine.width) + "\n"), std::string::npos) << tags;
  }
}

// Nothing asked for is written, nothing failed is reported as saved, and a
// failure leaves the old file whole.
TEST_F(PictureSave, CancelsRefusalsAndFailuresLeaveFilesAlone) {
  const fs::path source = Source("IMG_1.JPG", 64, 48, 1);
  IPzDib* dib = AsPageHoldsIt(source, 0);
  host_.picture = zx::FromPath(source);
  EXPECT_EQ(save::SavePictureAs(&host_, nullptr, std::nullopt, Answer(zx::FromPath(folder_ / "x.jpg"))), 0);
  EXPECT_EQ(save::SavePictureAs(&host_, dib, std::nullopt, Answer(std::nullopt)), 0) << "cancelled: not saved";
  EXPECT_EQ(zx::testing::StrayFiles(folder_, {"IMG_1.JPG"}), std::vector<std::string>{});

  // A typed ".png" over an existing ".jpg": asked about the ".jpg" file.
  zx::testing::WriteBytes(folder_ / "old.jpg", "old");
  EXPECT_EQ(save::SavePictureAs(&host_, dib, std::nullopt, Answer(zx::FromPath(folder_ / "old.png"), false)), 0);
  ASSERT_EQ(replaceAsked_.size(), 1u);
  EXPECT_EQ(replaceAsked_[0], zx::FromPath(folder_ / "old.jpg"));
  EXPECT_EQ(ReadBytes(folder_ / "old.jpg"), "old");
  EXPECT_EQ(save::SavePictureAs(&host_, dib, std::nullopt, Answer(zx::FromPath(folder_ / "old.png"), true)), 1);
  EXPECT_EQ(Decode(folder_ / "old.jpg").width, 64);

  // The name of an existing folder, on both paths.
  fs::create_directory(folder_ / "dir.jpg");
  for (bool lossless : {false, true}) {
    std::optional<save::TurnedSource> turned;
    if (lossless) turned = save::TurnedSource{zx::FromPath(source), 0};
    EXPECT_EQ(save::SavePictureAs(&host_, dib, turned, Answer(zx::FromPath(folder_ / "dir.jpg"))), 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "dir.jpg"));
    EXPECT_TRUE(fs::is_empty(folder_ / "dir.jpg"));
  }
  // Only the failures were told; a cancel or a refused replacement is not one.
  EXPECT_EQ(told_.size(), 2u);

  // A folder that takes no new file (and the other write faults): 0, the
  // earlier file whole, no temporary file left.
  const std::string earlier = ReadBytes(folder_ / "old.jpg");
  {
    zx::FaultInjectingFileSystem files;
    zx::ScopedFileSystem use(files);
    for (const auto& fault : zx::testing::ReplacementFaults(100)) {
      SCOPED_TRACE(fault.name);
      fault.arm(files);
      EXPECT_EQ(save::WritePictureJpeg(dib, zx::FromPath(source), zx::FromPath(folder_ / "old.jpg")), 0);
      files.Clear();
      fault.arm(files);
      // (Unreadable when no file opens at all.)
      EXPECT_NE(save::WriteTurnedJpeg(zx::FromPath(source), 0, 64, 48, zx::FromPath(folder_ / "old.jpg")),
                save::TurnResult::kWritten);
      files.Clear();
      EXPECT_EQ(ReadBytes(folder_ / "old.jpg"), earlier);
      EXPECT_EQ(zx::testing::StrayFiles(folder_, {"IMG_1.JPG", "old.jpg", "dir.jpg"}), std::vector<std::string>{});
    }
  }

  // A source deleted before saving: the pixels without metadata.
  fs::remove(source);
  EXPECT_EQ(save::SavePictureAs(&host_, dib, save::TurnedSource{zx::FromPath(source), 0},
                                Answer(zx::FromPath(folder_ / "gone.jpg"))),
            1);
  EXPECT_EQ(Decode(folder_ / "gone.jpg").width, 64);
  const std::string tags = Tags(folder_ / "gone.jpg");
  EXPECT_EQ(tags.find("Make:"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("GPSLatitude:"), std::string::npos) << tags;
  Release(dib);
}

// Every failed save tells the person why, on both paths, and leaves the
// file it would have replaced whole; a cancel tells nothing.
TEST_F(PictureSave, AFailedSaveIsToldWithItsReason) {
  using save::SaveFailure;
  using Kind = save::SaveOutcome::Kind;
  const fs::path source = Source("IMG_1.JPG", 64, 48, 1);
  IPzDib* dib = AsPageHoldsIt(source, 0);
  host_.picture = zx::FromPath(source);
  const std::string sourceBytes = ReadBytes(source);
  const fs::path target = folder_ / "out.jpg";
  zx::testing::WriteBytes(target, "earlier");
  const struct {
    zx::FileCall call;
    int error;
    SaveFailure told;
  } cases[] = {{zx::FileCall::Open, EACCES, SaveFailure::kNoPermission},
               {zx::FileCall::Open, EROFS, SaveFailure::kNoPermission},
               {zx::FileCall::Write, ENOSPC, SaveFailure::kDiskFull},
               {zx::FileCall::Sync, EDQUOT, SaveFailure::kDiskFull},
               {zx::FileCall::Open, ENAMETOOLONG, SaveFailure::kNameNotAllowed},
               {zx::FileCall::Open, EINVAL, SaveFailure::kNameNotAllowed},
               {zx::FileCall::Rename, EIO, SaveFailure::kOther}};
  for (bool lossless : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lossless ? "lossless " : "encoded ") + std::to_string(c.error));
      std::optional<save::TurnedSource> turned;
      if (lossless) turned = save::TurnedSource{zx::FromPath(source), 0};
      told_.clear();
      const save::SaveQuestions questions = Answer(zx::FromPath(target));
      zx::FaultInjectingFileSystem files;
      save::SaveOutcome outcome;
      {
        zx::ScopedFileSystem use(files);
        // (A source that cannot be read either goes the encoded way.)
        files.Fail(c.call, 1, c.error, true);
        outcome = save::SavePicture(&host_, dib, host_.picture, turned, questions);
      }
      EXPECT_EQ(outcome.kind, Kind::kFailed);
      EXPECT_EQ(outcome.failure, c.told);
      ASSERT_EQ(told_.size(), 1u);
      EXPECT_EQ(told_[0].first, c.told);
      EXPECT_EQ(told_[0].second, zx::FromPath(target));
      EXPECT_EQ(ReadBytes(target), "earlier");
      EXPECT_EQ(ReadBytes(source), sourceBytes);
    }
  }
  // A name longer than the imaging platform takes; a cancel; a save.
  told_.clear();
  const fs::path longName = folder_ / (std::string(250, 'n') + ".jpg");
  EXPECT_EQ(save::SavePicture(&host_, dib, host_.picture, std::nullopt, Answer(zx::FromPath(longName))).failure,
            SaveFailure::kNameNotAllowed);
  EXPECT_EQ(save::SavePicture(&host_, dib, host_.picture, std::nullopt, Answer(std::nullopt)).kind, Kind::kCancelled);
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_EQ(save::SavePicture(&host_, dib, host_.picture, std::nullopt, Answer(zx::FromPath(target))).kind, Kind::kSaved);
  EXPECT_EQ(Decode(target).width, 64);
  EXPECT_EQ(told_.size(), 1u);
  // Each reason has its own text.
  EXPECT_STREQ(save::FailureTextId(SaveFailure::kNoPermission), "IDD_SAVE_FAILED_ACCESS");
  EXPECT_STREQ(save::FailureTextId(SaveFailure::kDiskFull), "IDD_SAVE_FAILED_FULL");
  EXPECT_STREQ(save::FailureTextId(SaveFailure::kNameNotAllowed), "IDD_SAVE_FAILED_NAME");
  EXPECT_STREQ(save::FailureTextId(SaveFailure::kOther), "IDD_SAVE_FAILED");
  Release(dib);
}

// The picture is asked for only once a name was chosen, and not at all
// when the lossless turn serves; a picture that cannot be had then is a
// failure that is told.
TEST_F(PictureSave, ThePictureIsTakenOnlyWhenTheSaveNeedsIt) {
  using Kind = save::SaveOutcome::Kind;
  const fs::path source = Source("IMG_1.JPG", 64, 48, 1);
  host_.picture = zx::FromPath(source);
  int asked = 0;
  const save::PictureSource turnedOnce = [&] {
    ++asked;
    return AsPageHoldsIt(source, 1);
  };
  struct Case {
    const char* name;
    std::optional<std::wstring> typed;
    std::optional<save::TurnedSource> turned;
    int asked;
    Kind kind;
  };
  const std::wstring whole = zx::FromPath(source);
  for (const Case& c : {Case{"cancelled", std::nullopt, std::nullopt, 0, Kind::kCancelled},
                        Case{"lossless", zx::FromPath(folder_ / "a.jpg"), save::TurnedSource{whole, 1, 48, 64}, 0,
                             Kind::kSaved},
                        Case{"lossless, size from the picture", zx::FromPath(folder_ / "b.jpg"),
                             save::TurnedSource{whole, 1}, 1, Kind::kSaved},
                        Case{"size not the file's", zx::FromPath(folder_ / "c.jpg"), save::TurnedSource{whole, 1, 64, 48},
                             1, Kind::kSaved},
                        Case{"encoded", zx::FromPath(folder_ / "d.jpg"), std::nullopt, 1, Kind::kSaved}}) {
    SCOPED_TRACE(c.name);
    asked = 0;
    told_.clear();
    const save::SaveOutcome outcome = save::SavePicture(&host_, turnedOnce, whole, c.turned, Answer(c.typed));
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(told_.empty());
    if (c.kind == Kind::kSaved) {
      const Decoded d = Decode(zx::ToPath(outcome.target));
      EXPECT_EQ(d.width, 48);
      EXPECT_EQ(d.height, 64);
    }
  }
  const save::SaveOutcome none =
      save::SavePicture(&host_, [] { return static_cast<IPzDib*>(nullptr); }, whole, std::nullopt,
                        Answer(zx::FromPath(folder_ / "e.jpg")));
  EXPECT_EQ(none.kind, Kind::kFailed);
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "e.jpg"));
}

// A picture with a colour profile keeps it on every save: exiftool reads
// the same profile (Debian's Adobe RGB–compatible one) from the result of
// the encoded save and of the lossless turn.
TEST_F(PictureSave, TheColourProfileIsKeptOnEverySave) {
  const fs::path profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
  if (!fs::exists(profile)) GTEST_SKIP() << "icc-profiles-free is not installed";
  const fs::path source = Source("IMG_1.JPG", 64, 48, 1);
  RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-icc_profile<=" + profile.string(), source.string()});
  const auto profileOf = [](const fs::path& file) {
    return RunProgram("/usr/bin/exiftool", {"-b", "-icc_profile", file.string()});
  };
  const auto described = [](const fs::path& file) {
    std::string text = RunProgram("/usr/bin/exiftool", {"-icc_profile:all", file.string()});
    return text;
  };
  ASSERT_EQ(profileOf(source), ReadBytes(profile));
  ASSERT_NE(described(source).find("Adobe RGB"), std::string::npos) << described(source);
  for (const auto& [turns, lossless] : {std::pair{0, false}, std::pair{1, false}, std::pair{1, true}, std::pair{3, true}}) {
    SCOPED_TRACE(std::to_string(turns) + (lossless ? " lossless" : " encoded"));
    ASSERT_EQ(Save(source, turns, "out.jpg", lossless), 1);
    const fs::path out = folder_ / "out.jpg";
    EXPECT_EQ(profileOf(out), ReadBytes(profile));
    EXPECT_EQ(described(out), described(source));
    EXPECT_NE(Tags(out).find("Make: Probe\n"), std::string::npos) << "the rest of the metadata stays too";
  }
}

// Saves killed at any moment over an existing result: the result always
// decodes whole, as the old or the new picture, and no other visible file
// appears. Kills land before and after the file is replaced: both outcomes
// must be seen, so a save that never finishes fails too.
TEST_F(PictureSave, AKilledSaveLeavesTheOldOrTheNewFile) {
  const int w = 2400, h = 1600;
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(w, h, 24);
  ASSERT_NE(dib, nullptr);
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < dib->GetStride(); ++x) dib->GetBits()[static_cast<size_t>(y) * dib->GetStride() + x] = random() & 0xFF;
  const fs::path result = folder_ / "result.jpg";
  ASSERT_EQ(save::WritePictureJpeg(dib, L"", zx::FromPath(result)), 1);
  const std::string old = ReadBytes(result);
  // The second picture differs in one row; either file is whole.
  dib->GetBits()[0] ^= 0xFF;
  // One whole save in a child, as the rounds make them, times their kills.
  const auto start = std::chrono::steady_clock::now();
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) ::_exit(save::WritePictureJpeg(dib, L"", zx::FromPath(folder_ / "probe.jpg")) == 1 ? 0 : 1);
  int probeStatus = 0;
  ::waitpid(probe, &probeStatus, 0);
  const auto once = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(probeStatus) && WEXITSTATUS(probeStatus) == 0);
  const std::string fresh = ReadBytes(folder_ / "probe.jpg");
  fs::remove(folder_ / "probe.jpg");
  // A fifth of the kills come after a save's time and should find it done.
  // One save timed alone can be quicker than the rounds' saves on a loaded
  // machine: while none has finished after 20 rounds, each further round
  // may wait twice as long.
  long upper = 5 * std::chrono::duration_cast<std::chrono::microseconds>(once).count() / 4;
  int sawNew = 0, sawOld = 0;
  for (int round = 0; round < 20 || ((sawNew == 0 || sawOld == 0) && round < 40); ++round) {
    if (round >= 20 && sawNew == 0) upper *= 2;
    std::uniform_int_distribution<long> moment(0, upper);
    // Each round starts from the old file, so that what is left tells the outcome.
    zx::testing::WriteBytes(result, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      save::WritePictureJpeg(dib, L"", zx::FromPath(result));
      ::_exit(0);
    }
    // Not a product period: a random point inside one save.
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = ReadBytes(result);
    ASSERT_TRUE(now == old || now == fresh) << "round " << round << ": " << now.size() << " bytes";
    ++(now == fresh ? sawNew : sawOld);
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "result.jpg" || name[0] == '.') << name;
    }
  }
  RecordProperty("new", sawNew);
  EXPECT_GT(sawNew, 0) << "no save finished";
  EXPECT_GT(sawOld, 0) << "no kill landed before the file was replaced";
  Release(dib);
}

}  // namespace

// The quality-90 file's exact bytes on a fixed picture with odd sizes, with
// and without a source's metadata: a faster path must write the same file.
TEST_F(PictureSave, QualityNinetyFileIsExactlyTheRecordedOne) {
  constexpr int kW = 67, kH = 45;
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(kW, kH, 24);
  ASSERT_NE(dib, nullptr);
  for (int y = 0; y < kH; ++y) {
    unsigned char* row = dib->GetBits() + static_cast<size_t>(y) * dib->GetStride();
    for (int x = 0; x < kW; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / kW);
      row[3 * x + 1] = static_cast<unsigned char>(y * 255 / kH);
      row[3 * x + 2] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
    }
  }
  const std::string before = Rows(dib);
  const fs::path source = Source("IMG_1.JPG", 64, 48, 6);
  RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-IPTC:Keywords=probe", "-XMP:Title=Probe title",
                                   source.string()});
  struct Case {
    std::wstring source;
    const char* digest;
  };
  for (const Case& c : {Case{zx::FromPath(source), "bcf87e83786eb4472d878b899b3eda6fb21749a7bd8848cb48bdf5dff3b34e91"}, Case{L"", "97f2bf16e676fe6a16e120211816a3ccd930cef39d6f018594611fe8db8a3518"}}) {
    const fs::path result = folder_ / "result.jpg";
    ASSERT_EQ(save::WritePictureJpeg(dib, c.source, zx::FromPath(result)), 1);
    const std::string digest = RunProgram("/usr/bin/sha256sum", {result.string()});
    EXPECT_EQ(digest.substr(0, 64), c.digest) << c.source.empty();
    fs::remove(result);
  }
  EXPECT_EQ(Rows(dib), before);
  Release(dib);
}
