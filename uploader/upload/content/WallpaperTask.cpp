// A picture offered as a wallpaper: registered by its task file, then sent;
// tried once, its task file goes whatever happens, and the outcome lands in
// the picture's entry of "user.ini".
#include <cctype>
#include <filesystem>

#include "app/AppConfig.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "upload/content/ContentTask.h"

using namespace content;

namespace {

// Sends one wallpaper picture in a single attempt: a first request posts the task file, and if the
// reply's code is 0 a second posts the picture with its digest. Upload counts the accepted stages
// in m_counter, and Notice tells the host window and, at 0 or 100, has RecordStatus note the
// outcome. Port 80 is set just for each request and 443 right after it. Each way out of Upload
// deletes the task file.
class COPHistWallpaperTask {
 public:
  int Upload(const std::wstring& taskPath);

 private:
  static int32_t OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user);
  void Notice(uint32_t message, bool copyData, int32_t value);
  void RecordStatus(bool uploaded);

  zx::Hwnd m_host = nullptr;
  std::wstring m_path, m_guid;
  // 1 at the start, 2 once registered, 3 once the picture is accepted.
  int m_counter = 1;
};

// A tag whose name begins with "code" and whose text starts, after spaces, with 0.
bool CodeIsZero(const std::string& reply) {
  for (size_t at = reply.find('<'); at != std::string::npos; at = reply.find('<', at + 1)) {
    // Four letters must follow the bracket, or the comparison would read past the end.
    if (reply.size() - at < 5) break;
    bool code = true;
    for (int i = 0; i < 4; ++i)
      if (std::tolower(static_cast<unsigned char>(reply[at + 1 + i])) != "code"[i]) code = false;
    if (!code) continue;
    size_t end = reply.find('>', at);
    if (end == std::string::npos) return false;
    ++end;
    while (end < reply.size() && reply[end] == ' ') ++end;
    // The first matching tag decides: a text of 0 or 05 gives true, 10 gives false.
    return end < reply.size() && reply[end] == '0';
  }
  return false;
}

int32_t COPHistWallpaperTask::OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* task = static_cast<COPHistWallpaperTask*>(user);
  // 0 and 100 are left to the closing Notice, where they stand for failure and success.
  if (stage == OrderProducts::eContactTransfer && value > 0 && value < 100) task->Notice(WM_WALLPAPER_UPLOAD, false, value);
  return 0;
}

void COPHistWallpaperTask::Notice(uint32_t message, bool copyData, int32_t value) {
  // Done ahead of the window test, so the outcome is kept with no window too; the opening Notice
  // has value 1 and writes nothing.
  if (!m_path.empty() && (value == 0 || value == 100) && copyData) RecordStatus(value == 100);
  if (!m_host) return;
  if (copyData) {
    // 4 bytes of value, 2048 for a path of 1024 units and 256 for the GUID make 2308; Upload cuts
    // the path to fit.
    std::vector<uint8_t> record(2308, 0);
    PutU32(record, 0, static_cast<uint32_t>(value));
    PutUtf16(record, 4, m_path, 1024);
    PutUtf16(record, 4 + 2048, m_guid, 128);
    SendRecord(m_host, message, record);
  } else {
    zx::PostMessage(m_host, message, 0, value);
  }
}

void COPHistWallpaperTask::RecordStatus(bool uploaded) {
  const std::filesystem::path folder = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CraftoryTMT";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path ini = folder / "user.ini";
  const int count = zx::GetProfileInt(ini, L"WallPaper", L"count", 0);
  for (int i = 0; i < count; ++i) {
    const std::wstring key = L"file" + std::to_wstring(i);
    std::wstring entry = zx::ReadProfileString(ini, L"WallPaper", key);
    const size_t last = entry.rfind(L'|');
    // The path is what follows the last bar. For x|1|/p/a.jpg the bars are at 1 and 3, so the
    // character at 2 becomes 3 or 4.
    if (last == std::wstring::npos || !zx::EqualsNoCase(entry.substr(last + 1), m_path)) continue;
    // At 0 there is no earlier field, and last - 1 would wrap round.
    if (last == 0) return;
    const size_t before = entry.rfind(L'|', last - 1);
    if (before == std::wstring::npos || before + 1 >= last) return;
    entry[before + 1] = uploaded ? L'3' : L'4';
    zx::WriteProfileString(ini, L"WallPaper", key.c_str(), entry.c_str());
    return;
  }
}

int COPHistWallpaperTask::Upload(const std::wstring& taskPath) {
  const AppConfig& c = AppSettings();
  if (!c.appClass.empty()) m_host = HostWindow();
  CXmlDoc doc;
  CXmlNode objs, obj, resource, guid, contentNode;
  if (!doc.LoadFile(taskPath.c_str()) || !doc.GetRoot().IsValid() || !doc.GetRoot().FindChild(L"objs", objs) ||
      !objs.FindChild(L"obj", obj) || !obj.FindChild(L"Resource", resource) || !obj.FindChild(L"GUID", guid) ||
      !resource.FindChild(L"Content", contentNode)) {
    Remove(taskPath);
    return 0;
  }
  guid.GetText(m_guid);
  contentNode.GetAttr(L"filepath", m_path);
  if (m_path.size() > 1024) m_path.resize(1024);
  if (m_path.empty() || !Exists(m_path)) {
    Remove(taskPath);
    return 0;
  }
  const std::wstring digest = FileDigest(m_path);
  // Gives the window the path and GUID before the plain progress messages, which carry a number
  // alone.
  Notice(WM_WALLPAPER_UPLOAD, true, 1);
  SetPort(80);
  Reply reply = PostFile(c.backgroundImageSite, c.bkImageXmlUploadUrl, taskPath);
  SetPort(443);
  if (reply.called && reply.result == 0 && CodeIsZero(reply.bytes)) m_counter = 2;
  if (m_counter == 2) {
    SetPort(80);
    reply = PostFile(c.backgroundImageSite,
                     c.bkImageUploadUrl + L"?WallPaperGUID=" + Q(m_guid) + L"&FileMd5=" + Q(digest), m_path,
                     &OnProgress, this);
    SetPort(443);
    if (reply.called && reply.result == 0) m_counter = 3;
  }
  const bool uploaded = m_counter == 3;
  Notice(WM_WALLPAPER_UPLOADED, true, uploaded ? 100 : 0);
  Remove(taskPath);
  return uploaded ? 1 : 0;
}

}  // namespace

int WallpaperTaskUpload(const std::wstring& taskPath) {
  COPHistWallpaperTask task;
  return task.Upload(taskPath);
}
