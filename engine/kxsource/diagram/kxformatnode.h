// Format Into String and Scan From String on the diagram: their records
// (a growable node whose fixed terminals come first, then one row per
// argument), making a node, counting and checking the conversions of a
// format string against the arguments, the default format string, the
// argument count, and finding the format string wired to a node.
//
// A Scan From String's argument (Scanf Arg) has two terminals, its default
// input and its output (terminal flag 0x20000); a Format Into String's
// argument (Printf Arg) one input. The node's terminal list holds the fixed
// terminals in index order, then the arguments' terminals in argument order.
#pragma once

#include <vector>

#include "hooktable.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Services of subsystems not built yet.
struct FormatNodeNeighbours {
  // The text a diagram constant holds while it has no place in a data
  // space yet (the data manager's copy). Empty: such a constant holds no
  // format string.
  LStrHandle (*constantText)(OHeap heap, int32 constant) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("constantText", kxplat::kHookOptional, constantText);
  }
};
KX_HOOK_TABLE_LISTED(FormatNodeNeighbours);
FormatNodeNeighbours &FormatNodeHooks();

// Node record words beyond the standard node's: the arguments' controllers
// and the fixed controllers (in terminal order).
enum : int32 { kFormatArgList = 36, kFormatFixedList = 44 };
// Fixed terminals.
enum : int32 {
  kFormatFixedCount = 5, kScanFixedCount = 7,
  kFmtFixedFormat = 0, kFmtFixedInitial = 1, kFmtFixedResult = 2, kFmtFixedErrIn = 3, kFmtFixedErrOut = 4,
  kScanFixedFormat = 0, kScanFixedInput = 1, kScanFixedRemaining = 2, kScanFixedOffset = 3, kScanFixedPast = 4,
  kScanFixedErrIn = 5, kScanFixedErrOut = 6
};
// Controller flags: a fixed controller, and one whose terminal is an output.
enum : int32 { kFormatDCOFixed = 0x10000, kFormatDCOOutput = 0x1 };
// The terminal flag of a Scanf Arg's output.
constexpr int32 kFormatArgOutputTerm = 0x20000;
// Node flags the type check sets (with the broken flag 4).
enum : int32 {
  kFormatNodeBroken = 0x4, kFormatNodeMismatch = 0x80000, kFormatNodeUnknownConv = 0x100000,
  kFormatNodeTooFew = 0x20000, kFormatNodeTooMany = 0x40000,
  kFormatNodeCheckFlags = 0x4 | 0x80000 | 0x100000 | 0x20000 | 0x40000
};
// Geometry: rows 8 high and 16 wide from 28 (Scan) or 20 (Format) pixels
// below the node's top; the node 32 wide.
enum : int32 { kFormatRowHeight = 8, kFormatRowWidth = 16, kFormatNodeWidth = 32 };

// Whether the class is one of the two nodes; their fixed terminal count
// (0 for other classes).
bool IsFormatNodeClass(int32 cls);
int32 FormatNodeFixedCount(int32 cls);

// A new node of the class (kClassScanFromString or kClassFormatIntoString)
// with n arguments (at least 1), centred on a point, made through the undo
// layer: its fixed controllers typed (string, unsigned 32-bit, error
// cluster) and its arguments untyped. Not yet in a diagram. 0 when any
// object cannot be made (nothing is left behind).
int32 FormatNodeCreate(OHeap heap, int32 cls, Point center, int32 n);

// The arguments' controllers, in order; the fixed controllers.
std::vector<int32> FormatNodeArgs(OHeap heap, int32 node);
std::vector<int32> FormatNodeFixed(OHeap heap, int32 node);
// An argument's input terminal (its first terminal that is no output) and
// its output (Scanf Arg); 0 when it has none.
int32 FormatArgInput(OHeap heap, int32 arg);
int32 FormatArgOutput(OHeap heap, int32 arg);

// Sets the node's argument count (at least 1). Arguments are removed from
// the end, never past the last one whose input is wired; new arguments are
// untyped. The node's bounds follow (8 pixels per argument). The count the
// node has afterwards, or -1 when memory ran out (nothing changed).
int32 SetFormatArgCount(OHeap heap, int32 node, int32 n);

// ---- The format string ----

// One conversion of a format string, as the node's check reads it.
struct FormatConversion {
  int32 start = 0;          // the '%'
  int32 end = 0;            // one past the conversion letter (or the set's ']')
  uInt8 letter = 0;         // lower case; '[' for a scan set; 0 when the string ended first
  bool unit = false;        // a unit block in braces
};
// The conversions of a format string in order. Backslash escapes, "%%"
// and decimal-separator codes ("%;", "%.;", "%,;") are no conversions. A
// brace block or scan set left open at the string's end ends the walk.
std::vector<FormatConversion> FormatConversions(const uInt8 *text, int32 length);
// The number of arguments a format string needs; 0 for a null handle.
int32 CountFormatSpecifiers(const uInt8 *text, int32 length);
int32 CountFormatSpecifiers(LStrHandle format);

// One argument of the check: its type code (names stripped, 0 for none)
// and whether it is free (its type may be set by its conversion).
struct FormatCheckArg {
  int32 code = 0;
  bool free = false;
  int32 newCode = 0;  // out: the code its conversion gave a free argument (0: none)
  int32 state = 1;    // out: 1 untouched, 2 typed by its conversion, 3 a fixed type that does not fit
};
// Checks the conversions of a format string against the arguments, walking
// the whole string: 0, or the last answer found: 81 a fixed type that does
// not fit (or a unit block on a type without unit), 82 an unknown
// conversion letter, 83 fewer conversions than arguments, 84 more (which
// ends the walk). *errArg (when given) gets the 1-based argument that
// caused the answer. A scan check refuses the text kind 0x37 and unit blocks.
int32 FormatCheckArgs(const uInt8 *text, int32 length, std::vector<FormatCheckArg> *args, bool scan,
                      int32 *errArg = nullptr);
// The node flag of a check's answer (0 for 0).
int32 FormatAnswerFlag(int32 answer);
// The error-list message of a node's flags: 20051 to 20054, 0 for none.
int32 FormatNodeErrorMessage(int32 nodeFlags);

// The default format string for the node's arguments, one conversion per
// argument by its type code ("%d", "%f" or "%s") separated by spaces, into
// *out (made when null). 0, 1 for a node without an argument list, 2 when
// memory runs out, 3 for an argument type without a conversion.
int32 DefaultFormatString(OHeap heap, int32 node, LStrHandle *out);

// The format string wired to fixed terminal k of the node: the handle held
// by a diagram constant at the wire's source, followed back through loop
// and sequence tunnels; null when the source is anything else or the
// constant has no data (a constant without its place in the data space
// asks the constantText hook). *constant (when given) gets the constant.
LStrHandle FindFormatString(OHeap heap, int32 node, int32 *constant, int32 k);

// Fills the node and argument methods of the four classes.
void RegisterFormatNodeMethods();
