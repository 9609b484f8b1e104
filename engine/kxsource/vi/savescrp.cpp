// Save scripts: the container, the record converters, building a script
// from a panel heap and loading one into it, and the SaveScript and Init
// methods of the panel classes that write and read the records.
#include "bigendian.h"
#include "kxsavescrp.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "failurelog.h"
#include "mainchain.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "kxparts.h"

namespace {

// ---- Record converters ----

// `count` consecutive fields of `width` bits from byte `at`.
struct Field {
  // For a fixed field `at` counts from the start of the record; for a field of a tail it counts
  // from the start of each entry.
  int8 width;
  int16 at;
  int16 count = 1;
};
// A counted run of entries: the count (16 or 32 bits at countAt), the
// entries from `start`, `stride` bytes each, with their fields.
struct Tail {
  // The count word must also be listed among the record's fixed fields. StandardizeLayout only
  // reads it through countAt; the swap itself comes from the fixed list.
  int8 countWidth;
  int16 countAt;
  int16 start;
  int16 stride;
  std::vector<Field> fields;
};
// minSize must cover every fixed field, because SwapFields does no bounds check. It can be smaller
// than the tail's start: Graf needs 24 bytes, but its entries begin at 48.
struct RecordLayout {
  int32 type;
  int32 minSize;
  std::vector<Field> fields;
  bool hasTail = false;
  Tail tail = {};
};

// Describes the records whose shape is a fixed part plus at most one run of equal entries. SNUM,
// Labl and MLbl hold pieces of varying length and have converters of their own. A word left out of
// a layout keeps its bytes as they are.
const std::vector<RecordLayout> &Layouts() {
  static const std::vector<RecordLayout> layouts = {
      {kScrDDOD, 12, {{32, 0}, {16, 4, 3}, {16, 10}}, true, {16, 10, 12, 8, {{32, 0}, {16, 4, 2}}}},
      {kScrTabl, 36, {{32, 0, 9}}, true, {32, 32, 36, 36, {{32, 0, 2}, {32, 12, 6}}}},
      {kScrSLBX, 8, {{32, 0, 2}}},
      {kScrCosm, 36, {{32, 0}, {16, 4, 8}, {32, 20, 4}}},
      {kScrMCos, 32, {{32, 0}, {16, 4, 8}, {32, 20, 3}}, true, {32, 28, 32, 8, {{32, 0, 2}}}},
      {kScrBCos, 16, {{32, 0}, {16, 4, 4}, {32, 12}}, true, {32, 12, 16, 24, {{16, 0, 4}, {32, 8, 4}}}},
      {kScrScal, 104, {{32, 0}, {16, 4, 4}, {32, 12}, {64, 16, 9}, {16, 88, 8}}, true,
       {16, 102, 104, 8, {{32, 0}, {16, 4, 2}}}},
      {kScrGraf, 24, {{32, 0, 3}, {16, 12, 2}, {32, 16, 2}}, true, {32, 20, 48, 48, {{32, 8}, {16, 12, 6}}}},
      {kScrRefN, 2, {{16, 0}}},
      {kScrSLbO, 4, {{32, 0}}},
      {kScrSLbl, 8, {{32, 0, 2}}},
  };
  return layouts;
}

// Reverses each listed field in place. Callers must have checked the size first, and must have
// read any count they need while its byte order was still known.
void SwapFields(uInt8 *d, const std::vector<Field> &fields) {
  for (const Field &f : fields)
    for (int32 i = 0; i < f.count; ++i) {
      // The engine runs on little-endian processors: converting either way
      // reverses the field's bytes.
      uInt8 *p = d + f.at + i * (f.width / 8);
      std::reverse(p, p + f.width / 8);
    }
}
// Swapping is its own inverse; only the moment a count is read differs.
int32 CountAt(const uInt8 *d, int8 width, int32 at, int32 direction) {
  // Gives the native value of a count that has not been swapped yet. With direction 0 the bytes
  // are in standard order and go through LoadBE: 00 00 00 03 reads as 3, where a plain copy would
  // give 0x03000000. With any other direction the bytes are native already.
  if (width == 16) {
    uInt16 v;
    std::memcpy(&v, d + at, 2);
    return direction == 0 ? kx::LoadBE<int16>(d + at) : static_cast<int16>(v);
  }
  int32 v;
  std::memcpy(&v, d + at, 4);
  return direction == 0 ? kx::LoadBE<int32>(d + at) : v;
}

// Every check comes before the first swap, so a refused record is left unchanged. A DDOD of 28
// bytes, for instance, has room for (28 - 12) / 8 = 2 entries, and a count of 3 is refused.
MgErr StandardizeLayout(const RecordLayout &l, uInt8 *d, int32 size, int32 direction) {
  if (size < l.minSize) return mCorruptErr;
  int32 n = 0;
  if (l.hasTail) {
    n = CountAt(d, l.tail.countWidth, l.tail.countAt, direction);
    // Dividing the space left by the stride avoids the overflow that multiplying a huge count
    // could cause. A count of 0 is accepted even when the record ends before the tail's start.
    if (n < 0 || (n > 0 && (size < l.tail.start || n > (size - l.tail.start) / l.tail.stride))) return mCorruptErr;
  }
  SwapFields(d, l.fields);
  for (int32 i = 0; i < n; ++i) SwapFields(d + l.tail.start + i * l.tail.stride, l.tail.fields);
  return mgNoErr;
}

// SNUM: two 16-bit words, then four blocks of a 32-bit length and that many
// bytes padded to 4.
MgErr StandardizeSNUM(uInt8 *d, int32 size, int32 direction) {
  // The smallest record is 20 bytes: two 16-bit words and four empty blocks of one length word
  // each. The positions of the lengths are collected while walking and swapped only once all four
  // blocks have passed.
  if (size < 20) return mCorruptErr;
  int32 at = 4;
  std::vector<int32> lengthsAt;
  for (int32 b = 0; b < 4; ++b) {
    if (size - at < 4) return mCorruptErr;
    const int32 n = CountAt(d, 32, at, direction);
    if (n < 0 || n > size - at - 4) return mCorruptErr;
    lengthsAt.push_back(at);
    // A block of 5 bytes takes 4 + 8, so one that starts at 4 is followed by one at 16. The
    // rounding can step past the end even though the bytes themselves fit, hence the second check.
    at += 4 + ((n + 3) & ~3);
    if (at > size) return mCorruptErr;
  }
  SwapFields(d, {{16, 0, 2}});
  for (int32 a : lengthsAt) SwapFields(d + a, {{32, 0}});
  return mgNoErr;
}

// Labl and MLbl: the fixed fields, the font description at 52, then the
// text (a 32-bit length and the bytes) or the counted string list (only its
// count converted) at 56 + 4 * (byte 52 div 4).
MgErr StandardizeLabel(bool multi, uInt8 *d, int32 size, int32 direction) {
  // Finds the text behind a font description of varying length. A byte 52 of 1 to 3 puts the
  // length word at 56, and 4 puts it at 60. The readers repeat this sum, so the three places must
  // change together.
  if (size < 60) return mCorruptErr;
  const int32 at = 56 + 4 * (d[52] / 4);
  if (size - at < 4) return mCorruptErr;
  const int32 n = CountAt(d, 32, at, direction);
  if (n < 0) return mCorruptErr;
  if (!multi && n > size - at - 4) return mCorruptErr;
  if (multi) {
    // n length-byte strings must lie within the record.
    int32 p = at + 4;
    for (int32 i = 0; i < n; ++i) {
      // The test of p comes first, so the length byte is read only inside the record.
      // MultiLabelInit walks the same strings without checking again and relies on this.
      if (p >= size || p + 1 + d[p] > size) return mCorruptErr;
      p += 1 + d[p];
    }
  }
  // Byte 52 onwards is left out, as the font description and the characters are single bytes with
  // no order to change.
  SwapFields(d, {{32, 0}, {16, 4, 8}, {32, 20, 5}, {16, 40, 4}, {32, 48}});
  SwapFields(d + at, {{32, 0}});
  return mgNoErr;
}

// ---- The script being built ----

struct Builder {
  // The handle's size is the capacity, and `used` marks how much of it is filled; BuildSaveScript
  // cuts the handle down at the end. entryRecords counts for the entry in progress, while entries
  // counts the finished ones.
  UHandle buffer = nullptr;
  int32 used = 0;
  bool outOfMemory = false;
  int32 entries = 0;
  int32 entryRecords = 0;
  int32 depth = 0;
};
// Set only while BuildSaveScript runs. The SaveScript methods have no argument for the script and
// reach it through this pointer, so a second build cannot start inside the first.
Builder *gBuild = nullptr;

// Room for `n` more bytes: the capacity grows by ten times the piece when
// it is too small; false (and the out-of-memory mark) when it cannot.
bool Reserve(int32 n) {
  // Makes room but does not move `used`; the caller does that after writing. Growing may move the
  // buffer, so a pointer into it taken earlier must not be used after this call. A missing buffer
  // or a negative size gives false without the out-of-memory mark.
  if (!gBuild || !gBuild->buffer || n < 0) return false;
  const int32 capacity = AZGetHandleSize(gBuild->buffer);
  if (gBuild->used + n <= capacity) return true;
  // With a capacity of 1000, 990 used and 40 wanted, the buffer grows to 1400. The sum is made in
  // 64 bits so that a large piece cannot wrap round.
  const int64 grown = static_cast<int64>(capacity) + 10 * static_cast<int64>(n);
  if (grown > 0x7FFFFFF0 || AZSetHSzClr(gBuild->buffer, static_cast<int32>(grown)) != mgNoErr) {
    AZSetHandleSize(gBuild->buffer, capacity);
    // The mark outlives this call: BuildSaveScript fails on it even if a method swallowed the
    // error.
    gBuild->outOfMemory = true;
    return false;
  }
  return true;
}

// Writes in native order, since the container words are converted together at the end of the
// build. The room must have been reserved.
void Put32(int32 at, int32 v) { std::memcpy(*gBuild->buffer + at, &v, 4); }

// ---- The script being loaded ----

struct Loader {
  // Positions are byte offsets into the script, not pointers. Once `failed` is set it stays set,
  // and ScriptGetRsrc then hands out no more records, so the nested Init calls unwind.
  UHandle script = nullptr;
  int32 end = 0;          // end of the object entries
  int32 pos = 0;          // next record
  int32 entryEnd = 0;     // end of the current entry
  int32 recordsLeft = 0;  // records of the current entry not yet read
  bool failed = false;
  int32 depth = 0;
};
// Non-null only during LoadSaveScript. This is also what switches the Init methods below from
// their inherited behaviour to reading records.
Loader *gLoad = nullptr;

// Resources of the main resource file handed out by ScriptGetRsrc and not
// yet released: their data and handles.
std::vector<std::pair<UPtr, UHandle>> &Fetched() {
  // The handles listed here belong to this list from RDetach until ScriptReleaseRsrc. The data
  // pointer serves as the key, as callers hold nothing else.
  static std::vector<std::pair<UPtr, UHandle>> fetched;
  return fetched;
}

// Tells a record inside the script from a fetched resource. The first belongs to the script and
// must not be disposed; the second has a handle of its own.
bool InScript(UPtr data) {
  if (!gLoad || !data) return false;
  UHandle s = gLoad->script;
  return data >= *s && data < *s + AZGetHandleSize(s);
}

int32 Word(UHandle h, int32 at) {
  int32 v;
  std::memcpy(&v, *h + at, 4);
  return v;
}

// ---- Container conversion ----

// Converts the 32-bit word at `at` and gives its native value.
int32 Swap32(uInt8 *p, int32 at, int32 direction) {
  // The value is taken before the bytes are reversed, so it is right in both directions and the
  // walk can go on using it.
  const int32 native = CountAt(p, 32, at, direction);
  std::reverse(p + at, p + at + 4);
  return native;
}

// Walks the container and checks it; converts only when `apply`.
MgErr WalkContainer(uInt8 *p, int32 size, int32 direction, bool apply) {
  // The same walk serves for checking and converting. Each word goes through this helper exactly
  // once, because a second swap would undo the first, and its native value steers the walk either
  // way.
  auto word = [&](int32 at) {
    if (apply) return Swap32(p, at, direction);
    return CountAt(p, 32, at, direction);
  };
  if (size < kScriptTitleAt + 1) return mCorruptErr;
  const int32 countAt = ScriptCountOffset(p[kScriptTitleAt]);
  if (size - countAt < 4) return mCorruptErr;
  if (apply) {
    // Covers bytes 0 to 31: two 32-bit words, six 16-bit words and three 32-bit words.
    SwapFields(p, {{32, 0, 2}, {16, 8, 6}, {32, 20, 3}});
  }
  const int32 count = word(countAt);
  if (count < 0) return mCorruptErr;
  int32 at = countAt + 4;
  for (int32 e = 0; e < count; ++e) {
    if (size - at < 12) return mCorruptErr;
    const int32 entrySize = word(at);
    // The byte at 4 is the length of the class name, which decides where the header ends. The
    // record count is the header's last word.
    const int32 header = ScriptEntryHeaderSize(p[at + 4]);
    if (entrySize < header || entrySize > size - at) return mCorruptErr;
    const int32 records = word(at + header - 4);
    int32 r = at + header;
    for (int32 i = 0; i < records; ++i) {
      if (at + entrySize - r < kScriptRecordHeader) return mCorruptErr;
      const int32 recordSize = word(r);
      // Only the size word of a record is converted here. Its type stays big-endian, and its data
      // stays in standard order until ReadRecord converts it. Requiring at least a header's length
      // also guarantees that the walk moves forward.
      if (recordSize < kScriptRecordHeader || (recordSize & 3) || recordSize > at + entrySize - r) return mCorruptErr;
      r += recordSize;
    }
    if (records < 0) return mCorruptErr;
    // The step uses the entry's own size, so spare bytes after its last record are passed over.
    at += entrySize;
  }
  if (size - at < 4) return mCorruptErr;
  const int32 orderCount = word(at);
  if (orderCount < 0 || orderCount > (size - at - 4) / 4) return mCorruptErr;
  for (int32 i = 0; i < orderCount; ++i) word(at + 4 + 4 * i);
  at += 4 + 4 * orderCount;
  // The control table may be missing altogether, or be a single 0. Any other first word than 0 or
  // the full slot count is refused.
  if (size - at >= 4) {
    const int32 first = word(at);
    if (first != 0 && first != kScriptControlSlots) return mCorruptErr;
    if (first == kScriptControlSlots) {
      if (size - at < 4 * (kScriptControlSlots + 1)) return mCorruptErr;
      for (int32 i = 1; i <= kScriptControlSlots; ++i) word(at + 4 * i);
    }
  }
  return mgNoErr;
}

// ---- Object helpers ----

int32 &W(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }
// The reference points into the heap's block. It must be used at once and not kept across a call
// that makes or resizes an object.
int16 &H(OHeap h, int32 obj, int32 at) { return *reinterpret_cast<int16 *>(*h + obj + at); }
int32 Class(OHeap h, int32 obj) { return OHeapObjClass(h, obj); }
int32 Size(OHeap h, int32 obj) { return GetOHeapObjSize(h, obj); }

// The classes whose Init this file supplies: the only ones a script may
// make.
std::set<int32> &ScriptClasses() {
  // Empty until RegisterSaveScriptMethods has run; before that a load refuses each entry it meets.
  static std::set<int32> classes;
  return classes;
}

// A class counts as its own ancestor. The guard ends the climb after 64 steps, so a loop in the
// parent links gives false instead of hanging.
bool IsA(int32 cls, int32 ancestor) {
  for (int32 c = cls, guard = 0; c >= 0 && guard < 64; ++guard) {
    if (c == ancestor) return true;
    const ObjClassRec *rec = ObjClassRecByIndex(c);
    c = rec ? rec->parentIndex : -1;
  }
  return false;
}

// A record of the entry being read, converted from standard order; null
// (and the load failed) when it is missing, of another type or damaged.
uInt8 *ReadRecord(int32 type, int32 *size) {
  // The conversion happens inside the script's own handle, so each record may be read once.
  // Together with the container conversion in LoadSaveScript, this means a script handle cannot be
  // loaded a second time as it stands.
  UPtr d = ScriptGetRsrc(type, -1);
  if (!d) return nullptr;
  *size = ScriptRsrcSize(d);
  if (ScriptRecordStandardize(type, d, *size, 0) != mgNoErr) {
    gLoad->failed = true;
    return nullptr;
  }
  return d;
}

bool Loading() { return gLoad != nullptr; }

// Outside a script load an Init of this file does what the class would do
// without it: the Init of the nearest ancestor whose slot holds another
// method, or nothing when none has one.
int32 InheritedInit(ObjMethodFor<kMsgInit> self, OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  // Subclasses inherit these Init methods in their own slots, so starting from the object's class
  // several slots in a row may hold `self`. The climb passes all of them, because calling one
  // again would recurse without end.
  for (int32 cls = Class(h, obj), guard = 0; cls >= 0 && guard < 64; ++guard) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    if (!rec) break;
    const auto method = reinterpret_cast<ObjMethodFor<kMsgInit>>(rec->methods[kMsgInit]);
    // If the next different slot holds the error method, no class above supplies an Init, and the
    // object is handed back unchanged.
    if (method != self) return ObjSlotIsErrorMethod(cls, kMsgInit) ? obj : method(h, obj, a1, a2, a3);
    cls = rec->parentIndex;
  }
  return obj;
}
// Returns from the method that uses it, and expects h, obj and a1 to a3 by those names. It must
// come first, since ReadRecord has nothing to read outside a load.
#define KX_OUTSIDE_LOAD(self) \
  if (!Loading()) return InheritedInit(self, h, obj, a1, a2, a3)

