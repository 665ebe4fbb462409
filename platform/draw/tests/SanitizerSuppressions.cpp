// Linked into the drawing tests (the sanitizers look for these in the
// executable). fontconfig, pango and glib keep process-wide caches that
// they never free, and pango initialises fontconfig on a worker thread whose
// synchronisation the uninstrumented libraries hide from ThreadSanitizer.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libpango-1.0.so\nrace:libglib-2.0.so\n"
         "race:libcairo.so\nrace:libfreetype.so\nrace:libharfbuzz.so\n";
}
#endif
