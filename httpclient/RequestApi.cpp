// The exported request functions: handle checks, the request object's
// set-up, and ProcessRequest around the engine.
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "httpclient/Webmule.h"
#include "HttpRequest.h"
#include "HttpSession.h"
#include "platform/Text.h"

using namespace webmule;

namespace {

// The kind decides which pointer is looked at, so a handle whose object was never attached counts
// as invalid. h itself must point to a live handle.
bool HasObject(const CHttpHandle* h) {
  switch (h->kind) {
    case eHandleRequest: return h->request != nullptr;
    case eHandleFilePart:
    case eHandleMemPart: return h->part != nullptr;
    case eHandleResponse: return h->response != nullptr;
  }
  return false;
}

bool IsValid(const CHttpHandle* h) { return h && HasObject(h); }
bool Is(const CHttpHandle* h, EHttpHandleKind kind) { return IsValid(h) && h->kind == kind; }

// Nothing is thrown across the library's boundary; memory running out gives
// the function's failure result.
template <typename R, typename F>
R Guarded(R failure, F&& body) noexcept {
  try {
    // Callers spell out R, because a bare nullptr as the failure value would be deduced as
    // std::nullptr_t instead of a handle type.
    return body();
  } catch (...) {
    return failure;
  }
}

// A fixed-size wide field that may lack its terminator.
std::wstring Field(const wchar_t* text, size_t capacity) { return std::wstring(text, wcsnlen(text, capacity)); }

// Finds the request's multipart body, or null. The content must be the one the handle owns, so
// once SetCustomContent has replaced it no more parts can be added. Callers check first that h is
// a request, as h->request is used at once.
CHttpMultipartContent* Multipart(CHttpHandle* h) {
  if (!h->request->content || h->request->content != h->ownedContent.get()) return nullptr;
  int32_t kind = h->request->content->GetKind();
  if (kind != eHttpContentMultipart && kind != eHttpContentMultipartRelated) return nullptr;
  return dynamic_cast<CHttpMultipartContent*>(h->request->content);
}

HttpHandle NewPart(CHttpHandle* request, bool file) {
  CHttpMultipartContent* body = Multipart(request);
  if (!body) return nullptr;
  // Allocated before the part is added: if memory ran out after AddPart, the body would keep a
  // part that no handle refers to.
  auto handle = std::make_unique<CHttpHandle>(file ? eHandleFilePart : eHandleMemPart);
  std::unique_ptr<IHttpPart> part;
  if (file)
    part = std::make_unique<CHttpFilePart>();
  else
    part = std::make_unique<CHttpMemPart>();
  // The body takes ownership and the handle keeps a plain pointer, so a part handle can't be used
  // once the request has been closed.
  handle->part = body->AddPart(std::move(part));
  return handle.release();
}

int32_t AddOptionTo(CHttpHandle* h, uint32_t option, int32_t dataType, const void* data, uint32_t length) {
  if (!IsValid(h)) return 0;
  // Options are stored for requests; a valid handle of another kind changes nothing and still gets
  // 1.
  if (h->kind == eHandleRequest) h->request->options.Add(option, dataType, data, length);
  return 1;
}

}  // namespace

