/*
 * Simulates a content site by registering one handler for its upload, registration and share paths
 * on a PrintServiceSim. Each handler passes the exchange to the shared State, which checks it,
 * records it and builds an XML reply from the configured answers. Tests set those answers
 * beforehand and read the recorded posts, counters and stored share bytes afterwards. One mutex
 * guards all of this and is let go while a request is held or delayed, so other requests can
 * proceed meanwhile.
 */
#include "testing/WebText.h"
#include "testing/ContentSiteSim.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <optional>
#include <thread>

namespace zx::testing {
namespace {

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Empty items are kept: "a=1&" yields a second pair with an empty key and value. Only a wholly
// empty query yields nothing.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> values;
  size_t from = 0;
  while (from <= query.size() && !query.empty()) {
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(from, end - from);
    const size_t eq = pair.find('=');
    values.emplace_back(PercentDecode(pair.substr(0, eq)), eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1)));
    from = end + 1;
  }
  return values;
}

std::string Doc(const std::string& inner) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Result>" + inner + "</Result>\n"; }

}  // namespace

// Returns the first match; a missing key and an empty value look the same to the caller.
std::string ContentPost::Value(const std::string& key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}

// Posts and paths grow together under the lock, so equal indexes describe the same request.
// Handlers share ownership of this state while they run.
struct ContentSiteSim::State {
  mutable std::mutex lock;
  std::condition_variable filesReleased;
  bool released = false;
  ContentSiteAnswers answers;
  std::vector<ContentPost> posts;
  std::vector<std::string> paths;
  std::map<std::string, std::string> held;
  int blocks = 0, files = 0, completions = 0, registrations = 0;

  std::optional<std::string> Answer(const SimExchange& ex) {
    ContentPost post{ex.path, ParseQuery(ex.query), ex.request};
    std::unique_lock hold(lock);
    const ContentSiteAnswers a = answers;  // a copy: the lock is let go while waiting
    std::string logged = ex.path;
    std::optional<std::string> reply;
    const bool isFile = ex.path == kPaper || ex.path == kTemplateFile || ex.path == kPhotoFile || ex.path == kWallpaperFile;
    // The digest is compared as text, so FileMd5 must be in lower-case hex. Requests that are not
    // file uploads pass automatically.
    bool digestOk = !isFile || post.Value("FileMd5") == Md5Hex(ex.request);
    if (!digestOk) logged += " md5-mismatch";
    // Counts from 1 and includes mismatched uploads. Wallpaper files get 0, so neither failFiles
    // nor slowFiles applies to them, though holdFiles does.
    const int fileNumber = isFile && ex.path != kWallpaperFile ? ++files : 0;
    if (fileNumber && a.failFiles.count(fileNumber)) {
      digestOk = false;
      logged += " refused";
    }
    bool loggedEarly = false;
    // Recorded before waiting, so a test can see the upload while its client is blocked. The wait
    // frees the lock and gives up after a minute, after which the request is answered normally.
    if (isFile && a.holdFiles && !released) {
      posts.push_back(post);
      paths.push_back(logged);
      loggedEarly = true;
      filesReleased.wait_for(hold, std::chrono::minutes(1), [this] { return released; });
    }
    if (!loggedEarly && fileNumber && a.slowFiles.count(fileNumber)) {
      // Logged on arrival: a client may be gone before the answer.
      posts.push_back(post);
      paths.push_back(logged);
      loggedEarly = true;
      hold.unlock();
      std::this_thread::sleep_for(a.fileDelay);
      hold.lock();
    }
    if (ex.path == kThemeXml || ex.path == kTemplateXml) {
      const int number = ++registrations;
      // A limit of 0 applies the code to every registration. With a limit of 2, the first two get
      // registrationCode and the third gets 0; theme and template registrations share the count.
      const int code = a.registrationCodeUpTo == 0 || number <= a.registrationCodeUpTo ? a.registrationCode : 0;
      reply = Doc("<Code SeqID=\"7\">" + std::to_string(code) + "</Code>");
    } else if (ex.path == kPaper || ex.path == kTemplateFile) {
      reply = Doc("<Code>" + std::to_string(digestOk ? a.fileCode : -1) + "</Code>");
    } else if (ex.path == kPhotoXml) {
      reply = Doc("<Code PhotoID=\"" + std::to_string(a.photoId) + "\">" + std::to_string(a.photoCode) + "</Code>");
    } else if (ex.path == kPhotoFile) {
      reply = Doc("<Code>" + std::to_string(digestOk ? a.fileCode : -1) + "</Code>");
    } else if (ex.path == kWallpaperXml) {
      reply = a.wallpaperReply;
    } else if (ex.path == kWallpaperFile) {
      reply = digestOk ? a.wallpaperReply : Doc("<code>1</code>");
    } else if (ex.path == kShareCreate) {
      reply = Doc("<Code>" + std::to_string(a.shareCreateCode) + "</Code><OrderId>" + a.shareOrderId + "</OrderId>");
    } else if (ex.path == kShareSize) {
      // Asking about an unknown name creates an empty entry, so the reply gives size 0 and the MD5
      // of no bytes.
      const std::string& bytes = held[post.Value("FileName")];
      reply = Doc("<size>" + std::to_string(bytes.size()) + "</size><MD5>" + Md5Hex(bytes) + "</MD5>");
    } else if (ex.path == kShareBlock) {
      const int number = ++blocks;
      // A refused block leaves the reply unset and the stored bytes untouched.
      if (a.failBlocks.count(number)) {
        logged += " refused";
      } else if (std::to_string(ex.request.size()) == post.Value("PackageSize")) {
        std::string& bytes = held[post.Value("FileName")];
        // The first block replaces whatever was stored and later ones append, so arrival order
        // matters: blocks of 4 and 3 bytes leave 7.
        if (post.Value("IsFirst") == "1") bytes = ex.request;
        else bytes += ex.request;
        reply = Doc("<Code>0</Code>");
      } else {
        reply = Doc("<Code>-1</Code>");
      }
      // The block is already stored and counted here but not yet recorded, so BlocksSeen can run
      // ahead of Posts during the delay.
      if (a.blockDelay.count()) {
        const auto delay = a.blockDelay;
        hold.unlock();
        std::this_thread::sleep_for(delay);
        hold.lock();
      }
    } else if (ex.path == kShareComplete) {
      ++completions;
      reply = Doc("<Code>" + std::to_string(a.shareCompleteCode) + "</Code>");
    }
    if (!loggedEarly) {
      posts.push_back(std::move(post));
      paths.push_back(logged);
    }
    return reply;
  }
};

