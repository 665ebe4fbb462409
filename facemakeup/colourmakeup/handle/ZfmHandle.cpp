// The handle, its set-up calls, the key set and the effects' setters.
#include <initializer_list>
#include "colourmakeup/ZfmHandle.h"

#include "colourmakeup/ZfmIris.h"
#include "colourmakeup/ZfmToolkit.h"

namespace {

// Landmarks behind the 16 key entries.
constexpr int32_t kFrom95[ZFM_KEY_POINTS] = {3, 15, 39, 42, 45, 48, 51, 54, 57, 60, 75, 78, 81, 84, 89, 93};
// Position i in either table feeds key entry i: 0 and 1 serve the cheeks, 2 to 5 the first eye, 6
// to 9 the second, 10 to 15 the mouth. Entry 10, for example, comes from landmark 75 of 95 or 63
// of 83. Reordering one table breaks the getters and comparisons, which use these fixed positions.
constexpr int32_t kFrom83[ZFM_KEY_POINTS] = {3, 15, 35, 37, 39, 41, 43, 45, 47, 49, 63, 66, 69, 72, 77, 81};

const ZfmVersion kVersion = {1, 0, 0, 1, "colourmakeup", "2024-01-01"};
const ZfmVersion kEyeOutlineVersion = {1, 0, 0, 1, "eyeoutline", "2024-01-01"};

// Exact comparison of entries first to last, both inclusive, with no tolerance. A null set or a
// count other than 16 reads as different, so a caller rebuilds rather than reuses.
bool SameEntries(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count, int first, int last) {
  if (!a || !b || count != ZFM_KEY_POINTS) return false;
  for (int i = first; i <= last; ++i)
    if (a->points[i].x != b->points[i].x || a->points[i].y != b->points[i].y) return false;
  return true;
}

// Resets the recorded highlight together with the two masks, so it cannot outlive the masks it
// belongs to.
void ReleaseLipCaches(ZfmHandle* h) {
  ZFM_RegionMaskRelease(h->arena, &h->lip_highlight_mask);
  ZFM_RegionMaskRelease(h->arena, &h->lip_highlight_base);
  h->lip_cache_highlight = 0;
}

// Clearing the slot lets the set-up calls, which test for null, allocate it again later.
void FreeSlot(MemArena* arena, void** slot) {
  if (*slot) liFree(arena, *slot);
  *slot = nullptr;
}

}  // namespace

extern "C" {

const ZfmVersion* ZFM_GetVersion(void) { return &kVersion; }
const ZfmVersion* ZFM_GetEyeOutlineVersion(void) { return &kEyeOutlineVersion; }

// On exhausted memory *out is set to null, so the caller never keeps a stale handle.
int32_t ZFM_Create(MemArena* arena, ZfmHandle** out) {
  if (!out) return ZFM_ERR_ARGUMENT;
  auto* h = static_cast<ZfmHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(ZfmHandle))));
  *out = h;
  if (!h) return ZFM_ERR_MEMORY;
  // Zeroing is what makes the later calls work: null pointers mark storage not yet allocated, and
  // a key count of 0 makes the point getters refuse until landmarks are set.
  liMemSet(h, 0, static_cast<int32_t>(sizeof(ZfmHandle)));
  h->arena = arena;
  h->eye_shadow_level = 50;
  h->eye_shadow_shimmer = 50;
  h->eye_shadow_colour = 0x45423E;
  h->eye_line_level = 50;
  h->eye_lash_level = 50;
  h->blush_level = 50;
  h->blush_colour = 0x6D80E1;
  h->eye_colour_level = 50;
  h->eye_outline_level = 50;
  h->lip_level = 50;
  h->lip_highlight = 50;
  h->lip_gloss = 0;
  h->lip_colour = 0x7D6EED;
  return ZFM_OK;
}

// Frees what the handle owns and the handle itself last, since every earlier step reads its
// fields. The templates given to the setters are left to their owner.
void ZFM_Destroy(ZfmHandle* h) {
  if (!h) return;
  MemArena* arena = h->arena;
  zfmReleaseIrisCaches(h);
  ZFM_RegionMaskRelease(arena, &h->eye_mask1);
  ZFM_RegionMaskRelease(arena, &h->eye_mask2);
  ZFM_RegionMaskRelease(arena, &h->lip_mask);
  ZFM_RegionMaskRelease(arena, &h->lip_highlight_mask);
  ZFM_RegionMaskRelease(arena, &h->lip_highlight_base);
  FreeSlot(arena, reinterpret_cast<void**>(&h->keys));
  FreeSlot(arena, reinterpret_cast<void**>(&h->prev_keys));
  FreeSlot(arena, reinterpret_cast<void**>(&h->eye_box1));
  FreeSlot(arena, reinterpret_cast<void**>(&h->eye_box2));
  FreeSlot(arena, reinterpret_cast<void**>(&h->image));
  liFree(arena, h);
}

