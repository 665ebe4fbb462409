// The scripted stand-in of the checkout plug-in (see StandIn.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/StandInScript.h"
#include "platform/Text.h"
#include "platform/checkout/CheckOutProcess.h"
#include "platform/checkout/StandIn.h"
#include "platform/curl/CurlSupport.h"
#include "zxcheckoutstandin_export.h"

namespace {

// The initial values are the answers for keys that a script leaves out.
struct Script {
  int initialize = 1;
  int hasOrder = 0;
  bool hasReply = false;
  std::string reply;
  int post = -1;  // -1: post unless a reply is scripted
  std::vector<std::pair<int32_t, intptr_t>> events;
  int run = 0;
  int postResult = 0;
  std::wstring account, text2, text3;
  int value = 0;
  std::map<int, std::wstring> stateTexts;
};

// Guards the script and the log below, which all objects of this module share. It is not
// recursive, so Log must not be called while it is held.
std::mutex g_lock;
bool g_scriptSet = false;
std::string g_scriptText;
std::string g_log;

// Only a backslash followed by n is special; any other backslash passes through, also one at the
// end. The backslash itself has no escape: two of them and an n give a backslash and a line break.
std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Does nothing when called; its address lies inside this library, which is what ParseScript hands
// to ModuleFolder.
void AnchorOfThisModule() {}

Script ParseScript() {
  std::string text;
  {
    // The script is copied under the lock, which is released before any file is read.
    std::lock_guard lock(g_lock);
    if (g_scriptSet) text = g_scriptText;
  }
  Script s;
  const auto pairs = zx::ReadStandInScript(
      std::move(text), "ZX_CHECKOUT_SCRIPT",
      zx::ModuleFolder(reinterpret_cast<const void*>(&AnchorOfThisModule)) / "checkout.script");
  for (const auto& [key, raw] : pairs) {
    const std::string value = Unescape(raw);
    // Converted for every key, though only the numeric ones use it; text without leading digits
    // gives 0.
    const int number = std::atoi(value.c_str());
    if (key == "initialize") s.initialize = number;
    else if (key == "hasorder") s.hasOrder = number;
    else if (key == "reply") { s.reply = value; s.hasReply = true; }
    else if (key == "post") s.post = number;
    else if (key == "event") {
      // For "1283:5" atoi stops at the colon, so the code is 1283 and the value 5. Without a colon
      // the value is 0. Events add up, while a repeated single-value key overwrites the earlier
      // one.
      const size_t colon = value.find(':');
      const intptr_t v = colon == std::string::npos ? 0 : std::strtoll(value.c_str() + colon + 1, nullptr, 10);
      s.events.emplace_back(number, v);
    }
    else if (key == "run") s.run = number;
    else if (key == "post.result") s.postResult = number;
    else if (key == "account") s.account = zx::Utf8ToWide(value);
    else if (key == "text2") s.text2 = zx::Utf8ToWide(value);
    else if (key == "text3") s.text3 = zx::Utf8ToWide(value);
    else if (key == "value") s.value = number;
    else if (key.rfind("statetext.", 0) == 0) s.stateTexts[std::atoi(key.c_str() + 10)] = zx::Utf8ToWide(value);
  }
  return s;
}

// Escaping line breaks keeps each log entry on one line, which a test relies on when it splits the
// log.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// A null pointer is logged as a bare null, distinct from the quoted text "null".
std::string Quote(const wchar_t* text) { return text ? Quote(zx::WideToUtf8(text)) : std::string("null"); }

void Log(const std::string& line) {
  std::lock_guard lock(g_lock);
  g_log += line;
  g_log += '\n';
}

// Lengths count wchar_t units with the terminator. For "abc" a length of 3 returns 1 and writes
// back 4; a second call with room for 4 copies the text and returns 0. A null length returns 1
// with nothing written.
int32_t CopyOut(const std::wstring& text, wchar_t* buffer, unsigned* length) {
  if (!length) return 1;
  const size_t needed = text.size() + 1;
  int32_t result = 1;
  if (buffer && *length >= needed) {
    std::memcpy(buffer, text.c_str(), needed * sizeof(wchar_t));
    result = 0;
  }
  *length = static_cast<unsigned>(needed);
  return result;
}

// curl may call this several times for one answer, so the pieces are appended. Returning anything
// but the byte count received would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// POSTs the body; the answer's body, or nothing when the exchange failed.
bool PostTo(const std::wstring& url, const char* data, int32_t length, std::string& answer) {
  if (!zx::curl::GlobalInit()) return false;
  zx::curl::Easy easy(curl_easy_init());
  if (!easy) return false;
  const std::string address = zx::WideToUtf8(url);
  curl_easy_setopt(easy.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  // curl keeps this pointer instead of copying the body, so the data must stay valid until the
  // transfer ends.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, data ? data : "");
  // The explicit size lets the body contain zero bytes; without it curl would measure the text
  // with strlen.
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(data ? length : 0));
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 60L);
  // Looks unused but must stay in scope: it keeps the memory alive that curl reads certificates
  // from during the transfer.
  const auto bundle = zx::curl::VerifyPeer(easy.get(), zx::CurrentTlsSettings());
  long status = 0;
  if (curl_easy_perform(easy.get()) != CURLE_OK) return false;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error status counts as failure even though its body may already be in the answer; Run
  // then stores no reply.
  return status >= 200 && status < 300;
}

