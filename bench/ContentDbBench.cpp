// The content database beside the SQLite C API running the same statements
// on the same schema: materials with three tags each written in transactions
// of 1,000, then a tag-filter query over two parents read row by row.
// Prints each time and the ratio C API time / our time (1.0: as fast), and
// the writes' peak memory for a small and a large run.
//
//   contentdb_bench [materials]   (default 100000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "core/Pz4DbMgr.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "tables/TabMaterial.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TagFilterQuery.h"
#include "util/Pz4Dll.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Stores the same generated materials and tags through the table classes and through hand-prepared
// SQLite statements, then times one tag query on each database. Material and TagsOf depend only on
// the index, so both sides receive equal rows. The writes must come before the queries, which read
// what the writes left behind. Afterwards main clears the data folder and repeats our writes in
// forked children to read their peak memory.
constexpr int kBatch = 1000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

tagMaterialRow Material(int i) {
  tagMaterialRow row;
  // One-based, and equal to the object number i + 1 in the tag rows; the query joins materials to
  // tags through this value.
  row.Seq = i + 1;
  row.GUID = L"{" + std::to_wstring(1000000 + i) + L"-MATERIAL}";
  row.ObjType = 15;
  row.Layer = L"/content/materials/layer" + std::to_wstring(i) + L".png";
  row.Mask = L"/content/materials/mask" + std::to_wstring(i) + L".png";
  row.Preview = L"/content/materials/preview" + std::to_wstring(i) + L".jpg";
  row.Price = 1.5;
  row.Version = L"1.0";
  row.Date = L"2011-1-26";
  return row;
}

// Tags: group A 11..20 under parent 1, group B 21..30 under 2, group C 31..40 under 3.
std::vector<int> TagsOf(int i) { return {11 + i % 10, 21 + (i / 10) % 10, 31 + (i / 100) % 10}; }

// Tags 11 to 15 occur on half of the materials and tags 21 and 22 on a fifth; the third group is
// left unfiltered.
std::vector<tagTagItem> Selected() {
  std::vector<tagTagItem> tags;
  for (int id : {11, 12, 13, 14, 15}) tags.push_back({id, 1, 0, {}, {}, {}, 0});
  for (int id : {21, 22}) tags.push_back({id, 2, 0, {}, {}, {}, 0});
  return tags;
}

// ---- Ours ----

double WriteOurs(int count) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  CTabObjTagFilter* filter = CPz4DbMgr::Instance().GetTabContentFilter();
  // Building the rows falls inside the measured time here, as it does in WriteRaw.
  const auto start = Clock::now();
  // The last batch may be short: 2500 materials go in as 1000, 1000 and 500.
  for (int base = 0; base < count; base += kBatch) {
    std::vector<tagMaterialRow> rows;
    std::vector<tagObjTagRow> tags;
    for (int i = base; i < base + kBatch && i < count; ++i) {
      rows.push_back(Material(i));
      // The first field holds the structure's own size. For i = 123 the three rows link object 124
      // to tags 14, 23 and 32.
      for (int tag : TagsOf(i)) tags.push_back({static_cast<int32_t>(sizeof(tagObjTagRow)), 0, 0, i + 1, tag});
    }
    materials->AddMaterials(rows, 1);
    filter->AddRows(tags, 1);
  }
  return Seconds(start);
}

double QueryOurs(size_t& found) {
  const auto start = Clock::now();
  CTagFilterQuery query;
  query.SetTable(L"tblContentFilter");
  query.SetTags(Selected());
  std::wstring sub;
  std::vector<pz4db::Value> ids;
  query.BuildQuery(sub, ids);
  std::vector<tagMaterialRow> out;
  // BuildQuery's text goes in as the subquery and its values travel separately as bound
  // parameters, so the two must be passed on together.
  CPz4DbMgr::Instance().GetTabMaterial()->ReadRecords(L"select * from tblMaterial where Seq IN (" + sub + L")", ids, 0,
                                                      out);
  found = out.size();
  return Seconds(start);
}

// ---- The C API, same statements ----

struct Raw {
  sqlite3* db = nullptr;
  ~Raw() { sqlite3_close(db); }
  void Exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    return st;
  }
};

