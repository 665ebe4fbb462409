// Linked into the project tests' host program (the sanitizers look for this
// in the executable). Built by clang, the engine library is unloaded once its
// last user lets it go, and what its renderer keeps for the life of the
// library is then reported as lost (gcc's builds keep the engine mapped to
// the end, where nothing is reported).
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:PH::CreatePePageDib\n";
}
#endif
