// The project document: IPz4Prj over one engine project, its records, and the
// creators of project objects. A project has two file names: the project
// path the user sees (a packed ".cftz"/".zcft" file, or a ".cft"/".prj"
// file) and the working file, the engine file really opened and saved. For
// packed projects the working file lies in a working folder that the folder
// manager made; closing the project deletes that folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "project/Pz4PrjPage.h"
#include "project/Pz4ZPrjMgr.h"
#include "pz4prj_export.h"

class CPEPropertyWrapper;
class CPz4StateBlock;
class IPz4PrjChecker;
class IPzDib;

// tagPrjPaper and tagPageMargin, shared with the pages, and the template
// filter PzPrjFileFilter come with the page and folder-manager headers.

// The lists exchanged through the session file (".ses" beside the project).
struct tagPrjPhotoList {
  std::vector<std::wstring> photos;      // "PhotoBins"
  std::vector<GUID> contentIds;          // "ContentIDs"
  std::vector<std::wstring> sharedPhotos;  // "PhotoSharePic"
};

// Flags of SaveProject.
enum : uint32_t {
  kSavePrjPack = 0x1,           // pack the working folder into the target
  kSavePrjPreview = 0x4,        // "preview.jpg" in the working folder
  kSavePrjCatalog = 0x8,        // register in the saved-project catalogue
  kSavePrjSmallPreview = 0x100000,  // only "preview.PNG" into the folder given
};

// Parts of SaveStateBlock / LoadStateBlock.
enum : uint32_t {
  kPrjStateContent = 0x1,   // the engine project's content and texts
  kPrjStateValues = 0x2,    // active page, flags, background count
  kPrjStateLists = 0x4,     // the three background lists
  kPrjStatePaths = 0x8,     // project path and working file
};

// Ids of the state block's entries written by the project.
enum : uint16_t {
  kPrjStateIdContent = 1,
  kPrjStateIdSection = 2,
  kPrjStateIdText = 3,
  kPrjStateIdActivePage = 256,
  kPrjStateIdProjectPath = 257,
  kPrjStateIdWorkFile = 258,
  kPrjStateIdModified = 259,
  kPrjStateIdFlags = 260,
  kPrjStateIdFromTemplate = 261,
  kPrjStateIdAuxFlag = 262,
  kPrjStateIdCloseOnRelease = 263,
  kPrjStateIdPageBkIds = 264,
  kPrjStateIdBkGuids = 265,
  kPrjStateIdAuxList = 266,
  kPrjStateIdBkCount = 267,
};

