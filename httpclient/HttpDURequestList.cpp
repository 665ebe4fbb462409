/*
 * Keeps the ordered list of download requests in memory and mirrors it in an XML file. Load turns
 * each stored element into a request and refuses one whose numbers or pieces don't fit together;
 * Save rebuilds the whole document from the list, while UpdateInPlace rereads the file and changes
 * a single entry. The list's lock guards the requests and the last id, and is taken again by
 * nested calls, so it has to be recursive. Each file record has its own lock for its pieces and
 * progress; where both are needed, the list's lock comes first.
 */
#include "HttpDURequestList.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/DebugOutput.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace webmule {
namespace {

// ---- libxml2 in RAII ----

struct DocDeleter {
  // Frees the document with every node linked into it, so node pointers taken from a Doc are dead
  // once it goes out of scope.
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Strings that libxml2 hands out come from its own allocator and must go back through xmlFree, not
// delete or free.
struct XmlCharDeleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;

// libxml2 strings are unsigned UTF-8 bytes; this only changes the pointer type, so the text must
// already be UTF-8 and outlive the call it is passed to.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The function-local static makes the initialisation run once even when several threads arrive
// together; later calls cost only a check.
void InitXml() {
  static const bool once = [] {
    xmlInitParser();
    return true;
  }();
  (void)once;
}

// The list file is our own, but it is still read with the network and
// external entities off.
Doc ParseFile(const fs::path& path) {
  // A file that is missing, unreadable or empty ends up as no bytes and gives a null document. The
  // upper limit is there because xmlReadMemory takes the length as an int.
  const std::string bytes = zx::ReadWholeFile(path).value_or(std::string());
  if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return nullptr;
  InitXml();
  // The file name passed here only labels the document inside the parser; the content comes from
  // the bytes alone.
  return Doc(xmlReadMemory(bytes.data(), int(bytes.size()), "requestlist.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Indented XML has whitespace text nodes between its elements, so loops over children need this
// test before they treat a node as an entry. Without a name it accepts any element; a null node is
// simply no match.
bool IsElement(const xmlNode* node, const char* name = nullptr) {
  return node && node->type == XML_ELEMENT_NODE && (!name || xmlStrcmp(node->name, X(name)) == 0);
}

// Looks at direct children only and returns the first match; the parent must not be null.
xmlNode* FirstChild(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent->children; n; n = n->next)
    if (IsElement(n, name)) return n;
  return nullptr;
}

// An attribute's text, or nullopt when absent.
std::optional<std::string> Attribute(xmlNode* node, const char* name) {
  // xmlGetProp returns an allocated copy, which XmlText frees. An attribute that is present but
  // empty gives an empty string, not nullopt.
  XmlText value(xmlGetProp(node, X(name)));
  if (!value) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value.get()));
}

// Leading digits with an optional sign, as the list has always been read:
// text that is not a number reads as 0. Nullopt when the digits do not fit
// 64 bits, so that such a value is refused rather than cut.
std::optional<int64_t> CheckedNumber(std::string_view text) {
  // Parsing stops at the first character that is not a digit: " -5" gives -5, "12abc" gives 12,
  // and "abc" or a lone "-" gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the signed value never overflows. With 922337203685477580 read
    // so far, a next digit of 7 just fits, while 8 is refused. The sign is applied afterwards, so
    // the lowest 64-bit value is refused too.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// For callers that need no distinction: digits that overflow read as 0, just like text that is not
// a number.
int64_t Number(std::string_view text) { return CheckedNumber(text).value_or(0); }

// Reads an attribute that is present into `out`. False when its number does
// not fit `T` or lies outside [low, high]; `out` is then unchanged.
template <typename T>
bool ReadNumber(xmlNode* node, const char* name, T& out, int64_t low = std::numeric_limits<T>::min(),
                int64_t high = std::numeric_limits<T>::max()) {
  // An absent attribute counts as success and leaves the caller's default in place. The default
  // bounds are the limits of T, so the cast below cannot cut the value; callers narrow them, as
  // with 0 to 100 for the progress.
  auto text = Attribute(node, name);
  if (!text) return true;
  auto value = CheckedNumber(*text);
  if (!value || *value < low || *value > high) return false;
  out = T(*value);
  return true;
}

std::wstring ChildText(xmlNode* parent, const char* name) {
  xmlNode* child = FirstChild(parent, name);
  if (!child) return {};
  XmlText text(xmlNodeGetContent(child));
  return text ? zx::Utf8ToWide(reinterpret_cast<const char*>(text.get())) : std::wstring();
}

// xmlSetProp replaces an attribute that exists and adds one that doesn't, so this serves both new
// entries and updates.
void SetNumber(xmlNode* node, const char* name, int64_t value) {
  xmlSetProp(node, X(name), X(std::to_string(value).c_str()));
}

void AddTextChild(xmlNode* parent, const char* name, std::wstring_view text) {
  // xmlNewTextChild escapes the text.
  xmlNewTextChild(parent, nullptr, X(name), X(zx::WideToUtf8(text).c_str()));
}

// Each old child is unlinked before it is freed; otherwise the node would still point at freed
// memory and the loop would read it. The new text is stored raw and escaped when the document is
// written out.
void SetText(xmlNode* node, std::wstring_view text) {
  while (node->children) {
    xmlNode* child = node->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  xmlAddChild(node, xmlNewText(X(zx::WideToUtf8(text).c_str())));
}

// Replaces a "pieces" element's contents with the file record's pieces.
// Caller holds the file's lock.
void WritePieces(xmlNode* pieces, const CHttpDUFile& file) {
  // The count written here must equal the number of piece elements below, because ReadRequest
  // refuses a request where the two disagree.
  SetNumber(pieces, "num", int64_t(file.pieces.size()));
  SetNumber(pieces, "totalsize", file.totalSize);
  while (pieces->children) {
    xmlNode* child = pieces->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  for (const CHttpDUPiece& p : file.pieces) {
    xmlNode* piece = xmlNewChild(pieces, nullptr, X("piece"), nullptr);
    SetNumber(piece, "id", p.id);
    SetNumber(piece, "start", p.start);
    SetNumber(piece, "pos", p.pos);
    SetNumber(piece, "end", p.end);
    SetNumber(piece, "status", p.status);
  }
}

// The buffer belongs to libxml2 and is copied before XmlText frees it. An empty result means
// failure, and both callers then leave the list file as it was.
std::string Serialise(xmlDoc* doc) {
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 1);
  XmlText owned(memory);
  return memory && size > 0 ? std::string(reinterpret_cast<const char*>(memory), size_t(size)) : std::string();
}

// Whether the pieces describe the file consistently: each lies inside the
// file with its position inside it (one past the end once it is done), and
// together they cover the file once, as Split made them. Anything else
// would write outside the file, twice, or leave a hole that passes as done.
// Null when they do, else why not.
const char* PiecesProblem(const CHttpDUFile& file) {
  const std::vector<CHttpDUPiece>& pieces = file.pieces;
  // No pieces is a valid state: the request has not been split yet.
  if (pieces.empty()) return nullptr;
  for (const CHttpDUPiece& p : pieces) {
    if (p.start < 0 || p.end < p.start || p.end >= file.totalSize) return "a piece lies outside the file";
    // A position of end + 1 means the piece is complete. The sum cannot overflow, since the check
    // above has already put the end below the total size.
    if (p.pos < p.start || p.pos > p.end + 1) return "a piece's position lies outside it";
  }
  // The list writes pieces in file order; only a file edited by hand needs sorting.
  std::vector<const CHttpDUPiece*> order;
  // Sorts pointers rather than the pieces, so the record keeps the order in which they were read.
  order.reserve(pieces.size());
  for (const CHttpDUPiece& p : pieces) order.push_back(&p);
  auto byStart = [](const CHttpDUPiece* a, const CHttpDUPiece* b) { return a->start < b->start; };
  if (!std::is_sorted(order.begin(), order.end(), byStart)) std::sort(order.begin(), order.end(), byStart);
  // The first byte not yet covered. For a file of 10 bytes with pieces 0-2, 3-5 and 6-9 it goes 0,
  // 3, 6, 10 and ends equal to the size. A second piece starting at 2 would overlap; one starting
  // at 4 would leave a gap.
  int64_t next = 0;
  for (const CHttpDUPiece* p : order) {
    if (p->start < next) return "pieces overlap";
    if (p->start > next) return "the pieces leave a gap";
    next = p->end + 1;
  }
  if (next != file.totalSize) return "the pieces do not reach the end of the file";
  return nullptr;
}

// One "request" element, or null with `why` set when it must not be loaded
// (no ID is not worth a word). Nothing is created on disk: a request stored
// without a target gets one when it is resumed.
std::shared_ptr<CHttpDURequest> ReadRequest(xmlNode* node, const char*& why) {
  why = nullptr;
  auto id = Attribute(node, "ID");
  if (!id) return nullptr;
  auto request = std::make_shared<CHttpDURequest>();
  // Records the reason and yields the null result in one expression, so each check can return
  // directly.
  auto fail = [&why](const char* reason) -> std::shared_ptr<CHttpDURequest> {
    why = reason;
    return nullptr;
  };
  if (!ReadNumber(node, "ID", request->id)) return fail("its ID does not fit");
  request->appName = ChildText(node, "AppName");
  request->host = ChildText(node, "host");
  request->url = ChildText(node, "url");
  request->submitTime = ChildText(node, "submittime");
  int32_t secure = 0, check = 0;
  if (!ReadNumber(node, "bSecurity", secure) || !ReadNumber(node, "bUsingMD5Check", check))
    return fail("a flag does not fit");
  // Only exactly 1 switches a flag on; any other number that fits reads as off.
  request->secure = secure == 1 ? 1 : 0;
  request->md5Check = check == 1 ? 1 : 0;
  if (request->md5Check) request->md5 = ChildText(node, "MD5");

  auto file = std::make_shared<CHttpDUFile>(zx::PathFromStored(ChildText(node, "installfile")));
  // These defaults hold when the attributes are absent; the status of 1 is also what Restart sets.
  int32_t status = 1, progress = 0;
  if (!ReadNumber(node, "status", status)) return fail("its status does not fit");
  if (!ReadNumber(node, "progress", progress, 0, 100)) return fail("its progress is not a percentage");
  if (!ReadNumber(node, "size", file->downloaded, 0)) return fail("its size does not fit");
  file->status = status;
  file->progress = progress;
  int32_t count = 0;
  if (xmlNode* pieces = FirstChild(node, "pieces")) {
    if (!ReadNumber(pieces, "num", count, 0) || !ReadNumber(pieces, "totalsize", file->totalSize, 0))
      return fail("its piece count or total size does not fit");
    std::unordered_set<int32_t> ids;
    for (xmlNode* p = pieces->children; p; p = p->next) {
      if (!IsElement(p, "piece")) continue;
      CHttpDUPiece piece;
      if (!ReadNumber(p, "id", piece.id) || !ReadNumber(p, "start", piece.start) || !ReadNumber(p, "pos", piece.pos) ||
          !ReadNumber(p, "end", piece.end) || !ReadNumber(p, "status", piece.status))
        return fail("a piece's numbers do not fit");
      // Skipped pieces still count in the stored number. With num="3" and ids 1, 2 and 2, only two
      // pieces are kept, so the comparison below refuses the whole request instead of loading it
      // with a piece missing.
      if (piece.id == 0 || !ids.insert(piece.id).second) continue;
      // The unfinished count is not stored in the file; it is rebuilt here from the status of each
      // piece.
      if (piece.status != ePieceFinished) ++file->unfinished;
      file->pieces.push_back(piece);
    }
  }
  if (size_t(count) != file->pieces.size()) return fail("its piece count disagrees with its pieces");
  if (file->downloaded > file->totalSize) return fail("more is downloaded than the file holds");
  if (const char* problem = PiecesProblem(*file)) return fail(problem);
  request->file = std::move(file);
  return request;
}

}  // namespace

// ---- CHttpDUFile ----

void CHttpDUFile::Split(int64_t size) {
  // Takes no lock and leaves the total size to the caller. A size of zero or less leaves the file
  // without pieces.
  pieces.clear();
  unfinished = 0;
  if (size <= 0) return;
  // One piece per full unit of size, but at least one, so a file smaller than the unit still gets
  // a piece, and at most the maximum.
  const int64_t n = std::clamp<int64_t>(size / kPieceUnit, 1, kMaxPieces);
  const int64_t each = size / n;
  for (int64_t i = 0; i < n; ++i) {
    CHttpDUPiece p;
    p.id = int32_t(i + 1);
    p.start = i * each;
    // The last piece takes the remainder of the division. For 10 bytes in 3 pieces each is 3 long,
    // giving 0-2, 3-5 and 6-9. Ends are inclusive.
    p.end = i + 1 == n ? size - 1 : (i + 1) * each - 1;
    p.pos = p.start;
    pieces.push_back(p);
  }
  unfinished = int32_t(n);
}

// Forgets all progress but keeps the target path, so a new attempt writes to the same file. Split
// must run again before there are pieces to work on.
void CHttpDUFile::Restart() {
  pieces.clear();
  unfinished = 0;
  totalSize = 0;
  downloaded = 0;
  progress = 0;
  status = 1;
}

// Can be called without the lock, and Save does call it while holding it. The acquire load pairs
// with the release store in EnsureTarget: whoever sees the flag set also sees the finished path.
// Until then it returns an empty string.
const std::wstring& CHttpDUFile::path() const {
  static const std::wstring none;
  return named_.load(std::memory_order_acquire) ? path_ : none;
}

// The flag is checked again under the lock so that two threads arriving together create only one
// temporary file. The path is written before the flag is set, and not changed here afterwards, so
// references from path() stay good. After a failure a later call tries again.
bool CHttpDUFile::EnsureTarget() {
  if (named_.load(std::memory_order_acquire)) return true;
  std::lock_guard guard(lock);
  if (named_.load(std::memory_order_relaxed)) return true;
  std::wstring target = NewTemporaryTarget();
  if (target.empty()) return false;
  path_ = std::move(target);
  named_.store(true, std::memory_order_release);
  return true;
}

// The pointer leads into the piece vector, so it is valid only until Split or Restart changes it.
// Unlike CountPieces, this takes no lock; the caller must hold it while using the piece.
CHttpDUPiece* CHttpDUFile::Find(int32_t id) {
  for (CHttpDUPiece& p : pieces)
    if (p.id == id) return &p;
  return nullptr;
}

int32_t CHttpDUFile::CountPieces(int32_t which) const {
  std::lock_guard guard(lock);
  return int32_t(
      std::count_if(pieces.begin(), pieces.end(), [which](const CHttpDUPiece& p) { return p.status == which; }));
}

// ---- The list ----

bool CHttpDURequestList::Add(std::shared_ptr<CHttpDURequest> request) {
  // Refuses a null request, id 0 and an id already in the list, and then leaves the list
  // unchanged. On success the id becomes the point from which NextId counts on.
  std::lock_guard guard(lock_);
  if (!request || request->id == 0) return false;
  for (const auto& r : requests_)
    if (r->id == request->id) return false;
  lastId_ = request->id;
  requests_.push_back(std::move(request));
  return true;
}

std::shared_ptr<CHttpDURequest> CHttpDURequestList::Find(int32_t id) const {
  std::lock_guard guard(lock_);
  for (const auto& r : requests_)
    if (r->id == id) return r;
  return nullptr;
}

// Only the list's reference is given up; the request goes to the caller, and other holders can
// keep using it.
std::shared_ptr<CHttpDURequest> CHttpDURequestList::Remove(int32_t id) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(requests_.begin(), requests_.end(), [id](const auto& r) { return r->id == id; });
  if (it == requests_.end()) return nullptr;
  auto request = std::move(*it);
  requests_.erase(it);
  return request;
}

// Resetting the last id makes numbering begin at 1 again.
void CHttpDURequestList::Clear() {
  std::lock_guard guard(lock_);
  requests_.clear();
  lastId_ = 0;
}

int32_t CHttpDURequestList::NextId() const {
  std::lock_guard guard(lock_);
  // Ids follow the last one added; one still in use (loaded out of order) is skipped.
  int32_t id = lastId_;
  for (;;) {
    // Wraps to 1 after the largest id, and also when a loaded id was negative, so 0 is never
    // handed out. With last id 5 and 6 still in use, the result is 7.
    id = id >= INT32_MAX || id < 0 ? 1 : id + 1;
    bool used = std::any_of(requests_.begin(), requests_.end(), [id](const auto& r) { return r->id == id; });
    if (!used) return id;
  }
}

// Holds the lock across both calls, so no other thread can be given the same id between choosing
// and adding it. The request must not be null, as its id is set first.
int32_t CHttpDURequestList::AddNew(const std::shared_ptr<CHttpDURequest>& request) {
  std::lock_guard guard(lock_);
  request->id = NextId();
  Add(request);
  return request->id;
}

// Copies the pointers, not the requests: callers can walk the result without the lock while the
// list changes, but the requests themselves are still shared.
std::vector<std::shared_ptr<CHttpDURequest>> CHttpDURequestList::Snapshot() const {
  std::lock_guard guard(lock_);
  return requests_;
}

size_t CHttpDURequestList::size() const {
  std::lock_guard guard(lock_);
  return requests_.size();
}

// Until a path is set, Load does nothing, and Save and UpdateInPlace return false.
void CHttpDURequestList::SetPath(fs::path path) {
  std::lock_guard guard(lock_);
  path_ = std::move(path);
}

fs::path CHttpDURequestList::path() const {
  std::lock_guard guard(lock_);
  return path_;
}

void CHttpDURequestList::Load() {
  // Reading and parsing happen before the list is locked, so other threads are not held up by the
  // disk. A missing file is normal and is passed over silently.
  const fs::path file = path();
  std::error_code ec;
  if (file.empty() || !fs::exists(file, ec)) return;
  Doc doc = ParseFile(file);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || !zx::EqualsNoCase(zx::Utf8ToWide(reinterpret_cast<const char*>(root->name)), L"requestlist")) {
    zx::DebugOutput(L"Webmule: the download list cannot be read; starting with an empty one");
    return;
  }
  std::vector<std::shared_ptr<CHttpDURequest>> loaded;
  // One refused request does not stop the others from loading; the reason goes to the debug
  // output.
  for (xmlNode* node = root->children; node; node = node->next) {
    if (!IsElement(node)) continue;
    const char* why = nullptr;
    if (auto request = ReadRequest(node, why)) {
      loaded.push_back(std::move(request));
    } else if (why) {
      zx::DebugOutput("Webmule: a request of the download list is left out: " + std::string(why));
    }
  }
  // As Add, without its search per request: a set of the ids seen.
  std::lock_guard guard(lock_);
  std::unordered_set<int32_t> ids;
  ids.reserve(requests_.size() + loaded.size());
  for (const auto& r : requests_) ids.insert(r->id);
  for (auto& r : loaded) {
    // Requests already in memory win over stored ones with the same id, and of two stored
    // duplicates the first is kept.
    if (r->id == 0 || !ids.insert(r->id).second) continue;
    lastId_ = r->id;
    requests_.push_back(std::move(r));
  }
}

bool CHttpDURequestList::Save(ListWrite how) {
  const fs::path file = path();
  if (file.empty()) return false;
  auto requests = Snapshot();
  if (requests.empty()) {
    // An empty list is stored as no file at all, so a file that is already gone counts as success.
    const int error = zx::Files().Remove(file);
    return error == 0 || error == ENOENT;
  }
  InitXml();
  Doc doc(xmlNewDoc(X("1.0")));
  if (!doc) return false;
  xmlNode* root = xmlNewNode(nullptr, X("requestlist"));
  xmlDocSetRootElement(doc.get(), root);
  {
    std::lock_guard guard(lock_);
    for (const auto& r : requests) {
      const CHttpDUFile& f = *r->file;
      // The record is locked while its numbers and pieces are written, so that an entry shows one
      // consistent moment of the download. Both locks are released before the document is
      // serialised and written to disk.
      std::lock_guard fileGuard(f.lock);
      xmlNode* node = xmlNewChild(root, nullptr, X("request"), nullptr);
      SetNumber(node, "ID", r->id);
      SetNumber(node, "status", f.status);
      SetNumber(node, "progress", f.progress);
      SetNumber(node, "size", f.downloaded);
      SetNumber(node, "bSecurity", r->secure);
      SetNumber(node, "bUsingMD5Check", r->md5Check);
      AddTextChild(node, "AppName", r->appName);
      AddTextChild(node, "submittime", r->submitTime);
      AddTextChild(node, "host", r->host);
      AddTextChild(node, "url", r->url);
      AddTextChild(node, "MD5", r->md5);
      AddTextChild(node, "installfile", f.path());
      WritePieces(xmlNewChild(node, nullptr, X("pieces"), nullptr), f);
    }
  }
  std::string bytes = Serialise(doc.get());
  if (bytes.empty()) return false;
  return zx::ReplaceFileAtomically(file, bytes, how == ListWrite::Durable ? zx::Flush::Yes : zx::Flush::No);
}

// Changes only the progress, status, digest and pieces of one stored entry; the other entries stay
// as the file has them. It never adds an entry: without a file, or without this id in it, the
// result is false.
bool CHttpDURequestList::UpdateInPlace(int32_t requestId, ListWrite how) {
  auto request = Find(requestId);
  const fs::path file = path();
  std::error_code ec;
  if (!request || file.empty() || !fs::exists(file, ec)) return false;
  Doc doc = ParseFile(file);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || !zx::EqualsNoCase(zx::Utf8ToWide(reinterpret_cast<const char*>(root->name)), L"requestlist"))
    return false;
  xmlNode* entry = nullptr;
  for (xmlNode* node = root->children; node && !entry; node = node->next) {
    if (!IsElement(node, "request")) continue;
    auto id = Attribute(node, "ID");
    // An ID that cannot be read counts as 0, which matches nothing here, because the list does not
    // accept requests with id 0.
    if (id && Number(*id) == requestId) entry = node;
  }
  if (!entry) return false;

