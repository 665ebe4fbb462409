// The outside content browser ("Pz4CB.dll", entry "fnCreateCBInst"): the
// calls the print package builder makes of it to find the content item of a
// spread cover. Installs carry none; tests load the scripted stand-in
// (StandIn.h) in its place.
//
// Slots: position k is virtual slot k (0-2 QueryInterface, AddRef, Release).
#pragma once

#include <cstdint>

#include "platform/Unknown.h"

namespace pz4cb {

// {6DC3EDDA-E06E-4BC5-BA7C-60F068A10C84}
inline constexpr IID IID_IContentService = {0x6DC3EDDA, 0xE06E, 0x4BC5, {0xBA, 0x7C, 0x60, 0xF0, 0x68, 0xA1, 0x0C, 0x84}};
// {D2EBE429-8247-4EBC-8EB8-7E6A92E65740}
inline constexpr IID IID_IContentQuery = {0xD2EBE429, 0x8247, 0x4EBC, {0x8E, 0xB8, 0x7E, 0x6A, 0x92, 0xE6, 0x57, 0x40}};
// {4525E676-56AD-4C04-830B-B3BEAC93E23D}
inline constexpr IID IID_IContentEntry = {0x4525E676, 0x56AD, 0x4C04, {0x83, 0x0B, 0xB3, 0xBE, 0xAC, 0x93, 0xE2, 0x3D}};

// The instance fnCreateCBInst makes; asked for the service and the query.
class IContentBrowser : public IUnknown {
 public:
  virtual int32_t Start(void* reserved) = 0;  // 3: called once with null after the instance is made

 protected:
  ~IContentBrowser() = default;
};

class IContentQuery : public IUnknown {
 public:
  virtual int32_t SetIntCondition(int32_t which, int32_t value) = 0;              // 3
  virtual int32_t SetStringCondition(int32_t which, const wchar_t* value) = 0;    // 4

 protected:
  ~IContentQuery() = default;
};

class IContentService : public IUnknown {
 public:
  // 3: runs the query; puts at most `capacity` items, each with a reference
  // for the caller, into `items` and returns how many it put.
  virtual int32_t RunQuery(IContentQuery* query, IUnknown** items, int32_t capacity) = 0;

 protected:
  ~IContentService() = default;
};

class IContentEntry : public IUnknown {
 public:
  virtual int32_t IsReady() = 0;                                                  // 3
  virtual int32_t Fetch(int32_t first, int32_t second, int32_t third) = 0;        // 4
  // 5: the item's content object with a reference for the caller, or null.
  virtual IUnknown* GetContentObject() = 0;

 protected:
  ~IContentEntry() = default;
};

using PFN_CreateCBInst = int32_t (*)(IContentBrowser** out);

}  // namespace pz4cb