// Position k is virtual slot k (the four-slot head first). Results are 1 or
// 0 unless said otherwise; out strings are filled (with "" on failure) and
// handed back.
class IPz4Prj : public IPz4PrjHead {
 public:
  virtual int32_t NewFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter) = 0;          // 4
  // `path` null: the project path. `picture` null: a rendering.
  virtual int32_t SaveProject(const wchar_t* path, IPzDib* picture, uint32_t flags) = 0;          // 5
  virtual int32_t OpenProject(const wchar_t* path) = 0;                                            // 6
  virtual int32_t OpenPackedProject(const wchar_t* path) = 0;                                      // 7
  // A bare name: no folder, no extension.
  virtual int32_t RenameProject(const wchar_t* name) = 0;                                          // 8
  // 0 with a new project for the caller; E_INVALIDARG for a null `out`.
  virtual HRESULT CloneProject(IPz4Prj** out) = 0;                                                 // 9
  virtual HRESULT NewFromTemplateEx(const wchar_t* templatePath, intptr_t ignored, PzPrjFileFilter filter) = 0;  // 10
  // 0, errno of a folder that cannot be written, 112 no room, 5 a picture
  // that cannot be copied, or E_FAIL.
  virtual HRESULT CopyProjectWithPhotos(const wchar_t* folder, intptr_t ignored) = 0;              // 11
  virtual HRESULT Reserved12() = 0;                                                                // 12: E_NOTIMPL
  // `buffer` (260 characters) or null receives the working file.
  virtual int32_t SavePeProject(wchar_t* buffer) = 0;                                              // 13
  virtual int32_t OpenPeProject(const wchar_t* projectPath, const wchar_t* workFile) = 0;          // 14
  // 0, or E_FAIL without a project path.
  virtual HRESULT SaveSessionFile(const tagPrjPhotoList& list, int32_t share) = 0;                 // 15
  virtual HRESULT LoadSessionFile(tagPrjPhotoList& list) = 0;                                      // 16
  virtual int32_t CreateFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter, std::wstring contentId) = 0;  // 17
  virtual const wchar_t* GetProjectPath(std::wstring& out) = 0;                                    // 18
  virtual const wchar_t* GetTemplatePath(std::wstring& out) = 0;                                   // 19
  virtual const wchar_t* GetTemplateProjectFile(std::wstring& out, PzPrjFileFilter filter) = 0;      // 20
  virtual const wchar_t* GetProjectFolder(std::wstring& out) = 0;                                  // 21
  virtual int32_t GetProjectName(std::wstring& out) = 0;                                           // 22
  virtual int32_t ChangeProjectName(const wchar_t* name, int32_t check) = 0;                       // 23
  virtual int32_t IsFromTemplate() = 0;                                                            // 24
  virtual int32_t GetAuxFlag() = 0;                                                                // 25
  virtual int32_t SetAuxFlag(int32_t value) = 0;                                                   // 26
  // Borrowed; null while no project is open.
  virtual PubVorPE::IProject* GetPePrj() = 0;                                                      // 27
  virtual PubVorPE::IProject* GetPePrj2() = 0;                                                     // 28
  virtual int32_t AttachPeProject(PubVorPE::IProject* project) = 0;                                // 29
  virtual int32_t CloseProject() = 0;                                                              // 30
  virtual int32_t IsLocked() = 0;                                                                  // 31
  virtual int32_t SetLocked(int32_t value) = 0;                                                    // 32
  // Owned by the project, kept until it closes; null without a project.
  virtual CPEPropertyWrapper* GetPropertyWrapper() = 0;                                            // 33
  virtual int32_t SetPaperInfo(const tagPrjPaper& paper) = 0;                                      // 34
  virtual int32_t GetPaperInfo(tagPrjPaper& paper) = 0;                                            // 35
  virtual int32_t SetPageMargin(const tagPageMargin& margin) = 0;                                  // 36
  virtual int32_t GetPageMargin(tagPageMargin& margin) = 0;                                        // 37
  // Mode 2 adds the pictures' source files. The number of names added.
  virtual int32_t CollectPhotos(std::vector<std::wstring>& list, int32_t mode) = 0;                // 38
  virtual int32_t GetPageRange(int32_t& first, int32_t& last) = 0;                                 // 39
  virtual int32_t GetPageRange2(int32_t& first, int32_t& last) = 0;                                // 40
  virtual int32_t GetPageCount() = 0;                                                              // 41
  // A new page object for the caller, or null.
  virtual IPz4PrjPage* GetPage(int32_t index) = 0;                                                 // 42
  virtual int32_t GetActivePageIndex() = 0;                                                        // 43
  virtual int32_t SetActivePage(IPz4PrjPage* page) = 0;                                            // 44
  virtual int32_t SetActivePageIndex(int32_t index) = 0;                                           // 45
  virtual IPz4PrjPage* GetActivePage() = 0;                                                        // 46
  virtual int32_t DeletePage(int32_t index) = 0;                                                   // 47
  // The taken-out page for the caller, or null.
  virtual IPz4PrjPage* TakeOutPage(int32_t index) = 0;                                             // 48
  virtual int32_t InsertPage(int32_t index, IPz4PrjPage* page) = 0;                                // 49
  virtual int32_t PreparePhotoLayouts(PubVorPE::IPage* page) = 0;                                  // 50
  virtual int32_t Reserved51() = 0;                                                                // 51: 0
  virtual void SetBkGuidList(std::vector<std::wstring> list) = 0;                                  // 52
  virtual void SetAuxList(std::vector<std::wstring> list) = 0;                                     // 53
  virtual const wchar_t* GetBkGuid(std::wstring& out, int32_t index) = 0;                          // 54
  virtual const wchar_t* GetAuxItem(std::wstring& out, int32_t index) = 0;                         // 55
  virtual int32_t ComputePageBackgrounds() = 0;                                                    // 56
  virtual int32_t ApplyBackgrounds(int32_t count, int32_t first, const std::vector<int32_t>* pages) = 0;  // 57
  virtual int32_t TestFlags(uint32_t mask, intptr_t ignored) = 0;                                  // 58
  virtual void SaveStateBlock(CPz4StateBlock* block, uint32_t parts) = 0;                          // 59
  virtual void LoadStateBlock(CPz4StateBlock* block, uint32_t parts) = 0;                          // 60
  virtual int32_t AdoptProject(IPz4Prj* other, uint32_t flags) = 0;                                // 61: 0
  virtual void SetFlags(int32_t on, uint32_t mask) = 0;                                            // 62
  virtual int32_t IsModified() = 0;                                                                // 63
  virtual int32_t SetModified(int32_t value) = 0;                                                  // 64
  virtual int32_t GetSaveMark() = 0;                                                               // 65
  virtual void SetSaveMark(int32_t value) = 0;                                                     // 66
  virtual void SetCloseOnRelease(int32_t value) = 0;                                               // 67
  // One reference for the caller, or null.
  virtual IPz4PrjChecker* CreateChecker() = 0;                                                     // 68
  virtual int32_t CheckAllPages() = 0;                                                             // 69
  virtual int32_t IsNotSmartLayout() = 0;                                                          // 70
  virtual int32_t Reserved71(intptr_t a) = 0;                                                      // 71: 0
  virtual int32_t Reserved72(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;                  // 72: 0
  virtual int32_t Reserved73(intptr_t a, intptr_t b) = 0;                                          // 73: 0

 protected:
  ~IPz4Prj() = default;
};

// Every creator hands out one reference for the caller.
// The host module's project when it makes one, else CreatePz4BasePrj().
PZ4PRJ_EXPORT IPz4Prj* CreatePz4Prj();
// CreatePz4Prj() with the engine project attached; null when none was made.
PZ4PRJ_EXPORT IPz4Prj* CreatePz4Prj(PubVorPE::IProject* project);
// The library's own project object, without an engine project.
PZ4PRJ_EXPORT IPz4Prj* CreatePz4BasePrj();
