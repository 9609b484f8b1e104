// One format scanning many fields: the format is read into its pieces once
// and the decimal point taken once, then each field is scanned as the
// single-value form of ScanFromBuf scans it.
#pragma once

#include <vector>

#include "fmtgrammar.h"
#include "kxdatatype.h"
#include "mgtypes.h"

namespace kxfmt {

struct ScanPlan {
  struct Item {
    Piece kind;
    uInt8 literal, point;
    bool onlySpacesBefore;  // the format holds only spaces from this piece on
    int32 conv;             // index into convs for a conversion
  };
  std::vector<Item> items;
  std::vector<Conversion> convs;  // pointing into the format, which must outlive the plan
  void Read(const uInt8 *format, int32 length);
};

class FieldScanner {
 public:
  // Plain decimals scaled by at most this power of ten are read directly.
  static constexpr int32 kPlainPowers = 27;
  // The format (not copied) must outlive the scanner.
  FieldScanner(const uInt8 *format, int32 formatLength);
  // ScanFromBuf(type, format, input, no default, output) without reading
  // the format again: the bytes of the input left over.
  int32 Scan(ConstTDPtr type, const uInt8 *input, int32 inputLength, void *output) const;

 private:
  ScanPlan plan_;
  uInt8 point_;
  bool oneReal_ = false;
  long double tens_[kPlainPowers + 1];
};

}  // namespace kxfmt
