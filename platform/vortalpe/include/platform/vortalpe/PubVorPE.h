// The project engine: an in-memory project document (root -> projects ->
// pages -> objects with children, layers, masks and texts) and its files.
// Reached only through these interfaces; VorPE_CreateProject gives the root.
//
// Slots: position k of an interface is virtual slot k (0 QueryInterface,
// 1 AddRef, 2 Release). Positions nobody calls are reserved and return 0.
// Named slots after the numbered ones are listed under their own caption.
//
// Ownership: interface getters add a reference; clones and taken-out items
// belong to the caller; an item lives in one place at a time, so inserting
// one that already has a parent or owner gives 0. A parent holds its
// children; an item held past its parent's release stays usable, detached.
// Results are 1/0 unless said. String getters take (buffer, size), return the
// full length and copy at most size - 1 characters, terminated. Records pass
// by pointer with their size in their first field.
//
// Threads: one project (with everything in it) is used by one thread at a
// time; different projects may be used on different threads at once. Every
// render shares one process-wide cache of decoded pictures, safe across
// threads.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "platform/lumo/Lumo.h"

namespace PubVorPE {

// ---- Records ----
struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
  int32_t cx = 0, cy = 0;
};
struct tagDRECT {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Field bits of tagTransInfo::mask: a set changes only the fields named.
enum : int32_t {
  kTransX = 1, kTransY = 2, kTransWidth = 4, kTransHeight = 8, kTransAngle = 16,
  kTransMirror = 32, kTransSkew = 64, kTransAll = 127
};
// The unit square from -0.5 to 0.5 mapped into the parent's space; the
// layout is the one of zx::TransInfo (platform/AffineMatrix.h).
struct tagTransInfo {
  int32_t size = 64;
  int32_t mask = kTransAll;
  double x = 0, y = 0;              // the centre
  double width = 1, height = 1;     // the scales
  double angle = 0, skew = 0;       // radians
  int32_t mirror = 0;               // the width is taken negated when set
  int32_t reserved = 0;
};
static_assert(sizeof(tagTransInfo) == 64);

struct tagPaperInfo {
  int32_t size = 28;
  int32_t width = 0, height = 0;
  RECT rect;
};
static_assert(sizeof(tagPaperInfo) == 28);

// Page rendering (page position 34). Rows top first, 3 bytes a pixel in the
// order B, G, R; pixel (i, j) shows the paper point
// ((drawn.left + i + 0.5) / zoomX, (drawn.top + j + 0.5) / zoomY).
struct tagPeRenderTarget {
  uint16_t size = sizeof(tagPeRenderTarget);
  uint8_t* pixels = nullptr;
  int32_t stride = 0;  // at least 3 × width
  RECT rect;           // (0, 0, width, height)
};
struct tagPeRenderRequest {
  uint16_t size = sizeof(tagPeRenderRequest);
  double zoomX = 1, zoomY = 1;
  RECT drawn;           // in zoomed paper units
  int32_t quality = 1;  // 1 bilinear, 0 nearest pixel
  tagPeRenderTarget* target = nullptr;
};

// One layer alone, fitted to the target (a layer's named render slot).
// Colour rows (optional) are B, G, R; alpha rows 8-bit; pitches rounded to
// 4 bytes; the caller zeroes both.
struct tagPeLayerRenderRequest {
  uint16_t size = sizeof(tagPeLayerRenderRequest);
  RECT target;
  uint8_t* colour = nullptr;
  int32_t colourPitch = 0;
  uint8_t* alpha = nullptr;
  int32_t alphaPitch = 0;
};

// Text records (IText positions 8/9, 18/19, 54/55).
struct tagPeTextColour {
  int32_t size = sizeof(tagPeTextColour);
  int32_t mode = 0;
  int32_t r = 0, g = 0, b = 0;
  int32_t alpha = 255;
};
struct tagPeTextFont {
  int32_t size = sizeof(tagPeTextFont);
  int32_t height = 0;  // object units; negative counts as its magnitude
  int32_t weight = 400;
  int32_t italic = 0, underline = 0;
  wchar_t face[32] = {};
};
// Fields of tagPeCharFormat::mask: a set changes only those; a get clears
// the bits of fields that differ over the characters asked for.
enum : uint32_t {
  kCharFace = 1, kCharHeight = 2, kCharWeight = 4, kCharItalic = 8, kCharUnderline = 16, kCharColour = 32,
  kCharAll = 63
};
struct tagPeCharFormat {
  int32_t size = sizeof(tagPeCharFormat);
  uint32_t mask = 0;
  int32_t height = 0, weight = 400, italic = 0, underline = 0;
  uint32_t colour = 0;  // COLORREF 0x00BBGGRR
  wchar_t face[32] = {};
  int32_t reserved[2] = {0, 0};
};

// Bytes passed in or out: a get copies at most `length` bytes into `data`.
struct tagPEBlob {
  uint16_t size = sizeof(tagPEBlob);
  int32_t length = 0;
  void* data = nullptr;
};

// {6FA66590-DF67-455B-9FC7-9899EB2D1C83}
inline constexpr IID IID_ITransform = {0x6FA66590, 0xDF67, 0x455B, {0x9F, 0xC7, 0x98, 0x99, 0xEB, 0x2D, 0x1C, 0x83}};
// {642909CD-9491-46DA-9D87-A4B9F38A8D81}
inline constexpr IID IID_IText = {0x642909CD, 0x9491, 0x46DA, {0x9D, 0x87, 0xA4, 0xB9, 0xF3, 0x8A, 0x8D, 0x81}};
// {79E64DE2-8FC6-47AC-9A0F-66322B413811}: the root's class id.
inline constexpr GUID CLSID_VortalPE = {0x79E64DE2, 0x8FC6, 0x47AC, {0x9A, 0x0F, 0x66, 0x32, 0x2B, 0x41, 0x38, 0x11}};
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Layer and mask kinds.
enum : int32_t { kLayerPhoto = 200, kLayerText = 201, kLayerFill = 202, kLayerFrame = 204, kLayerTiled = 205 };
enum : int32_t { kMaskPlain = 400 };

#define VORPE_RESERVED(n) \
  virtual int32_t Reserved##n() { return 0; }

class IProject;
class IPage;
class IObject;

class IPeEngine : public IUnknown {
 public:
  virtual IProject* Open(OpacLumoFSRef* file) = 0;                 // 3: a new project, or null
  VORPE_RESERVED(4) VORPE_RESERVED(5) VORPE_RESERVED(6) VORPE_RESERVED(7) VORPE_RESERVED(8) VORPE_RESERVED(9)
  virtual int32_t SetPlugInFolder(OpacLumoFSRef* folder) = 0;      // 10
  // Named slots.
  virtual OpacLumoFSRef* GetPlugInFolder() = 0;                    // borrowed
  // The cap of the process-wide cache of decoded pictures that every
  // render shares (256 MiB unless set); the least recently used go first.
  virtual int32_t SetPictureCacheCap(int64_t bytes) = 0;
  // What the cache holds and how many decodes it has done; either may be null.
  virtual int32_t GetPictureCacheStats(int64_t* bytes, int64_t* decodes) = 0;

