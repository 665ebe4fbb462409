// A scope guard that releases reference-counted interface pointers.
#pragma once

#include <vector>

#include "util/Pz4Unknown.h"
#include "pz4dll_export.h"

// Releases every kept pointer when it goes out of scope, the last added
// first; null pointers are skipped. One thread.
class PZ4DLL_EXPORT CAutoComRelease {
 public:
  explicit CAutoComRelease(IUnknown* first = nullptr);
  ~CAutoComRelease();
  CAutoComRelease(const CAutoComRelease&) = delete;
  CAutoComRelease& operator=(const CAutoComRelease&) = delete;

  void Add(IUnknown* object);

 private:
  std::vector<IUnknown*> m_objects;
};
