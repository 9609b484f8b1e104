// The string run-time routines that compiled code calls through the run-time
// routine table and external code calls by name: character classes, and the
// match-pattern pair (compile a pattern, then search a string with it).
//
// Output strings passed as a pointer to an LStrHandle variable are created
// when the variable holds null and resized otherwise. Every routine returns
// 0, or the memory manager's error (2 memory full) when an output cannot be
// created or grown; outputs written before the failure keep their values.
#pragma once

#include "mgtypes.h"

extern "C" {

enum {
  kSplitStringIndex = 722,
  kMakePatternIndex = 725,
  kIndexConcatIndex = 797,
  kIndexLineConcatIndex = 798,
  kIndexStripIndex = 799,
  kSelectConcatIndex = 800,
  kSelectStripIndex = 801,
  kSubStringIndex = 802,
  kRTMakeDecStrIndex = 803,
  kRTMakeExpStrIndex = 804,
  kRTMakeFraStrIndex = 805,
  kRTMakeHexStrIndex = 806,
  kRTMakeOctStrIndex = 807,
  kRTMakeEngStrIndex = 808,
  kRTMakeUDecStrIndex = 897,
  kLexClassIndex = 810,
  kMatchPatternIndex = 811,
  kLStrToXStrIndex = 1453,
  kXStrToLStrIndex = 1454,
  kTokenizeStringIndex = 1663,
};

// What a tokenizer call site keeps between calls: the delimiter and operator
// indices sorted once (int32 count, then the indices; operators holding a
// "%" code first, then by their bytes), a first-byte table (int32 512, then
// 256 entries for the operators without a code and 256 for the delimiters,
// each 1 + the sorted position of the first one beginning with that byte, 0
// for none), and the number of operators holding a code. Empty (null
// handles, or a table whose first word is 0) until the first call fills it.
struct TokenizeCache {
  UHandle delimiters;
  UHandle operators;
  UHandle table;
  int32 percentOperators;
};

// The next token of in from *offset (negative or past the end: the end).
// Delimiters (a string array handle, or null for white space) are skipped,
// the longest first, repeatedly, or only one when emptyTokens is set, which
// then gives an empty token (index -1). At the end: an empty token, index
// -2 (-1 with emptyTokens and an offset that was not negative). Otherwise
// the token runs to the first delimiter (skipped) or the first operator (a
// string array handle or null; "%d", "%x", "%o", "%b", "%e", "%f", "%g" match
// numbers, "%s" identifiers, "%%" a percent sign). An operator at the token
// start is the token, its index the operator's position, and one delimiter
// after it is skipped. *offset receives the new position, or -1 when the
// string is used up. The token goes into an existing handle (or null); the
// cache (or null) is filled on first use. 0 or the memory error.
MgErr TokenizeString(LStrHandle in, UHandle delimiters, UHandle operators, int32 *offset, int32 emptyTokens,
                     LStrHandle token, int32 *tokenIndex, TokenizeCache *cache);

// out (an existing handle) = the bytes of in from offset (negative: 0), at
// most length bytes. A null in is the empty string; out may be in.
MgErr SubString(LStrHandle in, int32 offset, int32 length, LStrHandle out);

// Splits in at the first occurrence, from offset (negative: 0), of the FIRST
// byte of search; with an absent or empty search at the offset itself.
// before = in from its first byte to the split, after = the rest, *match =
// the split's position. Not found, or offset at or past the end: before =
// in, after empty, *match = -1. before, after (existing handles) and match
// may be null; before or after may be in itself.
MgErr SplitString(LStrHandle in, int32 offset, LStrHandle search, LStrHandle before, LStrHandle after,
                  int32 *match);

// The append family: out (an existing handle, which may be in) = in (null:
// empty) followed by element `index` of the string array (nothing when the
// index is outside it), or by the true string when the selector is non-zero
// and the false string otherwise.
MgErr IndexConcat(LStrHandle in, int32 index, UHandle array, LStrHandle out);
MgErr SelectConcat(LStrHandle in, int32 selector, LStrHandle whenTrue, LStrHandle whenFalse, LStrHandle out);
// *out (created when null) = the prefix followed by line `line` of the text;
// lines end at CR, LF or CR LF; a negative line or one past the last adds
// nothing.
MgErr IndexLineConcat(int32 prefixLength, const uInt8 *prefix, int32 line, int32 textLength, const uInt8 *text,
                      LStrHandle *out);

// The strip family. IndexStrip: the first string of a one-dimensional view
// of LStrHandles (pointer to the first, int32 count, int32 stride) that
// begins the text is removed: *index = its position, *rest = the text after
// it; none: -1 and the whole text (an empty string begins every text).
// SelectStrip: *out = whether the true string begins the text, and the true
// string, or else the false string when it begins the text, is removed.
// Every output may be null.
MgErr IndexStrip(int32 length, const uInt8 *text, const void *view, int32 *index, LStrHandle *rest);
MgErr SelectStrip(int32 length, const uInt8 *text, int32 trueLength, const uInt8 *whenTrue, int32 falseLength,
                  const uInt8 *whenFalse, uInt8 *out, LStrHandle *rest);

// Integer texts into *out (created when null). Hexadecimal and octal digits
// are upper case without leading zeros, then padded with "0" up to the
// width; a type of 1 (8-bit) or 2 (16-bit) first masks the value to that
// width. Decimal texts are padded with spaces.
MgErr RTMakeHexStr(int16 width, int32 value, LStrHandle *out, int16 type);
MgErr RTMakeOctStr(int16 width, int32 value, LStrHandle *out, int16 type);
MgErr RTMakeDecStr(int16 width, int32 value, LStrHandle *out);
MgErr RTMakeUDecStr(int16 width, uInt32 value, LStrHandle *out);
// The value of any numeric type in exponential, fixed or engineering
// notation with `precision` digits after the point (negative: the shortest
// form of each notation), padded with spaces up to the width. The point is
// the engine's decimal separator when flags is non-zero, else ".".
MgErr RTMakeExpStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type, const void *value);
MgErr RTMakeFraStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type, const void *value);
MgErr RTMakeEngStr(int16 width, int16 precision, uInt8 flags, LStrHandle *out, int16 type, const void *value);

