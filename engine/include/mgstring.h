/* Strings and characters.

   Four string forms:
     PStr    one unsigned length byte n (0..255), then n bytes; a buffer that
             must hold any PStr has 256 bytes.
     LStr    a signed 32-bit count n, then n bytes; usually in a handle.
     CStr    bytes up to the first zero byte.
     CPStr   a signed 32-bit count c, then c PStr packed back to back, in an
             AZ handle; its size is 4 plus the sum of (length + 1).
   and LStrList: a signed 32-bit count c, then c entries of {int32 length n,
   n bytes, zero bytes up to the next multiple of 4} (big-endian counts when
   stored in a file, native in memory).

   Characters are bytes of the system's single-byte code page. Inside the
   engine a line break is one line feed; the platform's line break is
   carriage return and line feed. None of these functions takes a lock. */
#ifndef MGSTRING_H
#define MGSTRING_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Character classes and case. Each looks at the low byte of its argument.
   ToLower and ToUpper use the code page's case conversion and return an
   argument above 0xFFFF unchanged. IsLower is true when ToUpper changes the
   character and IsUpper when ToLower does, so letters of the code page
   beyond ASCII count; IsAlpha is the ASCII letters only. */
int32 IsDigit(int32 c);
int32 IsAlpha(int32 c);
int32 IsPunct(int32 c);
int32 IsLower(int32 c);
int32 IsUpper(int32 c);
int32 ToLower(int32 c);
int32 ToUpper(int32 c);

/* Zero-terminated strings. Comparisons look at unsigned bytes. */
int32 StrLen(ConstCStr s);
CStr StrCpy(CStr dst, ConstCStr src);
/* Copies at most n bytes, stopping after a copied zero and filling the rest
   of the n bytes with zeros; a source of n or more bytes leaves dst without
   a terminator. */
CStr StrNCpy(CStr dst, ConstCStr src, int32 n);
/* Appends src; returns the new length of dst. */
int32 StrCat(CStr dst, ConstCStr src);
/* The difference of the first differing bytes; when a ends first, minus the
   next byte of b; when only b ends, 1. */
int32 StrCmp(ConstCStr a, ConstCStr b);
int32 StrNCmp(ConstCStr a, ConstCStr b, int32 n);
int32 StrNCaseCmp(ConstCStr a, ConstCStr b, int32 n);
int32 BlockCmp(const void *a, const void *b, int32 n);

/* Length-byte strings. */
PStr PStrCpy(PStr dst, ConstPStr src);
/* Copies at most size bytes, length byte included, cutting the string to
   size - 1 characters. */
PStr PStrNCpy(PStr dst, ConstPStr src, int32 size);
/* Appends src, cutting the result at 255 bytes; returns the new length. */
int32 PStrCat(PStr dst, ConstPStr src);
int32 PStrCmp(ConstPStr a, ConstPStr b);
int32 PStrCaseCmp(ConstPStr a, ConstPStr b);
/* Sorting procedures: a and b each point at a PStr pointer. */
int32 PPStrCmp(const void *a, const void *b);
int32 PPStrCaseCmp(const void *a, const void *b);

/* Conversions; each returns the resulting length. */
int32 PToCStr(ConstPStr src, CStr dst);
int32 CToPStr(ConstCStr src, PStr dst);
int32 LToPStr(ConstLStrPtr src, PStr dst);
int32 PToLStr(ConstPStr src, LStrPtr dst);
/* Converts into one process-wide 256-byte buffer, which the next call
   overwrites; not for use from two threads at once. */
PStr TempCToPStr(ConstCStr src);

/* Long strings. */
int32 LStrCmp(ConstLStrPtr a, ConstLStrPtr b);
int32 LStrCaseCmp(ConstLStrPtr a, ConstLStrPtr b);

/* Counted lists of length-byte strings, in AZ handles. An index is clamped
   into the list; the calls that address an existing string refuse an empty
   list (null, or 1 where a code is returned). */
int32 CPStrSize(const CPStr *list);
int32 CPStrCmp(const CPStr *a, const CPStr *b);
/* Inserts before index (clamped into 0..count; count appends). */
MgErr CPStrInsert(CPStrHandle h, ConstPStr s, int32 index);
/* Removes the string at index; returns the list's address. */
CPStrPtr CPStrRemove(CPStrHandle h, int32 index);
PStr CPStrIndex(CPStrHandle h, int32 index);
MgErr CPStrReplace(CPStrHandle h, ConstPStr s, int32 index);

/* Integer helpers. */
int32 Abs(int32 x);
int32 Min(int32 a, int32 b);
int32 Max(int32 a, int32 b);

/* The position of the next '*', '?' or back-quote (escape) from *position on,
   advancing by whole characters; true when one was found before length,
   else false with *position = length. */
