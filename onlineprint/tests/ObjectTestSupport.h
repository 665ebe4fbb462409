// Helpers of the tests that make objects through the factory.
#pragma once

#include <gtest/gtest.h>

#include "onlineprint/Corvel.h"

// A new object of the class, cast to the interface the test uses.
template <class T>
T* Create(const GUID& clsid) {
  void* out = nullptr;
  EXPECT_EQ(CreateOPRObject(&clsid, &out), 0);
  return static_cast<T*>(out);
}

// The reference count, read by one AddRef and Release.
inline uint32_t Count(IBaseUnknown* p) {
  const uint32_t n = p->AddRef();
  p->Release();
  return n - 1;
}
