/*
 * Reads and writes the template catalogue, 34 columns a row. Seq is the key for updating and
 * deleting; lookups can also go by Guid, mapTemplateID, DownloadUrl or the pair Id and SubId.
 * QueryField and FillSeq fetch a single value per row, while the other lookups go through
 * ReadRecords, which appends to the caller's list. Column names and bound values are written out
 * as separate lists matched by position, so a new column has to go into each list at the same
 * place.
 */
#include "tables/TabTemplate.h"

#include <cwchar>
#include <iterator>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "schema/Schema.h"
#include "util/PZ4StrTool.h"

using namespace pz4db;
using schema::kTemplate;

namespace {

// Joins names with commas and puts the given text behind each one: Name and thumb with "=?" give
// "Name=?,thumb=?". The comma test looks at the text so far, so the first name gets none.
std::wstring ColumnList(std::initializer_list<const wchar_t*> names, const wchar_t* after) {
  std::wstring text;
  for (const wchar_t* name : names) {
    if (!text.empty()) text += L',';
    text += name;
    text += after;
  }
  return text;
}

}  // namespace

// ---- Templates ----

CTabTemplate::CTabTemplate(IGXDatabase* db) : m_db(db) { CreateTable(); }

int CTabTemplate::CreateTable() {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  GxPtr<IGXRecordset> probe;
  db->Query(schema::Probe(kTemplate).c_str(), probe.put());
  if (probe) {
    // An older table gains the later columns; an error only says it has them.
    db->Execute(schema::AlterTemplateStatus().c_str());
    db->Execute(schema::AlterTemplateProdTypes().c_str());
    return 1;
  }
  return db->Execute(schema::CreateTemplate().c_str()) == 0 ? 1 : 0;
}

int CTabTemplate::AddTemplates(const std::vector<tagTemplateRow>& rows, int inTransaction) {
  CDbLock lock;
  if (rows.empty()) return 0;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring columns =
      ColumnList({L"Guid",       L"Id",          L"SubId",     L"SubType",     L"Name",        L"thumb",
                  L"localthumb", L"Path",        L"DownloadUrl", L"PreviewUrl", L"ModuleId",  L"ActiveId",
                  L"Price",      L"OriPrice",    L"DownloadNum", L"ScaleMin",  L"ScaleMax",    L"Orientation",
                  L"PageNum",    L"ReleaseDate", L"Culture",   L"IsDownload",  L"IsPackage",   L"Version",
                  L"CustomXml",  L"Vendor",      L"Cata0",     L"Cata1",       L"Cata2",       L"Seq",
                  L"LayoutID",   L"mapTemplateID", L"Status",  L"ProdTypes"},
                 L"");
  std::wstring marks;
  // One mark for each of the 34 names above, the first without a comma. A new column means raising
  // this count too.
  for (int k = 0; k < 34; ++k) marks += k ? L", ?" : L" ?";
  const std::wstring insert = SqlText(L"insert into %s(%s) values (%s)", {kTemplate, columns, marks});
  // Each row's result is dropped, so a refused row does not stop the next ones, and 1 means only
  // that the rows were sent.
  for (const tagTemplateRow& r : rows)
    RunBound(st.get(), insert,
             {r.Guid,        r.Id,          r.SubId,       r.SubType,     r.Name,       r.thumb,
              r.localthumb,  r.Path,        r.DownloadUrl, r.PreviewUrl,  r.ModuleId,   r.ActiveId,
              r.Price,       r.OriPrice,    r.DownloadNum, r.ScaleMin,    r.ScaleMax,   r.Orientation,
              r.PageNum,     r.ReleaseDate, r.Culture,     r.IsDownload,  r.IsPackage,  r.Version,
              r.CustomXml,   r.Vendor,      r.Cata0,       r.Cata1,       r.Cata2,      r.Seq,
              r.LayoutID,    r.mapTemplateID, r.Status,    r.ProdTypes});
  return 1;
}

