// Preparing an opened project for printing: the module id of an older
// project, the paper size, and the cover pages of luxury books.
#pragma once

#include <cstdint>

#include "prj/PackProject.h"

namespace bundlo {

// The module id of a project whose "ModuleID" reads 0: taken from its
// legacy information; "IsProdPortrait" is written from "paperw"/"paperh".
int32_t PrepareOlderProject(IPackProject& project);
// Whether the packer builds packages of this module.
bool IsPackableModule(int32_t moduleId);
// Paper size from "paperw2"/"paperh2"; for module 91 the cover pages and
// the spread cover's content.
void PrepareProject(IPackProject& project, int32_t moduleId, void* contentBrowser);

}  // namespace bundlo
