// The engine module: the three interfaces over the engine layer.
#include "platform/sql/GXMediaService.h"

#include <atomic>
#include <cstring>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "gxmediaservice_export.h"
#include "platform/Text.h"
#include "platform/sql/Sqlite.h"

namespace {

using zx::sql::Connection;
using zx::sql::Statement;

// A null text becomes an empty one; callers that must tell the two apart test the pointer first.
std::string Utf8(const wchar_t* text) { return text ? zx::WideToUtf8(text) : std::string(); }

// Folds ASCII letters, as the engine itself compares names.
std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Counts references for the three interface classes. An object starts with one reference, which
// belongs to whoever created it, and deletes itself when the last is released, so it must be made
// with `new`.
template <typename Interface>
class RefCounted : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The count is kept in a local because the object, and refs_ with it, may be gone before the
    // return.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// The connection, shared by the database object and every statement and
// recordset made from it, so that none outlives it.
struct Shared {
  Connection db;
};

// A prepared statement and where its rows stand; shared by the statement
// object and the recordsets it handed out.
struct Cursor {
  // Declared before stmt so that it is destroyed after it: a Statement hands its handle back to
  // the Connection when it ends, and the Connection must still exist then.
  std::shared_ptr<Shared> shared;
  Statement stmt;
  // The initial 0 is neither a row nor the end, so GetRecordset refuses a statement that was never
  // stepped.
  int last = 0;  // result of the last step
  std::vector<std::string> names;  // folded column names by index
  size_t hint = 0;                  // readers mostly ask for the columns in order

