// A plug-in library without GetClassFactory. It notes its load and unload,
// with the thread that did them, in "$ZENTRIX_ROOT/bare-plugin.log".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Thread.h"

namespace {
void Note(const char* what) {
  const char* root = std::getenv("ZENTRIX_ROOT");
  if (!root) return;
  if (FILE* f = std::fopen((std::string(root) + "/bare-plugin.log").c_str(), "a")) {
    std::fprintf(f, "%s %u\n", what, zx::CurrentThreadId());
    std::fclose(f);
  }
}
struct Lifetime {
  Lifetime() { Note("load"); }
  ~Lifetime() { Note("unload"); }
} lifetime;
}  // namespace
