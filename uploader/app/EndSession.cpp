/*
 * Picks the systemctl or loginctl call for the requested session flags and launches it; reboot
 * outranks power-off, which outranks halt, so flags 3 reboot.
 */
#include "app/EndSession.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/Text.h"

std::vector<std::wstring> EndSessionCommand(uint32_t flags) {
  if (flags & kEndReboot) return {L"systemctl", L"reboot"};
  if (flags & kEndPowerOff) return {L"systemctl", L"poweroff"};
  if (flags & kEndShutdown) return {L"systemctl", L"halt"};
  // Our own session when logind told us which one; else every session of this user.
  const char* session = std::getenv("XDG_SESSION_ID");
  bool plain = session && *session;
  // One character outside letters and digits, such as the dash in "c-1", discards the id, and the
  // whole user is terminated instead.
  for (const char* c = session; plain && *c; ++c) plain = std::isalnum(static_cast<unsigned char>(*c)) != 0;
  if (plain) return {L"loginctl", L"terminate-session", zx::Utf8ToWide(session)};
  return {L"loginctl", L"terminate-user", std::to_wstring(::getuid())};
}

bool EndUserSession(uint32_t flags) { return zx::StartProcess(EndSessionCommand(flags), {}); }
