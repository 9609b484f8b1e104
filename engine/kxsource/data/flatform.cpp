// Conversion of a type string and its flattened data between the older form
// (16-bit booleans, string descriptors without a bound word, booleans written
// as 16-bit words and boolean arrays as packed bits) and the current form.
//
// A type string comes from outside (a file, the network, a VI's wire), so the
// descriptor in it is classified by bounded reads only, and proved sound
// before any walk of the engine's own descriptor code touches it.
#include <cstring>

#include "bigendian.h"
#include "datawalk.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// ---- Classification (standard byte order) ----

inline bool IsStringKind(int32 c) {
  return c == kTDString || c == kTDPath || c == kTDByteStr || c == kTDByteStr37;
}
// The size of a descriptor whose name, with length byte `len`, starts at `at`:
// the name occupies an even number of bytes.
inline int32 SizeWithName(int32 at, int32 len) { return at + ((len + 2) & ~1); }

// The form of a named string descriptor of `size` (at least 10) bytes. The
// name would start at offset 4 in the older form and at 8 in the current
// one; type strings written with their names swapped as 16-bit words hold
// the length byte one further on (5, 9), and both readings are accepted.
int32 NamedStringKind(const uInt8 *p, int32 size) {
  const bool older = SizeWithName(4, p[4]) == size || SizeWithName(4, p[5]) == size;
  const bool current = SizeWithName(8, p[8]) == size || SizeWithName(8, p[9]) == size;
  if (older && current) return kFlatFormUndetermined;
  if (older) return kFlatFormOlder;
  if (current) return kFlatFormCurrent;
  return kFlatFormMalformed;
}

int32 Classify(const uInt8 *p, int32 avail, int depth);

// Combines the kinds of `count` nested descriptors starting at `first`:
// malformed wins, then undetermined, then the first decided one. Every
// element is walked so that a damaged later element is not missed.
int32 ClassifyNested(const uInt8 *p, int32 size, int32 first, int32 count, int depth) {
  if (count < 0) return kFlatFormMalformed;
  int32 decided = kFlatFormNoEvidence;
  bool undetermined = false;
  int32 at = first;
  for (int32 i = 0; i < count; ++i) {
    if (at < 4 || at > size - 4) return kFlatFormMalformed;
    const int32 k = Classify(p + at, size - at, depth + 1);
    if (k == kFlatFormMalformed) return k;
    if (k == kFlatFormUndetermined) undetermined = true;
    if ((k == kFlatFormOlder || k == kFlatFormCurrent) && decided == kFlatFormNoEvidence) decided = k;
    at += kx::LoadBE<int16>(p + at);
  }
  return undetermined ? kFlatFormUndetermined : decided;
}

int32 Classify(const uInt8 *p, int32 avail, int depth) {
  if (depth > kTDMaxDepth || avail < 4) return kFlatFormMalformed;
  const int32 size = kx::LoadBE<int16>(p);
  if (size < 4 || size > avail) return kFlatFormMalformed;
  // In standard order the word at offset 2 (flags x 256 + code) is big-endian.
  const int32 flags = p[2], code = p[3];
  if (code == kTDBool16) return kFlatFormOlder;
  if (code == kTDBool || code == kTDNamedType) return kFlatFormCurrent;
  if (IsStringKind(code)) {
    if (!(flags & kTDFlagName)) {
      if (size == 4) return kFlatFormOlder;
      if (size == 8) return kFlatFormCurrent;
      return kFlatFormMalformed;
    }
    if (size < 10) return kFlatFormOlder;
    return NamedStringKind(p, size);
  }
  switch (code) {
    case kTDArray: case kTDArrayView: {
      if (size < 6) return kFlatFormMalformed;
      const int32 n = kx::LoadBE<int16>(p + 4);
      if (n < 0 || n > (size - 6) / 4) return kFlatFormMalformed;
      return ClassifyNested(p, size, 6 + 4 * n, 1, depth);
    }
    case kTDCluster: case kTDUnion:
      if (size < 6) return kFlatFormMalformed;
      return ClassifyNested(p, size, 6, kx::LoadBE<int16>(p + 4), depth);
    case kTDWrapper: case kTDVoidWrapper:
      return ClassifyNested(p, size, 4, 1, depth);
    case kTDRefnum: {
      if (size < 6) return kFlatFormMalformed;
      const int32 kind = kx::LoadBE<int16>(p + 4);
      if (kind >= kRefAutomation && kind <= kRefIviSession) return kFlatFormCurrent;
      if (kind == kRefDatalog) return ClassifyNested(p, size, 6, 1, depth);
      return kFlatFormNoEvidence;
    }
    case kTDFunction: {
      if (size < 8) return kFlatFormMalformed;
      const int32 n = kx::LoadBE<int16>(p + 4);
      if (n < 0 || n > (size - 8) / 2) return kFlatFormMalformed;
      return ClassifyNested(p, size, 8 + 2 * n, n, depth);
    }
    default: return kFlatFormNoEvidence;
  }
}

