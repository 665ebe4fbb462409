// The library's own project object behind IPz4Prj.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "project/PeModuleHold.h"
#include "project/Pz4Prj.h"

class CPz4Project : public CPz4PrjUnknown<IPz4Prj> {
 public:
  // Adds a reference to `project` when given.
  explicit CPz4Project(PubVorPE::IProject* project = nullptr);

  // ---- Create, open, save (pos 4 ... 30) ----
  int32_t NewFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter) override;
  int32_t SaveProject(const wchar_t* path, IPzDib* picture, uint32_t flags) override;
  int32_t OpenProject(const wchar_t* path) override;
  int32_t OpenPackedProject(const wchar_t* path) override;
  int32_t RenameProject(const wchar_t* name) override;
  HRESULT CloneProject(IPz4Prj** out) override;
  HRESULT NewFromTemplateEx(const wchar_t* templatePath, intptr_t ignored, PzPrjFileFilter filter) override;
  HRESULT CopyProjectWithPhotos(const wchar_t* folder, intptr_t ignored) override;
  HRESULT Reserved12() override;
  int32_t SavePeProject(wchar_t* buffer) override;
  int32_t OpenPeProject(const wchar_t* projectPath, const wchar_t* workFile) override;
  HRESULT SaveSessionFile(const tagPrjPhotoList& list, int32_t share) override;
  HRESULT LoadSessionFile(tagPrjPhotoList& list) override;
  int32_t CreateFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter, std::wstring contentId) override;
  const wchar_t* GetProjectPath(std::wstring& out) override;
  const wchar_t* GetTemplatePath(std::wstring& out) override;
  const wchar_t* GetTemplateProjectFile(std::wstring& out, PzPrjFileFilter filter) override;
  const wchar_t* GetProjectFolder(std::wstring& out) override;
  int32_t GetProjectName(std::wstring& out) override;
  int32_t ChangeProjectName(const wchar_t* name, int32_t check) override;
  int32_t IsFromTemplate() override { return m_fromTemplate; }
  int32_t GetAuxFlag() override { return m_auxFlag; }
  int32_t SetAuxFlag(int32_t value) override;
  PubVorPE::IProject* GetPePrj() override { return m_project; }
  PubVorPE::IProject* GetPePrj2() override { return m_project; }
  int32_t AttachPeProject(PubVorPE::IProject* project) override;
  int32_t CloseProject() override;

  // ---- Pages, paper, properties, state (pos 31 ... 73) ----
  int32_t IsLocked() override;
  int32_t SetLocked(int32_t value) override;
  CPEPropertyWrapper* GetPropertyWrapper() override;
  int32_t SetPaperInfo(const tagPrjPaper& paper) override;
  int32_t GetPaperInfo(tagPrjPaper& paper) override;
  int32_t SetPageMargin(const tagPageMargin& margin) override;
  int32_t GetPageMargin(tagPageMargin& margin) override;
  int32_t CollectPhotos(std::vector<std::wstring>& list, int32_t mode) override;
  int32_t GetPageRange(int32_t& first, int32_t& last) override;
  int32_t GetPageRange2(int32_t& first, int32_t& last) override { return GetPageRange(first, last); }
  int32_t GetPageCount() override;
  IPz4PrjPage* GetPage(int32_t index) override;
  int32_t GetActivePageIndex() override { return m_activePage; }
  int32_t SetActivePage(IPz4PrjPage* page) override;
  int32_t SetActivePageIndex(int32_t index) override;
  IPz4PrjPage* GetActivePage() override { return GetPage(m_activePage); }
  int32_t DeletePage(int32_t index) override;
  IPz4PrjPage* TakeOutPage(int32_t index) override;
  int32_t InsertPage(int32_t index, IPz4PrjPage* page) override;
  int32_t PreparePhotoLayouts(PubVorPE::IPage* page) override;
  int32_t Reserved51() override { return 0; }
  void SetBkGuidList(std::vector<std::wstring> list) override { m_bkGuids = std::move(list); }
  void SetAuxList(std::vector<std::wstring> list) override { m_auxList = std::move(list); }
  const wchar_t* GetBkGuid(std::wstring& out, int32_t index) override;
  const wchar_t* GetAuxItem(std::wstring& out, int32_t index) override;
  int32_t ComputePageBackgrounds() override;
  int32_t ApplyBackgrounds(int32_t count, int32_t first, const std::vector<int32_t>* pages) override;
  int32_t TestFlags(uint32_t mask, intptr_t ignored) override;
  void SaveStateBlock(CPz4StateBlock* block, uint32_t parts) override;
  void LoadStateBlock(CPz4StateBlock* block, uint32_t parts) override;
  int32_t AdoptProject(IPz4Prj* other, uint32_t flags) override;
  void SetFlags(int32_t on, uint32_t mask) override;
  int32_t IsModified() override { return m_modified; }
  int32_t SetModified(int32_t value) override;
  int32_t GetSaveMark() override { return m_saveMark; }
  void SetSaveMark(int32_t value) override { m_saveMark = value; }
  void SetCloseOnRelease(int32_t value) override { m_closeOnRelease = value; }
  IPz4PrjChecker* CreateChecker() override;
  int32_t CheckAllPages() override;
  int32_t IsNotSmartLayout() override;
  int32_t Reserved71(intptr_t) override { return 0; }
  int32_t Reserved72(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
  int32_t Reserved73(intptr_t, intptr_t) override { return 0; }

 protected:
  ~CPz4Project() override;

 private:
  void Close();
  // Holds `project` (a reference the caller owns), sets the undo depth.
  void Adopt(PubVorPE::IProject* project);
  // Version kind: 1 for ".zcft" (with case) or "isoldversion", else 2.
  int32_t VersionKind();
  // After opening: active page from "activepage", "Type", stored papers.
  void AfterOpen();
  // Closes, unpacks the packed file and takes its paths; false when nothing
  // could be unpacked.
  bool UnpackToOpen(const wchar_t* path, std::wstring& templatePath);
  // Opens the working file in the engine; 0 closes the project.
  int32_t OpenWorkFile();
  void StoreInfoProperties();
  std::wstring SessionFile() const;
  // Copies every picture the project uses into "<folder>/<name>" and points
  // the objects there; `output` gets the project file to save there. 0, 5
  // (a picture that exists could not be copied: `errorPath`) or E_FAIL.
  HRESULT CollectFiles(const std::wstring& folder, const std::wstring& name, std::wstring& errorPath,
                       std::wstring& output);
  // The project's name for a new project: "untitled", the module's, or the
  // host's naming interface.
  std::wstring NewProjectName(bool* fixed);

  // First, so that it goes last: the project's release calls into the engine.
  CPeModuleHold m_engineHold;
  PubVorPE::IProject* m_project = nullptr;
  std::unique_ptr<CPEPropertyWrapper> m_wrapper;
  int32_t m_activePage = -1;
  std::wstring m_projectPath;
  std::wstring m_workFile;
  int32_t m_modified = 0;
  int32_t m_saveMark = 0;
  int32_t m_fromTemplate = 0;
  int32_t m_auxFlag = 1;
  int32_t m_closeOnRelease = 1;
  std::vector<std::wstring> m_pageBkIds;
  std::vector<std::wstring> m_bkGuids;
  std::vector<std::wstring> m_auxList;
  int32_t m_bkCount = 0;
  // Built on the first CreateChecker, released by Close.
  IPz4PrjChecker* m_checker = nullptr;
  uint32_t m_flagBits = 0;
};

// Sets the engine project's undo depth from the host setting "undoredodeep".
void SetPrjUndoDepth(PubVorPE::IProject* project);
