// The request engine: one HTTP exchange for ProcessRequest on the caller's
// thread, on one curl easy handle driven through a multi handle so that
// StopProcess from another thread ends it at once. Connections to a server
// are kept between exchanges (ConnectionCache.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HttpRequest.h"

typedef void CURL;
typedef void CURLM;

namespace webmule {

// Whether the HTTP stack could be initialised (once per process).
bool HttpAvailable();

// Stages and values as the callers have always seen them: 1/0 first; 2/5
// once the request head is out, 2/(5 + sent*share/size) after each body
// block but the last; 7/status; 2/(share + 7) before a 200 or 206 body;
// 3/1..99 while it is read; 4/100 at the end (4/0 for a 304); 101/0 on any
// failure, a cancel or a stop.
//
// Created, run and destroyed by ProcessRequest on one thread; Stop may be
// called from any other thread while the session exists.
class CHttpSession {
 public:
  // The most a reply head may take, interim and challenge replies included;
  // more fails the run. Real heads take a few KiB (large cookies some tens);
  // this bounds what a hostile server makes us hold, below curl's own
  // ceilings so that ours is the one that answers.
  static constexpr size_t kMaxHeaderBlock = 64 * 1024;

  explicit CHttpSession(CHttpRequest& request);
  ~CHttpSession();
  CHttpSession(const CHttpSession&) = delete;
  CHttpSession& operator=(const CHttpSession&) = delete;

  // 1 on success, 0 on failure (after reporting stage 101).
  int32_t Run();
  // Sets the stop flag and wakes the run, which then ends as a failure.
  void Stop();

 private:
  struct Curl;
  enum class Outcome { Running, Failed, Cancelled, HeadersOnlyDone };

  bool Report(int32_t stage, int32_t value);
  int32_t Fail();
  bool Setup();
  int32_t Transfer();
  void Touch();
  void HeadSent();

  // curl callbacks.
  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnSeek(void* self, int64_t offset, int origin);
  static int OnDebug(CURL* easy, int type, char* data, size_t size, void* self);
  static int OnPrereq(void* self, char* serverIp, char* localIp, int serverPort, int localPort);
  bool HeadersComplete(long status);
  bool Deliver(const char* data, size_t length);
  bool HandOver(const char* data, size_t length);

  CHttpRequest& request_;
  IHttpReceiver& receiver_;
  std::unique_ptr<Curl> curl_;
  std::mutex wakeGuard_;  // keeps the multi handle alive while Stop wakes it
  std::atomic<bool> stop_{false};

  // What the receiver asked for.
  int32_t share_ = 80;
  uint32_t timeoutMs_ = 0;
  bool headersOnly_ = false;
  bool serverAuth_ = false;  // credentials were given, so curl may answer a challenge
  bool proxyAuth_ = false;

  // Sending.
  uint32_t bodySize_ = 0;
  uint32_t sent_ = 0;
  bool headSent_ = false;
  int unanswered_ = 0;  // times the request went out since the last reply head

  // Receiving.
  std::string headerBlock_;
  size_t headerBytes_ = 0;  // of every head of the exchange
  int status_ = 0;          // of the status line last read
  bool finalHeaders_ = false;
  bool readingBody_ = false;
  bool notModified_ = false;
  uint64_t contentLength_ = 0;
  uint64_t received_ = 0;
  double percent_ = 0;
  double step_ = 0;
  int32_t lastPercent_ = 0;
  char block_[4096];  // the transfer buffer
  size_t blockFill_ = 0;

  Outcome outcome_ = Outcome::Running;
  std::chrono::steady_clock::time_point lastActivity_;
};

}  // namespace webmule
