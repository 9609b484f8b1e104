// STAND-IN for the time forms of number texts (see timetext.h): times show
// as seconds in fixed notation with the code's decimals and read as plain
// numbers. The dates-and-times module replaces this file.
#include "mgdebug.h"
#include "timetext.h"

namespace {

bool RefuseComplex(NumType type) {
  if (NumClass(type) != kNumClassComplex) return false;
  DBAssert(__FILE__, __LINE__, "time text of a complex type");
  return true;
}

int32 SecondsText(const void *address, NumType type, int32 decimals, CStr out, int32 size,
                  uint8 separator) {
  if (RefuseComplex(type)) {
    if (out && size > 0) out[0] = 0;
    return 0;
  }
  return NumToTextEngine(address, type, -decimals, out, size, separator);
}

}  // namespace

extern "C" {

int32 TimeStampToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                      uint8 separator) {
  return SecondsText(address, type, (code - kNumFmtTimeStamp) & 3, out, size, separator);
}

int32 RelTimeToText(const void *address, NumType type, int32 code, CStr out, int32 size,
                    uint8 separator) {
  return SecondsText(address, type, code - kNumFmtRelTime, out, size, separator);
}

Bool32 TextToTimeStamp(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                       NumType referenceType, const void *referenceAddress, uint8 separator) {
  if (RefuseComplex(type)) return false;
  return TextToNumEngine(text, length, type, valueOut, 0, 0, nullptr, separator);
}

Bool32 TextToRelTime(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                     uint8 separator) {
  if (RefuseComplex(type)) return false;
  return TextToNumEngine(text, length, type, valueOut, 0, 0, nullptr, separator);
}

}  // extern "C"
