/*
 * Wraps a plain mutex and a named one as lock classes; the named one counts its successful waits
 * in m_owned.
 */
#include "platform/Locks.h"

#include "platform/NamedMutex.h"

int CCritSection::Lock() {
  m_mutex.lock();
  return 0;
}

void CCritSection::Unlock() { m_mutex.unlock(); }

CNamedMutex::CNamedMutex(const wchar_t* name) : m_mutex(zx::NamedMutex::Create(name ? name : L"")) {}

// Gives back waits still counted, stopping at the first refused release.
CNamedMutex::~CNamedMutex() {
  while (m_owned > 0 && m_mutex && m_mutex->Release()) --m_owned;
}

int CNamedMutex::Wait(uint32_t milliseconds) {
  if (!m_mutex) return -1;
  if (m_mutex->Wait(milliseconds) != zx::WAIT_OBJECT_0) return -1;
  ++m_owned;
  return 0;
}

void CNamedMutex::Release() {
  if (m_mutex && m_mutex->Release() && m_owned > 0) --m_owned;
}
