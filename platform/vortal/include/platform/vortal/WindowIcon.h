// The program's icon, which every window shows (taskbar, switcher, title),
// and a window's own icon in its place. The picture is given once and shown
// in the sizes 16 to 256 that desktops pick from.
#pragma once

#include <string>

#include "platform/vortal/Image.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {

// The program's icon for all its windows, those shown already too; null
// takes it away. False when the picture cannot be had.
ZXVORTAL_EXPORT bool SetProgramIcon(Image* picture);
// The same from an image resource of the application's resource files.
ZXVORTAL_EXPORT bool SetProgramIconResource(const std::wstring& name);
// The window's own icon; null returns it to the program's.
ZXVORTAL_EXPORT bool SetWindowIcon(Window* window, Image* picture);

}  // namespace zx::vortal
