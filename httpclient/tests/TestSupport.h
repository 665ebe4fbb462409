// Helpers shared by the request tests: handle ownership, a progress recorder
// and a request fixture against the loopback server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "httpclient/Webmule.h"
#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"

namespace webmule::testing {

// Closes a handle of the library when it goes.
class Handle {
 public:
  Handle(HttpHandle h = nullptr) : h_(h) {}
  ~Handle() { CloseHandle(h_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(HttpHandle h) {
    CloseHandle(h_);
    h_ = h;
    return *this;
  }
  HttpHandle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HttpHandle h_;
};

using Stage = std::pair<int32_t, int32_t>;

// Records every progress report; answers 0 (cancel) at the chosen stage.
struct ProgressLog {
  std::mutex mutex;
  std::vector<Stage> stages;
  int32_t cancelAtStage = 0;
  std::function<void(int32_t, int32_t)> onReport;

  static int32_t Proc(void* user, int32_t stage, int32_t value) {
    auto* log = static_cast<ProgressLog*>(user);
    {
      std::lock_guard lock(log->mutex);
      log->stages.emplace_back(stage, value);
    }
    if (log->onReport) log->onReport(stage, value);
    return stage == log->cancelAtStage ? 0 : 1;
  }
  std::vector<Stage> Stages() {
    std::lock_guard lock(mutex);
    return stages;
  }
  // The reports of one stage, in order.
  std::vector<int32_t> Values(int32_t stage) {
    std::vector<int32_t> out;
    for (auto [s, v] : Stages())
      if (s == stage) out.push_back(v);
    return out;
  }
};

// A rooted test with a plain loopback server and TLS settings restored after it.
class RequestTest : public zx::testing::RootedTest {
 protected:
  void TearDown() override {
    zx::ClearTlsSettingsOverride();
    RootedTest::TearDown();
  }

  // A request to the plain server.
  HttpHandle Make(const wchar_t* path, int32_t method = eHttpGet, int32_t content = eHttpContentNone,
                  int32_t receiver = eHttpReceiverMemory, const wchar_t* file = nullptr, ProgressLog* log = nullptr,
                  uint32_t flags = 0) {
    return CreatRequestWithPort(L"127.0.0.1", path, 0, server.port(), method, content, receiver, file,
                                log ? &ProgressLog::Proc : nullptr, log, flags);
  }

  static std::string Body(HttpHandle response) {
    uint32_t n = 0;
    const char* p = GetMemContentPtr(response, &n);
    return p ? std::string(p, n) : std::string();
  }

  zx::testing::TestHttpServer server;
};

// A pattern that shows where a byte came from.
inline std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char('a' + (i * 7 + i / 4096) % 26);
  return s;
}

}  // namespace webmule::testing
