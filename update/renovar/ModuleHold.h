// The module hold: every object of the plug-in but the factory counts on the
// factory while its own count is raised, so the factory's count says whether
// the library is in use.
#pragma once

namespace renovar {

// Adds or gives back one count on the factory (nothing when none exists).
void HoldModule();
void ReleaseModule();

}  // namespace renovar
