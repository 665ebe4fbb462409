// The content database Pz4DB: the host's catalogue of templates, themes,
// materials, tags and saved projects in one file, "pz4.db" in the per-user
// data folder, kept through the SQL engine module beside the program. The
// host starts it with DbInit, asks for tool objects by interface id with
// QueryDBInterface and ends it with DbUnInit.
//
// Tools are reference-counted; QueryDBInterface hands each out with a
// reference the caller releases. Lists are the caller's; the tools append to
// them and never clear them first. Any thread may call in.
#pragma once

#include <cstdint>
#include <vector>

#include "contentdb/DbRows.h"
#include "pz4db_export.h"
#include "util/Pz4Types.h"
#include "util/Pz4Unknown.h"

// The host's framework object (outside); kept, never reference-counted.
class IPz4FrameWork;

// ---- Interface ids ----
// {509BAD83-4686-455B-B04A-2DF07B16B6A1}
inline constexpr IID IID_IPz4TemplDbTool = {0x509BAD83, 0x4686, 0x455B, {0xB0, 0x4A, 0x2D, 0xF0, 0x7B, 0x16, 0xB6, 0xA1}};
// {EA94C63A-36DE-428E-9C5C-6DB9AF8349BE}
inline constexpr IID IID_IPz4MaterialDbTool = {0xEA94C63A, 0x36DE, 0x428E, {0x9C, 0x5C, 0x6D, 0xB9, 0xAF, 0x83, 0x49, 0xBE}};
// {E31C2178-8AA7-427A-8689-CA88361DC5AC}
inline constexpr IID IID_IPz4ThumbDbTool = {0xE31C2178, 0x8AA7, 0x427A, {0x86, 0x89, 0xCA, 0x88, 0x36, 0x1D, 0xC5, 0xAC}};
// {B430AF93-3E3B-46A7-A0F2-CEDED5C4E794}
inline constexpr IID IID_IPz4PrjDbTool = {0xB430AF93, 0x3E3B, 0x46A7, {0xA0, 0xF2, 0xCE, 0xDE, 0xD5, 0xC4, 0xE7, 0x94}};
// {78BD51A8-99FE-455B-9562-92F7EC79B3A2}
inline constexpr IID IID_IDbFileThumb = {0x78BD51A8, 0x99FE, 0x455B, {0x95, 0x62, 0x92, 0xF7, 0xEC, 0x79, 0xB3, 0xA2}};
// {7207D7B3-C8D0-4C44-9F4F-9C22B6EDF0FC}
inline constexpr IID IID_IPz4ThemeDbTool = {0x7207D7B3, 0xC8D0, 0x4C44, {0x9F, 0x4F, 0x9C, 0x22, 0xB6, 0xED, 0xF0, 0xFC}};
// {79A1861B-E19A-4CE2-8D73-082428A4F7D4}
inline constexpr IID IID_IPz4TagDbTool = {0x79A1861B, 0xE19A, 0x4CE2, {0x8D, 0x73, 0x08, 0x24, 0x28, 0xA4, 0xF7, 0xD4}};

// ---- Tools ----
// Every tool answers QueryInterface for IID_IUnknown only.

// Tags of the whole catalogue.
class IPz4TagDbTool : public IUnknown {
 public:
  // Adds the rows in one transaction: a stored TagID gets the row's title
  // and sort order, a new tag is inserted; a row with TagID 0 gets a fresh
  // id (or the stored id of its name), written back into the row. 1 on
  // success (also when single rows were refused), 0 without the database or
  // when the engine failed.
  virtual int32_t AddTag(std::vector<tagTagRow>* rows) = 0;
  // Appends every stored tag; the number appended.
  virtual int32_t QueryAllTags(std::vector<tagTagRow>* rows) = 0;

 protected:
  ~IPz4TagDbTool() = default;
};

// {D2EBE429-8247-4EBC-8EB8-7E6A92E65740}
inline constexpr IID IID_IContentQuery = {0xD2EBE429, 0x8247, 0x4EBC, {0x8E, 0xB8, 0x7E, 0x6A, 0x92, 0xE6, 0x57, 0x40}};

