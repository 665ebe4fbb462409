// The scripted stand-in of the content browser (see StandIn.h).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Folders.h"
#include "platform/StandInScript.h"
#include "platform/Text.h"
#include "platform/pz4cb/Pz4CB.h"
#include "platform/pz4cb/StandIn.h"
#include "zxpz4cbstandin_export.h"

namespace {

using namespace pz4cb;

struct Script {
  int create = 1, service = 1, query = 1, items = 1, entry = 1, ready = 1, fetch = 0, object = 1;
  bool anyGuid = true;
  std::wstring guid;
};

// Guards the script and log globals below. It is not recursive and Log takes it, so nothing may
// call Log while holding it.
std::mutex g_lock;
bool g_scriptSet = false;
std::string g_scriptText;
std::string g_log;

// Does nothing when run; its address tells ModuleFolder which loaded module to look beside for
// pz4cb.script.
void AnchorOfThisModule() {}

// The log belongs to the module, not to an instance, so lines of successive instances follow one
// another in call order.
void Log(const std::string& line) {
  std::lock_guard lock(g_lock);
  g_log += line;
  g_log += '\n';
}

// Null is written bare, which keeps it apart from a quoted text "null". A newline becomes a space
// so that one call stays one log line; a"b is logged as "a\"b".
std::string Quote(const wchar_t* text) {
  if (!text) return "null";
  std::string out = "\"";
  for (char c : zx::WideToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? ' ' : c;
  }
  return out + "\"";
}

// Starts from the defaults and lets the pairs override them in order, so the last of two equal
// keys wins and unknown keys do nothing. Numbers go through atoi, which gives 0 for text that is
// no number: "create=yes" therefore turns creation off.
Script ParseScript() {
  std::string text;
  {
    // The text is copied under the lock and the lock released, so reading and parsing the script
    // does not hold up logging.
    std::lock_guard lock(g_lock);
    if (g_scriptSet) text = g_scriptText;
  }
  Script s;
  const auto pairs = zx::ReadStandInScript(
      std::move(text), "ZX_PZ4CB_SCRIPT",
      zx::ModuleFolder(reinterpret_cast<const void*>(&AnchorOfThisModule)) / "pz4cb.script");
  for (const auto& [key, value] : pairs) {
    const int number = std::atoi(value.c_str());
    if (key == "create") s.create = number;
    else if (key == "service") s.service = number;
    else if (key == "query") s.query = number;
    else if (key == "items") s.items = number;
    else if (key == "entry") s.entry = number;
    else if (key == "ready") s.ready = number;
    else if (key == "fetch") s.fetch = number;
    else if (key == "object") s.object = number;
    else if (key == "guid") {
      // The presence of the key turns matching on, whatever its value.
      s.anyGuid = false;
      s.guid = zx::Utf8ToWide(value);
    }
  }
  return s;
}

// Reference counting shared by every object of the stand-in; each logs its
// last release under its name.
template <class Base>
class Counted : public Base {
 public:
  explicit Counted(const char* name) : name_(name) {}
  // Must be virtual: Release deletes through this base, and the interfaces' own destructors are
  // protected and not virtual.
  virtual ~Counted() = default;
  uint32_t AddRef() override { return ++count_; }
  uint32_t Release() override {
    // The new count is kept in a local because count_ is gone after the delete. The atomic
    // decrement lets just one thread see zero.
    const uint32_t left = --count_;
    if (left == 0) {
      Log(std::string("Destroyed ") + name_);
      delete this;
    }
    return left;
  }

 protected:
  // Answers IUnknown and the one interface passed as `own`. Success adds a reference that the
  // caller must release; a refusal clears the pointer.
  HRESULT Answer(const IID& iid, void** out, const IID& own) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == own) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Starts at one, the reference of whoever made the object. That is why new objects are handed
  // out below without an AddRef.
  std::atomic<uint32_t> count_{1};
  const char* name_;
};

