/*
 * Sends debug text to the installed sink, or without one to stderr if the environment asks for it.
 * One mutex covers both ways, so messages don't mix.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Text.h"

namespace zx {
namespace {

std::mutex g_mutex;
DebugSink g_sink;

bool ToStderr() {
  static const bool on = [] {
    const char* v = std::getenv("ZENTRIX_DEBUG_OUTPUT");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

}  // namespace

void DebugOutput(std::wstring_view text) {
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    // Runs with g_mutex held: a sink that calls DebugOutput or SetDebugSink would deadlock.
    g_sink(text);
    return;
  }
  if (!ToStderr()) return;
  std::string line = WideToUtf8(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void DebugOutput(std::string_view utf8) { DebugOutput(Utf8ToWide(utf8)); }

void SetDebugSink(DebugSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace zx