Bool32 FFindMatchCh(const uint8 *text, int32 *position, int32 length);

/* ---- Used inside the engine only (not in the export table). ---- */

Bool32 StrEqual(ConstCStr a, ConstCStr b);
Bool32 StrNEqual(ConstCStr a, ConstCStr b, int32 n);
/* As StrCmp, but differing bytes are compared lower-cased and the result is
   their difference; the terminators compare like bytes. */
int32 StrCaseCmp(ConstCStr a, ConstCStr b);
Bool32 StrNCaseEqual(ConstCStr a, ConstCStr b, int32 n);

Bool32 PStrEqual(ConstPStr a, ConstPStr b);
Bool32 PStrCaseEqual(ConstPStr a, ConstPStr b);
/* ELF hash of the bytes (upper-cased first with foldCase); 0 for a null or
   empty string. */
uInt32 PStrHash(ConstPStr s, Bool32 foldCase);
/* True when s ends with suffix (given in lower case), compared lower-cased. */
Bool32 PStrHasSuffix(ConstPStr s, ConstCStr suffix);

int32 LToCStr(ConstLStrPtr src, CStr dst);

Bool32 LStrEqual(ConstLStrPtr a, ConstLStrPtr b);
int32 PStrLStrCmp(ConstPStr a, ConstLStrPtr b);
int32 PStrLStrCaseCmp(ConstPStr a, ConstLStrPtr b);
/* Appends the bytes of s to the long string in an AZ handle, growing the
   handle when it is too small (never shrinking it); 0 or the resize error. */
MgErr LStrAppend(LStrHandle h, ConstLStrPtr s);
/* LStrAppend, then the handle is set to exactly count + 4 bytes. */
MgErr LStrCat(LStrHandle h, ConstLStrPtr s);

Bool32 CPStrEqual(const CPStr *a, const CPStr *b);
/* As CPStrInsert; without alwaysResize the handle only grows, and only when
   it is too small. */
MgErr CPStrInsertEx(CPStrHandle h, ConstPStr s, int32 index, Bool32 alwaysResize);
/* The list becomes one empty string (count 1, handle size 5). */
MgErr CPStrClear(CPStrHandle h);
/* The index of the first string equal to an earlier one, or 0. */
int32 CPStrFindDuplicate(const CPStr *list);

int32 LStrListSize(const void *list);
/* The address of entry index (clamped into 0..count - 1), or null for an
   empty list. */
LStrPtr LStrListIndex(const void *list, int32 index);
/* Inserts an entry before index (at or beyond the count appends). The
   handle is an AZ handle with azHandle set, else a DS handle; it is resized
   always, or only when too small. 0 or the resize error. */
MgErr LStrListInsert(UHandle h, ConstLStrPtr s, int32 index, Bool32 azHandle,
                     Bool32 alwaysResize);
/* Reverses the byte order of the count and of every entry's length, between
   the stored (big-endian) and the in-memory order. The entries must exactly
   fill the AZ handle; a list that does not is left as it is and answers
   mCorruptErr. */
MgErr LStrListSwap(UHandle h);

/* Line breaks of the text in a handle from offset start to the handle's end
   (an AZ handle with azHandle set, else DS). ToNative writes every break as
   CR LF: a pair CR LF or LF CR stays two bytes, every single CR or LF grows
   to two. FromNative writes every break (CR LF, LF CR, CR, LF) as one LF.
   0 or the resize error; the text is unchanged when resizing fails. */
MgErr StrHConvertToNative(UHandle h, int32 start, Bool32 azHandle);
MgErr StrHConvertFromNative(UHandle h, int32 start, Bool32 azHandle);

/* Wildcard matching of names: '*' any run of characters, "**" a run that
   may cross the stop character, '?' one character, the escape character
   makes the next pattern character literal. compare is used for literal
   runs (null: StrNCaseCmp, so case is ignored); escape 0 is the back-quote;
   stop 0 is none. */
typedef int32 (*StrNCompareProc)(ConstCStr a, ConstCStr b, int32 n);
Bool32 WildcardMatch(const uint8 *pattern, const uint8 *name, int32 patternLength,
                     int32 nameLength, StrNCompareProc compare, int32 escape, int32 stop);
Bool32 FindWildcard(const uint8 *text, int32 *position, int32 length, int32 escape);

/* Numeric helpers. */
/* x modulo n, made non-negative; 0 for n = 0. */
int32 ModPositive(int32 x, int32 n);
void SinCos(float64 x, float64 *sine, float64 *cosine);
Bool32 IsZeroOrNaN(float64 x);
Bool32 IsNaNDouble(float64 x);
/* ln(1 + x) without losing digits for small x. */
float64 Log1p(float64 x);

#ifdef __cplusplus
}
#endif

#endif
