// Small classes and functions around engine projects: opening project files
// and template projects, an engine project's properties, and scoped objects
// that take a page or an object out of its place and put it back.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/vortalpe/PubVorPE.h"
#include "pz4prj_export.h"

// ---- Opening ----
// A new project the caller owns, or null for a null path, no engine (it is
// loaded by the library root on first use) or a file the engine refuses.
PZ4PRJ_EXPORT PubVorPE::IProject* OpenPeprj(const wchar_t* path);
// The named file in "PETemplate" under the application folder.
PZ4PRJ_EXPORT PubVorPE::IProject* LoadPeTempatePrj(const wchar_t* name);

// ---- Properties of an engine project ----
// Holds a reference to the project for its lifetime. Every call gives 0 (or
// the default) without a project.
class PZ4PRJ_EXPORT CPEPropertyWrapper {
 public:
  explicit CPEPropertyWrapper(PubVorPE::IProject* project);
  virtual ~CPEPropertyWrapper();
  CPEPropertyWrapper(const CPEPropertyWrapper&) = delete;
  CPEPropertyWrapper& operator=(const CPEPropertyWrapper&) = delete;

  // The stored length when the value is there (or no buffer was given);
  // else the default cut to size - 1 characters and the number copied.
  int32_t GetPropertyString(const wchar_t* key, wchar_t* buffer, const wchar_t* deflt, int32_t size);
  int32_t GetPropertyInt(const wchar_t* key, int32_t deflt);
  double GetPropertyDouble(const wchar_t* key, double deflt);
  int32_t SetPropertyString(const wchar_t* key, const wchar_t* value);
  int32_t SetPropertyInt(const wchar_t* key, int32_t value);
  int32_t SetPropertyDouble(const wchar_t* key, double value);
  int32_t GetPropertySection(wchar_t* buffer, int32_t size);
  int32_t SetPropertySection(const wchar_t* text);
  // Stores the properties in the project (saved with it); 1, 0 without one.
  int32_t Save();

 private:
  PubVorPE::IProject* m_project;
};

// ---- Scoped detach (nothing is put back when the item was not found) ----
// Frees the page from the object that carries it for the scope.
class PZ4PRJ_EXPORT CTmpRemovePageFromObj {
 public:
  explicit CTmpRemovePageFromObj(PubVorPE::IPage* page);
  ~CTmpRemovePageFromObj();
  CTmpRemovePageFromObj(const CTmpRemovePageFromObj&) = delete;
  CTmpRemovePageFromObj& operator=(const CTmpRemovePageFromObj&) = delete;

 private:
  PubVorPE::IPage* m_page = nullptr;
  PubVorPE::IObject* m_owner = nullptr;
};

// Takes the page out of its project for the scope; back at its index after.
class PZ4PRJ_EXPORT CTmpRemovePePageFromPrj {
 public:
  explicit CTmpRemovePePageFromPrj(PubVorPE::IPage* page);
  ~CTmpRemovePePageFromPrj();
  CTmpRemovePePageFromPrj(const CTmpRemovePePageFromPrj&) = delete;
  CTmpRemovePePageFromPrj& operator=(const CTmpRemovePePageFromPrj&) = delete;

 private:
  PubVorPE::IProject* m_project = nullptr;
  PubVorPE::IPage* m_page = nullptr;
  int32_t m_index = -1;
};

// Takes the object out of its parent object (or its page) for the scope;
// back at its index after, and the page's current object again if it was.
class PZ4PRJ_EXPORT CTmpRemovePeObjFromParent {
 public:
  explicit CTmpRemovePeObjFromParent(PubVorPE::IObject* object);
  ~CTmpRemovePeObjFromParent();
  CTmpRemovePeObjFromParent(const CTmpRemovePeObjFromParent&) = delete;
  CTmpRemovePeObjFromParent& operator=(const CTmpRemovePeObjFromParent&) = delete;

 private:
  PubVorPE::IPage* m_page = nullptr;
  PubVorPE::IObject* m_parent = nullptr;
  PubVorPE::IObject* m_object = nullptr;
  int32_t m_index = -1;
  bool m_wasCurrent = false;
};

// ---- One object alone ----
class PZ4PRJ_EXPORT CPECropsizeHelp {
 public:
  // Renders the object alone at `size` into a new packed 24-bit bitmap
  // (40-byte header, then the rows) in *out, malloc memory the caller frees;
  // its size in bytes, 0 on failure.
  static int32_t GetPeObjDib(PubVorPE::IObject* object, PubVorPE::SIZE size, unsigned char** out);
};

namespace PH {

// An object's records and the layer, mask and text values that go with
// them, kept to be put back later.
class PZ4PRJ_EXPORT CSaveObjInfo {
 public:
  CSaveObjInfo();
  ~CSaveObjInfo();
  CSaveObjInfo(const CSaveObjInfo&) = delete;
  CSaveObjInfo& operator=(const CSaveObjInfo&) = delete;

  // Holds a reference to the object only when `keep` is non-zero.
  void SaveInfo(PubVorPE::IObject* object, int32_t keep);
  void RestoreInfo();

 private:
  PubVorPE::IObject* m_object = nullptr;
  bool m_kept = false;
  PubVorPE::tagTransInfo m_obj, m_mask, m_layer;
  int32_t m_flag43 = 0, m_flag45 = 0;
  int32_t m_layerInts[2] = {0, 0};
  int32_t m_maskInts[2] = {0, 0};
  int32_t m_textInts[5] = {0, 0, 0, 0, 2};
  PubVorPE::tagPeTextFont m_font;
};

}  // namespace PH
