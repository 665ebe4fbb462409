// The file dialogs' name box: the dialog framework's one-line edit with a
// caret and a selection, so that the proposed name's part before the
// extension can be selected and replaced by what the user types. UI thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/MessageLoop.h"

namespace zx::vortal::detail {

class NameBox {
 public:
  // Takes over the edit's drawing, clicks, keys and typing; the box must
  // outlive the edit's use.
  void Attach(Hwnd edit);
  // New text with the caret at its end; with `selectStem` the part before
  // the last dot (the whole name when it has none) is selected instead.
  void Set(const std::wstring& text, bool selectStem);
  std::wstring Text() const;
  size_t SelectionStart() const { return std::min(caret_, anchor_); }
  size_t SelectionEnd() const { return std::max(caret_, anchor_); }

 private:
  intptr_t Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l);
  void Replace(const std::wstring& with);  // the selection (or nothing) by `with`
  void Changed();

  Hwnd edit_ = nullptr;
  WindowProc base_;
  size_t caret_ = 0, anchor_ = 0;
  int offset_ = 0;  // pixels scrolled to keep the caret in view
};

}  // namespace zx::vortal::detail