// One scripted plug-in object. Calls from the host are logged and answered from m_script, which
// stays at its defaults until Initialize or GetStateText parses a script. Its lifetime is by
// reference count alone: the destructor is private and Release deletes the object.
class CStandInCheckOut final : public ICheckOutProcess {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    // Held in a local because the member is gone once the object has deleted itself.
    const uint32_t n = --m_refs;
    if (n == 0) {
      Log("Destroyed");
      delete this;
    }
    return n;
  }
  int32_t QueryInterface(const GUID*, void** out) override {
    if (!out) return static_cast<int32_t>(0x81000002u);
    return static_cast<int32_t>(0x81000001u);
  }
  int32_t Initialize() override {
    // The script is read here and not at creation, so a test can still set it after creating the
    // object. A script set later has no effect on this object until Initialize runs again.
    m_script = ParseScript();
    m_initialised = true;
    Log("Initialize");
    return m_script.initialize;
  }
  int32_t SetHostObject(intptr_t host) override {
    Log("SetHostObject " + std::to_string(host));
    return 0;
  }
  int32_t NotifyOrderSaved() override {
    Log("NotifyOrderSaved");
    return 0;
  }
  int32_t SetUIFolder(const wchar_t* folder) override {
    Log("SetUIFolder " + Quote(folder));
    return 0;
  }
  int32_t SetLanguage(const wchar_t* language) override {
    Log("SetLanguage " + Quote(language));
    return 0;
  }
  int32_t SetReplyBuffer(char** text, int32_t* size) override {
    Log(std::string("SetReplyBuffer ") + (text ? "text" : "null") + " " + (size ? "size" : "null"));
    // The host's own locations are kept, not their contents. They must outlive any Run, which
    // writes through them.
    m_replyText = text;
    m_replySize = size;
    return 0;
  }
  int32_t SetCallback(CheckOutProcessCallback callback, void* context) override {
    Log(std::string("SetCallback ") + (callback ? "callback" : "null") + " " + (context ? "context" : "null"));
    m_callback = callback;
    m_context = context;
    return 0;
  }
  int32_t SetHostObject2(intptr_t host) override {
    Log("SetHostObject2 " + std::to_string(host));
    return 0;
  }
  // Works in a fixed order: obtain a reply, store it, fire the events, return the scripted result.
  // A failed post is logged but neither stops the events nor changes the result.
  int32_t Run(const wchar_t* url, int32_t hasData, const char* data, int32_t length) override {
    Log("Run " + Quote(url) + " " + std::to_string(hasData) + " " +
        (data && length > 0 ? Quote(std::string_view(data, static_cast<size_t>(length))) : std::string("null")) +
        " " + std::to_string(length));
    std::string reply;
    bool haveReply = false;
    // A scripted reply wins while post is unset (-1) or 0. With post=1 the body is sent even if a
    // reply is scripted. With no scripted reply, unset means post, and post=0 leaves the host
    // without a new reply.
    if (m_script.hasReply && m_script.post != 1) {
      reply = m_script.reply;
      haveReply = true;
    } else if (m_script.post != 0 && url) {
      haveReply = PostTo(url, hasData ? data : nullptr, length, reply);
      Log(haveReply ? "Posted " + std::to_string(reply.size()) : std::string("PostFailed"));
    }
    // Stored before the events, so that a callback handling CHECKOUT_SUBMIT_OK can already read
    // the answer.
    if (haveReply) StoreReply(reply);
    for (const auto& [code, value] : m_script.events) {
      // Tested before each event because a callback may itself clear the callback through
      // SetCallback.
      if (!m_callback) break;
      // Called without g_lock held, so the host may call back into this object, which logs.
      const int32_t r = m_callback(code, value, m_context);
      Log("Event " + std::to_string(code) + " " + std::to_string(value) + " -> " + std::to_string(r));
    }
    return m_script.run;
  }
  int32_t Close() override {
    Log("Close");
    return 0;
  }
  int32_t HasOrder() override {
    Log("HasOrder");
    return m_script.hasOrder;
  }
  int32_t GetStateText(int32_t state, wchar_t* buffer, unsigned* length) override {
    Log("GetStateText " + std::to_string(state) + " " + (length ? std::to_string(*length) : std::string("null")));
    if (!m_initialised) m_script = ParseScript();  // a caller that never initialises
    m_initialised = true;
    const auto it = m_script.stateTexts.find(state);
    return CopyOut(it != m_script.stateTexts.end() ? it->second : L"state " + std::to_wstring(state), buffer, length);
  }
  // Sends nothing: the body goes to the log and the scripted result is returned.
  int32_t Post(int32_t hasData, const char* data, int32_t length) override {
    Log("Post " + std::to_string(hasData) + " " +
        (data && length > 0 ? Quote(std::string_view(data, static_cast<size_t>(length))) : std::string("null")) +
        " " + std::to_string(length));
    return m_script.postResult;
  }
  int32_t PostEx(int32_t hasData, const char* data, int32_t length) override {
    Log("PostEx " + std::to_string(hasData) + " " + std::to_string(length));
    return m_script.postResult;
  }
  int32_t GetAccount(wchar_t* buffer, unsigned* length) override {
    Log("GetAccount");
    return CopyOut(m_script.account, buffer, length);
  }
  int32_t GetText2(wchar_t* buffer, unsigned* length) override {
    Log("GetText2");
    return CopyOut(m_script.text2, buffer, length);
  }
  int32_t GetText3(wchar_t* buffer, unsigned* length) override {
    Log("GetText3");
    return CopyOut(m_script.text3, buffer, length);
  }
  int32_t GetValue() override {
    Log("GetValue");
    return m_script.value;
  }

 private:
  ~CStandInCheckOut() = default;

  void StoreReply(const std::string& reply) {
    if (!m_replyText) return;
    // Allocated with malloc because the host releases the last reply with free. The extra byte
    // holds the terminator, which the reported size leaves out.
    char* copy = static_cast<char*>(std::malloc(reply.size() + 1));
    if (!copy) return;
    std::memcpy(copy, reply.data(), reply.size());
    copy[reply.size()] = '\0';
    // Freed only once the new copy exists, so a failed allocation leaves the earlier reply in
    // place. The host's pointer must therefore start as null or as memory from malloc.
    std::free(*m_replyText);
    *m_replyText = copy;
    if (m_replySize) *m_replySize = static_cast<int32_t>(reply.size());
  }

  uint32_t m_refs = 0;
  Script m_script;
  bool m_initialised = false;
  char** m_replyText = nullptr;
  int32_t* m_replySize = nullptr;
  CheckOutProcessCallback m_callback = nullptr;
  void* m_context = nullptr;
};

}  // namespace

