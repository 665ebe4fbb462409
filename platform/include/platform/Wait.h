// Wait results, time-outs and cooperative stopping shared by the locks,
// events and threads of this layer.
//
// No thread is ever killed: a thread that must end early is handed a stop
// token, and every wait it makes (events, sleeps) also ends when the stop is
// requested.
#pragma once

#include <cstdint>
#include <stop_token>

namespace zx {

// ---- Wait results and time-outs, with the values callers know ----
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;  // wait without limit
inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000u;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102u;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
// The wait ended because its stop token was triggered.
inline constexpr uint32_t WAIT_STOPPED = 0x000000C0u;

using StopSource = std::stop_source;
using StopToken = std::stop_token;

// ---- Interruptible sleep ----
// Sleeps `milliseconds` (INFINITE: until stopped). Returns WAIT_TIMEOUT when
// the time ran out, WAIT_STOPPED when `stop` was requested first (at once
// when it already was).
uint32_t SleepFor(uint32_t milliseconds, StopToken stop = {});

}  // namespace zx
