// The project object's pages, paper and margins, properties, flags and the
// copy of its state through a tagged state block.
#include <algorithm>
#include <cstring>

#include "engine/EngineRefs.h"
#include "helpers/HostProject.h"
#include "prj/PrjSeams.h"
#include "prj/Pz4Project.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4StateBlock.h"
#include "util/PZ4StrTool.h"

using pz4prj::Ref;

namespace {

// The project's structs and CPZ4StrTool use two distinct tagDRECT types, so a rectangle is copied
// field by field here before it becomes text, and FromUtil does the reverse after parsing.
tagDRECT ToUtil(const PubVorPE::tagDRECT& r) {
  tagDRECT out;
  out.left = r.left;
  out.top = r.top;
  out.right = r.right;
  out.bottom = r.bottom;
  return out;
}

PubVorPE::tagDRECT FromUtil(const tagDRECT& r) {
  PubVorPE::tagDRECT out;
  out.left = r.left;
  out.top = r.top;
  out.right = r.right;
  out.bottom = r.bottom;
  return out;
}

// Goes through a fixed buffer of 260 characters, and a missing key comes back as the empty
// default. The result ends at the first zero character.
std::wstring ReadString(CPEPropertyWrapper& wrapper, const wchar_t* key) {
  wchar_t buffer[260] = {};
  wrapper.GetPropertyString(key, buffer, L"", 260);
  return buffer;
}

// The engine's two-pass text getters: the length first, then the text.
template <class Get>
std::wstring TwoPass(Get get) {
  // The null buffer asks for the length only. Zero or a negative length ends here with an empty
  // string, which also keeps the size_t conversion below from wrapping.
  const int32_t length = get(nullptr, 0);
  if (length <= 0) return {};
  // One character more than reported leaves room for a terminator: a length of 5 gives a buffer of
  // 6.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  get(text.data(), length + 1);
  // Cuts the string at the first zero, so the spare character, or a text shorter than announced,
  // leaves no trailing zeros in the result.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// A text entry read into 260 characters (at most 259 stay); "" when missing.
std::wstring ReadEntry(const CPz4StateBlock& block, uint16_t id, int32_t index, bool* present = nullptr) {
  // Zero-filled and read with a limit of 259, so the last character stays zero and the buffer can
  // be returned as a string.
  wchar_t buffer[260] = {};
  const int32_t length = block.GetText(id, buffer, 259, index);
  if (present != nullptr) *present = length > 0;
  return buffer;
}

// Each element is stored under the same id with its position as the index, starting at 0; GetList
// relies on this numbering.
void PutList(CPz4StateBlock& block, uint16_t id, const std::vector<std::wstring>& list) {
  for (size_t i = 0; i < list.size(); ++i) block.PutText(id, list[i].c_str(), static_cast<int32_t>(i));
}

// Replaces the old contents of the list. An index whose entry has no length is dropped, so the
// elements after it move up by one place.
void GetList(const CPz4StateBlock& block, uint16_t id, std::vector<std::wstring>& list) {
  list.clear();
  const int32_t count = block.CountIndices(id);
  for (int32_t i = 0; i < count; ++i) {
    bool present = false;
    std::wstring text = ReadEntry(block, id, i, &present);
    if (present) list.push_back(std::move(text));
  }
}

}  // namespace

// ---- Properties ----

CPEPropertyWrapper* CPz4Project::GetPropertyWrapper() {
  // The wrapper is built on first use and is tied to the m_project of that moment. Code that
  // replaces the project or its property section has to reset m_wrapper, as LoadStateBlock and
  // AdoptProject do. Without a project the result is null, which is why the callers test it.
  if (!m_wrapper && m_project != nullptr) m_wrapper = std::make_unique<CPEPropertyWrapper>(m_project);
  return m_wrapper.get();
}

int32_t CPz4Project::IsLocked() {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  return wrapper != nullptr ? wrapper->GetPropertyInt(L"PrjLocked", 0) : 0;
}

int32_t CPz4Project::SetLocked(int32_t value) {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  return wrapper != nullptr ? wrapper->SetPropertyInt(L"PrjLocked", value) : 0;
}

// The answer is inverted: a SmartLayout value of 0, a missing value and a missing project all give
// 1.
int32_t CPz4Project::IsNotSmartLayout() {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  return wrapper == nullptr || wrapper->GetPropertyInt(L"SmartLayout", 0) == 0 ? 1 : 0;
}

int32_t CPz4Project::SetPaperInfo(const tagPrjPaper& paper) {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return 0;
  wrapper->SetPropertyDouble(L"paperw", paper.width);
  wrapper->SetPropertyDouble(L"paperh", paper.height);
  std::wstring bleed;
  CPZ4StrTool::DRect2Str(bleed, ToUtil(paper.bleed));
  wrapper->SetPropertyString(L"paperbleed", bleed.c_str());
  wrapper->SetPropertyDouble(L"paperbndw", paper.bindingWidth);
  wrapper->SetPropertyInt(L"paperorifixed", paper.orientationFixed);
  // The name is a fixed array that may be filled without a terminator, so the length search stops
  // at 100 characters.
  const std::wstring name(paper.name, wcsnlen(paper.name, 100));
  wrapper->SetPropertyString(L"papername", name.c_str());
  wrapper->SetPropertyInt(L"paperspecid", paper.paperSpecId);
  return 1;
}

int32_t CPz4Project::GetPaperInfo(tagPrjPaper& paper) {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return 0;
  paper.width = wrapper->GetPropertyDouble(L"paperw", 0);
  paper.height = wrapper->GetPropertyDouble(L"paperh", 0);
  tagDRECT bleed;
  CPZ4StrTool::Str2DRect(ReadString(*wrapper, L"paperbleed"), bleed);
  paper.bleed = FromUtil(bleed);
  paper.bindingWidth = wrapper->GetPropertyDouble(L"paperbndw", 0);
  paper.orientationFixed = wrapper->GetPropertyInt(L"paperorifixed", 0);
  std::fill(std::begin(paper.name), std::end(paper.name), L'\0');
  wrapper->GetPropertyString(L"papername", paper.name, L"", 100);
  // Forces a terminator into the last slot, so at most 99 characters of the name remain.
  paper.name[99] = L'\0';
  paper.paperSpecId = wrapper->GetPropertyInt(L"paperspecid", 0);
  return 1;
}

// The four margins travel as one text property and the unit as a separate integer. GetPageMargin
// must use the same two keys and the same rectangle format.
int32_t CPz4Project::SetPageMargin(const tagPageMargin& margin) {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return 0;
  std::wstring text;
  CPZ4StrTool::DRect2Str(text, ToUtil(margin.margins));
  wrapper->SetPropertyString(L"pagemargin", text.c_str());
  wrapper->SetPropertyInt(L"marginunit", margin.unit);
  return 1;
}

int32_t CPz4Project::GetPageMargin(tagPageMargin& margin) {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return 0;
  tagDRECT margins;
  CPZ4StrTool::Str2DRect(ReadString(*wrapper, L"pagemargin"), margins);
  margin.margins = FromUtil(margins);
  margin.unit = wrapper->GetPropertyInt(L"marginunit", 0);
  return 1;
}

// ---- Pages ----

int32_t CPz4Project::GetPageCount() { return m_project != nullptr ? m_project->GetPageCount() : 0; }

int32_t CPz4Project::GetPageRange(int32_t& first, int32_t& last) {
  first = 0;
  last = GetPageCount();
  return 1;
}

// The range check also covers a missing project, since GetPageCount then gives 0 and no index
// passes. The caller owns the returned page object and has to release it, as CollectPhotos does.
IPz4PrjPage* CPz4Project::GetPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  Ref<PubVorPE::IPage> page(m_project->GetPage(index));
  return page ? pz4prj::NewPrjPage(this, page.get()) : nullptr;
}

