// The request object behind a request handle, and the handle itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "httpclient/Webmule.h"
#include "HttpContent.h"
#include "HttpHeaderList.h"
#include "HttpOptionList.h"
#include "HttpReceiver.h"

namespace webmule {

class CHttpSession;

// Everything a request sends and where its reply goes. Used by one thread at
// a time; the engine reads it while the request runs.
struct CHttpRequest {
  static constexpr size_t kMaxFilePathChars = 259;
  static constexpr size_t kMaxObjectPathChars = 1023;

  HttpHeaderList headers;
  HttpOptionList options;
  IHttpContent* content = nullptr;  // the handle's own source or the caller's
  int32_t method = eHttpGet;
  int32_t secure = 0;
  std::wstring host;
  std::wstring path;  // object path, query included
  HttpProgressProc progress = nullptr;
  void* user = nullptr;
  std::wstring filePath;  // at most kMaxFilePathChars; empty when none
  uint32_t flags = 0;
  uint32_t timeoutMs = 0;  // 0: the receiver's default
  IHttpReceiver* receiver = nullptr;
  uint16_t port = 0;  // 0: 443 when secure, else 80
};

enum EHttpHandleKind : int32_t {
  eHandleRequest = 1,
  eHandleFilePart = 2,
  eHandleMemPart = 3,
  eHandleResponse = 4,
};

}  // namespace webmule

// What every exported function takes. The lock serialises StopProcess with
// the end of a run; the session is recorded only while ProcessRequest runs.
struct CHttpHandle {
  std::recursive_mutex lock;
  webmule::EHttpHandleKind kind;
  // The object it stands for, by kind.
  std::unique_ptr<webmule::CHttpRequest> request;    // kind 1, owned
  webmule::IHttpPart* part = nullptr;                // kinds 2 and 3, owned by the multipart body
  std::unique_ptr<webmule::CHttpResponse> response;  // kind 4, owned
  // Kind 1: the built-in source and receiver made for the request.
  std::unique_ptr<IHttpContent> ownedContent;
  std::unique_ptr<webmule::CHttpBuiltinReceiver> ownedReceiver;
  webmule::CHttpSession* session = nullptr;
  bool processed = false;

  explicit CHttpHandle(webmule::EHttpHandleKind k) : kind(k) {}
};
