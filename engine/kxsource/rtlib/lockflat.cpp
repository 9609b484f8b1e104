// Lending the bytes of strings and arrays to external code as plain
// pointers, and taking them back; and counting the handles in data, by
// which the caller sizes the list that keeps the lent handles.
#include <algorithm>

#include "datawalk.h"
#include "kxdata.h"
#include "kxrtarrays.h"
#include "mglowlevel.h"
#include "mgmemory.h"

using namespace kxdata;

namespace {

// A null base stays null, so an absent datum or flat copy can be passed down through nested fields
// and still be tested as absent.
uInt8 *At(void *d, int32 off) { return d ? static_cast<uInt8 *>(d) + off : nullptr; }
const uInt8 *At(const void *d, int32 off) { return d ? static_cast<const uInt8 *>(d) + off : nullptr; }

bool IsLentString(int32 code) { return code == kTDString || code == kTDByteStr37; }
bool IsPathOrHandle(int32 code) { return code == kTDHandle || code == kTDPath || code == kTDByteStr; }

// Elements an array handle holds by its sizes, never more than its bytes
// reach (the product is taken as it stands).
int32 HeldElements(UHandle h, ConstTDPtr arr) {
  if (!h) return 0;
  const int32 n = Dims(arr);
  // Unsigned, so an oversized product wraps; the bound by bytes below still limits it when the
  // elements have a size.
  uInt32 product = 1;
  for (int32 i = 0; i < n; ++i) product *= uInt32(Ld32(*h + 4 * i));
  ConstTDPtr e = TDArrayElem(arr);
  const int32 esize = DataSize(e);
  if (esize <= 0) return int32(std::min<uInt32>(product, INT32_MAX));
  // Whole elements that fit after the header: a 28-byte handle with a 4-byte header and 8-byte
  // elements has room for 3, even if its sizes claim 10. A handle shorter than its header gives 0.
  const int32 room = std::max((DSGetHandleSize(h) - ArrHeader(e, n)) / esize, 0);
  return int32(std::min<uInt32>(product, uInt32(room)));
}

uInt8 *FirstElement(UHandle h, ConstTDPtr arr) { return *h + ArrHeader(TDArrayElem(arr), Dims(arr)); }

// ---- Counting ----

int32 Count(ConstTDPtr td, const void *d, int32 &count) {
  td = Strip(td);
  const int32 code = TDCode(td);
  switch (code) {
    case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDByteStr37:
      ++count;
      return 0;
    case kTDArray: {
      // The array's own handle counts even when it is null, because Lock records null handles too.
      ++count;
      ConstTDPtr e = TDArrayElem(td);
      if (!HasHandles(e)) return 0;
      int32 result = 1;
      UHandle h = d ? LdH(d) : nullptr;
      if (!h) return result;
      const int32 esize = DataSize(e), n = HeldElements(h, td);
      for (int32 i = 0; i < n; ++i) result |= Count(e, FirstElement(h, td) + i * esize, count);
      return result;
    }
    case kTDUnion: {
      const int32 sel = d ? Ld16(d) : 0;
      if (sel < 0 || sel >= TDCount(td)) return 1;
      return 1 | Count(ElemAt(td, sel), d, count);
    }
    case kTDCluster: {
      if (!HasHandles(td)) return 0;
      int32 result = 0, off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        // Align before visiting, add the size after; Fields must step the same way.
        off = AlignDatum(e, off);
        result |= Count(e, At(d, off), count);
        off += DataSize(e);
      }
      return result;
    }
    default:
      return 0;
  }
}

// ---- Lending ----

// The handle list: word 0 counts the handles recorded (or taken back), the
// words after it hold them. It is never written or read past its size.
class HandleList {
 public:
  explicit HandleList(int32 **list) : list_(list) {
    // For a null or empty list words_ stays 0, and Next then refuses every request.
    if (list_ && *list_) words_ = DSGetHandleSize(reinterpret_cast<UHandle>(list_)) / 4;
  }
  // The counter moves after the store. With 3 words and a counter of 0, two handles go to words 1
  // and 2, and a third is refused.
  bool Append(const void *h) {
    const int32 at = Next();
    if (at < 0) return false;
    StPtr(*list_ + at, h);
    St32(*list_, at);
    return true;
  }
  // Reads forward from the counter, first recorded first, so word 0 must be back at 0 before the
  // handles of a finished Lock are taken.
  bool Take(UHandle *h) {
    const int32 at = Next();
    if (at < 0) return false;
    *h = LdH(*list_ + at);
    St32(*list_, at);
    return true;
  }

 private:
  int32 Next() const {
    const int32 counter = words_ > 0 ? Ld32(*list_) : -1;
    // One word less than the size, since word 0 is the counter itself.
    if (counter < 0 || counter >= words_ - 1) {
      KX_ASSERT("handle list too short for the handles of the data");
      return -1;
    }
    return counter + 1;
  }
  int32 **list_;
  int32 words_ = 0;
};

// Lock and Unlock must visit the data in the same order, as a handle is matched to its place by
// its position in the list alone.
struct Lender {
  HandleList list;

