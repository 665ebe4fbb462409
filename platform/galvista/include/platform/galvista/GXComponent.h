// The media browser component: a folder tree and a thumbnail grid of one
// folder, built from the skin engine's controls inside two panels the host
// lends it, and a thumbnailer that gives fitted packed pictures of files.
//
// The library (libGalvista.so) is loaded by name at run time and gives its
// one object through MyDllGetClassObject. Interfaces are reached by slot:
// each starts with QueryInterface, AddRef, Release, keeps the order below
// and has no virtual destructor. Records are filled by whoever passes them,
// with `size` set to sizeof; strings are zero-terminated UTF-16.
//
// Threads: everything is called on the host's UI thread; the component loads
// thumbnails on a worker of its own and hands them over on the UI thread.
// The host-side interfaces at the end are implemented by the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Unknown.h"

namespace zx::vortal {
class Application;
class Control;
class Window;
}  // namespace zx::vortal

class IGXBrowser;
class IGXEventHost;
class IGXEventService;
class IGXHostSink;
class IGXHostSite;
class IGXItem;
class IGXItemList;
class IGXMenuItem;
class IGXSelectBin;
class IGXServices;
class IGXFolderView;
class IGXThumbnail;
class IGXThumbnailer;

// ---- Ids ----
// {B478C984-B3EB-4CCB-B411-B4FA71DB1FDA}
inline constexpr GUID CLSID_GXBrowser = {0xB478C984, 0xB3EB, 0x4CCB, {0xB4, 0x11, 0xB4, 0xFA, 0x71, 0xDB, 0x1F, 0xDA}};
// {89AF676F-9059-44BC-891A-D423C4104493}
inline constexpr IID IID_IGXBrowser = {0x89AF676F, 0x9059, 0x44BC, {0x89, 0x1A, 0xD4, 0x23, 0xC4, 0x10, 0x44, 0x93}};
// {706A02FC-7EBC-4928-BFA8-6747335DF42E}
inline constexpr IID IID_IGXNotifySite = {0x706A02FC, 0x7EBC, 0x4928, {0xBF, 0xA8, 0x67, 0x47, 0x33, 0x5D, 0xF4, 0x2E}};
// {5AD37860-6521-4B22-B02B-F43D4298A37E}
inline constexpr IID IID_IGXCallbackSite = {0x5AD37860, 0x6521, 0x4B22, {0xB0, 0x2B, 0xF4, 0x3D, 0x42, 0x98, 0xA3, 0x7E}};
// {1B7E6292-E847-4B62-B43B-3C9FEB832F84}
inline constexpr IID IID_IGXBrowserView = {0x1B7E6292, 0xE847, 0x4B62, {0xB4, 0x3B, 0x3C, 0x9F, 0xEB, 0x83, 0x2F, 0x84}};
// {506CB8C1-D115-4636-9665-F86C1622A407}
inline constexpr IID IID_IGXHostSite = {0x506CB8C1, 0xD115, 0x4636, {0x96, 0x65, 0xF8, 0x6C, 0x16, 0x22, 0xA4, 0x07}};
// {E8732200-3E1B-4DF5-88DD-9FBACF0757ED}
inline constexpr IID IID_IGXTimerManager = {0xE8732200, 0x3E1B, 0x4DF5, {0x88, 0xDD, 0x9F, 0xBA, 0xCF, 0x07, 0x57, 0xED}};
// {2EC50880-0A11-43A7-8F23-C2DF6858111C}
inline constexpr IID IID_IGXPulseGroups = {0x2EC50880, 0x0A11, 0x43A7, {0x8F, 0x23, 0xC2, 0xDF, 0x68, 0x58, 0x11, 0x1C}};
// {11E4C4ED-085C-4A83-9C57-7BC0E9306498}
inline constexpr IID IID_IGXExtrasArea = {0x11E4C4ED, 0x085C, 0x4A83, {0x9C, 0x57, 0x7B, 0xC0, 0xE9, 0x30, 0x64, 0x98}};

// Result codes of the component's object style.
inline constexpr HRESULT GX_E_NOINTERFACE = static_cast<HRESULT>(0x81000001u);
inline constexpr HRESULT GX_E_POINTER = static_cast<HRESULT>(0x81000002u);

// ---- Records ----