// Ten of the 34 columns stay as inserted: Guid, Id, SubId, SubType, ModuleId, ActiveId, the three
// Cata columns and Seq, which picks the row. 1 comes back even when no stored row has this Seq.
int CTabTemplate::UpdateRecord(const tagTemplateRow& r, int inTransaction) {
  if (r.Seq <= 0) return 0;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, inTransaction);
  const std::wstring set =
      ColumnList({L"Name",     L"thumb",    L"localthumb",  L"Path",       L"DownloadUrl", L"PreviewUrl",
                  L"Price",    L"OriPrice", L"DownloadNum", L"ScaleMin",   L"ScaleMax",    L"Orientation",
                  L"PageNum",  L"ReleaseDate", L"Culture",  L"IsDownload", L"IsPackage",   L"Version",
                  L"CustomXml", L"Vendor",  L"LayoutID",    L"mapTemplateID", L"Status",   L"ProdTypes"},
                 L"=?");
  // The set list holds 24 marks and the where clause one more, so Seq has to be the 25th and last
  // value.
  ExecBound(db, SqlText(L"Update %s Set %s where %s=? ", {kTemplate, set, L"Seq"}),
            {r.Name,      r.thumb,    r.localthumb,  r.Path,       r.DownloadUrl, r.PreviewUrl,
             r.Price,     r.OriPrice, r.DownloadNum, r.ScaleMin,   r.ScaleMax,    r.Orientation,
             r.PageNum,   r.ReleaseDate, r.Culture,  r.IsDownload, r.IsPackage,   r.Version,
             r.CustomXml, r.Vendor,   r.LayoutID,    r.mapTemplateID, r.Status,   r.ProdTypes, r.Seq});
  return 1;
}

int CTabTemplate::DeleteRecords(const std::vector<int>& seqs) {
  // An empty list ends here, as it would leave nothing between the brackets. Otherwise there is
  // one mark per seq: {4, 9, 12} becomes a single delete with three bound numbers.
  if (seqs.empty()) return 1;
  ExecuteStatement(m_db, SqlText(L"Delete from %s where %s in (%s)", {kTemplate, L"Seq", Marks(seqs.size())}),
                   Numbers(seqs));
  return 1;
}

int CTabTemplate::QueryBySeq(const std::vector<int>& seqs, std::vector<tagTemplateRow>& out) {
  const std::wstring sql = SqlText(L"Select * from %s where %s=?", {kTemplate, L"Seq"});
  // Runs once per seq, so rows arrive in the order asked for and a repeated seq brings its row
  // twice.
  for (int seq : seqs) ReadRecords(sql, {seq}, out);
  return out.empty() ? 0 : 1;
}

int CTabTemplate::QueryAll(std::vector<tagTemplateRow>& out) {
  ReadRecords(SqlText(L"Select * from %s", {kTemplate}), {}, out);
  // Compares as numbers and strictly: a Version of 2.0 goes, 2.5 stays.
  std::erase_if(out, [](const tagTemplateRow& row) { return !(CPZ4StrTool::Str2Double(row.Version) > 2.0); });
  return out.empty() ? 0 : 1;
}

int CTabTemplate::QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagTemplateRow>& out,
                              int byMapId) {
  const std::wstring sql =
      SqlText(L"Select * from %s where %s like ?", {kTemplate, byMapId ? L"mapTemplateID" : L"Guid"});
  for (const std::wstring& pattern : patterns) ReadRecords(sql, {pattern}, out);
  return out.empty() ? 0 : 1;
}

// The GUID pattern wins over seq when both are given. The column becomes part of the statement's
// text and is not bound, so pass a fixed column name. When several rows match, the first one
// supplies the text.
int CTabTemplate::QueryField(const wchar_t* column, int seq, wchar_t* buffer, int capacity,
                             const wchar_t* guidPattern) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  const wchar_t* what = column ? column : L"COUNT()";
  GxPtr<IGXRecordset> rs =
      guidPattern ? QueryBound(db, SqlText(L"SELECT %s FROM tblTemplate WHERE Guid LIKE ?", {what}),
                               {std::wstring(guidPattern)})
                  : QueryBound(db, SqlText(L"SELECT %s FROM tblTemplate WHERE Seq=?", {what}), {seq});
  if (!rs || rs->IsEOF()) return 0;
  // A count yields a record even when nothing matches, so here the number decides, not the
  // end-of-set test above.
  if (!column) return ReadIntAt(rs.get(), 0, 0) > 0 ? 1 : 0;
  if (buffer && capacity > 0) {
    int32_t size = capacity;
    // Cleared first so that a read which writes nothing leaves an empty string. The last place is
    // set to 0 afterwards in any case, so at most capacity - 1 characters remain.
    buffer[0] = 0;
    rs->GetText(0, buffer, &size);
    buffer[capacity - 1] = 0;
  }
  return 1;
}

