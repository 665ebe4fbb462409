// The other process of the download tests: the earlier process of a resume,
// and a process killed while it writes the request list.
//
//   webmule_download_peer download stop|kill PATH TARGET
//       starts a persisted download of PATH from 127.0.0.1 into TARGET with
//       the manager "Peer"; prints "started ID"; once half of it is there,
//       either stops it, uninitialises the manager and prints "stopped ID",
//       or prints "half ID" and waits to be killed.
//   webmule_download_peer saveloop
//       rewrites the list "Peer_DR.xml" without end; prints "saving" first.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "httpclient/Webmule.h"
#include "HttpDURequestList.h"
#include "platform/Text.h"

namespace {

struct Half {
  std::mutex mutex;
  std::condition_variable reached;
  bool half = false;

  static int32_t Proc(void* user, int32_t code, int32_t value) {
    auto* self = static_cast<Half*>(user);
    if (code == eHttpDUProgress && value >= 50) {
      std::lock_guard lock(self->mutex);
      self->half = true;
      self->reached.notify_all();
    }
    return 1;
  }
};

int Download(bool kill, const char* path, const char* target) {
  HttpDUHandle manager = HttpDUManagerInit(L"Peer", nullptr);
  static Half half;  // the workers may report until the process ends
  std::wstring url = zx::Utf8ToWide(path), file = zx::Utf8ToWide(target);
  int32_t id = HttpDownloadFileStart(manager, L"127.0.0.1", url.c_str(), 0, file.c_str(), L"Peer", &Half::Proc, &half,
                                     0, nullptr, nullptr);
  std::printf("started %d\n", id);
  std::fflush(stdout);
  if (id <= 0) return 2;
  {
    std::unique_lock lock(half.mutex);
    if (!half.reached.wait_for(lock, std::chrono::minutes(2), [] { return half.half; })) return 3;
  }
  if (kill) {
    std::printf("half %d\n", id);
    std::fflush(stdout);
    for (;;) ::pause();
  }
  int32_t stopped = HttpDownloadFileStop(manager, id);
  HttpDUManagerUninit(manager);
  std::printf("stopped %d\n", id);
  std::fflush(stdout);
  return stopped == 0 ? 0 : 4;
}

int SaveLoop() {
  webmule::CHttpDURequestList list;
  list.SetPath(webmule::RequestListPath(L"Peer", nullptr));
  for (int32_t i = 1;; ++i) {
    auto r = std::make_shared<webmule::CHttpDURequest>();
    r->id = i;
    r->host = L"h" + std::to_wstring(i);
    r->url = L"/" + std::wstring(size_t(200 + i % 300), L'u');
    r->file = std::make_shared<webmule::CHttpDUFile>(L"/target/" + std::to_wstring(i));
    r->file->Split(3145728 + i);
    r->file->totalSize = 3145728 + i;
    list.Add(r);
    if (list.size() > 40) list.Remove(i - 40);
    list.Save();
    if (i == 1) {
      std::printf("saving\n");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "download") == 0)
    return Download(std::strcmp(argv[2], "kill") == 0, argv[3], argv[4]);
  if (argc == 2 && std::strcmp(argv[1], "saveloop") == 0) return SaveLoop();
  std::fprintf(stderr, "usage: webmule_download_peer download stop|kill PATH TARGET | saveloop\n");
  return 2;
}
