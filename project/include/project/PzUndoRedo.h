// Undo records of the project model: changes of an engine element's children
// and of the page an engine object carries. Each remembers the state before
// (CaptureBefore) and after (CaptureAfter) a change and puts either back any
// number of times; what it holds stays alive as long as it does.
#pragma once

#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PeModuleHold.h"
#include "project/PzPrjObj.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

// The base: Undo and Redo are the classes'; an interface pointer that every
// record here leaves null (released when set).
class PZ4PRJ_EXPORT CPzUndoRedoBase : public CPz4PrjUnknown<IPzUndoRedo> {
 public:
  int32_t Reserved6(intptr_t, intptr_t) override { return 0; }

 protected:
  CPzUndoRedoBase();
  ~CPzUndoRedoBase() override;

 private:
  // First, so that it goes last: the record's release calls into the engine.
  CPeModuleHold m_engineHold;

 protected:
  IUnknown* m_extra = nullptr;
};

// The children of an element before and after a change. Undo gives -1
// without an element; else 0. After an undo to two or more children the
// host document (framework position 5) is told through its position 23 when
// its position 18 reports non-zero.
class PZ4PRJ_EXPORT CPzSubObjsChangeUndoRedo : public CPzUndoRedoBase {
 public:
  explicit CPzSubObjsChangeUndoRedo(PubVorPE::IElement* element);
  void CaptureBefore();
  void CaptureAfter();
  int32_t Undo() override;
  int32_t Redo() override;

 protected:
  ~CPzSubObjsChangeUndoRedo() override;

 private:
  void Capture(std::vector<PubVorPE::IObject*>& list);

  PubVorPE::IElement* m_element;
  std::vector<PubVorPE::IObject*> m_before;
  std::vector<PubVorPE::IObject*> m_after;
};

// The page an object carries before and after a change. Undo and Redo give
// 1 (nothing done) without an object or when it carries no page; else 0.
class PZ4PRJ_EXPORT CPzCarriedPageUndoRedo : public CPzUndoRedoBase {
 public:
  explicit CPzCarriedPageUndoRedo(PubVorPE::IObject* object);
  void CaptureBefore();
  void CaptureAfter();
  int32_t Undo() override;
  int32_t Redo() override;

 protected:
  ~CPzCarriedPageUndoRedo() override;

 private:
  void Capture(PubVorPE::IPage*& page);
  int32_t Put(PubVorPE::IPage* page);

  PubVorPE::IObject* m_object;
  PubVorPE::IPage* m_before = nullptr;
  PubVorPE::IPage* m_after = nullptr;
};