 protected:
  ~IPeEngine() = default;
};

class IProject : public IUnknown {
 public:
  virtual IProject* Clone() = 0;                                   // 3
  // 4: the project's own values (no pages, no texts); null gives the length.
  virtual int32_t GetContent(tagPEBlob* blob) = 0;
  virtual int32_t SetContent(const tagPEBlob* blob) = 0;           // 5: null empties
  VORPE_RESERVED(6)
  virtual int32_t RemoveAllPages() = 0;                            // 7
  VORPE_RESERVED(8) VORPE_RESERVED(9)
  virtual int32_t StoreProperties() = 0;                           // 10: 1
  virtual int32_t Save(OpacLumoFSRef* file) = 0;                   // 11: 0 keeps the old file
  virtual OpacLumoFSRef* GetFile() = 0;                            // 12: borrowed
  virtual int32_t GetPageCount() = 0;                              // 13
  virtual IPage* GetPage(int32_t index) = 0;                       // 14
  virtual int32_t InsertPage(int32_t index, IPage* page) = 0;      // 15: -1 or past the end appends
  virtual IPage* TakeOutPage(int32_t index) = 0;                   // 16: the caller's
  virtual int32_t RemovePage(IPage* page) = 0;                     // 17
  VORPE_RESERVED(18)
  virtual int32_t SetActivePage(int32_t index) = 0;                // 19
  VORPE_RESERVED(20)
  virtual int32_t SetUndoRecord(const void* record) = 0;           // 21: first int its size
  VORPE_RESERVED(22) VORPE_RESERVED(23) VORPE_RESERVED(24) VORPE_RESERVED(25) VORPE_RESERVED(26)
  VORPE_RESERVED(27) VORPE_RESERVED(28) VORPE_RESERVED(29) VORPE_RESERVED(30)
  // 31: the value's length, 0 when absent.
  virtual int32_t GetProperty(const wchar_t* key, wchar_t* buffer, int32_t size) = 0;
  virtual int32_t SetProperty(const wchar_t* key, const wchar_t* value) = 0;  // 32: empty removes
  virtual int32_t GetPropertySection(wchar_t* buffer, int32_t size) = 0;      // 33: header included
  virtual int32_t SetPropertySection(const wchar_t* text) = 0;                // 34
  virtual int32_t GetText(wchar_t* buffer, int32_t size) = 0;                 // 35
  virtual int32_t SetText(const wchar_t* text) = 0;                           // 36
  VORPE_RESERVED(37) VORPE_RESERVED(38) VORPE_RESERVED(39) VORPE_RESERVED(40)
  virtual int32_t SetKept41(int32_t value) = 0;                    // 41
  // Named slots.
  virtual int32_t GetActivePage() = 0;
  virtual int32_t GetUndoRecord(void* record) = 0;                 // copies at most the record's size
  virtual int32_t GetKept41() = 0;

