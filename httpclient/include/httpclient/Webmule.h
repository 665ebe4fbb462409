// The HTTP client library: synchronous HTTP and HTTPS requests through typed
// handles. A caller creates a request, adds headers, options, parameters and
// a body, runs it with ProcessRequest on its own thread and reads the reply
// through a response handle; another thread may abort a running request with
// StopProcess. A download manager fetches large files in the background in up
// to five byte ranges and keeps a request list so that a later process can
// resume them.
//
// Strings are zero-terminated wide strings. Handles are opaque pointers;
// every function checks the handle's kind and answers 0 or null for a null
// handle or one of the wrong kind. Nothing is thrown.
#pragma once

#include <cstdint>

#include "webmule_export.h"

// ---- Kinds and stages ----

// What a request sends as its body (CreatRequest's body kind).
enum EHttpContentKind : int32_t {
  eHttpContentNone = 1,              // no body
  eHttpContentForm = 2,              // url-encoded form fields
  eHttpContentMultipart = 3,         // multipart/form-data
  eHttpContentBytes = 4,             // bytes from memory
  eHttpContentFile = 5,              // a file
  eHttpContentMultipartRelated = 6,  // multipart/related
  eHttpContentMemory = 7,            // bytes from memory
  eHttpContentCustom = 8,            // the caller's source, set with SetCustomContent
};

// Where a reply goes (CreatRequest's receiver kind).
enum EHttpReceiverKind : int32_t {
  eHttpReceiverFile = 5,    // into the file named by the request's file path
  eHttpReceiverMemory = 7,  // into memory, read with GetMemContentPtr
  eHttpReceiverCustom = 8,  // the caller's receiver, set with SetCustomReceiver
};

enum EHttpMethod : int32_t { eHttpGet = 1, eHttpPost = 2, eHttpPut = 3 };  // any other value: PUT

// Stages reported through HttpProgressProc during a single request.
enum EHttpProgress : int32_t {
  eHttpProgressStart = 1,     // 0, before anything is opened
  eHttpProgressSend = 2,      // 5 and up while sending; share + 7 when the body is about to be read
  eHttpProgressReceive = 3,   // 1 to 99 while the body is read
  eHttpProgressDone = 4,      // 100; 0 for a 304 reply
  eHttpProgressStatus = 7,    // the HTTP status code
  eHttpProgressFailed = 101,  // 0, the run failed or was cancelled
};

// Request flags: retry once past a certificate error. Honoured only where the
// TLS settings allow relaxed TLS.
constexpr uint32_t kHttpFlagRetryCertificate = 1;

// ---- Callback and records ----

// Called on the thread that runs the request; returning 0 at stages 1, 2 or 3
// cancels it.
typedef int32_t (*HttpProgressProc)(void* user, int32_t stage, int32_t value);

// Proxy choice for AddProxyOption and the download functions.
struct CHttpProxyInfo {
  int32_t type;            // 1 direct connection, 2 named proxy
  wchar_t proxyName[256];  // "host:port"
  wchar_t userName[256];
  wchar_t password[256];  // never logged or stored by the library
};

// The opaque handle of a request, a multipart part or a response.
struct CHttpHandle;
typedef CHttpHandle* HttpHandle;

// ---- Interfaces a caller may implement ----

// A body source. The engine reads it in blocks of 4096 bytes and rewinds it to
// 0 before sending again. A caller's source answers GetKind with 8, stays the
// caller's and must outlive the request.
class IHttpContent {
 public:
  virtual uint32_t GetSize() = 0;
  // Copies up to `capacity` next bytes, stores their number; 0 at the end or on failure.
  virtual int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) = 0;
  virtual int32_t Rewind(uint32_t position) = 0;
  virtual int32_t Set(const void* data, int32_t length, int32_t copy) = 0;
  virtual int32_t GetKind() = 0;
  virtual ~IHttpContent() = default;
};