// Copies only the descriptor; the pixels stay the caller's and must outlive their use through the
// handle.
int32_t ZFM_SetImage(ZfmHandle* h, const LiImage* image) {
  if (!h || !image) return ZFM_ERR_ARGUMENT;
  if (!h->image) {
    h->image = static_cast<LiImage*>(liAlloc(h->arena, static_cast<int32_t>(sizeof(LiImage))));
    if (!h->image) return ZFM_ERR_MEMORY;
    liMemSet(h->image, 0, static_cast<int32_t>(sizeof(LiImage)));
  }
  *h->image = *image;
  // Mapped from the caller's descriptor, after the whole-struct copy above has put the unmapped
  // index here.
  h->image->format = static_cast<intptr_t>(ZFM_MapFormat(image->format));
  // Irises located in the previous picture do not apply to the new one, and clearing the flag
  // below allows a fresh attempt after an implausible result.
  zfmReleaseIrisCaches(h);
  h->iris_implausible = 0;
  return ZFM_OK;
}

// Selects 16 landmarks through the table for the count, or copies them directly when there are
// already 16. With 95 landmarks, out entry 2 is points[39]. An unsupported count leaves out
// untouched.
int32_t ZFM_ConvertKeyPoints(const fcx_point* points, int32_t count, ZfmKeyPoints* out) {
  if (!points || !out) return ZFM_ERR_ARGUMENT;
  const int32_t* table = count == 95 ? kFrom95 : count == 83 ? kFrom83 : nullptr;
  if (count == ZFM_KEY_POINTS) {
    for (int i = 0; i < ZFM_KEY_POINTS; ++i) out->points[i] = points[i];
    return ZFM_OK;
  }
  if (!table) return ZFM_ERR_KEY_POINTS;
  for (int i = 0; i < ZFM_KEY_POINTS; ++i) out->points[i] = points[table[i]];
  return ZFM_OK;
}

int32_t ZFM_SetFeaturePts(ZfmHandle* h, const fcx_point* points, int32_t count) {
  if (!h || !points) return ZFM_ERR_ARGUMENT;
  // Checked before anything changes, so the conversion further down cannot fail once the previous
  // set has been overwritten.
  if (count != ZFM_KEY_POINTS && count != 83 && count != 95) return ZFM_ERR_KEY_POINTS;
  // Both slots are secured before any points move. If the second allocation fails, the key count
  // is unchanged and the next call retries only the missing slot.
  for (ZfmKeyPoints** slot : {&h->keys, &h->prev_keys}) {
    if (*slot) continue;
    *slot = static_cast<ZfmKeyPoints*>(liAlloc(h->arena, static_cast<int32_t>(sizeof(ZfmKeyPoints))));
    if (!*slot) return ZFM_ERR_MEMORY;
    liMemSet(*slot, 0, static_cast<int32_t>(sizeof(ZfmKeyPoints)));
  }
  // Read before the count is overwritten. On the first call it is 0, and the copy below moves only
  // zeroed entries, which must not count as a real predecessor.
  const int32_t had = h->key_count;
  *h->prev_keys = *h->keys;
  ZFM_ConvertKeyPoints(points, count, h->keys);
  h->key_count = ZFM_KEY_POINTS;
  // The first set has no predecessor: the caches are built from it fresh.
  if (had == ZFM_KEY_POINTS && ZFM_SameMouthPoints(h->keys, h->prev_keys, h->key_count)) return ZFM_OK;
  // Reached on the first set or when any of the six mouth entries changed; eye or cheek movement
  // alone keeps the lip caches.
  ReleaseLipCaches(h);
  return ZFM_OK;
}

// A null box removes the stored one, and a given box reuses existing storage. The eyes are handled
// in order, so if the second allocation fails the first box is already updated.
int32_t ZFM_SetEyeRects(ZfmHandle* h, const ZfmEyeBox* eye1, const ZfmEyeBox* eye2) {
  if (!h) return ZFM_ERR_ARGUMENT;
  ZfmEyeBox** slots[2] = {&h->eye_box1, &h->eye_box2};
  const ZfmEyeBox* boxes[2] = {eye1, eye2};
  for (int i = 0; i < 2; ++i) {
    if (!boxes[i]) {
      FreeSlot(h->arena, reinterpret_cast<void**>(slots[i]));
      continue;
    }
    if (!*slots[i]) {
      *slots[i] = static_cast<ZfmEyeBox*>(liAlloc(h->arena, static_cast<int32_t>(sizeof(ZfmEyeBox))));
      if (!*slots[i]) return ZFM_ERR_MEMORY;
    }
    **slots[i] = *boxes[i];
  }
  return ZFM_OK;
}