class ContentObject final : public Counted<IUnknown> {
 public:
  ContentObject() : Counted("content") {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
};

class Entry final : public Counted<IContentEntry> {
 public:
  explicit Entry(Script script) : Counted("item"), s_(std::move(script)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    // The request is logged before the script is consulted, so a refused one shows in the log too.
    // With entry=0 the item still answers IUnknown.
    if (iid == IID_IContentEntry) {
      Log("Item.QueryInterface IContentEntry");
      if (!s_.entry) {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
      }
    }
    return Answer(iid, out, IID_IContentEntry);
  }
  int32_t IsReady() override {
    Log("IsReady");
    return s_.ready;
  }
  int32_t Fetch(int32_t a, int32_t b, int32_t c) override {
    Log("Fetch " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    return s_.fetch;
  }
  // Makes a new object on each call; the caller owns its first reference, and its release logs
  // "Destroyed content".
  IUnknown* GetContentObject() override {
    Log("GetContentObject");
    return s_.object ? new ContentObject : nullptr;
  }

 private:
  Script s_;
};

class Query final : public Counted<IContentQuery> {
 public:
  Query() : Counted("query") {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return Answer(iid, out, IID_IContentQuery); }
  int32_t SetIntCondition(int32_t which, int32_t value) override {
    Log("SetIntCondition " + std::to_string(which) + " " + std::to_string(value));
    return 1;
  }
  int32_t SetStringCondition(int32_t which, const wchar_t* value) override {
    Log("SetStringCondition " + std::to_string(which) + " " + Quote(value));
    // Condition 11 is the one RunQuery compares with the script's guid; the others are logged and
    // dropped. Null is stored as empty text, since a wstring cannot be built from null.
    if (which == 11) guid_ = value ? value : L"";
    return 1;
  }
  std::wstring guid_;
};

class Service final : public Counted<IContentService> {
 public:
  explicit Service(Script script) : Counted("service"), s_(std::move(script)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return Answer(iid, out, IID_IContentService); }
  int32_t RunQuery(IContentQuery* query, IUnknown** items, int32_t capacity) override {
    // The cast relies on the query being one that Browser::QueryInterface made; another
    // implementation of IContentQuery must not be passed.
    const std::wstring guid = query ? static_cast<Query*>(query)->guid_ : L"";
    int32_t n = 0;
    // Stops at the smaller of the script's count and the capacity: items=3 with capacity 2 puts
    // two items and returns 2. Slots beyond the returned count are left as they were.
    if (query && items && (s_.anyGuid || guid == s_.guid))
      for (; n < s_.items && n < capacity; ++n) items[n] = static_cast<IContentEntry*>(new Entry(s_));
    Log("RunQuery " + std::to_string(n));
    return n;
  }

 private:
  Script s_;
};

class Browser final : public Counted<IContentBrowser> {
 public:
  explicit Browser(Script script) : Counted("instance"), s_(std::move(script)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Service and query are separate new objects, not other faces of this one: each request makes
    // another, with its own count and no hold on the browser. The service takes a copy of the
    // script.
    if (iid == IID_IContentService) {
      Log("QueryInterface IContentService");
      if (!s_.service) return E_NOINTERFACE;
      *out = static_cast<IContentService*>(new Service(s_));
      return S_OK;
    }
    if (iid == IID_IContentQuery) {
      Log("QueryInterface IContentQuery");
      if (!s_.query) return E_NOINTERFACE;
      *out = static_cast<IContentQuery*>(new Query);
      return S_OK;
    }
    return Answer(iid, out, IID_IUnknown);
  }
  int32_t Start(void* reserved) override {
    Log(std::string("Start ") + (reserved ? "pointer" : "null"));
    return 1;
  }

 private:
  Script s_;
};

}  // namespace

extern "C" ZXPZ4CBSTANDIN_EXPORT int32_t fnCreateCBInst(IContentBrowser** out) {
  Log("fnCreateCBInst");
  if (!out) return 0;
  // Read anew for each instance, which then keeps its copy, so a script set later affects only
  // instances made after it.
  const Script s = ParseScript();
  *out = s.create ? new Browser(s) : nullptr;
  return *out ? 1 : 0;
}

// The text is copied, so the caller may free it afterwards. Null drops the set script and goes
// back to the file.
extern "C" ZXPZ4CBSTANDIN_EXPORT void ZxPz4CBStandIn_SetScript(const char* text) {
  std::lock_guard lock(g_lock);
  g_scriptSet = text != nullptr;
  g_scriptText = text ? text : "";
}

extern "C" ZXPZ4CBSTANDIN_EXPORT size_t ZxPz4CBStandIn_GetLog(char* buffer, size_t size) {
  std::lock_guard lock(g_lock);
  if (buffer && size > 0) {
    // One byte is kept for the terminator. A log of 10 bytes read with size 4 gives 3 bytes and a
    // terminator, and still returns 10, so a caller can ask with a null buffer first and then
    // allocate the length plus one.
    const size_t n = std::min(g_log.size(), size - 1);
    std::memcpy(buffer, g_log.data(), n);
    buffer[n] = '\0';
  }
  return g_log.size();
}
