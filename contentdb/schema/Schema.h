// The file format of pz4.db: table names, the CREATE statements as the
// tables were always made (column spellings included), the column upgrades
// and the indexes.
#pragma once

#include <string>

namespace pz4db::schema {

// ---- Tables ----
inline constexpr wchar_t kTag[] = L"tblTag";
inline constexpr wchar_t kProjectFilter[] = L"tblProjectFilter";
inline constexpr wchar_t kTemplFilter[] = L"tblTemplFilter";
inline constexpr wchar_t kContentFilter[] = L"tblContentFilter";
inline constexpr wchar_t kThemeFilter[] = L"tblThemeFilter";
inline constexpr wchar_t kMaterial[] = L"tblMaterial";
inline constexpr wchar_t kMaterialBundle[] = L"tblMaterialBundle";
inline constexpr wchar_t kProject[] = L"tblProject";
inline constexpr wchar_t kTemplate[] = L"tblTemplate";
inline constexpr wchar_t kTemplContentRelation[] = L"tblTemplContentRelation";
inline constexpr wchar_t kTemplImageRelation[] = L"tblTemplImageRelation";
inline constexpr wchar_t kProdTemplRelation[] = L"tblProdTemplRelation";
inline constexpr wchar_t kSubProdTemplRelation[] = L"tblSubProdTemplRelation";
inline constexpr wchar_t kTheme[] = L"tblTheme";
inline constexpr wchar_t kThemeContentRelation[] = L"tblThemeContentRelation";
inline constexpr wchar_t kPrjContentsRelation[] = L"tblPrjContentsRelation";
inline constexpr wchar_t kFaceCache[] = L"tblFaceCache";
inline constexpr wchar_t kVersion[] = L"tblVersion";

// The probe that tells whether a table exists (an empty one gives rows at
// their end, a missing one none).
std::wstring Probe(const wchar_t* table);

// ---- CREATE statements ----
std::wstring CreateTag();
std::wstring CreateObjTagFilter(const wchar_t* table);
std::wstring CreateFaceCache();
std::wstring CreateMaterial();
std::wstring CreateMaterialBundle();
std::wstring CreateProject();
std::wstring CreatePrjContentsRelation();
std::wstring CreateTemplate();
std::wstring CreateContentRelation(const wchar_t* table);
std::wstring CreateTemplImageRelation();
std::wstring CreateTheme();
std::wstring CreateProdTemplRelation();
std::wstring CreateSubProdTemplRelation();

// ---- Column upgrades, run whenever the table exists ----
std::wstring AlterTagTitle();
std::wstring AlterTagSort();
std::wstring AlterTemplateStatus();
std::wstring AlterTemplateProdTypes();

// ---- Indexes ----
struct IndexDef {
  const wchar_t* table;
  const wchar_t* name;
  const wchar_t* column;
};
inline constexpr IndexDef kIndexes[] = {
    {kProject, L"index_tblProject_Seq", L"Seq"},
    {kProject, L"index_tblProject_Guid", L"Guid"},
    {kTag, L"index_tblTag_TagID", L"TagID"},
    {kTemplate, L"index_tblTemplate_Seq", L"Seq"},
    {kTemplate, L"index_tblTemplate_Guid", L"Guid"},
    {kTemplContentRelation, L"index_tblTemplContentRelation_TemplateId", L"TemplateId"},
    {kTemplContentRelation, L"index_tblTemplContentRelation_ContentId", L"ContentId"},
    {kTheme, L"index_tblTheme_Seq", L"Seq"},
    {kTheme, L"index_tblTheme_Guid", L"Guid"},
    {kTemplFilter, L"index_tblTemplFilter_ObjID", L"ObjID"},
    {kProdTemplRelation, L"index_tblProdTemplRelation_nTemplateID", L"nTemplateID"},
    {kProdTemplRelation, L"index_tblProdTemplRelation_BindType", L"BindType"},
    {kProdTemplRelation, L"index_tblProdTemplRelation_Orientation", L"Orientation"},
    {kMaterial, L"index_tblMaterial_Seq", L"Seq"},
    {kMaterial, L"index_tblMaterial_GUID", L"GUID"},
    {kMaterial, L"index_tblMaterial_PGUID", L"PGUID"},
    {kContentFilter, L"index_tblContentFilter_ObjID", L"ObjID"},
};
std::wstring CreateIndex(const IndexDef& index);

// The 35 columns of tblMaterial in the order its insert binds them.
extern const wchar_t* const kMaterialInsertColumns[35];

}  // namespace pz4db::schema