// Photos are appended and the list is not cleared first. The result is the number added by this
// call: a list that grows from 4 to 9 entries gives 5.
int32_t CPz4Project::CollectPhotos(std::vector<std::wstring>& list, int32_t mode) {
  const size_t before = list.size();
  for (int32_t i = 0; i < GetPageCount(); ++i) {
    IPz4PrjPage* page = GetPage(i);
    if (page == nullptr) continue;
    pz4prj::CollectPagePhotos(page, list, mode);
    page->Release();
  }
  return static_cast<int32_t>(list.size() - before);
}

int32_t CPz4Project::SetActivePage(IPz4PrjPage* page) {
  PubVorPE::IPage* target = pz4prj::PageOf(page);
  if (target == nullptr || m_project == nullptr) return 0;
  // The page is recognised by the identity of its engine object, not by its content, so a page
  // that belongs to another project finds no match and gives 0.
  for (int32_t i = m_project->GetPageCount() - 1; i >= 0; --i) {
    Ref<PubVorPE::IPage> candidate(m_project->GetPage(i));
    if (candidate.get() == target) return SetActivePageIndex(i);
  }
  return 0;
}

int32_t CPz4Project::SetActivePageIndex(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return 0;
  // The index is kept both here and in the engine; the two have to be set together.
  m_activePage = index;
  m_project->SetActivePage(index);
  return 1;
}

