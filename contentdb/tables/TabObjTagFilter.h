// A filter table: object numbers (Seq of a material, template, theme or
// project) to tag ids. Four objects, one per table, over the open database,
// owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "platform/sql/GXMediaService.h"

class CTabObjTagFilter {
 public:
  CTabObjTagFilter(IGXDatabase* db, const wchar_t* table);
  virtual ~CTabObjTagFilter() = default;

  const std::wstring& Table() const { return m_table; }

  // Drops from the caller's list the rows that repeat an earlier one or are
  // stored, then writes the rest. 1 when rows were written, 0 when none was
  // left, without a database or when the engine failed.
  int AddRows(std::vector<tagObjTagRow>& rows, int inTransaction);
  // Deletes every row of the objects. 1, or 0 without a database or on failure.
  int DeleteRecords(const std::vector<int>& objIds, int inTransaction);

 private:
  void CreateTable();

  IGXDatabase* m_db;
  std::wstring m_table;
};
