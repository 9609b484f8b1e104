// Flattened data: the pointer-free, padding-free, big-endian byte form of
// any datum, read and written by walking its type descriptor.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "datawalk.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmd5.h"
#include "mgmemory.h"
#include "mgnumbers.h"

using namespace kxdata;

namespace {

// Whether 16 VARIANT bytes hold a value without a pointer: empty, null,
// numbers, currency, dates, error codes and Booleans, not by reference and
// not arrays.
bool VariantBytesPointerFree(const uInt8 *b) {
  // The tag is compared whole, so a by-reference or array bit set on top of a listed type matches
  // no case. For example 0x4003, a 32-bit integer by reference, falls to the default and is
  // refused although plain 3 is accepted.
  uInt16 vt;
  std::memcpy(&vt, b, 2);
  switch (vt) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
    case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

uInt8 *At(void *d, int32 off) { return static_cast<uInt8 *>(d) + off; }
const uInt8 *At(const void *d, int32 off) { return static_cast<const uInt8 *>(d) + off; }

// The old form changes booleans alone: a single one takes two bytes instead of one, and an array
// of them is packed into 16-bit words.
bool IsOld(int32 o) { return (o & kDataOldForm) != 0; }

// A numeric code's layout: `lanes` values of `width` flattened bytes each
// (width 16 is an extended value held in 10 bytes of memory).
struct NumLayout {
  // Zero lanes means the code is not numeric. Callers test lanes first and go on to their own
  // switch when it is zero.
  int32 lanes = 0, width = 0;
};
// The flattened size of a number is lanes times width. Code 0x0D gives two lanes of 8, which makes
// 16 bytes, and code 0x0E gives two lanes of 16, which makes 32, the largest number the reader has
// to buffer.
NumLayout NumericLayout(int32 code) {
  switch (code) {
    case 0x01: case 0x05: case 0x15: return {1, 1};
    case 0x02: case 0x06: case 0x16: return {1, 2};
    case 0x03: case 0x07: case 0x09: case 0x17: case 0x19: return {1, 4};
    case 0x04: case 0x08: case 0x0A: case 0x1A: return {1, 8};
    case 0x0B: case 0x1B: return {1, 16};
    case 0x0C: case 0x1C: return {2, 4};
    case 0x0D: case 0x1D: return {2, 8};
    case 0x0E: case 0x1E: return {2, 16};
    default: return {};
  }
}
// Extended values step by 10 bytes in memory but by 16 in the flattened form, so the two sides of
// a move need separate offsets. Other widths are equal on both sides.
int32 MemWidth(int32 width) { return width == 16 ? 10 : width; }

// Each lane is reversed by itself and the lanes keep their order. A 4-byte value lying in memory
// as 04 03 02 01 comes out as 01 02 03 04. The extended temporary is zeroed first because the copy
// fills just ten bytes of it.
void WriteNum(uInt8 *out, const uInt8 *d, NumLayout L) {
  for (int32 k = 0; k < L.lanes; ++k) {
    if (L.width == 16) {
      floatExt x = 0;
      std::memcpy(&x, d + 10 * k, 10);
      FlattenExtended(&x, out + 16 * k);
    } else {
      for (int32 b = 0; b < L.width; ++b) out[L.width * k + b] = d[L.width * k + L.width - 1 - b];
    }
  }
}
// The inverse of WriteNum. It stores whatever value arrives, so the range of an enumeration has to
// be checked afterwards, as Reader::Rec does.
void ReadNum(const uInt8 *in, uInt8 *d, NumLayout L) {
  for (int32 k = 0; k < L.lanes; ++k) {
    if (L.width == 16) {
      floatExt x = 0;
      UnflattenExtended(in + 16 * k, &x);
      std::memcpy(d + 10 * k, &x, 10);
    } else {
      for (int32 b = 0; b < L.width; ++b) d[L.width * k + b] = in[L.width * k + L.width - 1 - b];
    }
  }
}

// Arrays of these elements hold 16-bit words of packed bits after the header, in memory as well as
// in the flattened form. Their size therefore comes from NBoolArrayWords and not from the element
// count.
bool IsPacked16(ConstTDPtr e) { return TDCode(Strip(e)) == kTDBool16; }
// Here memory holds one byte per boolean while the flattened form holds one bit, so these arrays
// need packing on write and unpacking on read and cannot go through the general element code.
bool IsOldBool(ConstTDPtr e, int32 o) { return IsOld(o) && TDCode(Strip(e)) == kTDBool; }

// Size of the flattened form without data.
int32 NoDataSize(ConstTDPtr td, int32 o);

// Multiplies two non-negative values and stops at INT32_MAX. The zero test comes first because b
// is a divisor below. For 70000 times 40000, INT32_MAX / 40000 is 53687, which is less than 70000,
// so the result is INT32_MAX.
int64_t SatMul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > INT32_MAX / b ? INT32_MAX : a * b;
}

int32 NoDataSize(ConstTDPtr td, int32 o) {
  td = Strip(td);
  const int32 code = TDCode(td);
  NumLayout L = NumericLayout(code);
  if (L.lanes) return L.lanes * L.width;
  switch (code) {
    case kTDBool: return IsOld(o) ? 2 : 1;
    case kTDBool16: return 2;
    case kTDString: case kTDByteStr: case kTDByteStr37: case kTDPath: case kTDSubString: {
      const int32 w = Bound(td);
      // A string without a bound is counted as empty, just its length word. A bounded one counts
      // the length word plus its full bound, added in 64 bits so that a huge bound cannot wrap.
      return IsVarWord(w) ? 4 : int32(std::min<int64_t>(INT32_MAX, 4 + int64_t(WordSize(w))));
    }
    case kTDArray: {
      ConstTDPtr e = TDArrayElem(td);
      int32 full = 1;
      for (int32 i = 0; i < Dims(td); ++i) {
        const int32 w = DimWord(td, i);
        if (IsVarWord(w)) return 0;
        const int32 s = WordSize(w);
        // Two factors whose bit lengths add up to at most 30 have a product below 2^30, so the
        // multiplication cannot overflow. With 1000 needing 10 bits, 1000 times 1000 passes, while
        // 1000000 (20 bits) times 2000 (11 bits) is given up as size 0.
        if (NumSignificantBits(full) + NumSignificantBits(s) > 30) return 0;
        full *= s;
      }
      if (!DataIsFixedSize(e)) return 0;
      return int32(SatMul(full, NoDataSize(e, o)));
    }
    case kTDCluster: {
      int64_t sum = 0;
      ConstTDPtr e = FirstElem(td);
      // The members are added without AlignDatum because the flattened form has no padding.
      // Capping at each step keeps the sum within an int32 for the cast below.
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) sum = std::min<int64_t>(INT32_MAX, sum + NoDataSize(e, o));
      return int32(sum);
    }
    case kTDUnion: {
      int32 best = 0;
      ConstTDPtr e = FirstElem(td);
      // Without a datum there is no selector to say which alternative applies, so the largest one
      // is taken.
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) best = std::max(best, NoDataSize(e, o));
      return best;
    }
    case kTDRefnum: case kTDHandle34: case kTDHandle35: case kTDOpaque80: case kTDOpaque81: case kTDOpaque83:
      return 4;
    case kTDExtKind: return 16;
    // These are moved as raw bytes by the default branches of the writer and the reader, so the
    // flattened size is the memory size.
    case kTDFixedBlock: case kTDWrapper: return DataSize(td);
    case kTDFunction:
      KX_ASSERT("FlatSize: function type has no data");
      return 0;
    default: return 0;  // void, 0x62, opaque handles
  }
}

