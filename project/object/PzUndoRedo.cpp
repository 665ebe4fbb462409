/*
 * Records a state before and after a change so that undo and redo can put either one back, for an
 * element's list of sub-objects or for the page an object carries. The before capture must run
 * ahead of the change and the after capture behind it. Each record keeps references to its target
 * and its captured items until it is destroyed.
 */
#include "project/PzUndoRedo.h"

#include "core/Pz4PrjLibImp.h"
#include "project/PeHelper.h"

using namespace PubVorPE;

CPzUndoRedoBase::CPzUndoRedoBase() = default;

CPzUndoRedoBase::~CPzUndoRedoBase() {
  if (m_extra != nullptr) m_extra->Release();
}

// ---- CPzSubObjsChangeUndoRedo ----

CPzSubObjsChangeUndoRedo::CPzSubObjsChangeUndoRedo(IElement* element) : m_element(element) {
  if (m_element != nullptr) m_element->AddRef();
}

CPzSubObjsChangeUndoRedo::~CPzSubObjsChangeUndoRedo() {
  for (auto* list : {&m_before, &m_after})
    for (auto it = list->rbegin(); it != list->rend(); ++it) (*it)->Release();
  if (m_element != nullptr) m_element->Release();
}

void CPzSubObjsChangeUndoRedo::Capture(std::vector<IObject*>& list) {
  if (m_element == nullptr) return;
  const size_t start = list.size();
  PH::EnumSubObjs(m_element, list, 0, 0);
  // Captures append, so only the entries added by this call gain a reference; each entry then
  // matches one Release in the destructor.
  for (size_t i = start; i < list.size(); ++i) list[i]->AddRef();
}

void CPzSubObjsChangeUndoRedo::CaptureBefore() { Capture(m_before); }
void CPzSubObjsChangeUndoRedo::CaptureAfter() { Capture(m_after); }

int32_t CPzSubObjsChangeUndoRedo::Undo() {
  if (m_element == nullptr) return -1;
  PH::ReplaceSubObjs(m_element, m_before);
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    IPz4Document* document = frameWork->GetDocument();
    // Only undo sends this notice, and only when it restores at least two sub-objects.
    if (document != nullptr && document->GetDocState18() != 0 && m_before.size() >= 2) document->DocNotify23(0);
  }
  return 0;
}

int32_t CPzSubObjsChangeUndoRedo::Redo() {
  if (m_element == nullptr) return -1;
  PH::ReplaceSubObjs(m_element, m_after);
  return 0;
}

// ---- CPzCarriedPageUndoRedo ----

CPzCarriedPageUndoRedo::CPzCarriedPageUndoRedo(IObject* object) : m_object(object) {
  if (m_object != nullptr) m_object->AddRef();
}

CPzCarriedPageUndoRedo::~CPzCarriedPageUndoRedo() {
  if (m_before != nullptr) m_before->Release();
  if (m_after != nullptr) m_after->Release();
  if (m_object != nullptr) m_object->Release();
}

void CPzCarriedPageUndoRedo::Capture(IPage*& page) {
  if (m_object == nullptr || m_object->CarriesPage() == 0) return;
  // The carried page arrives with a reference that the record keeps, replacing any earlier
  // capture. An object that carries no page leaves the old capture in place.
  IPage* carried = m_object->GetCarriedPage();
  if (page != nullptr) page->Release();
  page = carried;
}

void CPzCarriedPageUndoRedo::CaptureBefore() { Capture(m_before); }
void CPzCarriedPageUndoRedo::CaptureAfter() { Capture(m_after); }

int32_t CPzCarriedPageUndoRedo::Put(IPage* page) {
  if (m_object == nullptr || m_object->CarriesPage() == 0) return 1;
  // A page held here may still be carried: free it first so it can move.
  IPage* current = m_object->GetCarriedPage();
  // If the wanted page is already carried, nothing is detached. The release below balances only
  // the reference from GetCarriedPage.
  if (current != page) {
    m_object->SetCarriedPage(nullptr);
    m_object->SetCarriedPage(page);
  }
  if (current != nullptr) current->Release();
  return 0;
}

int32_t CPzCarriedPageUndoRedo::Undo() { return Put(m_before); }
int32_t CPzCarriedPageUndoRedo::Redo() { return Put(m_after); }