// The parts of a grouper in list order (index 0 is the front-most part).
std::vector<int32> Parts(OHeap h, int32 obj) {
  // The offsets are copied out, so callers may send messages to the parts or dispose them while
  // looping, as FreeLoaded does. An object without a list gives an empty vector.
  std::vector<int32> parts;
  const int32 list = kx::ObjPartsList(h, obj);
  for (int32 i = 0, n = list ? ObjListCount(h, list) : 0; i < n; ++i) parts.push_back(ObjListEntry(h, list, i));
  return parts;
}

// ---- Writers ----

// The part header's eight 16-bit words (id, order, master, how it grows,
// bounds) at byte `at` of a record.
void PutHeader(uInt8 *d, int32 at, OHeap h, int32 obj) {
  // The 16 bytes start at 8 in the object: four words, then the bounds at 16. GetHeader is the
  // exact reverse, so the two must stay in step.
  std::memcpy(d + at, *h + obj + 8, 16);
}
void GetHeader(const uInt8 *d, int32 at, OHeap h, int32 obj) { std::memcpy(*h + obj + 8, d + at, 16); }

// Each part adds its records behind those of its owner, which gives a depth-first order. MakeParts
// reads them in the same order. Annex parts must be left out here just as they are left out of the
// class list, or the reader would take one part's record for another's.
int32 SaveParts(OHeap h, int32 obj) {
  for (int32 part : Parts(h, obj)) {
    if (Class(h, part) == kClassAnnex) continue;
    if (MgErr err = ObjSendSaveScript(h, part)) return err;
  }
  return mgNoErr;
}

