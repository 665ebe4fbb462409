#include "util/PzRandom.h"

#include <mutex>

#include "platform/Clock.h"

namespace PzRandom {
namespace {

std::mutex g_mutex;
uint32_t g_state = 1;
std::optional<uint32_t> g_fixed;

}  // namespace

void Seed(uint32_t seed) {
  std::lock_guard lock(g_mutex);
  g_state = seed;
}

void SeedWithTickCount() {
  std::lock_guard lock(g_mutex);
  g_state = g_fixed ? *g_fixed : zx::TickCount();
}

int Next() {
  std::lock_guard lock(g_mutex);
  // The classic linear congruential step; the top 15 bits of the low word.
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int>((g_state >> 16) & 0x7FFF);
}

void SetFixedSeed(std::optional<uint32_t> seed) {
  std::lock_guard lock(g_mutex);
  g_fixed = seed;
}

}  // namespace PzRandom