// Start-up data for IGXBrowser::Initialize.
struct GXInitBlock {
  uint32_t size;
  void* instance;
  char16_t appName[260];
  char16_t appDataFolder[260];
  char16_t exeFolder[520];
  char16_t configFile[260];
  IGXEventHost* eventHost;
};

// What IGXBrowser::CreateView builds in. The two panels pass to the
// component with the references the host's lookups gave.
struct GXAttachBlock {
  uint32_t size;
  zx::vortal::Application* application;
  IUnknown* resources;  // the host's resource container; referenced by the component while kept
  zx::vortal::Control* browserPanel;  // the folder tree goes here
  zx::vortal::Control* rightPanel;    // the thumbnail grid goes here
  zx::vortal::Window* frameWindow;
  IGXHostSite* hostSite;  // may be null
  intptr_t reserved1;
  intptr_t reserved2;
};

// Callback ids.
inline constexpr int32_t kGXCallbackOpen = 0;  // double-click or Enter on an item
inline constexpr int32_t kGXCallbackMenu = 1;  // right click; empty path on the background
// (path, value, context, handled flag) -> result. Setting *handled non-zero
// tells the component the host dealt with the request.
using GXCallback = int32_t (*)(const char16_t* path, int32_t value, void* context, int32_t* handled);

struct GXCallbackReg {
  uint32_t size;
  int32_t id;
  GXCallback callback;
  void* context;
};

struct GXItemInfo {
  int32_t kind;    // 1 a file
  int32_t index;   // the item's place in display order
  char16_t path[260];
};

// Sink event codes.
inline constexpr int32_t kGXSinkReady = 3;  // the first listing is shown

// Thumbnail kinds and request flags.
inline constexpr uint32_t kGXThumbPacked = 1;  // a 40-byte header and 24-bit rows, bottom row first
inline constexpr uint32_t kGXThumbRequest = 0x30003;

// Pointer-width layouts: the fields in order, nothing added.
static_assert(sizeof(GXItemInfo) == 528, "two words and 260 characters");
static_assert(offsetof(GXInitBlock, appName) == 2 * sizeof(void*), "size, then the instance");
static_assert(offsetof(GXInitBlock, eventHost) % sizeof(void*) == 0, "the event host at pointer alignment");
static_assert(sizeof(GXAttachBlock) == 9 * sizeof(void*), "size and eight words");
static_assert(sizeof(GXCallbackReg) == 8 + 2 * sizeof(void*), "size, id, function, context");

// ---- Component interfaces ----

class IGXBrowser : public IUnknown {
 public:
  virtual HRESULT Initialize(const GXInitBlock* block) = 0;
  virtual HRESULT Shutdown() = 0;
  virtual HRESULT CreateView(const GXAttachBlock* block) = 0;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT GetServices(IGXServices** services) = 0;
  // The selected items in display order; *word gets their count.
  virtual HRESULT GetSelectedItems(IGXItemList** list, int32_t reserved, int32_t* word) = 0;
  // An item for an existing file (one reference for the caller), else null.
  virtual HRESULT CreateItem(const char16_t* name, IUnknown** object, int32_t reserved) = 0;
  virtual HRESULT DestroyView() = 0;
  // Lists the current folder again, keeping the selection of names still there.
  virtual HRESULT Refresh() = 0;

 protected:
  ~IGXBrowser() = default;
};

class IGXServices : public IUnknown {
 public:
  virtual HRESULT GetFolderView(IGXFolderView** view) = 0;
  virtual HRESULT GetThumbnailer(IGXThumbnailer** thumbnailer) = 0;

 protected:
  ~IGXServices() = default;
};

class IGXFolderView : public IUnknown {
 public:
  // Makes `path` the current folder (and shows it when there is a view).
  virtual HRESULT ShowFolder(const char16_t* path, int32_t reserved1, int32_t reserved2) = 0;
  virtual HRESULT Close(int32_t reserved) = 0;

 protected:
  ~IGXFolderView() = default;
};

class IGXThumbnailer : public IUnknown {
 public:
  // A thumbnail of the file (one reference for the caller) or null when the
  // file is no picture. Safe on any thread.
  virtual HRESULT GetThumbnail(int32_t reserved1, const char16_t* path, uint32_t flags, int32_t reserved2,
                               IGXThumbnail** thumbnail) = 0;

