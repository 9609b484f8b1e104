// The rows of the primitive table as they are written down once: code,
// group and number, resID, row flags, the terminal list of every connector
// slot with its terminal's name, the primitive's name and the connector
// panes the rows use. The engine builds its table from these rows, the
// resource generator makes the primitives' icons, string lists, description
// lists and connector panes of the main resource file from them, and the
// tests check the engine against them; nothing else restates a row.
//
// The order of kPrimRows is the table order, frozen: nodes saved by earlier
// engines cache a row's index, and a lookup by code takes the first row in
// this order (the group-6 "GMSC" comes before the group-3 one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxprim {

// Standard type indices that the terminal lists use.
enum : uint8_t {
  // The values go into SlotDef::stdType and are not consecutive (20 and 22, for instance, have no
  // name here), so a new type needs its own number rather than the next one in line. kVoid is 0,
  // and so is the type of an unused slot; kSlotEmpty is what tells the two apart.
  kVoid = 0, kI8 = 1, kI16 = 2, kI32 = 3, kI64 = 4, kU8 = 5, kU16 = 6, kU32 = 7, kU64 = 8, kF32 = 9, kF64 = 10,
  kExt = 11, kC32 = 12, kC64 = 13, kCExt = 14, kStr = 15, kBool = 16, kHdl = 17, kEmptyClust = 18, kArr = 19,
  kBoolArr = 21, kArr2 = 23, kIndexed = 24, kStrArr = 25, kExtArr = 26, kF64Arr2 = 27, kBytes = 28, kPath = 31,
  kFileRef = 35, kI32Arr = 42, kI16Arr = 44, kErr = 80, kSelMode = 81, kOpenMode = 82, kDenyMode = 83,
  kPosMode = 84, kDateMode = 85, kNetRef = 89, kInstrRef = 90, kHelpOp = 94, kVariant = 100, kAutoRef = 101,
  kTcpMode = 107, kMenuRef = 111, kIviRef = 127
};

// Slot flag bits.
enum : uint8_t {
  // Emphasis takes two bits: kSlotRequired, kSlotRecommended, or neither for an optional input.
  // The lists below also pass sums of these bits as plain numbers: 0x21 is output plus
  // recommended, 0x25 adds kSlotParm17, 0x22 is recommended plus kSlotParm16, and 0x1A is required
  // plus kSlotParm16 and kSlotParm18.
  kSlotOutput = 0x01, kSlotParm16 = 0x02, kSlotParm17 = 0x04, kSlotParm18 = 0x08, kSlotRequired = 0x10,
  kSlotRecommended = 0x20, kSlotEmpty = 0x80
};

// The position of a SlotDef in its list is its connector slot number, so it is not stored here.
// The struct has no field for a default value either.
struct SlotDef {
  // Where a list sets ip, it does so on an output, and the value is the one-based place, counting
  // used slots only, of an input of the same type. In kTcpRead the 5 on error out means error in,
  // the fifth used slot although it stands in slot 8. Adding or removing a used slot ahead of that
  // input means changing ip as well.
  uint8_t ip, stdType, checkClass, flags;
  const char *name;
};

// An output: required-looking (emphasis class 0 on outputs is not used).
constexpr SlotDef O(uint8_t std, const char *name, uint8_t ip = 0, uint8_t flags = 0x21) {
  // The check class is fixed at 0. Flags that a caller passes replace the default 0x21 whole, so
  // they must contain kSlotOutput themselves, as 0x25 and 0x01 do; without that bit the slot would
  // read as an input.
  return {ip, std, 0, flags, name};
}
// An input of the given check class and emphasis (required by default).
constexpr SlotDef I(uint8_t std, uint8_t check, const char *name, uint8_t flags = 0x10, uint8_t ip = 0) {
  // Nothing marks an input except the missing kSlotOutput bit. Passed flags replace the default,
  // which is why 0x12 and 0x1A both repeat 0x10 to keep the input required.
  return {ip, std, check, flags, name};
}
// Inputs of the three emphasis classes.
constexpr SlotDef R(uint8_t std, uint8_t check, const char *name) { return I(std, check, name, 0x20); }
// Optional is the absence of both emphasis bits. As an input has no output bit either, the flags
// come to 0, so a flags value of 0 is a real terminal and must not be read as an unused slot,
// which has 0x80.
constexpr SlotDef Opt(uint8_t std, uint8_t check, const char *name) { return I(std, check, name, 0x00); }
// The error cluster in and out.
constexpr SlotDef ErrIn(uint8_t flags = 0x22) { return {0, kErr, 0, flags, "error in (no error)"}; }
// ip is the first parameter here but the third in O. ErrOut(4) in kOpen names error in, the fourth
// slot there; ErrOut(5, 0x01) in kTcpRead also drops the recommended bit from the default flags.
constexpr SlotDef ErrOut(uint8_t ip = 0, uint8_t flags = 0x21) { return {ip, kErr, 0, flags, "error out"}; }
// Holds a slot number open so that the terminals after it keep their positions. It counts towards
// ListDef::count, and thus towards the choice of pane, but not towards the places that ip refers
// to. kDelMenu and kTcpRead use it.
constexpr SlotDef X = {0, 0, 0, kSlotEmpty, ""};

// Points at one of the constexpr arrays below, which live as long as the program, so a row owns
// nothing and nothing is freed. count includes unused slots: kDelMenu counts 10 though it has 6
// terminals.
struct ListDef {
  const SlotDef *slots;
  uint8_t count;
};

// Rows may share a terminal list, so an edit to a list changes each row that names it: kUnary
// alone serves 35 rows. To change one of them, give that row a list of its own.
struct RowDef {
  // Within a group, number counts up from 0 in table order. The table index also depends on the
  // groups placed before: group 6 follows the 92 rows of group 1 and the 28 of group 2, so its
  // number 0 has index 120.
  uint8_t group, number;
  // PrimMarkForConversion chooses its rule by this value, not by index or code, so a changed resID
  // moves the row to another conversion rule or to none.
  int16_t resID;
  const char *code;  // up to four characters; blanks are added
  uint16_t flags;
  ListDef terms;
  const char *name;
};

// ---- Terminal lists ----
// Slot order is the connector's: outputs usually first, then inputs.