 protected:
  ~IProject() = default;
};

// What pages and objects share.
class IElement : public IUnknown {
 public:
  virtual IElement* Clone() = 0;                                   // 3: deep, free
  // 4: copies at most blob->length bytes; the stored length.
  virtual int32_t GetUserData(tagPEBlob* blob) = 0;
  virtual int32_t SetUserData(const tagPEBlob* blob) = 0;          // 5: null or empty clears
  virtual int32_t GetObjKind() = 0;                                // 6: its layer's kind, else 0
  virtual int32_t BeforeRemove() = 0;                              // 7
  virtual int32_t GetID(char* buffer, int32_t size) = 0;           // 8: UTF-8
  virtual int32_t SetID(const char* id) = 0;                       // 9
  virtual int32_t GetChildCount() = 0;                             // 10
  virtual IObject* GetChild(int32_t index) = 0;                    // 11
  virtual int32_t InsertChild(int32_t index, IObject* child) = 0;  // 12: -1 appends
  virtual IObject* TakeOutChild(int32_t index) = 0;                // 13: the caller's
  virtual int32_t RemoveChild(IObject* child) = 0;                 // 14
  virtual int32_t GetFixed() = 0;                                  // 15
  VORPE_RESERVED(16)
  virtual int32_t SetFixed(int32_t fixed) = 0;                     // 17

