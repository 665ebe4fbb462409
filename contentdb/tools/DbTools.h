// The tool objects QueryDBInterface hands out. Each holds no reference on
// the manager or the database: it reaches both through the manager on every
// call, so a tool outlives DbUnInit and opens the database again.
#pragma once

#include <atomic>

#include "contentdb/Pz4DB.h"
#include "platform/sql/GXMediaService.h"

// The reference count every tool shares: starts at 1, changes atomically,
// deletes the tool at 0; QueryInterface answers IID_IUnknown only.
template <typename Interface>
class CDbToolBase : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    this->AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~CDbToolBase() = default;

 private:
  std::atomic<uint32_t> m_refs{1};
};

class CPz4TagDbTool final : public CDbToolBase<IPz4TagDbTool> {
 public:
  int32_t AddTag(std::vector<tagTagRow>* rows) override;
  int32_t QueryAllTags(std::vector<tagTagRow>* rows) override;
};

class CPz4MaterialDbTool final : public CDbToolBase<IPz4MaterialDbTool> {
 public:
  CPz4MaterialDbTool();
  int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) override;
  int32_t QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QueryMaterialsByType(int32_t objType, int32_t limit, std::vector<tagMaterialRow>* out) override;
  int32_t QueryPrjMaterials(std::wstring projectGuid, std::vector<tagMaterialRow>* out) override;
  int32_t QueryMaterialsByKey(const std::vector<std::wstring>* keys, std::vector<tagMaterialRow>* out) override;
  int32_t QueryMaterialsBySeq(const std::vector<int32_t>* seqs, std::vector<tagMaterialRow>* out) override;
  int32_t QueryMaterial(IContentQuery* query, std::vector<tagMaterialRow>* out) override;
  int32_t QueryMaterialTags(const wchar_t* key, std::vector<tagTagItem>* out) override;
  int32_t QueryBundle(const wchar_t* guid, tagMaterialBundleRow* out) override;
  int32_t UpdateMaterials(const std::vector<tagMaterialRow>* rows) override;
  int32_t UpdateMaterialTags(const tagMaterialRow* row) override;
  int32_t Reserved(int32_t) override { return 1; }
  int32_t AddTag(std::vector<tagTagRow>* rows) override;
  int32_t AddMaterial(std::vector<tagMaterialRow>* rows) override;
  int32_t ReservedMaterial(int32_t) override;
  int32_t QueryMaterialsBySeqList(std::vector<int32_t> seqs, std::vector<tagMaterialRow>* out) override;

 private:
  ~CPz4MaterialDbTool() override;
};

class CPz4FaceCacheDbTool final : public CDbToolBase<IPz4FaceCacheDbTool> {
 public:
  int32_t QueryFaceInfo(const wchar_t* picture, tagFaceCacheRow* out) override;
  int32_t AddFaceInfo(const tagFaceCacheRow* row) override;
};

class CPz4PrjDbTool final : public CDbToolBase<IPz4PrjDbTool> {
 public:
  int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) override;
  int32_t QueryPrjPaths(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QueryProjects(IContentQuery* query, std::vector<tagProjectRow>* rows) override;
  int32_t UpdateProjectFiles(const std::vector<tagProjectRow>* rows) override;
  int32_t AddProjects(std::vector<tagProjectRowEx> entries) override;
  int32_t RemoveProjectFiles(const std::vector<tagProjectRow>* rows) override;
  int32_t AddProjectFiles(const std::vector<tagProjectRow>* rows) override;
};

class CPz4TemplDbTool final : public CDbToolBase<IPz4TemplDbTool> {
 public:
  CPz4TemplDbTool();
  int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) override;
  int32_t QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) override;
  int32_t QueryTemplateRecord(IContentQuery* query, std::vector<tagTemplateRow>* out) override;
  int32_t UpdateTemplateInfo(const tagTemplateRow* row, int32_t force) override;
  int32_t QueryTemplTags(const wchar_t* guid, std::vector<tagTagItem>* out) override;
  int32_t AddTag(std::vector<tagTagRow>* rows) override;
  int32_t AddTemplate(const std::vector<tagTemplateRow>* rows) override;
  int32_t DeleteTemplates(const std::vector<int32_t>* seqs) override;
  int32_t UpdateTemplate(const std::vector<tagTemplateRow>* rows, int32_t force) override;
  int32_t QueryTemplatesByGuid(const std::vector<std::wstring>* patterns, std::vector<tagTemplateRow>* out) override;
  int32_t QueryTemplatesBySeq(const std::vector<int32_t>* seqs, std::vector<tagTemplateRow>* out) override;
  int32_t QueryAllTemplates(std::vector<tagTemplateRow>* out, int32_t withRelations) override;
  int32_t QueryTemplContents(int32_t seq, std::vector<tagContentRelationRow>* out) override;
  int32_t QueryTemplImages(int32_t seq, std::vector<std::wstring>* out) override;
  int32_t IsTemplateDownloaded(const wchar_t* url) override;
  int32_t QueryTemplatesByMapId(const std::vector<std::wstring>* patterns, std::vector<tagTemplateRow>* out) override;

 private:
  ~CPz4TemplDbTool() override;
  // The products and sub-products of every row of the list.
  int LoadRelations(std::vector<tagTemplateRow>& rows);
};

