// tblPrjContentsRelation: the pictures and texts each saved project uses.
// One object over the open database, owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "platform/sql/GXMediaService.h"

class CTabPrjContentsRelation {
 public:
  explicit CTabPrjContentsRelation(IGXDatabase* db);
  virtual ~CTabPrjContentsRelation() = default;

  // 1 after inserting the rows left; 0 when none was left, without a
  // database or when the engine failed.
  int AddRelations(std::vector<tagPrjContentRow>& rows, int inTransaction);
  // Removes repeated pairs (without regard to case) and stored ones.
  void RemoveStoredRelations(std::vector<tagPrjContentRow>& rows);
  // Appends the rows whose ProjectGuid is exactly the text; the number appended.
  int FindRelationsInText(const wchar_t* text, std::vector<tagPrjContentRow>& out);

 private:
  IGXDatabase* m_db;
};
