// A photo shared from the picture viewer: the task file registers it and
// gets a photo id, then the JPEG goes up under that id and is deleted.
#include <algorithm>

#include "app/AppConfig.h"
#include "upload/content/ContentTask.h"

using namespace content;

namespace {

// Registers a shared photo by posting its task file, takes the returned id into m_photoId, then
// posts the picture with that id and its digest. Upload drives both requests, and OnProgress
// forwards the transfer percentage to the viewer window. Port 80 is set at the start, and both
// ways out, Done and the failure branch, set 443 again.
class COPHistPhotoTask {
 public:
  int Upload(const std::wstring& taskPath);

 private:
  static int32_t OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user);
  int Done();

  int32_t m_error = 0;
  int m_percent = 0;
  std::wstring m_name, m_path;
  int32_t m_photoId = 0;
  zx::Hwnd m_viewer = nullptr;
};

int32_t COPHistPhotoTask::OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* task = static_cast<COPHistPhotoTask*>(user);
  // Once 100 has been stored, later reports are dropped, so the viewer gets 100 from here one time
  // at most.
  if (stage != OrderProducts::eContactTransfer || task->m_percent == 100) return 0;
  task->m_percent = std::clamp(value, 0, 100);
  Notify(task->m_viewer, WM_PICSHARE_PROGRESS, NameRecord(task->m_name, L""), static_cast<uintptr_t>(task->m_percent),
         0, false);
  return 0;
}

int COPHistPhotoTask::Done() {
  const auto record = NameRecord(m_name, L"");
  Notify(m_viewer, WM_PICSHARE_PROGRESS, record, 100, 0, false);
  Notify(m_viewer, WM_PICSHARE_PROGRESS, record, 100, -2, false);
  SetPort(443);
  return 1;
}

int COPHistPhotoTask::Upload(const std::wstring& taskPath) {
  SetPort(80);
  m_viewer = ViewerWindow();
  CXmlDoc doc;
  CXmlNode pathNode;
  // A task file that does not load or has no filepath ends as finished, with result 1.
  if (!doc.LoadFile(taskPath.c_str()) || !doc.GetRoot().IsValid() || !doc.GetRoot().FindChild(L"filepath", pathNode))
    return Done();
  doc.GetRoot().GetAttr(L"FileName", m_name);
  pathNode.GetText(m_path);
  const auto record = NameRecord(m_name, L"");
  Notify(m_viewer, WM_PICSHARE_PROGRESS, record, 0, 0, true);

  const AppConfig& c = AppSettings();
  bool ok = ReadCodeReply(PostFile(c.cbSite, c.picShareXmlUrl, taskPath), &m_error, L"PhotoID", &m_photoId) &&
            m_error == 0;
  if (ok) {
    const std::wstring digest = FileDigest(m_path);
    // Without a digest there is no second request; ok stays true and the task ends in Done.
    if (digest.empty()) {
      Remove(m_path);
    } else {
      const std::wstring query =
          c.picShareFileUrl + L"?PhotoID=" + std::to_wstring(m_photoId) + L"&FileMd5=" + Q(digest);
      ok = ReadCodeReply(PostFile(c.cbSite, query, m_path, &OnProgress, this), &m_error, nullptr, nullptr) &&
           m_error == 0;
      if (ok) Remove(m_path);
      else pathNode.SetAttr(L"UploadMark", L"0");
    }
  }
  if (ok) return Done();
  // The document may by now carry UploadMark 0 on its filepath node; the answer here picks between
  // result 1 and 0.
  const bool finished = FailureBookkeeping(doc, taskPath, m_error, m_viewer, WM_PICSHARE_PROGRESS, record);
  SetPort(443);
  return finished ? 1 : 0;
}

}  // namespace

int PhotoTaskUpload(const std::wstring& taskPath) {
  COPHistPhotoTask task;
  return task.Upload(taskPath);
}
