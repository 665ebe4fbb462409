// The media browser's menu layouts, found by the names the menu service asks
// for from the program's folder (the build mirrors the installed folder).
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "browse/GXMenuService.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace vt = zx::vortal;

TEST(MenuLayouts, EachLoadsFromTheProgramFolderWithItsControls) {
  struct Case {
    const wchar_t* layout;
    std::vector<const wchar_t*> controls;
  } cases[] = {
      {Galvista::kGXSubMenuLayout, {L"_plugin", L"dp_Event"}},
      {Galvista::kGXMenuItemLayout,
       {L"dp_Event", L"txt_text", L"icon", L"lp_ItemArrow", L"butn_itemarrow", L"_roll", L"pl_l", L"pl_r", L"pl_m"}},
      {Galvista::kGXMenuLineLayout, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout, c.layout + std::wcslen(c.layout)));
    vt::LoadError error;
    vt::Ref<vt::Ui> ui = vt::Ref<vt::Ui>::Adopt(vt::Ui::Load(c.layout, &error));
    ASSERT_TRUE(ui) << error.file << ":" << error.line << ": " << error.reason;
    vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui->Root());
    ASSERT_EQ(root->ChildCount(), 1u) << "one top control: the panel the service takes out";
    vt::Ref<vt::Control> panel = vt::Ref<vt::Control>::Adopt(root->ChildAt(0));
    EXPECT_GT(panel->Height(), 0);
    for (const wchar_t* name : c.controls) {
      vt::Ref<vt::Control> found = vt::Ref<vt::Control>::Adopt(panel->Find(name));
      EXPECT_TRUE(found) << std::string(name, name + std::wcslen(name));
    }
  }
}
