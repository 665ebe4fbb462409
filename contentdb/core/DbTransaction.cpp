/*
 * Ties an engine transaction to a reference count: the last Release commits whatever an earlier
 * Commit has not already ended.
 */
#include "core/DbTransaction.h"

#include "core/DbLock.h"

CDbTransaction::CDbTransaction(IGXDatabase* db)
    : m_pDb(LockRuleHolds(CDbLock::HeldByThisThread(), "a transaction outside the database lock") ? db : nullptr) {
  if (m_pDb) m_pDb->BeginTrans();
}

HRESULT CDbTransaction::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

uint32_t CDbTransaction::AddRef() { return ++m_refs; }

uint32_t CDbTransaction::Release() {
  const uint32_t left = --m_refs;
  if (left == 0) {
    Commit();
    delete this;
  }
  return left;
}

int CDbTransaction::Commit() {
  if (m_done) return 1;
  // Set before the engine is called, so the last Release does not try a failed commit a second
  // time.
  m_done = true;
  if (!m_pDb) return 0;
  return m_pDb->CommitTrans() == 0 ? 1 : 0;
}