// Consumes a reply. A caller's receiver must not answer IsBuiltIn with 1,
// stays the caller's and must outlive the request.
class IHttpReceiver {
 public:
  // The raw header block: status line and header lines, each ending in "\r\n", then "\r\n".
  virtual int32_t OnHeaders(const char* block, uint32_t length) = 0;
  // A block of the body (at most 4096 bytes); 0 aborts. A headers-only
  // receiver gets one call with no bytes and the Content-Length.
  virtual int32_t OnData(const char* bytes, uint32_t length) = 0;
  virtual int32_t Begin(const wchar_t* path) = 0;  // before the body; 0 aborts
  virtual int32_t End(const wchar_t* path) = 0;    // after the whole body; 0 fails the run
  // Share of the progress range for sending, receive time-out in ms, and
  // whether the body is to be skipped.
  virtual int32_t GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) = 0;
  virtual int32_t IsDone() = 0;
  virtual int32_t IsBuiltIn() = 0;
  virtual ~IHttpReceiver() = default;
};

// ---- Exported request functions ----
extern "C" {

// Request handle, or null for a receiver kind other than 5, 7, 8, a missing
// file path for kinds 5 and 8, a null host or path, or a body kind outside 1-8.
WEBMULE_EXPORT HttpHandle CreatRequest(const wchar_t* host, const wchar_t* path, int32_t secure, int32_t method,
                                       int32_t contentKind, int32_t receiverKind, const wchar_t* filePath,
                                       HttpProgressProc progress, void* user, uint32_t flags);
WEBMULE_EXPORT HttpHandle CreatRequestWithPort(const wchar_t* host, const wchar_t* path, int32_t secure, uint16_t port,
                                               int32_t method, int32_t contentKind, int32_t receiverKind,
                                               const wchar_t* filePath, HttpProgressProc progress, void* user,
                                               uint32_t flags);

// Parts of a multipart body (kinds 3 and 6); the body owns them.
WEBMULE_EXPORT HttpHandle CreatePartFileContent(HttpHandle request);
WEBMULE_EXPORT HttpHandle CreatePartMemContent(HttpHandle request);

WEBMULE_EXPORT int32_t AddHeader(HttpHandle handle, const wchar_t* name, const wchar_t* value);
// Data type 1: wide string of `length` characters; 2: `length` bytes; 3, 4: a 32-bit value.
WEBMULE_EXPORT int32_t AddOption(HttpHandle request, uint32_t option, int32_t dataType, const void* data,
                                 uint32_t length);
WEBMULE_EXPORT int32_t AddProxyOption(HttpHandle request, CHttpProxyInfo* proxy);
WEBMULE_EXPORT int32_t SetContent(HttpHandle handle, const void* data, int32_t length);
WEBMULE_EXPORT int32_t SetCustomContent(HttpHandle request, IHttpContent* content);
WEBMULE_EXPORT int32_t SetCustomReceiver(HttpHandle request, IHttpReceiver* receiver);
// Type 1: a text field (GET query or POST form/multipart); type 2: a file
// field of a multipart body. Names and values are used as given: callers
// encode what comes from outside.
WEBMULE_EXPORT int32_t AddRequestParam(HttpHandle request, const wchar_t* name, const wchar_t* value, int32_t type,
                                       int32_t contentTypeFlag);
WEBMULE_EXPORT int32_t SetTimeOut(HttpHandle request, uint32_t milliseconds);

// Runs the request on the calling thread. A response handle on success with a
// built-in receiver; null on failure, cancel, stop, or with a caller's receiver.
WEBMULE_EXPORT HttpHandle ProcessRequest(HttpHandle request);
// The body of a memory reply (owned by the response, not zero-terminated), or null.
WEBMULE_EXPORT char* GetMemContentPtr(HttpHandle response, uint32_t* length);
// A reply header's value (owned by the response), or null; "StatusCode" holds the status.
WEBMULE_EXPORT const wchar_t* GetHeaderValueByName(HttpHandle response, const wchar_t* name);
// From another thread: ends a running ProcessRequest; 1 when one was running.
WEBMULE_EXPORT int32_t StopProcess(HttpHandle request);
WEBMULE_EXPORT void CloseHandle(HttpHandle handle);
WEBMULE_EXPORT int32_t HttpConfig(void);

}  // extern "C"

