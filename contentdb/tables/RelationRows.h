// What the relation tables share: a caller's row list is cleaned of rows
// that repeat an earlier one or are stored already, and the rest is
// inserted on one statement; rows are deleted by their key column. Every
// value is bound.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/SqlText.h"

namespace pz4db {

// How one relation table tells and writes its rows.
template <typename Row>
struct RelationRules {
  // Rows equal for this table (texts without regard to case).
  bool (*same)(const Row& a, const Row& b);
  // A query that finds a stored row equal to the bound values of a row.
  std::wstring storedSql;
  std::vector<Value> (*storedValues)(const Row& row);
  // The insert of one row and its bound values.
  std::wstring insertSql;
  std::vector<Value> (*insertValues)(const Row& row);
};

template <typename Row>
bool IsStored(IGXDatabase* db, const RelationRules<Row>& rules, const Row& row) {
  GxPtr<IGXRecordset> rs = QueryBound(db, rules.storedSql, rules.storedValues(row));
  return rs && !rs->IsEOF();
}

// Drops from `rows` every row that repeats an earlier one (the first of
// equal rows stays) and every stored one.
template <typename Row>
void RemoveExistingRows(IGXDatabase* db, std::vector<Row>& rows, const RelationRules<Row>& rules) {
  if (!db) return;
  CDbLock lock;
  for (size_t j = 1; j < rows.size();) {
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(j);
    if (std::any_of(rows.begin(), end, [&](const Row& earlier) { return rules.same(earlier, rows[j]); }))
      rows.erase(end);
    else
      ++j;
  }
  std::erase_if(rows, [&](const Row& row) { return IsStored(db, rules, row); });
}

// RemoveExistingRows, then inserts what is left, in a transaction when
// asked. 1 when rows were left; 0 when none was or without a database.
template <typename Row>
int AddNewRows(IGXDatabase* db, std::vector<Row>& rows, const RelationRules<Row>& rules, int inTransaction) {
  if (!db) return 0;
  CDbLock lock;
  RemoveExistingRows(db, rows, rules);
  if (rows.empty()) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  for (const Row& row : rows) RunBound(st.get(), rules.insertSql, rules.insertValues(row));
  return 1;
}

// Updates the stored rows (by `update`) in list order, then adds the new ones.
template <typename Row, typename Update>
void SaveRows(IGXDatabase* db, const std::vector<Row>& rows, const RelationRules<Row>& rules, Update update,
              int inTransaction) {
  if (!db) return;
  std::vector<Row> stored, fresh;
  CDbLock lock;
  for (const Row& row : rows) (IsStored(db, rules, row) ? stored : fresh).push_back(row);
  for (const Row& row : stored) update(row);
  AddNewRows(db, fresh, rules, inTransaction);
}

// Deletes the rows whose `key` column holds one of the ids.
void DeleteByKey(IGXDatabase* db, const std::wstring& table, const wchar_t* key, const std::vector<int>& ids,
                 int inTransaction);

}  // namespace pz4db