extern "C" ZXCHECKOUTSTANDIN_EXPORT int32_t Create_CheckOutProcess(ICheckOutProcess** out) {
  if (!out) return 1;
  auto* object = new CStandInCheckOut();
  // The count starts at zero; this is the one reference that the caller receives and must release.
  object->AddRef();
  *out = object;
  Log("Create_CheckOutProcess");
  return 0;
}

// A null script resets the stand-in for the next test of the same process:
// no script and an empty log.
extern "C" ZXCHECKOUTSTANDIN_EXPORT void ZxCheckOutStandIn_SetScript(const char* text) {
  std::lock_guard lock(g_lock);
  g_scriptSet = text != nullptr;
  g_scriptText = text ? text : "";
  if (text == nullptr) g_log.clear();
}

// Returns the full log length without the terminator, whatever was copied, so a null buffer asks
// for the size. With a log of 10 bytes and a buffer of 8, 7 bytes and a terminator are copied and
// 10 is returned.
extern "C" ZXCHECKOUTSTANDIN_EXPORT size_t ZxCheckOutStandIn_GetLog(char* buffer, size_t size) {
  std::lock_guard lock(g_lock);
  if (buffer && size > 0) {
    const size_t n = std::min(size - 1, g_log.size());
    std::memcpy(buffer, g_log.data(), n);
    buffer[n] = '\0';
  }
  return g_log.size();
}
