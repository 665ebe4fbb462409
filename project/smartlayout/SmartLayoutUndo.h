// The undo records of the smart photo layout: the layout page it carries
// before and after a change, and a cell's picture before and after it.
#pragma once

#include <string>

#include "project/PzPrjObj.h"
#include "project/PzUndoRedo.h"

// Puts the carried layout page back, then tells the host's page listeners.
class CPzSmartLayoutUndoRedo final : public CPzCarriedPageUndoRedo {
 public:
  // Holds a reference to the layout; null allowed.
  explicit CPzSmartLayoutUndoRedo(IPzPrjObjBase* layout);
  int32_t Undo() override;
  int32_t Redo() override;

 private:
  ~CPzSmartLayoutUndoRedo() override;

  IPzPrjObjBase* m_layout;
};

// A cell's picture file before and after a change.
class CPzObjImageUndoRedo final : public CPzUndoRedoBase {
 public:
  CPzObjImageUndoRedo(IPzPrjObjBase* object, const std::wstring& before);
  // Reads the picture the object shows now.
  void CaptureAfter();
  int32_t Undo() override;
  int32_t Redo() override;

 private:
  ~CPzObjImageUndoRedo() override;

  IPzPrjObjBase* m_object;
  std::wstring m_before;
  std::wstring m_after;
};