  const CHttpDUFile& f = *request->file;
  {
    std::lock_guard guard(f.lock);
    SetNumber(entry, "size", f.downloaded);
    SetNumber(entry, "progress", f.progress);
    SetNumber(entry, "status", f.status);
    // An empty digest leaves the stored one in place instead of erasing it.
    if (!f.md5.empty())
      if (xmlNode* md5 = FirstChild(entry, "MD5")) SetText(md5, f.md5);
    // The pieces are written whole: after a restart their number and sizes
    // may differ from what the file held.
    xmlNode* pieces = FirstChild(entry, "pieces");
    if (!pieces) pieces = xmlNewChild(entry, nullptr, X("pieces"), nullptr);
    WritePieces(pieces, f);
  }
  std::string bytes = Serialise(doc.get());
  if (bytes.empty()) return false;
  return zx::ReplaceFileAtomically(file, bytes, how == ListWrite::Durable ? zx::Flush::Yes : zx::Flush::No);
}

// ---- Files and folders ----

fs::path InstallTempFolder() {
  // Creates the folder when needed; one that already exists is no error. An empty path means it
  // could not be had, and both callers pass that on as their own empty result.
  fs::path folder = zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix" / "InstallTemp";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return {};
  return folder;
}

fs::path RequestListPath(const wchar_t* appName, const wchar_t* name) {
  fs::path folder = InstallTempFolder();
  if (folder.empty()) return {};
  // Null and empty names are treated alike. "A" and "B" give AB_DR.xml; with both empty the shared
  // default name is used.
  std::wstring app = appName ? appName : L"", list = name ? name : L"";
  if (app.empty() && list.empty()) return folder / "DownloadRequest.xml";
  return folder / zx::ToPath(app + list + L"_DR.xml");
}

std::wstring NewTemporaryTarget() {
  fs::path folder = InstallTempFolder();
  if (folder.empty()) return {};
  std::string name = (folder / "swgXXXXXX.tmp").string();
  // Replaces the X's in the buffer with a unique name and creates the file in the same step, so no
  // other caller can get that name. The 4 is the length of the ".tmp" suffix to be kept. The empty
  // file stays on disk to hold the name.
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return {};
  ::close(fd);
  return zx::FromPath(fs::path(name));
}

}  // namespace webmule
