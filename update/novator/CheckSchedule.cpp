/*
 * Works out on which local day a product's next update check is due and keeps that day in a small
 * file with the mode and notice option. A silent run calls Load, asks IsDue and, when due, calls
 * SetNextDate and then Save. SetNextDate changes only the field in memory, so without Save the
 * next run would find the old date.
 */
#include "CheckSchedule.h"

#include <string_view>

#include "NovatorApp.h"
#include "NovatorEnv.h"
#include "NovatorUtils.h"
#include "platform/Clock.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"

namespace {

// The number orders like the calendar: 31 January 2024 gives 20240131, which is below 20240201 for
// the day after.
int32_t DateValue(const zx::SystemTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

int32_t ReadInt32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended over the others.
  // The caller checks the length first.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return static_cast<int32_t>(v);
}

void AppendInt32(std::string& bytes, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr uint64_t kFileTimeDay = 24ULL * 60 * 60 * 10000000ULL;

}  // namespace

CCheckSchedule::CCheckSchedule(const wchar_t* dataFolder, const wchar_t* productName) {
  Place(dataFolder, productName);
}

void CCheckSchedule::Place(const wchar_t* dataFolder, const wchar_t* productName) {
  const std::wstring folder = std::wstring(dataFolder ? dataFolder : L"") + L"/" + (productName ? productName : L"");
  MakeDirectoryTree(folder.c_str());
  path = folder + L"/Options.txt";
  if (path.size() > 1023) path.resize(1023);
}

CCheckSchedule::CCheckSchedule() {
  INovatorEnv* env = nullptr;
  const wchar_t* dataFolder = L"";
  if (GetNovatorEnv(&env) == 0 && env) env->GetDataFolder(&dataFolder);
  Place(dataFolder, CNovatorApp::Instance().GetProductName());
  if (env) env->Release();
}

void CCheckSchedule::Load(INovatorConfig* config) {
  const std::optional<std::string> bytes = zx::ReadWholeFile(zx::ToPath(path));
  if (bytes && bytes->size() >= 8) {
    mode = ReadInt32(*bytes, 0);
    noticeOption = ReadInt32(*bytes, 4);
    // A shorter file leaves nextDate alone; at its initial 0, IsDue answers 1.
    if (bytes->size() >= 12) nextDate = ReadInt32(*bytes, 8);
    return;
  }
  mode = config ? config->GetFrequency() : 0;
  noticeOption = config ? config->GetWndMode() : 0;
}

bool CCheckSchedule::Save() const {
  std::string bytes;
  AppendInt32(bytes, mode);
  AppendInt32(bytes, noticeOption);
  if (mode == kScheduleDaily || mode == kScheduleWeekly) AppendInt32(bytes, nextDate);
  return zx::ReplaceFileAtomically(zx::ToPath(path), bytes);
}

void CCheckSchedule::SetNextDate(int32_t m) {
  uint64_t when = zx::FileTimeNow();
  if (m == kScheduleDaily) when += kFileTimeDay;
  if (m == kScheduleWeekly) when += 7 * kFileTimeDay;
  // The shift to local time comes after the addition, so the result is comparable with Today().
  nextDate = DateValue(zx::FileTimeToSystemTime(zx::FileTimeToLocal(when)));
}

int CCheckSchedule::IsDue() const { return Today() >= nextDate ? 1 : 0; }

int32_t CCheckSchedule::Today() { return DateValue(zx::LocalTime()); }
