// The Standardize methods of the object classes, made from the table of
// class fields, the connector-pane and object-list converters and the
// heap-level conversion.
//
// A method first works out every field it will swap (its own, its tail's
// and those of the methods it continues with), checks that each lies
// inside the object, and only then swaps them: an object whose counts do
// not fit is refused untouched.
#include "kxstandard.h"
#include "kxprim.h"
#include "kxconpane.h"

#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxobjmsg.h"
#include "kxtdinternal.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "stdtable.h"

namespace {

using namespace kx::stdtab;

// The standardizer's state: whether descriptors are read in the older
// string form, the method of each fixed class index (-1 for classes this
// layer leaves alone), and the heap conversion's record of refused objects.
struct StandardizeState {
  Bool32 oldStrings = 0;
  int8 methodOf[kObjClassTableSize] = {};
  bool heapRefused = false;
};
constinit StandardizeState g;

struct Swap {
  int32 at;
  int8 bits;
};

int32 ReadCount(const uInt8 *p, int8 bits, int32 direction) {
  // The count as it stands now: native going to standard, big-endian
  // coming from it.
  if (bits == 16) {
    int16 v;
    std::memcpy(&v, p, 2);
    return direction ? v : kx::LoadBE<int16>(p);
  }
  int32 v;
  std::memcpy(&v, p, 4);
  return direction ? v : kx::LoadBE<int32>(p);
}

// Adds the fields of one row relative to `base`. Conditional fields that
// the object is too short for are left out; false when an unconditional
// field does not fit.
bool AddFields(const Field *fields, int32 n, int32 base, int32 size, std::vector<Swap> *out) {
  for (int32 i = 0; i < n; ++i) {
    const Field &f = fields[i];
    const int32 width = f.bits / 8;
    for (int32 k = 0; k < f.count; ++k) {
      const int32 at = base + f.at + k * width;
      const bool fits = at >= 0 && at + width <= size;
      if (f.runTime) {
        // Written as 0 whichever way the object goes; a record too short
        // for the word has none.
        if (fits) out->push_back({at, 0});
        continue;
      }
      if (f.larger >= 0) {
        if (size > f.larger && fits) out->push_back({at, f.bits});
        continue;
      }
      if (!fits) return false;
      out->push_back({at, f.bits});
    }
  }
  return true;
}

// The swaps of a table method and the methods it continues with.
bool Plan(int32 method, const uInt8 *obj, int32 size, int32 direction, std::vector<Swap> *out) {
  for (int guard = 0; method >= 0 && guard < kMethodCount; ++guard) {
    const MethodRow &m = kMethods[method];
    if (m.kind != Kind::kFields) return false;
    if (!AddFields(m.fields, m.nFields, 0, size, out)) return false;
    if (const Tail *t = m.tail) {
      const int32 width = t->countBits / 8;
      if (t->countAt + width > size) return false;
      const int32 raw = ReadCount(obj + t->countAt, t->countBits, direction);
      if (raw < 0) return false;
      const int32 n = raw > t->bias ? raw - t->bias : 0;
      // Checked in 64 bits: a count from a file may be anything.
      if (static_cast<int64>(t->first) + static_cast<int64>(n) * t->entrySize > size) return false;
      for (int32 e = 0; e < n; ++e)
        if (!AddFields(t->fields, t->nFields, t->first + e * t->entrySize, size, out)) return false;
    }
    method = m.parent;
  }
  return true;
}

void Apply(uInt8 *obj, const std::vector<Swap> &swaps) {
  for (const Swap &s : swaps) {
    if (s.bits == 0) std::memset(obj + s.at, 0, 4);
    else if (s.bits == 16) SwapBW(obj + s.at);
    else RevBL(obj + s.at);
  }
}

// The method of every class the table makes.
int32 FieldsMethod(OHeap heap, int32 obj, ObjArg direction) {
  const int32 cls = OHeapObjClass(heap, obj);
  const int32 method = cls >= 0 && cls < kObjClassTableSize ? g.methodOf[cls] : -1;
  if (method < 0) return ErrorMethod(heap, obj);
  const int32 size = GetOHeapObjSize(heap, obj);
  std::vector<Swap> swaps;
  swaps.reserve(64);
  if (!Plan(method, *heap + obj, size, direction.Int(), &swaps)) return mCorruptErr;
  Apply(*heap + obj, swaps);
  return mgNoErr;
}

// A pane read from a file is refused whole when its terminals do not fit the
// object or a terminal links to one past its count: every later read of it
// trusts those bounds.
int32 ConPaneMethod(OHeap heap, int32 obj, ObjArg direction) {
  uInt8 *rec = *heap + obj;
  const int32 size = GetOHeapObjSize(heap, obj);
  if (!ConPaneStandardizeSized(rec, size, direction.Int())) return mCorruptErr;
  if (direction.Int() == 0 && !ConPaneRecordValid(rec, size)) {
    ConPaneStandardizeSized(rec, size, 1);  // a refused object stays as it was read
    return mCorruptErr;
  }
  return mgNoErr;
}

int32 ListMethod(OHeap heap, int32 obj, ObjArg direction) { return ObjListStandardize(heap, obj, direction.Int()); }

int32 TypeDescriptorMethod(OHeap heap, int32 obj, ObjArg direction) {
  const int32 size = GetOHeapObjSize(heap, obj);
  std::vector<uInt8> keep(*heap + obj, *heap + obj + size);
  if (kx::TDStandardizeChecked(*heap + obj, size, direction.Int(), g.oldStrings)) return mgNoErr;
  // A refused descriptor may be half converted: put it back as it was.
  std::memcpy(*heap + obj, keep.data(), keep.size());
  return mCorruptErr;
}

int32 NothingMethod(OHeap, int32, ObjArg) {
  FlushCaches();
  return mgNoErr;
}

// Classes that cannot be converted here: the class table's default
// method, not a parent's, which would convert only part of the object.
int32 DefaultMethod(OHeap heap, int32 obj, ObjArg) { return ErrorMethod(heap, obj); }

// Whether objects of a class can be converted: its slot holds a method of
// its own and not the default.
bool CanStandardize(int32 cls) {
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  if (!rec || rec->methodCount <= kMsgStandardize || ObjSlotIsErrorMethod(cls, kMsgStandardize)) return false;
  return rec->methods[kMsgStandardize] != reinterpret_cast<ObjMethodAny>(&DefaultMethod);
}

int32 HeapObject(OHeap heap, int32 obj, int32 direction) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (!CanStandardize(cls)) {
    g.heapRefused = true;
    return 0;
  }
  if (ObjSendStandardize(heap, obj, direction) != mgNoErr) g.heapRefused = true;
  return 0;
}

}  // namespace

