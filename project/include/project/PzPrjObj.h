// Project objects: reference-counted wrappers around one engine object each,
// with a property store of their own in the section "sec" kept in the
// engine object's user data. Position k of every interface is virtual slot k
// (the four-slot head first); the classes behind them are made by the
// creators below and belong to their callers (one reference each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

class IPz4PrjPage;
class IPzPrjObjBase;

// An undo record: puts the state before (Undo) or after (Redo) a change back.
class IPzUndoRedo : public IPz4PrjHead {
 public:
  virtual int32_t Undo() = 0;                                // 4
  virtual int32_t Redo() = 0;                                // 5
  virtual int32_t Reserved6(intptr_t a, intptr_t b) = 0;     // 6: 0

 protected:
  ~IPzUndoRedo() = default;
};

// Values of IPzPrjObjBase::GetObjKind.
enum PrjObjKind : int32_t {
  kPrjObjNone = 0,
  kPrjObjPicture = 1,
  kPrjObjClipArt = 2,
  kPrjObjBackground = 3,
  kPrjObjFrame = 4,
  kPrjObjText = 5,
  kPrjObjSmartPhotoLayout = 6,
  kPrjObjBg = 7,
  kPrjObjGroup = 8,
  kPrjObjRi = 9,
  kPrjObjSt = 10,
};

// The property sub-object every project object embeds; the object forwards
// most of its positions here, and each class changes behaviour by overriding
// positions of this table. Position 0 destroys the whole object.
class IPzObjProp {
 public:
  virtual void Destroy() = 0;                                                  // 0
  virtual int32_t GetPeFlag24() = 0;                                           // 1
  virtual int32_t SetPeFlag24(int32_t value) = 0;                              // 2
  virtual int32_t GetPeFlag28() = 0;                                           // 3
  virtual int32_t SetPeFlag28(int32_t value) = 0;                              // 4
  virtual int32_t HasEditLayer() = 0;                                          // 5
  virtual int32_t GetEditLayer() = 0;                                          // 6
  virtual int32_t SetEditLayer(int32_t value) = 0;                             // 7
  virtual int32_t HasImageMask() = 0;                                          // 8
  virtual int32_t HasImageMaskEx() = 0;                                        // 9
  virtual int32_t HasPeFlags24And28() = 0;                                     // 10
  virtual void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) = 0;     // 11
  virtual void EndEditLayer() = 0;                                             // 12
  virtual void UpdateState() = 0;                                              // 13
  virtual PubVorPE::IObject* GetImagePeObj() = 0;                              // 14: borrowed
  virtual int32_t GetLayerFileName(std::wstring& name) = 0;                    // 15
  virtual int32_t SetLayerFileName(const wchar_t* path) = 0;                   // 16
  virtual int32_t GetMaskFileName(std::wstring& name) = 0;                     // 17
  virtual int32_t SetMaskFileName(const wchar_t* path) = 0;                    // 18
  virtual const wchar_t* GetLayerOriFile(std::wstring& path) = 0;              // 19
  virtual int32_t SetLayerOriFile(const wchar_t* path) = 0;                    // 20
  virtual int32_t IsTopLevel() = 0;                                            // 21
  virtual int32_t HasUserImage() = 0;                                          // 22
  virtual int32_t GetSubObjCount() = 0;                                        // 23
  virtual IPzPrjObjBase* GetSubObj(int32_t index) = 0;                         // 24: the caller's
  virtual IPzPrjObjBase* GetParentObj() = 0;                                   // 25: the caller's
  virtual int32_t RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) = 0;  // 26
  virtual IPz4PrjPage* GetPage() = 0;                                          // 27: the caller's

 protected:
  ~IPzObjProp() = default;
};