 protected:
  ~IGXThumbnailer() = default;
};

class IGXThumbnail : public IUnknown {
 public:
  virtual void* GetData() = 0;
  virtual uint32_t GetSize() = 0;
  virtual HRESULT GetImageSize(int32_t* width, int32_t* height) = 0;
  virtual uint32_t GetKind() = 0;

 protected:
  ~IGXThumbnail() = default;
};

class IGXNotifySite : public IUnknown {
 public:
  virtual HRESULT AdviseSink(IGXHostSink* sink) = 0;
  virtual HRESULT UnadviseSink(IGXHostSink* sink) = 0;

 protected:
  ~IGXNotifySite() = default;
};

class IGXCallbackSite : public IUnknown {
 public:
  virtual HRESULT RegisterCallback(const GXCallbackReg* reg) = 0;
  virtual HRESULT UnregisterCallback(const GXCallbackReg* reg) = 0;

 protected:
  ~IGXCallbackSite() = default;
};

class IGXBrowserView : public IUnknown {
 public:
  // The tree shows and selects the current folder.
  virtual HRESULT SyncTree() = 0;
  virtual HRESULT SelectAll(int32_t select) = 0;

 protected:
  ~IGXBrowserView() = default;
};

class IGXItemList : public IUnknown {
 public:
  virtual HRESULT GetAt(int32_t index, IGXItem** item) = 0;
  virtual int32_t GetCount() = 0;

 protected:
  ~IGXItemList() = default;
};

class IGXItem : public IUnknown {
 public:
  virtual HRESULT GetInfo(GXItemInfo* info) = 0;

 protected:
  ~IGXItem() = default;
};

// ---- Host-side interfaces (implemented by the host) ----

// Plain interface without reference counting.
class IGXHostSink {
 public:
  virtual int32_t Reserved1(intptr_t a, intptr_t b) = 0;
  virtual int32_t Reserved2(intptr_t a) = 0;
  virtual int32_t OnSinkEvent(int32_t code, int32_t value1, int32_t value2) = 0;
  virtual IGXSelectBin* GetSelectBin() = 0;

 protected:
  ~IGXHostSink() = default;
};

class IGXTimerManager;
class IGXPulseGroups;
class IGXExtrasArea;
class IGXMenuService;

class IGXHostSite : public IUnknown {
 public:
  virtual HRESULT GetTimerManager(IGXTimerManager** manager) = 0;
  virtual HRESULT GetPulseGroups(IGXPulseGroups** groups) = 0;
  virtual HRESULT Reserved1(intptr_t a) = 0;
  virtual HRESULT GetExtrasArea(IGXExtrasArea** area) = 0;
  virtual HRESULT Reserved2(intptr_t a) = 0;
  virtual HRESULT GetPopupMenu(IGXMenuService** service) = 0;
  virtual HRESULT Reserved3(intptr_t a) = 0;

 protected:
  ~IGXHostSite() = default;
};

// A timer's method, called on the UI thread with the record's object and
// argument and a result word preset to 0.
using GXTimerMethod = void (*)(IUnknown* object, int32_t argument, int32_t* result);

// Two records are the same timer when all three fields are equal.
struct GXTimerRec {
  IUnknown* object;
  GXTimerMethod method;
  int32_t argument;
};

class IGXTimerManager : public IUnknown {
 public:
  virtual HRESULT AddTimer(const GXTimerRec* timer, uint32_t intervalMs) = 0;
  virtual HRESULT RemoveTimer(const GXTimerRec* timer) = 0;

 protected:
  ~IGXTimerManager() = default;
};

// What component objects that join the pulse groups answer.
class IGXPulseMember : public IUnknown {
 public:
  virtual HRESULT OnPulse(int32_t flag) = 0;
  virtual HRESULT Reserved(intptr_t a) = 0;
  virtual int32_t IsActive() = 0;
  virtual int32_t IsPulseEnabled() = 0;

 protected:
  ~IGXPulseMember() = default;
};

