// A process saving a large TIFF over an existing one is killed at random
// moments: the file always decodes whole, as the old or the new picture.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;  // 12 megapixels: a write long enough to be cut anywhere

pid_t StartSave(const fs::path& path, int r, int g, int b) {
  std::vector<std::string> args = {SAVE_TIFF_CHILD, path.string(), std::to_string(kWidth), std::to_string(kHeight),
                                   std::to_string(r), std::to_string(g), std::to_string(b)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int Finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The file's colour when it decodes whole at the full size; -1 otherwise.
int64_t ColourOf(const fs::path& path) {
  void* layer = CPz4ImgFunc::OpenImgSingleLayer(path.wstring().c_str());
  if (!layer) return -1;
  SIZE size = CPz4ImgFunc::GetLumoLayerSize(layer);
  int64_t colour = -1;
  if (size.cx == kWidth && size.cy == kHeight) {
    const int stride = (kWidth * 3 + 3) / 4 * 4;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * kHeight);
    if (lumoGetLayerBits(rows.data(), layer, LumoRect{0, 0, kWidth, kHeight}, stride) == 0) {
      colour = rows[0] << 16 | rows[1] << 8 | rows[2];
      // every row the same as the first pixel
      for (int y = 0; y < kHeight && colour >= 0; y += 97)
        for (int x = 0; x < kWidth * 3; x += 3 * 89)
          if ((rows[static_cast<size_t>(y) * stride + x] << 16 | rows[static_cast<size_t>(y) * stride + x + 1] << 8 |
               rows[static_cast<size_t>(y) * stride + x + 2]) != colour)
            colour = -1;
      const uint8_t* last = rows.data() + static_cast<size_t>(kHeight - 1) * stride + (kWidth - 1) * 3;
      if ((last[0] << 16 | last[1] << 8 | last[2]) != colour) colour = -1;
    }
  }
  CPz4ImgFunc::DestroyLayer(layer);
  return colour;
}

uintmax_t OthersSize(const fs::path& folder, const fs::path& target) {
  uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path() != target) total += e.file_size(ec);
  return total;
}

TEST(KillSave, TiffOverAnOldOneIsOldOrNewWhateverTheMoment) {
  const fs::path folder = zx::testing::MakeTempFolder("killsave");
  const fs::path target = folder / "picture.tif";
  ASSERT_EQ(Finish(StartSave(target, 255, 0, 0)), 0);
  const int64_t red = 0x0000FF, blue = 0xFF0000;
  ASSERT_EQ(ColourOf(target), red);
  const uintmax_t full = fs::file_size(target);

  std::mt19937 random(20240611);
  int sawOld = 0, sawNew = 0;
  for (int round = 0; round < 12; ++round) {
    // kill when the temporary file beside the target has reached a random
    // share of a whole file, or (share 0) as soon as the save starts, or
    // (share above 1) once it has ended
    const double share = std::uniform_real_distribution<double>(0.0, 1.2)(random);
    const bool newer = round % 2 == 0;
    const pid_t pid = StartSave(target, newer ? 0 : 255, 0, newer ? 255 : 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    while (share > 0.05 && !ended) {
      if (share <= 1.0 && OthersSize(folder, target) >= static_cast<uintmax_t>(share * full)) break;
      ended = waitpid(pid, &status, WNOHANG) == pid;
      // A millisecond between looks: a spinning watcher would take the
      // core the writer needs.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    const int64_t colour = ColourOf(target);
    EXPECT_TRUE(colour == red || colour == blue) << "round " << round << " share " << share;
    (colour == red ? sawOld : sawNew) += 1;
    // the next round saves over whatever is there now
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path() != target) fs::remove(e.path());
    if (colour != red) {
      ASSERT_EQ(Finish(StartSave(target, 255, 0, 0)), 0);
    }
  }
  EXPECT_GT(sawOld, 0);
  fs::remove_all(folder);
}

}  // namespace
