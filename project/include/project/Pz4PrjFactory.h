// The prototype factory: new engine objects, pages and projects cloned from
// the prototypes of the installed seed project "PETemplate/Material.tlb",
// and engine objects for the host's content ids (kept in a small cache).
// One factory per process; the library root hands it out (IPz4PrjLib
// position 5) and the root that made it ends it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

// Every object, page or project handed out carries one reference for the
// caller and is held by nothing else. Operations that need the prototypes
// load the seed file on first use; a failed load is never retried, and they
// return null from then on. One thread at a time.
class IPz4PrjFactory : public IPz4PrjHead {
 public:
  virtual PubVorPE::IObject* NewRectObj() = 0;                                 // 4
  virtual PubVorPE::IObject* NewTextObj() = 0;                                 // 5
  virtual PubVorPE::IObject* NewPlainRectObj() = 0;                            // 6
  // 7: a frame ("fr") holding the picture, its mask fitted to the picture's
  // aspect; null for an empty path or a picture whose size cannot be read.
  virtual PubVorPE::IObject* NewFrameObjFromFile(const wchar_t* path) = 0;
  virtual PubVorPE::IObject* NewDemoPictureObj() = 0;                          // 8
  virtual PubVorPE::IPeEngine* GetEngine() = 0;                                // 9: borrowed
  virtual PubVorPE::IProject* NewProject() = 0;                                // 10: no pages
  // 11: a frame from the sixth object of the seed's first page, read anew.
  virtual PubVorPE::IObject* NewFrameObjFromSeed(const wchar_t* path) = 0;
  // 12: an empty page holding the "background" and "foreground" carriers.
  virtual PubVorPE::IPage* NewPage() = 0;
  virtual PubVorPE::IObject* NewPictureLayoutObj() = 0;                        // 13
  virtual PubVorPE::IObject* NewSmartLayoutObj() = 0;                          // 14: "photoslayout"
  virtual PubVorPE::IObject* NewGroupObj() = 0;                                // 15: "group"
  virtual PubVorPE::IObject* NewBgSpreadObj() = 0;                             // 16: "bgSpread"
  // 17: a clone of the host's object for the content id, asked once while
  // the id stays among the 20 most recently used.
  virtual PubVorPE::IObject* CreatePeObjByContentID(const wchar_t* id) = 0;
  // 18: appends the project file's prepared pages (a reference each); how
  // many, 0 when the file does not open.
  virtual int32_t LoadProjectPages(const wchar_t* path, std::vector<PubVorPE::IPage*>& pages) = 0;

 protected:
  ~IPz4PrjFactory() = default;
};
