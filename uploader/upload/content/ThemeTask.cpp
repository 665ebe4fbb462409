// Custom themes and templates: the task file registers the item once, then
// every file goes up with its GUID, type and digest. Marks written into the
// task file, saved after every accepted step, let a later run resume without
// sending anything twice.
#include <algorithm>
#include <optional>

#include "app/AppConfig.h"
#include "upload/content/ContentTask.h"

using namespace content;

namespace {

// Uploads two kinds of item, themes and templates, by registering the task file and then posting
// the files it names. FilesOf turns the XML into a list whose nodes still point into the document,
// so marks set on them are written by the next save. A template may contain a theme: its Upload
// then runs ThemeTaskUpload with itself as the sink, and the theme hands progress to the template
// instead of sending window messages. A result of 1 means finished, which includes a task file
// with nothing usable in it.
struct ItemFile {
  CXmlNode node;
  std::wstring path, guid, type;
};

// The front element goes to index 0 and the rest keep document order: Content A, PreviewContent P,
// Content B gives P, A, B. Entries without a path are listed but not counted, and counted is added
// to, so the caller has to start it at 0.
std::vector<ItemFile> FilesOf(CXmlNode parent, const wchar_t* name, const wchar_t* front, int* counted) {
  std::vector<ItemFile> files;
  for (CXmlNode child = parent.FirstChild(); child.IsValid(); child = child.NextSibling()) {
    const bool isFront = front && child.IsName(front);
    if (!isFront && !child.IsName(name)) continue;
    ItemFile f;
    f.node = child;
    child.GetAttr(L"filepath", f.path);
    child.GetAttr(L"guid", f.guid);
    child.GetAttr(L"type", f.type);
    if (!f.path.empty()) ++*counted;
    if (isFront) files.insert(files.begin(), f);
    else files.push_back(f);
  }
  return files;
}

bool MarkIsOne(CXmlNode node) {
  std::wstring mark;
  return node.GetAttr(L"UploadMark", mark) && mark == L"1";
}

class COPHistThemeTask {
 public:
  int Upload(const std::wstring& taskPath, IUploadProgressSink* sink);

 private:
  static int32_t OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user);
  int Finish();
  void Report(int32_t percent) {
    if (!m_sink) Notify(m_host, WM_THEME_UPLOAD, NameRecord(m_name, m_guid), static_cast<uintptr_t>(percent), 0, true);
  }

  int32_t m_error = 0;
  // m_current is the number of the file being sent, from 1, and 0 during registration; m_lastSeen
  // lets OnProgress notice that it has changed.
  int m_percent = 0, m_base = 0, m_uploads = 0, m_current = 0, m_lastSeen = 0;
  std::wstring m_name, m_guid;
  int32_t m_seqId = 0;
  IUploadProgressSink* m_sink = nullptr;
  zx::Hwnd m_host = nullptr;
};

int32_t COPHistThemeTask::OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* t = static_cast<COPHistThemeTask*>(user);
  if (stage != OrderProducts::eContactTransfer || t->m_percent == 100 || t->m_current == 0) return 0;
  // A new file starts from the percentage the last one reached. With three files m_uploads is 4
  // and the divisor 3: the first ends at 33, and the second at half way gives 50 / 3 + 33 = 49.
  if (t->m_current != t->m_lastSeen) {
    t->m_lastSeen = t->m_current;
    t->m_base = t->m_percent;
  }
  t->m_percent = std::clamp(value / std::max(t->m_uploads - 1, 1) + t->m_base, 0, 100);
  // The sink gets the file's own percentage, as it does its own scaling.
  if (t->m_sink) t->m_sink->Progress(value);
  else t->Report(t->m_percent);
  return 0;
}

// With a sink the outer template task is still at work, so neither the 100 nor the port change may
// come from here.
int COPHistThemeTask::Finish() {
  if (!m_sink) {
    Report(100);
    SetPort(443);
  }
  return 1;
}