// DDOD: the first word, three header words (id, order, how it grows) and
// the classes of the parts other than Annex objects.
MgErr WriteDDOD(OHeap h, int32 obj) {
  // The classes are gathered first because their number fixes the record's size: three parts make
  // 12 + 24 = 36 bytes. The record is converted here, before the parts add theirs and the buffer
  // can move.
  std::vector<int32> classes;
  for (int32 part : Parts(h, obj))
    if (Class(h, part) != kClassAnnex) classes.push_back(Class(h, part));
  const int32 n = static_cast<int32>(classes.size());
  uInt8 *d = AddScriptRecord(kScrDDOD, 12 + 8 * n);
  if (!d) return mFullErr;
  const ObjPartHeader *hdr = kx::PartHdr(h, obj);
  std::memcpy(d, &hdr->flags, 4);
  std::memcpy(d + 4, &hdr->partID, 2);
  std::memcpy(d + 6, &hdr->partOrder, 2);
  std::memcpy(d + 8, &hdr->howGrow, 2);
  const int16 n16 = static_cast<int16>(n);
  std::memcpy(d + 10, &n16, 2);
  for (int32 i = 0; i < n; ++i) {
    const int16 minusOne = -1;
    std::memcpy(d + 12 + 8 * i, &classes[i], 4);
    // The last two bytes of each entry stay 0 from AddScriptRecord.
    std::memcpy(d + 16 + 8 * i, &minusOne, 2);
  }
  return ScriptRecordStandardize(kScrDDOD, d, 12 + 8 * n, 1);
}

// The numeric's descriptor among the standard descriptors: the first whose
// comparison, without its name bit, finds no difference; 0 when none.
int16 NumericDescriptorIndex(OHeap h, int32 obj) {
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(h, obj)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(h, id) : nullptr;
  if (!td) return 0;
  // The name bit is masked out, so a descriptor that differs from a standard one only by its name
  // still matches it.
  for (int32 i = 0; i < kTDTableCount; ++i)
    if (ConstTDPtr e = TDTableEntry(i); e && (TDCompare(e, td) & ~kTDDiffName) == 0) return static_cast<int16>(i);
  return 0;
}

MgErr WriteSNUM(OHeap h, int32 obj) {
  // Only the first two words are filled. The 16 bytes behind them stay 0 and read as four empty
  // blocks, at 4, 8, 12 and 16, which is just what StandardizeSNUM needs to accept the record.
  uInt8 *d = AddScriptRecord(kScrSNUM, 20);
  if (!d) return mFullErr;
  const int16 index = NumericDescriptorIndex(h, obj), display = H(h, obj, kNumFormat);
  std::memcpy(d, &index, 2);
  std::memcpy(d + 2, &display, 2);
  return ScriptRecordStandardize(kScrSNUM, d, 20, 1);
}

constexpr int32 kListboxFlags = 40, kListboxScriptMask = 0xBC0B;
// Only the flag bits in the mask travel. ReadSLBX masks again and assigns the whole word, so the
// other bits are 0 after a load.
MgErr WriteSLBX(OHeap h, int32 obj) {
  uInt8 *d = AddScriptRecord(kScrSLBX, 8);
  if (!d) return mFullErr;
  const int32 minusOne = -1, flags = W(h, obj, kListboxFlags) & kListboxScriptMask;
  std::memcpy(d, &minusOne, 4);
  std::memcpy(d + 4, &flags, 4);
  return ScriptRecordStandardize(kScrSLBX, d, 8, 1);
}

// The seven words of a table's data (bytes 40 to 67 of the Table) and its
// rows, kept as 36-byte slots in the handle at 72.
constexpr int32 kTableWords = 40, kTableRows = 72, kTableRowSize = 36;
// The number of rows comes from the handle's size: 108 bytes are three rows and make a record of
// 36 + 108 = 144 bytes. A null or invalid handle is written as no rows.
MgErr WriteTabl(OHeap h, int32 obj) {
  auto rows = reinterpret_cast<UHandle>(W(h, obj, kTableRows));
  const int32 n = rows && AZIsValidHandle(rows) ? AZGetHandleSize(rows) / kTableRowSize : 0;
  uInt8 *d = AddScriptRecord(kScrTabl, 36 + 36 * n);
  if (!d) return mFullErr;
  const int32 minusOne = -1;
  std::memcpy(d, &minusOne, 4);
  std::memcpy(d + 4, *h + obj + kTableWords, 28);
  std::memcpy(d + 32, &n, 4);
  rows = reinterpret_cast<UHandle>(W(h, obj, kTableRows));
  for (int32 i = 0; i < n; ++i) {
    std::memcpy(d + 36 + 36 * i, *rows + kTableRowSize * i, kTableRowSize);
    // Bytes 8 to 11 of a row are not carried. They go out as 0, and the Tabl layout skips them,
    // converting bytes 0 to 7 and 12 to 35.
    std::memset(d + 36 + 36 * i + 8, 0, 4);
  }
  return ScriptRecordStandardize(kScrTabl, d, 36 + 36 * n, 1);
}

// The extra record of a display object class, written after DDOD and read
// after it.
enum class Extra { kNone, kTable, kNumeric, kListbox };
// The writer and the reader both ask this function, so they agree on whether a second record
// follows DDOD and of which type. The first test that fits wins.
Extra ExtraOf(int32 cls) {
  if (IsA(cls, kClassTable)) return Extra::kTable;
  if (IsA(cls, kClassNumeric) || IsA(cls, kClassColorRamp)) return Extra::kNumeric;
  if (IsA(cls, kClassListbox)) return Extra::kListbox;
  return Extra::kNone;
}

// The order is DDOD, then the extra record, then the parts. DDOInit consumes them in that order,
// and ScriptGetRsrc fails the load on any other type.
int32 DDOSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  if (MgErr err = WriteDDOD(h, obj)) return err;
  MgErr err = mgNoErr;
  switch (ExtraOf(Class(h, obj))) {
    case Extra::kTable: err = WriteTabl(h, obj); break;
    case Extra::kNumeric: err = WriteSNUM(h, obj); break;
    case Extra::kListbox: err = WriteSLBX(h, obj); break;
    case Extra::kNone: break;
  }
  return err ? err : SaveParts(h, obj);
}

// Cosm: first word, header, foreground at 20, image (never carried) at
// 24, 0 at 28, background at 32.
int32 CosmeticSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  // Only foreground and background are copied; the zeros at 24 and 28 come from AddScriptRecord
  // clearing the record.
  uInt8 *d = AddScriptRecord(kScrCosm, 36);
  if (!d) return mFullErr;
  std::memcpy(d, *h + obj, 4);
  PutHeader(d, 4, h, obj);
  std::memcpy(d + 20, *h + obj + kCosmFgColor, 4);
  std::memcpy(d + 32, *h + obj + kCosmBgColor, 4);
  return ScriptRecordStandardize(kScrCosm, d, 36, 1);
}