 protected:
  ~IElement() = default;
};

class IPage : public IElement {
 public:
  virtual IProject* GetProject() = 0;                              // 18
  virtual int32_t GetTransInfo(tagTransInfo* info) = 0;            // 19: {W/2, H/2, u, u}
  virtual int32_t GetDisplayTransInfo(tagTransInfo* info) = 0;     // 20: 0, no view here
  VORPE_RESERVED(21) VORPE_RESERVED(22)
  virtual int32_t GetPaperInfo(tagPaperInfo* paper) = 0;           // 23
  virtual int32_t SetPaperInfo(const tagPaperInfo* paper) = 0;     // 24
  virtual int32_t GetScalMode() = 0;                               // 25
  virtual int32_t SetScalMode(int32_t mode) = 0;                   // 26
  virtual int32_t GetDesignSizes(SIZE* sizes, int32_t count) = 0;  // 27: the count; copies at most `count`
  virtual int32_t InsertDesignSize(int32_t index, const SIZE* size) = 0;  // 28: -1 appends
  virtual int32_t RemoveDesignSize(int32_t index) = 0;             // 29
  virtual IObject* GetCurrentObject() = 0;                         // 30
  virtual int32_t SetCurrentObject(IObject* object) = 0;           // 31: one of its objects or null
  VORPE_RESERVED(32)
  virtual IObject* GetOwner() = 0;                                 // 33: the carrier
  // 34: draws the page into the target: 1, or 0 (nothing written) for a
  // short size field, no pixels, an empty rectangle or a short stride.
  virtual int32_t Render(const tagPeRenderRequest* request) = 0;
  VORPE_RESERVED(35) VORPE_RESERVED(36)
  virtual int32_t SetEditingEnded(int32_t value) = 0;              // 37
  VORPE_RESERVED(38)
  virtual int32_t GetKept39() = 0;                                 // 39
  virtual int32_t SetKept40(int32_t value) = 0;                    // 40
  // Named slots.
  virtual int32_t GetEditingEnded() = 0;

 protected:
  ~IPage() = default;
};

class ILayer;
class IMask;

class IObject : public IElement {
 public:
  virtual IPage* GetPage() = 0;                                    // 18: through carriers
  virtual IObject* GetParent() = 0;                                // 19
  virtual IPage* GetContainerPage() = 0;                           // 20
  VORPE_RESERVED(21)
  virtual IMask* GetMask() = 0;                                    // 22
  virtual ILayer* GetLayer() = 0;                                  // 23
  virtual int32_t GetUserFlag() = 0;                               // 24
  virtual int32_t SetUserFlag(int32_t flag) = 0;                   // 25
  VORPE_RESERVED(26) VORPE_RESERVED(27)
  virtual int32_t GetVisible() = 0;                                // 28: 1 by default
  virtual int32_t SetVisible(int32_t visible) = 0;                 // 29
  virtual int32_t GetOpacity() = 0;                                // 30: 0 ... 255
  virtual int32_t SetOpacity(int32_t opacity) = 0;                 // 31: the low 8 bits
  virtual int32_t GetOpacityOn() = 0;                              // 32
  virtual int32_t SetOpacityOn(int32_t on) = 0;                    // 33
  virtual int32_t GetKept34() = 0;                                 // 34
  virtual int32_t SetKept35(int32_t value) = 0;                    // 35
  VORPE_RESERVED(36)
  virtual int32_t GetKept37() = 0;                                 // 37
  virtual int32_t SetKept38(int32_t value) = 0;                    // 38
  virtual int32_t SetKept39(int32_t value) = 0;                    // 39
  VORPE_RESERVED(40) VORPE_RESERVED(41) VORPE_RESERVED(42) VORPE_RESERVED(43) VORPE_RESERVED(44) VORPE_RESERVED(45)
  virtual int32_t PrepareChildRemoval(IObject* child) = 0;         // 46
  // 47: takes the child out; its record is re-expressed in this object's
  // container space. The caller's.
  virtual IObject* DetachChild(IObject* child) = 0;
  VORPE_RESERVED(48) VORPE_RESERVED(49)
  virtual int32_t GetClipRect(RECT* rect) = 0;                     // 50: the layer's (else its own) bounds
  virtual int32_t GetBounds(RECT* rect) = 0;                       // 51: paper units of 18, truncated
  virtual int32_t GetDBounds(tagDRECT* rect) = 0;                  // 52: paper units of 18
  virtual int32_t GetKept53() = 0;                                 // 53
  virtual int32_t SetKept54(int32_t value) = 0;                    // 54
  virtual int32_t GetKept55() = 0;                                 // 55
  virtual int32_t SetKept56(int32_t value) = 0;                    // 56
  virtual int32_t GetKept57() = 0;                                 // 57
  virtual int32_t SetKept58(int32_t value) = 0;                    // 58
  virtual int32_t SetKept59(int32_t value) = 0;                    // 59
  virtual int32_t GetSize(int32_t* width, int32_t* height) = 0;    // 60: a carrier's is its page's paper
  virtual int32_t SetSize(int32_t width, int32_t height) = 0;      // 61
  VORPE_RESERVED(62)
  virtual int32_t CarriesPage() = 0;                               // 63
  virtual IPage* GetCarriedPage() = 0;                             // 64
  virtual int32_t SetCarriedPage(IPage* page) = 0;                 // 65: null takes it out
  VORPE_RESERVED(66)
  virtual int32_t SetKept67(int32_t value) = 0;                    // 67
  VORPE_RESERVED(68) VORPE_RESERVED(69) VORPE_RESERVED(70)
  virtual int32_t SetKept71(int32_t value) = 0;                    // 71
  VORPE_RESERVED(72)
  virtual int32_t SetKept73(int32_t value) = 0;                    // 73
  // 74: the record in page space (0); the display one (1) gives 0, no view.
  virtual int32_t GetPageTransInfo(tagTransInfo* info, int32_t display) = 0;
  VORPE_RESERVED(75) VORPE_RESERVED(76) VORPE_RESERVED(77) VORPE_RESERVED(78) VORPE_RESERVED(79) VORPE_RESERVED(80)
  virtual int32_t SetKept81(int32_t value) = 0;                    // 81
  // Named slots.
  virtual int32_t GetKept(int32_t position) = 0;                   // what a single kept setter stored
  virtual int32_t HasContent() = 0;                                // the content test: a layer or a mask
  // The content matrix: the object's unit square in its outermost page's
  // paper units, split into a record; 0 when it is on no page.
  virtual int32_t GetContentTransInfo(tagTransInfo* info) = 0;
  // A one-colour fill given instead of a colour picture.
  virtual int32_t SetColourFill(int32_t on, int32_t mode, uint32_t colour) = 0;
  virtual int32_t GetColourFill(int32_t* on, int32_t* mode, uint32_t* colour) = 0;