// ---- Conversion (native byte order) ----

enum : int32 { kConverted = 0, kNotConverted = 1, kNoMemory = 2 };

int32 Answer(MgErr err) { return err == mFullErr ? kNoMemory : kNotConverted; }

// Whether data of this (sound, native) type can be read and written without
// meeting a code that the data operations refuse with an assertion:
// sub-strings and array views cannot be read, function types have no datum;
// and unions must keep their selector in front.
bool DataConvertible(ConstTDPtr td, int depth) {
  if (depth > kTDMaxDepth) return false;
  switch (TDCode(td)) {
    case kTDSubString: case kTDArrayView: case kTDFunction: return false;
    case kTDArray: return DataConvertible(TDArrayElem(td), depth + 1);
    case kTDWrapper: return DataConvertible(td + 4, depth + 1);
    case kTDNamedType: return DataConvertible(TDNamedInner(td), depth + 1);
    case kTDCluster: case kTDUnion: {
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
        if (!DataConvertible(e, depth + 1)) return false;
        if (TDCode(td) == kTDUnion && !kxdata::BeginsWithInt16(e, depth + 1)) return false;
      }
      return true;
    }
    default: return true;
  }
}

// The descriptor of a type string in native order, and the bytes it may
// take: the word count, bounded by the handle.
struct TypeView {
  TDPtr td = nullptr;
  int32 avail = 0;
};
bool ViewOf(UHandle h, TypeView *v) {
  if (!h || !*h) return false;
  const int32 hs = DSGetHandleSize(h);
  if (hs < 8) return false;
  int32 words;
  std::memcpy(&words, *h, 4);
  if (words < 2 || words > (hs - 4) / 2) return false;
  v->td = *h + 4;
  v->avail = 2 * words;
  return true;
}

// The length-prefixed bytes of a data string, or false when its length word
// disagrees with its handle.
bool DataStringSound(LStrHandle s) {
  if (!s || !*s) return false;
  const int32 hs = DSGetHandleSize(reinterpret_cast<UHandle>(s));
  return hs >= 4 && (*s)->cnt >= 0 && (*s)->cnt <= hs - 4;
}

// Output handles are built aside and handed over only on success, so that a
// failure leaves the caller's handles as they were and frees what was made.
struct Outputs {
  UHandle type = nullptr;
  LStrHandle data = nullptr;
  ~Outputs() {
    if (type) DSDisposeHandle(type);
    if (data) DSDisposeHandle(reinterpret_cast<UHandle>(data));
  }
};

UHandle CopyOf(UHandle src, int32 size) {
  UHandle h = DSNewHandle(size);
  if (h && size > 0) std::memcpy(*h, *src, size);
  return h;
}

// Grows a handle to at least `size` bytes, keeping its bytes.
bool Grow(UHandle h, int32 size) {
  return DSGetHandleSize(h) >= size || DSSetHandleSize(h, size) == mgNoErr;
}

// Moves a built handle into the caller's slot: an empty slot takes it; a
// handle already there (grown to room enough) gets its size and bytes.
void Give(UHandle *built, UHandle *slot) {
  if (!*slot) {
    *slot = *built;
    *built = nullptr;
    return;
  }
  const int32 size = DSGetHandleSize(*built);
  // Only shrinks, if at all: a shrink that the allocator refuses leaves the
  // handle longer than its content, whose own count words still hold.
  DSSetHandleSize(*slot, size);
  if (size > 0) std::memcpy(**slot, **built, size);
}

// Reads the data string with the source form and writes it in the target
// form into `out`. The type is native and sound.
int32 ConvertData(ConstTDPtr td, LStrHandle in, LStrHandle out, int32 fromOpt, int32 toOpt) {
  if (!DataConvertible(td, 0)) return kNotConverted;
  const int32 size = DataSize(td);
  if (size < 0) return kNoMemory;
  UPtr d = DSNewPClr(size > 0 ? size : 1);
  if (!d) return kNoMemory;
  int32 answer = kConverted;
  // The reader answers failure alike for bad data and for memory; the
  // memory-full condition that a failed allocation leaves tells them apart
  // (when none was pending already).
  const bool fullBefore = MemFullPending(nullptr) != 0;
  MgErr err = InflateDefData(td, d);
  if (err) {
    answer = Answer(err);
  } else if (UnFlattenFromKXStr(in, td, d, fromOpt)) {
    answer = !fullBefore && MemFullPending(nullptr) ? kNoMemory : kNotConverted;
  } else if ((err = FlattenToKXStr(out, td, d, toOpt)) != mgNoErr) {
    answer = Answer(err);
  }
  DeflateData(td, d, d + size);
  DSDisposePtr(d);
  return answer;
}

}  // namespace