// MCos: as Cosm to 24, then the images' count and per image 0 and the
// foreground colour.
constexpr int32 kMultiCount = 36, kMultiEntries = 40;
int32 MultiCosmeticSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  // The stored count is held to what the object can contain: at a size of 52 bytes there is room
  // for (52 - 40) / 4 = 3 entries. A negative count is written as 0.
  const int32 n = std::max<int32>(0, std::min<int32>(H(h, obj, kMultiCount), (Size(h, obj) - kMultiEntries) / 4));
  uInt8 *d = AddScriptRecord(kScrMCos, 32 + 8 * n);
  if (!d) return mFullErr;
  std::memcpy(d, *h + obj, 4);
  PutHeader(d, 4, h, obj);
  std::memcpy(d + 20, *h + obj + kCosmFgColor, 4);
  std::memcpy(d + 28, &n, 4);
  for (int32 i = 0; i < n; ++i) std::memcpy(d + 36 + 8 * i, *h + obj + kCosmFgColor, 4);
  return ScriptRecordStandardize(kScrMCos, d, 32 + 8 * n, 1);
}

// BCos: first word, the id, order, master and growth words, the entries'
// count, and per entry its bounds, foreground, 0, 0 (image) and background.
int32 BigMultiCosmeticSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  // An entry takes 24 bytes: bounds at 0, foreground at 8, two zero words at 12 and 16, and
  // background at 20. BigMultiCosmeticInit reads back by the same offsets.
  const int32 n = std::max(0, RingEntryCount(h, obj));
  uInt8 *d = AddScriptRecord(kScrBCos, 16 + 24 * n);
  if (!d) return mFullErr;
  std::memcpy(d, *h + obj, 4);
  std::memcpy(d + 4, *h + obj + 8, 8);
  std::memcpy(d + 12, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    const RingEntry *e = reinterpret_cast<const RingEntry *>(*h + obj + kBigMultiEntries + kRingEntrySize * i);
    std::memcpy(d + 16 + 24 * i, &e->bounds, 8);
    std::memcpy(d + 24 + 24 * i, &e->fg, 4);
    std::memcpy(d + 36 + 24 * i, &e->bg, 4);
  }
  return ScriptRecordStandardize(kScrBCos, d, 16 + 24 * n, 1);
}

// Labl and MLbl share their head: first word, header, foreground at 20,
// zeros at 24 and 28, background at 32 and 36 (the text's and the
// label's), the text rectangle relative to the object at 40, the text mode
// at 48 and the font at 52 (the application font, written as the one-byte
// description 1 and its index 0).
constexpr int32 kLabelHead = 56;
void PutLabelHead(uInt8 *d, OHeap h, int32 obj, TRec te) {
  std::memcpy(d, *h + obj, 4);
  PutHeader(d, 4, h, obj);
  std::memcpy(d + 20, *h + obj + kCosmFgColor, 4);
  std::memcpy(d + 32, *h + obj + kCosmBgColor, 4);
  std::memcpy(d + 36, *h + obj + kCosmBgColor, 4);
  const Rect bounds = kx::PartHdr(h, obj)->bounds;
  // Without a text record the label's own bounds stand in, and the relative rectangle is then 0,
  // 0, height, width. With bounds starting at 100, 20 and a view starting at 104, 26 the first two
  // words are 4 and 6.
  Rect text = te ? (*te)->view : bounds;
  const int16 rel[4] = {static_cast<int16>(text.top - bounds.top), static_cast<int16>(text.left - bounds.left),
                        static_cast<int16>(text.bottom - bounds.top), static_cast<int16>(text.right - bounds.left)};
  std::memcpy(d + 40, rel, 8);
  const int32 mode = te ? static_cast<int32>((*te)->mode) : 0;
  std::memcpy(d + 48, &mode, 4);
  // A description length of 1 makes 56 + 4 * (1 / 4) = 56, which is the kLabelHead where both
  // writers put their length or count.
  d[52] = 1;
  d[53] = 0;
}

int32 LabelSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  TRec te = kx::TextPartRecord(h, obj);
  LStrHandle text = te ? (*te)->text : nullptr;
  // The text length has to be known before the record is made, since its size is 56 + 4 + length.
  // A label without a text gets length 0, and the copy below is skipped.
  const int32 length = text ? (*text)->cnt : 0;
  uInt8 *d = AddScriptRecord(kScrLabl, 60 + length);
  if (!d) return mFullErr;
  te = kx::TextPartRecord(h, obj);
  PutLabelHead(d, h, obj, te);
  std::memcpy(d + kLabelHead, &length, 4);
  if (length) std::memcpy(d + kLabelHead + 4, (*(*te)->text)->str, static_cast<size_t>(length));
  return ScriptRecordStandardize(kScrLabl, d, 60 + length, 1);
}

int32 MultiLabelSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  // Two passes over the strings: the first adds up their lengths, the second copies each with its
  // length byte. "Yes" and "No" take 4 + 3 = 7 bytes, so the record is 67 bytes long. An invalid
  // list is written with a count of 0.
  auto list = reinterpret_cast<CPStrHandle>(W(h, obj, kMLabelBuf));
  int32 count = 0, bytes = 0;
  if (list && AZIsValidHandle(reinterpret_cast<UHandle>(list))) {
    count = (*list)->cnt;
    for (int32 i = 0; i < count; ++i) bytes += 1 + CPStrIndex(list, i)[0];
  }
  const int32 size = 56 + 4 + bytes;
  DBPrintf("length of multi string %ld", static_cast<long>(4 + bytes));
  uInt8 *d = AddScriptRecord(kScrMLbl, size);
  if (!d) return mFullErr;
  PutLabelHead(d, h, obj, nullptr);
  std::memcpy(d + kLabelHead, &count, 4);
  int32 at = kLabelHead + 4;
  for (int32 i = 0; i < count; ++i) {
    ConstPStr s = CPStrIndex(list, i);
    std::memcpy(d + at, s, s[0] + 1u);
    at += 1 + s[0];
  }
  return ScriptRecordStandardize(kScrMLbl, d, size, 1);
}

// Scal: first word, id, order, master, growth, the scale's word at 28,
// nine 64-bit values (none kept by this object), its bounds and the words
// at 36 and 38, then its parts.
int32 ScaleSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  // The parts are listed as in DDOD, but from byte 104. Bytes 16 to 87, the nine 64-bit values,
  // stay 0. Unlike DDOD this record carries the bounds, at 88, so ScaleInit need not work them out
  // from the parts.
  std::vector<int32> classes;
  for (int32 part : Parts(h, obj))
    if (Class(h, part) != kClassAnnex) classes.push_back(Class(h, part));
  const int32 n = static_cast<int32>(classes.size());
  uInt8 *d = AddScriptRecord(kScrScal, 104 + 8 * n);
  if (!d) return mFullErr;
  std::memcpy(d, *h + obj, 4);
  std::memcpy(d + 4, *h + obj + 8, 8);
  std::memcpy(d + 12, *h + obj + 28, 4);
  std::memcpy(d + 88, *h + obj + 16, 8);
  std::memcpy(d + 96, *h + obj + 36, 4);
  const int16 n16 = static_cast<int16>(n), minusOne = -1;
  std::memcpy(d + 102, &n16, 2);
  for (int32 i = 0; i < n; ++i) {
    std::memcpy(d + 104 + 8 * i, &classes[i], 4);
    std::memcpy(d + 108 + 8 * i, &minusOne, 2);
  }
  if (MgErr err = ScriptRecordStandardize(kScrScal, d, 104 + 8 * n, 1)) return err;
  return SaveParts(h, obj);
}

// The Front Panel: its elements from the last to the first, the order
// list and the control table.
constexpr int32 kPanelElements = 44, kPanelWord = 48, kPanelControls = 68;
int32 FrontPanelSaveScript(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  const int32 list = W(h, obj, kPanelElements);
  std::vector<int32> elements;
  for (int32 i = 0, n = ObjListIsValid(h, list) ? ObjListCount(h, list) : 0; i < n; ++i)
    elements.push_back(ObjListEntry(h, list, i));
  const int32 n = static_cast<int32>(elements.size());
  // Each call adds one entry, so the element at i becomes entry n - 1 - i.
  for (int32 i = n - 1; i >= 0; --i)
    if (MgErr err = SaveScriptObject(h, elements[i])) return err;
  if (!Reserve(4 + 4 * n)) return mFullErr;
  Put32(gBuild->used, n);
  // The order list undoes the reversal. With three elements it holds 2, 1, 0: element 0 was
  // written last, as entry 2. LoadSaveScript looks the entries up in this order and gets the
  // panel's own sequence back.
  for (int32 i = 0; i < n; ++i) Put32(gBuild->used + 4 + 4 * i, n - 1 - i);
  gBuild->used += 4 + 4 * n;
  // Each slot's controller, as the index of the element it controls.
  const int32 table = W(h, obj, kPanelControls);
  const bool hasTable = table && kx::ObjLive(h, table, 4 * (kScriptControlSlots + 1));
  if (!Reserve(4 * (kScriptControlSlots + 1))) return mFullErr;
  Put32(gBuild->used, kScriptControlSlots);
  for (int32 s = 1; s <= kScriptControlSlots; ++s) {
    // The index written is a place in the element list, not an entry number, and the loader
    // applies it after reordering. A slot with no controller, or one whose element is not found,
    // gets -1.
    const int32 controller = hasTable ? W(h, table, 4 * s) : 0;
    int32 index = -1;
    for (int32 i = 0; controller && i < n && index < 0; ++i)
      if (kx::PartHdr(h, elements[i])->owner == controller) index = i;
    Put32(gBuild->used + 4 * s, index);
  }
  gBuild->used += 4 * (kScriptControlSlots + 1);
  return mgNoErr;
}

