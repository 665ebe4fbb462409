// Small utilities of the update program: folders, the product name check
// and the system restart.
#pragma once

#include <cstdint>

// Makes the folder and its missing parents. 1 when it exists afterwards, 0
// when it could not be made or its path does not fit 259 characters.
int MakeDirectoryTree(const wchar_t* path);

// Asks the system to restart ("systemctl reboot", found through the program
// search path, never a shell). 0 when asked; else the errno of the failure.
int32_t RestartSystem();

// The product name names files, registry keys and locks: refused when empty,
// ".", "..", or holding '/', '\' or a control character.
bool IsUsableProductName(const wchar_t* name);
