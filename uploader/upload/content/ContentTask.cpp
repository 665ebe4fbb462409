/*
 * Carries the requests, replies, window notices and retry counting that the content uploads build
 * on. A post hands the shared order agent a callback that fills a Reply, which ReadCodeReply then
 * parses as XML. Names and GUIDs are packed into fixed-size records, and Notify sends the record
 * ahead of its message, so the window has the data when the message arrives. FailureBookkeeping
 * keeps its count in the task file itself, so it outlasts the program.
 */
#include "upload/content/ContentTask.h"

#include <cwchar>
#include <filesystem>

#include "app/AppConfig.h"
#include "httpclient/Md5.h"
#include "onlineprint/Network.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "upload/UploadContext.h"

namespace fs = std::filesystem;

namespace content {
namespace {

constexpr int kMaxFailedCount = 15;

void OnReply(int32_t result, char* data, uint32_t size, void* user) {
  auto* r = static_cast<Reply*>(user);
  r->called = true;
  r->result = result;
  if (data && size) r->bytes.assign(data, size);
}

}  // namespace

Reply PostFile(const std::wstring& site, const std::wstring& path, const std::wstring& file,
               ContactProgressProc progress, void* user) {
  // The callback writes into this local through a raw pointer, so the request must be over before
  // the function returns.
  Reply r;
  OrderAgent().StartServerContact(nullptr, 0, file.c_str(), progress, user, &OnReply, &r, site.c_str(), path.c_str(),
                                  nullptr, 0, nullptr, ZENHttpClient::eHttpCallPost);
  return r;
}

Reply PostBody(const std::wstring& site, const std::wstring& path, const std::string& body,
               ContactProgressProc progress, void* user) {
  Reply r;
  OrderAgent().StartServerContact(body.empty() ? nullptr : const_cast<char*>(body.data()),
                                  static_cast<uint32_t>(body.size()), nullptr, progress, user, &OnReply, &r,
                                  site.c_str(), path.c_str(), nullptr, 0, nullptr, ZENHttpClient::eHttpCallPost);
  return r;
}

bool ReadCodeReply(const Reply& reply, int32_t* code, const wchar_t* idName, int32_t* id) {
  *code = 0;
  if (!reply.called || reply.result != 0) return false;
  CXmlDoc doc;
  if (!doc.LoadMemory(reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size())) || !doc.GetRoot().IsValid())
    return false;
  CXmlNode node;
  // A reply without the element still counts as read: the code stays 0 and the id keeps the
  // caller's value.
  if (!doc.GetRoot().FindChild(L"Code", node)) return true;
  std::wstring text;
  node.GetText(text);
  *code = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
  std::wstring idText;
  if (idName && id && node.GetAttr(idName, idText)) *id = static_cast<int32_t>(std::wcstol(idText.c_str(), nullptr, 10));
  return true;
}

std::wstring FileDigest(const std::wstring& path) {
  if (path.empty()) return {};
  const auto hex = zx::Md5HexOfFile(zx::ToPath(path));
  return hex ? zx::Utf8ToWide(*hex) : std::wstring();
}

std::wstring Q(const std::wstring& value) { return PercentEncode(value); }

void SetPort(uint32_t port) { OrderAgent().SetPort2(port); }

// Fills all chars * 2 bytes from offset, with zeros after the text; the record must already be
// that long, as nothing here checks it.
void PutUtf16(std::vector<uint8_t>& record, size_t offset, const std::wstring& text, size_t chars) {
  size_t at = 0;
  auto put = [&](uint32_t unit) {
    record[offset + at * 2] = static_cast<uint8_t>(unit & 0xff);
    record[offset + at * 2 + 1] = static_cast<uint8_t>(unit >> 8);
    ++at;
  };
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c >= 0x10000) {
      // A pair needs two units and room for the terminator, or the text ends before it rather than
      // with half a character. U+1F600 becomes D83D DE00.
      if (at + 2 >= chars) break;
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3ff));
    } else {
      if (at + 1 >= chars) break;
      put(c);
    }
  }
  while (at < chars) put(0);
}

// Lowest byte first, whatever the machine's order: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<uint8_t>& record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> NameRecord(const std::wstring& name, const std::wstring& guid) {
  // 1024 units of name take bytes 0 to 2047, 128 units of GUID the remaining 256.
  std::vector<uint8_t> record(2304, 0);
  PutUtf16(record, 0, name, 1024);
  PutUtf16(record, 2048, guid, 128);
  return record;
}

zx::Hwnd HostWindow() {
  const AppConfig& c = AppSettings();
  // Two nulls would match any window, so without settings there is no host.
  if (c.appClass.empty() && c.appCaption.empty()) return nullptr;
  return zx::FindWindow(c.appClass.empty() ? nullptr : c.appClass.c_str(),
                        c.appCaption.empty() ? nullptr : c.appCaption.c_str());
}

zx::Hwnd ViewerWindow() { return zx::FindWindowByProperty(L"vistelleexe", 1); }

void SendRecord(zx::Hwnd window, uint32_t message, const std::vector<uint8_t>& record) {
  if (!window) return;
  zx::CopyDataStruct data;
  data.dwData = message;
  data.cbData = static_cast<uint32_t>(record.size());
  data.lpData = record.data();
  // Sent, not posted: the receiver reads through pointers that are valid only during this call.
  zx::SendMessage(window, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data));
}

void Notify(zx::Hwnd window, uint32_t message, const std::vector<uint8_t>& record, uintptr_t wParam, intptr_t lParam,
            bool post) {
  if (!window) return;
  SendRecord(window, message, record);
  if (post) zx::PostMessage(window, message, wParam, lParam);
  else zx::SendMessage(window, message, wParam, lParam);
}

bool FailureBookkeeping(CXmlDoc& doc, const std::wstring& taskPath, int32_t errorCode, zx::Hwnd window,
                        uint32_t message, const std::vector<uint8_t>& record) {
  // Offline failures never count: the task is simply tried again.
  if (!IsNetConnected() || !doc.GetRoot().IsValid()) return false;
  // These two codes finish the task at once, without counting; the file is left to the caller.
  if (errorCode == -3 || errorCode == -6) {
    Notify(window, message, record, 0, errorCode, true);
    return true;
  }
  CXmlNode count = Child(doc.GetRoot(), L"failedcount");
  std::wstring text;
  count.GetText(text);
  // A missing or empty count reads as 0. A stored 14 becomes 15 and is saved for another try; a
  // stored 15 becomes 16, over the limit, so the task is dropped.
  const long failed = std::wcstol(text.c_str(), nullptr, 10) + 1;
  if (failed > kMaxFailedCount) {
    Remove(taskPath);
    Notify(window, message, record, 99, -1, true);
    return true;
  }
  count.SetText(std::to_wstring(failed).c_str());
  doc.SaveFile(taskPath.c_str());
  return false;
}

// A lookup may change the document: the added child reaches the disk only if the caller saves it.
CXmlNode Child(CXmlNode node, const wchar_t* name) {
  CXmlNode child;
  if (node.FindChild(name, child)) return child;
  return node.AddChild(name);
}

std::wstring Text(CXmlNode node, const wchar_t* name) {
  CXmlNode child;
  std::wstring text;
  if (node.IsValid() && node.FindChild(name, child)) child.GetText(text);
  return text;
}

bool Exists(const std::wstring& path) {
  // The error code overload reports failure as false instead of throwing; a folder also gives
  // false.
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(zx::ToPath(path), ec);
}

void Remove(const std::wstring& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(zx::ToPath(path), ec);
}

}  // namespace content