// The least bytes a datum of this type can take when read: the reader's
// bound on element counts, so that a few bytes cannot ask for a huge array.
int32 MinSize(ConstTDPtr td, int32 o) {
  // Differs from NoDataSize for types whose length is in the data: they count as their bare length
  // or dimension words, the smallest form a valid input can have.
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDString: case kTDByteStr: case kTDByteStr37: case kTDPath: case kTDHandle: return 4;
    case kTDArray: {
      const int32 n = Dims(td);
      int64_t full = 1;
      for (int32 i = 0; i < n; ++i) {
        const int32 w = DimWord(td, i);
        // A variable dimension may be zero in the input, and then there are no elements at all, so
        // just the dimension words can be relied on.
        if (IsVarWord(w)) { full = 0; break; }
        full = SatMul(full, WordSize(w));
      }
      // A fixed array of 3 by 5 four-byte numbers gives 4 * 2 + 15 * 4 = 68 bytes. The product is
      // saturated and the sum is made in 64 bits before the final cap.
      return int32(std::min<int64_t>(INT32_MAX, 4 * n + SatMul(full, MinSize(TDArrayElem(td), o))));
    }
    case kTDCluster: {
      int64_t sum = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) sum = std::min<int64_t>(INT32_MAX, sum + MinSize(e, o));
      return int32(sum);
    }
    case kTDUnion: return 0;  // a selector out of range reads nothing
    default: return NoDataSize(td, o);
  }
}

// Per element: at least one byte whenever the element takes memory.
int32 ElemMin(ConstTDPtr e, int32 o) {
  const int32 m = MinSize(e, o);
  // With a minimum of zero the need computed in Reader::Array would be zero as well, and a huge
  // count would pass the Room test with no input behind it.
  return (m == 0 && DataSize(e) > 0) ? 1 : m;
}

bool UnionSelector(ConstTDPtr td, const void *d, int32 *sel) {
  *sel = UnionSel(td, d);
  // A negative selector means that the datum names no alternative. The caller must then leave sel
  // alone and treat the union as having no data.
  return *sel >= 0;
}

// Copies the dimension words out of the front of the handle. A null handle gives zeros, which lets
// the writer treat it as an empty array without a separate case.
std::vector<int32> HandleDims(UHandle h, int32 n) {
  std::vector<int32> dims(n, 0);
  if (h && n > 0) std::memcpy(dims.data(), *h, 4 * n);
  return dims;
}


// ---- Element plans ----
//
// An array of flat elements (numbers, booleans, refnums and clusters of
// them) is walked once to a plan: a short list of steps, each moving one
// field (or a run of bytes that need no swapping) between its place in an
// element's memory and its place in the element's flattened form. The plan
// is then run over the elements a block at a time, step by step, so that
// each step is a tight loop of one kind of move with no decoding in it.
struct FlatOp {
  int32 mem;     // offset in the element's memory
  int32 flat;    // offset in the element's flattened form
  uInt8 kind;    // below
  uInt8 width;   // flattened bytes (kOpCopy: the run's length, up to 255)
  // Used when reading, to limit a value to the last item. Writing ignores it.
  uInt16 items;  // enumerations: the item count
};
// The enumeration kinds move bytes just as a copy or a swap of the same width does. They are
// separate so that ReadPlan can limit the value, while WritePlan sends them through the same loops
// as plain numbers.
enum : uInt8 { kOpCopy, kOpSwap2, kOpSwap4, kOpSwap8, kOpExt, kOpOldBool, kOpEnum1, kOpEnum2, kOpEnum4 };

struct FlatPlan {
  std::vector<FlatOp> ops;
  // While the plan is being built this is also the flattened offset at which the next step will
  // start.
  int32 flatSize = 0;  // flattened bytes per element
};

// Appends the steps for one type, with base as its memory offset in the element. Nested clusters
// add to the same list, so the plan ends up flat. A false result means that some part cannot be
// planned. The steps added so far are then incomplete, and the caller must fall back to the
// general path.
bool AddSteps(ConstTDPtr td, int32 base, int32 o, FlatPlan &plan) {
  td = Strip(td);
  const int32 code = TDCode(td);
  auto add = [&plan](int32 mem, uInt8 kind, int32 width, int32 items) {
    // Bytes copied as they stand join the copy before them when both
    // sides continue it.
    if (kind == kOpCopy && !plan.ops.empty()) {
      FlatOp &last = plan.ops.back();
      // Two one-byte fields at memory 0 and 1 and flattened 0 and 1 become one copy of width 2.
      // Padding between them in memory breaks the first equality and keeps them apart. The limit
      // of 255 is what the one-byte width field can hold.
      if (last.kind == kOpCopy && last.mem + last.width == mem && last.flat + last.width == plan.flatSize &&
          last.width + width <= 255) {
        last.width = uInt8(last.width + width);
        plan.flatSize += width;
        return;
      }
    }
    plan.ops.push_back({mem, plan.flatSize, kind, uInt8(width), uInt16(items)});
    plan.flatSize += width;
  };
  NumLayout L = NumericLayout(code);
  if (L.lanes) {
    // A pair of extended values gets memory offsets 0 and 10 but flattened offsets 0 and 16.
    const int32 mw = MemWidth(L.width);
    for (int32 k = 0; k < L.lanes; ++k) {
      uInt8 kind = L.width == 1 ? kOpCopy : L.width == 2 ? kOpSwap2 : L.width == 4 ? kOpSwap4 : L.width == 8 ? kOpSwap8 : kOpExt;
      int32 items = 0;
      if (IsEnumCode(code)) {
        kind = L.width == 1 ? kOpEnum1 : L.width == 2 ? kOpEnum2 : kOpEnum4;
        // Counting at least one item keeps the limit, items - 1, from going below zero for an
        // enumeration without items.
        items = std::max<int32>(TDCount(td), 1);
      }
      add(base + k * mw, kind, L.width, items);
    }
    return true;
  }
  switch (code) {
    case kTDBool:
      if (IsOld(o)) add(base, kOpOldBool, 2, 0);
      else add(base, kOpCopy, 1, 0);
      return true;
    case kTDBool16:
      // Copied without a swap, because the writer's and reader's single-element paths also leave
      // these two bytes in memory order. Both routes have to give the same bytes.
      add(base, kOpCopy, 2, 0);
      return true;
    case kTDRefnum:
      add(base, kOpSwap4, 4, 0);
      return true;
    case kTDCluster: {
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        // Alignment moves the memory offset alone. If a byte is followed by a four-byte number
        // aligned to 4, the steps are a copy from memory 0 to flattened 0 and a swap from memory 4
        // to flattened 1, and flatSize ends at 5.
        off = AlignDatum(e, off);
        if (!AddSteps(e, base + off, o, plan)) return false;
        off += DataSize(e);
      }
      return true;
    }
    default:
      // Strings, arrays, paths, unions and the remaining types are left to the element-by-element
      // code.
      return false;
  }
}

bool BuildPlan(ConstTDPtr td, int32 o, FlatPlan &plan) {
  // Starting from an empty plan keeps steps of an earlier type out, as AddSteps appends to what it
  // finds.
  plan = FlatPlan{};
  return AddSteps(td, 0, o, plan);
}

// Elements are moved in blocks of this many, so that the block's memory and
// flattened bytes stay in the first-level cache while the steps pass over it.
constexpr int32 kPlanBlock = 256;

