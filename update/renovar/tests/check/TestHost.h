// What the test host tells the plug-in: set by the tests.
#pragma once

#include <string>

extern std::wstring g_dataFolder;  // the work folder
extern std::wstring g_site;        // the update site ("localhost")
