/*
 * Reads and writes resource files held as whole byte images, and looks things up in resource maps
 * and in string and path lists. ParseFile takes the header, checks the areas, decodes the map and
 * copies the records out; WriteFile runs the other way, laying down header, data area and map. A
 * map has two forms: ParseMap reads the stored one with big-endian words, while BuildNativeMap
 * makes the native one that the accessors from TypeCount to RefName walk. MapToStored turns native
 * into stored in place. Those accessors check no bounds and need a well-formed native map.
 */
#include "rsrcfile.h"

#include <algorithm>
#include <cstring>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgerrors.h"

namespace kx::rsrc {

namespace {

int32 GetBE32(const uint8 *p) { return LoadBE<int32>(p); }
void PutBE32(uint8 *p, int32 v) { StoreBE<int32>(p, v); }
void SwapWord(uint8 *p) { RevBL(p); }

// Equal neighbours count as sorted, so a list whose only oddity is duplicate ids keeps its order.
bool IdSorted(const std::vector<RefInfo> &refs) {
  for (size_t i = 1; i < refs.size(); ++i)
    if (refs[i - 1].id > refs[i].id) return false;
  return true;
}

}  // namespace

// Judges the signature and version and copies the other fields as they stand; offsets and sizes
// stay unchecked until CheckAreas. On failure *out is untouched.
MgErr ReadHeader(const uint8 *bytes, int32 length, Header *out) {
  if (!bytes || length < kHeaderSize) return rFNotFound;
  if (std::memcmp(bytes, "RSRC", 4) != 0) return rFNotFound;
  int16 version = LoadBE<int16>(bytes + kHdrVersion);
  bool crlf = bytes[kHdrCrLf] == 0x0D && bytes[kHdrCrLf + 1] == 0x0A;
  // Version 2 passes whatever the two bytes hold; from version 3 on they must be 0D 0A, so a file
  // whose line ends were rewritten is refused.
  if (!(version == 2 || (version >= 3 && crlf))) return rFNotFound;
  out->version = version;
  out->fileType = LoadBE<uInt32>(bytes + kHdrType);
  out->creator = LoadBE<uInt32>(bytes + kHdrCreator);
  out->mapOffset = GetBE32(bytes + kHdrMapOffset);
  out->mapSize = GetBE32(bytes + kHdrMapSize);
  out->dataOffset = GetBE32(bytes + kHdrDataOffset);
  out->dataSize = GetBE32(bytes + kHdrDataSize);
  return mgNoErr;
}

void WriteHeader(const Header &h, uint8 *out) {
  std::memcpy(out, "RSRC\r\n", 6);
  StoreBE<int16>(out + kHdrVersion, h.version);
  StoreBE<uInt32>(out + kHdrType, h.fileType);
  StoreBE<uInt32>(out + kHdrCreator, h.creator);
  PutBE32(out + kHdrMapOffset, h.mapOffset);
  PutBE32(out + kHdrMapSize, h.mapSize);
  PutBE32(out + kHdrDataOffset, h.dataOffset);
  PutBE32(out + kHdrDataSize, h.dataSize);
}

// Must succeed before a pointer is formed from the header's offsets. Impossible values give
// rFNotFound; areas that run past the end of the file give fEOF.
MgErr CheckAreas(const Header &h, int64 fileLength) {
  if (h.mapOffset < 0 || h.mapSize < 0 || h.dataOffset < 0 || h.dataSize < 0) return rFNotFound;
  if (h.mapSize > 0 && h.mapSize < kEmptyMapSize) return rFNotFound;
  // Summed in int64 because two valid int32 values can overflow: 2147483000 + 1000 is above the
  // int32 maximum of 2147483647.
  if (h.mapSize > 0 && int64(h.mapOffset) + h.mapSize > fileLength) return fEOF;
  // An empty map still lies within the file: its place is where readers look.
  if (int64(h.mapOffset) > fileLength) return fEOF;
  if (int64(h.dataOffset) + h.dataSize > fileLength) return fEOF;
  return mgNoErr;
}

// Decodes a stored map into types whose references are in id order. Record lengths come through
// `lengths`, so the caller decides how the data area is reached. A failure can leave the types
// decoded so far in *types, so the list counts only with mgNoErr.
MgErr ParseMap(const uint8 *map, int32 mapSize, int32 dataSize, const LengthReader &lengths,
               int32 *fileAttrs, std::vector<TypeInfo> *types) {
  types->clear();
  if (!map || mapSize < kEmptyMapSize) return rFNotFound;
  *fileAttrs = GetBE32(map + kMapAttrs);
  const int64 size = mapSize;
  const int64 typeList = GetBE32(map + kMapTypeListOffset);
  const int64 nameList = GetBE32(map + kMapNameListOffset);
  // A map that ends where the type list would begin has no types.
  if (typeList == size) return mgNoErr;
  // The second test makes sure the count word itself fits before the next line reads it.
  if (typeList < kEmptyMapSize || typeList + 4 > size) return rFNotFound;
  // Counts are stored less one: 0 means one type, -1 means none, and -2 becomes -1, which is
  // refused below.
  const int64 typeCount = int64(GetBE32(map + typeList)) + 1;
  // Bounding the count by the map's size also keeps the reserve below from asking for more than
  // the map could describe.
  if (typeCount < 0 || typeList + 4 + typeCount * kTypeEntrySize > size) return rFNotFound;
  types->reserve(size_t(typeCount));
  for (int64 t = 0; t < typeCount; ++t) {
    const uint8 *entry = map + typeList + 4 + t * kTypeEntrySize;
    TypeInfo info;
    info.type = LoadBE<uInt32>(entry + kTypeCode);
    const int64 refCount = int64(GetBE32(entry + kTypeCountMinus1)) + 1;
    // A type's reference offset counts from the start of the type list, not from the start of the
    // map.
    const int64 refList = typeList + GetBE32(entry + kTypeRefOffset);
    if (refCount < 0 || refList < kEmptyMapSize || refList + refCount * kRefEntrySize > size)
      return rFNotFound;
    if (refCount == 0) continue;  // an empty type has nothing to find
    info.refs.resize(size_t(refCount));
    for (int64 r = 0; r < refCount; ++r) {
      const uint8 *ref = map + refList + r * kRefEntrySize;
      RefInfo &out = info.refs[size_t(r)];
      out.id = GetBE32(ref + kRefId);
      // The changed flag is dropped here and again in WriteFile, so it does not travel through a
      // file.
      out.attrs = GetBE32(ref + kRefAttrs) & ~kResChanged;
      out.dataOffset = GetBE32(ref + kRefData);
      const int32 nameOffset = GetBE32(ref + kRefName);
      if (nameOffset != -1) {
        const int64 at = nameList + int64(nameOffset);
        // The order of the tests matters: map[at] is read last, once at + 1 <= size has shown that
        // the name's length byte lies inside the map.
        if (nameList < kEmptyMapSize || nameOffset < 0 || at + 1 > size || at + 1 + map[at] > size)
          return rFNotFound;
        out.hasName = true;
        out.name.assign(reinterpret_cast<const char *>(map + at + 1), map[at]);
      }
      // The record's length word and bytes must lie inside the data area.
      const int64 o = out.dataOffset;
      // Tested before the call because ParseFile's reader fetches these four bytes without a
      // check. With dataSize 20 and offset 10 the word ends at 14, leaving at most 6 bytes of
      // data.
      if (o < 0 || o + 4 > dataSize) return fEOF;
      int32 n = 0;
      if (MgErr err = lengths(out.dataOffset, &n)) return err;
      if (n < 0 || o + 4 + n > dataSize) return fEOF;
    }
    // Older files may hold unsorted lists; lookups bisect, so every list is
    // put in order.
    if (!IdSorted(info.refs))
      std::stable_sort(info.refs.begin(), info.refs.end(),
                       [](const RefInfo &a, const RefInfo &b) { return a.id < b.id; });
    types->push_back(std::move(info));
  }
  return mgNoErr;
}

// Sizes everything first, then fills the vector in the order header copy, type list, reference
// lists, names. Fields not written here stay zero. References are copied in the order given, so
// each list must already be sorted by id for FindRef.
std::vector<uint8> BuildNativeMap(const Header &h, int32 fileAttrs,
                                  const std::vector<TypeInfo> &types) {
  size_t refTotal = 0, nameBytes = 0;
  for (const TypeInfo &t : types) {
    refTotal += t.refs.size();
    for (const RefInfo &r : t.refs)
      if (r.hasName && !r.name.empty()) nameBytes += 1 + r.name.size();
  }
  const size_t typeBytes = types.empty() ? 0 : 4 + kTypeEntrySize * types.size();
  const size_t size = kEmptyMapSize + typeBytes + kRefEntrySize * refTotal + nameBytes;
  std::vector<uint8> map(size, 0);
  uint8 *m = map.data();
  // The header copy, in stored form so that it can be written as it is.
  Header copy = h;
  copy.mapSize = int32(size);
  WriteHeader(copy, m);
  PutN32(m + kMapAttrs, fileAttrs);
  PutN32(m + kMapTypeListOffset, kMapTypeList);
  const int32 nameList = int32(kEmptyMapSize + typeBytes + kRefEntrySize * refTotal);
  // Zero when there are no names; ParseMap looks at this offset only for a reference that has one.
  PutN32(m + kMapNameListOffset, nameBytes ? nameList : 0);
  if (types.empty()) return map;
  PutN32(m + kMapTypeList, int32(types.size()) - 1);
  // With two types of 3 and 1 references, the first list starts at 4 + 2 * kTypeEntrySize and the
  // second 3 * kRefEntrySize further on.
  int32 refOffset = int32(4 + kTypeEntrySize * types.size());  // from the type list
  int32 nameOffset = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    uint8 *entry = m + kMapTypeList + 4 + t * kTypeEntrySize;
    PutN32(entry + kTypeCode, int32(types[t].type));
    PutN32(entry + kTypeCountMinus1, int32(types[t].refs.size()) - 1);
    PutN32(entry + kTypeRefOffset, refOffset);
    uint8 *ref = m + kMapTypeList + refOffset;
    for (const RefInfo &r : types[t].refs) {
      PutN32(ref + kRefId, r.id);
      PutN32(ref + kRefAttrs, r.attrs);
      PutN32(ref + kRefData, r.dataOffset);
      // An empty name is stored as no name. The condition must stay the same as in the counting
      // loop above, or the names would not fit the space set aside.
      if (r.hasName && !r.name.empty()) {
        PutN32(ref + kRefName, nameOffset);
        uint8 *at = m + nameList + nameOffset;
        // The length has one byte, so names must not exceed 255 bytes; WriteFile refuses longer
        // ones before it gets here.
        at[0] = uint8(r.name.size());
        std::memcpy(at + 1, r.name.data(), r.name.size());
        nameOffset += int32(1 + r.name.size());
      } else {
        PutN32(ref + kRefName, -1);
      }
      ref += kRefEntrySize;
    }
    refOffset += int32(kRefEntrySize * types[t].refs.size());
  }
  return map;
}

