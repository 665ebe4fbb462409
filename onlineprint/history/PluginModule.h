// The checkout plug-in's module, loaded once per process by each of its
// users (the history orders, the checkout) and kept loaded. Any thread.
#pragma once

#include <string>

#include "platform/checkout/CheckOutProcess.h"

enum class PluginUser { HistoryOrder = 0, CheckOut = 1, Cart = 2 };

// The plug-in's factory, loading the module from `path` when this user has
// none loaded yet; null when it cannot be loaded (nothing kept) or lacks the
// export (unloaded and forgotten, so that the next call tries again; then
// *missingExport is set when given).
CreateCheckOutProcessProc PluginFactory(PluginUser user, const std::wstring& path, bool* missingExport = nullptr);
// Whether this user holds a loaded module; for tests.
bool PluginLoaded(PluginUser user);