// ---- Download manager ----

// Codes the download manager reports through HttpProgressProc (the stage
// argument), with the value each comes with.
enum EHttpDUEvent : int32_t {
  eHttpDUStart = 1,            // 0: started from the beginning
  eHttpDUPreparing = 2,        // 0 before the size query, 1-5 while the file is sized, 5 when ready
  eHttpDUProgress = 3,         // 5-99: the file's progress in percent
  eHttpDUFinished = 4,         // 100 (for a file of 0 bytes: the progress)
  eHttpDUFailed = 101,         // the progress
  eHttpDUNoDigest = 103,       // the progress, or 0 when the reference digest was not 32 characters
  eHttpDUDigestDiffers = 104,  // 100
  eHttpDUWriteFailed = 105,    // the progress
};
// Returning 0 at codes 1, 2 or 3 stops the download (status 6) for a later
// resume; returns at other codes are ignored.

// The state of a download's file, as the request list stores it and as
// HttpDownloadFileQuery reports it (6 reported as 101).
enum EHttpDUStatus : int32_t {
  eHttpDUStatusWaiting = 1,    // waiting, or started again from the beginning
  eHttpDUStatusPreparing = 2,  // fetching the digest, asking for the size, sizing the file
  eHttpDUStatusDownloading = 3,
  eHttpDUStatusFinished = 4,
  eHttpDUStatusStopped = 6,  // can be resumed
  eHttpDUStatusFailed = 101,
  eHttpDUStatusNoDigest = 103,
  eHttpDUStatusDigestDiffers = 104,
  eHttpDUStatusWriteFailed = 105,
};

// Results of the download functions.
enum EHttpDUResult : int32_t {
  eHttpDUOk = 0,
  eHttpDUUnknown = -1,         // no such request or task
  eHttpDUNotInitialised = -2,  // HttpCancelDownloadFile: the task has no file record
  eHttpDUNoFile = -3,          // Resume: no file record; Query: the callback answered 0
  eHttpDURunning = -4,
  eHttpDUNoMemory = -6,
};

// The manager handle; its value is not read by the functions that take it.
typedef void* HttpDUHandle;

// Capacities, in characters with the terminator, of the buffers that
// HttpDownloadFileQuery fills: longer texts are cut to fit.
constexpr int32_t kHttpDUHostChars = 256;
constexpr int32_t kHttpDUUrlChars = 1024;
constexpr int32_t kHttpDUPathChars = 260;