int32_t CPz4Project::DeletePage(int32_t index) {
  IPz4PrjPage* taken = TakeOutPage(index);
  if (taken == nullptr) return 0;
  taken->Release();
  return 1;
}

IPz4PrjPage* CPz4Project::TakeOutPage(int32_t index) {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  {
    // The page is told about its removal while it still belongs to the project, so this must come
    // before the engine call below. The inner block ends this reference before the page is taken
    // out.
    Ref<PubVorPE::IPage> page(m_project->GetPage(index));
    if (page) page->BeforeRemove();
  }
  Ref<PubVorPE::IPage> taken(m_project->TakeOutPage(index));
  const int32_t count = m_project->GetPageCount();
  // Keeps the active index inside the shorter project. With 3 pages and page 2 active, taking one
  // out leaves index 1; taking out the last remaining page leaves -1.
  if (m_activePage >= count) m_activePage = count - 1;
  // The page object is created without an owning project, unlike in GetPage, because the page is
  // now detached. The caller must release it, or hand it to InsertPage first and then release it.
  return taken ? pz4prj::NewPrjPage(nullptr, taken.get()) : nullptr;
}

int32_t CPz4Project::InsertPage(int32_t index, IPz4PrjPage* page) {
  PubVorPE::IPage* engine = pz4prj::PageOf(page);
  if (engine == nullptr || m_project == nullptr) return 0;
  return m_project->InsertPage(index, engine);
}

int32_t CPz4Project::PreparePhotoLayouts(PubVorPE::IPage* page) {
  pz4prj::PreparePageTemplate(page);
  return 1;
}

// ---- Lists and flags ----

int32_t CPz4Project::ComputePageBackgrounds() {
  return pz4prj::ComputePageBackgrounds(this, {m_bkGuids, m_pageBkIds, m_bkCount});
}

int32_t CPz4Project::ApplyBackgrounds(int32_t count, int32_t first, const std::vector<int32_t>* pages) {
  return pz4prj::ApplyBackgrounds(this, {m_bkGuids, m_pageBkIds, m_bkCount}, count, first, pages);
}

// Indices wrap round the list: with 3 entries, index 7 gives entry 1. A negative index or an empty
// list gives "". The returned pointer belongs to out and is valid only while out lives unchanged.
const wchar_t* CPz4Project::GetBkGuid(std::wstring& out, int32_t index) {
  out.clear();
  if (!m_bkGuids.empty() && index >= 0) out = m_bkGuids[static_cast<size_t>(index) % m_bkGuids.size()];
  return out.c_str();
}

const wchar_t* CPz4Project::GetAuxItem(std::wstring& out, int32_t index) {
  out.clear();
  // A negative index counts as 0 here and gives the first entry, while GetBkGuid answers it with
  // an empty string.
  if (!m_auxList.empty()) out = m_auxList[static_cast<size_t>(std::max(0, index)) % m_auxList.size()];
  return out.c_str();
}

// Only one bit decides, and 0x10 is looked at before 0x40: mask 0x50 reports 0x10 alone. A mask
// with neither bit gives 1 whatever the flags hold.
int32_t CPz4Project::TestFlags(uint32_t mask, intptr_t) {
  if ((mask & 0x10) != 0) return (m_flagBits & 0x10) != 0 ? 1 : 0;
  if ((mask & 0x40) != 0) return (m_flagBits & 0x40) != 0 ? 1 : 0;
  return 1;
}