template <class T>
inline T LoadAs(const uInt8 *p) {
  // Flattened fields follow each other without padding and may start at any address. Copying
  // through a local makes an unaligned load valid, where a cast pointer would not be.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreAs(uInt8 *p, T v) {
  std::memcpy(p, &v, sizeof v);
}
// The overload is picked by the value's type, so SwapColumn needs a single body for the three
// widths.
inline uInt16 Swap(uInt16 v) { return __builtin_bswap16(v); }
inline uInt32 Swap(uInt32 v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

// One swapping step over n elements, from `from` (stride fs) to `to`
// (stride ts).
template <class T>
void SwapColumn(uInt8 *to, int32 ts, const uInt8 *from, int32 fs, int32 n) {
  for (int32 i = 0; i < n; ++i, to += ts, from += fs) StoreAs<T>(to, Swap(LoadAs<T>(from)));
}
void CopyColumn(uInt8 *to, int32 ts, const uInt8 *from, int32 fs, int32 n, int32 width) {
  // The common widths have loops of their own so that the size is a constant in each. A run joined
  // to some other length uses the general copy.
  switch (width) {
    case 1: for (int32 i = 0; i < n; ++i, to += ts, from += fs) *to = *from; return;
    case 2: for (int32 i = 0; i < n; ++i, to += ts, from += fs) StoreAs(to, LoadAs<uInt16>(from)); return;
    case 4: for (int32 i = 0; i < n; ++i, to += ts, from += fs) StoreAs(to, LoadAs<uInt32>(from)); return;
    default: for (int32 i = 0; i < n; ++i, to += ts, from += fs) std::memcpy(to, from, width); return;
  }
}

// Runs each step over a block of elements before going to the next block: 600 elements go as 256,
// 256 and 88. Memory advances by esize and output by flatSize. The output must already have room
// for count * flatSize bytes, as nothing is checked here.
uInt8 *WritePlan(uInt8 *out, const FlatPlan &plan, const uInt8 *first, int32 esize, int32 count) {
  const int32 fsize = plan.flatSize;
  for (int32 done = 0; done < count; done += kPlanBlock) {
    const int32 n = std::min(kPlanBlock, count - done);
    const uInt8 *mem = first + done * esize;
    uInt8 *flat = out + done * fsize;
    for (const FlatOp &op : plan.ops) {
      const uInt8 *m = mem + op.mem;
      uInt8 *f = flat + op.flat;
      switch (op.kind) {
        case kOpCopy: case kOpEnum1: CopyColumn(f, fsize, m, esize, n, op.width); break;
        case kOpSwap2: case kOpEnum2: SwapColumn<uInt16>(f, fsize, m, esize, n); break;
        case kOpSwap4: case kOpEnum4: SwapColumn<uInt32>(f, fsize, m, esize, n); break;
        case kOpSwap8: SwapColumn<uint64_t>(f, fsize, m, esize, n); break;
        case kOpExt:
          for (int32 i = 0; i < n; ++i) {
            // Ten bytes are copied into a zeroed value, so the rest of the temporary is defined
            // when it is flattened.
            floatExt x = 0;
            std::memcpy(&x, m + i * esize, 10);
            FlattenExtended(&x, f + i * fsize);
          }
          break;
        case kOpOldBool:
          // Any nonzero byte counts as true and is written as the two bytes 80 00.
          for (int32 i = 0; i < n; ++i) PutBe16(f + i * fsize, m[i * esize] ? 0x8000 : 0);
          break;
      }
    }
  }
  return out + count * fsize;
}

// The mirror of WritePlan, with the strides exchanged. It reads count * flatSize bytes without a
// bounds test, so the caller has to ask Room for that total first.
void ReadPlan(const uInt8 *in, const FlatPlan &plan, uInt8 *first, int32 esize, int32 count) {
  const int32 fsize = plan.flatSize;
  for (int32 done = 0; done < count; done += kPlanBlock) {
    const int32 n = std::min(kPlanBlock, count - done);
    uInt8 *mem = first + done * esize;
    const uInt8 *flat = in + done * fsize;
    for (const FlatOp &op : plan.ops) {
      uInt8 *m = mem + op.mem;
      const uInt8 *f = flat + op.flat;
      switch (op.kind) {
        case kOpCopy: CopyColumn(m, esize, f, fsize, n, op.width); break;
        case kOpSwap2: SwapColumn<uInt16>(m, esize, f, fsize, n); break;
        case kOpSwap4: SwapColumn<uInt32>(m, esize, f, fsize, n); break;
        case kOpSwap8: SwapColumn<uint64_t>(m, esize, f, fsize, n); break;
        case kOpExt:
          for (int32 i = 0; i < n; ++i) {
            floatExt x = 0;
            UnflattenExtended(f + i * fsize, &x);
            std::memcpy(m + i * esize, &x, 10);
          }
          break;
        case kOpOldBool:
          // The top bit of the first byte alone decides. The second byte is passed over.
          for (int32 i = 0; i < n; ++i) m[i * esize] = (f[i * fsize] & 0x80) ? 1 : 0;
          break;
        case kOpEnum1:
          for (int32 i = 0; i < n; ++i) {
            const uInt8 v = f[i * fsize];
            // With three items a value of 7 is stored as 2, the last valid one, so code that uses
            // the field as an index stays in range.
            m[i * esize] = v < op.items ? v : uInt8(op.items - 1);
          }
          break;
        case kOpEnum2:
          for (int32 i = 0; i < n; ++i) {
            uInt16 v = Be16(f + i * fsize);
            if (v >= op.items) v = uInt16(op.items - 1);
            StoreAs(m + i * esize, v);
          }
          break;
        case kOpEnum4:
          for (int32 i = 0; i < n; ++i) {
            uInt32 v = Be32(f + i * fsize);
            // The comparison is unsigned, so a pattern such as FF FF FF FF counts as very large
            // and is limited too, not taken for -1.
            if (v >= op.items) v = op.items - 1u;
            StoreAs(m + i * esize, v);
          }
          break;
      }
    }
  }
}

// ---- Sizes with data ----

int32 SizeRec(ConstTDPtr td, const void *d, int32 o);

int64_t ArraySize(ConstTDPtr td, const void *d, int32 o) {
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  UHandle h = LdH(d);
  int64_t size = 4 * n;
  // A null array still has its dimension words, which the writer gives as zeros.
  if (!h) return size;
  std::vector<int32> dims = HandleDims(h, n);
  if (IsPacked16(e) || IsOldBool(e, o)) {
    // The size is counted in 16-bit words because each word carries up to sixteen booleans. A
    // negative word count is taken as none.
    const int32 words = n > 0 ? NBoolArrayWords(n, dims.data()) : 0;
    return size + 2 * int64_t(std::max(words, 0));
  }
  const int32 count = std::max(NArrayElts(n, dims.data()), 0);
  if (!HasHandles(e)) return size + SatMul(count, NoDataSize(e, o));
  const int32 esize = DataSize(e), header = ArrHeader(e, n);
  // An element that owns handles has a length that depends on its contents, so each one has to be
  // visited. The total is 64-bit and is capped by SizeRec.
  for (int32 i = 0; i < count; ++i) size += SizeRec(e, *h + header + i * esize, o);
  return size;
}

// Walks the datum in the same order as Writer::Rec and must not give less than that method writes.
// FlattenToKXStr and Flatten_Old size their handle from this result, and the writer itself does no
// bounds checks.
int32 SizeRec(ConstTDPtr td, const void *d, int32 o) {
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDString: case kTDByteStr: case kTDByteStr37: {
      LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(d));
      // A null string counts as an empty one. Five characters give 4 + 5 = 9 bytes.
      return 4 + (h ? (*h)->cnt : 0);
    }
    case kTDSubString: {
      SubString s;
      std::memcpy(&s, d, sizeof s);
      return 4 + std::max(s.len, 0);
    }
    case kTDHandle: {
      UHandle h = LdH(d);
      return 4 + (h ? AZGetHandleSize(h) : 0);
    }
    // A null path handle has its own 12-byte form (tag, length 0, four zero
    // bytes), which the path writer gives for a null path.
    case kTDPath: return FFlattenPath(static_cast<Path>(LdPtr(d)), nullptr);
    case kTDArray: return int32(std::min<int64_t>(INT32_MAX, ArraySize(td, d, o)));
    case kTDArrayView: {
      const int32 n = Dims(td);
      ConstTDPtr e = TDArrayElem(td);
      int64_t size = 4 * n;
      // A view has no array handle. Its sizes and strides lie in the datum itself after the
      // pointer, so the count is taken from there.
      const int32 count = std::max(NSubArrayElts(n, reinterpret_cast<const int32 *>(At(d, kSubArrayHeader))), 0);
      if (!HasHandles(e)) return int32(size + SatMul(count, NoDataSize(e, o)));
      return int32(std::min<int64_t>(INT32_MAX, size + SatMul(count, NoDataSize(e, o))));
    }
    case kTDCluster: {
      int64_t sum = 0;
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        // The offset follows the padded layout in memory, while the sum adds flattened sizes
        // without padding. The two drift apart as soon as a member needs alignment.
        off = AlignDatum(e, off);
        sum += SizeRec(e, At(d, off), o);
        off += DataSize(e);
      }
      return int32(std::min<int64_t>(INT32_MAX, sum));
    }
    case kTDUnion: {
      int32 sel;
      // A union that names no alternative adds no bytes, in agreement with the writer.
      return UnionSelector(td, d, &sel) ? SizeRec(ElemAt(td, sel), d, o) : 0;
    }
    default: return NoDataSize(td, o);
  }
}

