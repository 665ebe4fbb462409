// Vote tables of the eye cascade and the eye refinement.
#ifndef FACEFEATURES_EYEDETECTOR_EYEVOTES_H
#define FACEFEATURES_EYEDETECTOR_EYEVOTES_H

#include <cstdint>

#include "facefeatures/EyeCascade.h"

namespace eye_votes {

// The last bin of the table's first vote when the table holds one vote up
// to that bin and another from the next bin on (or one vote throughout:
// EYE_BINS - 1); -1 when it holds more.
inline int32_t StepTop(const int32_t* votes) {
  int32_t top = 0;
  while (top + 1 < EYE_BINS && votes[top + 1] == votes[0]) ++top;
  for (int32_t b = top + 1; b < EYE_BINS; ++b)
    if (votes[b] != votes[EYE_BINS - 1]) return -1;
  return top;
}

}  // namespace eye_votes

#endif
