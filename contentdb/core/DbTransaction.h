// A reference-counted transaction scope over the open database: begun by
// the constructor, committed when the last reference goes (or earlier by
// Commit, which reports the result). Transactions nest in the engine, so a
// scope inside another only counts. The one connection carries every
// thread's statements, so a scope is made only by a thread that holds the
// database lock, and that thread keeps it until the scope ends: no other
// thread's write can land inside.
#pragma once

#include <atomic>

#include "platform/sql/GXMediaService.h"

class CDbTransaction final : public IUnknown {
 public:
  // Nothing is begun for a null database, or when the caller does not hold
  // the database lock (a broken rule, see LockRuleHolds).
  explicit CDbTransaction(IGXDatabase* db);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Commits now; 1 when this level ended without an engine failure (the
  // outermost level: the file holds the work), 0 when it was rolled back.
  int Commit();

 private:
  ~CDbTransaction() = default;

  std::atomic<uint32_t> m_refs{1};
  IGXDatabase* m_pDb;
  bool m_done = false;
};

// Holds a CDbTransaction for a scope when asked to; without one it does nothing.
class CDbTransactionHolder {
 public:
  CDbTransactionHolder(IGXDatabase* db, int inTransaction)
      : m_p(inTransaction ? new CDbTransaction(db) : nullptr) {}
  ~CDbTransactionHolder() {
    if (m_p) m_p->Release();
  }
  CDbTransactionHolder(const CDbTransactionHolder&) = delete;
  CDbTransactionHolder& operator=(const CDbTransactionHolder&) = delete;

  // 1 when there is no transaction or it committed.
  int Commit() { return m_p ? m_p->Commit() : 1; }

 private:
  CDbTransaction* m_p;
};