// ---- Writing ----

struct Writer {
  int32 opt;
  // Set by Rec and not cleared again, so one such union anywhere in the datum is remembered to the
  // end. FlattenDataOpt turns it into a null result.
  bool unionOutOfRange = false;
  // Each writing method takes the place where its first byte goes and returns the place after its
  // last one. The calls chain through that pointer, and no method knows where the buffer ends.
  uInt8 *Rec(uInt8 *out, ConstTDPtr td, const void *d);
  uInt8 *Array(uInt8 *out, ConstTDPtr td, const void *d);
  uInt8 *View(uInt8 *out, ConstTDPtr td, const void *d);
  uInt8 *Elements(uInt8 *out, ConstTDPtr e, const uInt8 *first, int32 count);
};

// Writes `count` consecutive elements of memory size DataSize(e).
uInt8 *Writer::Elements(uInt8 *out, ConstTDPtr e, const uInt8 *first, int32 count) {
  ConstTDPtr se = Strip(e);
  const int32 esize = DataSize(e);
  // Elements without memory (void, empty clusters) have no flattened form.
  if (count <= 0 || esize == 0) return out;
  NumLayout L = NumericLayout(TDCode(se));
  // One byte on both sides means that nothing has to be swapped. The test on the flattened size
  // keeps out old-form booleans, which take one byte in memory but two when flattened.
  if (!HasHandles(e) && esize == 1 && NoDataSize(e, opt) == 1) {
    MoveBlock(first, out, count);
    return out + count;
  }
  // Extended values are left out because their steps differ, 10 bytes in memory against 16
  // flattened. They go through a plan or through Rec.
  if (L.lanes && L.width != 16) {
    // Plain numbers: swap each lane in a tight loop.
    const int32 lanes = count * L.lanes;
    switch (L.width) {
      case 2:
        for (int32 i = 0; i < lanes; ++i) {
          uInt16 v;
          std::memcpy(&v, first + 2 * i, 2);
          v = __builtin_bswap16(v);
          std::memcpy(out + 2 * i, &v, 2);
        }
        break;
      case 4:
        for (int32 i = 0; i < lanes; ++i) {
          uInt32 v;
          std::memcpy(&v, first + 4 * i, 4);
          v = __builtin_bswap32(v);
          std::memcpy(out + 4 * i, &v, 4);
        }
        break;
      // One-byte numbers have already left through the block copy, so width 8 is what remains.
      default:
        for (int32 i = 0; i < lanes; ++i) {
          uint64_t v;
          std::memcpy(&v, first + 8 * i, 8);
          v = __builtin_bswap64(v);
          std::memcpy(out + 8 * i, &v, 8);
        }
        break;
    }
    return out + lanes * L.width;
  }
  // Building a plan costs a walk of the type, which a single element would not repay. If the type
  // cannot be planned, the loop below writes the elements one at a time.
  if (count > 1 && !HasHandles(e)) {
    FlatPlan plan;
    if (BuildPlan(e, opt, plan)) return WritePlan(out, plan, first, esize, count);
  }
  for (int32 i = 0; i < count; ++i) out = Rec(out, e, first + i * esize);
  return out;
}

uInt8 *Writer::Array(uInt8 *out, ConstTDPtr td, const void *d) {
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  UHandle h = LdH(d);
  std::vector<int32> dims = HandleDims(h, n);
  for (int32 i = 0; i < n; ++i) PutBe32(out + 4 * i, uInt32(dims[i]));
  out += 4 * n;
  if (!h) return out;
  const int32 count = NArrayElts(n, dims.data());
  if (count <= 0) return out;
  const int32 header = ArrHeader(e, n);
  const int32 m = dims[n - 1];
  // The last dimension is the row length. Sizes 2, 3 and 10 give a count of 60, m = 10 and 6 rows.
  const int32 rows = m > 0 ? count / m : 0;
  if (IsPacked16(e)) {
    // Packed 16-bit boolean words, written big-endian like the older form.
    const int32 words = n > 0 ? NBoolArrayWords(n, dims.data()) : 0;
    for (int32 i = 0; i < words; ++i) {
      uInt16 w;
      std::memcpy(&w, *h + header + 2 * i, 2);
      PutBe16(out + 2 * i, w);
    }
    return out + 2 * words;
  }
  if (IsOldBool(e, opt)) {
    // Each row starts on a new word. A row of 20 booleans takes (20 + 15) / 16 = 2 words, so two
    // such rows take 8 bytes.
    const int32 words = (m + 15) / 16;
    const uInt8 *src = *h + header;
    for (int32 r = 0; r < rows; ++r)
      for (int32 w = 0; w < words; ++w) {
        uInt16 word = 0;
        // The first boolean goes to the highest bit. The test against m ends the last word early
        // and leaves its unused bits zero: with 20 per row, the second word uses its top four
        // bits.
        for (int32 b = 0; b < 16 && w * 16 + b < m; ++b)
          if (src[r * m + w * 16 + b]) word |= uInt16(0x8000u >> b);
        PutBe16(out, word);
        out += 2;
      }
    return out;
  }
  return Elements(out, e, *h + header, count);
}

// Writes a view in the form of an ordinary array: the sizes first, then the elements with the last
// index moving fastest. The strides are used to find the elements and are not written.
uInt8 *Writer::View(uInt8 *out, ConstTDPtr td, const void *d) {
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  const uInt8 *base = static_cast<const uInt8 *>(LdPtr(d));
  const uInt8 *rec = At(d, sizeof(void *));
  std::vector<int32> size(n), stride(n);
  for (int32 k = 0; k < n; ++k) {
    // The record after the pointer holds a pair for each dimension, the size in the first four
    // bytes and the stride in the next four.
    size[k] = Ld32(rec + 8 * k);
    stride[k] = Ld32(rec + 8 * k + 4);
    PutBe32(out + 4 * k, uInt32(size[k]));
  }
  out += 4 * n;
  const int32 count = NSubArrayElts(n, reinterpret_cast<const int32 *>(rec));
  if (count <= 0 || !base) return out;
  std::vector<int32> idx(n, 0);
  for (int32 f = 0; f < count; ++f) {
    int32 off = 0;
    // Strides are byte distances from the base pointer. With strides 100 and 4, the element at
    // index (1, 2) lies at 1 * 100 + 2 * 4 = 108.
    for (int32 k = 0; k < n; ++k) off += idx[k] * stride[k];
    // Elements are passed singly because neighbours in the view need not be neighbours in memory.
    out = Elements(out, e, base + off, 1);
    // Counts like an odometer: the last index goes up, and when it reaches its size it returns to
    // zero and carries into the one before it.
    for (int32 k = n - 1; k >= 0; --k) {
      if (++idx[k] < size[k]) break;
      idx[k] = 0;
    }
  }
  return out;
}