// The host's query object, one declaration for every library that fills or
// reads it (the tools, the project model's catalogue and factory). Keys and
// condition codes are the callers'; the tools never change the object
// except for RemoveCondition and take no reference on it.
class IContentQuery : public IUnknown {
 public:
  // Adds a condition: the record's TagID is its code (a project type, say).
  virtual int32_t AddCondition(const tagTagItem* condition) = 0;
  virtual int32_t RemoveCondition(int32_t code) = 0;
  // Non-zero when the query holds a condition with that code.
  virtual int32_t GetCondition(int32_t code, tagTagItem* item) = 0;
  // Appends the selected tags.
  virtual int32_t GetTagFilters(std::vector<tagTagItem>* tags) = 0;
  virtual int32_t Reserved7() = 0;
  // Keeps an integer under the key.
  virtual int32_t SetInt(int32_t key, int32_t value) = 0;
  // Appends the integers kept under the key.
  virtual int32_t GetIntList(int32_t key, std::vector<int32_t>* values) = 0;
  virtual int32_t GetInt(int32_t key) = 0;
  virtual int32_t SetString(int32_t key, const wchar_t* value) = 0;
  // The text kept under the key; null when absent.
  virtual const wchar_t* GetString(int32_t key) = 0;

 protected:
  ~IContentQuery() = default;
};

// Materials, their tags and bundles. Results are the numbers of rows
// appended unless said otherwise; 0 without the database.
class IPz4MaterialDbTool : public IUnknown {
 public:
  // Top-level tags that a material of the query's types (key 1) carries.
  virtual int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  virtual int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) = 0;
  // The sub-tags of the top-level tag named "vendor".
  virtual int32_t QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  virtual int32_t QueryMaterialsByType(int32_t objType, int32_t limit, std::vector<tagMaterialRow>* out) = 0;
  virtual int32_t QueryPrjMaterials(std::wstring projectGuid, std::vector<tagMaterialRow>* out) = 0;
  // Per key: by GUID, or by Layer for a path; a material once per key finding it.
  virtual int32_t QueryMaterialsByKey(const std::vector<std::wstring>* keys, std::vector<tagMaterialRow>* out) = 0;
  virtual int32_t QueryMaterialsBySeq(const std::vector<int32_t>* seqs, std::vector<tagMaterialRow>* out) = 0;
  // By the query's types (key 1) and tags, else its Seq (key 7), else its
  // Layer and Mask (keys 14, 15), else Mask, author and project (15 to 17).
  virtual int32_t QueryMaterial(IContentQuery* query, std::vector<tagMaterialRow>* out) = 0;
  virtual int32_t QueryMaterialTags(const wchar_t* key, std::vector<tagTagItem>* out) = 0;
  virtual int32_t QueryBundle(const wchar_t* guid, tagMaterialBundleRow* out) = 0;
  virtual int32_t UpdateMaterials(const std::vector<tagMaterialRow>* rows) = 0;
  // Stores the row and the filter rows of its TagIDs. 1.
  virtual int32_t UpdateMaterialTags(const tagMaterialRow* row) = 0;
  virtual int32_t Reserved(int32_t) = 0;
  virtual int32_t AddTag(std::vector<tagTagRow>* rows) = 0;
  virtual int32_t AddMaterial(std::vector<tagMaterialRow>* rows) = 0;
  virtual int32_t ReservedMaterial(int32_t) = 0;
  virtual int32_t QueryMaterialsBySeqList(std::vector<int32_t> seqs, std::vector<tagMaterialRow>* out) = 0;

 protected:
  ~IPz4MaterialDbTool() = default;
};

// The face cache; no interface id leads to it.
class IPz4FaceCacheDbTool : public IUnknown {
 public:
  virtual int32_t QueryFaceInfo(const wchar_t* picture, tagFaceCacheRow* out) = 0;
  virtual int32_t AddFaceInfo(const tagFaceCacheRow* row) = 0;

 protected:
  ~IPz4FaceCacheDbTool() = default;
};

