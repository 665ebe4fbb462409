// Ending the user's desktop session on another program's request: through
// logind's tools, started with an argument vector (tests record the launch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Session flags as requesters send them: 0 log off, 1 shut down, 2 reboot,
// 8 power off (other bits, such as forcing, are ignored).
inline constexpr uint32_t kEndLogOff = 0, kEndShutdown = 1, kEndReboot = 2, kEndPowerOff = 8;

// The command that ends the session with those flags.
std::vector<std::wstring> EndSessionCommand(uint32_t flags);

// Starts it; false when it could not be started.
bool EndUserSession(uint32_t flags);
