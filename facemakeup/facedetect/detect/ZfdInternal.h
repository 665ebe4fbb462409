// The detector's internal records: the in-memory cascade, the work state
// and the tracked faces, all in the detector pool.
#ifndef FACEDETECT_DETECT_ZFDINTERNAL_H
#define FACEDETECT_DETECT_ZFDINTERNAL_H

#include <stdint.h>

#include "facedetect/FaceDetect.h"
#include "facefeatures/CoreSeq.h"
#include "facefeatures/ImageCore.h"

namespace zfd {

constexpr int32_t kLevels = 10;

struct Feature {
  int32_t kind;               // 1..6
  uint8_t rect[3][4];         // x, y, w, h in window coordinates
  int32_t lookup[48];
  int32_t offset;             // O
  int32_t multiplier;         // K
  int32_t corner[12];         // into the sum integral image for the current scale
};

struct Stage {
  int32_t count;
  int32_t kinds[6];
  int32_t threshold;  // the table's, less 358
  Feature* features;
};

struct Cascade {
  int32_t stages, levels, width, height;
  int64_t areas[kLevels];
  Stage* stage;
  int64_t norm_area;
  int32_t norm_corner[4];  // sum and squared-sum images share their layout
  int32_t stride;          // elements per integral-image row
};

// Loads ZfdCascadeTable into one block from the allocator; NULL when it does
// not fit or the table is malformed.
Cascade* LoadCascade(MemArena* allocator, int32_t stride);
void RescaleCascade(Cascade* c, double scale);
// 1 with *score when the window at (x, y) passes; 0 for zero variance; else
// minus the rejecting stage's index.
int32_t EvaluateWindow(const Cascade* c, const int32_t* sum, const int64_t* sqsum, int32_t x, int32_t y,
                       int32_t* score);

struct Candidate {
  int32_t score, x, y, width, height, neighbours;
};

struct TrackedFace {
  int32_t left, top, right, bottom;  // inclusive, work-image pixels
  int32_t found;
  int32_t hits;
};

struct Tracking {
  int32_t count;
  int32_t capacity;
  TrackedFace* faces;
};

// Groups the candidates, updates the tracked faces; 0 or 21.
int32_t GroupCandidates(MemArena* allocator, CoreStorage* storage, CoreSeq* candidates, Tracking* tracking,
                        int32_t max_faces, int32_t call_counter, int32_t work_width, int32_t work_height);

// The work state of a handle: the scale and sizes, and the work images.
struct Work {
  float scale;
  int32_t type, width, height;
  int32_t max_faces;
  int32_t counter;
  int32_t work_width, work_height;  // W', H'
  int32_t source_stride;
  uint8_t* grey;
  int32_t grey_step;
  uint8_t* mask;
  int32_t mask_width, mask_height, mask_step;
  int32_t* sum;     // (W' + 1) x (H' + 1)
  int64_t* sqsum;
  uint8_t* line;    // (T + 1) x (U - 1)
  int32_t line_width, line_height, line_step;
  int32_t* line_sum;  // (T + 2) x U
};

// The allocator argument of the image core over a detector pool.
void PoolAllocator(ZfdPool* pool, CoreAllocator* out);

}  // namespace zfd

struct ZfdHandle {
  zfd::Cascade* cascade;
  zfd::Work* work;
  zfd::Tracking* tracking;
};

#endif