int32 TDFlatFormKind(const void *td, int32 available) {
  if (!td) return kFlatFormMalformed;
  return Classify(static_cast<const uInt8 *>(td), available, 0);
}

int32 ConvertFlatDataForm(UHandle typeStr, UHandle *outTypeStr, LStrHandle dataStr, LStrHandle *outDataStr,
                          int32 direction) {
  if (direction != kFlatToCurrent && direction != kFlatToOlder) return kNotConverted;
  if (!outTypeStr || (dataStr && !outDataStr)) return kNotConverted;
  TypeView in;
  if (!ViewOf(typeStr, &in)) return kNotConverted;
  if (dataStr && !DataStringSound(dataStr)) return kNotConverted;

  // 1, 2: classify; malformed input and input already in the target form
  // are left alone.
  const int32 kind = TDFlatFormKind(in.td, in.avail);
  if (kind == kFlatFormMalformed) return kNotConverted;
  if (direction == kFlatToCurrent && kind == kFlatFormCurrent) return kNotConverted;
  if (direction == kFlatToOlder && kind == kFlatFormOlder) return kNotConverted;
  const bool convert = kind == kFlatFormUndetermined ||
                       kind == (direction == kFlatToCurrent ? kFlatFormOlder : kFlatFormCurrent);
  // The form the descriptor is in now: only string descriptors differ in
  // layout, and a descriptor without evidence holds none.
  const bool sourceOld = convert && direction == kFlatToCurrent;

  // 3: the type string copied and brought to native order, then proved
  // sound in its source form before anything walks it.
  Outputs out;
  const int32 typeBytes = 4 + in.avail;
  out.type = CopyOf(typeStr, typeBytes);
  if (!out.type) return kNoMemory;
  TypeView t;
  ViewOf(out.type, &t);
  if (!kx::TDStandardizeChecked(t.td, t.avail, 0, sourceOld)) return kNotConverted;
  const int32 opts = kx::kCheckAllowBool16 | (sourceOld ? kx::kCheckOldStrings : 0);
  if (kx::CheckTDOptions(t.td, t.avail, opts) & ~kTDSaneTolerated) return kNotConverted;

  if (convert && direction == kFlatToCurrent) {
    TDSetBoolCode(t.td, kTDBool);
    if (MgErr err = TDHandleMutateStrings(out.type, 0)) return Answer(err);
    ViewOf(out.type, &t);
    if (CheckTDSaneSized(t.td, t.avail) & ~kTDSaneTolerated) return kNotConverted;
  }

  // 4: the data, read in the source form and written in the target form.
  if (dataStr) {
    const int32 dataBytes = 4 + (*dataStr)->cnt;
    if (!convert) {
      out.data = reinterpret_cast<LStrHandle>(CopyOf(reinterpret_cast<UHandle>(dataStr), dataBytes));
      if (!out.data) return kNoMemory;
    } else {
      out.data = reinterpret_cast<LStrHandle>(DSNewHClr(4));
      if (!out.data) return kNoMemory;
      const int32 fromOpt = direction == kFlatToCurrent ? kDataOldForm : 0;
      const int32 toOpt = direction == kFlatToCurrent ? 0 : kDataOldForm;
      if (int32 r = ConvertData(t.td, dataStr, out.data, fromOpt, toOpt)) return r;
    }
  }

  // 5: to the older form the booleans become 16-bit and the bound words go;
  // the descriptor returns to standard order.
  const bool resultOld = convert && direction == kFlatToOlder;
  if (resultOld) {
    TDSetBoolCode(t.td, kTDBool16);
    if (MgErr err = TDHandleMutateStrings(out.type, 1)) return Answer(err);
    ViewOf(out.type, &t);
  }
  if (!kx::TDStandardizeChecked(t.td, t.avail, 1, resultOld)) return kNotConverted;

  // Hand-over. The caller's existing handles are only grown until both have
  // room (growing keeps their bytes), so that a memory failure leaves their
  // contents as they were; then they are given their sizes and bytes.
  UHandle *dataSlot = reinterpret_cast<UHandle *>(outDataStr);
  UHandle builtData = reinterpret_cast<UHandle>(out.data);
  const int32 oldTypeSize = *outTypeStr ? DSGetHandleSize(*outTypeStr) : 0;
  if (*outTypeStr && !Grow(*outTypeStr, DSGetHandleSize(out.type))) return kNoMemory;
  if (builtData && *dataSlot && !Grow(*dataSlot, DSGetHandleSize(builtData))) {
    if (*outTypeStr) DSSetHandleSize(*outTypeStr, oldTypeSize);
    return kNoMemory;
  }
  Give(&out.type, outTypeStr);
  if (builtData) {
    Give(&builtData, dataSlot);
    out.data = reinterpret_cast<LStrHandle>(builtData);
  }
  return kConverted;
}
