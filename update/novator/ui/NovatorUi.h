// What Novator's windows need of the program, and the conventions they all
// follow: templates and pictures from the "ui" folder beside the program,
// texts by offset in the run's language, the dialog fonts, the titles, the
// common set-up (centred, pulled into the work area) and measured buttons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "CheckSchedule.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Dialog.h"
#include "update/NovatorInterfaces.h"

namespace novator {

using zx::Hwnd;
using zx::vortal::Dialog;
using zx::vortal::DialogTemplate;
using zx::vortal::FontDesc;

enum class TaskSlot { Update, Upgrade, Plugin, ProductList, Companion };

// Window kinds of the current-window record.
inline constexpr int32_t kKindTrayNotice = 0, kKindChecking = 1, kKindOther = 2;
inline constexpr int kQuit = 18;

class INovatorUiHost {
 public:
  virtual ~INovatorUiHost() = default;
  virtual std::wstring Text(int32_t offset) = 0;
  virtual int32_t LanguageBase() = 0;
  virtual std::wstring LanguageLetters() = 0;
  virtual std::wstring ProductTitle() = 0;
  virtual std::wstring ProductName() = 0;
  virtual std::wstring ProductFolder() = 0;
  // Not referenced; null when the check gave none.
  virtual IUpdateTask* Task(TaskSlot slot) = 0;
  // The update item's package is already downloaded.
  virtual bool PackageDownloaded() = 0;
  virtual void SetCurrentWindow(Hwnd window, int32_t kind) = 0;
  virtual void SetTrayNoticeWindow(Hwnd window) = 0;
  // The check: whether one runs, running one (on the calling thread) and
  // asking a running one to stop.
  virtual bool Checking() = 0;
  virtual void RunCheck() = 0;
  virtual void CancelCheck() = 0;
  // The schedule record as stored (Options.txt); Save writes it back.
  virtual CCheckSchedule LoadSchedule() = 0;
  virtual void RestartSystem() = 0;
  virtual std::wstring HomePageUrl() = 0;
};

// The program's windows use one host and one folder; set before any window.
void SetUiHost(INovatorUiHost* host, const std::filesystem::path& uiFolder);
INovatorUiHost& Host();
const std::filesystem::path& UiFolder();

// Dialog font and bold dialog font: the face of text 1041, 9 points.
const FontDesc& DialogFont();
const FontDesc& BoldDialogFont();

std::wstring Text(int32_t offset);
// Product title, '-', text `offset`.
std::wstring TitleWith(int32_t offset);
// A picture of ours: "<id>.png" in the ui folder.
std::filesystem::path Picture(int id);

// Template "<id>.xml" of the ui folder, picture files resolved there, with
// the caption given. False when missing or broken.
bool LoadTemplate(int id, DialogTemplate* t, const std::wstring& caption = L"");

// Centres a top-level dialog on its owner (or the work area when it has none
// or the owner is hidden or minimised) and pulls it into the work area.
void CommonSetup(Dialog* dialog, zx::vortal::Window* owner);
// Where the common set-up puts the dialog at its present size; false when it
// is no top-level dialog.
bool CommonPlace(Dialog* dialog, zx::vortal::Window* owner, int* left, int* top);
// Gives every control of the dialog the dialog font.
void UseDialogFont(Dialog* dialog, const DialogTemplate& t);

int TextWidth(const std::wstring& text, const FontDesc& font = DialogFont());
// Resizes a control keeping its right (else left) edge.
void SetControlWidth(Hwnd control, int width, bool rightFixed);

// A property of an item, up to `chars` characters; empty when not given.
std::wstring Property(IUpdateTask* task, int32_t id, unsigned chars, const wchar_t* key = nullptr);

// Shows a dialog's window in front and restored.
void BringToFront(Dialog* dialog);

}  // namespace novator