void CPz4Project::SetFlags(int32_t on, uint32_t mask) {
  if (on != 0) {
    m_flagBits |= mask;
  } else {
    m_flagBits &= ~mask;
  }
}

int32_t CPz4Project::SetModified(int32_t value) {
  m_modified = value;
  // Clearing the modified state leaves m_saveMark as it is; only a nonzero value resets it.
  if (value != 0) m_saveMark = 0;
  return 1;
}

// ---- State block ----

void CPz4Project::SaveStateBlock(CPz4StateBlock* block, uint32_t parts) {
  if (m_project == nullptr || block == nullptr) return;
  if ((parts & kPrjStateContent) != 0) {
    const int32_t length = m_project->GetContent(nullptr);
    // A negative length is treated as 0, so the conversion cannot ask for a huge buffer. An empty
    // content is still stored, and LoadStateBlock turns it into SetContent(nullptr).
    std::vector<uint8_t> content(static_cast<size_t>(std::max(0, length)));
    PubVorPE::tagPEBlob blob;
    blob.length = length;
    blob.data = content.data();
    if (length > 0) m_project->GetContent(&blob);
    block->PutRaw(kPrjStateIdContent, content.data(), static_cast<int32_t>(content.size()), 0);
    PubVorPE::IProject* project = m_project;
    const std::wstring text = TwoPass([project](wchar_t* b, int32_t n) { return project->GetText(b, n); });
    block->PutText(kPrjStateIdText, text.c_str(), 0);
    const std::wstring section =
        TwoPass([project](wchar_t* b, int32_t n) { return project->GetPropertySection(b, n); });
    block->PutText(kPrjStateIdSection, section.c_str(), 0);
  }
  if ((parts & kPrjStateValues) != 0) {
    block->PutInt(kPrjStateIdActivePage, m_activePage, 0);
    block->PutInt(kPrjStateIdModified, m_modified != 0 ? 1 : 0, 0);
    block->PutInt(kPrjStateIdFromTemplate, m_fromTemplate != 0 ? 1 : 0, 0);
    block->PutInt(kPrjStateIdAuxFlag, m_auxFlag != 0 ? 1 : 0, 0);
    block->PutInt(kPrjStateIdCloseOnRelease, m_closeOnRelease != 0 ? 1 : 0, 0);
    block->PutInt4(kPrjStateIdBkCount, m_bkCount, 0);
    block->PutInt(kPrjStateIdFlags, static_cast<int32_t>(m_flagBits), 0);
  }
  if ((parts & kPrjStateLists) != 0) {
    PutList(*block, kPrjStateIdPageBkIds, m_pageBkIds);
    PutList(*block, kPrjStateIdBkGuids, m_bkGuids);
    PutList(*block, kPrjStateIdAuxList, m_auxList);
  }
  if ((parts & kPrjStatePaths) != 0) {
    block->PutText(kPrjStateIdProjectPath, m_projectPath.c_str(), 0);
    block->PutText(kPrjStateIdWorkFile, m_workFile.c_str(), 0);
  }
}

