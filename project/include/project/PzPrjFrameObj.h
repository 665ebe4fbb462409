// The frame object (kind 4): a decorative border around one picture. To the
// host it behaves as one photo: picture operations go to a nested picture
// object over the frame's "image" child; the frame's own operations fit
// frame and picture to a rectangle, change the opening's aspect, rotate and
// scale while keeping the gap between frame and picture.
#pragma once

#include <cstdint>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PzPrjObj.h"

class IPzPrjFrameObj : public IPzPrjObjBase {
 public:
  virtual int32_t HasRealImage() = 0;                                          // 54
  virtual int32_t SetEdImg(int32_t value) = 0;                                 // 55
  virtual int32_t GetEdImg() = 0;                                              // 56
  // 57: the picture's engine object (the frame's own without a picture
  // child); borrowed. Named like position 16, which answers the same.
  virtual PubVorPE::IObject* GetImagePeObj2() = 0;
  // 58: the "innerfr" child, else the frame's own engine object; borrowed.
  virtual PubVorPE::IObject* GetFramePeObj() = 0;
  virtual int32_t IsRawImageFrame() = 0;                                       // 59
  virtual int32_t SetOpeningRatio(double ratio) = 0;                           // 60: 0 for a negative ratio
  virtual double GetOpeningRatio() = 0;                                        // 61
  virtual int32_t CopyFormatFrom(PubVorPE::IObject* source) = 0;               // 62
  virtual int32_t HasInnerFrame() = 0;                                         // 63
  // 64: frame and picture over the rectangle (page units), turned to
  // `angle` degrees; `zoom` scales an inner frame.
  virtual int32_t FitToRect(PubVorPE::tagDRECT* rect, double angle, double zoom) = 0;
  virtual int32_t ScaleImage(double factor) = 0;                               // 65

 protected:
  ~IPzPrjFrameObj() = default;
};

// Marks a frame made from a picture file ("rawimgframe" 1); 0 for anything
// that is not a frame object of this library.
PZ4PRJ_EXPORT int32_t SetRawImageFrame(IPzPrjObjBase* frame);
