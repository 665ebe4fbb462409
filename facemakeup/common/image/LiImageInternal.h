// Plane addressing shared by the image library's sources.
#ifndef COMMON_IMAGE_LIIMAGEINTERNAL_H
#define COMMON_IMAGE_LIIMAGEINTERNAL_H

#include "common/LiImage.h"

namespace li {

// Plane i of a record whose planes are derived: pointer and pitch (samples).
inline intptr_t PlanePtr(const LiImage& img, int i) {
  return i == 0 ? img.plane0 : i == 1 ? img.plane1 : img.plane2;
}
inline intptr_t PlanePitch(const LiImage& img, int i) {
  return i == 0 ? img.pitch : i == 1 ? img.data : img.pitch2;
}
inline uint8_t* PlaneRow(const LiImage& img, int i, int32_t y) {
  return reinterpret_cast<uint8_t*>(PlanePtr(img, i)) + PlanePitch(img, i) * y;
}
inline uint8_t* PackedRow(const LiImage& img, int32_t y) {
  return reinterpret_cast<uint8_t*>(img.data) + img.pitch * y;
}
inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace li

#endif