int COPHistThemeTask::Upload(const std::wstring& taskPath, IUploadProgressSink* sink) {
  m_sink = sink;
  m_host = HostWindow();
  SetPort(80);
  CXmlDoc doc;
  CXmlNode objs, obj, guid, name, resource;
  if (!doc.LoadFile(taskPath.c_str()) || !doc.GetRoot().IsValid() || !doc.GetRoot().FindChild(L"objs", objs) ||
      !objs.FindChild(L"obj", obj) || !obj.FindChild(L"GUID", guid) || !obj.FindChild(L"Name", name))
    return Finish();
  guid.GetText(m_guid);
  name.GetText(m_name);
  std::vector<ItemFile> files;
  if (obj.FindChild(L"Resource", resource)) files = FilesOf(resource, L"Content", L"PreviewContent", &m_uploads);
  if (files.empty()) return Finish();
  // One more for the task file itself, which also keeps the divisor for skipped files above 0 when
  // no entry has a path.
  ++m_uploads;
  if (!m_sink && m_host) Report(0);

  const AppConfig& c = AppSettings();
  bool failed = false;
  int32_t mark = 0;
  CXmlNode markNode;
  // A missing, unreadable or zero mark means not yet registered. The mark is saved as 1 only after
  // a reply with error 0, and a repeated run then goes straight to the files.
  if (!obj.FindChild(L"UploadMark", markNode) || !markNode.GetTextInt(mark) || mark == 0) {
    markNode = Child(obj, L"UploadMark");
    const bool ok = ReadCodeReply(PostFile(c.cbSite, c.themeXmlUrl, taskPath, &OnProgress, this), &m_error, L"SeqID",
                                  &m_seqId) &&
                    m_error == 0;
    markNode.SetText(ok ? L"1" : L"0");
    if (ok) doc.SaveFile(taskPath.c_str());
    failed = !ok;
  }
  for (size_t i = 0; !failed && i < files.size(); ++i) {
    ItemFile& f = files[i];
    if (MarkIsOne(f.node)) {
      // A file sent earlier still moves m_percent, from which OnProgress takes the next base: file
      // 1 of 3 gives 100 / 4 = 25.
      m_percent = static_cast<int>((i + 1) * 100 / static_cast<size_t>(m_uploads));
      Report(m_base);
      continue;
    }
    f.node.SetAttr(L"UploadMark", L"0");
    const std::wstring digest = FileDigest(f.path);
    // A file without a digest is not posted but is marked 1 below, so later runs pass over it as
    // well.
    if (!digest.empty()) {
      // Set before the post, since OnProgress ignores reports at 0 and spots a new file by this
      // number.
      m_current = static_cast<int>(i) + 1;
      if (m_sink) m_sink->BeginFile();
      // The first file goes under the theme's own GUID, whatever its guid attribute says.
      const std::wstring query = c.paperUrl + L"?ThemeGUID=" + Q(m_guid) + L"&PaperGUID=" + Q(i == 0 ? m_guid : f.guid) +
                                 L"&filetye=" + Q(f.type) + L"&FileMd5=" + Q(digest);
      if (!ReadCodeReply(PostFile(c.cbSite, query, f.path, &OnProgress, this), &m_error, L"SeqID", &m_seqId) ||
          m_error != 0) {
        failed = true;
        break;
      }
      if (m_sink) m_sink->FileDone();
    }
    f.node.SetAttr(L"UploadMark", L"1");
    doc.SaveFile(taskPath.c_str());
  }
  if (!failed) return Finish();
  const bool finished = FailureBookkeeping(doc, taskPath, m_error, m_sink ? nullptr : m_host, WM_THEME_UPLOAD,
                                           NameRecord(m_name, m_guid));
  if (!m_sink) SetPort(443);
  return finished ? 1 : 0;
}

// Counts the theme's files and its own in the same m_current and m_uploads, so that one percentage
// covers both.
class COPHistTemplateTask : public IUploadProgressSink {
 public:
  int Upload(const std::wstring& taskPath);