// Flags of LStrToXStr and XStrToLStr.
enum : uInt32 {
  kXStrLengthByte = 1,  // a length-byte string (else a C string)
  kXStrPointer = 2,     // the string is at a pointer (else in an AZ handle)
};

// Long string to a C string (the bytes, then a zero) or a length-byte string
// (cut to 255 bytes). With kXStrPointer the destination is the caller's
// buffer, which MUST hold the string's length + 1 bytes (256 for a
// length-byte string): nothing else bounds the write. Otherwise it is a
// pointer to an AZ handle, created or resized to length + 1. Engine code
// uses LStrToXStrN. 0, 1 for a null destination, or the memory error.
MgErr LStrToXStr(LStrHandle in, void *destination, uInt32 flags);
// LStrToXStr into a buffer of `size` bytes (kXStrPointer): the string is cut
// to size - 1 bytes. `size` is ignored for a handle destination.
MgErr LStrToXStrN(LStrHandle in, void *destination, int32 size, uInt32 flags);

// A C string (the bytes before the zero) or a length-byte string, at a
// pointer (kXStrPointer) or in a handle, into *out (created when null). A
// null source gives the empty string.
MgErr XStrToLStr(const void *source, LStrHandle *out, uInt32 flags);

// The class of a character: 0 for anything outside 0..127, 1 control (0 to
// 8, 14 to 31, 127), 2 white space (9 to 13, space), 3 digit, 4 upper-case
// letter, 5 lower-case letter, 6 any other printable character.
int32 LexClass(int32 c);

// Compiles the pattern into *compiled (created when null): a sequence of
// elements, each an operation byte with its quantifier in the low three bits
// (1 zero or more, 2 one or more, 4 zero or one) and its operands, ended by a
// zero byte that the count includes:
//   0x60 literal byte (+ the byte), 0x28 any byte, 0x30 a set (+ a length
//   byte = members + 1, then the members as written), 0x20 end of the string,
//   0x58 start anchor (first element only), 0x00 end of the pattern.
// The handle gets room for 2 x length + 10 bytes. A set of more than 254
// members cannot be given its length byte and is taken as literal text.
// 0, 2 when the handle cannot be made, or the resize error.
MgErr MakePattern(int32 length, const uInt8 *pattern, LStrHandle *compiled);

// Searches the string from `offset` (negative counts as 0) for the first
// place the compiled pattern fits. before = the string from its first byte
// to the match, match = the matched bytes, after = the rest, *past = the end
// of the match; with no match before = the whole string, match and after
// empty and *past = -1. Any output may be null. The compiled form is read
// only within its count (a null handle is the empty pattern), and a search
// costs at most string length x pattern length steps: failed (position,
// element) pairs are remembered. 0, or the first memory error of an output.
MgErr MatchPattern(LStrHandle compiled, int32 length, const uInt8 *string, int32 offset, LStrHandle *before,
                   LStrHandle *match, LStrHandle *after, int32 *past);

}  // extern "C"

// Sets *hp (created when null) to the given bytes. 0 or the memory error.
MgErr SetLStrBytes(LStrHandle *hp, const uInt8 *bytes, int32 count);
// Sets the existing handle h to the given bytes, resizing it only when its
// count differs. 0, 1 for a null handle, or the memory error.
MgErr SetLStrHandleBytes(LStrHandle h, const uInt8 *bytes, int32 count);
