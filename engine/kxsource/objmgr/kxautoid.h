// Automation class ids: the body of an object-manager id of kind 7 that
// names a dispatch interface (or a coclass through its default interface)
// of a type library. In native order:
//   int16 kind 7; uint8 length (bytes after it: 57 with a class part, 37
//   without, 1 for the dynamic type); uint8 format (0x10 from a library,
//   0x0F the dynamic type); int32 word count ((length - 1) / 2);
//   optional class part {int32 2, 16-byte CLSID or IID};
//   library part {int32 1, 16-byte library GUID, int32 index of the type
//   information, int32 major, int32 minor}.
// Stored (saved VIs, flattened types) these are big-endian, converted by
// OleAutoSwapId field by field.
#pragma once

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "mgtypes.h"

enum : int32 { kAutoIdFormatLibrary = 0x10, kAutoIdFormatDynamic = 0x0F };
enum : int32 { kAutoIdLengthWithClass = 57, kAutoIdLengthLibrary = 37, kAutoIdLengthDynamic = 1 };
enum : int32 { kAutoPartClass = 2, kAutoPartLibrary = 1 };
// The id lacks the part asked for.
constexpr MgErr kAutoErrNoPart = 4007;

struct AutoGuid {
  uInt8 bytes[16];  // a GUID as it lies in memory
};

// The bytes of an id: with a class part when `classGuid` is given.
std::vector<uInt8> OleAutoMakeIdBytes(const AutoGuid *classGuid, const AutoGuid &library, int32 index, int32 major,
                                      int32 minor);
// The dynamic automation type's id {7, 1, 0x0F}.
std::vector<uInt8> OleAutoDynamicId();

// Accessors of ids of format 0x10 (4007 otherwise, or when the part is
// missing).
MgErr OleAutoIdClass(const void *id, AutoGuid *out);
MgErr OleAutoIdLibrary(const void *id, AutoGuid *library, int32 *index, int32 *major, int32 *minor);
// Whether the id carries a class part (a creatable object).
Bool32 OleAutoIsCreatable(const void *id);

// Byte order of an automation refnum descriptor (int16 size, int16 type
// word, then the id). `available` bytes lie at td. With `whole`, the size
// word, type word and the id's kind are converted too. Only length bytes
// 1, 37 and 57 that fit are accepted; any other leaves the bytes as they
// are and answers mgArgErr.
MgErr OleAutoSwapId(TDPtr td, int32 available, Bool32 whole, Bool32 toNative);

// Different formats: their difference; format 0x10: 0 when library,
// index and versions agree (the class part takes no part), else 1; format
// 0x01: lengths, then bytes; other equal formats: 0.
int32 OleAutoCompareIds(const void *a, const void *b);

// The heap inspector's description of an id.
std::string OleAutoDescribeId(const void *id);