 protected:
  ~IObject() = default;
};

class ILayer : public IUnknown {
 public:
  VORPE_RESERVED(3) VORPE_RESERVED(4) VORPE_RESERVED(5)
  virtual int32_t GetKind() = 0;                                   // 6
  VORPE_RESERVED(7)
  virtual OpacLumoFSRef* GetFile() = 0;                            // 8: borrowed
  virtual int32_t SetFile(OpacLumoFSRef* file) = 0;                // 9
  VORPE_RESERVED(10)
  virtual int32_t GetLocationKind() = 0;                           // 11: the picture's, as the named slot
  virtual int32_t IsFileReadable() = 0;                            // 12
  virtual int32_t Clear() = 0;                                     // 13: drops the picture
  VORPE_RESERVED(14) VORPE_RESERVED(15) VORPE_RESERVED(16)
  virtual int32_t GetPictureRect(RECT* rect) = 0;                  // 17
  VORPE_RESERVED(18)
  virtual int32_t SetKept19(int32_t value) = 0;                    // 19
  VORPE_RESERVED(20)
  virtual int32_t GetPictureSize(SIZE* size) = 0;                  // 21: from the file's header, unturned
  VORPE_RESERVED(22)
  virtual int32_t GetBounds(tagDRECT* rect) = 0;                   // 23: in the object's space
  virtual OpacLumoFSRef* GetCornerFile(int32_t corner) = 0;        // 24: 1 ... 4, borrowed
  virtual int32_t SetCornerFile(int32_t corner, OpacLumoFSRef* file) = 0;  // 25
  virtual OpacLumoFSRef* GetEdgeFile() = 0;                        // 26
  virtual int32_t SetEdgeFile(OpacLumoFSRef* file) = 0;            // 27
  VORPE_RESERVED(28) VORPE_RESERVED(29) VORPE_RESERVED(30) VORPE_RESERVED(31)
  virtual int32_t SetKept32(int32_t value) = 0;                    // 32
  VORPE_RESERVED(33)
  virtual int32_t GetSize2(int32_t* first, int32_t* second) = 0;   // 34
  virtual int32_t SetSize2(int32_t first, int32_t second) = 0;     // 35
  virtual int32_t Reload() = 0;                                    // 36
  virtual int32_t SetKept37(int32_t value) = 0;                    // 37
  VORPE_RESERVED(38) VORPE_RESERVED(39) VORPE_RESERVED(40) VORPE_RESERVED(41)
  virtual int32_t Restore() = 0;                                   // 42
  virtual int32_t GetFlag43() = 0;                                 // 43
  virtual int32_t Refresh() = 0;                                   // 44
  virtual int32_t GetFlag45() = 0;                                 // 45
  VORPE_RESERVED(46) VORPE_RESERVED(47)
  virtual int32_t GetFlag48() = 0;                                 // 48
  VORPE_RESERVED(49)
  virtual int32_t HasFile() = 0;                                   // 50: the picture test, as HasPicture
  virtual int32_t FitToMask() = 0;                                 // 51
  // Named slots.
  virtual int32_t GetKept(int32_t position) = 0;
  // Where a picture name points (which: 0 the picture, 1-4 the corners,
  // 5 the edge): 0 unset, 2 a copy inside a package, 4 a content-library
  // file reached through the "pic" path alias; kept as set.
  virtual int32_t GetPictureLocationKind(int32_t which) = 0;
  virtual int32_t SetPictureLocationKind(int32_t which, int32_t kind) = 0;
  // The picture test: a picture or text layer has something to show.
  virtual int32_t HasPicture() = 0;
  virtual int32_t SetExtraFlags(int32_t first, int32_t second) = 0;  // what 43 and 45 read
  // Renders the layer alone into a tagPeLayerRenderRequest; 0 for a bad
  // request or a layer that is on no page.
  virtual int32_t RenderToRequest(void* request) = 0;

