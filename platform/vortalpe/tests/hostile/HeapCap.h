// The test process's heap, counted: every operator new and every libxml2
// allocation. An armed cap makes the allocations beyond it fail, as a
// process under a memory limit sees them, so a test can bound what a call
// takes without depending on the machine.
#pragma once

#include <cstdint>

namespace vortalpe::testing {

int64_t LiveHeap();

// While one exists, live heap may grow by at most `bytes` over what it was
// at construction. Not nested; one at a time.
class HeapCap {
 public:
  explicit HeapCap(int64_t bytes);
  ~HeapCap();
  HeapCap(const HeapCap&) = delete;
  HeapCap& operator=(const HeapCap&) = delete;

  int64_t Peak() const;     // the most the heap grew by while armed
  int64_t Refused() const;  // allocations that failed for the cap
};

}  // namespace vortalpe::testing