class CPz4ThemeDbTool final : public CDbToolBase<IPz4ThemeDbTool> {
 public:
  int32_t QueryRootTags(std::vector<tagTagRow>* out) override;
  int32_t QuerySubTags(int32_t parent, std::vector<tagTagRow>* out) override;
  int32_t AddTag(std::vector<tagTagRow>* rows) override;
  int32_t AddThemes(const std::vector<tagThemeRow>* rows) override;
  int32_t UpdateThemeStatus(const std::vector<tagThemeRow>* rows, int32_t unused) override;
  int32_t Reserved(int32_t unused) override;
  int32_t QueryThemesByGuid(const std::vector<std::wstring>* patterns, std::vector<tagThemeRow>* out) override;
  int32_t QueryThemesBySeq(const std::vector<int32_t>* seqs, std::vector<tagThemeRow>* out) override;
  int32_t QueryRecord(const std::vector<tagTagItem>* tags, std::vector<tagThemeRow>* out) override;
  int32_t QueryThemeContents(int32_t seq, std::vector<tagContentRelationRow>* out) override;
  int32_t QueryThemeTags(const wchar_t* guid, std::vector<tagTagItem>* out) override;
};

// The thumbnail cache. The host may hold an outer transaction across calls
// (BeginTrans ... CommitTrans, on one thread): the database lock is held for
// its whole length, so no other thread's write joins it.
class CPz4ThumbDbTool final : public CDbToolBase<IPz4ThumbDbTool> {
 public:
  // Opens the database and makes tblThumbInfo with its index when missing.
  CPz4ThumbDbTool();
  int32_t GetThumb(const wchar_t* fileName, unsigned char* lastMdData, unsigned char** bytes, int32_t* size,
                   int32_t* type) override;
  int32_t QueryFileThumb(const wchar_t* fileName, IDbFileThumb** out) override;
  void PutThumb(const wchar_t* fileName, const unsigned char* lastMdData, const unsigned char* bytes,
                const int32_t* size, int32_t type) override;
  void PutFileThumb(IDbFileThumb** items, int32_t count) override;
  int32_t BeginTrans() override;
  int32_t CommitTrans() override;

 private:
  // The database with tblThumbInfo and its index made when missing (a tool
  // outlives DbUnInit and may meet a new file). Not under the database lock.
  IGXDatabase* TableDb();
  std::atomic<IGXDatabase*> m_checked{nullptr};
};

class CDbFileThumb final : public CDbToolBase<IDbFileThumb> {
 public:
  int32_t GetFileName(wchar_t* buffer) override;
  int32_t GetThumbData(unsigned char** out) override;
  int32_t GetDataType() override { return m_type; }
  SIZE* GetThumbSize(SIZE* out) override;
  void SetFileName(const wchar_t* name) override { m_name = name ? name : L""; }
  void SetThumbData(unsigned char* bytes, int32_t size) override;
  void SetDataType(int32_t type) override { m_type = type; }

 private:
  ~CDbFileThumb() override;

  unsigned char* m_bytes = nullptr;
  int32_t m_size = 0;
  int32_t m_type = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  std::wstring m_name;
};

// The project tool's tag filter: a sub-select of the project numbers that
// carry the query's selected tags (tags of one parent are alternatives;
// every group, and every root-level tag, must match), its tag ids bound in
// order. 0 when nothing was built.
int BuildProjectTagFilter(IContentQuery* query, std::wstring& sql, std::vector<int32_t>& ids);

// Which caller reads a project file: the update takes the caller's Thumb,
// the update and the addition the caller's invitation texts.
enum class ProjectFileRead { Update, Remove, Add };
// The row of the project file the caller's row names by LocalPaht; false
// when the file is missing or carries no project information.
bool ReadProjectFileRow(const tagProjectRow& caller, ProjectFileRead kind, tagProjectRow& out);

// A new tool of a cached kind (reference count 1), or null for other ids.
IUnknown* CreateCachedTool(const IID& iid);
// A new object of a per-call kind, or null for other ids.
void* CreatePerCallTool(const IID& iid);
