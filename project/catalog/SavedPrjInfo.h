// The ".info" side file of a packed saved project: its record, the project
// file's time stamp, and reading and writing the file.
#pragma once

#include <cstdint>
#include <string>

// The cached record of one packed project (the ".info" file's content).
struct tagSavedPrjInfo {
  int32_t ProdID = 0;
  int32_t PageNum = 0;
  int32_t ModuleID = 0;
  std::wstring PrjPath;  // the cache key
  std::wstring TemplatePath;
};

namespace catalog {

// "<project path without extension>.info"; false when the path has none.
bool InfoPathOf(const std::wstring& projectPath, std::wstring& infoPath);
// The file's local last-write time as 14 digits ("20110305090807"); false
// when the file cannot be read.
bool FileTimeStamp(const std::wstring& path, std::wstring& stamp);
// Reads the project's ".info" file. A file that does not parse, lacks its
// stamp or carries another stamp than the project file now has is deleted.
// True with a valid record.
bool ReadSavedPrjInfo(const std::wstring& projectPath, tagSavedPrjInfo& record);
// Opens the project and collects its record; false when it cannot be opened.
// Holds the engine lock while the engine works.
bool CollectSavedPrjInfo(const std::wstring& projectPath, tagSavedPrjInfo& record);
// Collects the record and writes the ".info" file under a temporary name,
// renamed over the file when complete, so that a reader never sees a torn
// one. True when written.
bool WriteSavedPrjInfo(const std::wstring& projectPath);

// Replaces how records are collected (tests); null restores the default.
using SavedPrjCollector = bool (*)(const std::wstring& projectPath, tagSavedPrjInfo& record);
void SetSavedPrjCollector(SavedPrjCollector collector);

}  // namespace catalog