extern "C" {

HttpHandle CreatRequest(const wchar_t* host, const wchar_t* path, int32_t secure, int32_t method, int32_t contentKind,
                        int32_t receiverKind, const wchar_t* filePath, HttpProgressProc progress, void* user,
                        uint32_t flags) {
  return Guarded<HttpHandle>(nullptr, [&]() -> HttpHandle {
    // A custom receiver needs a path as well as a file receiver does; a memory receiver may go
    // without.
    if (receiverKind == eHttpReceiverFile || receiverKind == eHttpReceiverCustom) {
      if (!filePath) return nullptr;
    } else if (receiverKind != eHttpReceiverMemory) {
      return nullptr;
    }
    if (!host || !path) return nullptr;

    auto request = std::make_unique<CHttpRequest>();
    request->host = host;
    request->path = path;
    request->secure = secure;
    request->method = method;
    request->progress = progress;
    request->user = user;
    request->flags = flags;

    // Leaves 1 to 8 for the switch, so its default branch is reached by 1 and 8 alone.
    if (contentKind < eHttpContentNone || contentKind > eHttpContentCustom) return nullptr;
    auto handle = std::make_unique<CHttpHandle>(eHandleRequest);
    switch (contentKind) {
      case eHttpContentForm:
        handle->ownedContent = std::make_unique<CHttpFormContent>();
        request->headers.Add(L"Content-Type", L"application/x-www-form-urlencoded");
        break;
      case eHttpContentMultipart:
      case eHttpContentMultipartRelated: {
        auto body = std::make_unique<CHttpMultipartContent>();
        // The first two characters are left off because the header parameter carries the bare
        // boundary, without the "--" that precedes it on the delimiter lines of the body. It is
        // read before body is moved away below.
        std::wstring boundary(body->boundary().begin() + 2, body->boundary().end());
        request->headers.Add(L"Content-Type", (contentKind == eHttpContentMultipart ? L"multipart/form-data; boundary="
                                                                                    : L"multipart/related; boundary=") +
                                                  boundary);
        handle->ownedContent = std::move(body);
        break;
      }
      case eHttpContentBytes:
      case eHttpContentMemory: handle->ownedContent = std::make_unique<CHttpMemContent>(); break;
      case eHttpContentFile: handle->ownedContent = std::make_unique<CHttpFileContent>(); break;
      default: break;  // 1 and 8: no source of the library's own
    }
    // A borrowed pointer: the handle owns the content and must keep it as long as the request. It
    // is null for kinds 1 and 8, and kind 8 gets its source later from SetCustomContent.
    request->content = handle->ownedContent.get();

    // For a custom receiver nothing is set here; ProcessRequest refuses to run while the receiver
    // is null.
    if (receiverKind != eHttpReceiverCustom) {
      handle->ownedReceiver = std::make_unique<CHttpBuiltinReceiver>(receiverKind);
      request->receiver = handle->ownedReceiver.get();
    }
    // A longer path is cut to the limit without an error.
    if (filePath) request->filePath = std::wstring(filePath).substr(0, CHttpRequest::kMaxFilePathChars);
    handle->request = std::move(request);
    // Ownership passes to the caller, who ends it with CloseHandle. On the earlier returns, and on
    // an exception, the unique_ptrs free what was built so far.
    return handle.release();
  });
}

HttpHandle CreatRequestWithPort(const wchar_t* host, const wchar_t* path, int32_t secure, uint16_t port, int32_t method,
                                int32_t contentKind, int32_t receiverKind, const wchar_t* filePath,
                                HttpProgressProc progress, void* user, uint32_t flags) {
  HttpHandle h = CreatRequest(host, path, secure, method, contentKind, receiverKind, filePath, progress, user, flags);
  // Set after creation, since CreatRequest has no port argument; a null handle is passed on as it
  // is.
  if (h) h->request->port = port;
  return h;
}

HttpHandle CreatePartFileContent(HttpHandle request) {
  // The kind is checked first because NewPart goes through h->request, which is empty in other
  // handles.
  return Guarded<HttpHandle>(nullptr, [&] { return Is(request, eHandleRequest) ? NewPart(request, true) : nullptr; });
}

HttpHandle CreatePartMemContent(HttpHandle request) {
  return Guarded<HttpHandle>(nullptr, [&] { return Is(request, eHandleRequest) ? NewPart(request, false) : nullptr; });
}

int32_t AddHeader(HttpHandle h, const wchar_t* name, const wchar_t* value) {
  return Guarded<int32_t>(0, [&] {
    if (!IsValid(h)) return 0;
    if (h->kind == eHandleRequest) h->request->headers.Add(name, value);
    // Goes into the part's own header block inside the multipart body, not among the headers of
    // the request.
    if (h->kind == eHandleFilePart || h->kind == eHandleMemPart) h->part->headers().Add(name, value);
    return 1;
  });
}

int32_t AddOption(HttpHandle h, uint32_t option, int32_t dataType, const void* data, uint32_t length) {
  return Guarded<int32_t>(0, [&] { return AddOptionTo(h, option, dataType, data, length); });
}

int32_t AddProxyOption(HttpHandle h, CHttpProxyInfo* proxy) {
  return Guarded<int32_t>(0, [&] {
    if (!proxy || !IsValid(h)) return 0;
    if (proxy->type != kProxyDirect && proxy->type != kProxyNamed) return 0;
    std::wstring name = Field(proxy->proxyName, 256);
    // A named proxy without a name is treated as a direct connection. This writes to the caller's
    // record, which shows type 1 after the call.
    if (proxy->type == kProxyNamed && name.empty()) proxy->type = kProxyDirect;

    int32_t result = 1;
    if (h->kind == eHandleRequest) h->request->options.AddProxyList(uint32_t(proxy->type), name.c_str());
    if (proxy->type != kProxyNamed) return result;
    std::wstring user = Field(proxy->userName, 256), password = Field(proxy->password, 256);
    // Credentials are passed on as a pair. With either one missing the proxy is still set and the
    // answer is 1.
    if (user.empty() || password.empty()) return result;
    // The length counts characters and includes the terminator, so a user name of 5 characters is
    // passed with 6.
    int32_t a = AddOptionTo(h, kOptionProxyUserName, kOptionText, user.c_str(), uint32_t(user.size() + 1));
    int32_t b = AddOptionTo(h, kOptionProxyPassword, kOptionText, password.c_str(), uint32_t(password.size() + 1));
    std::fill(password.begin(), password.end(), L'\0');
    return a && b ? 1 : 0;
  });
}

int32_t SetContent(HttpHandle h, const void* data, int32_t length) {
  return Guarded<int32_t>(0, [&] {
    if (!IsValid(h) || !data || length < 1) return 0;
    switch (h->kind) {
      // The last argument asks the content for a copy, so data may be released after the call.
      // Without a content, as with kind 1, the answer is 0.
      case eHandleRequest: return h->request->content ? h->request->content->Set(data, length, 1) : 0;
      // Here data is read as a zero-terminated wide path, and length matters only for the check
      // above that it is at least 1. The casts rely on NewPart pairing each kind with its class.
      case eHandleFilePart: static_cast<CHttpFilePart*>(h->part)->SetFile(static_cast<const wchar_t*>(data)); return 1;
      case eHandleMemPart: return static_cast<CHttpMemPart*>(h->part)->SetData(data, size_t(length));
      default: return 0;
    }
  });
}

int32_t SetCustomContent(HttpHandle h, IHttpContent* content) {
  return Guarded<int32_t>(0, [&] {
    if (!Is(h, eHandleRequest) || !content || content->GetKind() != eHttpContentCustom) return 0;
    // Any content made by CreatRequest stays in the handle until it is closed but is no longer
    // sent. Headers it brought along, such as the Content-Type of a form, remain in the request.
    h->request->content = content;
    return 1;
  });
}

int32_t SetCustomReceiver(HttpHandle h, IHttpReceiver* receiver) {
  return Guarded<int32_t>(0, [&] {
    if (!Is(h, eHandleRequest) || !receiver || receiver->IsBuiltIn() == 1) return 0;
    // Can also replace a file or memory receiver. From then on ProcessRequest returns null even
    // when the run succeeds, as the reply is no longer in the handle's own receiver.
    h->request->receiver = receiver;
    return 1;
  });
}

// Where the parameter goes depends on the method and body kind: the query for GET, and for POST a
// form field, a part of a multipart/form-data body or the file of a file body. Other methods and
// kinds, multipart/related among them, get 0.
int32_t AddRequestParam(HttpHandle h, const wchar_t* name, const wchar_t* value, int32_t type, int32_t flag) {
  return Guarded<int32_t>(0, [&]() -> int32_t {
    if (!Is(h, eHandleRequest) || !name || !value) return 0;
    CHttpRequest& request = *h->request;
    if (request.method == eHttpGet) {
      if (type != 1) return 0;
      std::wstring& path = request.path;
      // The joint depends on what the path already holds: "/a" becomes "/a?x=1", a second
      // parameter makes it "/a?x=1&y=2", and "/a?" takes its first one with nothing in between.
      const wchar_t* joint = path.find(L'?') == std::wstring::npos    ? L"?"
                             : (!path.empty() && path.back() == L'?') ? L""
                                                                      : L"&";
      // The cut comes after joining, so an over-long result loses its end, possibly part of this
      // value, and the call still answers 1.
      path = (path + joint + name + L"=" + value).substr(0, CHttpRequest::kMaxObjectPathChars);
      return 1;
    }
    if (request.method != eHttpPost) return 0;
    int32_t kind = request.content ? request.content->GetKind() : 0;
    if (kind == eHttpContentForm) {
      auto* form = dynamic_cast<CHttpFormContent*>(request.content);
      return form && type == 1 ? form->AddField(name, value) : 0;
    }
    if (kind == eHttpContentMultipart) {
      CHttpMultipartContent* body = Multipart(h);
      if (!body) return 0;
      if (type == 1) {
        auto part = std::make_unique<CHttpMemPart>();
        part->headers().Add(L"Content-Disposition", std::wstring(L"form-data; name=\"") + name + L"\"");
        std::string bytes = zx::WideToAnsi(value);
        // Filled before it joins the body, so a failure leaves the body without a half-made part.
        if (!part->SetData(bytes.data(), bytes.size())) return 0;
        body->AddPart(std::move(part));
        return 1;
      }
      if (type == 2) {
        auto part = std::make_unique<CHttpFilePart>();
        // The value serves twice: whole, as the file name told to the server, and below as the
        // path of the file to send.
        part->headers().Add(L"Content-Disposition",
                            std::wstring(L"form-data; name=\"") + name + L"\"; filename=\"" + value + L"\"");
        if (flag) part->headers().Add(L"Content-Type", L"application/octet-stream");
        part->SetFile(value);
        body->AddPart(std::move(part));
        return 1;
      }
      return 0;
    }
    if (kind == eHttpContentFile) {
      // The name is not used for a file body. The length is in bytes and leaves out the
      // terminator: 6 characters give 24 where wchar_t has 4 bytes.
      request.content->Set(value, int32_t(wcslen(value) * sizeof(wchar_t)), 1);
      return 1;
    }
    return 0;
  });
}

int32_t SetTimeOut(HttpHandle h, uint32_t milliseconds) {
  if (!Is(h, eHandleRequest)) return 0;
  h->request->timeoutMs = milliseconds;
  return 1;
}

HttpHandle ProcessRequest(HttpHandle h) {
  return Guarded<HttpHandle>(nullptr, [&]() -> HttpHandle {
    if (!Is(h, eHandleRequest)) return nullptr;
    CHttpRequest& request = *h->request;
    // A run hands the reply over; a request is processed once.
    if (h->processed || !request.receiver) return nullptr;
    // Set before the run, so a failed or stopped run uses the request up too. A second pass would
    // also add another Content-Length header.
    h->processed = true;

    // A request without content still sends a Content-Length, of 0.
    uint32_t size = request.content ? request.content->GetSize() : 0;
    request.headers.Add(L"Content-Length", std::to_wstring(size));

    auto session = std::make_unique<CHttpSession>(request);
    {
      // Makes the session visible to StopProcess on another thread. A stop that comes before this
      // point answers 0 and doesn't affect the run.
      std::lock_guard lock(h->lock);
      h->session = session.get();
    }
    int32_t ok = 0;
    // Caught here and not left to Guarded, because the code below must still run: otherwise
    // h->session would keep pointing to a destroyed session.
    try {
      ok = session->Run();
    } catch (...) {
      ok = 0;
    }
    {
      // The session is withdrawn and destroyed under one lock. StopProcess holds the same lock
      // while it calls Stop, so it finds either a live session or null.
      std::lock_guard lock(h->lock);
      h->session = nullptr;
      session.reset();
    }
    // Done after failed runs too, and before the response is taken out of the receiver.
    if (h->ownedReceiver) h->ownedReceiver->Flush();

    // A caller's receiver keeps the reply; the caller learns the outcome from it.
    if (!h->ownedReceiver || request.receiver != h->ownedReceiver.get()) return nullptr;
    std::unique_ptr<CHttpResponse> response = h->ownedReceiver->TakeResponse();
    // After a failed run the response already taken is freed on this return, so no partial reply
    // reaches the caller.
    if (!ok || !response) return nullptr;
    auto handle = std::make_unique<CHttpHandle>(eHandleResponse);
    handle->response = std::move(response);
    return handle.release();
  });
}

char* GetMemContentPtr(HttpHandle h, uint32_t* length) {
  if (!Is(h, eHandleResponse) || !h->response->body) return nullptr;
  // A reply written to a file has no bytes to hand out and gives null. On the null returns *length
  // is left untouched, so callers should test the pointer first.
  if (h->response->body->GetKind() != eHttpContentMemory) return nullptr;
  auto* body = dynamic_cast<CHttpMemContent*>(h->response->body.get());
  if (!body) return nullptr;
  if (length) *length = body->GetSize();
  return body->data();
}

const wchar_t* GetHeaderValueByName(HttpHandle h, const wchar_t* name) {
  return Guarded<const wchar_t*>(nullptr, [&]() -> const wchar_t* {
    if (!Is(h, eHandleResponse) || !name) return nullptr;
    // The text belongs to the response, so a caller that needs it after CloseHandle must copy it.
    return h->response->headers.Find(name);
  });
}

int32_t StopProcess(HttpHandle h) {
  return Guarded<int32_t>(0, [&] {
    if (!Is(h, eHandleRequest)) return 0;
    // Held until Stop returns, which keeps ProcessRequest from destroying the session in the
    // middle of the call.
    std::lock_guard lock(h->lock);
    if (!h->session) return 0;
    h->session->Stop();
    return 1;
  });
}

void CloseHandle(HttpHandle h) {
  if (!h) return;
  if (h->kind == eHandleRequest) {
    // The request goes first because it holds plain pointers to the content and receiver freed
    // after it. The handle must not be closed during a run, which uses both the request and the
    // lock inside it.
    h->request.reset();
    h->ownedContent.reset();
    h->ownedReceiver.reset();
  }
  delete h;
}

int32_t HttpConfig(void) {
  // Each exchange has a connection of its own, so there is no per-server
  // limit to raise; what is left to answer is whether HTTP is available.
  return Guarded<int32_t>(0, [] { return HttpAvailable() ? 1 : 0; });
}

}  // extern "C"