  bool OnRow() const { return last == zx::sql::kRow; }
  // Finds a column by name, or gives -1. The names are read once and kept until the statement
  // object steps again; a statement without columns leaves the list empty and the search finds
  // nothing.
  int Column(const wchar_t* name) {
    if (!name) return -1;
    if (names.empty()) {
      for (int i = 0, n = stmt.ColumnCount(); i < n; ++i) names.push_back(FoldName(stmt.ColumnName(i)));
    }
    // The search starts after the last match and wraps round. With id, name, size: finding id sets
    // hint to 1, so name matches on the first comparison; after size hint is 3, and 3 % 3 starts
    // again at id.
    for (size_t k = 0; k < names.size(); ++k) {
      const size_t i = (hint + k) % names.size();
      if (SameName(names[i], name)) {
        hint = i + 1;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // ASCII letters without regard to case, as the engine compares names.
  static bool SameName(const std::string& folded, const wchar_t* name) {
    size_t i = 0;
    for (; name[i]; ++i) {
      wchar_t c = name[i];
      // One character beyond ASCII sends the whole name through the UTF-8 conversion; the loop
      // compares single bytes and could not match it.
      if (c > 0x7f) return folded == FoldName(Utf8(name));
      if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
      if (i >= folded.size() || static_cast<unsigned char>(folded[i]) != static_cast<uint32_t>(c)) return false;
    }
    // A name that is only the beginning of the column's does not match: "id" against "identity"
    // stops at 2 of 8.
    return i == folded.size();
  }
};

// Reads rows through a Cursor shared with the statement that made it, so a move by either one
// moves both. The shared pointer keeps statement and connection alive after the caller releases
// the other objects.
class CGXRecordset final : public RefCounted<IGXRecordset> {
 public:
  explicit CGXRecordset(std::shared_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {}

  HRESULT GetColumnIndex(const wchar_t* column, int32_t* index) override {
    if (!index) return E_POINTER;
    const int i = cursor_->Column(column);
    if (i < 0) return E_FAIL;
    *index = i;
    return S_OK;
  }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT MoveNext() override {
    // SQLite starts a finished statement over when it is stepped again, so without this test a
    // reader going past the end would meet the first row once more.
    if (!cursor_->OnRow()) return 1;
    cursor_->last = cursor_->stmt.Step();
    return cursor_->OnRow() ? S_OK : 1;
  }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT GetBlob(const wchar_t* column, void* buffer, int32_t* size) override {
    const int index = Checked(column);
    if (index < 0 || !size) return E_FAIL;
    size_t bytes = 0;
    const void* data = cursor_->stmt.ColumnBlob(index, bytes);
    if (!buffer) {
      *size = static_cast<int32_t>(bytes);
      return S_OK;
    }
    // A negative size counts as 0. For a blob of 10 bytes and *size 4, four bytes are copied and
    // *size stays 4.
    const size_t n = *size < 0 ? 0 : std::min(bytes, static_cast<size_t>(*size));
    // An empty or NULL column may come with a null data pointer, which memcpy must not be given
    // even for 0 bytes.
    if (n) std::memcpy(buffer, data, n);
    *size = static_cast<int32_t>(n);
    return S_OK;
  }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT GetText(int32_t column, wchar_t* buffer, int32_t* capacity) override {
    return Text(InRow(column) ? column : -1, buffer, capacity);
  }
  HRESULT GetText(const wchar_t* column, wchar_t* buffer, int32_t* capacity) override {
    return Text(Checked(column), buffer, capacity);
  }
  HRESULT GetTextUtf8(int32_t column, const char** text, int32_t* bytes) override {
    if (!text || !bytes || !InRow(column)) return E_FAIL;
    // One engine call tells NULL (no bytes at all) from an empty text.
    const std::string_view utf8 = cursor_->stmt.ColumnText(column);
    if (!utf8.data()) return 1;
    *text = utf8.data();
    *bytes = static_cast<int32_t>(utf8.size());
    return S_OK;
  }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT Reserved16() override { return E_NOTIMPL; }
  HRESULT GetLong(const wchar_t* column, int32_t* value) override { return Int(Checked(column), value); }
  HRESULT GetInt(int32_t column, int32_t* value) override {
    return Int(InRow(column) ? column : -1, value);
  }
  HRESULT GetInt(const wchar_t* column, int32_t* value) override { return Int(Checked(column), value); }
  int32_t IsEOF() override { return cursor_->OnRow() ? 0 : 1; }

 private:
  // Looks the name up only while there is a row, so the -1 it returns covers both "no row" and "no
  // such column".
  int Checked(const wchar_t* column) { return cursor_->OnRow() ? cursor_->Column(column) : -1; }
  bool InRow(int32_t column) const {
    return cursor_->OnRow() && column >= 0 && column < cursor_->stmt.ColumnCount();
  }

  // Both GetText slots end here. For "hello" and a capacity of 4, the buffer gets "hel" and its
  // terminator, the capacity becomes 6 and the result is 5. With a null buffer the text is only
  // measured.
  HRESULT Text(int index, wchar_t* buffer, int32_t* capacity) {
    if (index < 0 || !capacity) return E_FAIL;
    const std::string_view utf8 = cursor_->stmt.ColumnText(index);
    if (!utf8.data()) return 0;  // NULL
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Plain ASCII, the usual case, goes straight into the caller's buffer.
    std::wstring converted;
    // Lengths count wide characters, not bytes, so other texts must be converted before they can
    // be measured.
    if (!ascii) converted = zx::Utf8ToWide(utf8);
    const size_t length = ascii ? utf8.size() : converted.size();
    const auto needed = static_cast<int32_t>(length + 1);
    // Without room for even the terminator nothing is written; this also keeps *capacity - 1 from
    // going negative.
    if (buffer && *capacity > 0) {
      const size_t n = std::min(length, static_cast<size_t>(*capacity - 1));
      if (ascii)
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<wchar_t>(utf8[i]);
      else
        converted.copy(buffer, n);
      buffer[n] = L'\0';
    }
    if (needed > *capacity) *capacity = needed;
    return static_cast<HRESULT>(length);
  }

  HRESULT Int(int index, int32_t* value) {
    if (index < 0 || !value) return E_FAIL;
    if (cursor_->stmt.ColumnIsNull(index)) return 1;
    *value = static_cast<int32_t>(cursor_->stmt.ColumnInt(index));
    return S_OK;
  }

  std::shared_ptr<Cursor> cursor_;
};

// Wraps one prepared statement at a time. The calls go Prepare, the binds, Step, then
// GetRecordset; bind and step calls fail until a Prepare has succeeded.
class CGXStatement final : public RefCounted<IGXStatement> {
 public:
  explicit CGXStatement(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  HRESULT Prepare(const wchar_t* sql) override {
    // A new Cursor, not the old one reused: recordsets made earlier hold the old one and keep
    // their rows. It is replaced before anything can fail, so after a failed Prepare the previous
    // statement cannot run by mistake.
    cursor_ = std::make_shared<Cursor>();
    cursor_->shared = shared_;
    if (!sql) return E_FAIL;
    return shared_->db.Prepare(Utf8(sql), cursor_->stmt) == zx::sql::kOk ? S_OK : E_FAIL;
  }
  HRESULT BindBlob(int32_t index, const void* data, int32_t size) override {
    // The -1 stands for "nothing prepared"; Ok turns any code but kOk into E_FAIL.
    return Ok(Valid() ? cursor_->stmt.BindBlob(index, data, size < 0 ? 0 : static_cast<size_t>(size)) : -1);
  }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT BindText(int32_t index, const wchar_t* text) override {
    if (!Valid()) return E_FAIL;
    // A null pointer stores NULL, while an empty text stores an empty text.
    return Ok(text ? cursor_->stmt.BindText(index, Utf8(text)) : cursor_->stmt.BindNull(index));
  }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT BindLong(int32_t index, int32_t value) override { return BindInt(index, value); }
  HRESULT BindInt(int32_t index, int32_t value) override {
    return Ok(Valid() ? cursor_->stmt.BindInt(index, value) : -1);
  }
  int32_t Step() override {
    if (!Valid()) return zx::sql::kMisuse;
    // SQLite may recompile a statement when the schema has changed, so the column names are read
    // afresh. The old hint may stay, since Column takes it modulo the number of names.
    cursor_->names.clear();
    cursor_->last = cursor_->stmt.Step();
    // A row and the end both report 0; which one it was stays in `last`, where the recordset finds
    // it.
    return cursor_->last == zx::sql::kRow || cursor_->last == zx::sql::kDone ? 0 : cursor_->last;
  }
  HRESULT GetRecordset(IGXRecordset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A statement such as a plain INSERT has no columns and so no recordset. A query that found
    // nothing still gets one, already at its end.
    if (!Valid() || cursor_->stmt.ColumnCount() == 0) return E_FAIL;
    if (cursor_->last != zx::sql::kRow && cursor_->last != zx::sql::kDone) return E_FAIL;
    *out = new CGXRecordset(cursor_);
    return S_OK;
  }

 private:
  bool Valid() const { return cursor_ && cursor_->stmt.valid(); }
  static HRESULT Ok(int rc) { return rc == zx::sql::kOk ? S_OK : E_FAIL; }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Cursor> cursor_;
};

// Owns the connection through Shared and passes that pointer on to the statements and recordsets,
// so releasing this object first does not pull the connection from under them.
class CGXDatabase final : public RefCounted<IGXDatabase> {
 public:
  CGXDatabase() : shared_(std::make_shared<Shared>()) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object && iid == IID_IGXDatabase) {
      *object = static_cast<IGXDatabase*>(this);
      AddRef();
      return S_OK;
    }
    return RefCounted::QueryInterface(iid, object);
  }
  int32_t Open(const wchar_t* path, const wchar_t*, const wchar_t*) override {
    // SQLite takes an empty name as a temporary database, so it is refused here.
    if (!path || !*path) return zx::sql::kMisuse;
    return shared_->db.Open(std::filesystem::path(Utf8(path)));
  }
  int32_t Close() override {
    shared_->db.Close();
    return 0;
  }
  int32_t BeginTrans() override { return shared_->db.Begin(); }
  int32_t CommitTrans() override { return shared_->db.Commit(); }
  int32_t Reserved7() override { return E_NOTIMPL; }
  int32_t Execute(const wchar_t* sql) override { return sql ? shared_->db.Exec(Utf8(sql)) : zx::sql::kMisuse; }
  HRESULT Query(const wchar_t* sql, IGXRecordset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // This Cursor has no statement object; the recordset is its only owner, and releasing it gives
    // the statement back to the connection.
    auto cursor = std::make_shared<Cursor>();
    cursor->shared = shared_;
    if (!sql || shared_->db.Prepare(Utf8(sql), cursor->stmt) != zx::sql::kOk) return E_FAIL;
    // The first step runs the statement and places the recordset on its first row, so readers read
    // before they call MoveNext.
    cursor->last = cursor->stmt.Step();
    if (cursor->last != zx::sql::kRow && cursor->last != zx::sql::kDone) return E_FAIL;
    *out = new CGXRecordset(std::move(cursor));
    return S_OK;
  }
  HRESULT CreateStatement(IGXStatement** out) override {
    if (!out) return E_POINTER;
    *out = new CGXStatement(shared_);
    return S_OK;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

// Creates the database object. Class and interface are checked before anything is allocated, and
// the reference the object starts with passes to the caller, so there is no AddRef.
extern "C" GXMEDIASERVICE_EXPORT HRESULT MyDllGetClassObject(const GUID* clsid, const IID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid || !(*clsid == CLSID_GXDatabase)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!(*iid == IID_IGXDatabase) && !(*iid == IID_IUnknown)) return E_NOINTERFACE;
  auto* db = new CGXDatabase;
  *out = static_cast<IGXDatabase*>(db);
  return S_OK;
}
