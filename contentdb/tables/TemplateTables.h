// The template, theme and relation tables. Here they only make sure their
// table exists; their rows are read and written by the template and theme
// tools. One object each, owned by the manager.
#pragma once

#include <string>

class CTabTemplate {
 public:
  CTabTemplate();
  virtual ~CTabTemplate() = default;
};

// tblTemplContentRelation and tblThemeContentRelation.
class CTabContentRelation {
 public:
  explicit CTabContentRelation(const wchar_t* table);
  virtual ~CTabContentRelation() = default;
  const std::wstring& Table() const { return m_table; }

 private:
  std::wstring m_table;
};

class CTabTemplImageRelation {
 public:
  CTabTemplImageRelation();
  virtual ~CTabTemplImageRelation() = default;
};

class CTabProdTemplRelation {
 public:
  CTabProdTemplRelation();
  virtual ~CTabProdTemplRelation() = default;
};

class CTabSubProdTemplRelation {
 public:
  CTabSubProdTemplRelation();
  virtual ~CTabSubProdTemplRelation() = default;
};

class CTabTheme {
 public:
  CTabTheme();
  virtual ~CTabTheme() = default;
};