// Arithmetic and comparison.
inline constexpr SlotDef kUnary[] = {O(kExt, "result"), I(kExt, 1, "x")};
// The slots have the same types as those of kTest0; just the output's name differs. Names are part
// of the list, so a different name takes a separate array. kEq0 serves EQ0, and kTest0 serves the
// other five zero tests and NAN.
inline constexpr SlotDef kEq0[] = {O(kBool, "x = 0?"), I(kExt, 1, "x")};
inline constexpr SlotDef kTest0[] = {O(kBool, "test?"), I(kExt, 1, "x")};
inline constexpr SlotDef kAnyTest[] = {O(kBool, "empty?"), I(kStr, 1, "value")};
// One string-typed input stands for the character, since the type indices above have no character
// type.
inline constexpr SlotDef kCharTest[] = {O(kBool, "test?"), I(kStr, 1, "char")};
inline constexpr SlotDef kNot[] = {O(kBool, "not x"), I(kBool, 1, "x")};
// The fourteen lists from here to kToCExt differ in their output type alone. The input is declared
// kExt with check class 2 in all of them, so the target type can be read only from slot 0.
inline constexpr SlotDef kToI8[] = {O(kI8, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToI16[] = {O(kI16, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToI32[] = {O(kI32, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToI64[] = {O(kI64, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToU8[] = {O(kU8, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToU16[] = {O(kU16, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToU32[] = {O(kU32, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToU64[] = {O(kU64, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToF32[] = {O(kF32, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToF64[] = {O(kF64, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToExt[] = {O(kExt, "number"), I(kExt, 2, "x")};
// The type index is named for the size of one part, the row code for the whole number: the row
// with code C64 uses kToC32, C128 uses kToC64 and C192 uses kToCExt. Matching lists to rows by the
// digits would give the wrong precision.
inline constexpr SlotDef kToC32[] = {O(kC32, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToC64[] = {O(kC64, "number"), I(kExt, 2, "x")};
inline constexpr SlotDef kToCExt[] = {O(kCExt, "number"), I(kExt, 2, "x")};
// Two outputs come first and push x to slot 2. Code that looks for the first input must therefore
// test kSlotOutput and not assume slot 1.
inline constexpr SlotDef kSinCos[] = {O(kExt, "sin(x)"), O(kExt, "cos(x)"), I(kExt, 3, "x")};
inline constexpr SlotDef kMantExp[] = {O(kExt, "mantissa"), O(kExt, "exponent"), I(kExt, 3, "number")};
// The outputs run r, theta, while the inputs of the opposite function, kFromPolar, run theta, r.
// Wiring the two back to back by order would swap the parts.
inline constexpr SlotDef kToPolar[] = {O(kExt, "r"), O(kExt, "theta"), I(kCExt, 2, "x + iy")};
inline constexpr SlotDef kToReIm[] = {O(kExt, "x"), O(kExt, "y"), I(kCExt, 2, "x + iy")};
// The output's ip of 2 names the value input, the second slot, and the input's 0x12 is required
// plus kSlotParm16. Both slots are kIndexed, the type whose element names stand in kIndexedNames.
inline constexpr SlotDef kSwab[] = {O(kIndexed, "swapped value", 2), I(kIndexed, 1, "value", 0x12)};
inline constexpr SlotDef kCase[] = {O(kStr, "converted string"), I(kStr, 1, "string")};
// The optional width stands in slot 1, ahead of the required number in slot 2. Decimal,
// hexadecimal and octal share the list. The width is kI16 here but kI32 in kToFrac.
inline constexpr SlotDef kToDec[] = {O(kStr, "string"), Opt(kI16, 3, "width"), I(kI32, 1, "number")};
// Used by the rows with resIDs 1505, 1506 and 1183. PrimMarkForConversion marks nodes of these
// whenever their VI is older than the load engine, together with those that use kFromFrac and
// kFormat.
inline constexpr SlotDef kToFrac[] = {O(kStr, "string"), Opt(kI32, 3, "width"), Opt(kI32, 3, "precision"),
                                      I(kExt, 1, "number")};
// The offset comes before the number in the outputs. It lets a caller go on scanning: the value
// from slot 0 can be wired to the offset input of the next call on the same string.
inline constexpr SlotDef kFromNum[] = {O(kI32, "offset past number"), O(kI32, "number"), I(kStr, 0, "string"),
                                       Opt(kI32, 3, "offset"), Opt(kI32, 1, "default")};
// Same slots as kFromNum, with number and default both changed to kExt. The two types belong
// together, since default stands in for number.
inline constexpr SlotDef kFromFrac[] = {O(kI32, "offset past number"), O(kExt, "number"), I(kStr, 0, "string"),
                                        Opt(kI32, 3, "offset"), Opt(kExt, 1, "default")};
inline constexpr SlotDef kBoolTo01[] = {O(kI16, "0, 1"), I(kBool, 1, "boolean")};
inline constexpr SlotDef kStrLen[] = {O(kI32, "length"), I(kStr, 1, "string")};
inline constexpr SlotDef kStrOp[] = {O(kStr, "string out"), I(kStr, 1, "string")};
// The (F) is part of the name's text, as in other names with a value in parentheses. SlotDef
// stores no default, so changing the text changes what is displayed and not what an unwired input
// yields.
inline constexpr SlotDef kCleanup[] = {O(kStr, "cleaned string"), I(kStr, 1, "string"),
                                       Opt(kBool, 0, "keep end of line (F)")};
// The input has check class 0, as has each kPath input in these lists; the opposite direction is
// kStrToPath.
inline constexpr SlotDef kPathToStr[] = {O(kStr, "string"), I(kPath, 0, "path")};
inline constexpr SlotDef kStrToPath[] = {O(kPath, "path"), I(kStr, 0, "string")};
// Each kFileRef input in these lists has check class 7. A new file function should follow the same
// pairing.
inline constexpr SlotDef kRefToPath[] = {O(kPath, "path"), I(kFileRef, 7, "refnum")};
// A tag has no type index of its own: both this list and kTagToStr have kStr on either side, so
// the types alone cannot tell a tag from a plain string.
inline constexpr SlotDef kStrToTag[] = {O(kStr, "tag"), I(kStr, 0, "string")};
inline constexpr SlotDef kTagToStr[] = {O(kStr, "string"), I(kStr, 0, "tag")};

// The two-input functions take their first operand (x) from slot 2 and
// their second (y) from slot 1.
inline constexpr SlotDef kBinary[] = {O(kExt, "result"), I(kExt, 1, "y"), I(kExt, 1, "x")};
// Here x is in slot 1 and n in slot 2, the reverse of kBinary. With x = 3 and n = 4 the output's
// formula gives 3 * 16 = 48; reading the slots the other way round would give 4 * 8 = 32.
inline constexpr SlotDef kScale[] = {O(kExt, "x * 2^n"), I(kExt, 1, "x"), I(kExt, 1, "n")};
// The base x is in slot 1 and y in slot 2, again not the order of kBinary. By the output's name, x
// = 2 and y = 8 give 3, while swapped slots would give one third.
inline constexpr SlotDef kLogBase[] = {O(kExt, "log_x(y)"), I(kExt, 1, "x"), I(kExt, 1, "y")};
// The base is in slot 2 and the exponent in slot 1, so this list does follow kBinary: x = 2 and y
// = 3 give 8, not 9.
inline constexpr SlotDef kPower[] = {O(kExt, "x^y"), I(kExt, 1, "y"), I(kExt, 1, "x")};
// Seven rows share this list. Six of them give the same result with x and y swapped, but IMPL does
// not, so the slot order matters even among the logic functions.
inline constexpr SlotDef kLogic[] = {O(kBool, "result"), I(kBool, 1, "y"), I(kBool, 1, "x")};
// Equal and not equal are symmetric; the four ordered comparisons depend on x coming from slot 2.
// With 5 in slot 2 and 3 in slot 1, GT tests 5 > 3.
inline constexpr SlotDef kCompare[] = {O(kBool, "result?"), I(kExt, 1, "y"), I(kExt, 1, "x")};
// The value to shift, x, is in slot 1 with check class 8, and the count y in slot 2 with class 3,
// so the two inputs are not interchangeable although both are kI32.
inline constexpr SlotDef kShift[] = {O(kI32, "shifted"), I(kI32, 8, "x"), I(kI32, 3, "y")};
// The name follows the usual atan2(y, x) argument order, but slot 1 holds x and slot 2 holds y.
// Slot 2 is thus the first argument, as it is the first operand elsewhere.
inline constexpr SlotDef kAtan2[] = {O(kExt, "atan2(y, x)"), I(kExt, 3, "x"), I(kExt, 3, "y")};
// theta is in slot 1 and r in slot 2, so r is the first operand by the slot rule above. kFromReIm
// does the same with y and x.
inline constexpr SlotDef kFromPolar[] = {O(kCExt, "x + iy"), I(kExt, 3, "theta"), I(kExt, 3, "r")};
inline constexpr SlotDef kFromReIm[] = {O(kCExt, "x + iy"), I(kExt, 3, "y"), I(kExt, 3, "x")};
// With two outputs the operands move up one: y is in slot 2 and x in slot 3. The names fix the
// rounding: for x = -7 and y = 2 the quotient is floor(-3.5) = -4 and the remainder -7 - 2 * -4 =
// 1, so a nonzero remainder takes the sign of y.
inline constexpr SlotDef kQuotRem[] = {O(kExt, "floor(x / y)"), O(kExt, "x - y * floor(x / y)"), I(kExt, 3, "y"),
                                       I(kExt, 3, "x")};
// The low half is in slot 1 and the high half in slot 2. Two kU16 inputs fill the kU32 output
// exactly, so no bits are lost or left over.
inline constexpr SlotDef kJoin[] = {O(kU32, "joined"), I(kU16, 8, "lo"), I(kU16, 8, "hi")};
// One input, although its row is in group 2 with the two-input functions. The terminal count has
// to come from the list, not from the group.
inline constexpr SlotDef kUnitCast[] = {O(kExt, "number with unit"), I(kExt, 2, "number")};

// Conversion, data, strings and time.
inline constexpr SlotDef kBytesToNum[] = {O(kI32, "number"), I(kBytes, 4, "bytes")};
inline constexpr SlotDef kNumToBytes[] = {O(kBytes, "bytes"), I(kI32, 3, "number")};
// Flattening gives two results, the data and a type descriptor as an array of kI16. The input's
// 0x1A is required plus kSlotParm16 and kSlotParm18, the same flags as x in kTypeCast.
inline constexpr SlotDef kFlatten[] = {O(kStr, "data string"), O(kI16Arr, "type descriptor"),
                                       I(kVoid, 1, "anything", 0x1A)};
// The output's 0x25 adds kSlotParm17 to the default flags. Three lists use it, this one, kTypeCast
// and kFromVariant, and all three have a kVoid output and an input named type.
inline constexpr SlotDef kUnflatten[] = {O(kVoid, "value", 0, 0x25), I(kVoid, 1, "type"), I(kStr, 0, "binary string"),
                                         Opt(kI32, 3, "offset")};
inline constexpr SlotDef kToCluster[] = {O(kEmptyClust, "cluster"), I(kArr, 4, "array")};
// Check class 6 goes with a cluster that is itself the data, here and in kDateToSec. The
// kEmptyClust inputs that just give a datalog or byte stream type use class 1 instead.
inline constexpr SlotDef kToArray[] = {O(kArr, "array"), I(kEmptyClust, 6, "cluster")};
inline constexpr SlotDef kBytesToStr[] = {O(kStr, "string"), I(kBytes, 4, "unsigned byte array")};
inline constexpr SlotDef kStrToBytes[] = {O(kBytes, "unsigned byte array"), I(kStr, 0, "string")};
// x is required but type is only recommended, whereas kUnflatten and kFromVariant require their
// type input.
inline constexpr SlotDef kTypeCast[] = {O(kVoid, "*(type *) x", 0, 0x25), I(kVoid, 1, "x", 0x1A), R(kVoid, 1, "type")};
// Array Size takes arrays of any dimension count: its typing rule checks.
inline constexpr SlotDef kArraySize[] = {O(kI32, "size"), I(kArr, 1, "array")};
// No outputs: slot 0 is an optional input. Code that takes slot 0 for the result has to test
// kSlotOutput first; kPoke, kSetOcc and kDevWrite also start with an input.
inline constexpr SlotDef kStopIn[] = {Opt(kBool, 0, "stop? (T)")};
// A single output and no inputs. PaneForCount(1) gives pane 0, so the one slot covers the full
// height of the icon's right edge.
inline constexpr SlotDef kRandom[] = {O(kF64, "number (0-1)")};
// t is in slot 2 and f in slot 3, after the selector. Both are kVoid with check class 1; kSelStr
// has the same order with strings.
inline constexpr SlotDef kSelect[] = {O(kVoid, "s? t : f"), I(kBool, 0, "s"), I(kVoid, 1, "t"), I(kVoid, 1, "f")};
// A kU32 holds 4294967296 different values, which as milliseconds is about 49.7 days. Code that
// compares two readings has to allow for the count starting again at 0.
inline constexpr SlotDef kTick[] = {O(kU32, "millisecond timer value")};
inline constexpr SlotDef kSeconds[] = {O(kU32, "seconds since the epoch")};
// kDateToSec is the reverse: the kU32 output there matches the kU32 seconds here. Their rows, 1309
// and 1308, share one version bound in PrimMarkForConversion, so a change to one direction should
// be weighed for both.
inline constexpr SlotDef kSecToDate[] = {O(kEmptyClust, "date time rec"), I(kU32, 8, "seconds")};
inline constexpr SlotDef kDateToSec[] = {O(kU32, "seconds"), I(kEmptyClust, 6, "date time rec")};
// Both strings are outputs of one node, and all three inputs are optional. The format is a
// kDateMode value rather than a plain number.
inline constexpr SlotDef kDateString[] = {O(kStr, "date string"), O(kStr, "time string"), Opt(kU32, 8, "seconds"),
                                          Opt(kBool, 0, "want seconds? (F)"), Opt(kDateMode, 0, "date format")};
// Handles here, and addresses in kPeek and kPoke, travel as kI32, so none of these terminals can
// carry more than 32 bits.
inline constexpr SlotDef kNewHandle[] = {O(kI32, "handle"), I(kI32, 3, "size")};
inline constexpr SlotDef kPeek[] = {O(kI32, "value"), I(kI32, 3, "address")};
// Nothing comes out, so the node has no output through which a later one could be made to wait for
// it. The address is in slot 0 and the value in slot 1.
inline constexpr SlotDef kPoke[] = {I(kI32, 3, "address"), I(kI32, 3, "value")};
// The carry goes through the node: carry out in slot 1 can feed carry in of the next rotate, which
// is how a value wider than one operand can be rotated in steps.
inline constexpr SlotDef kRotate[] = {O(kI32, "rotated"), O(kBool, "carry out"), I(kI32, 8, "value"),
                                      Opt(kBool, 0, "carry in")};
inline constexpr SlotDef kSubset[] = {O(kStr, "substring"), I(kStr, 0, "string"), Opt(kI32, 3, "offset"),
                                      Opt(kI32, 3, "length")};
// The second output holds the match together with what follows it, unlike kMatch, which gives the
// match and the rest separately.
inline constexpr SlotDef kSplit[] = {O(kStr, "substring before match"), O(kStr, "match + rest of string"),
                                     O(kI32, "offset of match"), I(kStr, 0, "string"), I(kStr, 0, "search string"),
                                     Opt(kI32, 3, "offset")};
// Used by two rows, IDXC and IDXs, which thus have identical terminals. A change made for one
// reaches the other; kSelStr is shared by SELC and SELs in the same way.
inline constexpr SlotDef kIndexStr[] = {O(kStr, "string"), I(kStrArr, 4, "string array"), I(kI32, 3, "index")};
inline constexpr SlotDef kSelStr[] = {O(kStr, "selected string"), I(kBool, 0, "selector"),
                                      I(kStr, 0, "true string"), I(kStr, 0, "false string")};
// The optional initial string stands between the two required inputs, so number is in slot 3. The
// rows FMTC and FMTs, resIDs 1512 and 1534, are marked for conversion whenever the VI is older
// than the load engine.
inline constexpr SlotDef kFormat[] = {O(kStr, "resulting string"), I(kStr, 0, "format string"),
                                      Opt(kStr, 0, "initial string"), I(kExt, 2, "number")};
inline constexpr SlotDef kLine[] = {O(kStr, "line"), I(kStr, 0, "multi-line string"), Opt(kI32, 3, "line index")};
// Five slots. PrimMarkForConversion recognises an older node of resID 1539 by its having 4
// terminals, so a list cut back to four would look like the old form.
inline constexpr SlotDef kToArraySS[] = {O(kF64Arr2, "array"), Opt(kStr, 0, "format string"),
                                         I(kStr, 0, "spreadsheet string"), Opt(kStr, 0, "delimiter (tab)"),
                                         Opt(kF64Arr2, 5, "array type")};
// Four slots, where the older node of resID 1540 had 3. The array input has check class 5, as the
// other two-dimensional inputs in these lists have.
inline constexpr SlotDef kFromArraySS[] = {O(kStr, "spreadsheet string"), Opt(kStr, 0, "format string"),
                                           I(kF64Arr2, 5, "array"), Opt(kStr, 0, "delimiter (tab)")};
// Four outputs and three inputs make seven slots, and PaneForCount(7) is pane 24, not the next
// number after the pane for six.
inline constexpr SlotDef kMatch[] = {O(kStr, "before substring"), O(kStr, "match substring"),
                                     O(kStr, "after substring"), O(kI32, "offset past match"), I(kStr, 0, "string"),
                                     I(kStr, 0, "regular expression"), Opt(kI32, 3, "offset")};
// The inputs run upper limit, x, lower limit, so the value tested is the middle one, in slot 3.
// Swapping slots 2 and 4 would exchange the limits.
inline constexpr SlotDef kInRange[] = {O(kExt, "coerced(x)"), O(kBool, "in range?"), I(kExt, 2, "upper limit"),
                                       I(kExt, 2, "x"), I(kExt, 2, "lower limit")};
// The sum of the two outputs does not depend on input order, but y still precedes x as in kBinary,
// so x is in slot 3 here because two outputs come first.
inline constexpr SlotDef kMaxMin[] = {O(kExt, "max(x, y)"), O(kExt, "min(x, y)"), I(kExt, 2, "y"), I(kExt, 2, "x")};
inline constexpr SlotDef kNewOcc[] = {O(kHdl, "occurrence")};
// An occurrence travels as kHdl from kNewOcc to this list and to kSetOcc. The result is true on a
// timeout, so false is the case where the wait ended before the time was up.
inline constexpr SlotDef kWaitOcc[] = {O(kBool, "timed out"), I(kHdl, 0, "occurrence"),
                                       Opt(kI32, 3, "ms timeout (-1)"), Opt(kBool, 0, "ignore previous (F)")};
inline constexpr SlotDef kSetOcc[] = {I(kHdl, 0, "occurrence")};
// Error out is in slot 0 and error in in the last slot, which lets calls be chained through the
// cluster. The path is required while the tag is just recommended.
inline constexpr SlotDef kSetHelp[] = {ErrOut(), I(kPath, 0, "help path"), R(kStr, 0, "help tag"), ErrIn()};
inline constexpr SlotDef kGetHelp[] = {ErrOut(), O(kPath, "help path"), O(kStr, "help tag"), ErrIn()};
// The operation has its own type, kHelpOp, and comes first among the inputs. The path is required
// whatever the operation is.
inline constexpr SlotDef kCtlHelp[] = {ErrOut(), I(kHelpOp, 0, "operation"), I(kPath, 0, "help path"),
                                       R(kStr, 0, "key"), ErrIn()};
inline constexpr SlotDef kCallChain[] = {O(kStrArr, "call chain")};
inline constexpr SlotDef kToVariant[] = {O(kVariant, "variant"), I(kVoid, 1, "anything")};
// Two required inputs: the variant holds the data, and type, a kVoid, says what to read it as.
// Going the other way, kToVariant needs no type input.
inline constexpr SlotDef kFromVariant[] = {O(kVoid, "data", 0, 0x25), I(kVariant, 0, "variant"), I(kVoid, 1, "type")};
inline constexpr SlotDef kFmtTime[] = {O(kStr, "time string"), Opt(kStr, 0, "time format string"),
                                       Opt(kU32, 8, "seconds")};
inline constexpr SlotDef kTickStr[] = {O(kStr, "elapsed time string"), I(kU32, 8, "milliseconds")};
inline constexpr SlotDef kCurMenu[] = {O(kMenuRef, "menubar out")};
// The menubar goes in and comes out again, so menu calls can be put in order by wiring it from one
// to the next. The first reference can come from kCurMenu.
inline constexpr SlotDef kGetMenu[] = {ErrOut(), O(kStr, "item tag"), O(kMenuRef, "menubar out"),
                                       I(kMenuRef, 0, "menubar"), Opt(kI32, 3, "ms timeout (-1)"),
                                       Opt(kBool, 0, "block menu (F)"), ErrIn()};
// One terminal list covers switching on and off: the boolean decides, so there is no second row
// for disabling.
inline constexpr SlotDef kTrackMenu[] = {ErrOut(), O(kMenuRef, "menubar out"), I(kMenuRef, 0, "menubar"),
                                         Opt(kBool, 0, "enable (T)"), ErrIn()};
// The tags come back as an array in slot 1, one output for all inserted items, while the place to
// insert is given by a single string, item after.
inline constexpr SlotDef kInsMenu[] = {ErrOut(), O(kStrArr, "item tags out"), O(kMenuRef, "menubar out"),
                                       I(kMenuRef, 0, "menubar"), R(kStr, 0, "menu tag"), R(kStrArr, 4, "items"),
                                       Opt(kStr, 0, "item after"), ErrIn()};
// Four unused slots keep the terminals at fixed places on the ten-slot pane 14. Counting used
// slots, error in is third and menubar sixth, which are the ip values 3 and 6, although they stand
// in slots 6 and 9.
inline constexpr SlotDef kDelMenu[] = {ErrOut(3), X, X, O(kMenuRef, "menubar out", 6), X, X, ErrIn(),
                                       R(kStr, 1, "menu tag"), R(kStr, 1, "items"), I(kMenuRef, 0, "menubar")};
// What is an output here, item name and enabled, becomes an optional input in kSetMenuInfo, so a
// value read with one can be wired to the other.
inline constexpr SlotDef kMenuInfo[] = {ErrOut(), O(kStr, "item name"), O(kBool, "enabled"), O(kMenuRef, "menubar out"),
                                        I(kMenuRef, 0, "menubar"), R(kStr, 0, "item tag"), ErrIn()};
// Name and enabled are optional, so a caller can wire just the one to be changed.
inline constexpr SlotDef kSetMenuInfo[] = {ErrOut(), O(kMenuRef, "menubar out"), I(kMenuRef, 0, "menubar"),
                                           R(kStr, 0, "item tag"), Opt(kStr, 0, "item name"),
                                           Opt(kBool, 0, "enabled"), ErrIn()};
inline constexpr SlotDef kMenuShortcut[] = {ErrOut(), O(kStr, "item tag"), O(kMenuRef, "menubar out"),
                                            I(kMenuRef, 0, "menubar"), R(kStr, 0, "shortcut"), ErrIn()};

// Files and paths.
inline constexpr SlotDef kNewFolder[] = {ErrOut(), O(kPath, "new path"), ErrIn(), I(kPath, 0, "path"),
                                         Opt(kI32, 3, "permissions"), Opt(kStr, 0, "group")};
// The inputs come first here: the outputs are in slots 5 and 6, with refnum ahead of error out.
// The ip of 4 on error out is the place of error in, which is in slot 3.
inline constexpr SlotDef kOpen[] = {I(kPath, 0, "file path"),     R(kOpenMode, 0, "open mode"),
                                    Opt(kDenyMode, 0, "deny mode"), ErrIn(),
                                    Opt(kEmptyClust, 1, "datalog type"), O(kFileRef, "refnum"),
                                    ErrOut(4)};
// Nine slots, which PaneForCount maps to pane 7. Apart from the path and the error cluster, each
// input is optional, among them the overwrite switch.
inline constexpr SlotDef kNewFile[] = {ErrOut(),
                                       O(kFileRef, "refnum"),
                                       I(kPath, 0, "file path"),
                                       Opt(kI32, 3, "permissions"),
                                       Opt(kStr, 0, "group"),
                                       ErrIn(),
                                       Opt(kDenyMode, 0, "deny mode"),
                                       Opt(kEmptyClust, 1, "datalog type"),
                                       Opt(kBool, 0, "overwrite (F)")};
// A path comes out instead of a refnum, so the refnum chain that runs through kFlush, kRead and
// kWrite ends here.
inline constexpr SlotDef kClose[] = {ErrOut(), O(kPath, "file path"), ErrIn(), I(kFileRef, 7, "refnum")};
// The refnum is handed on as dup refnum. Wiring that output to the next file function fixes the
// order in which the two run.
inline constexpr SlotDef kFlush[] = {ErrOut(), O(kFileRef, "dup refnum"), ErrIn(), I(kFileRef, 7, "refnum")};
// Twelve slots, the full pane 15. The ip of 9 on error out and 12 on dup refnum are the one-based
// places of error in (slot 8) and refnum (slot 11). Both must be changed if a slot is inserted
// before those inputs.
inline constexpr SlotDef kRead[] = {ErrOut(9),
                                    O(kI32, "offset"),
                                    O(kEmptyClust, "data"),
                                    O(kFileRef, "dup refnum", 12),
                                    Opt(kEmptyClust, 1, "byte stream type"),
                                    Opt(kBool, 0, "header (F)"),
                                    R(kI32, 1, "count"),
                                    Opt(kBool, 0, "convert eol (F)"),
                                    ErrIn(),
                                    R(kI32, 0, "pos offset (0)"),
                                    R(kPosMode, 0, "pos mode"),
                                    I(kFileRef, 7, "refnum")};
// The inputs end refnum, pos mode, pos offset, the reverse of the end of kRead. Code serving both
// has to keep a slot number for each list and cannot use one set for reading and writing.
inline constexpr SlotDef kWrite[] = {ErrOut(),
                                     O(kFileRef, "dup refnum"),
                                     O(kI32, "offset"),
                                     I(kVoid, 1, "data"),
                                     Opt(kBool, 0, "header (F)"),
                                     Opt(kBool, 0, "convert eol (F)"),
                                     ErrIn(),
                                     I(kFileRef, 7, "refnum"),
                                     R(kPosMode, 0, "pos mode"),
                                     R(kI32, 0, "pos offset (0)")};
// The input is called offset in to keep it apart from the offset output in slot 2. The pos mode
// says what the offset is counted from.
inline constexpr SlotDef kSeek[] = {ErrOut(),         O(kFileRef, "dup refnum"),   O(kI32, "offset"), ErrIn(),
                                    I(kFileRef, 7, "refnum"), R(kPosMode, 0, "pos mode"), Opt(kI32, 3, "offset in")};
// Slot for slot the types and check classes are those of kSeek, so the two can be handled alike;
// only the names in slots 2 and 6 differ.
inline constexpr SlotDef kEof[] = {ErrOut(),         O(kFileRef, "dup refnum"),   O(kI32, "end of file"), ErrIn(),
                                   I(kFileRef, 7, "refnum"), R(kPosMode, 0, "pos mode"), Opt(kI32, 3, "offset")};
// The boolean in the last slot turns the same node into an unlock, so locking and unlocking a
// range are told apart by that input and not by the row.
inline constexpr SlotDef kLock[] = {ErrOut(),
                                    O(kFileRef, "dup refnum"),
                                    Opt(kI32, 3, "start"),
                                    Opt(kI32, 3, "count"),
                                    ErrIn(),
                                    I(kFileRef, 7, "refnum"),
                                    R(kPosMode, 0, "pos mode"),
                                    Opt(kBool, 0, "unlock (F)")};
// Reading and writing in one node: owner, group and permissions come out, and the boolean set
// decides whether the three new values go in. That is why all the new values are optional.
inline constexpr SlotDef kAccess[] = {ErrOut(),         O(kStr, "owner"),        O(kStr, "group"),
                                      O(kI32, "permissions"), ErrIn(),            I(kPath, 0, "path"),
                                      Opt(kBool, 0, "set (F)"), Opt(kStr, 0, "new owner"), Opt(kStr, 0, "new group"),
                                      Opt(kI32, 3, "new permissions")};
// An output follows the inputs: directory is in slot 6. size is a kI32 and cannot exceed
// 2147483647, where the sizes in kVolInfo are kExt.
inline constexpr SlotDef kFileInfo[] = {ErrOut(),      O(kI32, "size"), O(kU32, "last modified"), ErrIn(),
                                        I(kPath, 0, "path"), Opt(kBool, 0, "resolve aliases (T)"),
                                        O(kBool, "directory")};
// size and free are kExt and not kI32, so they can state volumes beyond 2147483647, the largest
// kI32. A sector size fits a kI32.
inline constexpr SlotDef kVolInfo[] = {ErrOut(),          O(kExt, "size"),      O(kExt, "free"),
                                       O(kI32, "sector size"), O(kPath, "volume path"), ErrIn(),
                                       I(kPath, 0, "path")};
// Shared by MOVE and COPY. Source is in slot 3 and target in slot 4, both required kPath inputs of
// the same class, so no type check would notice them being swapped.
inline constexpr SlotDef kMove[] = {ErrOut(), O(kPath, "new path"), ErrIn(), I(kPath, 0, "source path"),
                                    I(kPath, 0, "target path")};
inline constexpr SlotDef kDelete[] = {ErrOut(), O(kPath, "path out"), ErrIn(), I(kPath, 0, "path")};
// Files and folders come back in two separate arrays, so a caller needs no further test to tell
// them apart. The datalog type is an optional input, as in kOpen.
inline constexpr SlotDef kList[] = {ErrOut(),
                                    O(kStrArr, "filenames"),
                                    O(kStrArr, "folder names"),
                                    Opt(kStr, 0, "pattern"),
                                    ErrIn(),
                                    I(kPath, 0, "path"),
                                    Opt(kEmptyClust, 1, "datalog type"),
                                    Opt(kBool, 0, "resolve aliases (T)")};
inline constexpr SlotDef kBuildPath[] = {O(kPath, "appended path"), I(kPath, 0, "base path"),
                                         I(kStr, 0, "name or relative path")};
// Opposite to kBuildPath: stripped path and name from here can be wired to base path and name or
// relative path there.
inline constexpr SlotDef kStripPath[] = {O(kPath, "stripped path"), O(kStr, "name"), I(kPath, 0, "path")};
inline constexpr SlotDef kPathType[] = {O(kI32, "type"), I(kPath, 0, "path")};
// The boolean is needed because an array of strings does not show whether the path it spells is
// relative; kPathToArr gives the same fact back as an output.
inline constexpr SlotDef kArrToPath[] = {O(kPath, "path"), I(kStrArr, 4, "array of strings"),
                                         Opt(kBool, 0, "relative (F)")};
inline constexpr SlotDef kPathToArr[] = {O(kStrArr, "array of strings"), O(kBool, "relative"), I(kPath, 0, "path")};
// Four rows use this list: VILB, VIFL, HOME and TMPD. They have no input, so just the row tells
// the engine which path is wanted.
inline constexpr SlotDef kFolder[] = {O(kPath, "path")};
// With one button the result has nothing to tell, hence the output named true; in kDialog2 the
// output says which button was pressed.
inline constexpr SlotDef kDialog1[] = {O(kBool, "true"), I(kStr, 0, "message"), Opt(kStr, 0, "button name (\"OK\")")};
inline constexpr SlotDef kDialog2[] = {O(kBool, "T button?"), I(kStr, 0, "message"), Opt(kStr, 0, "T button name"),
                                       Opt(kStr, 0, "F button name")};
// Shared by WAIT and WATI, so the terminals do not show which kind of wait it is. The output is a
// timer value like that of kTick, not the time waited.
inline constexpr SlotDef kWait[] = {O(kU32, "millisecond timer value"), I(kU32, 8, "milliseconds to wait")};
// The device refnum is a plain kI32 with check class 3 in the lists that take it, not a kFileRef,
// so the types do not stop another number being wired in its place.
inline constexpr SlotDef kDevOpen[] = {O(kI32, "refnum"), I(kStr, 0, "device name")};
inline constexpr SlotDef kDevRead[] = {O(kStr, "data"), I(kI32, 3, "refnum"), I(kI32, 3, "count")};
// Both slots are inputs. A write reports nothing back through its terminals, neither an error
// cluster nor a count.
inline constexpr SlotDef kDevWrite[] = {I(kI32, 3, "refnum"), I(kStr, 0, "data")};
inline constexpr SlotDef kDevClose[] = {O(kI32, "result"), I(kI32, 3, "refnum")};
// The outputs are in slots 0, 1 and 6, around the four inputs. cancelled is a separate output, so
// a caller need not judge by the path whether the user backed out.
inline constexpr SlotDef kFileDialog[] = {O(kPath, "path"),         O(kBool, "exists"),
                                          R(kSelMode, 0, "select mode"), Opt(kStr, 0, "prompt"),
                                          Opt(kStr, 0, "default name"), Opt(kStr, 0, "pattern"),
                                          O(kBool, "cancelled")};
// Like kAccess, one node that reads and can also write: the boolean set decides whether new type
// and new creator are used.
inline constexpr SlotDef kTypeCreator[] = {ErrOut(),         O(kStr, "type"), O(kStr, "creator"), ErrIn(),
                                           Opt(kBool, 0, "set (F)"), I(kPath, 0, "path"),
                                           Opt(kStr, 0, "new type"), Opt(kStr, 0, "new creator")};

// Instrument sessions: the session and the error cluster through every
// function.
inline constexpr SlotDef kInstrOpen[] = {O(kInstrRef, "session out"), ErrOut(), I(kStr, 0, "resource name"),
                                         ErrIn(), Opt(kI32, 3, "access mode"), Opt(kI32, 3, "timeout"),
                                         Opt(kInstrRef, 9, "session type")};
// No dup session comes out, so the chain of calls on a session ends here; the error cluster still
// goes on.
inline constexpr SlotDef kInstrClose[] = {ErrOut(), I(kInstrRef, 9, "session"), ErrIn()};
// The digit in kInstr4, kInstr5 and kInstr6 is the number of slots. With four, the session and the
// error cluster take all of them, leaving no value to pass.
inline constexpr SlotDef kInstr4[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"), ErrIn()};
// Seven rows share this list, and the last terminal has the general name value. A clearer name for
// one row needs a separate list, as kInstrAlloc shows.
inline constexpr SlotDef kInstr5[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"), ErrIn(),
                                      R(kI32, 3, "value")};
// The extra output in slot 2 pushes the session to slot 3, while it is in slot 2 in kInstr4 and
// kInstr5. Code that needs the session has to find it by type and the output bit, not by a fixed
// slot.
inline constexpr SlotDef kInstr6[] = {O(kInstrRef, "dup session"), ErrOut(), O(kI32, "value out"),
                                      I(kInstrRef, 9, "session"), ErrIn(), R(kI32, 3, "offset")};
// Out and Poke: the value written after the offset; Memory Allocate: the
// offset it answers for the size asked.
inline constexpr SlotDef kInstrOut[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"), ErrIn(),
                                        R(kI32, 3, "offset"), I(kI32, 3, "value")};
// The types and classes match kInstr6 throughout; the separate list exists for the names, since
// the offset is here the result and the size the input.
inline constexpr SlotDef kInstrAlloc[] = {O(kInstrRef, "dup session"), ErrOut(), O(kI32, "offset"),
                                          I(kInstrRef, 9, "session"), ErrIn(), R(kI32, 3, "size")};
// Move In and Move Out: the array of the width's elements.
inline constexpr SlotDef kInstrMoveIn8[] = {O(kInstrRef, "dup session"), ErrOut(), O(kBytes, "buffer"),
                                            I(kInstrRef, 9, "session"), ErrIn(), R(kI32, 3, "offset"),
                                            R(kI32, 3, "count")};
// There is no count terminal, unlike Move In, as the array wired in brings its own length. The
// buffer is also a required input in the last slot here, where Move In has it as an output in slot
// 2.
inline constexpr SlotDef kInstrMoveOut8[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"),
                                             ErrIn(), R(kI32, 3, "offset"), I(kBytes, 4, "buffer")};
// The three widths have the same seven slots and differ in the buffer's type: kBytes for 8 bits,
// kI16Arr for 16 and kI32Arr for 32. A change to one width usually belongs in all three.
inline constexpr SlotDef kInstrMoveIn16[] = {O(kInstrRef, "dup session"), ErrOut(), O(kI16Arr, "buffer"),
                                            I(kInstrRef, 9, "session"), ErrIn(), R(kI32, 3, "offset"),
                                            R(kI32, 3, "count")};
inline constexpr SlotDef kInstrMoveOut16[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"),
                                             ErrIn(), R(kI32, 3, "offset"), I(kI16Arr, 4, "buffer")};
inline constexpr SlotDef kInstrMoveIn32[] = {O(kInstrRef, "dup session"), ErrOut(), O(kI32Arr, "buffer"),
                                            I(kInstrRef, 9, "session"), ErrIn(), R(kI32, 3, "offset"),
                                            R(kI32, 3, "count")};
inline constexpr SlotDef kInstrMoveOut32[] = {O(kInstrRef, "dup session"), ErrOut(), I(kInstrRef, 9, "session"),
                                             ErrIn(), R(kI32, 3, "offset"), I(kI32Arr, 4, "buffer")};
// No session goes in or out: the search comes before a session is opened. The error cluster
// follows the two results and is in slot 2.
inline constexpr SlotDef kInstrFind[] = {O(kStrArr, "resource list"), O(kI32, "count"), ErrOut(),
                                         Opt(kStr, 0, "expression"), ErrIn()};
// Shared by VSD and VR2S, which have different row flags (3 and 2), so the common list does not
// mean the rows are treated alike. No session comes out.
inline constexpr SlotDef kInstrStatus[] = {O(kStr, "status description"), ErrOut(), I(kInstrRef, 9, "session"),
                                           ErrIn()};
// byte count asks and return count answers. They are separate terminals because a read may bring
// fewer bytes than were asked for.
inline constexpr SlotDef kInstrRead[] = {O(kInstrRef, "dup session"), O(kStr, "buffer"), O(kI32, "return count"),
                                         ErrOut(), I(kInstrRef, 9, "session"), R(kI32, 3, "byte count"), ErrIn()};
// No byte count goes in: the string carries its length. The error cluster is in slot 2, one
// earlier than in kInstrRead, since there is no buffer output.
inline constexpr SlotDef kInstrWrite[] = {O(kInstrRef, "dup session"), O(kI32, "return count"), ErrOut(),
                                          I(kInstrRef, 9, "session"), I(kStr, 0, "write buffer"), ErrIn()};
// The mapped address is a kI32, so 32 bits are all this terminal can carry. The row that undoes
// the mapping, VUMP, uses kInstr4 and takes the session alone.
inline constexpr SlotDef kInstrMap[] = {O(kInstrRef, "dup session"), O(kI32, "address"), ErrOut(),
                                        I(kInstrRef, 9, "session"), Opt(kI32, 3, "address space"),
                                        Opt(kI32, 3, "offset"), Opt(kI32, 3, "map size"), ErrIn()};
inline constexpr SlotDef kInstrWait[] = {O(kInstrRef, "dup session"), O(kI32, "event type out"), O(kI32, "context"),
                                         ErrOut(), I(kInstrRef, 9, "session"), R(kI32, 3, "event type"),
                                         Opt(kI32, 3, "timeout"), ErrIn(), Opt(kBool, 0, "timed out")};
// The access key comes out and the requested key goes in as an option, so a key obtained on one
// session can be wired to a lock on another.
inline constexpr SlotDef kInstrLock[] = {O(kInstrRef, "dup session"), O(kStr, "access key"), ErrOut(),
                                         I(kInstrRef, 9, "session"), Opt(kI32, 3, "lock type"),
                                         Opt(kI32, 3, "timeout"), Opt(kStr, 0, "requested key"), ErrIn()};
// Eleven slots, a count that no pane in kPanes has. PaneForCount falls to its default, pane 15
// with twelve slots, which leaves the last slot of the pane without a terminal.
inline constexpr SlotDef kInstrMove[] = {O(kInstrRef, "dup session"),
                                         ErrOut(),
                                         I(kInstrRef, 9, "session"),
                                         Opt(kI32, 3, "source space"),
                                         Opt(kI32, 3, "source offset"),
                                         Opt(kI32, 3, "source width"),
                                         Opt(kI32, 3, "destination space"),
                                         Opt(kI32, 3, "destination offset"),
                                         Opt(kI32, 3, "destination width"),
                                         R(kI32, 3, "length"),
                                         ErrIn()};
// The session type input has the same type and check class as the session that comes out, which is
// also how kInstrOpen pairs its last input with its session output.
inline constexpr SlotDef kIviOpen[] = {O(kIviRef, "IVI session"), I(kStr, 0, "logical name"),
                                       Opt(kIviRef, 12, "session type")};
// The result is a status number and not an error cluster, so this call cannot be chained through
// error in and error out as kInstrClose can.
inline constexpr SlotDef kIviClose[] = {O(kI32, "status"), I(kIviRef, 12, "IVI session")};

// Automation.
inline constexpr SlotDef kAutoOpen[] = {O(kAutoRef, "automation refnum"), ErrOut(), I(kAutoRef, 10, "refnum type"),
                                        Opt(kStr, 0, "machine name"), ErrIn()};
inline constexpr SlotDef kAutoClose[] = {ErrOut(), I(kAutoRef, 10, "automation refnum"), ErrIn()};
// Uses a status number instead of the error cluster, as kConnClose does. The class and connection
// inputs of these two lists are kAutoRef with check class 1, while kConnOptions and the automation
// lists use class 10.
inline constexpr SlotDef kConnOpen[] = {O(kAutoRef, "connection"), O(kI32, "status"), I(kStr, 0, "server"),
                                        I(kAutoRef, 1, "class"), Opt(kI32, 3, "timeout"), Opt(kStr, 0, "options"),
                                        Opt(kBool, 0, "reuse (F)")};
inline constexpr SlotDef kConnClose[] = {O(kI32, "status"), I(kAutoRef, 1, "connection")};
inline constexpr SlotDef kConnOptions[] = {O(kStr, "options"), I(kAutoRef, 10, "connection")};

// TCP.
inline constexpr SlotDef kIPToStr[] = {O(kStr, "name"), I(kU32, 8, "net address"), Opt(kBool, 0, "dot notation? (F)")};
// An address is a kU32, so it has room for IPv4 only. The other direction is kIPToStr, which has
// an extra switch for dot notation.
inline constexpr SlotDef kStrToIP[] = {O(kU32, "net address"), I(kStr, 0, "name")};
// Slot 4 takes a listener and slot 1 gives a connection, both of type kNetRef, so the type does
// not show which of the two a wire carries. The rows TCWL and TWAC share the list, but only TCWL's
// resID, 1712, has a conversion rule.
inline constexpr SlotDef kTcpWait[] = {ErrOut(), O(kNetRef, "connection ID"), O(kU32, "remote address"),
                                       O(kI32, "remote port"), I(kNetRef, 0, "listener ID"),
                                       Opt(kI32, 3, "timeout ms (-1)"), ErrIn()};
// Shared by closing and the two flush rows, so the ID also comes out of a close.
inline constexpr SlotDef kTcpClose[] = {ErrOut(), O(kNetRef, "connection ID out"), I(kNetRef, 0, "connection ID"),
                                        ErrIn()};
// bytes written is needed because a write can end early, for instance on its timeout, with part of
// the data sent. The default of 25000 is text in the name, just as in kTcpRead.
inline constexpr SlotDef kTcpWrite[] = {ErrOut(), O(kI32, "bytes written"), O(kNetRef, "connection ID out"),
                                        I(kNetRef, 0, "connection ID"), I(kStr, 1, "data out"),
                                        Opt(kI32, 3, "timeout ms (25000)"), ErrIn()};
// The port is a kI32, wide enough for the full range up to 65535, which a kI16 could not hold as a
// positive number.
inline constexpr SlotDef kTcpOpen[] = {ErrOut(), O(kNetRef, "connection ID"), I(kStr, 0, "address"),
                                       I(kI32, 3, "remote port"), Opt(kI32, 3, "timeout ms (60000)"), ErrIn()};
// Twelve slots with four unused, so pane 15 is used although there are 8 terminals. Counting used
// ones, error in is fifth and connection ID eighth, matching the ip values. All flags are given
// explicitly: the outputs and error in lack the recommended bit that they have elsewhere.
inline constexpr SlotDef kTcpRead[] = {ErrOut(5, 0x01), X, O(kStr, "data in", 0, 0x01),
                                       O(kNetRef, "connection ID out", 8, 0x01), X, X, X,
                                       Opt(kTcpMode, 0, "mode"), ErrIn(0x02),
                                       Opt(kI32, 0, "bytes to read"), Opt(kI32, 0, "timeout ms (25000)"),
                                       I(kNetRef, 0, "connection ID")};
// The listener ID has the same type, kNetRef, as a connection; it is meant for the first input of
// kTcpWait.
inline constexpr SlotDef kTcpListen[] = {ErrOut(), O(kNetRef, "listener ID"), I(kI32, 3, "port"),
                                         Opt(kI32, 3, "timeout ms (-1)"), ErrIn()};
// Shared by the rows for reading and writing. The connection ID is not handed on, unlike in the
// other calls on an open connection.
inline constexpr SlotDef kTcpFree[] = {ErrOut(), O(kI32, "count"), I(kNetRef, 0, "connection ID"), ErrIn()};

// Array functions.
inline constexpr SlotDef kArrUnary[] = {O(kArr, "array out"), I(kArr, 4, "array")};
// The array is in slot 1, as in kArrUnary, so PrimMarkForConversion can adjust terminals 0 and 1
// of resID 1906 in the same way as those of 1120 and 1900.
inline constexpr SlotDef kArrRotate[] = {O(kArr, "rotated array"), I(kArr, 4, "array"), I(kI32, 3, "n")};
// index is optional while the array is required. Both halves are kArr outputs in slots 0 and 1,
// the first part of the array first.
inline constexpr SlotDef kArrSplit[] = {O(kArr, "first subarray"), O(kArr, "second subarray"), I(kArr, 4, "array"),
                                        Opt(kI32, 3, "index")};
// Check class 5 goes with two-dimensional inputs here, where the one-dimensional lists use class
// 4. Array Size, with class 1, is the exception.
inline constexpr SlotDef kArr2D[] = {O(kArr2, "transposed array"), I(kArr2, 5, "2D array")};
// Element is kVoid, so the list itself does not tie its type to that of the array's elements. A
// start index lets a caller continue after a hit by wiring in the last result plus 1.
inline constexpr SlotDef kArrSearch[] = {O(kI32, "index of element"), I(kArr, 4, "1D array"), I(kVoid, 1, "element"),
                                         Opt(kI32, 3, "start index")};
// Serves both the sum and the product, which is why the output has the neutral name result.
inline constexpr SlotDef kArrReduce[] = {O(kExt, "result"), I(kArr, 4, "numeric array")};
inline constexpr SlotDef kArrBool[] = {O(kBool, "result"), I(kBoolArr, 4, "boolean array")};
// Takes a fractional index and gives a y value; kArrThresh goes the other way, from y to a
// fractional index. Either one's output has the type and meaning of the other's second input.
inline constexpr SlotDef kArrInterp[] = {O(kExt, "y value"), I(kExtArr, 4, "array of numbers"),
                                         I(kExt, 3, "fractional index")};
inline constexpr SlotDef kArrThresh[] = {O(kExt, "fractional index"), I(kExtArr, 4, "array of numbers"),
                                         I(kExt, 3, "threshold y"), Opt(kI32, 3, "start index")};
// Each value is followed by its index, so the outputs alternate between kExt and kI32, and the
// array is in slot 4.
inline constexpr SlotDef kArrMinMax[] = {O(kExt, "max value"), O(kI32, "max index"), O(kExt, "min value"),
                                         O(kI32, "min index"), I(kArr, 4, "array")};

// GPIB: the error cluster out in slot 0 and in in the last slot.
inline constexpr SlotDef kGpibWrite[] = {ErrOut(), I(kStr, 0, "address string"), I(kStr, 0, "data"),
                                         Opt(kI32, 3, "timeout ms"), Opt(kI32, 3, "mode"), ErrIn()};
// Data and status take slots 0 and 1, so error out is in slot 6, not in slot 0 as in the other
// GPIB lists. Error in still comes last.
inline constexpr SlotDef kGpibRead[] = {O(kStr, "data"),          O(kI32, "status"),
                                        I(kStr, 0, "address string"), Opt(kI32, 3, "mode"),
                                        I(kI32, 3, "byte count"), Opt(kI32, 3, "timeout ms"),
                                        ErrOut(),                 ErrIn()};
// Eight slots, giving pane 6. Of the inputs just the address string is required; the three
// switches are booleans whose names carry (T).
inline constexpr SlotDef kGpibInit[] = {ErrOut(),
                                        O(kI32, "status"),
                                        I(kStr, 0, "address string"),
                                        Opt(kBool, 0, "assert REN (T)"),
                                        Opt(kBool, 0, "system controller (T)"),
                                        Opt(kI32, 3, "bus address"),
                                        Opt(kBool, 0, "unaddress (T)"),
                                        ErrIn()};
inline constexpr SlotDef kGpib3[] = {ErrOut(), I(kStr, 0, "address string"), ErrIn()};
// The rows with numbers 0 to 9 of group 6 name their target by an address string, as here; those
// from 10 on take a board number instead. Seven rows share this list.
inline constexpr SlotDef kGpib4[] = {ErrOut(), O(kI32, "status"), I(kStr, 0, "address string"), ErrIn()};
// The required board is followed by one recommended number with the general name value, which the
// many rows using this list share.
inline constexpr SlotDef kGpib5[] = {ErrOut(), O(kI32, "result"), I(kI32, 3, "board"), R(kI32, 3, "value"), ErrIn()};
// Differs from kGpib5 by carrying lists: an array of addresses goes in and an array of results
// comes out, next to the single result.
inline constexpr SlotDef kGpib6[] = {ErrOut(), O(kI32, "result"), O(kI16Arr, "result list"), I(kI32, 3, "board"),
                                     R(kI16Arr, 4, "address list"), ErrIn()};
// Error in is in slot 4, in the middle, and not in the last slot as in the other GPIB lists.
// Inputs and outputs are mixed, so direction must be taken from the flags.
inline constexpr SlotDef kGpibReceive[] = {ErrOut(),          O(kI32, "count"),        I(kI32, 3, "board"),
                                           O(kBoolArr, "status"), ErrIn(),         O(kStr, "data"),
                                           I(kI32, 3, "byte count"), I(kU16, 8, "address"), I(kI16, 3, "termination")};
// The status bits come out in slot 5, after the inputs. kGpibReceive and kGpibTrigger have the
// same kBoolArr output, but in slot 3.
inline constexpr SlotDef kGpibSend[] = {ErrOut(), I(kI32, 3, "board"), I(kU16, 8, "address"), I(kStr, 0, "data"),
                                        Opt(kU8, 8, "mode"), O(kBoolArr, "status"), ErrIn()};
inline constexpr SlotDef kGpibTrigger[] = {ErrOut(), I(kI32, 3, "board"), I(kU16, 8, "address"),
                                           O(kBoolArr, "status"), ErrIn()};

// The length comes from sizeof, so a list can grow without a count being kept by hand. This holds
// for real arrays only: for a pointer, sizeof would give the pointer's size and a wrong count. The
// cast cuts to 8 bits, and the longest lists have 12 slots. The macro is undefined after the table
// so it does not reach files that include this header.
#define KXPRIM_L(list) \
  ListDef { list, static_cast<uint8_t>(sizeof(list) / sizeof(list[0])) }

// ---- The rows, in table order ----
inline constexpr RowDef kPrimRows[] = {
    // Group 1: one-input functions.
    {1, 0, 1055, "RND", 0, KXPRIM_L(kUnary), "Round To Nearest"},
    {1, 1, 1057, "INC", 0, KXPRIM_L(kUnary), "Increment"},
    {1, 2, 1058, "DEC", 0, KXPRIM_L(kUnary), "Decrement"},
    {1, 3, 1075, "FLOR", 0, KXPRIM_L(kUnary), "Round Toward -Infinity"},
    {1, 4, 1054, "ABS", 0, KXPRIM_L(kUnary), "Absolute Value"},
    {1, 5, 1069, "NEG", 0, KXPRIM_L(kUnary), "Negate"},
    {1, 6, 1060, "SQRT", 0, KXPRIM_L(kUnary), "Square Root"},
    {1, 7, 1059, "1/X", 0, KXPRIM_L(kUnary), "Reciprocal"},
    {1, 8, 1076, "CEIL", 0, KXPRIM_L(kUnary), "Round Toward +Infinity"},
    {1, 9, 1049, "SIGN", 0, KXPRIM_L(kUnary), "Sign"},
    {1, 10, 1200, "SIN", 0, KXPRIM_L(kUnary), "Sine"},
    {1, 11, 1201, "COS", 0, KXPRIM_L(kUnary), "Cosine"},
    {1, 12, 1202, "TAN", 0, KXPRIM_L(kUnary), "Tangent"},
    {1, 13, 1204, "CSC", 0, KXPRIM_L(kUnary), "Cosecant"},
    {1, 14, 1203, "SEC", 0, KXPRIM_L(kUnary), "Secant"},
    {1, 15, 1205, "COT", 0, KXPRIM_L(kUnary), "Cotangent"},
    {1, 16, 1214, "SINH", 0, KXPRIM_L(kUnary), "Hyperbolic Sine"},
    {1, 17, 1215, "COSH", 0, KXPRIM_L(kUnary), "Hyperbolic Cosine"},
    {1, 18, 1216, "TANH", 0, KXPRIM_L(kUnary), "Hyperbolic Tangent"},
    {1, 19, 1206, "ASIN", 0, KXPRIM_L(kUnary), "Inverse Sine"},
    {1, 20, 1207, "ACOS", 0, KXPRIM_L(kUnary), "Inverse Cosine"},
    {1, 21, 1208, "ATAN", 0, KXPRIM_L(kUnary), "Inverse Tangent"},
    {1, 22, 1217, "ASNH", 0, KXPRIM_L(kUnary), "Inverse Hyperbolic Sine"},
    {1, 23, 1218, "ACSH", 0, KXPRIM_L(kUnary), "Inverse Hyperbolic Cosine"},
    {1, 24, 1219, "ATNH", 0, KXPRIM_L(kUnary), "Inverse Hyperbolic Tangent"},
    {1, 25, 1227, "SINC", 0, KXPRIM_L(kUnary), "Sinc"},
    {1, 26, 1209, "LN", 0, KXPRIM_L(kUnary), "Natural Logarithm"},
    {1, 27, 1210, "LOG", 0, KXPRIM_L(kUnary), "Logarithm Base 10"},
    {1, 28, 1225, "LOG2", 0, KXPRIM_L(kUnary), "Logarithm Base 2"},
    {1, 29, 1221, "LNP1", 0, KXPRIM_L(kUnary), "Natural Logarithm (Arg +1)"},
    {1, 30, 1211, "EXP", 0, KXPRIM_L(kUnary), "Exponential"},
    {1, 31, 1222, "EXP1", 0, KXPRIM_L(kUnary), "Exponential (Arg) - 1"},
    {1, 32, 1212, "10^X", 0, KXPRIM_L(kUnary), "Power Of 10"},
    {1, 33, 1223, "2^X", 0, KXPRIM_L(kUnary), "Power Of 2"},
    {1, 34, 1064, "NOT", 0, KXPRIM_L(kNot), "Not"},
    {1, 35, 1140, "I8", 0, KXPRIM_L(kToI8), "To Byte Integer"},
    {1, 36, 1141, "I16", 0, KXPRIM_L(kToI16), "To Word Integer"},
    {1, 37, 1142, "I32", 0, KXPRIM_L(kToI32), "To Long Integer"},
    {1, 38, 1155, "I64", 0, KXPRIM_L(kToI64), "To Quad Integer"},
    {1, 39, 1143, "U8", 0, KXPRIM_L(kToU8), "To Unsigned Byte Integer"},
    {1, 40, 1144, "U16", 0, KXPRIM_L(kToU16), "To Unsigned Word Integer"},
    {1, 41, 1145, "U32", 0, KXPRIM_L(kToU32), "To Unsigned Long Integer"},
    {1, 42, 1156, "U64", 0, KXPRIM_L(kToU64), "To Unsigned Quad Integer"},
    {1, 43, 1146, "F32", 0, KXPRIM_L(kToF32), "To Single Precision Float"},
    {1, 44, 1147, "F64", 0, KXPRIM_L(kToF64), "To Double Precision Float"},
    {1, 45, 1149, "F96", 0, KXPRIM_L(kToExt), "To Extended Precision Float"},
    {1, 46, 1151, "C64", 0, KXPRIM_L(kToC32), "To Single Precision Complex"},
    {1, 47, 1152, "C128", 0, KXPRIM_L(kToC64), "To Double Precision Complex"},
    {1, 48, 1154, "C192", 0, KXPRIM_L(kToCExt), "To Extended Precision Complex"},
    {1, 49, 1048, "CONJ", 0, KXPRIM_L(kUnary), "Complex Conjugate"},
    {1, 50, 1220, "SNCS", 0, KXPRIM_L(kSinCos), "Sine & Cosine"},
    {1, 51, 1150, "MTEX", 0, KXPRIM_L(kMantExp), "Mantissa & Exponent"},
    {1, 52, 1045, "CPLR", 0, KXPRIM_L(kToPolar), "Complex To Polar"},
    {1, 53, 1044, "CRCT", 0, KXPRIM_L(kToReIm), "Complex To Re/Im"},
    {1, 54, 1113, "EQ0", 0, KXPRIM_L(kEq0), "Equal To 0?"},
    {1, 55, 1114, "GE0", 0, KXPRIM_L(kTest0), "Greater Or Equal To 0?"},
    {1, 56, 1115, "LE0", 0, KXPRIM_L(kTest0), "Less Or Equal To 0?"},
    {1, 57, 1116, "NE0", 0, KXPRIM_L(kTest0), "Not Equal To 0?"},
    {1, 58, 1117, "GT0", 0, KXPRIM_L(kTest0), "Greater Than 0?"},
    {1, 59, 1118, "LT0", 0, KXPRIM_L(kTest0), "Less Than 0?"},
    {1, 60, 1128, "NAN", 0, KXPRIM_L(kTest0), "Not A Number/Path/Refnum?"},
    {1, 61, 1112, "NULL", 0, KXPRIM_L(kAnyTest), "Empty String/Path?"},
    {1, 62, 1119, "DIGT", 0, KXPRIM_L(kCharTest), "Decimal Digit?"},
    {1, 63, 1123, "HEX", 0, KXPRIM_L(kCharTest), "Hex Digit?"},
    {1, 64, 1129, "OCT", 0, KXPRIM_L(kCharTest), "Octal Digit?"},
    {1, 65, 1124, "PRNT", 0, KXPRIM_L(kCharTest), "Printable?"},
    {1, 66, 1125, "SPAC", 0, KXPRIM_L(kCharTest), "White Space?"},
    {1, 67, 1126, "LEX", 0, KXPRIM_L(kCharTest), "Lexical Class"},
    {1, 68, 1162, "SWAB", 0, KXPRIM_L(kSwab), "Swap Bytes"},
    {1, 69, 1163, "SWAP", 0, KXPRIM_L(kSwab), "Swap Words"},
    {1, 70, 1188, "UPPR", 0, KXPRIM_L(kCase), "To Upper Case"},
    {1, 71, 1189, "LOWR", 0, KXPRIM_L(kCase), "To Lower Case"},
    {1, 72, 1180, "#%D", 0, KXPRIM_L(kToDec), "To Decimal"},
    {1, 73, 1181, "#%X", 0, KXPRIM_L(kToDec), "To Hexadecimal"},
    {1, 74, 1182, "#%O", 0, KXPRIM_L(kToDec), "To Octal"},
    {1, 75, 1505, "#%E", 0, KXPRIM_L(kToFrac), "To Exponential"},
    {1, 76, 1506, "#%F", 0, KXPRIM_L(kToFrac), "To Fractional"},
    {1, 77, 1183, "#%G", 0, KXPRIM_L(kToFrac), "To Engineering"},
    {1, 78, 1184, "%D#", 0, KXPRIM_L(kFromNum), "From Decimal"},
    {1, 79, 1185, "%X#", 0, KXPRIM_L(kFromNum), "From Hexadecimal"},
    {1, 80, 1186, "%O#", 0, KXPRIM_L(kFromNum), "From Octal"},
    {1, 81, 1187, "EFG#", 0, KXPRIM_L(kFromFrac), "From Exponential/Fractional/Engineering"},
    {1, 82, 1167, "BT01", 0, KXPRIM_L(kBoolTo01), "Boolean To (0,1)"},
    {1, 83, 1502, "$LEN", 0, KXPRIM_L(kStrLen), "String Length"},
    {1, 84, 1537, "$REV", 0, KXPRIM_L(kStrOp), "Reverse String"},
    {1, 85, 1536, "$ROT", 0, KXPRIM_L(kStrOp), "Rotate String"},
    {1, 86, 1170, "CLEV", 0, KXPRIM_L(kCleanup), "Trim Whitespace"},
    {1, 87, 1077, "P2S", 0, KXPRIM_L(kPathToStr), "Path To String"},
    {1, 88, 1078, "S2P", 0, KXPRIM_L(kStrToPath), "String To Path"},
    {1, 89, 1424, "RTOP", 1, KXPRIM_L(kRefToPath), "Refnum To Path"},
    {1, 90, 1830, "S2TG", 0, KXPRIM_L(kStrToTag), "String To Tag"},
    {1, 91, 1831, "TG2S", 0, KXPRIM_L(kTagToStr), "Tag To String"},

    // Group 2: two-input functions.
    {2, 0, 1050, "ADD", 0, KXPRIM_L(kBinary), "Add"},
    {2, 1, 1051, "SUB", 0, KXPRIM_L(kBinary), "Subtract"},
    {2, 2, 1052, "MUL", 0, KXPRIM_L(kBinary), "Multiply"},
    {2, 3, 1053, "DIV", 0, KXPRIM_L(kBinary), "Divide"},
    {2, 4, 1074, "SCAL", 0, KXPRIM_L(kScale), "Scale By Power Of 2"},
    {2, 5, 1224, "LOGX", 0, KXPRIM_L(kLogBase), "Logarithm Base X"},
    {2, 6, 1213, "POWX", 0, KXPRIM_L(kPower), "Power Of X"},
    {2, 7, 1061, "AND", 0, KXPRIM_L(kLogic), "And"},
    {2, 8, 1062, "OR", 0, KXPRIM_L(kLogic), "Or"},
    {2, 9, 1063, "XOR", 0, KXPRIM_L(kLogic), "Exclusive Or"},
    {2, 10, 1071, "NAND", 0, KXPRIM_L(kLogic), "Not And"},
    {2, 11, 1072, "NOR", 0, KXPRIM_L(kLogic), "Not Or"},
    {2, 12, 1073, "NXOR", 0, KXPRIM_L(kLogic), "Not Exclusive Or"},
    {2, 13, 1080, "IMPL", 0, KXPRIM_L(kLogic), "Implies"},
    {2, 14, 1081, "LSLR", 0, KXPRIM_L(kShift), "Logical Shift"},
    {2, 15, 1082, "ROLR", 0, KXPRIM_L(kShift), "Rotate"},
    {2, 16, 1228, "ATN2", 0, KXPRIM_L(kAtan2), "Inverse Tangent (2 Input)"},
    {2, 17, 1047, "PLRC", 0, KXPRIM_L(kFromPolar), "Polar To Complex"},
    {2, 18, 1046, "RCTC", 0, KXPRIM_L(kFromReIm), "Re/Im To Complex"},
    {2, 19, 1056, "QREM", 0, KXPRIM_L(kQuotRem), "Quotient & Remainder"},
    {2, 20, 1102, "EQ", 0, KXPRIM_L(kCompare), "Equal?"},
    {2, 21, 1103, "GE", 0, KXPRIM_L(kCompare), "Greater Or Equal?"},
    {2, 22, 1104, "LE", 0, KXPRIM_L(kCompare), "Less Or Equal?"},
    {2, 23, 1105, "NE", 0, KXPRIM_L(kCompare), "Not Equal?"},
    {2, 24, 1110, "GT", 0, KXPRIM_L(kCompare), "Greater?"},
    {2, 25, 1111, "LT", 0, KXPRIM_L(kCompare), "Less?"},
    {2, 26, 1171, "JOIN", 0, KXPRIM_L(kJoin), "Join Numbers"},
    {2, 27, 1079, "UNIT", 0, KXPRIM_L(kUnitCast), "Convert Unit"},

    // Group 6: GPIB.
    {6, 0, 1950, "GWRT", 0x13, KXPRIM_L(kGpibWrite), "GPIB Write"},
    {6, 1, 1951, "GRD", 0x13, KXPRIM_L(kGpibRead), "GPIB Read"},
    {6, 2, 1952, "GRQS", 3, KXPRIM_L(kGpib4), "Wait For GPIB RQS"},
    {6, 3, 1953, "GTRG", 3, KXPRIM_L(kGpib4), "GPIB Trigger"},
    {6, 4, 1954, "GCLR", 3, KXPRIM_L(kGpib4), "GPIB Clear"},
    {6, 5, 1955, "GSPL", 3, KXPRIM_L(kGpib4), "GPIB Serial Poll"},
    {6, 6, 1956, "GMSC", 3, KXPRIM_L(kGpib4), "GPIB Misc"},
    {6, 7, 1957, "GINT", 3, KXPRIM_L(kGpibInit), "GPIB Initialization"},
    {6, 8, 1958, "GWAT", 3, KXPRIM_L(kGpib4), "GPIB Wait"},
    {6, 9, 1959, "GSTA", 3, KXPRIM_L(kGpib4), "GPIB Status"},
    {6, 10, 1960, "4ASP", 3, KXPRIM_L(kGpib6), "Serial Poll All"},
    {6, 11, 1961, "4DDL", 3, KXPRIM_L(kGpib5), "Device Clear"},
    {6, 12, 1962, "4CLL", 3, KXPRIM_L(kGpib6), "Device Clear List"},
    {6, 13, 1963, "4ELO", 3, KXPRIM_L(kGpib6), "Enable Local"},
    {6, 14, 1964, "4ERM", 3, KXPRIM_L(kGpib6), "Enable Remote"},
    {6, 15, 1965, "4LST", 3, KXPRIM_L(kGpib6), "Find Listeners"},
    {6, 16, 1966, "4FRQ", 3, KXPRIM_L(kGpib6), "Find RQS"},
    {6, 17, 1967, "4MAD", 3, KXPRIM_L(kGpib5), "Make Address"},
    {6, 18, 1968, "4PCT", 3, KXPRIM_L(kGpib5), "Pass Control"},
    {6, 19, 1969, "4POL", 3, KXPRIM_L(kGpib5), "Parallel Poll"},
    {6, 20, 1970, "4PPC", 3, KXPRIM_L(kGpib5), "Parallel Poll Configure"},
    {6, 21, 1971, "4PPU", 3, KXPRIM_L(kGpib6), "Parallel Poll Unconfigure"},
    {6, 22, 1972, "4SPL", 3, KXPRIM_L(kGpib5), "Receive Response Message"},
    {6, 23, 1973, "4RSB", 3, KXPRIM_L(kGpib5), "Read Status Byte"},
    {6, 24, 1974, "4RCV", 3, KXPRIM_L(kGpibReceive), "Receive"},
    {6, 25, 1975, "4RSU", 3, KXPRIM_L(kGpib5), "Receive Setup"},
    {6, 26, 1976, "4RSS", 3, KXPRIM_L(kGpib5), "Reset System"},
    {6, 27, 1977, "4SND", 3, KXPRIM_L(kGpibSend), "Send"},
    {6, 28, 1978, "4CMD", 3, KXPRIM_L(kGpib5), "Send Commands"},
    {6, 29, 1979, "4SDB", 3, KXPRIM_L(kGpib5), "Send Data Bytes"},
    {6, 30, 1980, "4IFC", 3, KXPRIM_L(kGpib5), "Send Interface Clear"},
    {6, 31, 1981, "4SLT", 3, KXPRIM_L(kGpib6), "Send List"},
    {6, 32, 1982, "4LLO", 3, KXPRIM_L(kGpib5), "Send Local Lockout"},
    {6, 33, 1983, "4SSU", 3, KXPRIM_L(kGpib5), "Send Setup"},
    {6, 34, 1984, "4RWL", 3, KXPRIM_L(kGpib6), "Set Remote With Lockout"},
    {6, 35, 1985, "4STO", 3, KXPRIM_L(kGpib5), "Set Timeout"},
    {6, 36, 1986, "4TSQ", 3, KXPRIM_L(kGpib5), "Test SRQ"},
    {6, 37, 1987, "4TSY", 3, KXPRIM_L(kGpib6), "Test System"},
    {6, 38, 1988, "4TRG", 3, KXPRIM_L(kGpibTrigger), "Trigger"},
    {6, 39, 1989, "4TGL", 3, KXPRIM_L(kGpib6), "Trigger List"},
    {6, 40, 1990, "4WSQ", 3, KXPRIM_L(kGpib5), "Wait SRQ"},

    // Group 3: data, strings, time, occurrences, help and menus.
    {3, 0, 1815, "BTS#", 0, KXPRIM_L(kBytesToNum), "Bytes To Number"},
    {3, 1, 1814, "#BTS", 0, KXPRIM_L(kNumToBytes), "Number To Bytes"},
    {3, 2, 1160, "FLAT", 0, KXPRIM_L(kFlatten), "Flatten To String"},
    {3, 3, 1161, "UNFL", 0, KXPRIM_L(kUnflatten), "Unflatten From String"},
    {3, 4, 1168, "ATOC", 0, KXPRIM_L(kToCluster), "Array To Cluster"},
    {3, 5, 1169, "CTOA", 0, KXPRIM_L(kToArray), "Cluster To Array"},
    {3, 6, 1609, "U8$", 0, KXPRIM_L(kBytesToStr), "Byte Array To String"},
    {3, 7, 1608, "$U8", 0, KXPRIM_L(kStrToBytes), "String To Byte Array"},
    {3, 8, 1166, "CAST", 0, KXPRIM_L(kTypeCast), "Type Cast"},
    {3, 9, 1809, "SIZE", 0, KXPRIM_L(kArraySize), "Array Size"},
    {3, 10, 1350, "REST", 0, KXPRIM_L(kStopIn), "Stop"},
    {3, 11, 1352, "SHUT", 2, KXPRIM_L(kStopIn), "Quit"},
    {3, 12, 1070, "RAND", 1, KXPRIM_L(kRandom), "Random Number (0-1)"},
    {3, 13, 1516, "BSEL", 0, KXPRIM_L(kSelect), "Select"},
    {3, 14, 1300, "TICK", 1, KXPRIM_L(kTick), "Tick Count (ms)"},
    {3, 15, 1303, "GDAT", 1, KXPRIM_L(kSeconds), "Get Date/Time In Seconds"},
    {3, 16, 1309, "S2DT", 1, KXPRIM_L(kSecToDate), "Seconds To Date/Time"},
    {3, 17, 1308, "DT2S", 1, KXPRIM_L(kDateToSec), "Date/Time To Seconds"},
    {3, 18, 1600, "INTL", 1, KXPRIM_L(kDateString), "Get Date/Time String"},
    {3, 19, 1603, "NHND", 0, KXPRIM_L(kNewHandle), "New Handle"},
    {3, 20, 1604, "HPEK", 0, KXPRIM_L(kPeek), "Peek"},
    {3, 21, 1605, "HPOK", 0, KXPRIM_L(kPoke), "Poke"},
    {3, 22, 1606, "ROXL", 0, KXPRIM_L(kRotate), "Rotate Left With Carry"},
    {3, 23, 1607, "ROXR", 0, KXPRIM_L(kRotate), "Rotate Right With Carry"},
    {3, 24, 1503, "$SUB", 0, KXPRIM_L(kSubset), "String Subset"},
    {3, 25, 1538, "$SPL", 0, KXPRIM_L(kSplit), "Split String"},
    {3, 26, 1531, "IDXC", 0, KXPRIM_L(kIndexStr), "Index Character Table"},
    {3, 27, 1511, "SELC", 0, KXPRIM_L(kSelStr), "Select Character Text"},
    {3, 28, 1512, "FMTC", 0, KXPRIM_L(kFormat), "Format Into Text"},
    {3, 29, 1510, "LINC", 0, KXPRIM_L(kLine), "Pick Line"},
    {3, 30, 1532, "IDXs", 0, KXPRIM_L(kIndexStr), "Index String Array"},
    {3, 31, 1533, "SELs", 0, KXPRIM_L(kSelStr), "Select String"},
    {3, 32, 1534, "FMTs", 0, KXPRIM_L(kFormat), "Format Into String"},
    {3, 33, 1539, "T2A", 0, KXPRIM_L(kToArraySS), "Spreadsheet String To Array"},
    {3, 34, 1540, "A2T", 0, KXPRIM_L(kFromArraySS), "Array To Spreadsheet String"},
    {3, 35, 1535, "MATC", 0, KXPRIM_L(kMatch), "Match Pattern"},
    {3, 36, 1127, "RNG", 0, KXPRIM_L(kInRange), "In Range And Coerce"},
    {3, 37, 1108, "MXMN", 0, KXPRIM_L(kMaxMin), "Max & Min"},
    {3, 38, 1700, "GNOC", 1, KXPRIM_L(kNewOcc), "Generate Occurrence"},
    {3, 39, 1701, "WTOC", 2, KXPRIM_L(kWaitOcc), "Wait On Occurrence"},
    {3, 40, 1702, "STOC", 0, KXPRIM_L(kSetOcc), "Set Occurrence"},
    {3, 41, 1353, "SETH", 2, KXPRIM_L(kSetHelp), "Set Help Path"},
    {3, 42, 1354, "GETH", 2, KXPRIM_L(kGetHelp), "Get Help Path"},
    {3, 43, 1355, "CHLP", 2, KXPRIM_L(kCtlHelp), "Control Online Help"},
    {3, 44, 1999, "CALL", 1, KXPRIM_L(kCallChain), "Call Chain"},
    {3, 45, 8002, "TOLE", 0, KXPRIM_L(kToVariant), "To Variant"},
    {3, 46, 8003, "TOLV", 0, KXPRIM_L(kFromVariant), "Variant To Data"},
    {3, 47, 8100, "FDTS", 0, KXPRIM_L(kFmtTime), "Format Date/Time String"},
    {3, 48, 8101, "TKST", 0, KXPRIM_L(kTickStr), "Elapsed Time String"},
    {3, 49, 9000, "CMNU", 2, KXPRIM_L(kCurMenu), "Current VI's Menubar"},
    {3, 50, 9001, "GMNU", 2, KXPRIM_L(kGetMenu), "Get Menu Selection"},
    {3, 51, 9002, "EMNU", 2, KXPRIM_L(kTrackMenu), "Enable Menu Tracking"},
    {3, 52, 9003, "IMNU", 2, KXPRIM_L(kInsMenu), "Insert Menu Items"},
    {3, 53, 9004, "DMNU", 2, KXPRIM_L(kDelMenu), "Delete Menu Items"},
    {3, 54, 9005, "GMIF", 2, KXPRIM_L(kMenuInfo), "Get Menu Item Info"},
    {3, 55, 9006, "SMIF", 2, KXPRIM_L(kSetMenuInfo), "Set Menu Item Info"},
    {3, 56, 9007, "GMSC", 2, KXPRIM_L(kMenuShortcut), "Get Menu Shortcut Info"},

    // Group 4: files, dialogs, devices, instrument sessions, automation, TCP.
    {4, 0, 1402, "NFLD", 1, KXPRIM_L(kNewFolder), "New Directory"},
    {4, 1, 1403, "OPEN", 1, KXPRIM_L(kOpen), "Open File"},
    {4, 2, 1404, "NEW", 1, KXPRIM_L(kNewFile), "New File"},
    {4, 3, 1405, "CLOS", 1, KXPRIM_L(kClose), "Close File"},
    {4, 4, 1406, "FLSH", 1, KXPRIM_L(kFlush), "Flush File"},
    {4, 5, 1407, "READ", 1, KXPRIM_L(kRead), "Read File"},
    {4, 6, 1408, "WRIT", 1, KXPRIM_L(kWrite), "Write File"},
    {4, 7, 1409, "SEEK", 1, KXPRIM_L(kSeek), "Seek"},
    {4, 8, 1410, "EOF", 1, KXPRIM_L(kEof), "EOF"},
    {4, 9, 1411, "LOCK", 1, KXPRIM_L(kLock), "Lock Range"},
    {4, 10, 1412, "ACCS", 1, KXPRIM_L(kAccess), "Access Rights"},
    {4, 11, 1413, "FINF", 1, KXPRIM_L(kFileInfo), "File/Directory Info"},
    {4, 12, 1414, "VINF", 1, KXPRIM_L(kVolInfo), "Volume Info"},
    {4, 13, 1415, "MOVE", 1, KXPRIM_L(kMove), "Move"},
    {4, 14, 1416, "COPY", 1, KXPRIM_L(kMove), "Copy"},
    {4, 15, 1417, "DEL", 1, KXPRIM_L(kDelete), "Delete"},
    {4, 16, 1418, "LIST", 3, KXPRIM_L(kList), "List Directory"},
    {4, 17, 1419, "BPTH", 0, KXPRIM_L(kBuildPath), "Build Path"},
    {4, 18, 1420, "SPTH", 0, KXPRIM_L(kStripPath), "Strip Path"},
    {4, 19, 1421, "PTYP", 0, KXPRIM_L(kPathType), "Get Path Type"},
    {4, 20, 1422, "ATOP", 0, KXPRIM_L(kArrToPath), "Array Of Strings To Path"},
    {4, 21, 1423, "PTOA", 0, KXPRIM_L(kPathToArr), "Path To Array Of Strings"},
    {4, 22, 1425, "VILB", 1, KXPRIM_L(kFolder), "VI Library Directory"},
    {4, 23, 1426, "VIFL", 1, KXPRIM_L(kFolder), "Current VI's Path"},
    {4, 24, 1427, "HOME", 1, KXPRIM_L(kFolder), "Default Directory"},
    {4, 25, 1340, "1BDL", 3, KXPRIM_L(kDialog1), "One Button Dialog"},
    {4, 26, 1341, "2BDL", 3, KXPRIM_L(kDialog2), "Two Button Dialog"},
    {4, 27, 1302, "WAIT", 3, KXPRIM_L(kWait), "Wait (ms)"},
    {4, 28, 1327, "WATI", 3, KXPRIM_L(kWait), "Wait Until Next ms Multiple"},
    {4, 29, 1430, "DOPN", 3, KXPRIM_L(kDevOpen), "Device Open"},
    {4, 30, 1432, "RDEV", 3, KXPRIM_L(kDevRead), "Device Read"},
    {4, 31, 1431, "WDEV", 3, KXPRIM_L(kDevWrite), "Device Write"},
    {4, 32, 1433, "CSDV", 3, KXPRIM_L(kDevClose), "Device Close"},
    {4, 33, 1429, "FDLG", 3, KXPRIM_L(kFileDialog), "File Dialog"},
    {4, 34, 1434, "T&C", 1, KXPRIM_L(kTypeCreator), "Type And Creator"},
    {4, 35, 1435, "TMPD", 1, KXPRIM_L(kFolder), "Temporary Directory"},
    {4, 36, 1921, "VOPN", 3, KXPRIM_L(kInstrOpen), "Instrument Open"},
    {4, 37, 1922, "VCLS", 3, KXPRIM_L(kInstrClose), "Instrument Close"},
    {4, 38, 1923, "VFND", 3, KXPRIM_L(kInstrFind), "Find Resource"},
    {4, 39, 1924, "VSD", 3, KXPRIM_L(kInstrStatus), "Status Description"},
    {4, 40, 1925, "VRD", 3, KXPRIM_L(kInstrRead), "Instrument Read"},
    {4, 41, 1926, "VWRT", 3, KXPRIM_L(kInstrWrite), "Instrument Write"},
    {4, 42, 1927, "VCLR", 3, KXPRIM_L(kInstr4), "Instrument Clear"},
    {4, 43, 1928, "VSTB", 3, KXPRIM_L(kInstr6), "Read Status Byte"},
    {4, 44, 1929, "VTRG", 3, KXPRIM_L(kInstr5), "Assert Trigger"},
    {4, 45, 1930, "VI16", 3, KXPRIM_L(kInstr6), "In 16"},
    {4, 46, 1931, "VO16", 3, KXPRIM_L(kInstrOut), "Out 16"},
    {4, 47, 1932, "VMAP", 3, KXPRIM_L(kInstrMap), "Map Address"},
    {4, 48, 1933, "VUMP", 3, KXPRIM_L(kInstr4), "Unmap Address"},
    {4, 49, 1934, "VEK6", 3, KXPRIM_L(kInstr6), "Peek 16"},
    {4, 50, 1935, "VOK6", 3, KXPRIM_L(kInstrOut), "Poke 16"},
    {4, 51, 1936, "VI18", 3, KXPRIM_L(kInstr6), "In 8"},
    {4, 52, 1937, "VO18", 3, KXPRIM_L(kInstrOut), "Out 8"},
    {4, 53, 1938, "VEK8", 3, KXPRIM_L(kInstr6), "Peek 8"},
    {4, 54, 1939, "VOK8", 3, KXPRIM_L(kInstrOut), "Poke 8"},
    {4, 55, 1940, "VDE", 3, KXPRIM_L(kInstr5), "Disable Event"},
    {4, 56, 1941, "VDES", 3, KXPRIM_L(kInstr5), "Discard Events"},
    {4, 57, 1942, "VEN", 3, KXPRIM_L(kInstr5), "Enable Event"},
    {4, 58, 1943, "VWE", 3, KXPRIM_L(kInstrWait), "Wait On Event"},
    {4, 59, 1944, "VI32", 3, KXPRIM_L(kInstr6), "In 32"},
    {4, 60, 1945, "VO32", 3, KXPRIM_L(kInstrOut), "Out 32"},
    {4, 61, 1946, "VMI8", 3, KXPRIM_L(kInstrMoveIn8), "Move In 8"},
    {4, 62, 1947, "VMO8", 3, KXPRIM_L(kInstrMoveOut8), "Move Out 8"},
    {4, 63, 1948, "VMI6", 3, KXPRIM_L(kInstrMoveIn16), "Move In 16"},
    {4, 64, 1949, "VMO6", 3, KXPRIM_L(kInstrMoveOut16), "Move Out 16"},
    {4, 65, 1991, "VMI3", 3, KXPRIM_L(kInstrMoveIn32), "Move In 32"},
    {4, 66, 1992, "VMO3", 3, KXPRIM_L(kInstrMoveOut32), "Move Out 32"},
    {4, 67, 1993, "VLOK", 3, KXPRIM_L(kInstrLock), "Lock"},
    {4, 68, 1994, "VULK", 3, KXPRIM_L(kInstr4), "Unlock"},
    {4, 69, 1995, "VEK3", 3, KXPRIM_L(kInstr6), "Peek 32"},
    {4, 70, 1996, "VOK3", 3, KXPRIM_L(kInstrOut), "Poke 32"},
    {4, 71, 1997, "VMA", 3, KXPRIM_L(kInstrAlloc), "Memory Allocate"},
    {4, 72, 1998, "VMF", 3, KXPRIM_L(kInstr5), "Memory Free"},
    {4, 73, 8000, "AOPN", 0, KXPRIM_L(kAutoOpen), "Automation Open"},
    {4, 74, 8001, "ACLS", 0, KXPRIM_L(kAutoClose), "Automation Close"},
    {4, 75, 1710, "TIPS", 3, KXPRIM_L(kIPToStr), "IP To String"},
    {4, 76, 1711, "TSIP", 3, KXPRIM_L(kStrToIP), "String To IP"},
    {4, 77, 1712, "TCWL", 3, KXPRIM_L(kTcpWait), "TCP Wait On Listener"},
    {4, 78, 1713, "TCCN", 3, KXPRIM_L(kTcpClose), "TCP Close Connection"},
    {4, 79, 1714, "TCWT", 3, KXPRIM_L(kTcpWrite), "TCP Write"},
    {4, 80, 1715, "TCOC", 3, KXPRIM_L(kTcpOpen), "TCP Open Connection"},
    {4, 81, 1716, "TCRD", 3, KXPRIM_L(kTcpRead), "TCP Read"},
    {4, 82, 1717, "TCCL", 0, KXPRIM_L(kTcpListen), "TCP Create Listener"},
    {4, 83, 1718, "TCFR", 3, KXPRIM_L(kTcpFree), "TCP Bytes Free For Read"},
    {4, 84, 1719, "TCFW", 3, KXPRIM_L(kTcpFree), "TCP Bytes Free For Write"},
    {4, 85, 1720, "TFLR", 3, KXPRIM_L(kTcpClose), "TCP Flush Read"},
    {4, 86, 1721, "TFLW", 3, KXPRIM_L(kTcpClose), "TCP Flush Write"},
    {4, 87, 1722, "TWAC", 3, KXPRIM_L(kTcpWait), "TCP Wait On Accept"},
    {4, 88, 8010, "COPN", 3, KXPRIM_L(kConnOpen), "Open Connection"},
    {4, 89, 8011, "CCLS", 3, KXPRIM_L(kConnClose), "Close Connection"},
    {4, 90, 8012, "CAOP", 3, KXPRIM_L(kConnOptions), "Connection Options"},
    {4, 91, 2301, "VSBF", 3, KXPRIM_L(kInstr5), "Set Buffer"},
    {4, 92, 2302, "VFLS", 3, KXPRIM_L(kInstr5), "Flush Buffer"},
    {4, 93, 2300, "VR2S", 2, KXPRIM_L(kInstrStatus), "Status To String"},
    {4, 94, 2303, "VMOV", 3, KXPRIM_L(kInstrMove), "Move"},
    {4, 95, 8102, "IVOP", 1, KXPRIM_L(kIviOpen), "IVI Session Open"},
    {4, 96, 8103, "IVCL", 1, KXPRIM_L(kIviClose), "IVI Session Close"},

    // Group 5: array functions.
    {5, 0, 1900, "1DRV", 0, KXPRIM_L(kArrUnary), "Reverse 1D Array"},
    {5, 1, 1906, "RTAT", 0, KXPRIM_L(kArrRotate), "Rotate 1D Array"},
    {5, 2, 1908, "SPLT", 0, KXPRIM_L(kArrSplit), "Split 1D Array"},
    {5, 3, 1902, "2DAT", 0, KXPRIM_L(kArr2D), "Transpose 2D Array"},
    {5, 4, 1901, "SRHX", 0, KXPRIM_L(kArrSearch), "Search 1D Array"},
    {5, 5, 1903, "SUMA", 0, KXPRIM_L(kArrReduce), "Add Array Elements"},
    {5, 6, 1904, "MULA", 0, KXPRIM_L(kArrReduce), "Multiply Array Elements"},
    {5, 7, 1910, "ORA", 0, KXPRIM_L(kArrBool), "Or Array Elements"},
    {5, 8, 1911, "ANDA", 0, KXPRIM_L(kArrBool), "And Array Elements"},
    {5, 9, 1905, "IPOL", 0, KXPRIM_L(kArrInterp), "Interpolate 1D Array"},
    {5, 10, 1909, "THRS", 0, KXPRIM_L(kArrThresh), "Threshold 1D Array"},
    {5, 11, 1907, "MMAX", 0, KXPRIM_L(kArrMinMax), "Array Max & Min"},
    {5, 12, 1120, "SORT", 0, KXPRIM_L(kArrUnary), "Sort 1D Array"},
};

#undef KXPRIM_L

// Taken from the array itself, so loops over the table follow when rows are added.
inline constexpr int kPrimRowCount = static_cast<int>(sizeof(kPrimRows) / sizeof(kPrimRows[0]));
// Adding or dropping a row stops the build here until the number is changed on purpose: 92 + 28 +
// 41 + 57 + 97 + 13 = 328 over the six groups. Two rows that change places still compile, so the
// frozen order has to be kept by hand.
static_assert(kPrimRowCount == 328, "the table holds 328 primitives");

// ---- Connector panes ----
// Pane k is 'CPAN' 4800 + k; a row's termPattern is its pane's k shifted
// left by 3 (orientation 0). Slot rectangles alternate between the right
// edge (even slots) and the left edge (odd slots) of the 32 x 32 icon, in
// rows from the top.
struct PaneDef {
  // k is a pane's number and slots its size. They are not in step: pane 5 has 6 slots but pane 6
  // has 8.
  uint8_t k, slots;
};
// To be searched by k, not indexed by it: after pane 7 the numbers jump, so kPanes[8] is pane 14,
// and pane 24 with its 7 slots comes last. No entry has 11 slots.
inline constexpr PaneDef kPanes[] = {{0, 1}, {1, 2},  {2, 3},   {3, 4},   {4, 5},  {5, 6},
                                     {6, 8}, {7, 9},  {14, 10}, {15, 12}, {24, 7}};

// The pane a row of `count` slots uses.
constexpr int PaneForCount(int count) {
  // Each value returned is a k that occurs in kPanes. For kMatch, count 7 gives k = 24, hence
  // resource 4800 + 24 = 4824 and termPattern 24 << 3 = 192.
  switch (count) {
    // A list without slots would share the one-slot pane, so there is no pane number that means
    // none.
    case 0: case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    // Seven breaks the run, as pane 6 is the one with eight slots. Returning 6 here would give a
    // seven-slot row an eight-slot connector.
    case 7: return 24;
    case 8: return 6;
    case 9: return 7;
    case 10: return 14;
    // Takes 11 and 12 slots. Higher counts would also end up here on a pane with room for just
    // twelve, so a longer list needs a new pane and a new case first.
    default: return 15;
  }
}

// The order is top, left, bottom, right, which matters because the rectangle is built by position.
// One slot's bottom equals the top of the slot below it, so bottom and right are the first
// coordinates outside.
struct SlotRect {
  int16_t top, left, bottom, right;
};
// Slot s of a pane of n slots.
constexpr SlotRect PaneSlotRect(int n, int s) {
  // Two slots share a row, and an odd count is rounded up: 7 slots give 4 rows, of which the last
  // has a right slot only.
  const int rows = (n + 1) / 2;
  // The test for 0 keeps n = 0 from dividing by zero. The division drops the remainder: 12 slots
  // give 6 rows of 32 / 6 = 5, ending at 30, so the lowest two pixel lines belong to no slot.
  const int h = 32 / (rows ? rows : 1);
  const int row = s / 2;
  // With 7 slots, slot 6 is even and in row 3, so it lies right at top 24, left 24, bottom 32,
  // right 32. Slot 5 is odd and in row 2: top 16, left 0, bottom 24, right 8.
  const bool right = (s % 2) == 0;
  // Nothing checks s against n. The caller must keep 0 <= s < n, otherwise the rectangle falls
  // outside the icon: slot 2 of a two-slot pane would start at 32.
  const int top = row * h;
  const int left = right ? 24 : 0;
  // The slots are 8 wide on either side, leaving the columns from 8 up to 24 free. The casts are
  // needed because brace initialisation does not allow int values to narrow to int16_t silently.
  return {static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + h),
          static_cast<int16_t>(left + 8)};
}

// The nine element names of the standard type of index 24 (string list 799).
constexpr int kIndexedNamesList = 799;
// The position in this array is the element's index and does not follow the type enum: uint8 is
// entry 3 while kU8 is 5, and there are no 64-bit integers. A standard type index must be
// translated, not used as a subscript. Reordering the names would change what a given index means.
inline constexpr const char *kIndexedNames[9] = {"int8",   "int16",   "int32",   "uint8", "uint16",
                                                 "uint32", "float32", "float64", "extended"};

// Connector-pane resources begin here.
constexpr int kPaneResBase = 4800;

}  // namespace kxprim
