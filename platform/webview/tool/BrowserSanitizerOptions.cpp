// The browser program is a thin shell around the browser engine, whose threads
// and locks (glib's, its own parking lot) are all in uninstrumented libraries:
// ThreadSanitizer can only misread them here, so it reports nothing in this
// program. Our threads are checked in the host side of the web view.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "report_bugs=0";
}
#endif
