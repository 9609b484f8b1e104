/* Numbers of every numeric type: their sizes and classes, conversion of a
   value from one type to another, number to text, text to number, and the
   engine-wide decimal separator.

   A numeric type is named by a small code, its NumType. The numeric codes
   of type descriptors carry their NumType in the low four bits (enumerations
   and values with a unit included), so NumSize and NumClass look only at
   those bits. A complex value is its real part followed by its imaginary
   part, each of the component type. All floating conversions run in the x87
   unit's extended precision. */
#ifndef MGNUMBERS_H
#define MGNUMBERS_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 NumType;

enum {
  kNumNone = 0,
  kNumI8 = 1,   /* brace code iB */
  kNumI16 = 2,  /* iW */
  kNumI32 = 3,  /* iL */
  kNumI64 = 4,  /* iQ */
  kNumU8 = 5,   /* uB */
  kNumU16 = 6,  /* uW */
  kNumU32 = 7,  /* uL */
  kNumU64 = 8,  /* uQ */
  kNumF32 = 9,  /* fS */
  kNumF64 = 10, /* fD */
  kNumExt = 11, /* fX: the x87 80-bit format */
  kNumCF32 = 12, /* cS */
  kNumCF64 = 13, /* cD */
  kNumCExt = 14, /* cX */
  kNumNone15 = 15
};

/* Classes answered by NumClass. */
enum {
  kNumClassSigned = 0,
  kNumClassUnsigned = 1,
  kNumClassFloat = 2,
  kNumClassComplex = 3,
  kNumClassInvalid = 64
};

/* Number format codes, shared by number to text, text to number and the
   formatter:
     1 .. 63      exponent notation with that many significant digits
     -63 .. 0     fixed notation with minus that many decimals
     64 .. 68     integers: signed decimal, unsigned decimal, hexadecimal
                  (upper case), octal, base 2
     100 .. 162   engineering notation with code - 100 decimals
     200 .. 299   relative time with code - 200 decimals of seconds
     512 .. 1536  time stamp: code - 512 holds the time-stamp flags, its low
                  two bits the decimals of seconds
     -163 .. -65  complex types: polar form with code + 100 */
enum {
  kNumFmtMaxDigits = 63,
  kNumFmtDecimal = 64,
  kNumFmtUnsigned = 65,
  kNumFmtHex = 66,
  kNumFmtOctal = 67,
  kNumFmtBinary = 68,
  kNumFmtEngineering = 100, /* up to 162 */
  kNumFmtRelTime = 200,     /* up to 299 */
  kNumFmtTimeStamp = 512,   /* up to 1536 */
  kNumFmtPolar = -100       /* added to a code for the polar form */
};

/* The decimal digit record, the meeting point of text and floating-point
   values. Its digits are the x87 packed decimal layout: 18 digits, two per
   byte, least significant first. The value is the digit integer times ten to
   `exponent`; the digits in use are the `count` + 1 lowest, so the decimal
   exponent of the leading digit is exponent + count. */
typedef struct {
  uint8 digits[9];
  uint8 sign;      /* 0x80 negative, 0 otherwise */
  int16 exponent;  /* kDecExpNaN and kDecExpInf mark the special values */
  int16 count;     /* digits in use minus one */
} DecimalRecord;

enum { kDecExpNaN = 32766, kDecExpInf = 32767, kDecMaxDigits = 17 };

/* Sizes, classes and constants. */
int32 NumSize(NumType type);
int32 NumClass(NumType type);
/* For types 9, 10 and 11: 0 finite, 1 -infinity, 2 +infinity, 3 NaN; other
   types give 0. */
int32 ClassifyFloatNumber(const void *address, NumType type);
/* Stores constant `index` (0 NaN, 1 +infinity, 2 -infinity, 3 pi, 4 pi/2,
   5 2 pi) as type 10 or 11; returns 0, or 1 without storing for another
   index or type. */
int32 GetConstant(void *out, int32 index, NumType type);

/* Conversion between types. Integer to integer wraps; everything else goes
   through extended precision and saturates when stored into an integer.
   Returns 1, or 0 when the stored value had to be clamped or could not be
   represented (callers do not need the answer). */
int32 ConvertNum(NumType fromType, const void *fromAddress, NumType toType, void *toAddress);
/* The value as int32 or uint32 (0 for a null address). */
int32 NumToLong(NumType type, const void *address);
uInt32 NumToULong(NumType type, const void *address);

/* Number to text: writes a zero-terminated text of fewer than `size` bytes
   and returns its length. NumToText uses the engine-wide decimal separator;
   NumToTextEngine takes it as its last argument. At the integer codes
   (64 to 68) int64 and uint64 values show all 64 bits; other types show as
   int32 or uint32 (NumToLong, NumToULong). */
int32 NumToText(const void *address, NumType type, int32 code, CStr out, int32 size);
int32 NumToTextEngine(const void *address, NumType type, int32 code, CStr out, int32 size,
                      uint8 separator);

