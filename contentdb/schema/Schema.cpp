/*
 * Builds the SQL text that probes, creates, upgrades and indexes the tables; nothing is executed
 * here. Each function gives SqlText a pattern and a list of names, which fill the %s marks from
 * left to right. Pattern and list must therefore change together, or later columns shift onto the
 * wrong types. Column order matters to callers as well, since the insert into the content relation
 * tables binds by position.
 */
#include "schema/Schema.h"

#include "core/SqlText.h"

namespace pz4db::schema {

std::wstring Probe(const wchar_t* table) { return SqlText(L"select * from %s limit 1", {table}); }

// TagTitle and Sort stand last because ALTER TABLE ADD appends, so an upgraded table ends up with
// the same column order as a new one.
std::wstring CreateTag() {
  return SqlText(L"create table %s ( %s INTEGER PRIMARY KEY, %s UNIQUE, %s INTEGER, %s , %s, %s INTEGER)",
                 {kTag, L"TagID", L"TagName", L"ParentID", L"IconID", L"TagTitle", L"Sort"});
}

// No key or UNIQUE here, so the table itself accepts the same ObjID and TagID pair twice.
std::wstring CreateObjTagFilter(const wchar_t* table) {
  return SqlText(L"create table %s ( %s INTEGER,%s INTEGER)", {table, L"ObjID", L"TagID"});
}

std::wstring CreateFaceCache() {
  return SqlText(L"create table %s(%s INTEGER PRIMARY KEY,%s,%s)", {kFaceCache, L"Seq", L"Image", L"FaceInfo"});
}

// The primary key is GUID. Seq is a plain INTEGER, so SQLite neither numbers it nor keeps it
// unique, and the insert has to supply it. To find a column's type, count the table name as the
// first mark: PageIndex is the seventh column, so the eighth mark, which carries INTEGER.
std::wstring CreateMaterial() {
  return SqlText(
      L"create table %s(%s INTEGER,%s PRIMARY KEY UNIQUE,%s,%s,%s,%s,%s INTEGER,%s INTEGER,%s,%s,%s INTEGER,%s ,%s  "
      L"INTEGER,%s,%s,%s,%s,%s INTEGER,%s,%s,%s,%s,%s,%s INTEGER,%s,%s,%s,%s,%s,%s,%s,%s,%s INTEGER,%s,%s)",
      {kMaterial, L"Seq", L"GUID", L"PGUID", L"Layer", L"Mask", L"Mask2", L"PageIndex", L"ObjIndex", L"Corner",
       L"Edge", L"CornerSpace", L"Preview", L"ObjType", L"Color", L"ColorAttribute", L"ChinesePaintingInfo",
       L"TlbFile", L"Tiled", L"Basicframeinfo", L"ColorCgInfo", L"CustomXml", L"Url", L"Price", L"Status",
       L"Version", L"SupportModIDs", L"lLayer", L"sLayer", L"lMask", L"sMask", L"lMask2", L"sMask2",
       L"IsOnlyInTemplate", L"Auther", L"Date"});
}

// AUTOINCREMENT keeps SQLite from giving a deleted row's Seq to a later one. GUID is not unique,
// so one GUID may have several rows.
std::wstring CreateMaterialBundle() {
  return SqlText(L"create table %s ( %s INTEGER PRIMARY KEY AUTOINCREMENT, %s , %s , %s , %s INTEGER , %s , %s INTEGER )",
                 {kMaterialBundle, L"Seq", L"GUID", L"DownloadUrl", L"InstallPath", L"Type", L"Version", L"Installed"});
}

std::wstring CreateProject() {
  return SqlText(
      L"create table %s ( %s INTEGER PRIMARY KEY AUTOINCREMENT, %s UNIQUE, %s, %s , %s, %s INT,%s ,%s ,%s, %s, %s, "
      L"%s, %s, %s, %s)",
      {kProject, L"Seq", L"Guid", L"Name", L"Thumb", L"ModuleID", L"ProjectType", L"TemplGuid", L"LocalPaht",
       L"ServerPath", L"ProjectDate", L"Invitation", L"InvitationMe", L"Verification", L"UpdateExpireDate",
       L"OrderExpireDatre"});
}

std::wstring CreatePrjContentsRelation() {
  return SqlText(L"create table %s(%s INTEGER, %s, %s)",
                 {kPrjContentsRelation, L"ProjectGuid", L"ContentsGuid", L"Auther"});
}

// Guid is not declared UNIQUE, unlike the one in tblProject. Status and ProdTypes stay last to
// match the order the two template upgrades produce.
std::wstring CreateTemplate() {
  return SqlText(
      L"create table %s(%s INTEGER PRIMARY KEY,%s,%s INTEGER ,%s INTEGER,%s INTEGER,%s,%s,%s,%s,%s,%s,%s INTEGER,%s "
      L"INTEGER ,%s,%s,%s INTEGER,%s,%s,%s INTEGER,%s INTEGER , %s , %s , %s INTEGER , %s INTEGER , %s ,%s, "
      L"%s,%s,%s,%s,%s,%s,%s,%s)",
      {kTemplate, L"Seq", L"Guid", L"Id", L"SubId", L"SubType", L"Name", L"thumb", L"localthumb", L"Path",
       L"DownloadUrl", L"PreviewUrl", L"ModuleId", L"ActiveId", L"Price", L"OriPrice", L"DownloadNum", L"ScaleMin",
       L"ScaleMax", L"Orientation", L"PageNum", L"ReleaseDate", L"Culture", L"IsDownload", L"IsPackage", L"Version",
       L"CustomXml", L"Vendor", L"Cata0", L"Cata1", L"Cata2", L"LayoutID", L"mapTemplateID", L"Status",
       L"ProdTypes"});
}

// The insert in CTabContentRelation names no columns, so a change of order or number here must be
// made there too.
std::wstring CreateContentRelation(const wchar_t* table) {
  return SqlText(L"create table %s(%s INTEGER ,%s INTEGER,%s,%s,%s INTEGER)",
                 {table, L"TemplateId", L"ContentId", L"TemplateGuid", L"ContentGuid", L"Type"});
}

std::wstring CreateTemplImageRelation() {
  return SqlText(L"create table %s(%s INTEGER ,%s,%s)",
                 {kTemplImageRelation, L"TemplateId", L"TemplateGuid", L"SampleImg"});
}

std::wstring CreateTheme() {
  return SqlText(L"create table %s(%s INTEGER PRIMARY KEY ,%s,%s ,%s ,%s,%s,%s INTEGER,%s INTEGER,%s )",
                 {kTheme, L"Seq", L"GUID", L"Name", L"Thumb", L"Package", L"Version", L"Status", L"Type",
                  L"RelativePath"});
}

std::wstring CreateProdTemplRelation() {
  return SqlText(L"create table %s(%s INTEGER ,%s,%s,%s,%s,%s,%s, %s INTEGER ,%s INTEGER ,%s INTEGER)",
                 {kProdTemplRelation, L"nTemplateID", L"BindType", L"Orientation", L"SwfUrl", L"SwfUrlLocal",
                  L"GroupPic", L"GroupPicLocal", L"nGroupPicNum", L"nDownloadNum", L"nStatus"});
}

std::wstring CreateSubProdTemplRelation() {
  return SqlText(L"create table %s(%s INTEGER ,%s INTEGER ,%s,%s,%s INTEGER, %s INTEGER)",
                 {kSubProdTemplRelation, L"nTemplateID", L"nProductID", L"thumb", L"localthumb", L"nDownloadNum",
                  L"nStatus"});
}

// SQLite rejects an ADD for a column that is already there, so on a table made by CreateTag this
// statement fails and changes nothing. Rows stored before the upgrade read NULL in the new column.
// Run this one before AlterTagSort to keep the order of CreateTag.
std::wstring AlterTagTitle() { return SqlText(L"ALTER TABLE %s ADD %s", {kTag, L"TagTitle"}); }
std::wstring AlterTagSort() { return SqlText(L"ALTER TABLE %s ADD %s INTEGER", {kTag, L"Sort"}); }
std::wstring AlterTemplateStatus() { return SqlText(L"ALTER TABLE %s ADD %s", {kTemplate, L"Status"}); }
std::wstring AlterTemplateProdTypes() { return SqlText(L"ALTER TABLE %s ADD %s", {kTemplate, L"ProdTypes"}); }

// There is no IF NOT EXISTS, so a second run fails; CTabVersion::CreateIndexes asks first. Column
// case may differ from the table, as with Guid on tblTheme, because SQLite ignores it.
std::wstring CreateIndex(const IndexDef& index) {
  return SqlText(L"CREATE INDEX %s on %s(%s)", {index.name, index.table, index.column});
}

// Seq is 26th here but first in CreateMaterial, so an insert in this order must name its columns.
const wchar_t* const kMaterialInsertColumns[35] = {
    L"GUID",           L"PGUID",     L"Layer",         L"Mask",
    L"Mask2",          L"PageIndex", L"ObjIndex",      L"Corner",
    L"Edge",           L"CornerSpace", L"Preview",     L"ObjType",
    L"Color",          L"ColorAttribute", L"ChinesePaintingInfo", L"TlbFile",
    L"Tiled",          L"Basicframeinfo", L"ColorCgInfo", L"CustomXml",
    L"Url",            L"Price",     L"Status",        L"Version",
    L"SupportModIDs",  L"Seq",       L"lLayer",        L"sLayer",
    L"lMask",          L"sMask",     L"lMask2",        L"sMask2",
    L"IsOnlyInTemplate", L"Auther",  L"Date"};

}  // namespace pz4db::schema