void CPz4Project::LoadStateBlock(CPz4StateBlock* block, uint32_t parts) {
  if (m_project == nullptr || block == nullptr) return;
  if ((parts & kPrjStateContent) != 0) {
    int32_t length = 0;
    const uint8_t* data = block->GetRaw(kPrjStateIdContent, nullptr, 0, &length, 0);
    if (data != nullptr && length > 0) {
      // The engine is given a copy of the bytes rather than the block's own data. The copy lives
      // only until the end of this branch.
      std::vector<uint8_t> copy(data, data + length);
      PubVorPE::tagPEBlob blob;
      blob.length = length;
      blob.data = copy.data();
      m_project->SetContent(&blob);
    } else {
      m_project->SetContent(nullptr);
    }
    for (const uint16_t id : {kPrjStateIdText, kPrjStateIdSection}) {
      // GetText reports bytes, while its limit is in characters of two bytes. For 10 bytes the
      // buffer gets 6 characters and 5 are requested, so a zero always follows the text.
      const int32_t bytes = block->GetText(id, nullptr, 0, 0);
      std::wstring text;
      if (bytes > 0) {
        text.assign(static_cast<size_t>(bytes) / 2 + 1, L'\0');
        block->GetText(id, text.data(), bytes / 2, 0);
      }
      // An entry with no length is passed on as null, not as an empty string.
      const wchar_t* value = bytes > 0 ? text.c_str() : nullptr;
      if (id == kPrjStateIdText) {
        m_project->SetText(value);
      } else {
        m_project->SetPropertySection(value);
      }
    }
    // The property section was just replaced, so a wrapper made before it is dropped and the next
    // GetPropertyWrapper call builds a new one.
    m_wrapper.reset();
  }
  if ((parts & kPrjStateValues) != 0) {
    block->GetInt(kPrjStateIdActivePage, &m_activePage, 0);
    // Loading values counts as a change: the project ends up modified whatever the block says.
    m_modified = 1;
    int32_t value = 0;
    block->GetInt(kPrjStateIdModified, &value, 0);
    block->GetInt(kPrjStateIdFromTemplate, &value, 0);
    m_fromTemplate = value != 0 ? 1 : 0;
    block->GetInt(kPrjStateIdAuxFlag, &value, 0);
    m_auxFlag = value != 0 ? 1 : 0;
    block->GetInt(kPrjStateIdCloseOnRelease, &value, 0);
    m_closeOnRelease = value != 0 ? 1 : 0;
    block->GetInt4(kPrjStateIdBkCount, &m_bkCount, 0);
    // Starts from the current bits and takes the result only if the read succeeds, so a block
    // without this entry leaves the flags alone.
    int32_t flags = static_cast<int32_t>(m_flagBits);
    if (block->GetInt(kPrjStateIdFlags, &flags, 0) != 0) m_flagBits = static_cast<uint32_t>(flags);
  }
  if ((parts & kPrjStateLists) != 0) {
    GetList(*block, kPrjStateIdPageBkIds, m_pageBkIds);
    GetList(*block, kPrjStateIdBkGuids, m_bkGuids);
    GetList(*block, kPrjStateIdAuxList, m_auxList);
  }
  if ((parts & kPrjStatePaths) != 0) {
    m_projectPath = ReadEntry(*block, kPrjStateIdProjectPath, 0);
    m_workFile = ReadEntry(*block, kPrjStateIdWorkFile, 0);
  }
}

int32_t CPz4Project::AdoptProject(IPz4Prj* other, uint32_t flags) {
  if (other == nullptr) return 0;
  PubVorPE::IProject* taken = other->GetPePrj();
  if (taken == nullptr) return 0;
  // This reference becomes the one held by m_project at the end. Taking it first also keeps the
  // object alive when both sides already share one project, because the Release below then only
  // balances it.
  taken->AddRef();
  // Bit 1 keeps the other project's own content; without it, this project's content is written
  // over it before the switch.
  if ((flags & 1) == 0) {
    CPz4StateBlock block;
    SaveStateBlock(&block, kPrjStateContent);
    other->LoadStateBlock(&block, kPrjStateContent);
  }
  // Bits 2, 4 and 8 are passed straight on as the parts mask, so they have to stay in step with
  // the kPrjState values. The members are copied into this object, from the other one.
  if ((flags & 14) != 0) {
    CPz4StateBlock block;
    other->SaveStateBlock(&block, flags & 14);
    LoadStateBlock(&block, flags & 14);
  }
  // Unless bit 16 is set, the pages of the old project move into the adopted one. Nothing moves
  // when both are the same object.
  if ((flags & 16) == 0 && m_project != nullptr && m_project != taken) {
    PH::RemovePageFromProject(taken, -1);
    // Pages are taken from the end and put in at the front, which keeps their order: from A, B, C
    // first C goes in, then B before it, then A.
    for (int32_t i = m_project->GetPageCount() - 1; i >= 0; --i) {
      Ref<PubVorPE::IPage> page(m_project->TakeOutPage(i));
      if (page) taken->InsertPage(0, page.get());
    }
  }
  // The wrapper still refers to the old project, so it goes before that project is released and is
  // rebuilt once m_project has changed.
  m_wrapper.reset();
  if (m_project != nullptr) m_project->Release();
  m_project = taken;
  GetPropertyWrapper();
  return 0;
}
