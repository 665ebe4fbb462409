/*
 * Measures milliseconds since Start with the performance counter, or with ticks when the frequency
 * is zero.
 */
#include "util/TimeCount.h"

#include "platform/Clock.h"

CTimeCount::CTimeCount() : m_nFrequency(zx::PerfFrequency()) {}

CTimeCount::~CTimeCount() = default;

void CTimeCount::Start() { m_nStart = m_nFrequency ? zx::PerfCounter() : int64_t(zx::TickCount()); }

double CTimeCount::GetTime() {
  if (m_nFrequency) return double(zx::PerfCounter() - m_nStart) * 1000.0 / double(m_nFrequency);
  // Unsigned subtraction survives a wrap: from 0xFFFFFFF0 to 0x10 gives 32.
  return double(uint32_t(zx::TickCount() - uint32_t(m_nStart)));
}
