/*
 * Deletes rows by key in one statement with a bound mark per id, so three ids need three marks.
 */
#include "tables/RelationRows.h"

namespace pz4db {

void DeleteByKey(IGXDatabase* db, const std::wstring& table, const wchar_t* key, const std::vector<int>& ids,
                 int inTransaction) {
  if (ids.empty() || !db) return;
  CDbLock lock;
  CDbTransactionHolder tx(db, inTransaction);
  ExecuteStatement(db, SqlText(L"Delete from %s where %s in (%s)", {table, key, Marks(ids.size())}), Numbers(ids));
}

}  // namespace pz4db