 protected:
  ~ILayer() = default;
};

class IMask : public IUnknown {
 public:
  VORPE_RESERVED(3) VORPE_RESERVED(4) VORPE_RESERVED(5)
  virtual int32_t GetKind() = 0;                                   // 6
  VORPE_RESERVED(7)
  virtual OpacLumoFSRef* GetFile() = 0;                            // 8: borrowed
  virtual int32_t SetFile(OpacLumoFSRef* file) = 0;                // 9
  virtual int32_t GetRect(RECT* rect) = 0;                         // 10
  VORPE_RESERVED(11) VORPE_RESERVED(12)
  virtual int32_t GetBounds(tagDRECT* rect) = 0;                   // 13: in the object's space
  VORPE_RESERVED(14)
  virtual int32_t GetSize2(int32_t* first, int32_t* second) = 0;   // 15
  virtual int32_t SetSize2(int32_t first, int32_t second) = 0;     // 16
  virtual OpacLumoFSRef* GetCornerFile(int32_t corner) = 0;        // 17
  virtual int32_t SetCornerFile(int32_t corner, OpacLumoFSRef* file) = 0;  // 18
  virtual OpacLumoFSRef* GetEdgeFile() = 0;                        // 19
  virtual int32_t SetEdgeFile(OpacLumoFSRef* file) = 0;            // 20
  VORPE_RESERVED(21) VORPE_RESERVED(22) VORPE_RESERVED(23) VORPE_RESERVED(24)
  virtual int32_t Reload() = 0;                                    // 25
  virtual int32_t GetKept26() = 0;                                 // 26
  virtual int32_t SetKept27(int32_t value) = 0;                    // 27
  virtual int32_t GetEdgeWidth(double* width) = 0;                 // 28
  virtual int32_t SetEdgeWidth(double width) = 0;                  // 29
  virtual int32_t SetKept30(int32_t value) = 0;                    // 30
  VORPE_RESERVED(31)
  virtual int32_t SetKept32(int32_t value) = 0;                    // 32
  VORPE_RESERVED(33)
  virtual int32_t SetKept34(int32_t value) = 0;                    // 34
  virtual int32_t SetKept35(int32_t value) = 0;                    // 35
  VORPE_RESERVED(36)
  virtual int32_t GetLocationKind() = 0;                           // 37: the picture's, as the named slot
  VORPE_RESERVED(38)
  virtual int32_t SetKept39(int32_t value) = 0;                    // 39
  VORPE_RESERVED(40)
  virtual int32_t SetKept41(int32_t value) = 0;                    // 41
  // Named slots.
  virtual int32_t GetKept(int32_t position) = 0;
  virtual int32_t GetPictureLocationKind(int32_t which) = 0;       // as for layers
  virtual int32_t SetPictureLocationKind(int32_t which, int32_t kind) = 0;

