// The pop-up menus the viewer draws for the media browser component: the
// component builds a tree of menus and items through counted interfaces, pops
// a root menu up at a point, and is called back once with the chosen item or
// with nothing. Menus are engine layouts placed in the browser page's extras
// area, which keeps them whole; mouse and keys are handled here.
//
// Ownership: a root menu's creation reference and every sub-menu's belong to
// the caller until DestroyMenuTree takes them; a menu holds its items; items
// and menus reference their parents and the service, so a tree lives until
// DestroyMenuTree breaks those links. Panels are made when a menu pops up and
// destroyed when it closes. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "browse/GXHostServices.h"
#include "platform/galvista/GXComponent.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {
class Application;
class Control;
class Ui;
}  // namespace zx::vortal

namespace Galvista {

class CGXMenu;
class CGXMenuItem;
class CGXMenuService;

inline constexpr wchar_t kGXSubMenuLayout[] = L"UI\\GXSubMenu.xml";
inline constexpr wchar_t kGXMenuItemLayout[] = L"UI\\GXMenuItem.xml";
inline constexpr wchar_t kGXMenuLineLayout[] = L"UI\\GXMenuItem_line.xml";
inline constexpr uint32_t kGXDisabledTextColor = 0xFF5F5F5Fu;

// The bindings one item or one menu made on its panel, undone together.
class CGXMenuEventBinder final : public IUnknown, public CGXUnknown {
 public:
  enum class Variant { Item, MenuKeys };
  CGXMenuEventBinder(Variant variant, void* owner) : variant_(variant), owner_(owner) {}
  HRESULT QueryInterface(const IID&, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // Item: "dp_Event" hover, press, choose and press query, and the measure
  // notice of "txt_text". Menu keys: "dp_Event" keys and Escape.
  void Bind(zx::vortal::Control* panel);
  void Unbind();

 private:
  ~CGXMenuEventBinder() override { Unbind(); }
  void Add(zx::vortal::Control* control, uint32_t id, zx::vortal::EventCallback callback);
  struct Binding {
    zx::vortal::Control* control;  // referenced
    void* context;
    zx::vortal::EventCallback callback;
    uint32_t id;
  };
  Variant variant_;
  void* owner_;
  zx::vortal::Ref<zx::vortal::Control> panel_;
  std::vector<Binding> bindings_;
};

class CGXMenuItem final : public IGXMenuItem, public CGXUnknown {
 public:
  explicit CGXMenuItem(CGXMenuService* service);
  HRESULT QueryInterface(const IID&, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  void SetSeparator(int32_t flag) override { separator_ = flag ? 1 : 0; }
  void SetVisible(int32_t flag) override { visible_ = flag ? 1 : 0; }
  void SetEnabled(int32_t flag) override { enabled_ = flag ? 1 : 0; }
  int32_t SetText(const char16_t* text) override { return Copy(text, &text_); }
  int32_t SetIcon(const char16_t* path) override { return Copy(path, &icon_); }
  int32_t SetDisabledIcon(const char16_t* path) override { return Copy(path, &disabledIcon_); }
  uintptr_t GetData() override { return data_; }
  void SetData(uintptr_t word) override { data_ = word; }

  // What the menu reads; for tests too.
  zx::vortal::Control* Panel() const { return panel_.get(); }
  CGXMenu* SubMenu() const { return subMenu_; }
  CGXMenu* ParentMenu() const { return parent_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  double Y() const { return y_; }
  bool IsSeparator() const { return separator_ != 0; }
  bool IsVisible() const { return visible_ != 0; }
  bool IsEnabled() const { return enabled_ != 0; }
  bool HasIcon() const { return !icon_.empty(); }

 private:
  friend class CGXMenu;
  friend class CGXMenuService;
  friend class CGXMenuEventBinder;
  ~CGXMenuItem() override;
  static int32_t Copy(const char16_t* text, std::u16string* out);
  void Build();
  void Measure();
  void TearDown();
  void ShowRoll(bool shown);
  static void OnNotify(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnPress(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnChoose(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnPressQuery(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnMeasure(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);

  CGXMenuService* service_;  // referenced
  CGXMenu* subMenu_ = nullptr;  // referenced
  CGXMenu* parent_ = nullptr;   // referenced
  zx::vortal::Ref<zx::vortal::Control> panel_;
  double width_ = 0, height_ = 0, x_ = 0, y_ = 0;
  double textWidth_ = 0, iconWidth_ = 0, arrowWidth_ = 0, spacerWidth_ = 0;
  int separator_ = 0, visible_ = 1, enabled_ = 1;
  std::u16string text_, icon_, disabledIcon_;
  uintptr_t data_ = 0;
  CGXMenuEventBinder* binder_ = nullptr;
};

class CGXMenu final : public IGXMenu, public CGXUnknown {
 public:
  CGXMenu(CGXMenuService* service, bool root);
  HRESULT QueryInterface(const IID&, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // What the service and the tests read.
  zx::vortal::Control* Panel() const { return panel_.get(); }
  bool IsShown() const { return shown_; }
  bool IsRoot() const { return root_; }
  double Width() const { return width_; }
  double Height() const { return height_; }
  double PlacedX() const { return placedX_; }
  double PlacedY() const { return placedY_; }
  // The current entry, or null.
  CGXMenuItem* Current() const;
  const std::vector<CGXMenuItem*>& Items() const { return items_; }

 private:
  friend class CGXMenuItem;
  friend class CGXMenuService;
  friend class CGXMenuEventBinder;
  ~CGXMenu() override;
  // Builds, fills and places the menu at (x, y); nothing without items.
  void Show(double x, double y);
  void Hide();
  void TearDown();
  void Relayout();
  void Highlight(CGXMenuItem* item, bool open);
  void OpenSubMenu(CGXMenuItem* item);
  // The sub-menu closes and its parent item becomes current in the parent.
  void BackToParent();
  bool AnyItem(bool (*test)(const CGXMenuItem&)) const;
  static void OnKey(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnEscape(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);

  bool root_;
  CGXMenuService* service_;  // referenced
  CGXMenuItem* parentItem_ = nullptr;  // referenced
  zx::vortal::Ref<zx::vortal::Control> panel_;
  zx::vortal::Ref<zx::vortal::Control> plugin_;
  zx::vortal::Ref<zx::vortal::Control> events_;  // the menu's own "dp_Event"
  double width_ = 0, height_ = 0;
  double requestedX_ = 0, requestedY_ = 0, placedX_ = 0, placedY_ = 0;
  bool shown_ = false, inArea_ = false;
  int current_ = -1;  // place in keyOrder_
  std::vector<CGXMenuItem*> items_;  // each referenced
  std::vector<size_t> keyOrder_;
  CGXMenuEventBinder* keys_ = nullptr;
  bool relaying_ = false, relayAgain_ = false;
};

class CGXMenuService final : public IGXMenuService, public CGXUnknown {
 public:
  // Loads a layout by its name ("UI\GXSubMenu.xml"): a new UI or null.
  using LayoutLoader = std::function<zx::vortal::Ui*(const std::wstring& name)>;

  // `host` is not referenced; without it or the application no menu is made.
  CGXMenuService(zx::vortal::Application* app, IGXExtrasArea* host);
  HRESULT QueryInterface(const IID&, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  IGXMenu* CreateRootMenu() override;
  HRESULT DestroyMenuTree(IGXMenu* menu) override;
  HRESULT ShowMenu(double x, double y, double left, double top, double right, double bottom, IGXMenu* menu,
                   GXMenuCallback callback, uintptr_t user) override;
  IGXMenuItem* InsertItem(IGXMenu* menu, int32_t index) override;
  IGXMenu* CreateSubMenu(IGXMenuItem* item) override;

  // The hook closes the menus on a press outside them.
  void InstallHook();
  void RemoveHook();
  // The extras area is going away.
  void ForgetHost() { host_ = nullptr; }
  void SetLayoutLoader(LayoutLoader loader) { loader_ = std::move(loader); }
  CGXMenu* ShownMenu() const { return shown_; }

 private:
  friend class CGXMenu;
  friend class CGXMenuItem;
  ~CGXMenuService() override;
  void DestroyTree(CGXMenu* menu);
  // Hides the shown menu, calls the callback once, drops the shown panels.
  void Close(CGXMenuItem* chosen);
  // The top control of the named layout, taken out of it; null when it does not load.
  zx::vortal::Ref<zx::vortal::Control> LoadPanel(const wchar_t* name);
  void AddPanel(zx::vortal::Control* panel);
  void DropPanel(zx::vortal::Control* panel);
  bool InShownPanel(const zx::vortal::Control* control) const;
  static void Hook(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);

  zx::vortal::Application* app_;
  IGXExtrasArea* host_;
  CGXMenu* shown_ = nullptr;
  GXMenuCallback callback_ = nullptr;
  uintptr_t user_ = 0;
  GXRect bounds_{};
  std::vector<zx::vortal::Control*> panels_;  // each referenced
  LayoutLoader loader_;
  bool hooked_ = false;
};

}  // namespace Galvista
