// Row records the host and the content database exchange: tags and filter
// rows, materials, material bundles, the face cache, projects with their
// contents and tag groups. Plain structs, fields in their fixed order;
// records with a head carry their own size in cbSize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- Tags ----

// A row of tblTag.
struct tagTagRow {
  int32_t cbSize = sizeof(tagTagRow);
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t TagID = 0;     // 0 in a row to add: the database gives it a fresh id
  int32_t ParentID = 0;  // 0 for the children of the root
  std::wstring TagName;  // unique
  std::wstring IconID;
  std::wstring TagTitle;
  int32_t Sort = 0;
};

// A tag as the tools hand it to the host and as queries list selected tags.
struct tagTagItem {
  int32_t TagID = 0;
  int32_t ParentID = 0;
  int32_t IsRoot = 0;  // 1 when ParentID is 0
  std::wstring TagName;
  std::wstring TagTitle;
  std::wstring IconID;
  int32_t Sort = 0;
};

// A row of a filter table: object number to tag id.
struct tagObjTagRow {
  int32_t cbSize = sizeof(tagObjTagRow);
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t ObjID = 0;
  int32_t TagID = 0;
};

// ---- Materials ----

// A row of tblMaterial with the material's tag list.
struct tagMaterialRow {
  int32_t cbSize = sizeof(tagMaterialRow);
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t Seq = 0;
  int32_t PageIndex = -1;
  int32_t ObjIndex = -1;
  int32_t ObjType = -1;
  int32_t CornerSpace = 0;
  int32_t Status = 0;
  int32_t Tiled = 0;
  int32_t IsOnlyInTemplate = 0;
  std::wstring GUID;  // the key
  std::wstring PGUID;
  std::wstring Preview;
  std::wstring Layer;
  std::wstring lLayer;
  std::wstring sLayer;
  std::wstring Mask;
  std::wstring lMask;
  std::wstring sMask;
  std::wstring Mask2;
  std::wstring lMask2;
  std::wstring sMask2;
  std::wstring TlbFile;
  std::wstring Corner;
  std::wstring Edge;
  std::wstring Color;
  std::wstring ColorAttribute;
  std::wstring ChinesePaintingInfo;
  std::wstring Basicframeinfo;
  std::wstring ColorCgInfo;
  std::wstring CustomXml;
  std::wstring SupportModIDs;
  std::wstring TagIDs;  // decimal tag ids separated by ":"; no column
  std::wstring Url;
  double Price = 0.0;  // stored as text
  std::wstring Version;
  std::wstring Auther;
  std::wstring Date;
};

// A row of tblMaterialBundle. The head words are the host's.
struct tagMaterialBundleRow {
  int32_t cbSize = 0;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t Seq = 0;
  int32_t Type = 0;
  int32_t Installed = 0;
  std::wstring GUID;
  std::wstring DownloadUrl;
  std::wstring InstallPath;
  std::wstring Version;
};

// A row of tblFaceCache.
struct tagFaceCacheRow {
  int32_t Seq = 0;
  std::wstring Image;
  std::wstring FaceInfo;
};

// ---- Projects ----

// One picture or text of a project.
struct tagPrjContentItem {
  std::wstring ContentGuid;
  std::wstring Kind;  // "PIC" or "TEXT"
  std::wstring FileName;
  std::wstring PicPath;
  std::wstring Date;
  std::wstring Text;
  std::wstring Reserved;
  std::wstring Author;
  std::wstring Mask2;
  int32_t IsPic = 1;
  std::wstring CustomXml;
  int32_t Reserved2 = 0;
};

// One saved project.
struct tagProjectRow {
  int32_t cbSize = sizeof(tagProjectRow);
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t Seq = -1;
  int32_t ModuleID = 0;
  int32_t ProjectType = 0;  // 10000 to 10003
  int32_t Reserved3 = 1;
  int32_t Reserved4 = 0;
  std::wstring Guid;
  std::wstring Name;
  std::wstring Thumb;
  std::wstring TemplGuid;
  std::wstring LocalPaht;
  std::wstring ServerPath;
  std::wstring ModuleName;   // memory only
  std::wstring ProjectDate;  // "%d-%d-%d %d:%02d:%02d"
  std::vector<tagPrjContentItem> Contents;  // memory only
  std::wstring Invitation;
  std::wstring InvitationMe;
  std::wstring Verification;
  std::wstring UpdateExpireDate;
  std::wstring OrderExpireDatre;
};

// A row of tblPrjContentsRelation.
struct tagPrjContentRow {
  std::wstring ProjectGuid;
  std::wstring ContentsGuid;
  std::wstring Auther;
};

// A group tag of a project with the names of the tags under it.
struct tagPrjTagGroup {
  std::wstring Reserved;
  std::wstring Name;
  std::vector<std::wstring> Values;
};

struct tagProjectRowEx {
  tagProjectRow Row;
  std::vector<tagPrjTagGroup> TagGroups;
};

// ---- Templates and themes ----

