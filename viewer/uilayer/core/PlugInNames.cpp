/*
 * Lets callers with narrow control names use the wide-name child lookup, and forwards hit tests.
 */
#include "uilayer/PlugInNames.h"

#include <string>

void ShowControlByName(zx::vortal::Control* container, const char* name, int32_t show) {
  if (!container || !name) return;
  std::wstring wide;
  // The cast keeps bytes from 0x80 up from widening as negative values.
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  ShowChildByName(container, wide.c_str(), show);
}

int PtInControl(int32_t x, int32_t y, zx::vortal::Control* control) { return HitTestControl(x, y, control); }
