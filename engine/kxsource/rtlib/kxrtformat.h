// The format-into-string and scan-from-string engines: the format grammar,
// its check against the values' types, the formatter with its length bound,
// the scanner, and the run-time routines that compiled code calls with them
// (the two nodes, and the single-value append and strip routines).
//
// A format is a byte string: "\" escapes, "%%" a percent sign, "%;" or "%"
// punctuation ";" a decimal point, and conversions
//   "%" [flags -+0^] [width] ["." precision] ["{" unit "}"] [l L h] character
// where the character (either case) is one of d u x o b e f g s, or "["
// starting a character set that ends at "]". Everything else is literal.
#pragma once

#include "kxdatatype.h"
#include "mgtypes.h"

extern "C" {

enum {
  kArrayToTableIndex = 792,
  kTableToArrayIndex = 793,
  kFormatConcatIndex = 795,
  kFormatStripIndex = 796,
  kDoPrintfNodeIndex = 1513,
  kDoScanfNodeIndex = 1514,
};

// Results of the check (the routines return them negated), and of a scan
// that did not find what its format asks for.
enum : int32 {
  kFmtTypeMismatch = 81,  // a value's type does not fit its conversion
  kFmtUnknownConv = 82,   // unknown conversion character
  kFmtTooFewConvs = 83,   // fewer conversions than values
  kFmtTooManyConvs = 84,  // more conversions than values
  kFmtScanFailed = 85,    // the input did not match the format
};

// One value: its descriptor and where it is (for scanning, the output's
// storage: the number in place, or the variable holding a string or path
// handle).
struct FormatArg {
  ConstTDPtr type;
  void *value;
};
// What compiled code passes for several values: the error index (1-based
// conversion number, 0 for none), then one FormatArg per value.
struct FormatArgList {
  int32 errIndex;
  FormatArg args[1];
};

// The editor's form of the check: a type identifier of the node's type list
// and a state per value (1 not yet fixed, 2 fixed by the format, 3 conflict).
struct FormatTypeArg {
  int32 typeId;
  int32 state;
};
struct FormatTypeArgList {
  int32 errIndex;
  FormatTypeArg args[1];
};

// Modes of CheckFormatSpecs: run time (stop at the first error) or edit time
// (walk to the end, type free outputs, report the last error); the scan flag
// checks a format for scanning, which has no reading for a unit in braces
// (82) nor for string kind 0x37 (81).
enum : int32 { kFmtCheckRunTime = 0, kFmtCheckEditTime = 1, kFmtCheckScan = 0x100 };

// Checks a non-empty format against `count` values. At run time `args` is a
// FormatArgList and typeList is not used; at edit time typeList is the
// type heap (OHeap) and `args` a FormatTypeArgList. The error index gets the
// number of the failing conversion. 0 or 81 to 84.
int32 CheckFormatSpecs(const void *typeList, LStrHandle format, int32 count, void *args, int32 mode);

// Formats into out, which must hold FormatMaxLen bytes. Single form (count
// 0): the value (type, value) goes to the first conversion, later ones are
// copied as text. Several form: `values` holds count FormatArgs. The end of
// what was written, or null when a path's text could not be made.
uInt8 *FormatIntoBuf(ConstTDPtr type, const void *value, const FormatArg *values, const uInt8 *format,
                     int32 formatLength, uInt8 *out, int32 count);
// The most bytes FormatIntoBuf can write for these values. Widths and
// precisions are capped and the sum kept in 64 bits, so a bound past 1 GB
// is reported as it is (callers refuse it).
int64 FormatMaxLen(ConstTDPtr type, const void *value, const FormatArg *values, const uInt8 *format, int32 formatLength,
                   int32 count);

// Scans the input under the format. Single form (count 0): type, the
// default value (or null) and the output; a conversion that takes nothing,
// or a format that does not match, leaves the default (zero when none) in
// the output. Several form: `defaults` (or null) holds one pointer per output
// (or null), `list` the outputs; a failure sets list->errIndex. The number of
// input bytes not consumed.
int32 ScanFromBuf(ConstTDPtr type, const uInt8 *format, int32 formatLength, const uInt8 *input, int32 inputLength,
                  const void *defaultValue, const void *const *defaults, void *output, FormatArgList *list,
                  int32 count);

// The format-into-string node: out (an existing handle) = initial (or
// empty) followed by the values under the format (absent or empty: a format
// made from the types). 0, -81 to -84 (out emptied), 1 for a null out, or 2
// when out cannot be sized or a path's text cannot be made (out emptied).
MgErr DoPrintfNode(const void *typeList, LStrHandle format, LStrHandle initial, LStrHandle out, int32 count,
                   FormatArgList *list);

// The scan-from-string node: scans the input from `offset`; `remaining`
// (an existing handle, or null) receives what was not consumed and
// *offsetPast (or null) where that begins. 0, -1 for an offset outside the
// input or a count below 1, -81 to -84, -85 when the scan failed (the error
// index names the conversion), or a memory error.
MgErr DoScanfNode(const void *typeList, LStrHandle format, LStrHandle input, LStrHandle remaining, int32 offset,
                  int32 *offsetPast, int32 count, const void *const *defaults, FormatArgList *list);

// *out (created when null) = the prefix followed by the value under the
// format (absent: "%s" for strings, "%g" otherwise). 0 or a memory error.
MgErr FormatConcat(int32 prefixLength, const uInt8 *prefix, ConstTDPtr type, const void *value, int32 formatLength,
                   const uInt8 *format, LStrHandle *out);
// Scans one value from the front of the input into output (absent format:
// "%s" for strings, "%g" otherwise); *rest (created when null; or null) gets
// the bytes not consumed. 0 or a memory error.
MgErr FormatStrip(int32 inputLength, const uInt8 *input, ConstTDPtr type, const void *defaultValue, void *output,
                  int32 formatLength, const uInt8 *format, LStrHandle *rest);

// Spreadsheet strings. ArrayToTable: the elements of a view (pointer to the
// first element, then an int32 size and an int32 byte stride per dimension)
// of an array of the given descriptor, each under the format (absent: "%s"
// for strings, "%g" otherwise), separated by the delimiter (absent: TAB),
// every row ended by CR LF; with three or more dimensions each page begins
// with a line of its indices ("[1, 0, 0]") and ends with an empty line. out
// is an existing handle. 0, 1 for a bad argument, or 2 when the sizes or the
// text are too large or memory runs out.
MgErr ArrayToTable(const void *view, ConstTDPtr arrayType, int32 formatLength, const uInt8 *format, LStrHandle out,
                   int32 delimiterLength, const uInt8 *delimiter);
// The text read back into *array (created when null): columns from the
// longest row, rows from the longest page, outer sizes from the page
// headers (or the page count); short rows and pages give zero elements.
MgErr TableToArray(int32 textLength, const uInt8 *text, int32 formatLength, const uInt8 *format, ConstTDPtr arrayType,
                   UHandle *array, int32 delimiterLength, const uInt8 *delimiter);

}  // extern "C"

// Values past this bound are refused by the routines that size a string.
constexpr int64 kFormatLengthLimit = 0x40000000;

// The default format of the nodes for `count` values into buf (256 bytes);
// its length, or -1 when a value's type has no default conversion (a type
// code from a file can be anything: the node then fails with
// kFmtTypeMismatch).
int32 DefaultFormat(const FormatArg *values, int32 count, char *buf);