// ---- Readers (Init with a script current) ----

// Makes the parts a DDOD or Scal record lists and has each read its
// records; false when one cannot be made.
bool MakeParts(OHeap h, int32 obj, const std::vector<int32> &classes) {
  // Limits how deep a script can nest parts within parts, as each level comes back here through
  // ObjSendInit. The depth is lowered only on success; a failure ends the load, and each entry
  // starts again at 0. The expression in the returns sets `failed` and yields false in one step.
  if (++gLoad->depth > 32) return !(gLoad->failed = true);
  for (int32 cls : classes) {
    // The class number comes from the script, so it is checked against the permitted set before
    // its class record is used.
    if (!ScriptClasses().count(cls) || cls == kClassFrontPanel) return !(gLoad->failed = true);
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    int32 part = NewOHeapObj(h, rec->instanceSize, cls);
    if (!part) return !(gLoad->failed = true);
    // An Init here sets only what its record carries; clearing first makes the remaining fields 0.
    std::memset(*h + part, 0, static_cast<size_t>(Size(h, part)));
    // The returned offset replaces the old one, because an Init that resizes its object may move
    // it.
    part = ObjSendInit(h, part);
    if (!part || gLoad->failed) return !(gLoad->failed = true);
    kx::PartHdr(h, part)->owner = obj;
    int32 list = W(h, obj, 24);
    if (!list) {
      list = NewOHeapObj(h, 4, kClassList);
      if (!list) return !(gLoad->failed = true);
      W(h, list, 0) = 0;
      W(h, obj, 24) = list;
    }
    // Adding at the end keeps the order in which the parts were saved. The insert takes the list
    // by address, so the offset is stored again afterwards.
    if (ObjListInsert(h, &list, part, ObjListCount(h, list)) != mgNoErr) return !(gLoad->failed = true);
    W(h, obj, 24) = list;
  }
  --gLoad->depth;
  return true;
}

// Takes 8 bytes per part from `start`, 12 for DDOD and 104 for Scal. The count was checked against
// the record's size when ReadRecord converted it.
std::vector<int32> PartClasses(const uInt8 *d, int32 n, int32 start) {
  std::vector<int32> classes;
  for (int32 i = 0; i < n; ++i) {
    int32 c;
    std::memcpy(&c, d + start + 8 * i, 4);
    classes.push_back(c);
  }
  return classes;
}

// The bounds of a grouper: the union of its parts'.
void BoundsFromParts(OHeap h, int32 obj) {
  // Must run after MakeParts, as DDOD carries no bounds and the parts' own are set by their Init.
  // Parts at 0, 0, 10, 10 and 5, 5, 20, 30 give 0, 0, 20, 30. Without parts the bounds are left
  // alone.
  bool any = false;
  Rect r{};
  for (int32 part : Parts(h, obj)) {
    const Rect b = kx::PartHdr(h, part)->bounds;
    if (!any) r = b, any = true;
    else {
      r.top = std::min(r.top, b.top), r.left = std::min(r.left, b.left);
      r.bottom = std::max(r.bottom, b.bottom), r.right = std::max(r.right, b.right);
    }
  }
  if (any) kx::PartHdr(h, obj)->bounds = r;
}

bool ReadSNUM(OHeap h, int32 obj) {
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrSNUM, &size);
  if (!d) return false;
  int16 index, display;
  std::memcpy(&index, d, 2);
  std::memcpy(&display, d + 2, 2);
  if (Size(h, obj) >= kNumFormat + 2) H(h, obj, kNumFormat) = display;
  ConstTDPtr td = TDTableEntry(index);
  const int32 root = OHeapRoot(h);
  const bool hasVI = root && W(h, root, 4 * kRootVIWord) != 0;
  // A descriptor is added only when the index names a standard one and the heap's root refers to a
  // VI. Otherwise the object keeps the type it had, and the load still goes on.
  if (td && hasVI) {
    const TypeID id = TMAddTypeDesc(h, const_cast<TDPtr>(td));
    if (id) kx::ObjRec<DataDisplayObjectRec>(h, obj)->typeDesc = id;
  }
  return true;
}

bool ReadSLBX(OHeap h, int32 obj) {
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrSLBX, &size);
  if (!d) return false;
  int32 flags;
  std::memcpy(&flags, d + 4, 4);
  if (Size(h, obj) >= kListboxFlags + 4) W(h, obj, kListboxFlags) = flags & kListboxScriptMask;
  return true;
}

bool ReadTabl(OHeap h, int32 obj) {
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrTabl, &size);
  if (!d) return false;
  // An object too small to hold the rows ignores them. The record has been consumed by then, so
  // the following records still line up.
  if (Size(h, obj) < kTableRows + 4) return true;
  int32 n;
  std::memcpy(&n, d + 32, 4);
  std::memcpy(*h + obj + kTableWords, d + 4, 28);
  // Every row keeps its own values (slot i of the record for row i).
  UHandle rows = n ? AZNewHClr(kTableRowSize * n) : nullptr;
  if (n && !rows) return !(gLoad->failed = true);
  for (int32 i = 0; i < n; ++i) std::memcpy(*rows + kTableRowSize * i, d + 36 + 36 * i, kTableRowSize);
  // The new rows are complete before the old handle is disposed, so running out of memory leaves
  // the object with its former rows.
  if (auto old = reinterpret_cast<UHandle>(W(h, obj, kTableRows)); old && AZIsValidHandle(old)) AZDisposeHandle(old);
  W(h, obj, kTableRows) = reinterpret_cast<int32>(rows);
  return true;
}

int32 DDOInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(DDOInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrDDOD, &size);
  if (!d) return 0;
  ObjPartHeader *hdr = kx::PartHdr(h, obj);
  std::memcpy(&hdr->flags, d, 4);
  std::memcpy(&hdr->partID, d + 4, 2);
  std::memcpy(&hdr->partOrder, d + 6, 2);
  std::memcpy(&hdr->howGrow, d + 8, 2);
  int16 n;
  std::memcpy(&n, d + 10, 2);
  // Copied out now because the parts are made last, after the extra record has been read.
  const std::vector<int32> classes = PartClasses(d, n, 12);
  bool ok = true;
  switch (ExtraOf(Class(h, obj))) {
    case Extra::kTable: ok = ReadTabl(h, obj); break;
    case Extra::kNumeric: ok = ReadSNUM(h, obj); break;
    case Extra::kListbox: ok = ReadSLBX(h, obj); break;
    case Extra::kNone: break;
  }
  if (!ok || !MakeParts(h, obj, classes)) return 0;
  BoundsFromParts(h, obj);
  return obj;
}

int32 CosmeticInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(CosmeticInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrCosm, &size);
  if (!d) return 0;
  std::memcpy(*h + obj, d, 4);
  GetHeader(d, 4, h, obj);
  std::memcpy(*h + obj + kCosmFgColor, d + 20, 4);
  std::memcpy(*h + obj + kCosmBgColor, d + 32, 4);
  return obj;
}

int32 MultiCosmeticInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(MultiCosmeticInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrMCos, &size);
  if (!d) return 0;
  int32 n;
  std::memcpy(&n, d + 28, 4);
  // The count is kept in a 16-bit field of the object, so anything above 0x7FFF could not be
  // stored.
  if (n > 0x7FFF) return !(gLoad->failed = true);
  std::vector<uInt8> record(d, d + size);
  // Five images need 40 + 20 = 60 bytes. Resizing may change obj, which is why the object is
  // returned at the end and callers must go on with that value. The image entries themselves stay
  // 0 after the clearing below.
  if (ResizeOHeapObj(h, &obj, kMultiEntries + 4 * n) != mgNoErr) return !(gLoad->failed = true);
  std::memset(*h + obj, 0, static_cast<size_t>(Size(h, obj)));
  std::memcpy(*h + obj, record.data(), 4);
  GetHeader(record.data(), 4, h, obj);
  std::memcpy(*h + obj + kCosmFgColor, record.data() + 20, 4);
  H(h, obj, kMultiCount) = static_cast<int16>(n);
  return obj;
}