// Works from the inside out: references first, then the type entry that locates them, then the
// type count and the map's own offsets. RefEntry reads the entry's offset in native order, so
// swapping the entry earlier would send it to the wrong place. Afterwards the accessors no longer
// fit this map.
void MapToStored(uint8 *m, int32 mapSize) {
  // The header copy stays in stored form; the words at 32 and 36 are not
  // used on disk.
  PutN32(m + kMapWord32, 0);
  PutN32(m + kMapRefnum, 0);
  const int32 types = TypeCount(m, mapSize);
  for (int32 t = 0; t < types; ++t) {
    uint8 *entry = TypeEntry(m, t);
    const int32 refs = TypeRefCount(entry);
    for (int32 r = 0; r < refs; ++r) {
      uint8 *ref = RefEntry(m, entry, r);
      PutN32(ref + kRefHandle, 0);
      for (int32 f : {kRefId, kRefName, kRefAttrs, kRefData}) SwapWord(ref + f);
    }
    for (int32 f : {kTypeCode, kTypeCountMinus1, kTypeRefOffset}) SwapWord(entry + f);
  }
  // A map of just kEmptyMapSize bytes has no count word, and swapping one would touch bytes past
  // its end.
  if (mapSize > kEmptyMapSize) SwapWord(m + kMapTypeList);
  for (int32 f : {kMapAttrs, kMapTypeListOffset, kMapNameListOffset}) SwapWord(m + f);
}

