// tblProject, the saved projects the host lists. One object over the open
// database, owned with it by the manager; all state is in the database.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "platform/sql/GXMediaService.h"
#include "util/Pz4Types.h"

class CTabProject {
 public:
  explicit CTabProject(IGXDatabase* db);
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

 private:
  IGXDatabase* m_db;
};


// Two calendar times in order (the day of the week ignored): 1 when the
// first is later.
int IsLaterTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