int32 BigMultiCosmeticInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(BigMultiCosmeticInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrBCos, &size);
  if (!d) return 0;
  int32 n;
  std::memcpy(&n, d + 12, 4);
  if (n > 0x7FFF) return !(gLoad->failed = true);
  std::vector<uInt8> record(d, d + size);
  // As in MultiCosmeticInit, the object is resized to its count and cleared, then filled. The
  // entry fields that are not copied below, the image among them, are left at 0.
  if (ResizeOHeapObj(h, &obj, kBigMultiEntries + kRingEntrySize * n) != mgNoErr) return !(gLoad->failed = true);
  std::memset(*h + obj, 0, static_cast<size_t>(Size(h, obj)));
  std::memcpy(*h + obj, record.data(), 4);
  std::memcpy(*h + obj + 8, record.data() + 4, 8);
  H(h, obj, kBigMultiCount) = static_cast<int16>(n);
  for (int32 i = 0; i < n; ++i) {
    RingEntry *e = reinterpret_cast<RingEntry *>(*h + obj + kBigMultiEntries + kRingEntrySize * i);
    std::memcpy(&e->bounds, record.data() + 16 + 24 * i, 8);
    std::memcpy(&e->fg, record.data() + 24 + 24 * i, 4);
    std::memcpy(&e->bg, record.data() + 36 + 24 * i, 4);
  }
  return obj;
}

// The head of Labl and MLbl into a label; its bounds are set from the
// record and the text rectangle is made relative to them.
Rect GetLabelHead(const uInt8 *d, OHeap h, int32 obj) {
  std::memcpy(*h + obj, d, 4);
  GetHeader(d, 4, h, obj);
  std::memcpy(*h + obj + kCosmFgColor, d + 20, 4);
  // The label takes the background at 36, not the one at 32. PutLabelHead writes the same colour
  // to both.
  std::memcpy(*h + obj + kCosmBgColor, d + 36, 4);
  const Rect b = kx::PartHdr(h, obj)->bounds;
  int16 rel[4];
  std::memcpy(rel, d + 40, 8);
  // Reverses the sum in PutLabelHead: bounds starting at 100, 20 with relative words 4 and 6 give
  // a text starting at 104, 26.
  return Rect{static_cast<int16>(b.top + rel[0]), static_cast<int16>(b.left + rel[1]),
              static_cast<int16>(b.top + rel[2]), static_cast<int16>(b.left + rel[3])};
}

int32 LabelInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(LabelInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrLabl, &size);
  if (!d) return 0;
  const Rect text = GetLabelHead(d, h, obj);
  // The font description is only stepped over; the text is made in gAppFont whatever it says.
  const int32 at = kLabelHead + 4 * (d[52] / 4);
  int32 length, mode;
  std::memcpy(&length, d + at, 4);
  std::memcpy(&mode, d + 48, 4);
  TRec te = TNew(&text, mode, d + at + 4, length, gAppFont, static_cast<TEColor>(W(h, obj, kCosmFgColor)),
                 static_cast<TEColor>(W(h, obj, kCosmBgColor)));
  if (!te) return !(gLoad->failed = true);
  // From here the object holds the text record, and FreeLoaded disposes it if the load fails
  // later.
  W(h, obj, kLabelText) = reinterpret_cast<int32>(te);
  return obj;
}

int32 MultiLabelInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(MultiLabelInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrMLbl, &size);
  if (!d) return 0;
  GetLabelHead(d, h, obj);
  const int32 at = kLabelHead + 4 * (d[52] / 4);
  int32 count;
  std::memcpy(&count, d + at, 4);
  // Four zero bytes are an empty list: a count of 0 and no strings. Each string is then inserted
  // at the end.
  auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  if (!list) return !(gLoad->failed = true);
  int32 p = at + 4;
  for (int32 i = 0; i < count; ++i) {
    if (CPStrInsert(list, d + p, i) != mgNoErr) {
      // The object does not refer to the list yet, so FreeLoaded could not find it and it must be
      // disposed here.
      AZDisposeHandle(reinterpret_cast<UHandle>(list));
      return !(gLoad->failed = true);
    }
    p += 1 + d[p];
  }
  W(h, obj, kMLabelBuf) = reinterpret_cast<int32>(list);
  return obj;
}

int32 ScaleInit(OHeap h, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) {
  KX_OUTSIDE_LOAD(ScaleInit);
  int32 size = 0;
  const uInt8 *d = ReadRecord(kScrScal, &size);
  if (!d) return 0;
  // The reverse of ScaleSaveScript, offset by offset. The 64-bit values at 16 are not read.
  std::memcpy(*h + obj, d, 4);
  std::memcpy(*h + obj + 8, d + 4, 8);
  std::memcpy(*h + obj + 28, d + 12, 4);
  std::memcpy(*h + obj + 16, d + 88, 8);
  std::memcpy(*h + obj + 36, d + 96, 4);
  int16 n;
  std::memcpy(&n, d + 102, 2);
  if (!MakeParts(h, obj, PartClasses(d, n, 104))) return 0;
  return obj;
}

// Reads no record and returns the object unchanged, inside a load and outside it, in keeping with
// SaveParts, which writes none for an Annex.
int32 AnnexInit(OHeap, int32 obj, ObjArg, ObjArg, ObjArg) { return obj; }

// ---- The old class names of stored scripts ----

struct OldName {
  const char *old;
  int32 cls;
};
// ScriptClassIndex searches these before the current class names, so an entry here wins over a
// class of the same name.
constexpr OldName kOldNames[] = {
    {"StdBoolDisp", kClassBoolean},        {"StdNumericDisp", kClassNumeric}, {"StdString", kClassString},
    {"StdPath", kClassPath},               {"StdHandle", kClassHandle},       {"StandardList", kClassListbox},
    {"StandardTable", kClassTable},        {"StandardGraph", kClassGraphChart}, {"StandardPicture", kClassPicture},
    {"StandardCluster", kClassCluster},    {"IndexedArray", kClassArray},     {"StdPixMap", kClassPixmap},
    {"StdRefNum", kClassRefNum},           {"StdRingDisp", kClassRing},       {"StdColorNumDisp", kClassColorBox},
    {"StdSlideDisp", kClassSlide},         {"StdRampDisp", kClassColorRamp},  {"StdKnobDisp", kClassKnob},
};

// Frees what a label or a table of a failed load holds, so that disposing
// the half-made objects leaks nothing.
void FreeLoaded(OHeap h, int32 obj) {
  // Works down the tree and clears each field after freeing it, so nothing is disposed twice. The
  // object itself is left for the caller to dispose.
  const int32 cls = Class(h, obj);
  if (cls == kClassLabel || cls == kClassSelLabel) {
    if (TRec te = reinterpret_cast<TRec>(W(h, obj, kLabelText))) TDispose(te);
    W(h, obj, kLabelText) = 0;
  } else if (cls == kClassMultiLabel) {
    if (auto l = reinterpret_cast<UHandle>(W(h, obj, kMLabelBuf))) AZDisposeHandle(l);
    W(h, obj, kMLabelBuf) = 0;
  } else if (IsA(cls, kClassTable) && Size(h, obj) >= kTableRows + 4) {
    if (auto rows = reinterpret_cast<UHandle>(W(h, obj, kTableRows))) AZDisposeHandle(rows);
    W(h, obj, kTableRows) = 0;
  }
  const int32 list = kx::ObjPartsList(h, obj);
  for (int32 part : Parts(h, obj)) {
    FreeLoaded(h, part);
    DisposeOHeapObj(h, part);
  }
  if (list) DisposeOHeapObj(h, list), W(h, obj, 24) = 0;
}

}  // namespace

SaveScriptNeighbours &SaveScriptNeighbourHooks() {
  static SaveScriptNeighbours hooks;
  return hooks;
}

// Direction 0 turns standard order into native, and any other value does the reverse. A type with
// no converter is refused instead of passed through unconverted.
MgErr ScriptRecordStandardize(int32 type, void *data, int32 size, int32 direction) {
  auto *d = static_cast<uInt8 *>(data);
  if (!d || size < 0) return mCorruptErr;
  if (type == kScrSNUM) return StandardizeSNUM(d, size, direction);
  if (type == kScrLabl || type == kScrMLbl) return StandardizeLabel(type == kScrMLbl, d, size, direction);
  for (const RecordLayout &l : Layouts())
    if (l.type == type) return StandardizeLayout(l, d, size, direction);
  return mCorruptErr;
}

MgErr SaveScriptStandardize(UHandle script, int32 direction) {
  if (!script || !*script) return mCorruptErr;
  const int32 size = AZGetHandleSize(script);
  // The first walk only checks. A damaged container is therefore refused with its bytes unchanged,
  // not left half converted.
  if (MgErr err = WalkContainer(*script, size, direction, false)) return err;
  return WalkContainer(*script, size, direction, true);
}

// Old names must match in length and in every byte. Class numbers start at 1, classes without
// methods are passed over, and -1 means that nothing matched.
int32 ScriptClassIndex(ConstPStr name) {
  for (const OldName &o : kOldNames)
    if (name[0] == std::strlen(o.old) && std::memcmp(name + 1, o.old, name[0]) == 0) return o.cls;
  for (int32 cls = 1; cls < kObjClassTableSize; ++cls) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    if (rec && rec->methodCount && PStrCmp(rec->name, name) == 0) return cls;
  }
  return -1;
}

