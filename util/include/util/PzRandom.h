// The seedable random generator that the smart layouts and the SWF editor
// share: rand() gives 0 ... 32767 as they assume, whatever the C library's
// RAND_MAX. Process-wide; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "pz4dll_export.h"

namespace PzRandom {

PZ4DLL_EXPORT void Seed(uint32_t seed);
// Seeds with the tick count, or with the fixed seed while one is set.
PZ4DLL_EXPORT void SeedWithTickCount();
// 0 ... 32767.
PZ4DLL_EXPORT int Next();
// Makes every SeedWithTickCount use `seed` (tests); nullopt restores the tick count.
PZ4DLL_EXPORT void SetFixedSeed(std::optional<uint32_t> seed);

}  // namespace PzRandom
