// The check schedule of one product, kept in "Options.txt" in the product's
// subfolder of the data folder: 12 bytes (schedule mode, notice option, next
// check date; little-endian int32) when the mode is daily or weekly, else the
// first 8. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "update/NovatorInterfaces.h"

inline constexpr int32_t kScheduleDaily = 1;
inline constexpr int32_t kScheduleWeekly = 2;
inline constexpr int32_t kScheduleNever = 3;

class CCheckSchedule {
 public:
  // Makes "<dataFolder>/<productName>" when missing and names the file in it.
  CCheckSchedule(const wchar_t* dataFolder, const wchar_t* productName);
  // The same for the running program's data folder and product.
  CCheckSchedule();

  // Reads the file: 12 bytes give all three fields, 8 to 11 the mode and the
  // option (the date stays); a file that cannot be read or holds fewer than 8
  // bytes gives the mode and option of the settings ("frequency", "wndmode").
  void Load(INovatorConfig* config);
  // Replaces the file atomically; false when it could not be written.
  bool Save() const;
  // Next check date: tomorrow (daily), in a week (weekly), else today.
  void SetNextDate(int32_t mode);
  // 1 when today's date is at or past the next check date.
  int IsDue() const;

  // Today's local date as year * 10000 + month * 100 + day.
  static int32_t Today();

  int32_t mode = 0;
  int32_t noticeOption = 0;
  std::wstring path;  // at most 1023 characters
  int32_t nextDate = 0;

 private:
  void Place(const wchar_t* dataFolder, const wchar_t* productName);
};
