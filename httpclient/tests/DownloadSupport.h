// Helpers shared by the download manager's tests: an event recorder that
// tests can wait on, a fixture with a loopback server on port 80 (the tests
// run in a network namespace of their own), and a look at the ranges asked for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "httpclient/Webmule.h"
#include "HttpDUManager.h"
#include "tests/TestSupport.h"
#include "platform/Folders.h"
#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"

namespace webmule::testing {

using namespace std::chrono_literals;

// Records every code the manager reports; `answer` decides what it answers
// (1 by default). Must outlive the downloads that report to it.
struct DownloadLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Stage> events;
  std::function<int32_t(int32_t, int32_t)> answer;

  static int32_t Proc(void* user, int32_t code, int32_t value) {
    auto* log = static_cast<DownloadLog*>(user);
    std::function<int32_t(int32_t, int32_t)> answer;
    {
      std::lock_guard lock(log->mutex);
      log->events.emplace_back(code, value);
      answer = log->answer;
    }
    log->changed.notify_all();
    return answer ? answer(code, value) : 1;
  }

  std::vector<Stage> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  bool WaitFor(const std::function<bool(const std::vector<Stage>&)>& done, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(events); });
  }
  // Waits for a code that ends a download (4, 101, 103, 104, 105); returns it, or 0.
  int32_t WaitForEnd(std::chrono::milliseconds timeout = 60s) {
    int32_t code = 0;
    WaitFor(
        [&](const std::vector<Stage>& e) {
          for (auto [c, v] : e)
            if (c == eHttpDUFinished || c == eHttpDUFailed || c >= eHttpDUNoDigest) code = c;
          return code != 0;
        },
        timeout);
    return code;
  }
  std::vector<int32_t> Codes() {
    std::vector<int32_t> out;
    for (auto [c, v] : Events()) out.push_back(c);
    return out;
  }
};

// Polls `done` until it holds or the time runs out.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Whether a file holds exactly `bytes` (read in large blocks: files here are big).
inline bool SameBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  size_t at = 0;
  while (in) {
    in.read(block.data(), std::streamsize(block.size()));
    size_t n = size_t(in.gcount());
    if (n == 0) break;
    if (at + n > bytes.size() || block.compare(0, n, bytes.substr(at, n)) != 0) return false;
    at += n;
  }
  return at == bytes.size();
}

// A requested range "bytes=a-b".
struct AskedRange {
  int64_t first = -1, last = -1;
  bool operator==(const AskedRange&) const = default;
  bool operator<(const AskedRange& o) const { return std::pair(first, last) < std::pair(o.first, o.last); }
};

inline std::optional<AskedRange> RangeOf(const zx::testing::LoggedRequest& r) {
  auto header = r.header("Range");
  if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
  AskedRange range;
  if (std::sscanf(header->c_str() + 6, "%ld-%ld", &range.first, &range.last) != 2) return std::nullopt;
  return range;
}

// The ranges asked for on `path`, in the order they arrived.
inline std::vector<AskedRange> RangesAsked(const zx::testing::TestHttpServer& server, const std::string& path) {
  std::vector<AskedRange> out;
  for (const auto& r : server.requests())
    if (r.path() == path)
      if (auto range = RangeOf(r)) out.push_back(*range);
  return out;
}

// A rooted test with the manager initialised and a plain server on port 80.
// Everything that downloads is stopped before the fixture's members go.
class DownloadTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    manager = HttpDUManagerInit(L"Test", nullptr);
  }
  void TearDown() override {
    Quiesce();
    for (int i = 0; i < 4; ++i) HttpDUManagerUninit(manager);
    zx::ClearTlsSettingsOverride();
    RootedTest::TearDown();
  }

  // Stops every download and waits until no worker thread runs, so that
  // nothing calls back into a test's locals any more.
  void Quiesce() {
    StopAllContactTask(0);
    EXPECT_TRUE(Eventually([] { return CHttpDUManager::Get().pool().running() == 0; }));
  }

  CHttpDUManager& Manager() { return CHttpDUManager::Get(); }

  int32_t Start(const std::wstring& path, const std::filesystem::path& target, int32_t md5Check = 0,
                const wchar_t* ifModifiedSince = nullptr, DownloadLog* to = nullptr) {
    std::wstring file = zx::FromPath(target);
    return HttpDownloadFileStart(manager, L"127.0.0.1", path.c_str(), 0, file.c_str(), L"Test", &DownloadLog::Proc,
                                 to ? to : &log, md5Check, ifModifiedSince, nullptr);
  }

  // The status of a persisted download's file.
  int32_t Status(int32_t requestId) {
    auto request = Manager().list().Find(requestId);
    return request && request->file ? request->file->status.load() : 0;
  }
  // Waits until the download has no task left running it.
  bool Settled(int32_t requestId) {
    return Eventually([&] {
      auto task = Manager().tasks().FindByRequest(requestId);
      return !task || !Manager().pool().HasWorkers(task->id);
    });
  }

  zx::testing::TestHttpServer server{zx::testing::TestHttpServer::Options{.port = 80}};
  DownloadLog log;
  HttpDUHandle manager = nullptr;
};

}  // namespace webmule::testing