 protected:
  ~IMask() = default;
};

class ITransform : public IUnknown {
 public:
  virtual int32_t GetTransInfo(tagTransInfo* info) = 0;            // 3
  virtual int32_t SetTransInfo(const tagTransInfo* info) = 0;      // 4: the fields of its mask
  virtual int32_t GetSwitch5() = 0;                                // 5
  virtual int32_t SetSwitch6(int32_t on) = 0;                      // 6
  VORPE_RESERVED(7) VORPE_RESERVED(8) VORPE_RESERVED(9) VORPE_RESERVED(10)
  virtual int32_t SetKept11(int32_t value) = 0;                    // 11
  VORPE_RESERVED(12) VORPE_RESERVED(13)
  virtual int32_t GetSwitch14() = 0;                               // 14
  virtual int32_t SetSwitch15(int32_t on) = 0;                     // 15
  VORPE_RESERVED(16) VORPE_RESERVED(17) VORPE_RESERVED(18) VORPE_RESERVED(19)
  virtual int32_t GetSwitch20() = 0;                               // 20
  virtual int32_t SetSwitch21(int32_t on) = 0;                     // 21
  VORPE_RESERVED(22)
  virtual int32_t Turn(int32_t degrees, int32_t reserved) = 0;     // 23: adds whole degrees; 0
  VORPE_RESERVED(24) VORPE_RESERVED(25) VORPE_RESERVED(26)
  virtual int32_t PrepareTurn(int32_t value) = 0;                  // 27
  // Named slots.
  virtual int32_t GetKept(int32_t position) = 0;