// The interface of every project object (54 positions).
class IPzPrjObjBase : public IPz4PrjHead {
 public:
  virtual PubVorPE::IObject* GetPeObj() = 0;                                   // 4: borrowed
  virtual PubVorPE::IObject* GetBasePeObj() = 0;                               // 5: borrowed
  virtual int32_t GetLayerFileName(std::wstring& name) = 0;                    // 6
  virtual int32_t SetLayerFileName(const wchar_t* path) = 0;                   // 7
  virtual int32_t GetMaskFileName(std::wstring& name) = 0;                     // 8
  virtual int32_t SetMaskFileName(const wchar_t* path) = 0;                    // 9
  virtual int32_t IsPhotoObj() = 0;                                            // 10
  virtual int32_t IsDemoImage() = 0;                                           // 11
  virtual int32_t IsInImageLibrary() = 0;                                      // 12
  virtual int32_t IsDCBgObj() { return 0; }                                    // 13
  virtual int32_t IsDCClObj() { return 0; }                                    // 14
  virtual int32_t GetImageSize(PubVorPE::SIZE* size) = 0;                      // 15
  virtual PubVorPE::IObject* GetImagePeObj() = 0;                              // 16: borrowed
  virtual const wchar_t* GetLayerOriFile(std::wstring& path) = 0;              // 17
  virtual int32_t SetLayerOriFile(const wchar_t* path) = 0;                    // 18
  virtual int32_t HasUserImage() = 0;                                          // 19
  virtual int32_t GetSubObjCount() = 0;                                        // 20
  virtual IPzPrjObjBase* GetSubObj(int32_t index) = 0;                         // 21: the caller's
  virtual IPzPrjObjBase* GetParentObj() = 0;                                   // 22: the caller's
  virtual int32_t RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) = 0;  // 23
  virtual int32_t GetObjKind() = 0;                                            // 24
  virtual int32_t GetPeFlag15() = 0;                                           // 25
  virtual int32_t SetPeFlag15(int32_t value) = 0;                              // 26
  virtual int32_t GetPeFlag24() = 0;                                           // 27
  virtual int32_t SetPeFlag24(int32_t value) = 0;                              // 28
  virtual int32_t GetPeFlag28() = 0;                                           // 29
  virtual int32_t SetPeFlag28(int32_t value) = 0;                              // 30
  virtual int32_t GetTransFlag5() = 0;                                         // 31
  virtual int32_t GetTransFlag14() = 0;                                        // 32
  virtual int32_t GetTransFlag20() = 0;                                        // 33
  virtual int32_t GetAnyTransFlag() = 0;                                       // 34
  virtual int32_t HasImageMask() = 0;                                          // 35
  virtual int32_t HasImageMaskEx() = 0;                                        // 36
  virtual int32_t IsTopLevel() = 0;                                            // 37
  virtual int32_t HasPeFlags24And28() = 0;                                     // 38
  virtual int32_t HasEditLayer() = 0;                                          // 39
  virtual int32_t GetEditLayer() = 0;                                          // 40
  virtual int32_t SetEditLayer(int32_t value) = 0;                             // 41
  virtual void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) = 0;     // 42
  virtual void EndEditLayer() = 0;                                             // 43
  virtual void UpdateState() = 0;                                              // 44
  virtual IPz4PrjPage* GetPage() = 0;                                          // 45: the caller's
  // Properties of the section "sec" (read afresh from the user data each time).
  virtual int32_t GetPropInt(const wchar_t* key, int32_t deflt) = 0;           // 46
  virtual double GetPropDouble(const wchar_t* key, double deflt) = 0;          // 47
  virtual const wchar_t* GetPropString(std::wstring& value, const wchar_t* key, const wchar_t* deflt) = 0;  // 48
  virtual int32_t SetPropInt(const wchar_t* key, int32_t value) = 0;           // 49
  virtual int32_t SetPropDouble(const wchar_t* key, double value) = 0;         // 50
  virtual int32_t SetPropString(const wchar_t* key, const wchar_t* value) = 0;  // 51
  virtual int32_t SetPropStruct(const wchar_t* key, const void* data, int32_t size) = 0;  // 52
  virtual int32_t GetPropStruct(const wchar_t* key, void* data, int32_t size) = 0;        // 53

 protected:
  ~IPzPrjObjBase() = default;
};

// The generic picture object (kind 1, and 0 without an engine object).
class IPzPrjObj : public IPzPrjObjBase {
 public:
  // 54: every object under it at every depth, unfiltered; the count appended.
  virtual int32_t EnumSubObjs(std::vector<PubVorPE::IObject*>& objects) = 0;

 protected:
  ~IPzPrjObj() = default;
};

// The page background ("bgSpread", kind 3).
class IPzPrjObjBackground : public IPzPrjObjBase {
 public:
  virtual int32_t IsBackgroundPhoto() = 0;                                     // 54

 protected:
  ~IPzPrjObjBackground() = default;
};

// The "bg" object (kind 7).
class IPzPrjObjBg : public IPzPrjObjBase {
 public:
  virtual int32_t IsCutterMask() = 0;                                          // 54

 protected:
  ~IPzPrjObjBg() = default;
};

// Text objects (kind 5).
class IPzPrjTextObj : public IPzPrjObjBase {
 public:
  virtual PubVorPE::IText* GetPeText() = 0;                                    // 54: borrowed
  virtual const wchar_t* GetRichText(std::wstring& text) = 0;                  // 55
  virtual const wchar_t* GetText(std::wstring& text) = 0;                      // 56
  virtual int32_t SetText(const wchar_t* text) = 0;                            // 57
  virtual int32_t HasText() = 0;                                               // 58
  virtual int32_t IsEdited() = 0;                                              // 59
  virtual int32_t SetEdited(int32_t edited) = 0;                               // 60

 protected:
  ~IPzPrjTextObj() = default;
};

// ---- Creators (every result carries one reference for the caller) ----
// The wrapper the kind dispatch chooses; null for a null object. With the
// parent test set, groups are judged by the object's root and frames by its
// parent.
PZ4PRJ_EXPORT IPzPrjObjBase* CreatePz4PrjObj(PubVorPE::IObject* object, int32_t parentTest);
// A generic picture object without any dispatch; null for a null object.
PZ4PRJ_EXPORT IPzPrjObjBase* CreatePz4PrjObjNoLogic(PubVorPE::IObject* object);
// The root the parent test judges (no reference added).
PZ4PRJ_EXPORT PubVorPE::IObject* GetRootObj(PubVorPE::IObject* object);
// The object's text interface, borrowed (it lives while the object does).
PZ4PRJ_EXPORT PubVorPE::IText* QueryPeText(PubVorPE::IObject* object);