// A row of tblTemplContentRelation or tblThemeContentRelation.
struct tagContentRelationRow {
  int32_t TemplateId = 0;  // Seq of the template or theme
  int32_t ContentId = 0;
  int32_t Type = 0;
  std::wstring TemplateGuid;
  std::wstring ContentGuid;
};

// A row of tblTemplImageRelation: one sample picture of a template.
struct tagTemplImageRow {
  int32_t TemplateId = 0;
  std::wstring TemplateGuid;
  std::wstring SampleImg;
};

// A row of tblProdTemplRelation. Assignment keeps the target's head words.
struct tagProdTemplRow {
  tagProdTemplRow() = default;
  tagProdTemplRow(const tagProdTemplRow&) = default;
  tagProdTemplRow& operator=(const tagProdTemplRow& o) {
    nTemplateID = o.nTemplateID;
    BindType = o.BindType;
    Orientation = o.Orientation;
    GroupPic = o.GroupPic;
    GroupPicLocal = o.GroupPicLocal;
    nGroupPicNum = o.nGroupPicNum;
    SwfUrl = o.SwfUrl;
    SwfUrlLocal = o.SwfUrlLocal;
    nDownloadNum = o.nDownloadNum;
    nStatus = o.nStatus;
    return *this;
  }

  int32_t cbSize = 124;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t nTemplateID = 0;  // Seq of the template
  std::wstring BindType;
  std::wstring Orientation;
  std::wstring GroupPic;
  std::wstring GroupPicLocal;
  int32_t nGroupPicNum = 0;
  std::wstring SwfUrl;
  std::wstring SwfUrlLocal;
  int32_t nDownloadNum = 0;
  int32_t nStatus = 0;
};

// A row of tblSubProdTemplRelation. Assignment keeps the target's head words.
struct tagSubProdTemplRow {
  tagSubProdTemplRow() = default;
  tagSubProdTemplRow(const tagSubProdTemplRow&) = default;
  tagSubProdTemplRow& operator=(const tagSubProdTemplRow& o) {
    nTemplateID = o.nTemplateID;
    nProductID = o.nProductID;
    thumb = o.thumb;
    localthumb = o.localthumb;
    nDownloadNum = o.nDownloadNum;
    nStatus = o.nStatus;
    return *this;
  }

  int32_t cbSize = 60;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t nTemplateID = 0;
  int32_t nProductID = 0;
  std::wstring thumb;
  std::wstring localthumb;
  int32_t nDownloadNum = 0;
  int32_t nStatus = 0;
};

// The fields of a tblTemplate row with what travels with it.
struct tagTemplateFields {
  int32_t cbSize = 508;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int32_t Seq = 0;  // key of every relation and filter row
  int32_t Id = 0;
  int32_t SubId = 0;
  int32_t ModuleId = 0;
  int32_t ActiveId = 0;
  int32_t DownloadNum = 0;
  int32_t Orientation = 0;
  int32_t PageNum = 0;
  int32_t SubType = 0;
  int32_t IsDownload = 0;
  int32_t IsPackage = 0;
  std::wstring Guid;
  std::wstring Name;
  std::wstring thumb;
  std::wstring localthumb;
  std::wstring Path;
  std::wstring DownloadUrl;
  std::wstring PreviewUrl;
  std::wstring Price;
  std::wstring OriPrice;
  std::wstring ScaleMin;
  std::wstring ScaleMax;
  std::wstring Culture;
  std::wstring ReleaseDate;
  std::wstring Version;  // a decimal number, compared as a double
  std::wstring CustomXml;
  std::wstring LayoutID;
  std::wstring Vendor;
  std::wstring Cata0;
  std::wstring Cata1;
  std::wstring Cata2;
  std::wstring TagIDs;  // decimal tag ids separated by ":"; no column
  std::vector<std::wstring> SampleImgs;          // no column
  std::vector<tagContentRelationRow> Contents;   // no column
  std::wstring mapTemplateID;
  std::wstring UpdateParts;  // ":"-separated parts a batch update writes; no column
  std::wstring ProdTypes;
  std::vector<tagProdTemplRow> ProdRelations;        // no column
  std::vector<tagSubProdTemplRow> SubProdRelations;  // no column
  int32_t Status = 0;
};

// A row of tblTemplate. Assignment keeps the target's head words.
struct tagTemplateRow : tagTemplateFields {
  tagTemplateRow() = default;
  tagTemplateRow(const tagTemplateRow&) = default;
  tagTemplateRow& operator=(const tagTemplateRow& o) {
    const int32_t size = cbSize, r1 = Reserved1, r2 = Reserved2;
    tagTemplateFields::operator=(o);
    cbSize = size;
    Reserved1 = r1;
    Reserved2 = r2;
    return *this;
  }
};

// A row of tblTheme with its tags and contents.
struct tagThemeRow {
  int32_t Seq = 0;
  int32_t Status = 0;
  int32_t Type = 14;
  std::wstring GUID;
  std::wstring Name;
  std::wstring Thumb;
  std::wstring Package;
  std::wstring Version;
  std::wstring RelativePath;
  std::wstring TagIDs;                          // no column
  std::vector<tagContentRelationRow> Contents;  // no column
};