// The saved projects, kept in step with the project files on disk.
class IPz4PrjDbTool : public IUnknown {
 public:
  // Tags carried by projects of the query's type (condition 10000 to 10002).
  virtual int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  virtual int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) = 0;
  // Module id (in TagID) and stored path (in TagName) of every 10002 project.
  virtual int32_t QueryPrjPaths(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  // The projects of the query's type, tags, module (key 9) and Guid (key 6),
  // newest first; the list's size afterwards.
  virtual int32_t QueryProjects(IContentQuery* query, std::vector<tagProjectRow>* rows) = 0;
  // The files named by LocalPaht, read again and stored. 1.
  virtual int32_t UpdateProjectFiles(const std::vector<tagProjectRow>* rows) = 0;
  virtual int32_t AddProjects(std::vector<tagProjectRowEx> entries) = 0;
  virtual int32_t RemoveProjectFiles(const std::vector<tagProjectRow>* rows) = 0;
  // Stores the files, tagged "printmode"/"local" and "module"/module name.
  virtual int32_t AddProjectFiles(const std::vector<tagProjectRow>* rows) = 0;

 protected:
  ~IPz4PrjDbTool() = default;
};

// The template catalogue: templates of a host module filtered by tags,
// their tags, contents, sample pictures, products and sub-products.
class IPz4TemplDbTool : public IUnknown {
 public:
  // Top-level tags that templates of the query's module (key 2) carry.
  virtual int32_t QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  // Sub-tags of `parent` (or of the tag named by text 19), narrowed by the
  // host's conditions on tags (text 20) and templates (text 21).
  virtual int32_t QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) = 0;
  // The sub-tags of the top-level tag named "vendor" (any case).
  virtual int32_t QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) = 0;
  // Templates of the module (6888888: every module) with the selected tags,
  // narrowed by text 21; with int 22 = 1 the number read and no products,
  // else 1 or 0.
  virtual int32_t QueryTemplateRecord(IContentQuery* query, std::vector<tagTemplateRow>* out) = 0;
  // The stored template of the row's Seq: its row when forced or newer, its
  // products and sub-products (only the download counts when neither).
  virtual int32_t UpdateTemplateInfo(const tagTemplateRow* row, int32_t force) = 0;
  virtual int32_t QueryTemplTags(const wchar_t* guid, std::vector<tagTagItem>* out) = 0;
  virtual int32_t AddTag(std::vector<tagTagRow>* rows) = 0;
  // Adds the templates with all their rows, 50 templates per transaction. 1.
  virtual int32_t AddTemplate(const std::vector<tagTemplateRow>* rows) = 0;
  // Removes the templates and every row that hangs off them. 1.
  virtual int32_t DeleteTemplates(const std::vector<int32_t>* seqs) = 0;
  // UpdateTemplateInfo for stored templates, 50 per transaction; rows that
  // are neither forced nor newer write the parts their UpdateParts names.
  virtual int32_t UpdateTemplate(const std::vector<tagTemplateRow>* rows, int32_t force) = 0;
  // LIKE patterns as they stand; 1 when the out list is not empty.
  virtual int32_t QueryTemplatesByGuid(const std::vector<std::wstring>* patterns, std::vector<tagTemplateRow>* out) = 0;
  virtual int32_t QueryTemplatesBySeq(const std::vector<int32_t>* seqs, std::vector<tagTemplateRow>* out) = 0;
  // Templates whose Version is above 2.0.
  virtual int32_t QueryAllTemplates(std::vector<tagTemplateRow>* out, int32_t withRelations) = 0;
  virtual int32_t QueryTemplContents(int32_t seq, std::vector<tagContentRelationRow>* out) = 0;
  virtual int32_t QueryTemplImages(int32_t seq, std::vector<std::wstring>* out) = 0;
  // 1 when a downloaded template has that download address.
  virtual int32_t IsTemplateDownloaded(const wchar_t* url) = 0;
  virtual int32_t QueryTemplatesByMapId(const std::vector<std::wstring>* patterns,
                                        std::vector<tagTemplateRow>* out) = 0;

 protected:
  ~IPz4TemplDbTool() = default;
};

// One thumbnail in memory: a file name, the bytes (malloc memory the record
// owns) and their type (1: an encoded picture file, 2: raw picture data
// whose second and third 32-bit words are its width and height). A new
// object for every request.
class IDbFileThumb : public IUnknown {
 public:
  // Copies the name into the 260-character buffer, cut to 259 characters and
  // always terminated; the name's length, 0 for a null buffer.
  virtual int32_t GetFileName(wchar_t* buffer) = 0;
  // The bytes (still the record's) into *out when given; their size.
  virtual int32_t GetThumbData(unsigned char** out) = 0;
  virtual int32_t GetDataType() = 0;
  // Width and height of the picture, 0 x 0 when they cannot be told.
  virtual SIZE* GetThumbSize(SIZE* out) = 0;
  virtual void SetFileName(const wchar_t* name) = 0;
  // Frees the bytes held and takes ownership of the given malloc memory.
  virtual void SetThumbData(unsigned char* bytes, int32_t size) = 0;
  virtual void SetDataType(int32_t type) = 0;