uInt8 *Writer::Rec(uInt8 *out, ConstTDPtr td, const void *d) {
  td = Strip(td);
  const int32 code = TDCode(td);
  NumLayout L = NumericLayout(code);
  if (L.lanes) {
    WriteNum(out, static_cast<const uInt8 *>(d), L);
    return out + L.lanes * L.width;
  }
  switch (code) {
    case kTDBool:
      if (IsOld(opt)) {
        PutBe16(out, *static_cast<const uInt8 *>(d) ? 0x8000 : 0);
        return out + 2;
      }
      *out = *static_cast<const uInt8 *>(d);
      return out + 1;
    case kTDBool16:
      MoveBlock(d, out, 2);
      return out + 2;
    case kTDString: case kTDByteStr: case kTDByteStr37: {
      LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(d));
      const int32 len = h ? (*h)->cnt : 0;
      PutBe32(out, uInt32(len));
      // The handle is followed only for a positive length. That also covers a null handle, whose
      // length was set to zero above.
      if (len > 0) MoveBlock((*h)->str, out + 4, len);
      return out + 4 + len;
    }
    case kTDSubString: {
      SubString s;
      std::memcpy(&s, d, sizeof s);
      if (s.kind != 1) KX_ASSERT("FlattenData: sub-string of another kind");
      const int32 len = std::max(s.len, 0);
      PutBe32(out, uInt32(len));
      if (len > 0) MoveBlock(s.ptr, out + 4, len);
      return out + 4 + len;
    }
    case kTDHandle: {
      UHandle h = LdH(d);
      const int32 len = h ? AZGetHandleSize(h) : 0;
      PutBe32(out, uInt32(len));
      if (len > 0) MoveBlock(*h, out + 4, len);
      return out + 4 + len;
    }
    case kTDPath: {
      // The same call measured the path in SizeRec with a null buffer. Here it writes the bytes,
      // and the size it returns moves the output on.
      return out + FFlattenPath(static_cast<Path>(LdPtr(d)), out);
    }
    case kTDRefnum: {
      PutBe32(out, uInt32(Ld32(d)));
      return out + 4;
    }
    case kTDArray: return Array(out, td, d);
    case kTDArrayView: return View(out, td, d);
    case kTDCluster: {
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        off = AlignDatum(e, off);
        out = Rec(out, e, At(d, off));
        off += DataSize(e);
      }
      return out;
    }
    case kTDUnion: {
      int32 sel;
      if (!UnionSelector(td, d, &sel)) {
        // Nothing is written for this union, and the data around it carries on from the same
        // place.
        unionOutOfRange = true;
        return out;
      }
      return Rec(out, ElemAt(td, sel), d);
    }
    case kTDFunction:
      KX_ASSERT("FlattenData: function type has no data");
      return out;
    default: {
      // Types without a case of their own are copied as they lie in memory, with no byte swapping.
      // A size of zero writes nothing.
      const int32 size = NoDataSize(td, opt);
      if (size > 0) MoveBlock(d, out, size);
      return out + size;
    }
  }
}

// ---- Reading ----

// A byte source for the reader: a block of memory or a stream.
struct Source {
  virtual ~Source() = default;
  // Reads n bytes; false (with `err` set) when they are not there.
  virtual bool Take(void *dst, int32 n) = 0;
  // Reads a scalar of n bytes. From memory a scalar always counts its full
  // size: with fewer bytes left it reads as zeros and the count of bytes
  // left goes below zero, which ends every container around it. A stream
  // that ends is an error like any other read.
  virtual bool TakeScalar(void *dst, int32 n) = 0;
  // Whether a scalar has counted more bytes than there were.
  virtual bool Overrun() const = 0;
  // Looks at the next two bytes without consuming them.
  virtual bool Peek2(uInt8 *dst) = 0;
  // Whether at least n more bytes may be there; may position at the end.
  virtual bool Room(int64_t n) = 0;
  // Whether a read of n bytes must be checked before allocating.
  virtual bool Bounded() const = 0;
  // Holds the failure to report. Reader::Fail fills it when it is still empty, so the source's own
  // error takes precedence.
  MgErr err = mgNoErr;
};

struct MemSource final : Source {
  const uInt8 *p;
  // May go below zero after TakeScalar. From then on even a Take of zero bytes fails, since 0 is
  // more than what is left.
  int32 left;
  MemSource(const uInt8 *bytes, int32 available) : p(bytes), left(available) {}
  // A null dst skips the bytes. A request for more than is left fails without consuming anything.
  bool Take(void *dst, int32 n) override {
    if (n > left) {
      err = mgArgErr;
      return false;
    }
    if (n > 0) {
      if (dst) std::memcpy(dst, p, n);
      p += n;
      left -= n;
    }
    return true;
  }
  bool TakeScalar(void *dst, int32 n) override {
    if (n <= left) return Take(dst, n);
    if (dst) std::memset(dst, 0, n);
    // With 2 bytes left, a 4-byte scalar reads as zero and left becomes -2. UnFlattenData then
    // reports two bytes more than were available, which its callers take as failure. The pointer
    // stays where it was.
    left -= n;
    return true;
  }
  bool Overrun() const override { return left < 0; }
  bool Peek2(uInt8 *dst) override {
    if (left < 2) {
      err = mgArgErr;
      return false;
    }
    std::memcpy(dst, p, 2);
    return true;
  }
  // Takes 64 bits so that a count times an element size can be tested before it is narrowed to an
  // int32.
  bool Room(int64_t n) override {
    if (n > left) {
      err = mgArgErr;
      return false;
    }
    return true;
  }
  bool Bounded() const override { return true; }
};

// Reads through a callback that cannot go back. Bytes looked at by Peek2 are kept in pushed and
// have to be handed out before the callback is asked for more.
struct StreamSource final : Source {
  FlatReader reader;
  void *arg;
  FlatRemainCheck remain;
  uInt8 pushed[2];
  int32 npushed = 0;
  bool Take(void *dst, int32 n) override {
    uInt8 *out = static_cast<uInt8 *>(dst);
    while (npushed > 0 && n > 0) {
      if (out) *out++ = pushed[0];
      // The unread byte moves to the front, so pushed[0] is the next byte of the stream whenever
      // npushed is above zero.
      pushed[0] = pushed[1];
      --npushed;
      --n;
    }
    if (n <= 0) return true;
    std::vector<uInt8> scratch;
    if (!out) {
      // Bytes that are skipped still have to be read from the stream, so they pass through a
      // buffer of at most 65536 bytes, whatever the length asked for.
      scratch.resize(std::min<int32>(n, 1 << 16));
      while (n > 0) {
        const int32 chunk = std::min<int32>(n, int32(scratch.size()));
        if ((err = reader(scratch.data(), chunk, arg)) != mgNoErr) return false;
        n -= chunk;
      }
      return true;
    }
    err = reader(out, n, arg);
    return err == mgNoErr;
  }
  bool TakeScalar(void *dst, int32 n) override { return Take(dst, n); }
  bool Overrun() const override { return false; }
  bool Peek2(uInt8 *dst) override {
    if (npushed == 0) {
      if ((err = reader(pushed, 2, arg)) != mgNoErr) return false;
      npushed = 2;
    } else if (npushed == 1) {
      // After a peek and a one-byte read, one byte is still held. A single further byte completes
      // the pair without losing the stream's place.
      if ((err = reader(pushed + 1, 1, arg)) != mgNoErr) return false;
      npushed = 2;
    }
    std::memcpy(dst, pushed, 2);
    return true;
  }
  bool Room(int64_t n) override {
    // Requests up to 1048575 bytes pass unasked, and so does any request when there is no check
    // function. True is therefore no promise that the bytes exist, and the Take that follows must
    // still be tested.
    if (n <= 0xFFFFF || !remain) return true;
    if (n > INT32_MAX) n = INT32_MAX;
    err = remain(int32(n), arg);
    return err == mgNoErr;
  }
  bool Bounded() const override { return false; }
};

// Reads a datum by its type, the counterpart of Writer. In its methods a null destination means
// that the value is read and dropped: the source advances as usual and nothing is stored.
struct Reader {
  Source &src;
  int32 opt;
  bool Fail(MgErr e) {
    // An error already recorded by the source is kept, because it tells more than the general one
    // given here. The false result lets callers return this call directly.
    if (!src.err) src.err = e;
    return false;
  }
  bool Rec(ConstTDPtr td, void *d);
  bool String(ConstTDPtr td, void *d);
  bool Array(ConstTDPtr td, void *d);
  bool Elements(ConstTDPtr e, uInt8 *first, int32 count);
};

