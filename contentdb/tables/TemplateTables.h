// The template and theme tables and what hangs off a template: contents,
// sample pictures, products and sub-products. One object each, owned by the
// manager; the template and theme tools are their callers. Values go into
// statements bound; only names and integers are part of a statement's text.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

// tblTemplate.
class CTabTemplate {
 public:
  CTabTemplate();
  virtual ~CTabTemplate() = default;

  int CreateTable();
  // Inserts the rows in order; a stored Seq is refused by the key while the
  // others go in. 1, 0 for an empty list or without a database.
  int AddTemplates(const std::vector<tagTemplateRow>& rows, int inTransaction);
  // The 24 updatable columns of the stored row with the same Seq. 1; 0 when
  // Seq is not above 0 or without a database.
  int UpdateRecord(const tagTemplateRow& row, int inTransaction);
  // Always 1.
  int DeleteRecords(const std::vector<int>& seqs);
  // The query functions return 1 when the out list is not empty afterwards.
  int QueryBySeq(const std::vector<int>& seqs, std::vector<tagTemplateRow>& out);
  // Every row, then the whole list filtered to Version above 2.0.
  int QueryAll(std::vector<tagTemplateRow>& out);
  // LIKE on mapTemplateID (byMapId) or Guid; the patterns as they stand.
  int QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagTemplateRow>& out, int byMapId);
  // `column` (null: a count) of the row with the GUID pattern or else `seq`;
  // with a column, its text into `buffer` when given. 1 when found.
  int QueryField(const wchar_t* column, int seq, wchar_t* buffer, int capacity, const wchar_t* guidPattern);
  // The number of rows appended.
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTemplateRow>& out);
  int FindByDownloadUrl(const std::wstring& url, tagTemplateRow& out);
  // Seq of the stored row with each row's Id and SubId (not for mode 1).
  void FillSeq(std::vector<tagTemplateRow>& rows, int mode);
};

// tblTemplContentRelation and tblThemeContentRelation.
class CTabContentRelation {
 public:
  explicit CTabContentRelation(const wchar_t* table);
  virtual ~CTabContentRelation() = default;
  const std::wstring& Table() const { return m_table; }

  int CreateTable();
  // Drops repeated and stored rows from the caller's list, inserts the rest.
  // 1 when rows were left, 0 when none was or without a database.
  int AddRecords(std::vector<tagContentRelationRow>& rows, int inTransaction);
  void RemoveExisting(std::vector<tagContentRelationRow>& rows);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values,
                  std::vector<tagContentRelationRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);

 private:
  std::wstring m_table;
};

// tblTemplImageRelation.
class CTabTemplImageRelation {
 public:
  CTabTemplImageRelation();
  virtual ~CTabTemplImageRelation() = default;

  int CreateTable();
  // The sample pictures of the templates, so that a later template with the
  // same number does not inherit them.
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  int AddRecords(std::vector<tagTemplImageRow>& rows, int inTransaction);
  void RemoveExisting(std::vector<tagTemplImageRow>& rows);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTemplImageRow>& out);
};

// tblProdTemplRelation: a product is a template's BindType and Orientation.
class CTabProdTemplRelation {
 public:
  CTabProdTemplRelation();
  virtual ~CTabProdTemplRelation() = default;

  int CreateTable();
  int AddRecords(std::vector<tagProdTemplRow>& rows, int inTransaction);
  void RemoveExisting(std::vector<tagProdTemplRow>& rows);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagProdTemplRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  // With downloadOnly only nDownloadNum changes.
  void UpdateRecord(const tagProdTemplRow& row, int downloadOnly, int inTransaction);
  // Updates the stored rows in list order, then adds the new ones.
  void SaveRecords(const std::vector<tagProdTemplRow>& rows, int downloadOnly, int inTransaction);
  // 1 when the first column of the first row is above 0.
  int CountMatches(const std::wstring& sql, const std::vector<pz4db::Value>& values);
};

// tblSubProdTemplRelation: a sub-product is a template's nProductID.
class CTabSubProdTemplRelation {
 public:
  CTabSubProdTemplRelation();
  virtual ~CTabSubProdTemplRelation() = default;

  int CreateTable();
  int AddRecords(std::vector<tagSubProdTemplRow>& rows, int inTransaction);
  void RemoveExisting(std::vector<tagSubProdTemplRow>& rows);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values,
                  std::vector<tagSubProdTemplRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  // With downloadOnly only nDownloadNum and nStatus change.
  void UpdateRecord(const tagSubProdTemplRow& row, int downloadOnly, int inTransaction);
  void SaveRecords(const std::vector<tagSubProdTemplRow>& rows, int downloadOnly, int inTransaction);
};

// tblTheme.
class CTabTheme {
 public:
  CTabTheme();
  virtual ~CTabTheme() = default;

  int CreateTable();
  // Inserts the rows whose Seq is not stored. 1 when rows were left, 0 when
  // none was or without a database.
  int AddRecords(const std::vector<tagThemeRow>& rows, int inTransaction);
  void RemoveStored(std::vector<tagThemeRow>& rows);
  int UpdateStatus(const tagThemeRow& row);
  int QueryBySeq(const std::vector<int>& seqs, std::vector<tagThemeRow>& out);
  int QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagThemeRow>& out);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagThemeRow>& out);
};

// "a,b,c" of the numbers, for an IN list.
std::wstring JoinNumbers(const std::vector<int>& numbers);
