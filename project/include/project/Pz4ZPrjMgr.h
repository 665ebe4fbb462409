// The project folder manager and packed projects. A packed project (".cftz",
// the older ".zcft") is the project's preview JPEG carrying the zipped
// project folder and its information block; content templates are packed
// the same way. The manager turns such files into working folders under the
// temporary contents folder and back, makes unique project names and fresh
// working-file paths, and owns the temporary contents folder, which a named
// mutex keeps alive while any process uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pz4prj_export.h"

namespace zx {
class NamedMutex;
}

// Offered each ".prj" file found for a template; nonzero accepts it.
typedef int (*PzPrjFileFilter)(const wchar_t* path);

// What GetV3PackedProjectInfo reads from a ".zcft" file: the legacy text's
// 13 lines and its 84-byte tail. Fields keep their built values when the
// file holds no text.
struct tagProjectInfo {
  std::wstring Text1, Text2;
  std::wstring ProjectName;   // the third line
  std::wstring Text4;
  std::wstring TemplatePath;  // the fifth line: where the legacy template lay
  std::wstring Text6, Text7, Text8, Text9, Text10, Text11, Text12;
  std::vector<std::wstring> List;  // not filled by the reader
  int32_t Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0;
  int32_t ModuleID = 0;
  int32_t Value6 = 0, Value7 = 0, Value8 = 0;
  int64_t Value9 = 0;
  double Double1 = 88888.0;
  int32_t Value10 = 0;
  std::wstring Text13;        // the thirteenth line
  int32_t Value11 = 0;
  int64_t Value12 = 0, Value13 = 0;
  double Double2 = 0.1, Double3 = 0.1;
  int32_t Value14 = 1, Value15 = 0;
};

// One process-wide object (the library root hands it out; no reference
// counting). Seven positions in this order; strings given out are filled,
// with "" on failure. Used from the caller's thread. Working folders it makes
// belong to the project that uses them, which deletes them when it closes;
// the temporary root goes when the last process ends the manager.
class PZ4PRJ_EXPORT CPZ4ZPrjMgr {
 public:
  // The template's ".prj" file inside the contents folder, unpacking the
  // packed template there once (into a sibling temporary folder renamed
  // into place when complete). With a filter, the first file it accepts;
  // else the first file found. "" when the template lies under no content
  // root or cannot be unpacked. With `productFolder`, the roots are the
  // product data and install folders' "contents".
  virtual const wchar_t* ResolveTemplate(std::wstring& out, const wchar_t* templatePath,
                                         PzPrjFileFilter filter, int productFolder);  // 0
  // Unpacks the packed project into a new working folder and gives its
  // ".cft" file; "" (and no folder left) when the file carries no zip, the
  // zip does not unpack whole inside the folder, or holds no ".cft". Also
  // unpacks the project's template; for a ".zcft" the legacy template's
  // path goes to `templateOut`.
  virtual const wchar_t* UnpackProject(std::wstring& out, const wchar_t* packedPath,
                                       std::wstring& templateOut);  // 1
  // As UnpackProject without the template step; `ignored` stays as it is.
  virtual const wchar_t* UnpackProjectOnly(std::wstring& out, const wchar_t* packedPath,
                                           std::wstring& ignored);  // 2
  // Packs the working file's folder into a carrier of its "preview.jpg" at
  // `target` (written beside it under a temporary name, then renamed into
  // place). 1 packed; 0 with the target untouched.
  virtual int PackProject(const wchar_t* workFile, const wchar_t* target);  // 3
  // 1 when "<name>.cftz" exists in the saved-projects folder, or for a null name.
  virtual int SavedCftzExists(const wchar_t* name);  // 4
  // Appends the local date (" YYYYMMDD") and, while a saved ".cftz" of that
  // name exists, "_2", "_3", … Always 1.
  virtual int MakeUniquePzPrjName(std::wstring& name);  // 5
  // "<new working folder>/<name>.cft" (the folder is made); "" for a null name.
  virtual const wchar_t* MakeWorkFile(std::wstring& out, const wchar_t* name);  // 6

  CPZ4ZPrjMgr();
  ~CPZ4ZPrjMgr();
  CPZ4ZPrjMgr(const CPZ4ZPrjMgr&) = delete;
  CPZ4ZPrjMgr& operator=(const CPZ4ZPrjMgr&) = delete;

  // Opens the named mutex and makes the temporary root ("pz4~Contents" under
  // the temporary folder unless `folderName` is given), its "contents"
  // folder and its work root "Craftory".
  void Init(const wchar_t* folderName);
  // Closes the mutex; removes the temporary root unless another process
  // still has the mutex open.
  void End();

  const std::wstring& GetTempRoot() const { return m_tempRoot; }
  const std::wstring& GetContentsFolder() const { return m_contents; }
  const std::wstring& GetWorkRoot() const { return m_workRoot; }
  // 1 when `folder` is a working folder made under the work root (a direct
  // sub-folder of it), the only folders a project may delete when it closes.
  int IsWorkFolder(const wchar_t* folder) const;

 private:
  std::unique_ptr<zx::NamedMutex> m_mutex;
  std::wstring m_contents;
  std::wstring m_tempRoot;
  std::wstring m_workRoot;
};

extern "C" {
// Reads a ".zcft" file's information block and parses its legacy text into
// `info`. 1 when read (and, with a text, parsed); 0 otherwise, and when a
// ".zcft" (any case) names another project than its file name.
PZ4PRJ_EXPORT int GetV3PackedProjectInfo(const wchar_t* path, tagProjectInfo& info);
// 1 when the path's last extension is exactly ".zcft" (case counts).
PZ4PRJ_EXPORT int IsV3File(const wchar_t* path);
}