 protected:
  ~IDbFileThumb() = default;
};

// The thumbnail cache: one row per file, its time (an 8-byte little-endian
// FILETIME), bytes and type.
class IPz4ThumbDbTool : public IUnknown {
 public:
  // 1 when the file has a row: its time into the 8 bytes of lastMdData, its
  // bytes (malloc memory the caller frees) and size (both left alone when
  // the row has none) and its type.
  virtual int32_t GetThumb(const wchar_t* fileName, unsigned char* lastMdData, unsigned char** bytes, int32_t* size,
                           int32_t* type) = 0;
  // 1 and a new record with one reference the caller owns when the file has a row.
  virtual int32_t QueryFileThumb(const wchar_t* fileName, IDbFileThumb** out) = 0;
  // Stores the row, replacing the file's stored one.
  virtual void PutThumb(const wchar_t* fileName, const unsigned char* lastMdData, const unsigned char* bytes,
                        const int32_t* size, int32_t type) = 0;
  // Stores the records in one transaction with the current time.
  virtual void PutFileThumb(IDbFileThumb** items, int32_t count) = 0;
  virtual int32_t BeginTrans() = 0;
  virtual int32_t CommitTrans() = 0;

 protected:
  ~IPz4ThumbDbTool() = default;
};

// Themes: content packages with tags and the contents they use. A new object
// for every request.
class IPz4ThemeDbTool : public IUnknown {
 public:
  // Top-level tags that themes carry; the number appended.
  virtual int32_t QueryRootTags(std::vector<tagTagRow>* out) = 0;
  virtual int32_t QuerySubTags(int32_t parent, std::vector<tagTagRow>* out) = 0;
  virtual int32_t AddTag(std::vector<tagTagRow>* rows) = 0;
  // Adds the themes not stored yet with their filter and content rows, in
  // one transaction. 1.
  virtual int32_t AddThemes(const std::vector<tagThemeRow>* rows) = 0;
  virtual int32_t UpdateThemeStatus(const std::vector<tagThemeRow>* rows, int32_t unused) = 0;
  virtual int32_t Reserved(int32_t unused) = 0;
  // LIKE patterns as they stand; 1 when the out list is not empty.
  virtual int32_t QueryThemesByGuid(const std::vector<std::wstring>* patterns, std::vector<tagThemeRow>* out) = 0;
  virtual int32_t QueryThemesBySeq(const std::vector<int32_t>* seqs, std::vector<tagThemeRow>* out) = 0;
  // Themes with the selected tags (none: every theme); the number appended.
  virtual int32_t QueryRecord(const std::vector<tagTagItem>* tags, std::vector<tagThemeRow>* out) = 0;
  virtual int32_t QueryThemeContents(int32_t seq, std::vector<tagContentRelationRow>* out) = 0;
  virtual int32_t QueryThemeTags(const wchar_t* guid, std::vector<tagTagItem>* out) = 0;

 protected:
  ~IPz4ThemeDbTool() = default;
};

extern "C" {

// Starts the manager thread that opens the database. Always 1.
PZ4DB_EXPORT int32_t DbInit();
// Closes the database, unloads the engine and drops the kept tools; tools
// the callers still hold stay usable and open the database again.
PZ4DB_EXPORT int32_t DbUnInit();
// 1 when the stored version of `versionType` is at least the wanted one
// (`versionValue`, or the setting in "Catalogia.ini" when below 1); else 0,
// also after writing or upgrading it. With `createFlag` a version table of
// another layout is replaced by the wanted one.
PZ4DB_EXPORT int32_t DbCheckDBVersion(int32_t versionType, int32_t versionValue, int32_t createFlag);
// 0 and a tool in *out; 1 when out is null; E_NOINTERFACE (*out untouched)
// for an unknown id.
PZ4DB_EXPORT HRESULT QueryDBInterface(const GUID* iid, void** out);
// Keeps the framework (null ends what DbUnInit ends, when one was kept).
PZ4DB_EXPORT intptr_t SetIPz4FrameWork(IPz4FrameWork* frameWork);

}  // extern "C"