extern "C" {

// Counted. The first call (again after the last Uninit) loads the request
// list "<appName><name>_DR.xml" ("DownloadRequest.xml" without either name)
// from the all-users data folder's Zentrix/InstallTemp. Call Init and Uninit
// from one thread.
WEBMULE_EXPORT HttpDUHandle HttpDUManagerInit(const wchar_t* appName, const wchar_t* name);
// The call that balances the first Init stops every persisted download,
// saves the list and empties it.
WEBMULE_EXPORT void HttpDUManagerUninit(HttpDUHandle manager);

// Starts a persisted download of `path` on `host`; null `target` makes a new
// temporary file. `md5Check`: compare the finished file with the digest
// served beside it ("<path without its last 3 characters>MD5.txt").
// Returns the request id, 0 when the manager is not initialised or host or
// path is null.
WEBMULE_EXPORT int32_t HttpDownloadFileStart(HttpDUHandle manager, const wchar_t* host, const wchar_t* path,
                                             int32_t secure, const wchar_t* target, const wchar_t* appName,
                                             HttpProgressProc progress, void* user, int32_t md5Check,
                                             const wchar_t* ifModifiedSince, const CHttpProxyInfo* proxy);
// 0, or eHttpDUUnknown, eHttpDUNotInitialised, eHttpDUNoFile, eHttpDURunning, eHttpDUNoMemory.
// A finished download reports code 4 with 100 on the calling thread.
WEBMULE_EXPORT int32_t HttpDownloadFileResume(HttpDUHandle manager, int32_t requestId, HttpProgressProc progress,
                                              void* user, const CHttpProxyInfo* proxy);
// As HttpDownloadFileStart and HttpDownloadFileResume, with the request flags
// of the transfers (kHttpFlagRetryCertificate or 0); the two above pass
// kHttpFlagRetryCertificate. The flags are not persisted: each resume names
// them again.
WEBMULE_EXPORT int32_t HttpDownloadFileStartEx(HttpDUHandle manager, const wchar_t* host, const wchar_t* path,
                                               int32_t secure, const wchar_t* target, const wchar_t* appName,
                                               HttpProgressProc progress, void* user, int32_t md5Check,
                                               const wchar_t* ifModifiedSince, const CHttpProxyInfo* proxy,
                                               uint32_t requestFlags);
WEBMULE_EXPORT int32_t HttpDownloadFileResumeEx(HttpDUHandle manager, int32_t requestId, HttpProgressProc progress,
                                                void* user, const CHttpProxyInfo* proxy, uint32_t requestFlags);
// 0 when a running download was stopped (its entry saved); -1 when none ran; -2.
WEBMULE_EXPORT int32_t HttpDownloadFileStop(HttpDUHandle manager, int32_t requestId);
// Stops the download, deletes its file unless it had finished, forgets it.
WEBMULE_EXPORT int32_t HttpDownloadFileRemove(HttpDUHandle manager, int32_t requestId);
// Fills each non-null output (buffers of kHttpDUHostChars, kHttpDUUrlChars
// and kHttpDUPathChars characters); with a callback, reports the status as
// code (6 as 101) and the progress as value. -3 when the callback answers 0.
WEBMULE_EXPORT int32_t HttpDownloadFileQuery(HttpDUHandle manager, int32_t requestId, wchar_t* host, wchar_t* url,
                                             int32_t* secure, wchar_t* target, uint64_t* downloaded,
                                             HttpProgressProc progress, void* user);

// Only inside the callback of code 4 of a download made with `md5Check`: fills
// `digest` (33 characters with the terminator) with the MD5 of the finished
// file as it was checked against the served one, in lower-case hex, and
// returns 1. Anywhere else returns 0 and leaves `digest` alone.
WEBMULE_EXPORT int32_t HttpDownloadCheckedDigest(wchar_t* digest);

// A download that is not persisted; works without HttpDUManagerInit. With a
// `body`, one POST of it (as UTF-8) whose reply becomes the target file.
// Returns the task id, 0 on failure.
WEBMULE_EXPORT int32_t HttpDownloadFile(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target,
                                        const wchar_t* appName, HttpProgressProc progress, void* user, int32_t md5Check,
                                        const wchar_t* ifModifiedSince, const wchar_t* body,
                                        const CHttpProxyInfo* proxy);
// Stops the task (deleting its file unless it finished or failed) and forgets it.
WEBMULE_EXPORT int32_t HttpCancelDownloadFile(int32_t taskId);
// Stops every download and forgets every task; the request list stays. Returns 1.
WEBMULE_EXPORT int32_t StopAllContactTask(int32_t unused);

// A header of the reply to the task's size query ("StatusCode" first), valid
// while the task exists; null when there is none.
WEBMULE_EXPORT const wchar_t* HttpRespQueryByTaskID(int32_t taskId, const wchar_t* name);
WEBMULE_EXPORT const wchar_t* HttpRespQueryByReqID(int32_t requestId, const wchar_t* name);

}  // extern "C"
