/*
 * Undo and redo for two kinds of change to a smart layout. The layout record lets its base class
 * swap the carried page and then notifies the page listeners; the image record sets a cell's file
 * name back or forward. Both hold a reference to their object, so it outlives its place on the
 * page while the record exists.
 */
#include "smartlayout/SmartLayoutUndo.h"

#include "smartlayout/LayoutSupport.h"

CPzSmartLayoutUndoRedo::CPzSmartLayoutUndoRedo(IPzPrjObjBase* layout)
    : CPzCarriedPageUndoRedo(layout != nullptr ? layout->GetPeObj() : nullptr), m_layout(layout) {
  if (m_layout != nullptr) m_layout->AddRef();
}

CPzSmartLayoutUndoRedo::~CPzSmartLayoutUndoRedo() {
  if (m_layout != nullptr) m_layout->Release();
}

int32_t CPzSmartLayoutUndoRedo::Undo() {
  const int32_t result = CPzCarriedPageUndoRedo::Undo();
  // The notification follows the swap, so listeners that look at the layout find the restored
  // page.
  pzsmart::NotifyLayoutChanged(m_layout);
  return result;
}

int32_t CPzSmartLayoutUndoRedo::Redo() {
  const int32_t result = CPzCarriedPageUndoRedo::Redo();
  pzsmart::NotifyLayoutChanged(m_layout);
  return result;
}

CPzObjImageUndoRedo::CPzObjImageUndoRedo(IPzPrjObjBase* object, const std::wstring& before)
    : m_object(object), m_before(before) {
  if (m_object != nullptr) m_object->AddRef();
}

CPzObjImageUndoRedo::~CPzObjImageUndoRedo() {
  if (m_object != nullptr) m_object->Release();
}

void CPzObjImageUndoRedo::CaptureAfter() {
  // Must run after the change and before Redo, which otherwise would set an empty file name.
  m_after.clear();
  if (m_object != nullptr) m_object->GetLayerFileName(m_after);
}

int32_t CPzObjImageUndoRedo::Undo() { return m_object != nullptr ? m_object->SetLayerFileName(m_before.c_str()) : 0; }

int32_t CPzObjImageUndoRedo::Redo() { return m_object != nullptr ? m_object->SetLayerFileName(m_after.c_str()) : 0; }