bool Reader::String(ConstTDPtr td, void *d) {
  uInt8 lb[4];
  if (!src.Take(lb, 4)) return false;
  const int32 len = int32(Be32(lb));
  // The upper limit leaves room for the four bytes of the count that precede the text in the
  // handle.
  if (len < 0 || len > INT32_MAX - 4) return Fail(mgArgErr);
  // Asked before any allocation, so that a false length in a few bytes of memory input cannot
  // claim a large block.
  if (!src.Room(len)) return false;
  if (!d) return src.Take(nullptr, len);
  const int32 w = Bound(td);
  LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(d));
  // A bounded string gets a handle of the full bound whatever the input holds. With a fixed bound
  // of 8, input of 3 characters keeps 3 and clears 5, and input of 12 keeps 8 and skips 4.
  const int32 cap = IsVarWord(w) ? len : WordSize(w);
  if (cap > INT32_MAX - 4) return Fail(mFullErr);
  if (!h) {
    h = reinterpret_cast<LStrHandle>(DSNewHClr(cap + 4));
    if (!h) return Fail(mFullErr);
    // The new handle goes into the datum before the text is read. If the read then fails, the
    // datum owns the handle and it can be released together with the rest.
    StPtr(d, h);
  } else if (DSGetHandleSize(reinterpret_cast<UHandle>(h)) != cap + 4) {
    if (DSSetHSzClr(reinterpret_cast<UHandle>(h), cap + 4)) return Fail(mFullErr);
  }
  const int32 keep = std::min(len, cap);
  if (!src.Take((*h)->str, keep)) return false;
  // The part beyond the bound must still be consumed, or the next field would start in the middle
  // of this text.
  if (!src.Take(nullptr, len - keep)) return false;
  if (IsFixedWord(w)) {
    (*h)->cnt = cap;
    // A reused handle that already had the right size still holds its old text here.
    if (cap > keep) ClearMem((*h)->str + keep, cap - keep);
  } else {
    (*h)->cnt = keep;
  }
  return true;
}