 protected:
  ~ITransform() = default;
};

// Text objects and their text layers: characters with a format each, laid
// out by pango in the object's space (a box of 24 × 26 object units centred
// on the layer's centre, turned with its record). The rich text (6/7) is an
// RTF subset, written back ASCII only. A new text is black.
class IText : public IUnknown {
 public:
  virtual int32_t GetText(wchar_t* buffer, int32_t size) = 0;      // 3
  virtual int32_t SetText(const wchar_t* text) = 0;                // 4: plain; drops the character formats
  virtual int32_t IsRich() = 0;                                    // 5
  // 6: the rich text as 8-bit text; the length in bytes, copies at most
  // size - 1 bytes, terminated.
  virtual int32_t GetRichText(char* buffer, int32_t size) = 0;
  virtual int32_t SetRichText(const char* text) = 0;               // 7: an empty one makes the text plain
  // Records pass with their size in their first int; a get copies at most
  // that many bytes of the stored record and gives 0 when none is stored.
  virtual int32_t GetRecord8(void* record) = 0;                    // 8: tagPeTextColour
  virtual int32_t SetRecord9(const void* record) = 0;              // 9: null clears
  virtual int32_t GetTextKept10() = 0;                             // 10: a colour record is set
  virtual int32_t SetTextKept11(int32_t value) = 0;                    // 11: what 10 reads
  virtual int32_t GetRecord12(void* record) = 0;                   // 12: the effect record, 28 bytes
  virtual int32_t SetRecord13(const void* record) = 0;             // 13
  virtual int32_t GetTextKept14() = 0;                                 // 14
  virtual int32_t SetTextKept15(int32_t value) = 0;                    // 15: what 14 reads
  virtual int32_t GetTextKept16() = 0;                                 // 16
  virtual int32_t SetTextKept17(int32_t value) = 0;                    // 17: what 16 reads
  virtual int32_t GetNamedRecord(void* record) = 0;                // 18: the default font, tagPeTextFont
  virtual int32_t SetNamedRecord(const void* record) = 0;          // 19
  virtual int32_t GetTextKept20() = 0;                             // 20: alignment, 0 left, 1 centre, 2 right
  virtual int32_t SetTextKept21(int32_t value) = 0;                // 21: what 20 reads
  virtual int32_t GetOwnSizeSet() = 0;                             // 22: the fixed box: wrap at 24
  virtual int32_t SetOwnSizeSet(int32_t set) = 0;                  // 23
  // 24/26: the box; without the fixed box the laid-out size (rounded up).
  virtual int32_t GetOwnWidth() = 0;                               // 24
  virtual int32_t SetOwnWidth(int32_t width) = 0;                  // 25
  virtual int32_t GetOwnHeight() = 0;                              // 26
  virtual int32_t SetOwnHeight(int32_t height) = 0;                // 27
  VORPE_RESERVED(28) VORPE_RESERVED(29) VORPE_RESERVED(30)
  virtual int32_t SetTextKept31(int32_t value) = 0;                    // 31: what 32 reads
  virtual int32_t GetTextKept32() = 0;                                 // 32
  virtual int32_t GetTextKept33() = 0;                                 // 33
  virtual int32_t GetTextKept34() = 0;                                 // 34
  virtual int32_t SetTextKept35(int32_t value) = 0;                    // 35: what 34 reads
  virtual int32_t GetTextKept36() = 0;                                 // 36
  virtual int32_t SetTextKept37(int32_t value) = 0;                    // 37: what 36 reads
  VORPE_RESERVED(38) VORPE_RESERVED(39) VORPE_RESERVED(40) VORPE_RESERVED(41) VORPE_RESERVED(42)
  virtual int32_t ClearText() = 0;                                 // 43: the characters and their formats
  VORPE_RESERVED(44) VORPE_RESERVED(45) VORPE_RESERVED(46) VORPE_RESERVED(47) VORPE_RESERVED(48)
  VORPE_RESERVED(49) VORPE_RESERVED(50) VORPE_RESERVED(51) VORPE_RESERVED(52)
  virtual int32_t InsertText(const wchar_t* text) = 0;             // 53: appends
  // 54/55: the tagPeCharFormat of characters from ... to (inclusive); a set
  // changes the fields of its mask, a get reads the first character's
  // format with the mask of the fields all of them share.
  virtual int32_t SetCharFormat(const void* record, int32_t from, int32_t to) = 0;
  virtual int32_t GetCharFormat(void* record, int32_t from, int32_t to) = 0;
  // Named slots.
  // 0 a colour record is set, 1 the effect record (12) is set, 2 more than
  // one colour: any asks for a colour picture. A set forces a test on.
  virtual int32_t GetAttributeTest(int32_t which) = 0;
  virtual int32_t SetAttributeTest(int32_t which, int32_t value) = 0;
  virtual uint32_t GetColour() = 0;                                // the first character's, 0x00BBGGRR
  virtual int32_t SetColour(uint32_t colour) = 0;                  // every character's and the default

 protected:
  ~IText() = default;
};

#undef VORPE_RESERVED

}  // namespace PubVorPE

// The root: {79E64DE2-8FC6-47AC-9A0F-66322B413811} gives a root with one
// reference and 0; any other id or a null out gives E_INVALIDARG.
extern "C" __attribute__((visibility("default"))) int VorPE_CreateProject(const GUID* classId,
                                                                            PubVorPE::IPeEngine** root);

// S_OK (0) when no object of the engine lives any more, the root included,
// so that the library may be unloaded; S_FALSE (1) while any does.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
