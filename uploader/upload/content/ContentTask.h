// What the content uploads share: the requests on the uploader thread, the
// reply document, the retry bookkeeping of a task file and the records that
// tell the host program or the picture viewer how far an upload has come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xml/XmlHelper.h"
#include "platform/MessageLoop.h"
#include "platform/Wait.h"
#include "util/ServerContactAgent.h"

class COPHistClientMgr;

inline constexpr uint32_t WM_THEME_UPLOAD = 2147;
inline constexpr uint32_t WM_WALLPAPER_UPLOAD = 2148;
inline constexpr uint32_t WM_WALLPAPER_UPLOADED = 2149;
inline constexpr uint32_t WM_TEMPLATE_UPLOAD = 2156;
inline constexpr uint32_t WM_SHARE_UPLOAD = 2158;
inline constexpr uint32_t WM_PICSHARE_PROGRESS = 2159;

namespace content {

struct Reply {
  bool called = false;
  int32_t result = -1;
  std::string bytes;
};

// Posts a file (or a memory body) to `site` and `path` on the program's agent
// and waits for the answer.
Reply PostFile(const std::wstring& site, const std::wstring& path, const std::wstring& file,
               ContactProgressProc progress = nullptr, void* user = nullptr);
Reply PostBody(const std::wstring& site, const std::wstring& path, const std::string& body,
               ContactProgressProc progress = nullptr, void* user = nullptr);

// The reply of themes, templates and photos: false when the request failed or
// the reply does not parse; else `code` from "Code" (missing or empty: 0)
// and `id` from its attribute `idName`.
bool ReadCodeReply(const Reply& reply, int32_t* code, const wchar_t* idName, int32_t* id);

// The lower-case hexadecimal MD5 of the file; empty when it cannot be read.
std::wstring FileDigest(const std::wstring& path);
// A query value, percent-encoded UTF-8.
std::wstring Q(const std::wstring& value);
void SetPort(uint32_t port);

// UTF-16LE text written into `record` at `offset`, at most `chars` - 1
// characters and a terminator.
void PutUtf16(std::vector<uint8_t>& record, size_t offset, const std::wstring& text, size_t chars);
void PutU32(std::vector<uint8_t>& record, size_t offset, uint32_t value);
// The 2,304-byte record of themes, templates (name, GUID) and photos (name).
std::vector<uint8_t> NameRecord(const std::wstring& name, const std::wstring& guid);

// The host window by `appclass` and `appcaption`; null when neither is set or
// there is none. The viewer window by its property.
zx::Hwnd HostWindow();
zx::Hwnd ViewerWindow();
// WM_COPYDATA with the record (dwData = message), then the message posted or sent.
void Notify(zx::Hwnd window, uint32_t message, const std::vector<uint8_t>& record, uintptr_t wParam, intptr_t lParam,
            bool post);
void SendRecord(zx::Hwnd window, uint32_t message, const std::vector<uint8_t>& record);

// The failure bookkeeping of a theme, template or photo task whose file was
// read into `doc`: true when the task is finished. Reports go to `window`
// with `message` (the record first; posted).
bool FailureBookkeeping(CXmlDoc& doc, const std::wstring& taskPath, int32_t errorCode, zx::Hwnd window,
                        uint32_t message, const std::vector<uint8_t>& record);

// The child `name` of `node`, added when missing.
CXmlNode Child(CXmlNode node, const wchar_t* name);
std::wstring Text(CXmlNode node, const wchar_t* name);
bool Exists(const std::wstring& path);
void Remove(const std::wstring& path);

}  // namespace content

// Progress of a theme run nested in a template run; slots in this order.
class IUploadProgressSink {
 public:
  virtual void BeginFile() = 0;
  virtual void Progress(int32_t value) = 0;
  virtual void FileDone() = 0;
  virtual ~IUploadProgressSink() = default;
};

// The task uploads: nonzero when the task is finished (the manager deletes
// the file of a theme, template or photo task), zero to try again. Wallpaper
// and shared-order uploads handle their task files themselves.
int ThemeTaskUpload(const std::wstring& taskPath, IUploadProgressSink* sink = nullptr);
int TemplateTaskUpload(const std::wstring& taskPath);
int PhotoTaskUpload(const std::wstring& taskPath);
int WallpaperTaskUpload(const std::wstring& taskPath);
int ShareTaskUpload(COPHistClientMgr* manager, const std::wstring& taskPath, zx::StopSource* stop);