ContentSiteSim::ContentSiteSim(PrintServiceSim& sim) : m_state(std::make_shared<State>()) {
  // The weak pointer lets the handlers stay registered after this object is gone; they then return
  // no answer. A call in progress keeps the state alive through its own shared pointer.
  std::weak_ptr<State> weak = m_state;
  for (const char* path : {kThemeXml, kPaper, kTemplateXml, kTemplateFile, kPhotoXml, kPhotoFile, kWallpaperXml,
                           kWallpaperFile, kShareCreate, kShareBlock, kShareSize, kShareComplete})
    sim.HandleAnyBody(path, [weak](const SimExchange& ex) -> std::optional<std::string> {
      auto state = weak.lock();
      return state ? state->Answer(ex) : std::nullopt;
    });
}

// Wakes held uploads so they don't sit out the rest of their minute.
ContentSiteSim::~ContentSiteSim() { ReleaseFiles(); }

void ContentSiteSim::ReleaseFiles() {
  {
    std::lock_guard hold(m_state->lock);
    // Nothing sets this back to false, so uploads arriving later are not held either, whatever
    // holdFiles says.
    m_state->released = true;
  }
  m_state->filesReleased.notify_all();
}

// Requests that already took their copy keep the old answers. The counters are not reset, so
// numbers in failFiles or failBlocks still count from construction.
void ContentSiteSim::SetAnswers(ContentSiteAnswers answers) {
  std::lock_guard hold(m_state->lock);
  m_state->answers = std::move(answers);
}

std::vector<ContentPost> ContentSiteSim::Posts() const {
  std::lock_guard hold(m_state->lock);
  return m_state->posts;
}

std::vector<std::string> ContentSiteSim::Paths() const {
  std::lock_guard hold(m_state->lock);
  return m_state->paths;
}

std::string ContentSiteSim::Held(const std::string& fileName) const {
  std::lock_guard hold(m_state->lock);
  // Uses find rather than indexing, so that reading an unknown name adds no entry.
  auto it = m_state->held.find(fileName);
  return it == m_state->held.end() ? std::string() : it->second;
}

// Sets the bytes that a following block without IsFirst will extend, as when a partly sent file is
// resumed.
void ContentSiteSim::SetHeld(const std::string& fileName, std::string bytes) {
  std::lock_guard hold(m_state->lock);
  m_state->held[fileName] = std::move(bytes);
}

int ContentSiteSim::FilesSeen() const {
  std::lock_guard hold(m_state->lock);
  return m_state->files;
}

// Includes blocks that were refused or had the wrong size.
int ContentSiteSim::BlocksSeen() const {
  std::lock_guard hold(m_state->lock);
  return m_state->blocks;
}

int ContentSiteSim::Completions() const {
  std::lock_guard hold(m_state->lock);
  return m_state->completions;
}

}  // namespace zx::testing
