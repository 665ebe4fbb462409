// The picture viewer's application object: start-up of the utility library
// and the UI engine, the language and its resources, the main frame inside
// the engine's loop, and the way down. One per process, made by the first
// call of TheVistelleApp(); UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/VistelleMain.h"
#include "viewer/VistelleText.h"

namespace zx::vortal {
class Application;
class Ui;
}  // namespace zx::vortal

class CVistelleApp {
 public:
  CVistelleApp();
  ~CVistelleApp();
  CVistelleApp(const CVistelleApp&) = delete;
  CVistelleApp& operator=(const CVistelleApp&) = delete;

  // 1 when the engine application exists afterwards, else 0.
  int Init(const void* instance);
  // The frame inside the engine's loop; the loop is not entered when the
  // frame window cannot be made (it would never end).
  void Run();
  void Exit();

  const void* GetInstance() const { return instance_; }
  zx::vortal::Application* GetEngineApp() const { return engine_; }
  CVistelleMain& GetMainFrame() { return frame_; }
  IVistelleHost* GetHost() { return &frame_; }

  // "ui/" + name, its texts in the language in use; one reference for the
  // caller, or null.
  zx::vortal::Ui* LoadLayout(const wchar_t* name);
  // A layout is written in the product's own language: each named control
  // whose text (or tip) the table gives as "IDD_UI_<layout>.<name>"
  // ("IDD_UI_<layout>.<name>_TIP", <layout> the file name without ".xml")
  // takes it; the rest keep the layout's. Names are a layout's own: another
  // layout's control of the same name is another control.
  static void LocaliseLayout(zx::vortal::Ui* ui, const std::wstring& layoutName, const CVistelleStringTable* table);
  // The user-interface language: the setting General/Language, else the
  // system's; "cs" when its string-resource folder does not exist.
  static void GetLanguage(std::wstring* out);
  // Copies at most size - 1 characters of the text and a zero into the
  // cleared buffer; 0 when there is no table, no such id or no text.
  static int GetText(const char* id, wchar_t* buffer, int size, const CVistelleStringTable* table = nullptr);
  // 1 when the style file was read, else 0.
  int LoadResources();

  // The process-wide table of "ResVistelle.xml"; null until loaded.
  static const CVistelleStringTable* AppStrings();
  static void SetAppStrings(std::unique_ptr<CVistelleStringTable> table);

 private:
  const void* instance_ = nullptr;
  zx::vortal::Application* engine_ = nullptr;
  std::vector<std::wstring> styleKeys_;  // registered style resources held
  CVistelleMain frame_;
};

CVistelleApp& TheVistelleApp();