class IGXPulseGroups : public IUnknown {
 public:
  virtual HRESULT Register(uint32_t group, int32_t tag, IGXPulseMember* object) = 0;
  virtual HRESULT Unregister(uint32_t group, int32_t tag, IGXPulseMember* object) = 0;
  virtual HRESULT Get(uint32_t group, int32_t tag, IGXPulseMember** object) = 0;
  virtual HRESULT Activate(uint32_t group, int32_t tag) = 0;
  virtual HRESULT Start(IGXTimerManager* manager, uint32_t intervalMs) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Restart() = 0;
  virtual void SetInterval(uint32_t intervalMs) = 0;
  virtual uint32_t GetInterval() = 0;

 protected:
  ~IGXPulseGroups() = default;
};

// Left, top, right, bottom in the engine's layout units.
struct GXRect {
  double left, top, right, bottom;
};

class IGXExtrasArea : public IUnknown {
 public:
  virtual HRESULT Reserved() = 0;
  virtual HRESULT GetRect(GXRect* rect) = 0;
  // Placement 1 centres the control; otherwise `first` is its top and
  // `second` its left. A non-zero dim flag darkens the area behind it.
  virtual HRESULT AddControl(zx::vortal::Control* control, int32_t placement, double first, double second,
                             int32_t dim) = 0;
  virtual HRESULT RemoveControl(zx::vortal::Control* control) = 0;
  virtual HRESULT MoveControl(zx::vortal::Control* control, double dx, double dy) = 0;

 protected:
  ~IGXExtrasArea() = default;
};

class IGXEventHost : public IUnknown {
 public:
  virtual HRESULT Reserved(intptr_t a) = 0;
  // The host's event service with a reference added; 1 when there is one.
  virtual HRESULT GetEventService(IGXEventService** service) = 0;

 protected:
  ~IGXEventHost() = default;
};

class IGXMenu : public IUnknown {
 protected:
  ~IGXMenu() = default;
};

// Called once when the shown menu closes, with the chosen item or null.
using GXMenuCallback = void (*)(IGXMenuItem* chosen, uintptr_t user);

class IGXMenuService : public IUnknown {
 public:
  virtual IGXMenu* CreateRootMenu() = 0;
  virtual HRESULT DestroyMenuTree(IGXMenu* menu) = 0;
  virtual HRESULT ShowMenu(double x, double y, double left, double top, double right, double bottom, IGXMenu* menu,
                           GXMenuCallback callback, uintptr_t user) = 0;
  // Borrowed: the menu holds the item. -1 appends.
  virtual IGXMenuItem* InsertItem(IGXMenu* menu, int32_t index) = 0;
  virtual IGXMenu* CreateSubMenu(IGXMenuItem* item) = 0;

 protected:
  ~IGXMenuService() = default;
};

class IGXMenuItem : public IUnknown {
 public:
  virtual void SetSeparator(int32_t flag) = 0;
  virtual void SetVisible(int32_t flag) = 0;
  virtual void SetEnabled(int32_t flag) = 0;
  // The string setters answer the bytes copied.
  virtual int32_t SetText(const char16_t* text) = 0;
  virtual int32_t SetIcon(const char16_t* path) = 0;
  virtual int32_t SetDisabledIcon(const char16_t* path) = 0;
  virtual uintptr_t GetData() = 0;
  virtual void SetData(uintptr_t word) = 0;

 protected:
  ~IGXMenuItem() = default;
};

// The list handed to IGXSelectBin::AddList: elements from `first` up to
// (not including) `end`.
struct GXNameRecord {
  uintptr_t reserved0;
  const char16_t* name;  // null for an empty name
  uintptr_t reserved2;
  uintptr_t reserved3;
};
struct GXNamedObject {
  GXNameRecord name;
  IUnknown* object;
};
struct GXNamedObjectList {
  uintptr_t reserved0;
  GXNamedObject* first;
  GXNamedObject* end;
  uintptr_t reserved3;
};

// Plain interface without reference counting or identity query.
class IGXSelectBin {
 public:
  virtual int32_t Clear() = 0;
  virtual int32_t Remove(const char16_t* key) = 0;
  virtual int32_t Add(const char16_t* key, IUnknown* object, int32_t unused) = 0;
  virtual int32_t AddList(const GXNamedObjectList* list) = 0;
  virtual int32_t Contains(const char16_t* key) = 0;
  // `buffer` holds 260 characters.
  virtual int32_t GetCurrent(char16_t* buffer) = 0;