// The returned pointer holds until the next call that reserves room, so each writer fills and
// converts its record before adding another. The data starts out as zeros, which the writers rely
// on for the fields they skip.
UPtr AddScriptRecord(int32 type, int32 dataSize) {
  if (!gBuild || dataSize < 0) return nullptr;
  const int32 size = ScriptRecordSize(dataSize);
  if (!Reserve(size)) return nullptr;
  uInt8 *r = *gBuild->buffer + gBuild->used;
  std::memset(r, 0, static_cast<size_t>(size));
  std::memcpy(r, &size, 4);
  // Stored big-endian at once, because neither container walk converts the type. The size above
  // stays native until the whole script is converted.
  kx::StoreBE<int32>(r + 4, type);
  gBuild->used += size;
  ++gBuild->entryRecords;
  return r + kScriptRecordHeader;
}

MgErr SaveScriptObject(OHeap heap, int32 obj) {
  if (!gBuild) return mgArgErr;
  // A controller is not written itself; its display object goes out in its place, and
  // LoadSaveScript makes a new controller for it.
  if (Class(heap, obj) == kClassFPDataController) obj = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj)->ddo;
  const ObjClassRec *rec = ObjClassRecByIndex(Class(heap, obj));
  if (!rec) return mgArgErr;
  const int32 nameLength = rec->name[0];
  const int32 header = ScriptEntryHeaderSize(nameLength);
  if (!Reserve(header)) return mFullErr;
  // Kept as an offset, since the buffer may move while the object writes its records. Header room
  // is taken now, but size, name and record count are filled in only once the object has finished.
  const int32 start = gBuild->used;
  std::memset(*gBuild->buffer + start, 0, static_cast<size_t>(header));
  gBuild->used += header;
  const int32 outerRecords = gBuild->entryRecords;
  gBuild->entryRecords = 0;
  DBPrintf(" sending oSave script to %lx", static_cast<long>(obj));
  const MgErr err = ObjSendSaveScript(heap, obj);
  // The half-written entry stays in the buffer, which does no harm because BuildSaveScript throws
  // the whole script away on an error.
  if (err || gBuild->outOfMemory) {
    gBuild->entryRecords = outerRecords;
    return err ? err : mFullErr;
  }
  Put32(start, gBuild->used - start);
  std::memcpy(*gBuild->buffer + start + 4, rec->name, static_cast<size_t>(nameLength) + 1);
  Put32(start + header - 4, gBuild->entryRecords);
  gBuild->entryRecords = outerRecords;
  ++gBuild->entries;
  return mgNoErr;
}

MgErr BuildSaveScript(OHeap panelHeap, UHandle *script) {
  if (!script) return mgArgErr;
  *script = nullptr;
  const int32 root = panelHeap ? OHeapRoot(panelHeap) : 0;
  const int32 top = root ? W(panelHeap, root, 4 * kRootTopWord) : 0;
  if (!top || Class(panelHeap, top) != kClassFrontPanel || gBuild) return mgArgErr;
  Builder b;
  b.buffer = AZNewHClr(1000);
  if (!b.buffer) return mFullErr;
  gBuild = &b;
  uInt8 title[256] = {0};
  if (auto *get = SaveScriptNeighbourHooks().getTitle) get(panelHeap, title);
  const int32 countAt = ScriptCountOffset(title[0]);
  MgErr err = Reserve(countAt + 4) ? mgNoErr : mFullErr;
  if (!err) {
    // Valid only until the next reservation, so the head is complete before the panel is asked to
    // write.
    uInt8 *p = *b.buffer;
    Put32(kScriptVersionAt, kScriptVersion);
    // The root's origin (vertical, horizontal) at 84 and its first two
    // stored points at 56 and 60.
    std::memcpy(p + kScriptOriginAt, *panelHeap + root + 84, 4);
    std::memcpy(p + kScriptPoint1At, *panelHeap + root + 56, 4);
    std::memcpy(p + kScriptPoint2At, *panelHeap + root + 60, 4);
    Put32(kScriptKindAt, kScriptKind);
    Put32(kScriptPanelWordAt, W(panelHeap, top, kPanelWord));
    std::memcpy(p + kScriptTitleAt, title, title[0] + 1u);
    b.used = countAt + 4;
    err = ObjSendSaveScript(panelHeap, top);
  }
  gBuild = nullptr;
  if (!err && !b.outOfMemory) {
    // The number of entries is known only now. It must be in place, and the spare capacity cut
    // off, before the conversion, as the walk checks the count against the contents and the
    // handle's size.
    std::memcpy(*b.buffer + countAt, &b.entries, 4);
    AZSetHandleSize(b.buffer, b.used);
    err = SaveScriptStandardize(b.buffer, 1);
  }
  if (err || b.outOfMemory) {
    AZDisposeHandle(b.buffer);
    // An argument error from one of the methods, or the out-of-memory mark alone, is reported as
    // mFullErr.
    return err && err != mgArgErr ? err : mFullErr;
  }
  *script = b.buffer;
  return mgNoErr;
}

// An id of -1 takes the next record of the entry being loaded; any other id except 0 fetches a
// resource from the main file. Record data comes back in standard order and is converted by
// ReadRecord.
UPtr ScriptGetRsrc(int32 type, int32 id) {
  if (id == 0) {
    DBAssert(__FILE__, __LINE__, "ScriptGetRsrc: id 0");
    return nullptr;
  }
  if (id != -1) {
    ResFileRefNum chain = MainResChain();
    UHandle h = nullptr;
    if (!chain || RGet(chain, type, id, &h) != mgNoErr || !h) return nullptr;
    // Detaching makes the handle independent of the resource file, so ScriptReleaseRsrc can
    // dispose it later.
    if (RDetach(h) != mgNoErr) return nullptr;
    Fetched().push_back({*h, h});
    return *h;
  }
  if (!gLoad || gLoad->failed) return nullptr;
  Loader &l = *gLoad;
  // Asking for more records than the entry has, or for another type than the next one, fails the
  // load for good. The size needs no check here, as the container walk has covered it.
  if (l.recordsLeft <= 0 || l.entryEnd - l.pos < kScriptRecordHeader) {
    l.failed = true;
    return nullptr;
  }
  const int32 size = Word(l.script, l.pos);
  if (kx::LoadBE<int32>(*l.script + l.pos + 4) != type) {
    l.failed = true;
    return nullptr;
  }
  UPtr data = *l.script + l.pos + kScriptRecordHeader;
  l.pos += size;
  --l.recordsLeft;
  return data;
}

int32 ScriptRsrcSize(UPtr data) {
  if (InScript(data)) {
    int32 size;
    std::memcpy(&size, data - kScriptRecordHeader, 4);
    // The size comes from the record's header and includes any padding, so readers take lengths
    // from the counts inside the data.
    return size - kScriptRecordHeader;
  }
  for (const auto &f : Fetched())
    if (f.first == data) return AZGetHandleSize(f.second);
  return 0;
}

void ScriptReleaseRsrc(UPtr data) {
  // Record data belongs to the script and is left alone, so callers can release whatever
  // ScriptGetRsrc gave them. An unknown pointer is ignored.
  if (!data || InScript(data)) return;
  auto &f = Fetched();
  for (auto it = f.begin(); it != f.end(); ++it)
    if (it->first == data) {
      AZDisposeHandle(it->second);
      f.erase(it);
      return;
    }
}