/* Integer texts, each written at the start of the buffer with its
   terminating zero; each returns the length. Buffers: 13 bytes for decimal
   and octal, 9 for hexadecimal (upper case, no leading zeros), 33 for
   base 2. */
int32 NumToDecStr(int32 value, CStr buffer);
int32 NumToUDecStr(uInt32 value, CStr buffer);
int32 NumToHexStr(uInt32 value, CStr buffer);
int32 NumToOctStr(uInt32 value, CStr buffer);
int32 NumToBinStr(uInt32 value, CStr buffer);
/* The same texts from all 64 bits. Buffers: 21 bytes for decimal (signed or
   not), 17 for hexadecimal, 23 for octal, 65 for base 2. */
int32 NumToDecStr64(int64 value, CStr buffer);
int32 NumToUDecStr64(uint64 value, CStr buffer);
int32 NumToHexStr64(uint64 value, CStr buffer);
int32 NumToOctStr64(uint64 value, CStr buffer);
int32 NumToBinStr64(uint64 value, CStr buffer);

/* Text to number: true when the whole text (up to trailing spaces) was one
   valid number of the format. The reference value supplies the default date
   of the time-stamp codes only (referenceType 0 or a null address: none).
   int64 and uint64 targets are read with the 64-bit integer readers. */
Bool32 TextToNum(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                 NumType referenceType, const void *referenceAddress);
Bool32 TextToNumEngine(const uint8 *text, int32 length, NumType type, void *valueOut, int32 code,
                       NumType referenceType, const void *referenceAddress, uint8 separator);

/* The address just past the number that begins the text (after leading
   spaces), or the text's start when no number begins it. */
const uint8 *ScanNum(const uint8 *text, int32 length);
const uint8 *ScanNumEngine(const uint8 *text, int32 length, uint8 separator);

/* Integer readers at a text cursor with `length` bytes available. Each skips
   spaces, reads an optional sign (not the unsigned reader) and digits,
   saturates and clamps to `type`, and advances the cursor past the digits;
   with no digit the answer is 0 and the cursor stays. */
int32 DecStrToNum(const uint8 **cursor, int32 length, NumType type);
int32 UDecStrToNum(const uint8 **cursor, int32 length, NumType type);
int32 HexStrToNum(const uint8 **cursor, int32 length, NumType type);
int32 OctStrToNum(const uint8 **cursor, int32 length, NumType type);
int32 BinStrToNum(const uint8 **cursor, int32 length, NumType type);
/* The same readers with a 64-bit answer. For int64 and uint64 the digits
   accumulate into 64 bits and saturate as the 32-bit readers do, with the
   64-bit bounds: a signed decimal to INT64_MAX (INT64_MIN for a negative
   text); unsigned decimal, hexadecimal, octal and base 2 to UINT64_MAX
   (INT64_MAX for a negative text in a base other than ten); the value is
   kept whole, and the minus sign of a non-decimal text negates it. For any
   other type the answer is the 32-bit reader's, extended by the type's class
   (zero-extended for unsigned types, sign-extended otherwise). */
int64 DecStrToNum64(const uint8 **cursor, int32 length, NumType type);
int64 UDecStrToNum64(const uint8 **cursor, int32 length, NumType type);
int64 HexStrToNum64(const uint8 **cursor, int32 length, NumType type);
int64 OctStrToNum64(const uint8 **cursor, int32 length, NumType type);
int64 BinStrToNum64(const uint8 **cursor, int32 length, NumType type);

/* Floating readers at a text cursor: store the number that starts at the
   cursor into `type` and advance past it; with no number they store 0,
   leave the cursor and answer false. RTSciStrToNum uses the engine-wide
   separator when its flag is non-zero, else ".". */
Bool32 SciStrToNum(const uint8 **cursor, int32 length, NumType type, void *valueOut,
                   uint8 separator);
Bool32 RTSciStrToNum(const uint8 **cursor, int32 length, Bool32 useEngineSeparator,
                     NumType type, void *valueOut);

/* The engine-wide decimal separator. It is chosen at support start-up from
   two settings: whether the locale's separator is used ("useLocaleDecimalPt",
   true unless the configuration says otherwise) and the system's decimal
   text ("sDecimal" of the "intl" section; empty until the system layer sets
   it). The separator is the system text's first character when the locale is
   used and that text is not empty, else ".". */
void SetUseLocaleDecimalPt(Bool32 on);
Bool32 GetUseLocaleDecimalPt(void);
void SetSystemDecimalText(ConstCStr text);
/* Chooses the separator from the two settings (support start-up). */
void ChooseDecimalSeparator(void);
uint8 GetDecimalSeparator(void);

#ifdef __cplusplus
}
static_assert(sizeof(DecimalRecord) == 14, "digit record: 9 digit bytes, sign, two int16");
static_assert(offsetof(DecimalRecord, sign) == 9 && offsetof(DecimalRecord, exponent) == 10 &&
                  offsetof(DecimalRecord, count) == 12,
              "digit record layout");
#endif

#endif
