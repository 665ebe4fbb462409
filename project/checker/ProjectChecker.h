// What the project object does with its checker: builds it once, gives its
// pages to it, and lists its warning kinds for the session file.
#pragma once

#include <cstdint>
#include <string>

class IPz4Prj;
class IPz4PrjChecker;

namespace pz4prj {

// A new checker (one reference for the caller).
IPz4PrjChecker* NewPrjChecker();
// The project's checker held in `held`: built on the first call and kept
// there; each call adds a reference for the caller.
IPz4PrjChecker* ProjectChecker(IPz4PrjChecker*& held);
// Releases the held checker (when the project closes).
void ReleaseProjectChecker(IPz4PrjChecker*& held);
// Gives every page of the project, in order, to its checker's
// HideUnsafeRect; 1, or 0 without a checker.
int32_t CheckAllPages(IPz4Prj* project);
// The kinds of warnings the checker holds as "1,3"; empty without any.
std::wstring WarningTypesText(IPz4PrjChecker* checker);
// The same through the project's CreateChecker (released afterwards).
std::wstring WarningTypesText(IPz4Prj* project);

}  // namespace pz4prj
