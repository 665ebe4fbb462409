// The digest of what a server confirms, whatever it confirms: each block as
// it was sent, less, more, nothing, or a restart. It must always equal the
// one-shot MD5 of the file's first `held` bytes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpclient/Md5.h"
#include "platform/UniqueFd.h"
#include "testing/Fixtures.h"
#include "upload/ConfirmedDigest.h"

namespace {

class ConfirmedDigestTest : public zx::testing::RootedTest {};

// One step of a transfer: the block sent (offset, length; length 0 sends
// nothing) and then what the server says it holds, unless it never answers.
struct Step {
  uint64_t offset;
  size_t length;
  uint64_t held;
  bool answered = true;
};

TEST_F(ConfirmedDigestTest, AgreesWithTheOneShotDigestOfWhatTheServerHolds) {
  std::string bytes(1000003, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  const auto file = root() / "package.bin";
  zx::testing::WriteBytes(file, bytes);

  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"every block confirmed", {{0, 0, 0}, {0, 100000, 100000}, {100000, 100000, 200000}, {200000, 800003, 1000003}}},
      {"a block not taken", {{0, 100000, 100000}, {100000, 100000, 100000}, {100000, 100000, 200000}}},
      {"a block half taken", {{0, 100000, 50000}, {50000, 100000, 150000}}},
      {"more held than sent", {{0, 100000, 300000}, {300000, 1000, 301000}}},
      {"the server went back", {{0, 100000, 100000}, {100000, 100000, 40000}, {40000, 60000, 100000}}},
      {"the server lost everything", {{0, 100000, 100000}, {100000, 100000, 0}, {0, 100000, 100000}}},
      {"a block that does not follow", {{0, 100000, 100000}, {150000, 100000, 250000}}},
      {"the whole file at once", {{0, 1000003, 1000003}}},
      {"small blocks", {{0, 1000, 1000}, {1000, 1000, 2000}, {2000, 100000, 102000}, {102000, 10, 102010}}},
      {"a block never answered", {{0, 100000, 100000}, {100000, 100000, 0, false}}},
      {"a block never answered, then sent again",
       {{0, 100000, 100000}, {100000, 100000, 0, false}, {100000, 100000, 200000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zx::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ordova::ConfirmedDigest digest(fd.get());
    uint64_t held = 0;
    for (const Step& s : c.steps) {
      if (s.length) digest.Sending(s.offset, bytes.data() + s.offset, s.length);
      if (s.answered) {
        ASSERT_TRUE(digest.CatchUp(s.held));
        held = s.held;
      }
      EXPECT_EQ(digest.Hex(), zx::Md5HexOf(std::string_view(bytes).substr(0, held))) << held;
    }
    digest.Restart();
    EXPECT_EQ(digest.Hex(), zx::Md5HexOf(""));
  }
}

// A file shorter than what the server claims cannot be caught up.
TEST_F(ConfirmedDigestTest, AServerHoldingMoreThanTheFileIsAnUnreadableFile) {
  const auto file = root() / "short.bin";
  zx::testing::WriteBytes(file, std::string(1000, 'a'));
  zx::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ordova::ConfirmedDigest digest(fd.get());
  EXPECT_FALSE(digest.CatchUp(2000));
}

}  // namespace
