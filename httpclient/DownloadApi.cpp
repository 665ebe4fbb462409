// The exported download functions: argument checks at the boundary, then
// the process's download manager.
#include "httpclient/Webmule.h"
#include "HttpDUManager.h"
#include "HttpDUWorker.h"

#include <algorithm>

using webmule::CHttpDUManager;

namespace {

// Nothing is thrown across the library's boundary; memory running out gives
// the function's failure result.
template <typename R, typename F>
R Guarded(R failure, F&& body) noexcept {
  try {
    // The result is converted to R, which each caller names as its own return type. The body runs
    // before Guarded returns, so lambdas may capture the parameters by reference.
    return body();
  } catch (...) {
    // Every exception ends here, not just a failed allocation, so the failure value does not tell
    // the caller what went wrong.
    return failure;
  }
}

// Called inside the guarded lambdas, so that an exception from Get itself is caught too.
CHttpDUManager& Manager() { return CHttpDUManager::Get(); }

}  // namespace

extern "C" {

// The functions below that take a handle ignore it and go to the one manager of the process.
HttpDUHandle HttpDUManagerInit(const wchar_t* appName, const wchar_t* name) {
  return Guarded<HttpDUHandle>(nullptr, [&] { return Manager().Init(appName, name); });
}

void HttpDUManagerUninit(HttpDUHandle) {
  // Guarded has to return something, so the lambda gives a dummy 0 that is dropped.
  Guarded<int>(0, [] {
    Manager().Uninit();
    return 0;
  });
}

// An exception gives 0 here, whereas the functions that act on an existing request give an error
// code instead.
int32_t HttpDownloadFileStart(HttpDUHandle, const wchar_t* host, const wchar_t* path, int32_t secure,
                              const wchar_t* target, const wchar_t* appName, HttpProgressProc progress, void* user,
                              int32_t md5Check, const wchar_t* ifModifiedSince, const CHttpProxyInfo* proxy) {
  return Guarded<int32_t>(0, [&] {
    return Manager().Start(host, path, secure, target, appName, progress, user, md5Check, ifModifiedSince, proxy);
  });
}

int32_t HttpDownloadFileResume(HttpDUHandle, int32_t requestId, HttpProgressProc progress, void* user,
                               const CHttpProxyInfo* proxy) {
  // Any exception is reported as eHttpDUNoMemory, unlike in Stop, Remove and Query, which report
  // eHttpDUUnknown.
  return Guarded<int32_t>(eHttpDUNoMemory, [&] { return Manager().Resume(requestId, progress, user, proxy); });
}

int32_t HttpDownloadFileStartEx(HttpDUHandle, const wchar_t* host, const wchar_t* path, int32_t secure,
                                const wchar_t* target, const wchar_t* appName, HttpProgressProc progress, void* user,
                                int32_t md5Check, const wchar_t* ifModifiedSince, const CHttpProxyInfo* proxy,
                                uint32_t requestFlags) {
  // Same call as HttpDownloadFileStart, with the caller's request flags added; the plain form
  // leaves that argument out.
  return Guarded<int32_t>(0, [&] {
    return Manager().Start(host, path, secure, target, appName, progress, user, md5Check, ifModifiedSince, proxy,
                           requestFlags);
  });
}

int32_t HttpDownloadFileResumeEx(HttpDUHandle, int32_t requestId, HttpProgressProc progress, void* user,
                                 const CHttpProxyInfo* proxy, uint32_t requestFlags) {
  return Guarded<int32_t>(eHttpDUNoMemory,
                          [&] { return Manager().Resume(requestId, progress, user, proxy, requestFlags); });
}

int32_t HttpDownloadFileStop(HttpDUHandle, int32_t requestId) {
  return Guarded<int32_t>(eHttpDUUnknown, [&] { return Manager().Stop(requestId); });
}

int32_t HttpDownloadFileRemove(HttpDUHandle, int32_t requestId) {
  return Guarded<int32_t>(eHttpDUUnknown, [&] { return Manager().Remove(requestId); });
}

int32_t HttpDownloadFileQuery(HttpDUHandle, int32_t requestId, wchar_t* host, wchar_t* url, int32_t* secure,
                              wchar_t* target, uint64_t* downloaded, HttpProgressProc progress, void* user) {
  // The output pointers go to the manager unchanged; nothing is checked or cleared here, so after
  // a failure the caller should not rely on their contents.
  return Guarded<int32_t>(eHttpDUUnknown, [&] {
    return Manager().Query(requestId, host, url, secure, target, downloaded, progress, user);
  });
}

// Writes the digest of the current worker and returns 1, or returns 0 and leaves the buffer
// untouched. The buffer must hold 33 wide characters: 32 digits and the terminator.
int32_t HttpDownloadCheckedDigest(wchar_t* digest) {
  const webmule::CHttpDUWorker* worker = webmule::CHttpDUWorker::Current();
  // The worker is tested before its digest is read, and the length test also turns away an empty
  // digest. Past this line exactly 32 characters are copied, each widened from char to wchar_t.
  if (!digest || !worker || worker->checkedDigest().size() != 32) return 0;
  const std::string& hex = worker->checkedDigest();
  std::copy(hex.begin(), hex.end(), digest);
  digest[hex.size()] = L'\0';
  return 1;
}

int32_t HttpDownloadFile(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target,
                         const wchar_t* appName, HttpProgressProc progress, void* user, int32_t md5Check,
                         const wchar_t* ifModifiedSince, const wchar_t* body, const CHttpProxyInfo* proxy) {
  return Guarded<int32_t>(0, [&] {
    return Manager().DownloadFile(host, path, secure, target, appName, progress, user, md5Check, ifModifiedSince, body,
                                  proxy);
  });
}

int32_t HttpCancelDownloadFile(int32_t taskId) {
  // Takes a task id, not the request id that Stop and Remove expect; the two header queries below
  // differ in the same way.
  return Guarded<int32_t>(eHttpDUUnknown, [&] { return Manager().Cancel(taskId); });
}

int32_t StopAllContactTask(int32_t) {
  // The argument is ignored, so the call is for all tasks. An exception gives 1.
  return Guarded<int32_t>(1, [] { return Manager().StopAll(); });
}

const wchar_t* HttpRespQueryByTaskID(int32_t taskId, const wchar_t* name) {
  return Guarded<const wchar_t*>(nullptr, [&]() -> const wchar_t* {
    auto task = Manager().tasks().FindById(taskId);
    // An id that finds no task gives null, the same answer as an exception.
    return task ? task->HeadValue(name) : nullptr;
  });
}

const wchar_t* HttpRespQueryByReqID(int32_t requestId, const wchar_t* name) {
  return Guarded<const wchar_t*>(nullptr, [&]() -> const wchar_t* {
    // Differs from HttpRespQueryByTaskID only in the lookup, which goes by request id.
    auto task = Manager().tasks().FindByRequest(requestId);
    return task ? task->HeadValue(name) : nullptr;
  });
}

}  // extern "C"
