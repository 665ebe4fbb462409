/*
 * Stores one thumbnail per file name in tblThumbInfo and reads it back, either into raw buffers or
 * as a CDbFileThumb record. Reads and writes start with TableDb, which creates the table if need
 * be when it meets a new database connection. Both Put methods go through WriteRow under CDbLock.
 * A host can group its calls between BeginTrans and CommitTrans, and its thread keeps the lock in
 * between. Blob memory comes from malloc, so whoever ends up owning it gives it back with free.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Clock.h"
#include "platform/lumo/Lumo.h"
#include "tools/DbTools.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"

using namespace pz4db;

namespace {

constexpr wchar_t kThumbTable[] = L"tblThumbInfo";
constexpr int kNameChars = 260;
// The engine's answer to a commit without a transaction.
constexpr int32_t kNoTransaction = 21;

IGXDatabase* Db() { return CPz4DbMgr::Instance().GetDatabase(); }

// Outer transactions the host opened on this thread through BeginTrans.
thread_local int t_hostTransactions = 0;

// The blob of a column in new malloc memory; null for an empty one.
unsigned char* ReadBlob(IGXRecordset* rs, const wchar_t* column, int32_t& size) {
  size = 0;
  // A first call without a buffer asks for the length alone, the second fills memory of that
  // length. The ways out that return null also set size to 0, so the two agree.
  if (rs->GetBlob(column, nullptr, &size) < 0 || size <= 0) {
    size = 0;
    return nullptr;
  }
  auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (!bytes) {
    size = 0;
    return nullptr;
  }
  rs->GetBlob(column, bytes, &size);
  return bytes;
}

// Writes one row, replacing the file's stored one so that a changed file
// gets its new thumbnail.
void WriteRow(IGXStatement* st, const wchar_t* name, const unsigned char* time, const unsigned char* bytes,
              int32_t size, int32_t type) {
  // Replacing works through the primary key on fileName. The four values follow the column order
  // of the create statement in TableDb, and the bind indexes count from 0.
  if (st->Prepare(SqlText(L"insert or replace into %s values(?,?,?,?)", {kThumbTable}).c_str()) < 0) return;
  st->BindText(0, name);
  st->BindBlob(1, time, 8);
  st->BindBlob(2, bytes ? bytes : reinterpret_cast<const unsigned char*>(""), bytes ? size : 0);
  st->BindInt(3, type);
  st->Step();
}

}  // namespace

// ---- The tool ----

CPz4ThumbDbTool::CPz4ThumbDbTool() { TableDb(); }

IGXDatabase* CPz4ThumbDbTool::TableDb() {
  IGXDatabase* db = Db();
  // A connection seen before is answered without taking the lock; one with a different pointer is
  // probed for the table again.
  if (!db || m_checked.load() == db) return db;
  CDbLock lock;
  m_checked = db;
  GxPtr<IGXRecordset> probe;
  db->Query(SqlText(L"select * from  %s limit 1", {kThumbTable}).c_str(), probe.put());
  if (probe) return db;
  // Table and index together, so that no file is left with one and not the other.
  CDbTransaction* tx = new CDbTransaction(db);
  if (db->Execute(SqlText(L"create table %s ( %s PRIMARY KEY NOT NULL, %s, %s, %s )",
                          {kThumbTable, L"fileName", L"lastMdData", L"thumbBin", L"datatype"})
                      .c_str()) == 0)
    db->Execute(SqlText(L"create index indexFileName on %s(%s)", {kThumbTable, L"fileName"}).c_str());
  tx->Release();
  return db;
}

// lastMdData must have room for 8 bytes. *bytes is malloc memory that passes to the caller, to be
// released with free. It and *size are written just when a non-empty blob is found, so a caller
// presets them.
int32_t CPz4ThumbDbTool::GetThumb(const wchar_t* fileName, unsigned char* lastMdData, unsigned char** bytes,
                                  int32_t* size, int32_t* type) {
  IGXDatabase* db = TableDb();
  if (!db || !fileName) return 0;
  GxPtr<IGXRecordset> rs =
      QueryBound(db, L"select * from  tblThumbInfo where fileName=?", {std::wstring(fileName)});
  if (!rs || rs->IsEOF()) return 0;
  if (lastMdData) {
    int32_t eight = 8;
    rs->GetBlob(L"lastMdData", lastMdData, &eight);
  }
  int32_t n = 0;
  unsigned char* data = ReadBlob(rs.get(), L"thumbBin", n);
  if (data && bytes && size) {
    *bytes = data;
    *size = n;
  } else {
    std::free(data);
  }
  if (type) ReadInt(rs.get(), L"datatype", *type);
  return 1;
}

int32_t CPz4ThumbDbTool::QueryFileThumb(const wchar_t* fileName, IDbFileThumb** out) {
  IGXDatabase* db = TableDb();
  if (!db || !fileName || !out) return 0;
  GxPtr<IGXRecordset> rs =
      QueryBound(db, SqlText(L"select * from %s where %s=?", {kThumbTable, L"fileName"}), {std::wstring(fileName)});
  if (!rs || rs->IsEOF()) return 0;
  auto* record = new CDbFileThumb;
  record->SetFileName(fileName);
  int32_t n = 0;
  unsigned char* data = ReadBlob(rs.get(), L"thumbBin", n);
  // The record takes the buffer over and frees it later; the record itself passes to the caller.
  record->SetThumbData(data, n);
  int32_t type = 0;
  ReadInt(rs.get(), L"datatype", type);
  record->SetDataType(type);
  *out = record;
  return 1;
}

void CPz4ThumbDbTool::PutThumb(const wchar_t* fileName, const unsigned char* lastMdData, const unsigned char* bytes,
                               const int32_t* size, int32_t type) {
  if (!fileName) return;
  IGXDatabase* db = TableDb();
  if (!db) return;
  CDbLock lock;
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return;
  unsigned char time[8] = {};
  if (lastMdData) std::memcpy(time, lastMdData, 8);
  WriteRow(st.get(), fileName, time, bytes, size ? *size : 0, type);
}

void CPz4ThumbDbTool::PutFileThumb(IDbFileThumb** items, int32_t count) {
  if (!items || count <= 0) return;
  IGXDatabase* db = TableDb();
  if (!db) return;
  CDbLock lock;
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return;
  // One time for the whole batch, little-endian FILETIME: 100 ns since 1601, UTC.
  const uint64_t now = zx::FileTimeNow();
  unsigned char time[8];
  // Lowest byte first: a value of 0x0102 gives time[0] = 2 and time[1] = 1.
  for (int b = 0; b < 8; ++b) time[b] = static_cast<unsigned char>(now >> (8 * b));
  CDbTransaction* tx = new CDbTransaction(db);
  for (int32_t k = 0; k < count; ++k) {
    IDbFileThumb* item = items[k];
    if (!item) continue;
    unsigned char* bytes = nullptr;
    const int32_t size = item->GetThumbData(&bytes);
    wchar_t name[kNameChars] = {};
    item->GetFileName(name);
    WriteRow(st.get(), name, time, bytes, size, item->GetDataType());
  }
  tx->Release();
}

int32_t CPz4ThumbDbTool::BeginTrans() {
  IGXDatabase* db = TableDb();
  if (!db) return 0;
  // Held until the matching CommitTrans of this thread.
  CDbLock::Enter();
  const int32_t rc = db->BeginTrans();
  // On failure the lock is left at once, since the count stays as it was and CommitTrans would not
  // leave it.
  if (rc != 0) {
    CDbLock::Leave();
    return rc;
  }
  ++t_hostTransactions;
  return rc;
}

int32_t CPz4ThumbDbTool::CommitTrans() {
  IGXDatabase* db = Db();
  if (!db) return 0;
  // A commit without this thread's BeginTrans would end another's transaction.
  if (t_hostTransactions == 0) return kNoTransaction;
  const int32_t rc = db->CommitTrans();
  // The count and the lock go back whatever the commit answers, so one successful BeginTrans is
  // matched by one Leave.
  --t_hostTransactions;
  CDbLock::Leave();
  return rc;
}

// ---- One record ----

CDbFileThumb::~CDbFileThumb() { std::free(m_bytes); }

// Returns the full length even when the copy is cut: a name of 300 characters puts 259 in the
// buffer and answers 300. The buffer must hold 260 wide characters, terminator included.
int32_t CDbFileThumb::GetFileName(wchar_t* buffer) {
  if (!buffer) return 0;
  const size_t n = std::min<size_t>(m_name.size(), kNameChars - 1);
  std::wmemcpy(buffer, m_name.c_str(), n);
  buffer[n] = 0;
  return static_cast<int32_t>(m_name.size());
}

int32_t CDbFileThumb::GetThumbData(unsigned char** out) {
  if (out) *out = m_bytes;
  return m_size;
}

// Takes over bytes, which must come from malloc. Passing the pointer already held does not free
// it, and the cleared width and height make GetThumbSize measure anew.
void CDbFileThumb::SetThumbData(unsigned char* bytes, int32_t size) {
  if (bytes != m_bytes) std::free(m_bytes);
  m_bytes = bytes;
  m_size = bytes ? size : 0;
  m_width = m_height = 0;
}

SIZE* CDbFileThumb::GetThumbSize(SIZE* out) {
  if (!out) return out;
  // Measured on first demand and then kept. Type 2 has its width at byte 4 and its height at byte
  // 8, hence at least 12 bytes; type 1 is an image that Lumo opens to learn its size; other types
  // stay 0 x 0.
  if (m_bytes && m_width <= 0 && m_height <= 0) {
    if (m_type == 2) {
      // A record too short to hold both words answers 0 x 0.
      if (m_size >= 12) {
        std::memcpy(&m_width, m_bytes + 4, 4);
        std::memcpy(&m_height, m_bytes + 8, 4);
      }
    } else if (m_type == 1 && m_size > 0) {
      if (_FILESTREAM* stream = CreateMemoryStream(m_bytes, 0, static_cast<unsigned int>(m_size))) {
        LUMO_IMAGE_INFO info{};
        info.size = sizeof(info);
        info.version = 1;
        LumoImageReader* reader =
            lumoIOOpenImage(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), stream, &info, 1, 0);
        if (reader) {
          m_width = info.width;
          m_height = info.height;
          // The reader works on the stream and the stream on m_bytes, so the reader is closed
          // before the stream is destroyed.
          lumoIOCloseImage(reader);
        }
        DestroyMemoryStream(stream);
      }
    }
  }
  out->cx = m_width;
  out->cy = m_height;
  return out;
}
