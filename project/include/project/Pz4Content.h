// The host's services that the project model calls through the framework:
// the service locator (position 15) with the content service and its items,
// the picture information service (position 12) and the face placement
// (position 97). The host implements them; position k of each interface is
// virtual slot k, and only the positions the library calls are named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "platform/Unknown.h"
#include "platform/vortalpe/PubVorPE.h"

#define PZ4CONTENT_SLOT(prefix, n) virtual intptr_t prefix##n() = 0;

// {6DC3EDDA-E06E-4BC5-BA7C-60F068A10C84}
inline constexpr IID IID_IContentService = {0x6DC3EDDA, 0xE06E, 0x4BC5, {0xBA, 0x7C, 0x60, 0xF0, 0x68, 0xA1, 0x0C, 0x84}};
// {4525E676-56AD-4C04-830B-B3BEAC93E23D}
inline constexpr IID IID_IContentItem = {0x4525E676, 0x56AD, 0x4C04, {0x83, 0x0B, 0xB3, 0xBE, 0xAC, 0x93, 0xE2, 0x3D}};

// The host's service locator: what either position hands out carries one
// reference for the caller.
class IPz4ServiceLocator {
 public:
  PZ4CONTENT_SLOT(LocatorSlot, 0)
  PZ4CONTENT_SLOT(LocatorSlot, 1)
  virtual HRESULT GetService(const GUID* id, void** service) = 0;   // 2: a shared service
  virtual HRESULT CreateObject(const GUID* id, void** object) = 0;  // 3: a new object (a query: IContentQuery)

 protected:
  ~IPz4ServiceLocator() = default;
};

// One content item of the host's catalogue (a picture, a frame, a
// background...). The three-slot head first.
class IContentItem : public IUnknown {
 public:
  PZ4CONTENT_SLOT(ItemSlot, 3)
  PZ4CONTENT_SLOT(ItemSlot, 4)
  virtual const wchar_t* GetContentId() = 0;                        // 5
  PZ4CONTENT_SLOT(ItemSlot, 6)
  PZ4CONTENT_SLOT(ItemSlot, 7)
  PZ4CONTENT_SLOT(ItemSlot, 8)
  PZ4CONTENT_SLOT(ItemSlot, 9)
  PZ4CONTENT_SLOT(ItemSlot, 10)
  PZ4CONTENT_SLOT(ItemSlot, 11)
  PZ4CONTENT_SLOT(ItemSlot, 12)
  virtual int32_t IsOnMachine() = 0;                                // 13: 0 until fetched
  PZ4CONTENT_SLOT(ItemSlot, 14)
  PZ4CONTENT_SLOT(ItemSlot, 15)
  PZ4CONTENT_SLOT(ItemSlot, 16)
  PZ4CONTENT_SLOT(ItemSlot, 17)
  PZ4CONTENT_SLOT(ItemSlot, 18)
  PZ4CONTENT_SLOT(ItemSlot, 19)
  PZ4CONTENT_SLOT(ItemSlot, 20)
  PZ4CONTENT_SLOT(ItemSlot, 21)
  PZ4CONTENT_SLOT(ItemSlot, 22)
  PZ4CONTENT_SLOT(ItemSlot, 23)
  PZ4CONTENT_SLOT(ItemSlot, 24)
  PZ4CONTENT_SLOT(ItemSlot, 25)
  PZ4CONTENT_SLOT(ItemSlot, 26)
  PZ4CONTENT_SLOT(ItemSlot, 27)
  PZ4CONTENT_SLOT(ItemSlot, 28)
  virtual int32_t DownloadContent(int32_t a, int32_t b, int32_t wait) = 0;  // 29
  // 30: the item's engine object with one reference for the caller, or null.
  virtual PubVorPE::IObject* QueryPeObj(int32_t a, int32_t b) = 0;

 protected:
  ~IContentItem() = default;
};

// The host's content service. The three-slot head first; the items it
// appends carry one reference each, for the caller.
class IContentService : public IUnknown {
 public:
  PZ4CONTENT_SLOT(ServiceSlot, 3)
  PZ4CONTENT_SLOT(ServiceSlot, 4)
  PZ4CONTENT_SLOT(ServiceSlot, 5)
  PZ4CONTENT_SLOT(ServiceSlot, 6)
  // 7: the items of the listed files.
  virtual int32_t QueryItemsByPaths(std::vector<std::wstring>& paths, std::vector<IUnknown*>& items,
                                    int32_t flags) = 0;
  PZ4CONTENT_SLOT(ServiceSlot, 8)
  PZ4CONTENT_SLOT(ServiceSlot, 9)
  // 10: the items the query finds.
  virtual int32_t QueryItems(IContentQuery* query, std::vector<IUnknown*>& items) = 0;

 protected:
  ~IContentService() = default;
};

// The host's picture information (framework position 12): picture files'
// sizes and EXIF orientations as the host has them.
class IPz4PictureInfo {
 public:
  PZ4CONTENT_SLOT(PictureSlot, 0)
  PZ4CONTENT_SLOT(PictureSlot, 1)
  PZ4CONTENT_SLOT(PictureSlot, 2)
  PZ4CONTENT_SLOT(PictureSlot, 3)
  PZ4CONTENT_SLOT(PictureSlot, 4)
  PZ4CONTENT_SLOT(PictureSlot, 5)
  PZ4CONTENT_SLOT(PictureSlot, 6)
  virtual int32_t GetPictureSize(PubVorPE::SIZE* size, const wchar_t* path) = 0;  // 7: as stored
  virtual int32_t GetUprightSize(const wchar_t* path, PubVorPE::SIZE* size) = 0;  // 8
  PZ4CONTENT_SLOT(PictureSlot, 9)
  virtual int32_t GetOrientation(const wchar_t* path) = 0;                        // 10: EXIF, 1 ... 8

 protected:
  ~IPz4PictureInfo() = default;
};

// The host's face placement (framework position 97): moves a picture in its
// cell so that the faces in it stay visible.
class IPz4FacePlacement {
 public:
  PZ4CONTENT_SLOT(FaceSlot, 0)
  PZ4CONTENT_SLOT(FaceSlot, 1)
  PZ4CONTENT_SLOT(FaceSlot, 2)
  PZ4CONTENT_SLOT(FaceSlot, 3)
  PZ4CONTENT_SLOT(FaceSlot, 4)
  PZ4CONTENT_SLOT(FaceSlot, 5)
  virtual int32_t PlaceFaces(PubVorPE::IObject* picture, const wchar_t* path, int32_t a, int32_t b, int32_t c) = 0;  // 6

 protected:
  ~IPz4FacePlacement() = default;
};

#undef PZ4CONTENT_SLOT
