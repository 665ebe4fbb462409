// What the system sends to the debugger (OutputDebugString on Windows).
// Silent unless ZENTRIX_DEBUG_OUTPUT=1, which sends each line to stderr;
// tests can also capture the lines.
#pragma once

#include <functional>
#include <string_view>

namespace zx {

void DebugOutput(std::wstring_view text);
void DebugOutput(std::string_view utf8);

// Replaces the sink (nullptr restores the default); returns nothing.
using DebugSink = std::function<void(std::wstring_view)>;
void SetDebugSink(DebugSink sink);

}  // namespace zx
