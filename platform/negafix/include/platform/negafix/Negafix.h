// Picture adjustment on 24-bit BGR rows: levels, brightness, contrast,
// saturation and sharpness, applied in that order by one conversion.
//
// The library is loaded by name at run time (libNegafix.so); every entry is
// a plain C function. A conversion is described by a raw-image record that
// the caller zeroes and owns: the record remembers the source rows (not
// copied; they must stay until the conversion is done), the parameters and
// the last result, which belongs to the record until the next
// ispDisposeRawImage. Different records may be used on different threads
// at once; one record is used by one thread at a time.
//
// Results: 0 success, non-zero failure (see NegafixResult).
#pragma once

#include <cstdint>

extern "C" {

enum NegafixResult : int32_t {
  kIspOk = 0,
  kIspBadArgument = 1,   // null record, out of range value
  kIspNoImage = 2,       // no valid picture set on the record
  kIspAborted = 3,       // the abort callback answered non-zero
  kIspNoMemory = 4,
};

// The raw-image record: 792 bytes, zeroed by the caller before first use.
struct IspRawImage {
  alignas(8) unsigned char opaque[792];
};
static_assert(sizeof(IspRawImage) == 792, "the raw-image record is 792 bytes");

// The process-wide setting handed to ispSetParamGlobalSetting.
struct IspGlobalSetting {
  uint8_t values[3];
};

// The rectangle handed to ispGetInnerRectByParam: the picture's width and
// height, then words the caller zeroes.
struct IspPictureRect {
  int32_t width, height;
  int32_t reserved[2];
};

// The region filled by ispSetRectRegion and read by ispConvertImageByParam.
struct IspRegion {
  int32_t left, top, right, bottom;
  int32_t reserved[4];
};

// Polled during a conversion with the user word given, before the first row
// and then before every kIspAbortPollRows rows of each pass; non-zero stops it.
typedef int32_t (*IspAbortProc)(void* user);
enum : int32_t { kIspAbortPollRows = 16 };

// ---- Library ----
int32_t ispStartSDK();
int32_t ispFinishSDK();
int32_t ispSetParamGlobalSetting(const IspGlobalSetting* setting);
int32_t ispSetParamIsFilllight(int32_t enabled);
int32_t ispSetParamBackGroundColor(int32_t red, int32_t green, int32_t blue);

// ---- The record ----
// Frees the record's result and forgets its picture and parameters.
int32_t ispDisposeRawImage(IspRawImage* raw);
// The source: rows of width * 3 bytes padded to 4, bottom row first as a
// packed picture keeps them. Width and height from 1 to 30000; anything
// else (or null rows) is refused and leaves the record without picture.
int32_t ispSetBGR24ImageColorSpace(IspRawImage* raw, const uint8_t* bits, int32_t width, int32_t height,
                                   int32_t reserved1, int32_t reserved2);
// Every adjustment neutral: levels 0 and 255, the rest 0.
int32_t ispSetParamDefault(IspRawImage* raw);
int32_t ispSetParamCurrentIndex(IspRawImage* raw, int32_t index);
int32_t ispSetParamWorkColorSpace(IspRawImage* raw, int32_t space);
int32_t ispSetParamOutputColorSpace(IspRawImage* raw, int32_t space);
int32_t ispSetAbortFunctionForParam(IspRawImage* raw, IspAbortProc abort, void* user);

// ---- Adjustments (each -100 to 100; sharpness 0 to 100) ----
int32_t ispSetParamBrightness(IspRawImage* raw, int32_t value, int32_t reserved);
int32_t ispSetParamContrast(IspRawImage* raw, int32_t value, int32_t reserved);
int32_t ispSetParamSaturation(IspRawImage* raw, int32_t value);
int32_t ispSetParamSharpness(IspRawImage* raw, int32_t value);
// Black and white points, 0 <= low < high <= 255; gamma above 0 (1 linear).
int32_t ispSetParamLevel(IspRawImage* raw, int32_t low, int32_t high, float gamma, int32_t reserved);

// ---- Conversion ----
// The area of the picture that is converted: the whole rectangle, as left,
// top, right, bottom.
int32_t ispGetInnerRectByParam(const IspPictureRect* rect, int32_t* left, int32_t* top, int32_t* right,
                               int32_t* bottom);
// Fills the region with the rectangle; *reserved gets 0.
int32_t ispSetRectRegion(IspRawImage* raw, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         IspRegion* region, int32_t* reserved);
// Converts the record's picture; *out gets the result rows (same layout as
// the source), *stride and *height their stride and count. The rows belong
// to the record until ispDisposeRawImage. On failure or abort *out is null.
int32_t ispConvertImageByParam(IspRawImage* raw, int32_t reserved, uint8_t** out, const IspRegion* region,
                               int32_t* stride, int32_t* height);

}  // extern "C"
