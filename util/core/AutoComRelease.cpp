/*
 * Takes over COM references without AddRef and releases them on destruction, last added first,
 * skipping nulls.
 */
#include "util/AutoComRelease.h"

CAutoComRelease::CAutoComRelease(IUnknown* first) { m_objects.push_back(first); }

CAutoComRelease::~CAutoComRelease() {
  for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
    if (*it) (*it)->Release();
}

void CAutoComRelease::Add(IUnknown* object) { m_objects.push_back(object); }