void Text(sqlite3_stmt* st, int index, const std::wstring& text) {
  const std::string utf8 = zx::WideToUtf8(text);
  // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is destroyed on
  // return while the statement runs later.
  sqlite3_bind_text(st, index, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void OpenRaw(Raw& raw, const fs::path& file) {
  sqlite3_open(file.c_str(), &raw.db);
  // In WAL mode with synchronous=NORMAL a commit does not wait for a disk sync, which weighs
  // heavily on the write time.
  raw.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  namespace s = pz4db::schema;
  for (const std::wstring& create : {s::CreateMaterial(), s::CreateObjTagFilter(s::kContentFilter)})
    raw.Exec(zx::WideToUtf8(create));
  // Only the indexes of the two tables created above can be made here; keeping them up to date is
  // part of the write cost.
  for (const s::IndexDef& index : s::kIndexes)
    if (index.table == s::kMaterial || index.table == s::kContentFilter) raw.Exec(zx::WideToUtf8(s::CreateIndex(index)));
}

double WriteRaw(Raw& raw, int count) {
  std::string columns, marks;
  // The column list fixes the parameter order, so the bind calls below must follow this array; a
  // column added there needs a bind at the same position.
  for (const wchar_t* column : pz4db::schema::kMaterialInsertColumns) {
    if (!columns.empty()) columns += ',';
    columns += zx::WideToUtf8(column);
    marks += marks.empty() ? "?" : ",?";
  }
  sqlite3_stmt* check = raw.Prepare("SELECT Status,CornerSpace,GUID FROM tblMaterial WHERE Seq=? LIMIT 1");
  sqlite3_stmt* insert = raw.Prepare("insert into tblMaterial(" + columns + ") values(" + marks + ")");
  sqlite3_stmt* stored = raw.Prepare("select * from  tblContentFilter where ObjID=? and TagID=?");
  sqlite3_stmt* add = raw.Prepare("insert into tblContentFilter values(?,?)");
  // The clock starts once the four statements are compiled, so the loop pays only for binding and
  // stepping.
  const auto start = Clock::now();
  for (int base = 0; base < count; base += kBatch) {
    // Takes the write lock at once; a single transaction then covers the batch's materials and
    // their tags.
    raw.Exec("BEGIN IMMEDIATE");
    for (int i = base; i < base + kBatch && i < count; ++i) {
      const tagMaterialRow r = Material(i);
      sqlite3_bind_int(check, 1, r.Seq);
      const bool exists = sqlite3_step(check) == SQLITE_ROW;
      // A stepped statement must be reset before it can be bound again, and an unfinished SELECT
      // would otherwise stay active into the COMMIT.
      sqlite3_reset(check);
      if (exists) continue;
      wchar_t price[64];
      // The price is bound as text in fixed notation, so 1.5 is sent as "1.500000".
      std::swprintf(price, 64, L"%f", r.Price);
      const std::wstring texts[] = {r.GUID, r.PGUID, r.Layer, r.Mask, r.Mask2};
      int p = 1;
      for (const auto& t : texts) Text(insert, p++, t);
      sqlite3_bind_int(insert, p++, r.PageIndex);
      sqlite3_bind_int(insert, p++, r.ObjIndex);
      Text(insert, p++, r.Corner);
      Text(insert, p++, r.Edge);
      sqlite3_bind_int(insert, p++, r.CornerSpace);
      Text(insert, p++, r.Preview);
      sqlite3_bind_int(insert, p++, r.ObjType);
      for (const auto* t : {&r.Color, &r.ColorAttribute, &r.ChinesePaintingInfo, &r.TlbFile}) Text(insert, p++, *t);
      sqlite3_bind_int(insert, p++, r.Tiled);
      for (const auto* t : {&r.Basicframeinfo, &r.ColorCgInfo, &r.CustomXml, &r.Url}) Text(insert, p++, *t);
      Text(insert, p++, price);
      sqlite3_bind_int(insert, p++, r.Status);
      Text(insert, p++, r.Version);
      Text(insert, p++, r.SupportModIDs);
      sqlite3_bind_int(insert, p++, r.Seq);
      for (const auto* t : {&r.lLayer, &r.sLayer, &r.lMask, &r.sMask, &r.lMask2, &r.sMask2}) Text(insert, p++, *t);
      sqlite3_bind_int(insert, p++, r.IsOnlyInTemplate);
      Text(insert, p++, r.Auther);
      Text(insert, p++, r.Date);
      sqlite3_step(insert);
      // Reset keeps the old bindings, which is harmless since every parameter is bound afresh for
      // the next row.
      sqlite3_reset(insert);
    }
    for (int i = base; i < base + kBatch && i < count; ++i) {
      for (int tag : TagsOf(i)) {
        sqlite3_bind_int(stored, 1, i + 1);
        sqlite3_bind_int(stored, 2, tag);
        const bool there = sqlite3_step(stored) == SQLITE_ROW;
        sqlite3_reset(stored);
        if (there) continue;
        sqlite3_bind_int(add, 1, i + 1);
        sqlite3_bind_int(add, 2, tag);
        sqlite3_step(add);
        sqlite3_reset(add);
      }
    }
    raw.Exec("COMMIT");
  }
  const double seconds = Seconds(start);
  for (sqlite3_stmt* st : {check, insert, stored, add}) sqlite3_finalize(st);
  return seconds;
}

double QueryRaw(Raw& raw, size_t& found) {
  const auto start = Clock::now();
  CTagFilterQuery query;  // the same text: building it is a string join on both sides
  query.SetTable(L"tblContentFilter");
  query.SetTags(Selected());
  std::wstring sub;
  std::vector<pz4db::Value> ids;
  query.BuildQuery(sub, ids);
  sqlite3_stmt* st = raw.Prepare("select * from tblMaterial where Seq IN (" + zx::WideToUtf8(sub) + ")");
  // SQLite numbers parameters from 1, hence i + 1. std::get throws if a value holds anything but
  // an int32_t.
  for (size_t i = 0; i < ids.size(); ++i)
    sqlite3_bind_int(st, static_cast<int>(i + 1), std::get<int32_t>(ids[i]));
  struct Row {
    int seq = 0;
    std::vector<std::string> texts;
  };
  std::vector<Row> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
      // Every column is fetched, so the cost of reading whole rows is counted; of the integers
      // only the last one read stays in seq.
      if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
        row.seq = sqlite3_column_int(st, i);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        // The text pointer is valid only until the next step, so the string is copied; a NULL
        // column becomes an empty string.
        row.texts.emplace_back(text ? text : "");
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  found = rows.size();
  return Seconds(start);
}

long PeakKiB(int count) {
  const pid_t pid = ::fork();
  // The child leaves through _exit, which skips exit handlers and does not flush output buffers
  // inherited from the parent, so no result line is printed twice.
  if (pid == 0) {
    WriteOurs(count);
    DbUnInit();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  // Linux reports this peak in KiB, for the one child that was waited for.
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The process number in the name keeps runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("contentdb_bench." + std::to_string(::getpid()));
  fs::create_directories(root / "app");
  ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
  const fs::path engine = ZX_BENCH_ENGINE, layer = ZX_BENCH_ENGINE_LAYER;
  // The engine and its layer are linked into the app folder before that folder is set as the root
  // path and the first database call is made.
  fs::create_symlink(engine, root / "app" / engine.filename());
  fs::create_symlink(layer, root / "app" / layer.filename());
  Pz4DllSetExeRootPath(zx::Utf8ToWide((root / "app").string()).c_str());

  Raw raw;
  OpenRaw(raw, root / "raw.db");
  const double writeRaw = WriteRaw(raw, count);
  const double writeOurs = WriteOurs(count);
  size_t foundRaw = 0, foundOurs = 0;
  const double queryRaw = QueryRaw(raw, foundRaw);
  const double queryOurs = QueryOurs(foundOurs);
  DbUnInit();
  // The ratio divides the C API's time by ours, so a value above 1 means ours was faster. Each
  // material has three tags, hence 3 * count filter rows.
  std::printf("writes: Pz4DB %.3f s  C API %.3f s  ratio %.2f  (%d materials, %d filter rows)\n", writeOurs, writeRaw,
              writeRaw / writeOurs, count, 3 * count);
  std::printf("query:  Pz4DB %.3f s  C API %.3f s  ratio %.2f  (%zu / %zu rows)\n", queryOurs, queryRaw,
              queryRaw / queryOurs, foundOurs, foundRaw);

  // Removed before each child runs, so that it does not meet the rows of an earlier run, whose Seq
  // values would be the same.
  fs::remove_all(root / "AppData");
  // A tenth of the rows serves as the yardstick: if both peaks are close, memory does not grow
  // with the number of materials.
  const long small = PeakKiB(count / 10);
  fs::remove_all(root / "AppData");
  const long large = PeakKiB(count);
  std::printf("writes' peak memory: %d items %ld KiB, %d items %ld KiB\n", count / 10, small, count, large);
  fs::remove_all(root);
  return 0;
}
