// The resource file format: the 32-byte header, the data area of
// length-prefixed records and the map of types, references and names, all
// big-endian on disk. The resource manager keeps the map in memory in the
// same layout but in the processor's byte order; this unit reads a stored
// map into that form (checking every count and offset first), turns a
// native map back into stored bytes, and reads and writes whole files held
// in byte buffers (for the resource compiler, the tests and the fuzzer).
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgtypes.h"

namespace kx::rsrc {

constexpr int32 kHeaderSize = 32;
// A map without resources: the header copy, four words, and the type-list
// and name-list offsets. The type list always starts right after it.
constexpr int32 kEmptyMapSize = 52;
constexpr int32 kTypeEntrySize = 12;
constexpr int32 kRefEntrySize = 20;
constexpr int16 kWrittenVersion = 3;
// Ids that RUniqueID hands out stay at or below this.
constexpr int32 kMaxUniqueId = 0x7FFFFFF;

// Header fields.
enum : int32 {
  kHdrMagic = 0, kHdrCrLf = 4, kHdrVersion = 6, kHdrType = 8, kHdrCreator = 12,
  kHdrMapOffset = 16, kHdrMapSize = 20, kHdrDataOffset = 24, kHdrDataSize = 28
};
// Map fields (the header copy is at 0).
enum : int32 {
  kMapWord32 = 32, kMapRefnum = 36, kMapAttrs = 40, kMapTypeListOffset = 44,
  kMapNameListOffset = 48, kMapTypeList = 52
};
// Type-list entry and reference entry fields.
enum : int32 { kTypeCode = 0, kTypeCountMinus1 = 4, kTypeRefOffset = 8 };
enum : int32 { kRefId = 0, kRefName = 4, kRefAttrs = 8, kRefData = 12, kRefHandle = 16 };

// A word of a map held in memory, in the processor's byte order; map
// entries need not be aligned.
inline int32 GetN32(const uint8 *p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PutN32(uint8 *p, int32 v) { std::memcpy(p, &v, 4); }

// File attributes at run time, and resource attributes.
enum : int32 { kFileChanged = 0x20, kFileReadOnly = 0x80 };
enum : int32 { kResChanged = 0x02, kResProtected = 0x08 };

// A four-character code from its characters in order, as the map's
// unsigned type word.
constexpr uInt32 Code(const char (&c)[5]) { return uInt32(kx::FourCC(c)); }

struct Header {
  int16 version = kWrittenVersion;
  uInt32 fileType = 0;
  uInt32 creator = 0;
  int32 mapOffset = kHeaderSize;
  int32 mapSize = 0;
  int32 dataOffset = kHeaderSize;
  int32 dataSize = 0;
};

// Reads and checks the 32 bytes at `bytes`: 13 when fewer than 32 bytes are
// given, the magic is not "RSRC", or the version is not 2 and not 3 or more
// with the carriage-return and line-feed bytes.
MgErr ReadHeader(const uint8 *bytes, int32 length, Header *out);
// Writes the 32 stored bytes: "RSRC", carriage return and line feed, then
// the fields.
void WriteHeader(const Header &h, uint8 *out);
// Checks the header's areas against the file's length: negative fields give
// 13; a map or data area reaching past the end of the file gives 4.
MgErr CheckAreas(const Header &h, int64 fileLength);

// Bytes a data record of n bytes takes: 4 + n rounded up to 4.
inline int32 RecordSize(int32 n) { return (4 + n + 3) & ~3; }

// One resource as the map describes it.
struct RefInfo {
  int32 id = 0;
  int32 attrs = 0;
  int32 dataOffset = 0;
  bool hasName = false;
  std::string name;  // the PStr's bytes
};
struct TypeInfo {
  uInt32 type = 0;
  std::vector<RefInfo> refs;
};

// Reads the length word of the record at a data-area offset.
using LengthReader = std::function<MgErr(int32 offset, int32 *length)>;

// Reads a stored (big-endian) map of mapSize bytes. Every count and offset
// must lie inside the map (else 13); every record must lie inside the data
// area of dataSize bytes, its length read through `lengths` (else 4). The
// references of every type come back sorted by id. *fileAttrs gets the
// stored attributes word.
MgErr ParseMap(const uint8 *map, int32 mapSize, int32 dataSize, const LengthReader &lengths,
               int32 *fileAttrs, std::vector<TypeInfo> *types);

// Lays out a map in the processor's byte order: the header copy of h, the
// attributes word, the type list, the reference lists in type-list order
// and the names in reference order. Handle words are zero; attributes are
// stored as given.
std::vector<uint8> BuildNativeMap(const Header &h, int32 fileAttrs,
                                  const std::vector<TypeInfo> &types);

// Converts a well-formed native map (as built above and kept up to date by
// the resource manager) to stored byte order in place, or back. The handle
// words and the words at 32 and 36 are written as zero.
void MapToStored(uint8 *map, int32 mapSize);

// Native map access for the resource manager; the map must be well-formed.
int32 TypeCount(const uint8 *map, int32 mapSize);
uint8 *TypeEntry(uint8 *map, int32 index);                  // 0-based
int32 TypeRefCount(const uint8 *typeEntry);
uint8 *RefEntry(uint8 *map, const uint8 *typeEntry, int32 index);  // 0-based
// Index of the type in the type list, or -1.
int32 FindType(const uint8 *map, int32 mapSize, uInt32 type);
// Index of the id among the type's references (bisecting, they are sorted),
// or -(insertion point) - 1 when absent.
int32 FindRef(uint8 *map, const uint8 *typeEntry, int32 id);
// The name of a reference as a PStr inside the map, or null.
const uint8 *RefName(const uint8 *map, const uint8 *ref);

// A whole resource file in memory.
struct Resource {
  uInt32 type = 0;
  int32 id = 0;
  int32 attrs = 0;
  bool hasName = false;
  std::string name;
  std::vector<uint8> data;
};
struct FileContents {
  int16 version = kWrittenVersion;
  uInt32 fileType = 0;
  uInt32 creator = 0;
  int32 fileAttrs = kFileChanged;
  std::vector<Resource> resources;  // by type in type-list order, then by id
};

// Reads and checks a whole file (13, 4 as above).
MgErr ParseFile(const uint8 *bytes, size_t length, FileContents *out);
// Writes a version-3 file: data records in type order, then by id, then the
// map. 14 for two resources of one type with the same id, 1 for a name of
// more than 255 bytes. An empty name is no name. The changed attribute of
// resources is not written.
MgErr WriteFile(const FileContents &in, std::vector<uint8> *out);

// The resource types the manager interprets. Each answers false when the
// data does not hold the entry. Entries are numbered from 1.
// 'STR#': int16 count, then length-byte strings.
bool StrListEntry(const uint8 *data, int32 size, int32 n, const uint8 **pstr);
int32 StrListCount(const uint8 *data, int32 size);  // -1 when damaged
std::vector<uint8> MakeStrList(const std::vector<std::string> &strings);  // strings of at most 255 bytes
// 'LST#': int32 count, then {int32 length, bytes, zero bytes to 4}.
bool LstListEntry(const uint8 *data, int32 size, int32 n, const uint8 **bytes, int32 *length);
int32 LstListCount(const uint8 *data, int32 size);
std::vector<uint8> MakeLstList(const std::vector<std::string> &strings);
// 'PTH#': int32 count, then flattened paths, each padded to 8 + L rounded
// up to 4 bytes (L the body length in the flattened path's second word).
bool PthListEntry(const uint8 *data, int32 size, int32 n, const uint8 **flat, int32 *length);
int32 PthListCount(const uint8 *data, int32 size);

}  // namespace kx::rsrc