 protected:
  ~IGXSelectBin() = default;
};

// ---- Event service (made by the host for the component) ----
// {C05D94A4-795E-40F7-AEC9-B6C328B09B73}
inline constexpr IID IID_IGXEventService = {0xC05D94A4, 0x795E, 0x40F7, {0xAE, 0xC9, 0xB6, 0xC3, 0x28, 0xB0, 0x9B, 0x73}};
// {9FD2C8F0-B10C-4B6D-BCB4-101FD197BBD9}
inline constexpr IID IID_IGXThread = {0x9FD2C8F0, 0xB10C, 0x4B6D, {0xBC, 0xB4, 0x10, 0x1F, 0xD1, 0x97, 0xBB, 0xD9}};

inline constexpr HRESULT GX_E_NOOBSERVER = static_cast<HRESULT>(0x81020003u);
// An observer's answer that stops further delivery of the event.
inline constexpr HRESULT GX_S_STOPEVENT = static_cast<HRESULT>(0x01020001u);

// A pending event holds one reference on its object.
struct GXEvent {
  uint32_t type;
  int32_t param1;
  int32_t param2;
  IUnknown* object;
};

class IGXEventObserver : public IUnknown {
 public:
  virtual HRESULT GetEventType(uint32_t* type) = 0;
  virtual HRESULT QueryInfo(int32_t* info) = 0;  // asked, answer unused
  virtual HRESULT OnEvent(int32_t param1, int32_t param2, IUnknown* object) = 0;
  virtual HRESULT IsSameObserver(IGXEventObserver* other, int32_t* same) = 0;

 protected:
  ~IGXEventObserver() = default;
};

class IGXEventService : public IUnknown {
 public:
  virtual HRESULT RegisterObserver(IGXEventObserver* observer) = 0;
  virtual HRESULT UnregisterObserver(IGXEventObserver* observer) = 0;
  // Delivers at once; only on the owner thread.
  virtual HRESULT SendEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) = 0;
  // Queues for the owner thread; any thread.
  virtual HRESULT PostEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) = 0;
  virtual HRESULT RemoveEvents(const uint32_t* types, int32_t count) = 0;
  virtual HRESULT ClearEvents() = 0;

 protected:
  ~IGXEventService() = default;
};

class IGXThread : public IUnknown {
 public:
  virtual uint32_t GetThreadId() = 0;
  virtual HRESULT Reserved1(intptr_t a) = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT RunLoop() = 0;
  virtual HRESULT Reserved3(intptr_t a) = 0;

 protected:
  ~IGXThread() = default;
};

// The process's named items behind the selection bin. Plain interface: no
// reference counting, no identity query.
class IGXItemRegistry {
 public:
  virtual int32_t Add(const char16_t* name, IUnknown* object, uint32_t marks) = 0;
  virtual IUnknown* GetObjectAt(int32_t index) = 0;  // borrowed
  virtual IUnknown* Find(const char16_t* name, int32_t create, uint32_t marks) = 0;
  virtual int32_t Remove(const char16_t* name, uint32_t marks) = 0;
  virtual int32_t Clear() = 0;
  virtual int32_t RemoveMark(uint32_t marks) = 0;
  virtual int32_t CountMarked(uint32_t marks) = 0;
  virtual const char16_t* GetNameAt(int32_t index) = 0;
  virtual int32_t GetMarkedNames(std::vector<std::u16string>* names, uint32_t marks) = 0;
  virtual int32_t Contains(const char16_t* name) = 0;
  virtual IGXBrowser* GetProvider() = 0;
  virtual void SetProvider(IGXBrowser* provider) = 0;
  virtual int32_t HasNoProvider() = 0;
  virtual int32_t Reserved1(intptr_t a) = 0;
  virtual int32_t Reserved2(intptr_t a, intptr_t b) = 0;
  virtual ~IGXItemRegistry() = default;
};

// ---- The library's entry ----
// With CLSID_GXBrowser and IID_IGXBrowser: a new browser with one reference
// in *object, S_OK. Anything else: *object null and an error.
using GXGetClassObjectProc = HRESULT (*)(const GUID* classId, const IID* interfaceId, void** object);
extern "C" HRESULT MyDllGetClassObject(const GUID* classId, const IID* interfaceId, void** object);
