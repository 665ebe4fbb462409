// The face detector's cascade table: stages of stump features sorted by kind,
// thresholds and leaves in fixed point (see ZfdTable.cpp).
#ifndef FACEFEATURES_TOOLS_ZFDTABLE_H
#define FACEFEATURES_TOOLS_ZFDTABLE_H

#include <string>
#include <vector>

#include "tools/fcxmodel/HaarCascade.h"

namespace fcxmodel {

// False with *error set for what the table cannot express.
bool WriteZfdTable(const HaarCascade& cascade, std::vector<unsigned char>* out, std::string* error);

}  // namespace fcxmodel

#endif
