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

// The tools below gain their operations with their tables; until then they
// are the reference-counted objects alone.
class IPz4TemplDbTool : public IUnknown {
 protected:
  ~IPz4TemplDbTool() = default;
};
class IPz4MaterialDbTool : public IUnknown {
 protected:
  ~IPz4MaterialDbTool() = default;
};
class IPz4ThumbDbTool : public IUnknown {
 protected:
  ~IPz4ThumbDbTool() = default;
};
class IPz4PrjDbTool : public IUnknown {
 protected:
  ~IPz4PrjDbTool() = default;
};
class IDbFileThumb : public IUnknown {
 protected:
  ~IDbFileThumb() = default;
};
class IPz4ThemeDbTool : public IUnknown {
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
