/* Basic types of the manager interface, shared by the engine and by the
   external code that calls it. The engine is a 32-bit program: pointers,
   handles and `long` are four bytes wide. */
#ifndef MGTYPES_H
#define MGTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t int8;
typedef uint8_t uInt8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uInt16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uInt32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uInt64;
typedef uint64_t uint64;
typedef float float32;
typedef double float64;
/* Extended precision: the x87 unit's 80-bit format, native on i386. */
typedef long double floatExt;

typedef int32 Bool32;
typedef int32 MgErr;

/* Untyped memory: a pointer block, and a handle (the address of a master
   pointer, which holds the address of the relocatable data). */
typedef uint8 *UPtr;
typedef UPtr *UHandle;
typedef UHandle Handle;

/* Strings: length-byte (PStr), zero-terminated (CStr), long (LStr, a 32-bit
   count and bytes) and a counted list of length-byte strings (CPStr). */
typedef uint8 *PStr;
typedef const uint8 *ConstPStr;
typedef char *CStr;
typedef const char *ConstCStr;

typedef struct {
  int32 cnt;
  uint8 str[1];
} LStr, *LStrPtr, **LStrHandle;
typedef const LStr *ConstLStrPtr;

typedef struct {
  int32 cnt;
  uint8 str[1];
} CPStr, *CPStrPtr, **CPStrHandle;

/* Port coordinates: 16-bit values, right and bottom edges exclusive. A point
   keeps its vertical value in the low half (first in memory). */
typedef struct {
  int16 top, left, bottom, right;
} Rect;
typedef struct {
  int16 v, h;
} Point;
/* The same rectangle with 32-bit edges, where 16 bits do not suffice. */
typedef struct {
  int32 top, left, bottom, right;
} Rect32;
/* An open file (mgfile.h); a null FileDesc given to any operation gives 1.
   The debug file is one too. */
typedef struct FileDescRec *FileDesc;
/* A font of the engine's font table (mgfont.h); configuration values may
   hold one too. */
typedef int32 FontID;

#ifdef __cplusplus
}
static_assert(sizeof(void *) == 4, "the engine is a 32-bit program");
static_assert(sizeof(Rect) == 8 && sizeof(Point) == 4, "port coordinates are 16-bit");
static_assert(sizeof(Rect32) == 16, "Rect32 has four 32-bit edges");
static_assert(sizeof(floatExt) == 12, "extended is the x87 80-bit format in 12 bytes");
#endif

#endif