// Either output may be null when only one eye is wanted.
int32_t ZFM_GetEyePoints(const ZfmHandle* h, fcx_point eye1[4], fcx_point eye2[4]) {
  if (!h) return ZFM_ERR_ARGUMENT;
  if (h->key_count != ZFM_KEY_POINTS || !h->keys) return ZFM_ERR_KEY_POINTS;
  for (int i = 0; i < 4; ++i) {
    if (eye1) eye1[i] = h->keys->points[2 + i];
    if (eye2) eye2[i] = h->keys->points[6 + i];
  }
  return ZFM_OK;
}

int32_t ZFM_GetMouthPoints(const ZfmHandle* h, fcx_point out[6]) {
  if (!h || !out) return ZFM_ERR_ARGUMENT;
  if (h->key_count != ZFM_KEY_POINTS || !h->keys) return ZFM_ERR_KEY_POINTS;
  for (int i = 0; i < 6; ++i) out[i] = h->keys->points[10 + i];
  return ZFM_OK;
}

// Each cheek triangle combines one of the first two entries with an eye entry and a mouth entry:
// 0, 2, 10 on the left and 1, 8, 12 on the right.
int32_t ZFM_GetCheekPoints(const ZfmHandle* h, fcx_point left[3], fcx_point right[3]) {
  if (!h || !left || !right) return ZFM_ERR_ARGUMENT;
  if (h->key_count != ZFM_KEY_POINTS || !h->keys) return ZFM_ERR_KEY_POINTS;
  const fcx_point* k = h->keys->points;
  left[0] = k[0];
  left[1] = k[2];
  left[2] = k[10];
  right[0] = k[1];
  right[1] = k[8];
  right[2] = k[12];
  return ZFM_OK;
}

// Entries 10 to 15, the same range ZFM_GetMouthPoints copies.
int32_t ZFM_SameMouthPoints(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count) {
  return SameEntries(a, b, count, 10, 15);
}
int32_t ZFM_SameEye1Points(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count) {
  return SameEntries(a, b, count, 2, 5);
}
int32_t ZFM_SameEye2Points(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count) {
  return SameEntries(a, b, count, 6, 9);
}

// Values are stored as given, without a range check. Template setters keep the pointer itself, so
// the template must live as long as the handle may use it.
#define ZFM_SETTER(name, type, field) \
  int32_t name(ZfmHandle* h, type value) { \
    if (!h) return ZFM_ERR_ARGUMENT;        \
    h->field = value;                       \
    return ZFM_OK;                          \
  }

ZFM_SETTER(ZFM_SetBlushLevel, int32_t, blush_level)
ZFM_SETTER(ZFM_SetBlushColor, uint32_t, blush_colour)
ZFM_SETTER(ZFM_SetBlushTemplate, ZfmTemplate*, blush_template)
ZFM_SETTER(ZFM_SetEyeShadowLevel, int32_t, eye_shadow_level)
ZFM_SETTER(ZFM_SetEyeShadowFlash, int32_t, eye_shadow_shimmer)
ZFM_SETTER(ZFM_SetEyeShadowColor, uint32_t, eye_shadow_colour)
ZFM_SETTER(ZFM_SetEyeShadowTemplate, ZfmTemplate*, eye_shadow_template)
ZFM_SETTER(ZFM_SetEyeLashLevel, int32_t, eye_lash_level)
ZFM_SETTER(ZFM_SetEyeLashLower, int32_t, eye_lash_lower)
ZFM_SETTER(ZFM_SetEyeLashTemplate, ZfmTemplate*, upper_lash_template)
ZFM_SETTER(ZFM_SetEyeLashLowerTemplate, ZfmTemplate*, lower_lash_template)
ZFM_SETTER(ZFM_SetEyeLineLevel, int32_t, eye_line_level)
ZFM_SETTER(ZFM_SetEyeLineLower, int32_t, eye_line_lower)
ZFM_SETTER(ZFM_SetLipStickLevel, int32_t, lip_level)
ZFM_SETTER(ZFM_SetLipStickHighlight, int32_t, lip_highlight)
ZFM_SETTER(ZFM_SetLipStickGloss, int32_t, lip_gloss)
ZFM_SETTER(ZFM_SetLipStickColor, uint32_t, lip_colour)

}  // extern "C"
