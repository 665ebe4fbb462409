// Where everything lives: the application folder and paths under it, the
// per-user data folder and its settings files, the content folders in their
// application-side and per-user forms, saved projects, user-interface
// folders, temporary folders and files, folder trees, relative paths and
// folder listings.
//
// Paths use '/'. Functions that take a wide string by reference and return a
// wide text write their result into the string and return its text.
#pragma once

#include <string>
#include <vector>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

// A list of full paths kept behind a pointer, so that the array's own layout
// never crosses the library boundary. Owns its array; not copyable. One
// thread at a time.
class PZ4DLL_EXPORT CPzVecFindFiles {
 public:
  CPzVecFindFiles();
  ~CPzVecFindFiles();
  CPzVecFindFiles(const CPzVecFindFiles&) = delete;
  CPzVecFindFiles& operator=(const CPzVecFindFiles&) = delete;

  // No bound check: callers stay below size().
  const std::wstring& operator[](unsigned index) const;
  operator const std::vector<std::wstring>&() const;
  void push_back(const std::wstring& path);
  unsigned size() const;
  bool empty() const;
  std::wstring* begin();
  const std::wstring* begin() const;
  std::wstring* end();
  const std::wstring* end() const;
  void clear();

 private:
  std::vector<std::wstring>* m_pVec;
};

// Answers a path for the file-search filter: nonzero lists the entry.
typedef int (*PzFindFilter)(const std::wstring& path);

// Static functions only. Callable from any thread; Pz4DllInit and
// Pz4DllSetExeRootPath are expected once at start-up.
class PZ4DLL_EXPORT CPzPath {
 public:
  // ---- The application folder and names under it ----
  // The root set for the host program "Craftory", else the folder of the
  // initialised module (host) or of this library (any other process).
  static const wchar_t* GetAppPath(std::wstring& out);
  // The name joined under the application folder ("." and ".." resolved).
  static const wchar_t* BuildExePath(std::wstring& inout);
  // The name joined under the per-user data folder.
  static const wchar_t* BuildAppDataPath(std::wstring& inout);
  // Full file name of the initialised module (of the executable while none).
  static const wchar_t* GetExeFileName(std::wstring& out);
  static std::wstring GetDemoPicFile();
  static std::wstring GetPlugInPath();
  static std::wstring GetCoopBookTemplatePrj();
  static std::wstring GetCoopBookTemplatePrjIcon();
  // The relative text "Contents/demo.jpg".
  static std::wstring GetAppDemoPic();
  // 1 when the path names the application's demo picture.
  static int IsUserImgDemo(const wchar_t* path);

  // ---- Folders beside the initialised module ----
  static std::wstring GetUIPath();
  static std::wstring GetUIStylePath();
  // The string-resource folder, with a trailing '/'.
  static std::wstring GetResPath();

  // ---- Per-user data and settings ----
  // "Zentrix/CraftoryTMT" under the roaming data folder, created when missing.
  static std::wstring GetPz4AppDataFolder();
  static std::wstring GetAppDataFile();
  // The host settings file: the initialised module's name with ".ini", or
  // "Craftory.ini" beside the host control library.
  static std::wstring GetUserSetFile();
  // The process executable's name with ".set" (library-internal use).
  static std::wstring GetExeSetFile();
  static std::wstring GetMyPicPath();
  static std::wstring GetSavedPrjPath();
  static std::wstring GetV3SavedPrjPath();

  // ---- Content folders: 0 the application-side folder, nonzero the per-user one ----
  static std::wstring GetContentPath(int perUser);
  static std::wstring GetSamplePrjPath(int perUser);
  static std::wstring GetToolBoxPath(int perUser);
  static std::wstring GetThemePath(int perUser);
  static std::wstring GetTagPath(int perUser);
  static std::wstring GetImagesPath(int perUser);
  static std::wstring GetShareImagesPath(int perUser);
  // Turn a path under one copy of the folder into the same path under the
  // other copy. 1 on success, 0 otherwise.
  static int ThemePathChange(std::wstring& inout);
  static int ToolboxPathChange(std::wstring& inout);
  static int ContentPathChange(std::wstring& inout);

  // ---- Listing ----
  // Appends the folder's entries to the list, in the order the file system
  // gives them. Hidden entries (a leading '.', or listed in the folder's
  // ".hidden") only with `hidden`. With `recursive` it descends into folders
  // and lists files only; without, folders are listed too (the pattern is not
  // applied to them). The filter, when given, decides for every candidate by
  // its full path; otherwise files must match the pattern ("*.jpg;*.png",
  // without regard to case). Sizes (low 32 bits) and local last-write times
  // are appended in step when asked for. Returns the list's size afterwards
  // (earlier entries count too), or 0 when the folder cannot be listed.
  static unsigned FindFiles(const std::wstring& folder, CPzVecFindFiles& list, const std::wstring& pattern,
                            PzFindFilter filter, int recursive, std::vector<uint32_t>* sizes,
                            std::vector<SYSTEMTIME>* times, int hidden);

  // ---- Temporary folders and files ----
  static int CreateMyTmpDir(std::wstring& out, const wchar_t* base);
  static int CreateMyTmpFile(std::wstring& out, const wchar_t* extension, const wchar_t* folder);

  // ---- Folder trees ----
  static int CreateDirTree(const wchar_t* path);
  static int CreateDirTreeForFile(const wchar_t* file);
  // Deletes the file or folder with everything inside, permanently.
  static void DelDirTree(const wchar_t* path);
  static int IsPathWritable(const wchar_t* folder);

  // ---- Path text ----
  // "./x" inside the base, "../x" beside it; empty when none exists.
  static std::wstring GetRelativePath(const std::wstring& base, const std::wstring& target);
  static int IsSubPathOf(const std::wstring& folder, const std::wstring& path);
  static int RemoveFileSpec(std::wstring& inout);
  static int ChangePathFileName(std::wstring& inout, const wchar_t* name);
  static int Change2RelativeNoDot(const std::wstring& base, std::wstring& inout);
  static void AddColor2FilePath(std::wstring& inout, uint32_t color);
  static int GetColorFromFilePath(const std::wstring& path, uint32_t& color);

  // ---- Shortcuts ----
  // buffer holds 260 wide characters.
  static int ReserveLnkFile(wchar_t* buffer);
  static void ReserveNetHoodLink(wchar_t* buffer);

  // ---- Folder dialogs (through the platform dialog service) ----
  // buffer holds 260 wide characters.
  static int SelectNewFolder(HWND owner, const wchar_t* fallback, wchar_t* buffer);
  static int GetSaveFolder(HWND owner, std::wstring& inout);

  // ---- Environment ----
  // Adds the folder to the search path of the programs this process starts
  // (zx::AddProgramSearchFolder); the environment itself is left alone. 1.
  static int Add2EnvPathVar(const std::wstring& folder);
};