bool Reader::Elements(ConstTDPtr e, uInt8 *first, int32 count) {
  const int32 esize = DataSize(e);
  if (count <= 0) return true;
  if (!first) {
    if (!HasHandles(e) && DataIsFixedSize(e) && TDCode(Strip(e)) != kTDUnion) {
      return src.Take(nullptr, int32(SatMul(count, NoDataSize(e, opt))));
    }
    for (int32 i = 0; i < count && !src.Overrun(); ++i)
      if (!Rec(e, nullptr)) return false;
    return true;
  }
  if (!HasHandles(e) && esize == 1 && NoDataSize(e, opt) == 1) return src.Take(first, count);
  // The block paths below work directly on the source's bytes, which a stream does not have. A
  // stream goes element by element at the end.
  auto *mem = dynamic_cast<MemSource *>(&src);
  NumLayout L = NumericLayout(TDCode(Strip(e)));
  // Enumerations are kept out because a plain swap would not limit their values to the item count.
  if (mem && L.lanes && !IsEnumCode(TDCode(Strip(e))) && (L.width == 4 || L.width == 8)) {
    // Plain numbers: one bounds check, then a tight swap loop.
    const int64_t total = int64_t(count) * L.lanes * L.width;
    // Once this passes, the total is no more than an int32 count of bytes left, so the narrowing
    // below and the unchecked loops stay in range.
    if (!src.Room(total)) return false;
    const int32 lanes = count * L.lanes;
    const uInt8 *in = mem->p;
    if (L.width == 4) {
      for (int32 i = 0; i < lanes; ++i) {
        uInt32 v;
        std::memcpy(&v, in + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(first + 4 * i, &v, 4);
      }
    } else {
      for (int32 i = 0; i < lanes; ++i) {
        uint64_t v;
        std::memcpy(&v, in + 8 * i, 8);
        v = __builtin_bswap64(v);
        std::memcpy(first + 8 * i, &v, 8);
      }
    }
    // The loops read past the source's back, so its pointer and count are brought up to date by
    // skipping the same bytes.
    return src.Take(nullptr, int32(total));
  }
  if (mem && count > 1 && !HasHandles(e)) {
    FlatPlan plan;
    if (BuildPlan(e, opt, plan)) {
      const int64_t total = int64_t(plan.flatSize) * count;
      if (!src.Room(total)) return false;
      ReadPlan(mem->p, plan, first, esize, count);
      return src.Take(nullptr, int32(total));
    }
  }
  // A scalar that overran gives zeros and still succeeds. Without the Overrun test a large count
  // would go on filling zeros to the end.
  for (int32 i = 0; i < count && !src.Overrun(); ++i)
    if (!Rec(e, first + i * esize)) return false;
  return true;
}

// Reads the sizes, checks that the input can hold the elements, prepares the handle, stores the
// sizes and reads the elements last. That order keeps allocation behind the input check.
bool Reader::Array(ConstTDPtr td, void *d) {
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  if (!src.Room(4 * int64_t(n))) return false;
  std::vector<int32> read(n);
  for (int32 k = 0; k < n; ++k) {
    uInt8 b[4];
    if (!src.Take(b, 4)) return false;
    read[k] = int32(Be32(b));
  }
  const int32 count = NArrayElts(n, read.data());
  // A negative result means that the sizes do not give a usable count, so they are refused before
  // anything is computed from them.
  if (count < 0) return Fail(mgArgErr);
  const bool packed = IsPacked16(e) || IsOldBool(e, opt);
  const int32 words = packed && n > 0 ? NBoolArrayWords(n, read.data()) : 0;
  if (words < 0) return Fail(mgArgErr);
  // The input must be able to describe every element before anything is
  // allocated for them.
  const int64_t need = packed ? 2 * int64_t(words) : int64_t(count) * ElemMin(e, opt);
  if (!src.Room(need)) return false;
  const int32 esize = DataSize(e);
  if (esize == 0 && !packed) {
    // Elements without memory: only the sizes are kept.
    if (d) {
      UHandle h = LdH(d);
      std::vector<int32> kept = read;
      if (FullCount(td) != -1) {
        for (int32 k = 0; k < n; ++k) {
          const int32 w = DimWord(td, k);
          if (IsFixedWord(w) && read[k] != WordSize(w)) return Fail(mgArgErr);
          // A bounded dimension keeps the smaller of the size read and its bound, as it does for
          // elements that take memory.
          if (!IsFixedWord(w)) kept[k] = std::min(read[k], WordSize(w));
        }
      }
      if (!h && SetArraySzByTD(e, n, &h, 0)) return Fail(mFullErr);
      StPtr(d, h);
      if (DSGetHandleSize(h) < 4 * n) return Fail(mFullErr);
      for (int32 k = 0; k < n; ++k) St32(*h + 4 * k, kept[k]);
    }
    return true;
  }
  if (!d) {
    if (packed) return src.Take(nullptr, 2 * words);
    return Elements(e, nullptr, count);
  }
  UHandle h = LdH(d);
  const int32 header = ArrHeader(e, n);
  // Three cases follow: -2 is refused, zero or more is the number of elements the handle is built
  // for, and any other value means that the handle is sized to the input.
  const int32 full = FullCount(td);
  std::vector<int32> stored = read;
  if (full == -2) return Fail(mFullErr);
  if (full >= 0) {
    // An array of full size has its handle made beforehand. It is not created or resized here, so
    // a missing handle or one of another size is an error.
    if (!h || (esize > 0 && DSGetHandleSize(h) != header + full * esize)) return Fail(mFullErr);
    for (int32 k = 0; k < n; ++k) {
      const int32 w = DimWord(td, k);
      // Outside data whose fixed size differs from the type is refused.
      if (IsFixedWord(w) && read[k] != WordSize(w)) return Fail(mgArgErr);
      if (!IsFixedWord(w)) stored[k] = std::min(read[k], WordSize(w));
    }
    // Packed words are read as a whole, with no step that drops single bits, so a packed array
    // whose size would have to be cut is refused.
    if (packed && stored != read) return Fail(mgArgErr);
  } else if (IsPacked16(e)) {
    const int32 size = header + 2 * words;
    if (h ? DSSetHSzClr(h, size) != mgNoErr : !(h = DSNewHClr(size))) return Fail(mFullErr);
    StPtr(d, h);
  } else {
    if (SetArraySzByTD(e, n, &h, count)) return Fail(mFullErr);
    StPtr(d, h);
  }
  // The sizes go in before the elements, so a read that fails half way leaves a handle with its
  // dimensions set. They are the sizes kept, which may be smaller than those read.
  for (int32 k = 0; k < n; ++k) St32(*h + 4 * k, stored[k]);
  if (count == 0) return true;
  const int32 m = read[n - 1];
  const int32 rows = m > 0 ? count / m : 0;
  if (IsPacked16(e)) {
    for (int32 i = 0; i < words; ++i) {
      uInt8 b[2];
      if (!src.Take(b, 2)) return false;
      const uInt16 w = Be16(b);
      std::memcpy(*h + header + 2 * i, &w, 2);
    }
    return true;
  }
  if (IsOldBool(e, opt)) {
    // The reverse of the packing in Writer::Array: each row starts on a new word, and the spare
    // bits at the end of a row's last word are ignored.
    const int32 per = (m + 15) / 16;
    for (int32 r = 0; r < rows; ++r)
      for (int32 w = 0; w < per; ++w) {
        uInt8 b[2];
        if (!src.Take(b, 2)) return false;
        const uInt16 word = Be16(b);
        for (int32 bit = 0; bit < 16 && w * 16 + bit < m; ++bit)
          (*h)[header + r * m + w * 16 + bit] = (word & (0x8000u >> bit)) ? 1 : 0;
      }
    return true;
  }
  // With equal sizes, input and memory have the same order, so the block paths can be used.
  if (stored == read) return Elements(e, *h + header, count);
  // Only the common region is kept; the rest is read and dropped.
  std::vector<int32> idx(n, 0);
  for (int32 f = 0; f < count && !src.Overrun(); ++f) {
    bool inside = true;
    int32 to = 0;
    for (int32 k = 0; k < n; ++k) {
      if (idx[k] >= stored[k]) inside = false;
      // Builds the position by the stored sizes while the walk follows the sizes read. For input
      // of 3 by 4 kept as 2 by 3, the sixth element has index (1, 1) and goes to 1 * 3 + 1 = 4.
      // Outside the kept region the position means nothing and is not used.
      to = to * stored[k] + idx[k];
    }
    if (!Rec(e, inside ? *h + header + to * esize : nullptr)) return false;
    for (int32 k = n - 1; k >= 0; --k) {
      if (++idx[k] < read[k]) break;
      idx[k] = 0;
    }
  }
  return true;
}

bool Reader::Rec(ConstTDPtr td, void *d) {
  td = Strip(td);
  const int32 code = TDCode(td);
  NumLayout L = NumericLayout(code);
  if (L.lanes) {
    // Large enough for the longest number, two lanes of 16 bytes.
    uInt8 buf[32] = {};
    const int32 size = L.lanes * L.width;
    if (!src.TakeScalar(buf, size)) {
      if (d) ClearMem(d, L.lanes * MemWidth(L.width));
      return false;
    }
    if (d) {
      ReadNum(buf, static_cast<uInt8 *>(d), L);
      if (IsEnumCode(code)) {
        const uInt32 items = uInt32(std::max<int32>(TDCount(td), 1));
        // The value is narrower than v for some codes. Starting from zero makes the unused high
        // bytes zero, and the copy back writes just the width of the field.
        uInt32 v = 0;
        std::memcpy(&v, d, L.width);
        if (v >= items) {
          v = items - 1;
          std::memcpy(d, &v, L.width);
        }
      }
    }
    return true;
  }
  switch (code) {
    case kTDBool: {
      if (IsOld(opt)) {
        uInt8 b[2];
        if (!src.TakeScalar(b, 2)) return false;
        if (d) *static_cast<uInt8 *>(d) = (b[0] & 0x80) ? 1 : 0;
        return true;
      }
      uInt8 b;
      if (!src.TakeScalar(&b, 1)) return false;
      if (d) *static_cast<uInt8 *>(d) = b;
      return true;
    }
    case kTDString: case kTDByteStr: case kTDByteStr37:
      return String(td, d);
    case kTDHandle: {
      uInt8 lb[4];
      // A length word and then raw bytes. The block belongs to the AZ handle calls, which SizeRec
      // also uses to measure it, whereas strings use the DS calls.
      if (!src.Take(lb, 4)) return false;
      const int32 len = int32(Be32(lb));
      if (len < 0) return Fail(mgArgErr);
      if (!src.Room(len)) return false;
      if (!d) return src.Take(nullptr, len);
      UHandle h = LdH(d);
      if (!h) {
        h = AZNewHClr(len);
        if (!h) return Fail(mFullErr);
        StPtr(d, h);
      } else if (AZSetHSzClr(h, len)) {
        return Fail(mFullErr);
      }
      return src.Take(*h, len);
    }
    case kTDPath: {
      auto *mem = dynamic_cast<MemSource *>(&src);
      if (!mem) {
        // A stream path: its 'PTH0' head gives the size that follows.
        uInt8 head[8];
        if (!src.Take(head, 8)) return false;
        if (std::memcmp(head, "PTH0", 4) != 0) return Fail(mgArgErr);
        int32 rest = int32(Be32(head + 4));
        if (rest < 0 || rest > 0xFFFF) return Fail(mgArgErr);
        if (rest < 4) rest = 4;  // a null path carries four zero bytes
        // The path reader needs the whole path in memory, so head and body are joined in one
        // buffer. The limit of 0xFFFF above keeps that buffer small whatever the head claims.
        std::vector<uInt8> buf(8 + rest);
        std::memcpy(buf.data(), head, 8);
        if (!src.Take(buf.data() + 8, rest)) return false;
        MemSource inner(buf.data(), int32(buf.size()));
        Reader r{inner, opt};
        // The inner source is a MemSource, so this call takes the memory branch below and the
        // recursion ends after one level.
        if (!r.Rec(td, d)) return Fail(mgArgErr);
        return true;
      }
      Path p = d ? static_cast<Path>(LdPtr(d)) : nullptr;
      const int32 used = FUnFlattenPathMax(mem->p, &p, mem->left);
      if (d) {
        // Stored before the result is tested, so the datum holds whatever path the call left, even
        // when the read is refused. Without a datum the path was made just to find its length and
        // is disposed of.
        StPtr(d, p);
      } else if (p) {
        FDisposePath(p);
      }
      if (used < 0 || used > mem->left) return Fail(mgArgErr);
      return src.Take(nullptr, used);
    }
    case kTDSubString:
    case kTDArrayView:
    case kTDFunction:
      KX_ASSERT("UnFlattenData: this type cannot be read");
      return Fail(mgArgErr);
    case kTDRefnum: {
      uInt8 b[4];
      const bool ok = src.TakeScalar(b, 4);
      // A failed read leaves zero in the datum and not its former value.
      if (d) St32(d, ok ? int32(Be32(b)) : 0);
      return ok;
    }
    case kTDArray:
      return Array(td, d);
    case kTDCluster: {
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      // Stops at the first member that runs past the end and still returns true. The failure shows
      // in the byte count, which is by then above what was available.
      for (int32 i = 0; i < TDCount(td) && !src.Overrun(); ++i, e = NextElem(e)) {
        off = AlignDatum(e, off);
        if (!Rec(e, d ? At(d, off) : nullptr)) return false;
        off += DataSize(e);
      }
      return true;
    }
    case kTDUnion: {
      uInt8 b[2];
      // Without two bytes there is no selector: like one out of range, the
      // union reads nothing (as it was written).
      auto *mem = dynamic_cast<MemSource *>(&src);
      if (mem && mem->left < 2) return true;
      // The selector is part of the alternative's own data, so it is looked at and not consumed.
      // The read at the end takes these two bytes again.
      if (!src.Peek2(b)) return false;
      // Data of a union whose datum cannot name its alternative is refused.
      if (!UnionHasSelector(td)) return Fail(mgArgErr);
      const int32 sel = int16(Be16(b));
      // The selector is signed: FF FF gives -1 and is treated like one past the last alternative.
      // The datum is left as it was and nothing is consumed.
      if (sel < 0 || sel >= TDCount(td)) return true;
      if (d && DataSize(td) >= 2) {
        // Another alternative's handles are let go before the bytes change meaning.
        int32 cur;
        if (Ld16(d) != sel && HasHandles(td)) {
          if (UnionSelector(td, d, &cur)) DeflateData(ElemAt(td, cur), d, At(d, DataSize(td)));
          // Zeros make sure that the new alternative does not take leftover bytes of the old one
          // for handles it could reuse.
          ClearMem(d, DataSize(td));
        }
      }
      return Rec(ElemAt(td, sel), d);
    }
    case kTDExtKind: {
      if (TDCount(td) != 1) {
        KX_ASSERT("UnFlattenData: unknown extended kind");
        return Fail(mgArgErr);
      }
      uInt8 b[16] = {};
      // Take is used here and not TakeScalar, so fewer than 16 bytes is an error. The buffer
      // starts as zeros, so the datum then receives an empty value.
      const bool ok = src.Take(b, 16);
      // A flattened variant is its 16 bytes as they lay in memory; bytes
      // from a file or a peer could name any address, so only values that
      // hold no pointer are taken, anything else arrives empty.
      if (!VariantBytesPointerFree(b)) ClearMem(b, 16);
      if (d) MoveBlock(b, d, 16);
      return ok;
    }
    case kTDWrapper:
      // Raw bytes must never land where the inner type keeps handles.
      if (HasHandles(td + 4)) return Fail(mgArgErr);
      [[fallthrough]];
    default: {
      const int32 size = NoDataSize(td, opt);
      std::vector<uInt8> b(size > 0 ? size : 0);
      // Read through a temporary so that the datum is written once, with either the complete value
      // or zeros.
      const bool ok = src.TakeScalar(b.data(), size);
      if (d && size > 0) {
        if (ok)
          MoveBlock(b.data(), d, size);
        else
          ClearMem(d, size);
      }
      return ok;
    }
  }
}

// The offset is added in units of what ConstTDPtr points to, not in bytes unless that is its size.
ConstTDPtr TDAt(const int32 *tdOffset, const void *base) { return static_cast<ConstTDPtr>(base) + *tdOffset; }

}  // namespace

