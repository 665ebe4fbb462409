// The picture of the skin behind the account pages, which the pages show
// as their own background to look like the program.
#pragma once

#include <string>

class IVistelleHost;

namespace webacct {

// The part of the frame's background ("bgarea") behind the control `name`
// ("embedwebparent" without one), scaled as the page will show it, saved as
// a JPEG in the per-user data folder ("uistylebk.jpg", or "uistylebk" +
// name + ".jpg"). Without a name an existing picture is used as it is.
// `*path` gets the picture's path in every case. 0 when nothing could be
// made, 1 when the existing picture stays, 2 when one was made.
int MakeStyleBackground(IVistelleHost* frame, std::wstring* path, const wchar_t* name = nullptr);

}  // namespace webacct