int CTabTemplate::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                              std::vector<tagTemplateRow>& out) {
  IGXDatabase* db = m_db;
  if (!db || sql.empty()) return 0;
  CDbLock lock;
  TraceSql(sql);
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  if (!rs) return 0;
  static constexpr const wchar_t* kColumns[] = {
      L"Guid",      L"Name",        L"thumb",     L"localthumb", L"Path",     L"DownloadUrl", L"PreviewUrl",
      L"Price",     L"OriPrice",    L"ScaleMin",  L"ScaleMax",   L"ReleaseDate", L"Culture",  L"Version",
      L"CustomXml", L"Vendor",      L"Cata0",     L"Cata1",      L"Cata2",    L"LayoutID",    L"mapTemplateID",
      L"ProdTypes", L"Seq",         L"Id",        L"SubId",      L"SubType",  L"ModuleId",    L"ActiveId",
      L"DownloadNum", L"Orientation", L"PageNum", L"IsDownload", L"IsPackage", L"Status"};
  // Texts take indexes 0 to 21 and numbers 22 to 33, so the first number, Seq, is read from index
  // 22. The order in kColumns must match the two pointer lists below.
  constexpr size_t kFirstInt = 22;
  const ColumnReader columns(rs.get(), kColumns);
  const size_t before = out.size();
  for (; !rs->IsEOF(); rs->MoveNext()) {
    tagTemplateRow row;
    std::wstring* const texts[] = {&row.Guid,      &row.Name,     &row.thumb,    &row.localthumb,
                                   &row.Path,      &row.DownloadUrl, &row.PreviewUrl, &row.Price,
                                   &row.OriPrice,  &row.ScaleMin, &row.ScaleMax, &row.ReleaseDate,
                                   &row.Culture,   &row.Version,  &row.CustomXml, &row.Vendor,
                                   &row.Cata0,     &row.Cata1,    &row.Cata2,    &row.LayoutID,
                                   &row.mapTemplateID, &row.ProdTypes};
    int32_t* const ints[] = {&row.Seq,        &row.Id,          &row.SubId,   &row.SubType,
                             &row.ModuleId,   &row.ActiveId,    &row.DownloadNum, &row.Orientation,
                             &row.PageNum,    &row.IsDownload,  &row.IsPackage, &row.Status};
    // Catches a column added to only one list, but not two entries swapped: it compares counts, 22
    // texts and 12 numbers against 34 names.
    static_assert(std::size(texts) == kFirstInt && kFirstInt + std::size(ints) == std::size(kColumns));
    for (size_t k = 0; k < std::size(texts); ++k) columns.Text(k, *texts[k]);
    for (size_t k = 0; k < std::size(ints); ++k) columns.Int(kFirstInt + k, *ints[k]);
    out.push_back(std::move(row));
  }
  return static_cast<int>(out.size() - before);
}

int CTabTemplate::FindByDownloadUrl(const std::wstring& url, tagTemplateRow& out) {
  std::vector<tagTemplateRow> rows;
  ReadRecords(SqlText(L"Select * from %s where %s=?", {kTemplate, L"DownloadUrl"}), {url}, rows);
  if (rows.empty()) return 0;
  out = rows.front();
  return 1;
}

// A row whose pair of Id and SubId is not stored keeps the Seq it came with.
void CTabTemplate::FillSeq(std::vector<tagTemplateRow>& rows, int mode) {
  if (rows.empty()) return;
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db || mode == 1) return;
  const std::wstring sql = SqlText(L"Select %s from %s where %s=? and %s =? ", {L"Seq", kTemplate, L"Id", L"SubId"});
  for (tagTemplateRow& row : rows) {
    GxPtr<IGXRecordset> rs = QueryBound(db, sql, {row.Id, row.SubId});
    if (rs && !rs->IsEOF()) ReadInt(rs.get(), L"Seq", row.Seq);
  }
}