  // With m_uploads 5 and two files done the base is 40; a report of 50 then gives 50 / 5 + 40 =
  // 50.
  void BeginFile() override { m_base = m_current * 100 / Uploads(); }
  void Progress(int32_t value) override {
    m_percent = std::clamp(value / Uploads() + m_base, 0, 100);
    Notify(m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid), static_cast<uintptr_t>(m_percent), 0, true);
  }
  void FileDone() override { ++m_current; }

 private:
  static int32_t OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user);
  // m_uploads can be 0, for one when neither Thumb nor PrjFilePath has a path; the floor of 1
  // keeps the divisions valid.
  int Uploads() const { return std::max(m_uploads, 1); }
  int Finish();
  // Posts one file; false when refused.
  bool Send(const std::wstring& path, const std::wstring& objGuid, const std::wstring& type, const std::wstring& digest);
  int Files(CXmlDoc& doc, const std::wstring& taskPath, std::vector<ItemFile>& files);

  int32_t m_error = 0;
  int m_percent = 0, m_base = 0, m_uploads = 0, m_current = 0, m_lastSeen = 0;
  std::wstring m_name, m_guid;
  int32_t m_seqId = 0;
  zx::Hwnd m_host = nullptr;
};

int32_t COPHistTemplateTask::OnProgress(OrderProducts::EContactProgress stage, int32_t value, intptr_t, void* user) {
  auto* t = static_cast<COPHistTemplateTask*>(user);
  if (stage != OrderProducts::eContactTransfer || t->m_percent == 100 || t->m_current == 0) return 0;
  if (t->m_current != t->m_lastSeen) {
    t->m_lastSeen = t->m_current;
    t->m_base = t->m_percent;
  }
  t->m_percent = std::clamp(value / t->Uploads() + t->m_base, 0, 100);
  Notify(t->m_host, WM_TEMPLATE_UPLOAD, NameRecord(t->m_name, t->m_guid), static_cast<uintptr_t>(t->m_percent), 0,
         false);
  return 0;
}

int COPHistTemplateTask::Finish() {
  Notify(m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid), 100, 0, false);
  SetPort(443);
  return 1;
}

bool COPHistTemplateTask::Send(const std::wstring& path, const std::wstring& objGuid, const std::wstring& type,
                               const std::wstring& digest) {
  const AppConfig& c = AppSettings();
  const std::wstring query = c.templateFileUrl + L"?TemplateGUID=" + Q(m_guid) + L"&ObjGUID=" + Q(objGuid) +
                             L"&filetype=" + Q(type) + L"&FileMd5=" + Q(digest);
  return ReadCodeReply(PostFile(c.cbSite, query, path, &OnProgress, this), &m_error, L"SeqID", &m_seqId) &&
         m_error == 0;
}

// The item files in order; 1 when all went up.
int COPHistTemplateTask::Files(CXmlDoc& doc, const std::wstring& taskPath, std::vector<ItemFile>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    ItemFile& f = files[i];
    if (MarkIsOne(f.node)) {
      m_percent = static_cast<int>((i + 1) * 100 / static_cast<size_t>(Uploads()));
      Notify(m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid), static_cast<uintptr_t>(m_base), 0, true);
      continue;
    }
    f.node.SetAttr(L"UploadMark", L"0");
    const std::wstring digest = FileDigest(f.path);
    if (!digest.empty()) {
      // Stops at the first refusal: that file keeps mark 0, and the marks before it are already
      // saved.
      if (!Send(f.path, f.guid, f.type, digest)) return 0;
      ++m_current;
    }
    f.node.SetAttr(L"UploadMark", L"1");
    doc.SaveFile(taskPath.c_str());
  }
  return 1;
}