// The size is needed because an empty map holds no count word to read.
int32 TypeCount(const uint8 *map, int32 mapSize) {
  if (mapSize <= kEmptyMapSize) return 0;
  return GetN32(map + kMapTypeList) + 1;
}

uint8 *TypeEntry(uint8 *map, int32 index) {
  return map + kMapTypeList + 4 + index * kTypeEntrySize;
}

int32 TypeRefCount(const uint8 *typeEntry) { return GetN32(typeEntry + kTypeCountMinus1) + 1; }

uint8 *RefEntry(uint8 *map, const uint8 *typeEntry, int32 index) {
  return map + kMapTypeList + GetN32(typeEntry + kTypeRefOffset) + index * kRefEntrySize;
}

// Searches linearly, since types stand in order of first appearance rather than sorted. Answers
// the index for TypeEntry, or -1.
int32 FindType(const uint8 *map, int32 mapSize, uInt32 type) {
  const int32 n = TypeCount(map, mapSize);
  for (int32 t = 0; t < n; ++t)
    if (uInt32(GetN32(map + kMapTypeList + 4 + t * kTypeEntrySize)) == type) return t;
  return -1;
}

// Bisects, so the list must be sorted by id. A miss answers -(insertion index) - 1, which is
// negative even for index 0: in 128, 130, 140 the id 135 ends with lo = 2 and gives -3.
int32 FindRef(uint8 *map, const uint8 *typeEntry, int32 id) {
  int32 lo = 0, hi = TypeRefCount(typeEntry);
  const uint8 *refs = RefEntry(map, typeEntry, 0);
  while (lo < hi) {
    const int32 mid = lo + (hi - lo) / 2;
    const int32 at = GetN32(refs + mid * kRefEntrySize + kRefId);
    if (at == id) return mid;
    if (at < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -lo - 1;
}

// The result points into the map at the name's length byte, so it lasts no longer than the map's
// memory; the text is not zero-terminated.
const uint8 *RefName(const uint8 *map, const uint8 *ref) {
  const int32 offset = GetN32(ref + kRefName);
  if (offset == -1) return nullptr;
  return map + GetN32(map + kMapNameListOffset) + offset;
}

// Copies names and data out, so the result does not depend on `bytes` afterwards. An error in the
// map can leave the header's fields set in *out, but no resources.
MgErr ParseFile(const uint8 *bytes, size_t length, FileContents *out) {
  *out = FileContents{};
  // Offsets and sizes in the format are int32, so a longer image could not be addressed.
  if (length > size_t(INT32_MAX)) return rFNotFound;
  Header h;
  if (MgErr err = ReadHeader(bytes, int32(std::min<size_t>(length, kHeaderSize)), &h)) return err;
  if (MgErr err = CheckAreas(h, int64(length))) return err;
  out->version = h.version;
  out->fileType = h.fileType;
  out->creator = h.creator;
  out->fileAttrs = 0;
  if (h.mapSize == 0) return mgNoErr;
  const uint8 *data = bytes + h.dataOffset;
  auto lengths = [&](int32 offset, int32 *n) {
    *n = GetBE32(data + offset);
    return mgNoErr;
  };
  std::vector<TypeInfo> types;
  if (MgErr err = ParseMap(bytes + h.mapOffset, h.mapSize, h.dataSize, lengths, &out->fileAttrs,
                           &types))
    return err;
  for (const TypeInfo &t : types)
    for (const RefInfo &r : t.refs) {
      Resource res;
      res.type = t.type;
      res.id = r.id;
      res.attrs = r.attrs;
      res.hasName = r.hasName;
      res.name = r.name;
      const uint8 *rec = data + r.dataOffset;
      // The length needs no new check: ParseMap has already tested this same word through
      // `lengths`.
      res.data.assign(rec + 4, rec + 4 + GetBE32(rec));
      out->resources.push_back(std::move(res));
    }
  return mgNoErr;
}

// The failing returns all come before the output is filled, so after an error *out is empty. The
// groups hold pointers into in.resources, which must stay unchanged during the call.
MgErr WriteFile(const FileContents &in, std::vector<uint8> *out) {
  out->clear();
  // Group by type in order of first appearance, each group sorted by id.
  std::vector<std::vector<const Resource *>> groups;
  std::vector<uInt32> order;
  for (const Resource &r : in.resources) {
    if (r.hasName && r.name.size() > 255) return mgArgErr;
    auto it = std::find(order.begin(), order.end(), r.type);
    if (it == order.end()) {
      order.push_back(r.type);
      groups.emplace_back();
      it = order.end() - 1;
    }
    groups[size_t(it - order.begin())].push_back(&r);
  }
  int64 dataSize = 0;
  for (auto &g : groups) {
    std::stable_sort(g.begin(), g.end(),
                     [](const Resource *a, const Resource *b) { return a->id < b->id; });
    // After the sort duplicates are neighbours, so comparing pairs finds them; the same id under
    // two different types is allowed.
    for (size_t i = 1; i < g.size(); ++i)
      if (g[i - 1]->id == g[i]->id) return rAddFailed;
    for (const Resource *r : g) dataSize += RecordSize(int32(r->data.size()));
  }
  // Stopping at half the int32 range keeps the sum of header and data sizes below from
  // overflowing.
  if (dataSize > INT32_MAX / 2) return mFullErr;
  Header h;
  h.version = kWrittenVersion;
  h.fileType = in.fileType;
  h.creator = in.creator;
  h.dataOffset = kHeaderSize;
  h.dataSize = int32(dataSize);
  h.mapOffset = kHeaderSize + h.dataSize;
  out->assign(size_t(kHeaderSize + dataSize), 0);
  std::vector<TypeInfo> types;
  int32 offset = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    TypeInfo t;
    t.type = order[g];
    for (const Resource *r : groups[g]) {
      // Offsets advance by the same RecordSize that was summed above, in the same order, so the
      // records exactly fill the data area. Bytes a record does not use keep the zeros from
      // assign.
      uint8 *rec = out->data() + kHeaderSize + offset;
      PutBE32(rec, int32(r->data.size()));
      if (!r->data.empty()) std::memcpy(rec + 4, r->data.data(), r->data.size());
      RefInfo ref;
      ref.id = r->id;
      ref.attrs = r->attrs & ~kResChanged;
      ref.dataOffset = offset;
      ref.hasName = r->hasName && !r->name.empty();
      ref.name = r->name;
      t.refs.push_back(std::move(ref));
      offset += RecordSize(int32(r->data.size()));
    }
    types.push_back(std::move(t));
  }
  // Without resources the file is a bare header with a map size of 0, which ParseFile accepts as
  // an empty file.
  if (types.empty()) {
    h.mapOffset = kHeaderSize;
    h.mapSize = 0;
    WriteHeader(h, out->data());
    return mgNoErr;
  }
  std::vector<uint8> map = BuildNativeMap(h, in.fileAttrs, types);
  h.mapSize = int32(map.size());
  WriteHeader(h, map.data());
  MapToStored(map.data(), int32(map.size()));
  // The front header has to wait until the map is built, because its size is known only then.
  WriteHeader(h, out->data());
  out->insert(out->end(), map.begin(), map.end());
  return mgNoErr;
}

// Entries have no index, so the walk steps over n - 1 length-prefixed strings. With lengths 2 and
// 1, entry 2 is at 2 + 1 + 2 = 5 and ends at 7, so size must be at least 7. n starts at 1.
bool StrListEntry(const uint8 *data, int32 size, int32 n, const uint8 **pstr) {
  if (!data || size < 2 || n < 1) return false;
  const int32 count = LoadBE<int16>(data);
  if (n > count) return false;
  int32 at = 2;
  for (int32 i = 1; i < n; ++i) {
    if (at >= size) return false;
    at += 1 + data[at];
  }
  if (at >= size || at + 1 + data[at] > size) return false;
  *pstr = data + at;
  return true;
}

// Answers the count as stored, without checking that so many strings follow; -1 means there is no
// count word.
int32 StrListCount(const uint8 *data, int32 size) {
  if (!data || size < 2) return -1;
  return LoadBE<int16>(data);
}

// Strings longer than 255 bytes are cut to fit the length byte.
std::vector<uint8> MakeStrList(const std::vector<std::string> &strings) {
  std::vector<uint8> out(2);
  StoreBE<int16>(out.data(), int16(strings.size()));
  for (const std::string &s : strings) {
    const size_t n = std::min<size_t>(s.size(), 255);
    out.push_back(uint8(n));
    out.insert(out.end(), s.begin(), s.begin() + n);
  }
  return out;
}

namespace {

// Walks the entries of a list with an int32 count and entries of an int32
// length (at `lengthAt` within the entry) padded to a multiple of 4 after
// `headBytes` + length bytes.
bool PaddedEntry(const uint8 *data, int32 size, int32 n, int32 lengthAt, int32 headBytes,
                 const uint8 **entry, int32 *length) {
  if (!data || size < 4 || n < 1) return false;
  if (n > GetBE32(data)) return false;
  int64 at = 4;
  for (int32 i = 1;; ++i) {
    // The length word must fit before it is read. These bounds also end the walk when the stored
    // count is larger than the entries present.
    if (at + lengthAt + 4 > size) return false;
    const int32 len = GetBE32(data + at + lengthAt);
    if (len < 0 || at + headBytes + len > size) return false;
    if (i == n) {
      *entry = data + at;
      *length = len;
      return true;
    }
    // Rounds up to a multiple of 4: a head of 4 and a length of 5 take 12 bytes, a head of 8 and
    // the same length 16.
    at += (int64(headBytes) + len + 3) & ~int64(3);
  }
}

}  // namespace

// *bytes points past the length word into `data` itself; the text is not zero-terminated.
bool LstListEntry(const uint8 *data, int32 size, int32 n, const uint8 **bytes, int32 *length) {
  const uint8 *entry;
  if (!PaddedEntry(data, size, n, 0, 4, &entry, length)) return false;
  *bytes = entry + 4;
  return true;
}

int32 LstListCount(const uint8 *data, int32 size) {
  if (!data || size < 4) return -1;
  return GetBE32(data);
}

// Padding the whole vector matches PaddedEntry's rounding per entry, since the first entry starts
// at 4.
std::vector<uint8> MakeLstList(const std::vector<std::string> &strings) {
  std::vector<uint8> out(4);
  PutBE32(out.data(), int32(strings.size()));
  for (const std::string &s : strings) {
    uint8 len[4];
    PutBE32(len, int32(s.size()));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), s.begin(), s.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// Here the length word stands 4 bytes into the entry, and the answer covers the whole entry with
// its 8-byte head: a body of 5 gives 13, without the padding.
bool PthListEntry(const uint8 *data, int32 size, int32 n, const uint8 **flat, int32 *length) {
  int32 body;
  if (!PaddedEntry(data, size, n, 4, 8, flat, &body)) return false;
  *length = 8 + body;
  return true;
}

int32 PthListCount(const uint8 *data, int32 size) { return LstListCount(data, size); }

}  // namespace kx::rsrc
