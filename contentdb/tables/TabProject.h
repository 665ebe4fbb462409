// tblProject, the saved projects the host lists, and tblPrjContentsRelation,
// the pictures and texts each project uses. One object each, owned by the
// manager; all state is in the database.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "util/Pz4Types.h"

class CTabProject {
 public:
  CTabProject();
  virtual ~CTabProject() = default;

  // Inserts every row (a stored Guid is kept) and writes each row's Seq
  // back. 1; 0 without a database or when the engine failed.
  int AddProjects(std::vector<tagProjectRow>& rows);
  int Exists(const tagProjectRow& row);
  // Changes the non-empty fields of the stored rows, found by Guid.
  int UpdateProjects(const std::vector<tagProjectRow>& rows);
  int DeleteProjects(const std::vector<tagProjectRow>& rows);
  // Deletes the rows stored with these paths (files gone from disk).
  int DeleteByLocalPath(const std::vector<std::wstring>& paths);
};

class CTabPrjContentsRelation {
 public:
  CTabPrjContentsRelation();
  virtual ~CTabPrjContentsRelation() = default;

  // 1 after inserting the rows left; 0 when none was left, without a
  // database or when the engine failed.
  int AddRelations(std::vector<tagPrjContentRow>& rows, int inTransaction);
  // Removes repeated pairs (without regard to case) and stored ones.
  void RemoveStoredRelations(std::vector<tagPrjContentRow>& rows);
  // Appends the rows whose ProjectGuid is exactly the text; the number appended.
  int FindRelationsInText(const wchar_t* text, std::vector<tagPrjContentRow>& out);
};

// Two calendar times in order (the day of the week ignored): 1 when the
// first is later.
int IsLaterTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
