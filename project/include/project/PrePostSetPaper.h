// Brackets around a change of a page's paper: the page's objects keep the
// states they had for aspects their templates do not cover, stay inside the
// page, and the carriers and background follow the new paper.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PePrjWrappers.h"
#include "pz4prj_export.h"

class IPz4PrjPage;
class IPzPrjObjBase;

namespace PH {

// Over a project page: Begin before the paper changes, End after. Holds a
// reference to the page (none for a page without engine page: then it does
// nothing) and, between Begin and End, to its background object. The
// destructor does not call End. One thread.
class PZ4PRJ_EXPORT CPrePostSetPaper {
 public:
  explicit CPrePostSetPaper(IPz4PrjPage* page);
  ~CPrePostSetPaper();
  CPrePostSetPaper(const CPrePostSetPaper&) = delete;
  CPrePostSetPaper& operator=(const CPrePostSetPaper&) = delete;

  void Begin();
  void End();

 private:
  IPz4PrjPage* m_page = nullptr;
  bool m_active = false;
  IPzPrjObjBase* m_background = nullptr;
  int32_t m_oldWidth = 0, m_oldHeight = 0;
  PubVorPE::RECT m_oldSafe;
  // The listed objects (held by the page) and their kept states.
  std::vector<std::pair<PubVorPE::IObject*, CSaveObjInfo*>> m_saved;
};

// The older bracket over an engine page: built with the new paper before it
// is set, it puts the kept states back when it ends, unless the paper's
// aspect did not change after all.
class PZ4PRJ_EXPORT CPrePostSetPaperOld {
 public:
  CPrePostSetPaperOld(PubVorPE::IPage* page, const PubVorPE::tagPaperInfo& paper);
  ~CPrePostSetPaperOld();
  CPrePostSetPaperOld(const CPrePostSetPaperOld&) = delete;
  CPrePostSetPaperOld& operator=(const CPrePostSetPaperOld&) = delete;

 private:
  PubVorPE::IPage* m_page = nullptr;
  PubVorPE::tagPaperInfo m_oldPaper;
  IPzPrjObjBase* m_background = nullptr;
  std::vector<CSaveObjInfo*> m_saved;
};

}  // namespace PH
