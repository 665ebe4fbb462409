// The SQL engine module the content database loads at run time
// (libGXMediaService.so): one class object reached through the export
// MyDllGetClassObject, speaking SQLite's dialect through three
// reference-counted interfaces. Callers reach the functions by slot, so the
// order below is fixed; unused slots are kept as reserved ones.
//
// Texts are zero-terminated wide strings; the module stores them as UTF-8.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"

// {C6438B30-C487-470F-9A84-57B8F9649306}
inline constexpr GUID CLSID_GXDatabase = {0xC6438B30, 0xC487, 0x470F, {0x9A, 0x84, 0x57, 0xB8, 0xF9, 0x64, 0x93, 0x06}};
// {77432EE6-25D1-48A5-A313-B4B1734EC9F6}
inline constexpr IID IID_IGXDatabase = {0x77432EE6, 0x25D1, 0x48A5, {0xA3, 0x13, 0xB4, 0xB1, 0x73, 0x4E, 0xC9, 0xF6}};

inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// Result codes of Execute and Step: 0 on success, otherwise the engine's
// primary code, among them:
inline constexpr int32_t GX_CONSTRAINT = 19;  // the row broke a constraint and was not written
inline constexpr int32_t GX_FULL = 13;        // the disk is full
inline constexpr int32_t GX_IOERR = 10;       // the device failed

// The rows of a statement, positioned on the first one (or at the end when
// there is none). Column names match without regard to case. A reader that
// meets a NULL column leaves the caller's buffer or integer as it was.
class IGXRecordset : public IUnknown {
 public:
  // slot 3: the index of a named column into *index (the same for every
  // row, so readers resolve it once), or E_FAIL for no such column.
  virtual HRESULT GetColumnIndex(const wchar_t* column, int32_t* index) = 0;
  virtual HRESULT Reserved4() = 0;
  // slot 5: S_OK, or 1 (S_FALSE) once past the last row.
  virtual HRESULT MoveNext() = 0;
  virtual HRESULT Reserved6() = 0;
  // slot 7: with a null buffer the column's size in bytes goes to *size;
  // with one, at most *size bytes are copied and *size becomes the count.
  virtual HRESULT GetBlob(const wchar_t* column, void* buffer, int32_t* size) = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  // slots 10 and 11: copies the column as zero-terminated text, at most
  // *capacity characters with the terminator. The capacity is never
  // lowered; when the text needs more it is raised to what it needs (the
  // copy is cut). Result: the text's length in characters (0 for NULL,
  // which leaves the buffer alone), or E_FAIL for no row or no such column.
  virtual HRESULT GetText(int32_t column, wchar_t* buffer, int32_t* capacity) = 0;
  virtual HRESULT GetText(const wchar_t* column, wchar_t* buffer, int32_t* capacity) = 0;
  // slot 12: the column's stored UTF-8 bytes, valid until the row moves, so
  // a reader decodes a text once, straight into its own string. S_OK; 1
  // (S_FALSE) for NULL, outputs untouched; E_FAIL for no row or no such column.
  virtual HRESULT GetTextUtf8(int32_t column, const char** text, int32_t* bytes) = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  // slots 17 to 19: S_OK; 1 (S_FALSE) for NULL, value untouched; E_FAIL for
  // no row or no such column.
  virtual HRESULT GetLong(const wchar_t* column, int32_t* value) = 0;
  virtual HRESULT GetInt(int32_t column, int32_t* value) = 0;
  virtual HRESULT GetInt(const wchar_t* column, int32_t* value) = 0;
  // slot 20: non-zero when there is no current row.
  virtual int32_t IsEOF() = 0;

 protected:
  ~IGXRecordset() = default;
};

// A statement with `?` parameters (indexes from 0). Prepare replaces the
// previous statement and its bindings; a recordset already handed out keeps
// its own rows.
class IGXStatement : public IUnknown {
 public:
  // slot 3: S_OK or E_FAIL (syntax, unknown table or column).
  virtual HRESULT Prepare(const wchar_t* sql) = 0;
  virtual HRESULT BindBlob(int32_t index, const void* data, int32_t size) = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT BindText(int32_t index, const wchar_t* text) = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT BindLong(int32_t index, int32_t value) = 0;
  virtual HRESULT BindInt(int32_t index, int32_t value) = 0;
  // slot 11: 0 when the statement ran (a row or the end), else the engine's code.
  virtual int32_t Step() = 0;
  // slot 12: after a Step of a query, its rows positioned on the first;
  // null when the statement yields no rows or failed.
  virtual HRESULT GetRecordset(IGXRecordset** out) = 0;

 protected:
  ~IGXStatement() = default;
};

// The database: one connection. Transactions nest: the outermost
// BeginTrans is BEGIN IMMEDIATE and the matching CommitTrans commits.
class IGXDatabase : public IUnknown {
 public:
  // slot 3: 0 when the file is open (created when missing). The two further
  // texts are not used.
  virtual int32_t Open(const wchar_t* path, const wchar_t* reserved1, const wchar_t* reserved2) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t BeginTrans() = 0;
  // slot 6: 0 when committed (or an inner level ended); otherwise the
  // transaction was rolled back and the code says why.
  virtual int32_t CommitTrans() = 0;
  virtual int32_t Reserved7() = 0;
  // slot 8: runs every statement of the text; 0 or the engine's code.
  virtual int32_t Execute(const wchar_t* sql) = 0;
  // slot 9: *out receives the rows of a statement that ran, positioned on
  // the first, also when there is none; it stays null when the statement failed.
  virtual HRESULT Query(const wchar_t* sql, IGXRecordset** out) = 0;
  virtual HRESULT CreateStatement(IGXStatement** out) = 0;

 protected:
  ~IGXDatabase() = default;
};

// The module's one export: S_OK (>= 0) and a new object with one reference
// for CLSID_GXDatabase and IID_IGXDatabase (or IID_IUnknown).
using GXDllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const IID* iid, void** out);
inline constexpr char kGXDllGetClassObjectName[] = "MyDllGetClassObject";
