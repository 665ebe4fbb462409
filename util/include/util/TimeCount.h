// Measuring time: a millisecond stopwatch.
#pragma once

#include <cstdint>

#include "pz4dll_export.h"

// A stopwatch on the high-resolution counter. Used by one thread at a time.
class PZ4DLL_EXPORT CTimeCount {
 public:
  CTimeCount();
  virtual ~CTimeCount();

  void Start();
  // Milliseconds since Start.
  double GetTime();

 private:
  int64_t m_nStart = 0;
  int64_t m_nFrequency = 0;  // 0: no high-resolution counter, tick counts are used
};
