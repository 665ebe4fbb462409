// Linked into the test programs that load this component. exiv2 keeps the
// XMP namespaces registered with it in memory it frees only in its terminate
// call, which nothing makes before exit; LeakSanitizer reports them whenever
// exiv2 is finalised before the check runs (as when the imaging platform
// loads its metadata module after start-up).
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:Exiv2::XmpProperties::registerNs\n";
}
#endif