  void Lock(ConstTDPtr td, uInt8 *d, uInt8 *flat) {
    td = Strip(td);
    const int32 code = TDCode(td);
    if (IsLentString(code)) {
      LStrHandle h = reinterpret_cast<LStrHandle>(LdPtr(d));
      // Record the handle before its slot is overwritten, null ones included, to keep positions in
      // step. On refusal the data keeps its handle and the flat copy gets null.
      if (!list.Append(h)) {
        if (flat) StPtr(flat, nullptr);
        return;
      }
      // An empty string is lent as null, just like a null handle.
      UPtr bytes = h && (*h)->cnt != 0 ? (*h)->str : nullptr;
      StPtr(d, bytes);
      if (flat) StPtr(flat, bytes);
      return;
    }
    if (IsPathOrHandle(code)) {
      KX_ASSERT("LockFlat: paths and handles cannot be lent");
      return;
    }
    switch (code) {
      case kTDArray: {
        UHandle h = LdH(d);
        if (!list.Append(h)) {
          if (flat) StPtr(flat, nullptr);
          return;
        }
        const int32 n = HeldElements(h, td);
        UPtr first = n > 0 ? FirstElement(h, td) : nullptr;
        StPtr(d, first);
        if (flat) StPtr(flat, first);
        ConstTDPtr e = TDArrayElem(td);
        if (n > 0 && HasHandles(e)) {
          const int32 esize = DataSize(e);
          // The elements are changed in place inside the array's own block, which the lent pointer
          // reaches, so they have no flat counterpart.
          for (int32 i = 0; i < n; ++i) Lock(e, first + i * esize, nullptr);
        }
        return;
      }
      case kTDCluster:
        if (HasHandles(td)) return Fields(td, d, flat, true);
        break;
      case kTDUnion:
        if (HasHandles(td)) {
          const int32 sel = Ld16(d);
          if (sel >= 0 && sel < TDCount(td)) Lock(ElemAt(td, sel), d, flat);
          return;
        }
        break;
      default:
        break;
    }
    // Data without handles is copied as one block.
    if (flat) MoveBlock(d, flat, DataSize(td));
  }

  void Unlock(ConstTDPtr td, uInt8 *d, uInt8 *flat) {
    td = Strip(td);
    const int32 code = TDCode(td);
    if (IsLentString(code)) {
      UHandle h;
      if (!list.Take(&h)) return;
      // The recorded handle replaces whatever pointer now stands in the data or the flat copy; a
      // pointer stored there by external code is dropped.
      StPtr(d, h);
      if (flat) StPtr(flat, h);
      return;
    }
    if (IsPathOrHandle(code)) {
      KX_ASSERT("UnlockUnflat: paths and handles cannot be lent");
      return;
    }
    switch (code) {
      case kTDArray: {
        UHandle h;
        if (!list.Take(&h)) return;
        StPtr(d, h);
        if (flat) StPtr(flat, h);
        ConstTDPtr e = TDArrayElem(td);
        if (HasHandles(e)) {
          // The count comes from the restored handle's sizes, so these must be unchanged since
          // Lock, or later handles would land in the wrong places.
          const int32 n = HeldElements(h, td), esize = DataSize(e);
          for (int32 i = 0; i < n; ++i) Unlock(e, FirstElement(h, td) + i * esize, nullptr);
        }
        return;
      }
      case kTDCluster:
        if (HasHandles(td)) return Fields(td, d, flat, false);
        break;
      case kTDUnion:
        if (HasHandles(td)) {
          const int32 sel = Ld16(d);
          if (sel >= 0 && sel < TDCount(td)) Unlock(ElemAt(td, sel), d, flat);
          return;
        }
        break;
      default:
        break;
    }
    // What external code changed in the flat copy reaches the data.
    if (flat) MoveBlock(flat, d, DataSize(td));
  }

  // The fields of a cluster at their aligned offsets, the flat copy's
  // pointer advancing by the same amounts.
  void Fields(ConstTDPtr td, uInt8 *d, uInt8 *flat, bool lock) {
    int32 off = 0;
    ConstTDPtr e = FirstElem(td);
    for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
      off = AlignDatum(e, off);
      if (lock) Lock(e, d + off, At(flat, off));
      else Unlock(e, d + off, At(flat, off));
      off += DataSize(e);
    }
  }
};

}  // namespace

// The list needs one word more than the count. A cluster of a string and an array of three strings
// gives 1 + 1 + 3 = 5 and returns 1, so the list takes 6 words. With a null datum the array's
// elements are left out.
extern "C" int32 CountDSHandles_Old(const ConstTDPtr *block, int32 offset, const void *datum, int32 *count) {
  int32 n = 0;
  const int32 result = Count(TDInBlock(block, offset), datum, n);
  *count = n;
  return result;
}

// Changes datum itself, which holds plain pointers instead of handles until UnlockUnflat. Word 0
// of the list must be set beforehand; recording continues from it. A null flat skips the flat
// copy.
extern "C" void LockFlat(void *datum, void *flat, const ConstTDPtr *block, int32 offset, int32 **list) {
  Lender lender{HandleList(list)};
  lender.Lock(TDInBlock(block, offset), static_cast<uInt8 *>(datum), static_cast<uInt8 *>(flat));
}

// Needs the type, datum and list given to LockFlat, with word 0 set back to where that call began,
// as neither function resets it.
extern "C" void UnlockUnflat(void *datum, void *flat, const ConstTDPtr *block, int32 offset, int32 **list) {
  Lender lender{HandleList(list)};
  lender.Unlock(TDInBlock(block, offset), static_cast<uInt8 *>(datum), static_cast<uInt8 *>(flat));
}