MgErr LoadSaveScript(OHeap panelHeap, UHandle script) {
  const int32 root = panelHeap ? OHeapRoot(panelHeap) : 0;
  const int32 top = root ? W(panelHeap, root, 4 * kRootTopWord) : 0;
  if (!top || Class(panelHeap, top) != kClassFrontPanel || gLoad) return mgArgErr;
  // Converts the caller's handle in place, and does so before gLoad is set, so that this return
  // needs no cleaning up.
  if (MgErr err = SaveScriptStandardize(script, 0)) return err;
  Loader l;
  l.script = script;
  gLoad = &l;
  auto &hooks = SaveScriptNeighbourHooks();
  // The panel's word comes from the hook, or is 0; the one stored in the script is not used.
  if (Size(panelHeap, top) >= kPanelWord + 4) W(panelHeap, top, kPanelWord) = hooks.panelWord ? hooks.panelWord() : 0;
  uInt8 title[256];
  std::memcpy(title, *script + kScriptTitleAt, (*script)[kScriptTitleAt] + 1u);
  if (hooks.setTitle) hooks.setTitle(panelHeap, title);
  const int32 size = AZGetHandleSize(script);
  const int32 countAt = ScriptCountOffset(title[0]);
  const int32 count = Word(script, countAt);
  std::vector<int32> made;
  MgErr err = mgNoErr;
  int32 at = countAt + 4;
  for (int32 e = 0; e < count && !err; ++e) {
    const int32 entrySize = Word(script, at);
    const int32 header = ScriptEntryHeaderSize((*script)[at + 4]);
    uInt8 name[256];
    std::memcpy(name, *script + at + 4, (*script)[at + 4] + 1u);
    // Opens the window through which ScriptGetRsrc hands out this entry's records. `at` moves on
    // straight away, so the next entry does not depend on how many of them are read.
    l.pos = at + header;
    l.entryEnd = at + entrySize;
    l.recordsLeft = Word(script, at + header - 4);
    l.depth = 0;
    at += entrySize;
    const int32 cls = ScriptClassIndex(name);
    if (cls < 0 || !ScriptClasses().count(cls) || cls == kClassFrontPanel) {
      err = mCorruptErr;
      // Failures leave the loop with break, not return, so that the undoing below runs and gLoad
      // is cleared.
      break;
    }
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    int32 obj = NewOHeapObj(panelHeap, rec->instanceSize, cls);
    if (!obj) {
      err = mFullErr;
      break;
    }
    std::memset(*panelHeap + obj, 0, static_cast<size_t>(Size(panelHeap, obj)));
    const int32 initialised = ObjSendInit(panelHeap, obj);
    if (!initialised || l.failed) {
      FreeLoaded(panelHeap, obj);
      DisposeOHeapObj(panelHeap, obj);
      err = mCorruptErr;
      break;
    }
    obj = initialised;
    // Adopted into the panel: a display object gets a controller of its
    // own, which is marked as no longer being made.
    if (IsA(cls, kClassDataDisplayObject)) {
      const int32 dco = NewOHeapObj(panelHeap, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
      if (!dco) {
        FreeLoaded(panelHeap, obj);
        DisposeOHeapObj(panelHeap, obj);
        err = mFullErr;
        break;
      }
      auto *c = kx::ObjRec<FrontPanelDataControllerRec>(panelHeap, dco);
      std::memset(c, 0, sizeof *c);
      c->dco.owner = top;
      c->ddo = obj;
      c->conNum = -1;
      c->dco.typeDesc = kx::ObjRec<DataDisplayObjectRec>(panelHeap, obj)->typeDesc;
      // The object's owner is its own controller, whose owner is the panel. A decoration is owned
      // by the panel directly. The undoing below tells the two apart by this.
      kx::PartHdr(panelHeap, obj)->owner = dco;
      W(panelHeap, dco, 0) &= ~0x8000;
    } else {
      kx::PartHdr(panelHeap, obj)->owner = top;
    }
    made.push_back(obj);
  }
  // The element list from the order list, then the control table.
  if (!err) {
    const int32 orderCount = Word(script, at);
    std::vector<int32> order;
    for (int32 i = 0; i < orderCount && !err; ++i) {
      // Each number picks an entry in the sequence it was made: 2, 1, 0 turns the last entry made
      // into the first element.
      const int32 index = Word(script, at + 4 + 4 * i);
      if (index < 0 || index >= static_cast<int32>(made.size())) err = mCorruptErr;
      else order.push_back(made[index]);
    }
    at += 4 + 4 * orderCount;
    std::vector<int32> slots;
    if (!err && size - at >= 4 && Word(script, at) == kScriptControlSlots) {
      for (int32 s = 1; s <= kScriptControlSlots && !err; ++s) {
        const int32 index = Word(script, at + 4 * s);
        if (index == -1) slots.push_back(0);
        else if (index < 0 || index >= static_cast<int32>(order.size())) err = mCorruptErr;
        else slots.push_back(kx::PartHdr(panelHeap, order[index])->owner);
      }
    }
    // The order and the slots have been checked in full by now, so a bad index cannot leave the
    // panel's list half changed.
    if (!err) {
      int32 list = W(panelHeap, top, kPanelElements);
      if (!ObjListIsValid(panelHeap, list)) {
        list = NewOHeapObj(panelHeap, 4, kClassList);
        if (!list) err = mFullErr;
        else W(panelHeap, list, 0) = 0;
      }
      for (int32 obj : order)
        if (!err) err = ObjListInsert(panelHeap, &list, obj, ObjListCount(panelHeap, list));
      if (list) W(panelHeap, top, kPanelElements) = list;
    }
    if (!err && !slots.empty()) {
      int32 table = W(panelHeap, top, kPanelControls);
      if (!table || !kx::ObjLive(panelHeap, table, 4 * (kScriptControlSlots + 1))) {
        table = NewOHeapObj(panelHeap, 4 * (kScriptControlSlots + 1), kClassGenericObject);
        if (!table) err = mFullErr;
        else W(panelHeap, top, kPanelControls) = table;
      }
      if (!err) {
        W(panelHeap, table, 0) = kScriptControlSlots;
        for (int32 s = 0; s < kScriptControlSlots; ++s) W(panelHeap, table, 4 * (s + 1)) = slots[s];
      }
    }
  }
  if (err) {
    // What was made is taken out again: the panel is left as it was.
    for (int32 obj : made) {
      const int32 owner = kx::PartHdr(panelHeap, obj)->owner;
      const int32 list = W(panelHeap, top, kPanelElements);
      // Taken out of the list before it is disposed, so the panel keeps no offset to a dead
      // object. The owner is disposed only if it is a controller; for a decoration it is the panel
      // itself.
      if (ObjListIsValid(panelHeap, list)) ObjListRemove(panelHeap, list, obj);
      if (owner && owner != top) DisposeOHeapObj(panelHeap, owner);
      FreeLoaded(panelHeap, obj);
      DisposeOHeapObj(panelHeap, obj);
    }
  } else {
    // The panel's bounds, shifted by the saved origin, place its window.
    Rect bounds{};
    bool any = false;
    for (int32 obj : made) {
      const Rect b = kx::PartHdr(panelHeap, obj)->bounds;
      if (!any) bounds = b, any = true;
      else {
        bounds.top = std::min(bounds.top, b.top), bounds.left = std::min(bounds.left, b.left);
        bounds.bottom = std::max(bounds.bottom, b.bottom), bounds.right = std::max(bounds.right, b.right);
      }
    }
    int16 origin[2];
    std::memcpy(origin, *script + kScriptOriginAt, 4);
    std::memcpy(*panelHeap + root + 84, origin, 4);
    // With bounds starting at 120 and an origin of 100 the window is placed from 20. A script
    // without entries gives empty bounds, shifted in the same way.
    const Rect placed{static_cast<int16>(bounds.top - origin[0]), static_cast<int16>(bounds.left - origin[1]),
                      static_cast<int16>(bounds.bottom - origin[0]), static_cast<int16>(bounds.right - origin[1])};
    if (hooks.placeWindow) hooks.placeWindow(panelHeap, &placed);
  }
  gLoad = nullptr;
  return err;
}

void RegisterSaveScriptMethods() {
  // A null method means that the class gets none from here: Annex writes nothing, and the front
  // panel is never made by a script.
  struct Row {
    int32 cls;
    ObjMethodFor<kMsgSaveScript> save;
    ObjMethodFor<kMsgInit> init;
  };
  const Row rows[] = {
      {kClassDataDisplayObject, DDOSaveScript, DDOInit},
      {kClassGrouperObject, DDOSaveScript, DDOInit},
      {kClassCosmetic, CosmeticSaveScript, CosmeticInit},
      {kClassMultiCosmetic, MultiCosmeticSaveScript, MultiCosmeticInit},
      {kClassBigMultiCosmetic, BigMultiCosmeticSaveScript, BigMultiCosmeticInit},
      {kClassLabel, LabelSaveScript, LabelInit},
      {kClassSelLabel, LabelSaveScript, LabelInit},
      {kClassMultiLabel, MultiLabelSaveScript, MultiLabelInit},
      {kClassScale, ScaleSaveScript, ScaleInit},
      {kClassAnnex, nullptr, AnnexInit},
      {kClassFrontPanel, FrontPanelSaveScript, nullptr},
  };
  // Which slots are free is decided before any is filled: a filled slot is
  // inherited at once by the classes below.
  bool freeSave[std::size(rows)], freeInit[std::size(rows)];
  for (size_t i = 0; i < std::size(rows); ++i) {
    freeSave[i] = ObjSlotIsErrorMethod(rows[i].cls, kMsgSaveScript);
    freeInit[i] = ObjSlotIsErrorMethod(rows[i].cls, kMsgInit);
  }
  // A class that already has a method of its own keeps it. Running this again changes nothing,
  // since the slots filled the first time no longer count as free.
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (rows[i].save && freeSave[i]) ObjSetMethod<kMsgSaveScript>(rows[i].cls, rows[i].save);
    if (rows[i].init && freeInit[i]) ObjSetMethod<kMsgInit>(rows[i].cls, rows[i].init);
  }
  // A script may make every class that reads its records through these Init
  // methods: the display objects and groupers, and the decorations.
  for (int32 cls = 1; cls < kObjClassTableSize; ++cls) {
    // Leaving the panel out keeps a script from making a panel inside a panel; MakeParts and
    // LoadSaveScript refuse that class as well.
    if (cls == kClassFrontPanel) continue;
    for (const Row &r : rows)
      if (r.init && IsA(cls, r.cls) && ObjClassRecByIndex(cls) && ObjClassRecByIndex(cls)->methodCount)
        ScriptClasses().insert(cls);
  }
}
