// tblVersion in its three layouts, the version check behind
// DbCheckDBVersion and the creation of the missing indexes. Objects live on
// the stack of one call.
#pragma once

#include <string>
#include <vector>

#include "platform/sql/GXMediaService.h"

class CTabVersion {
 public:
  // The layouts, each named by a version number; 0: no table.
  static constexpr int kNone = 0;
  static constexpr int k2003 = 2003;
  static constexpr int k20110122 = 20110122;
  static constexpr int k20110126 = 20110126;

  CTabVersion() = default;
  virtual ~CTabVersion() = default;

  // 1 when the stored version of the type is at least the wanted one; 0
  // otherwise, also after writing it. A changed layout (drop, create and
  // row) is written in one transaction.
  int CheckDBVersion(int versionType, int versionValue, int createFlag);
  // Column names of a table from its stored CREATE statement; 0 when missing.
  int ReadColumns(IGXDatabase* db, const wchar_t* table, std::vector<std::wstring>& out);
  // Sets the current layout from the names; 0 when they fit none.
  int DetectLayout(const std::vector<std::wstring>& columns);
  // Drops and creates the table in the layout; 0 when it is the current one
  // or the engine failed.
  int RecreateTable(IGXDatabase* db, int layout);
  // Inserts (insert non-zero) or updates the row of the type; 0 on failure.
  int WriteVersion(IGXDatabase* db, int versionType, int value, int insert);
  // The missing indexes of the fixed list.
  void CreateIndexes(IGXDatabase* db);
  int IndexExists(IGXDatabase* db, const wchar_t* table, const wchar_t* name);

  int Layout() const { return m_layout; }

 private:
  int m_layout = k2003;
};