int32 FlatMinSize(ConstTDPtr td, int32 opt) { return MinSize(td, opt); }

// Without a datum the size comes from the type alone, so strings without a bound count as empty.
int32 FlatSizeOpt(ConstTDPtr td, const void *d, int32 opt) { return d ? SizeRec(td, d, opt) : NoDataSize(td, opt); }
extern "C" int32 FlatSize(ConstTDPtr td, const void *d) { return FlatSizeOpt(td, d, 0); }

// The caller provides a buffer large enough for the datum, which FlatSizeOpt measures. A null
// result reports a union with no valid alternative, and by then the rest has already been written
// to the buffer.
UPtr FlattenDataOpt(UPtr out, ConstTDPtr td, const void *d, int32 opt) {
  Writer w{opt};
  UPtr end = w.Rec(out, td, d);
  return w.unionOutOfRange ? nullptr : end;
}
extern "C" UPtr FlattenData(UPtr out, ConstTDPtr td, const void *d) {
  Writer w{0};
  // Returns the end of the data whether or not a union was out of range, unlike FlattenDataOpt.
  return w.Rec(out, td, d);
}

MgErr FlattenToKXStr(LStrHandle s, ConstTDPtr td, const void *d, int32 opt) {
  const int32 size = FlatSizeOpt(td, d, opt);
  // Leaves room for the four-byte count, and also catches a size that was capped at INT32_MAX
  // because the true one does not fit.
  if (size >= INT32_MAX - 4) return mFullErr;
  MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(s), 4 + size);
  if (err) return err;
  (*s)->cnt = size;
  Writer w{opt};
  // The string is followed afresh after the resize, which may have moved its block.
  w.Rec((*s)->str, td, d);
  return mgNoErr;
}

extern "C" MgErr FlattenInKXStr_Old(LStrHandle s, const int32 *tdOffset, const void *base, const void *d, int32 opt) {
  return FlattenToKXStr(s, TDAt(tdOffset, base), d, opt);
}

// Reuses the given handle or makes one when h is null. A null result means no memory, and a handle
// that was passed in remains the caller's, since nothing here disposes of it.
extern "C" UHandle Flatten_Old(UHandle h, const int32 *tdOffset, const void *base, const void *d) {
  ConstTDPtr td = TDAt(tdOffset, base);
  const int32 size = FlatSizeOpt(td, d, 0);
  if (h) {
    if (AZSetHandleSize(h, size)) return nullptr;
  } else if (!(h = AZNewHClr(size))) {
    return nullptr;
  }
  Writer w{0};
  w.Rec(*h, td, d);
  return h;
}

// Returns the bytes used, and any result above available means failure. With 6 bytes available a
// refused read gives 7, and a scalar that overran by 2 gives 8. What was already read stays in the
// datum.
int32 UnFlattenData(UHandle h, int32 offset, ConstTDPtr td, void *d, int32 available, int32 opt) {
  if (available < 0) available = 0;
  // This address is taken once, so the block behind h must not move or change size while the datum
  // is being read.
  const uInt8 *bytes = h ? *h + offset : nullptr;
  if (!bytes) available = 0;
  MemSource src(bytes, available);
  Reader r{src, opt};
  if (!r.Rec(td, d)) return available + 1;
  // A scalar that ran past the end counted its full size.
  return int32(std::min<int64_t>(INT32_MAX, int64_t(available) - src.left));
}

int32 UnFlattenDataChecked(UHandle h, int32 offset, ConstTDPtr td, void *d, int32 available, int32 opt) {
  const int32 used = UnFlattenData(h, offset, td, d, available, opt);
  // Uses the same lower limit of zero as UnFlattenData, so a negative available is judged alike in
  // both. On failure the handles already read into the datum are released.
  if (used > std::max(available, 0) && d) DeflateSubData(td, d, At(d, DataSize(td)));
  return used;
}

// True means failure. A null string reads as empty input, and a count larger than the handle can
// hold is refused before any byte is read. After a failure the datum is left as it is for the
// caller to release.
Bool32 UnFlattenFromKXStr(LStrHandle s, ConstTDPtr td, void *d, int32 opt) {
  const int32 len = s ? (*s)->cnt : 0;
  if (s && (len < 0 || len > DSGetHandleSize(reinterpret_cast<UHandle>(s)) - 4)) return true;
  // Offset 4 steps over the string's own count to its first character.
  const int32 used = UnFlattenData(reinterpret_cast<UHandle>(s), 4, td, d, len, opt);
  return used > len;
}

// Unlike the string entry, this one releases what was read when it fails. The remain function may
// be null, and then large requests are not checked beforehand.
MgErr UnFlattenFromStream(ConstTDPtr td, void *d, FlatReader reader, void *arg, int32 opt, FlatRemainCheck remain) {
  StreamSource src;
  src.reader = reader;
  src.arg = arg;
  src.remain = remain;
  Reader r{src, opt};
  if (r.Rec(td, d)) return mgNoErr;
  if (d) DeflateSubData(td, d, At(d, DataSize(td)));
  // Gives a general error if the read failed without recording a cause, so a failure cannot be
  // returned as success.
  return src.err ? src.err : mgArgErr;
}

extern "C" Bool32 UnFlattenKXStr_Old(LStrHandle s, const int32 *tdOffset, const void *base, void *d) {
  return UnFlattenFromKXStr(s, TDAt(tdOffset, base), d, 0);
}
extern "C" int32 UnFlatten_Old(UHandle h, int32 offset, const int32 *tdOffset, const void *base, void *d,
                               int32 available) {
  return UnFlattenDataChecked(h, offset, TDAt(tdOffset, base), d, available, 0);
}
extern "C" Bool32 UnFlattenKXStrConvert_Old(LStrHandle s, const int32 *tdOffset, const void *base, void *d,
                                            int32 flags) {
  // This one bit of the flags selects the old boolean form. The other bits are not looked at.
  return UnFlattenFromKXStr(s, TDAt(tdOffset, base), d, (flags & 0x400000) ? kDataOldForm : 0);
}