void RegisterStandardizeMethods() {
  std::memset(g.methodOf, -1, sizeof g.methodOf);
  for (const ClassRow &c : kClasses) {
    const MethodRow &m = kMethods[c.method];
    ObjMethodFor<kMsgStandardize> fn = nullptr;
    switch (m.kind) {
      case Kind::kFields: fn = FieldsMethod; break;
      case Kind::kConPane: fn = ConPaneMethod; break;
      case Kind::kList: fn = ListMethod; break;
      case Kind::kTypeDescriptor: fn = TypeDescriptorMethod; break;
      case Kind::kNothing: fn = NothingMethod; break;
      case Kind::kDefault: fn = DefaultMethod; break;
    }
    g.methodOf[c.index] = static_cast<int8>(c.method);
    ObjSetMethod<kMsgStandardize>(c.index, fn);
  }
}

MgErr ObjListStandardize(OHeap heap, int32 obj, int32 direction) {
  if (!heap || !obj) {
    DBAssert(__FILE__, __LINE__, "ObjListStandardize: null object");
    return mgArgErr;
  }
  const int32 size = GetOHeapObjSize(heap, obj);
  uInt8 *p = *heap + obj;
  if (size < 4) return mCorruptErr;
  const int32 n = ReadCount(p, 32, direction);
  if (n < 0 || n > (size - 4) / 4) return mCorruptErr;
  for (int32 i = 0; i <= n; ++i) RevBL(p + 4 * i);
  return mgNoErr;
}

MgErr StandardizeOHeap(OHeap heap, int32 direction) {
  if (!heap || !*heap) return mgArgErr;
  g.heapRefused = false;
  // A heap of this process is checked first, so that a class without a
  // converter leaves it as it is.
  if (direction && CheckOHeapImage(*heap, AZGetHandleSize(heap), 0) == mgNoErr) {
    IterOHeapObjs(heap, [](OHeap h, int32 obj) {
      if (CanStandardize(OHeapObjClass(h, obj))) return 0;
      g.heapRefused = true;
      return static_cast<int32>(kOHeapIterStop);
    });
    if (g.heapRefused) return mCorruptErr;
  }
  MgErr err = SwapOHeap(heap, HeapObject, direction);
  if (!err && g.heapRefused) err = mCorruptErr;
  return err;
}

void SetStandardizeOldStrings(Bool32 on) { g.oldStrings = on ? 1 : 0; }
Bool32 StandardizeOldStrings() { return g.oldStrings; }

extern "C" {
void FlushCaches(void) {}
void StdToT(void) {}
void TToStd(void) {}
void KXFreeProcInstance(void) {}
}