int COPHistTemplateTask::Upload(const std::wstring& taskPath) {
  m_host = HostWindow();
  SetPort(80);
  CXmlDoc doc;
  if (!doc.LoadFile(taskPath.c_str()) || !doc.GetRoot().IsValid()) return Finish();
  CXmlNode root = doc.GetRoot();
  // Without the attribute the value stays 1 and the objs layout is read; 0 selects the TLB layout.
  int32_t smart = 1;
  root.GetAttrInt(L"Smart", smart);
  const AppConfig& c = AppSettings();
  bool ok = true;
  CXmlNode obj, markNode;
  std::vector<ItemFile> files;
  std::vector<std::wstring> extras;  // deleted once everything is up
  std::wstring registration;
  if (smart != 0) {
    CXmlNode objs, guid, name, resource;
    if (!root.FindChild(L"objs", objs) || !objs.FindChild(L"obj", obj) || !obj.FindChild(L"GUID", guid) ||
        !obj.FindChild(L"Name", name))
      return Finish();
    guid.GetText(m_guid);
    name.GetText(m_name);
    int ignored = 0;
    if (obj.FindChild(L"Resource", resource)) files = FilesOf(resource, L"Content", nullptr, &ignored);
    if (files.empty()) return Finish();
    m_uploads = 1;
    Notify(m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid), 0, 0, true);
    CXmlNode themeXml;
    if (obj.FindChild(L"CustomThemeXml", themeXml)) {
      int32_t count = 0;
      themeXml.GetAttrInt(L"count", count);
      // Makes room for the theme's files before the nested run starts to report.
      m_uploads += count;
      std::wstring themePath;
      themeXml.GetText(themePath);
      // The nested run reports through this object. A nonzero result deletes the theme's task
      // file, so a later run finds none and skips it; with 0 the file stays and the template goes
      // on all the same.
      if (Exists(themePath) && ThemeTaskUpload(themePath, this)) Remove(themePath);
      SetPort(80);
    }
    registration = c.templateXmlUrl;
    const std::wstring preview = Text(obj, L"Preview");
    if (!preview.empty()) extras.push_back(preview);
  } else {
    CXmlNode tlb, resource, name, guids;
    if (!root.FindChild(L"TLB", tlb) || !tlb.FindChild(L"Resource", resource) || !resource.FindChild(L"obj", obj) ||
        !obj.FindChild(L"Prjname", name))
      return Finish();
    obj.GetAttr(L"Id", m_guid);
    name.GetText(m_name);
    int ignored = 0;
    if (obj.FindChild(L"ObjGuids", guids)) files = FilesOf(guids, L"ObjGuid", nullptr, &ignored);
    if (files.empty()) return Finish();
    for (const wchar_t* key : {L"Thumb", L"PrjFilePath"}) {
      const std::wstring path = Text(obj, key);
      // An empty path is pushed as well: the index picks the type further down, so Thumb has to
      // stay at 0 (Preview) and PrjFilePath at 1 (Zipfile).
      extras.push_back(path);
      if (!path.empty()) ++m_uploads;
    }
    Notify(m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid), 0, 0, true);
    registration = c.customTemplateXmlUrl;
  }

  int32_t mark = 0;
  if (!obj.FindChild(L"UploadMark", markNode) || !markNode.GetTextInt(mark) || mark == 0) {
    markNode = Child(obj, L"UploadMark");
    ok = ReadCodeReply(PostFile(c.cbSite, registration, taskPath), &m_error, L"SeqID", &m_seqId) && m_error == 0;
    markNode.SetText(ok ? L"1" : L"0");
    if (ok) doc.SaveFile(taskPath.c_str());
  }
  if (ok) {
    // The preview, thumbnail and packed project go up on every run; a refused
    // one fails the task but the files are still sent.
    const wchar_t* types[] = {L"Preview", L"Zipfile"};
    for (size_t i = 0; i < extras.size(); ++i) {
      const std::wstring digest = FileDigest(extras[i]);
      if (extras[i].empty() || digest.empty()) continue;
      ++m_current;
      if (!Send(extras[i], L"", types[i], digest)) ok = false;
    }
    if (!Files(doc, taskPath, files)) ok = false;
    // Deleted after full success alone, as a failed run has to send them again.
    if (ok)
      for (const std::wstring& path : extras) Remove(path);
  }
  if (ok) return Finish();
  const bool finished =
      FailureBookkeeping(doc, taskPath, m_error, m_host, WM_TEMPLATE_UPLOAD, NameRecord(m_name, m_guid));
  SetPort(443);
  return finished ? 1 : 0;
}

}  // namespace

// A null sink means a run on its own, with window messages and the port set back to 443.
int ThemeTaskUpload(const std::wstring& taskPath, IUploadProgressSink* sink) {
  COPHistThemeTask task;
  return task.Upload(taskPath, sink);
}

int TemplateTaskUpload(const std::wstring& taskPath) {
  COPHistTemplateTask task;
  return task.Upload(taskPath);
}
