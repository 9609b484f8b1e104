// Builders: new descriptors made from old ones and stored under a type ID.
// Each reads its sources by type ID, builds the new descriptor, allocates it
// in the type heap and stores it with TMSetTypeOffset, which interns it and
// frees it when an equal shared descriptor exists. Sources are copied before
// the allocation: addresses into the type heap do not survive it.
#include <cstring>
#include <string>
#include <vector>

#include "kxobjmsg.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

using Bytes = std::vector<uInt8>;
inline void Fail(int line, const char *what) { DBAssert("tdbuilders.cpp", line, what); }
inline bool IsStringKind(int32 c) {
  return c == kTDString || c == kTDPath || c == kTDByteStr || c == kTDByteStr37 || c == kTDSubString;
}
inline bool IsArray(int32 c) { return c == kTDArray || c == kTDArrayView; }

// The length comes from the descriptor's own size word. A null pointer gives an empty vector,
// which the builders test for as "no such type".
Bytes Copy(ConstTDPtr td) { return td ? Bytes(td, td + TDSize(td)) : Bytes(); }
// The type of an ID, copied; empty when there is none.
Bytes TypeOf(OHeap heap, TypeID id) { return Copy(TMGetTypeDesc(heap, id)); }

void Add16(Bytes &b, int32 v) {
  b.resize(b.size() + 2);
  kx::TDPut16(b.data() + b.size() - 2, v);
}
void Add32(Bytes &b, int32 v) {
  b.resize(b.size() + 4);
  kx::TDPut32(b.data() + b.size() - 4, v);
}
void Append(Bytes &b, const uInt8 *p, size_t n) { b.insert(b.end(), p, p + n); }
// The size word starts as zero, with the code at byte 2 and the flags at byte 3. Finish or a
// direct TDPut16 must fill in the size before Store copies the bytes.
Bytes Header(int32 code) { return Bytes{0, 0, static_cast<uInt8>(code), 0}; }

// The body (before the name) and the name of a descriptor.
int32 BodyLength(ConstTDPtr td) {
  // A name offset outside 4 to the descriptor size is not usable, so the whole descriptor then
  // counts as body.
  int32 at = TDNameOffset(td);
  return at >= 4 && at <= TDSize(td) ? at : TDSize(td);
}
std::string NameOf(ConstTDPtr td) {
  ConstPStr n = TDName(td);
  // The first byte is the length and the text follows it. A missing name and an empty one both
  // come back as an empty string, which Finish writes as no name.
  return n ? std::string(reinterpret_cast<const char *>(n + 1), n[0]) : std::string();
}
// Ends a descriptor built in b from `start`: the name (flag 0x40) or none,
// then the size word. False when it would not fit the size word.
bool Finish(Bytes &b, size_t start, const std::string &name) {
  // The length must fit one byte, which holds because the names come from length-prefixed strings.
  // The total is padded to an even size: a 6-byte body with "ab" makes 9 bytes and gets a zero,
  // giving 10, while "abc" makes 10 and gets none.
  if (!name.empty()) {
    b.push_back(static_cast<uInt8>(name.size()));
    Append(b, reinterpret_cast<const uInt8 *>(name.data()), name.size());
    if ((b.size() - start) & 1) b.push_back(0);
    b[start + 3] |= kTDFlagName;
  } else {
    // A header copied from a named source may still carry the flag after its name was cut off, and
    // readers would then look for a name that is gone.
    b[start + 3] &= ~kTDFlagName;
  }
  if (b.size() - start > static_cast<size_t>(kx::kTDMaxSize)) return false;
  kx::TDPut16(b.data() + start, static_cast<int32>(b.size() - start));
  return true;
}
Bytes Minimal(int32 code) {
  Bytes b = Header(code);
  // String kinds carry a bound word after the header, so they take 8 bytes and other codes take 4,
  // the same sizes TDMinSize reports.
  if (IsStringKind(code)) Add32(b, kTDVariable);
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  return b;
}

MgErr Store(OHeap heap, TypeID id, const Bytes &b) {
  if (b.size() < 4 || b.size() > static_cast<size_t>(kx::kTDMaxSize)) return mgArgErr;
  int32 off = TMNewTD(static_cast<int32>(b.size()));
  if (!off) return mFullErr;
  // The heap address is fetched only now, after TMNewTD, because the allocation may move the heap.
  std::memcpy(*TypeHeap() + off, b.data(), b.size());
  return TMSetTypeOffset(heap, id, off);
}

// A cluster with its elements changed: `op` 0 insert, 1 replace, 2 delete.
MgErr ClusterEdit(OHeap heap, TypeID id, const Bytes *elem, int32 index, int op) {
  Bytes c = TypeOf(heap, id);
  if (c.empty()) return mgArgErr;
  if (TDCode(c.data()) != kTDCluster) {
    Fail(__LINE__, "cluster element operation on a type that is not a cluster");
    return mgArgErr;
  }
  int32 n = TDCount(c.data());
  // An insertion may go one past the last element, while replace and delete need an existing one,
  // so both fail on an empty cluster. Other indexes are clamped: with 3 elements, index 9 means 3
  // for an insertion and 2 for a deletion, and a negative index means 0.
  int32 hi = op == 0 ? n : n - 1;
  if (hi < 0) return mgArgErr;
  if (index < 0) index = 0;
  if (index > hi) index = hi;
  Bytes out = Header(kTDCluster);
  out[3] = c[3];
  // A placeholder for the element count, which is written once the loop has counted what it kept.
  Add16(out, 0);
  int32 count = 0;
  ConstTDPtr e = c.data() + 6;
  // The extra pass at i == n lets an insertion land after the last element, and the break stops it
  // before e is read there. Replacing index 1 of A, B, C with X copies A, then X while skipping B,
  // then C, and the count stays 3.
  for (int32 i = 0; i <= n; ++i) {
    if (i == index && op != 2 && elem) {
      Append(out, elem->data(), elem->size());
      ++count;
    }
    if (i == n) break;
    if (!(i == index && op != 0)) {
      Append(out, e, TDSize(e));
      ++count;
    }
    e = TDNext(e);
  }
  kx::TDPut16(out.data() + 4, count);
  if (!Finish(out, 0, NameOf(c.data()))) return mgArgErr;
  return Store(heap, id, out);
}

}  // namespace

MgErr TMSetSimpleType(OHeap heap, TypeID id, int32 code) {
  if (!TDMinSize(code)) return mgArgErr;
  return Store(heap, id, Minimal(code));
}

MgErr TMSetStringType(OHeap heap, TypeID id, int32 code, int32 bound) {
  if (!IsStringKind(code)) Fail(__LINE__, "TMSetStringType: not a string kind");
  Bytes b = Header(code);
  Add32(b, bound);
  // Four header bytes and the four-byte bound; there is no name, so the size is fixed.
  kx::TDPut16(b.data(), 8);
  return Store(heap, id, b);
}

MgErr TMSetArrayType(OHeap heap, TypeID id, int32 dims, int32 elemCode) {
  if (dims < 1 || !TDMinSize(elemCode)) return mgArgErr;
  Bytes b = Header(kTDArray);
  Add16(b, dims);
  for (int32 i = 0; i < dims; ++i) Add32(b, kTDVariable);
  // Only the element code is given, so a string element gets a variable bound. Two dimensions of
  // strings take 6 + 8 + 8 = 22 bytes.
  Bytes e = Minimal(elemCode);
  Append(b, e.data(), e.size());
  Finish(b, 0, "");
  return Store(heap, id, b);
}

MgErr TMSetArrayOfType(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 dims) {
  if (dims < 1) {
    Fail(__LINE__, "TMSetArrayOfType: fewer than one dimension");
    return mgArgErr;
  }
  Bytes src = TypeOf(heap2, id2);
  if (src.empty()) return mgArgErr;
  Bytes b = Header(kTDArray);
  std::string name;
  ConstTDPtr elem = src.data();
  int32 total = dims;
  // Only the outermost code is tested, so a named type around an array stays whole as the element.
  // One dimension added to a two-dimensional array gives a total of 3.
  if (IsArray(TDCode(src.data()))) {
    // One array: the dimensions add up, all variable, the inner array's name kept.
    total += TDCount(src.data());
    elem = TDArrayElem(src.data());
    name = NameOf(src.data());
  }
  Add16(b, total);
  for (int32 i = 0; i < total; ++i) Add32(b, kTDVariable);
  // elem may point into src, the local copy, so src has to stay alive and unchanged up to here.
  Append(b, elem, TDSize(elem));
  if (!Finish(b, 0, name)) return mgArgErr;
  return Store(heap, id, b);
}

MgErr TMSetArrayDims(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 n) {
  Bytes src = TypeOf(heap2, id2);
  // Zero dimensions to add or remove stores the source type unchanged under the target ID.
  if (src.empty() || n == 0) return src.empty() ? mgArgErr : Store(heap, id, src);
  if (n > 0) {
    if (!IsArray(TDCode(src.data()))) return TMSetArrayOfType(heap, id, heap2, id2, n);
    Bytes b = Header(TDCode(src.data()));
    int32 had = TDCount(src.data());
    Add16(b, had + n);
    for (int32 i = 0; i < n; ++i) Add32(b, kTDVariable);
    // The old dimension words follow the new variable ones with their values kept, unlike
    // TMSetArrayOfType, which makes them all variable.
    Append(b, src.data() + 6, 4 * had);
    ConstTDPtr elem = TDArrayElem(src.data());
    Append(b, elem, TDSize(elem));
    if (!Finish(b, 0, NameOf(src.data()))) return mgArgErr;
    return Store(heap, id, b);
  }
  // Removal looks through named types. The result is built from the inner array alone, so the
  // wrappers are dropped.
  ConstTDPtr arr = TDStripNames(src.data());
  if (!IsArray(TDCode(arr))) {
    Fail(__LINE__, "TMSetArrayDims: removing dimensions of a type that is not an array");
    return mgArgErr;
  }
  int32 had = TDCount(arr), remove = -n;
  ConstTDPtr elem = TDArrayElem(arr);
  // An array keeps at least one dimension, so removing all of them or more leaves the bare element
  // type.
  if (remove >= had) return Store(heap, id, Copy(elem));
  Bytes b = Header(TDCode(arr));
  Add16(b, had - remove);
  // Dimensions are removed from the front. Taking 1 from 3 copies 8 bytes starting at offset 10,
  // the second and third words.
  Append(b, arr + 6 + 4 * remove, 4 * (had - remove));
  Append(b, elem, TDSize(elem));
  if (!Finish(b, 0, NameOf(arr))) return mgArgErr;
  return Store(heap, id, b);
}

MgErr TMSetElemTypeOf(OHeap heap, TypeID id, TypeID id2) {
  Bytes src = TypeOf(heap, id2);
  if (src.empty()) return mgArgErr;
  ConstTDPtr arr = TDStripNames(src.data());
  if (!IsArray(TDCode(arr))) {
    Fail(__LINE__, "TMSetElemTypeOf: not an array");
    return mgArgErr;
  }
  return Store(heap, id, Copy(TDArrayElem(arr)));
}

MgErr TMSetClusterOf(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  Bytes b = Header(kTDCluster);
  // ID 0 asks for an empty cluster, whereas a nonzero ID without a type is an error.
  Add16(b, id2 ? 1 : 0);
  if (id2) {
    Bytes e = TypeOf(heap2, id2);
    if (e.empty()) return mgArgErr;
    Append(b, e.data(), e.size());
  }
  if (!Finish(b, 0, "")) return mgArgErr;
  return Store(heap, id, b);
}

// The element goes in before the given index, as in TMInsertClusterElem; an index at or past the
// element count puts it last.
MgErr TMAppendClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index) {
  Bytes e = TypeOf(heap2, id2);
  return e.empty() ? mgArgErr : ClusterEdit(heap, id, &e, index, 0);
}
MgErr TMInsertClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index) {
  Bytes e = TypeOf(heap2, id2);
  return e.empty() ? mgArgErr : ClusterEdit(heap, id, &e, index, 0);
}
MgErr TMReplaceClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index) {
  Bytes e = TypeOf(heap2, id2);
  return e.empty() ? mgArgErr : ClusterEdit(heap, id, &e, index, 1);
}
MgErr TMReplaceClusterElemTD(OHeap heap, TypeID id, ConstTDPtr elem, int32 index) {
  // The caller's pointer may lead into the type heap, so the element is copied before ClusterEdit
  // allocates.
  Bytes e = Copy(elem);
  return e.empty() ? mgArgErr : ClusterEdit(heap, id, &e, index, 1);
}
MgErr TMDeleteClusterElem(OHeap heap, TypeID id, int32 index) { return ClusterEdit(heap, id, nullptr, index, 2); }

MgErr TMBundleTypes(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index) {
  Bytes first = TypeOf(heap, id), second = TypeOf(heap2, id2);
  if (first.empty() || second.empty()) return mgArgErr;
  // An existing cluster is extended by one element instead of being nested in a new one.
  if (TDCode(first.data()) == kTDCluster) return ClusterEdit(heap, id, &second, index, 0);
  // The first type's name moves from the element to the new cluster.
  std::string name = NameOf(first.data());
  Bytes plain(first.data(), first.data() + BodyLength(first.data()));
  // Cutting the name off left the old size word and name flag in place; this rewrites both.
  Finish(plain, 0, "");
  Bytes b = Header(kTDCluster);
  Add16(b, 2);
  // An index below 1 puts the second type first; any other index puts it after the first type.
  const Bytes &a = index < 1 ? second : plain;
  const Bytes &c = index < 1 ? plain : second;
  Append(b, a.data(), a.size());
  Append(b, c.data(), c.size());
  if (!Finish(b, 0, name)) return mgArgErr;
  return Store(heap, id, b);
}

MgErr TMUnbundleType(OHeap heap, TypeID id, int32 index) {
  Bytes c = TypeOf(heap, id);
  if (c.empty() || TDCode(c.data()) != kTDCluster) return mgArgErr;
  int32 n = TDCount(c.data());
  // With one element or none there is nothing to take out, and the type stays as it is without an
  // error. Only a cluster of exactly two collapses into its remaining element below.
  if (n <= 1) return mgNoErr;
  if (n > 2) return TMDeleteClusterElem(heap, id, index);
  if (index < 0) index = 0;
  if (index > 1) index = 1;
  // The element left takes the cluster's name in place of its own.
  ConstTDPtr left = TDElem(c.data(), 1 - index);
  Bytes b(left, left + BodyLength(left));
  if (!Finish(b, 0, NameOf(c.data()))) return mgArgErr;
  return Store(heap, id, b);
}

MgErr TMSetDatalogRefnumType(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  Bytes rec = TypeOf(heap2, id2);
  if (rec.empty()) return mgArgErr;
  Bytes b = Header(kTDRefnum);
  // The record descriptor starts at byte 6, right after the kind word, where the descriptor walks
  // look for a datalog refnum's nested type.
  Add16(b, kRefDatalog);
  Append(b, rec.data(), rec.size());
  if (!Finish(b, 0, "")) return mgArgErr;
  return Store(heap, id, b);
}

// The numeric representation of the type of ID 2 given to the numeric of ID 1
// or, for a cluster, to every numeric element (named elements included; an
// element whose enumeration or unit bit does not allow the representation
// keeps its own). A plain cluster then has its element at the index replaced by
// the type of ID 2; an index outside the cluster replaces nothing.
MgErr TMSetNumReprLike(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index) {
  Bytes t = TypeOf(heap, id), like = TypeOf(heap2, id2);
  if (t.empty() || like.empty()) return mgArgErr;
  int32 repr = TDCode(TDStripNames(like.data()));
  bool numeric = TDIsNumericCode(repr);
  // top points into the local copy t, so the edits below reach the type heap only through Store.
  // It differs from t.data() when named wrappers were stripped, which the last test relies on.
  TDPtr top = const_cast<TDPtr>(TDStripNames(t.data()));
  if (TDCode(top) != kTDCluster) {
    if (!numeric) return mgArgErr;
    if (TDSetNumRepr(top, repr)) return mgArgErr;
    return Store(heap, id, t);
  }
  int32 n = TDCount(top);
  if (numeric) {
    TDPtr e = top + 6;
    for (int32 i = 0; i < n; ++i, e += TDSize(e)) {
      TDPtr inner = const_cast<TDPtr>(TDStripNames(e));
      // A zero result means the element cannot take this representation and keeps its code. Only
      // the code byte changes, so the sizes used to step through the elements stay valid.
      if (int32 kept = TDNumReprCode(TDCode(inner), repr)) inner[2] = static_cast<uInt8>(kept);
    }
  }
  MgErr err = Store(heap, id, t);
  // Only a plain cluster has its element replaced; a type definition is not
  // edited through its contents.
  if (err || top != t.data() || index < 0 || index >= n) return err;
  // This reads the cluster again by its ID, so the representations stored just above must already
  // be in place.
  return TMReplaceClusterElem(heap, id, heap2, id2, index);
}

MgErr TMSetFileRefnumType(OHeap heap, TypeID id) { return Store(heap, id, Copy(TDTable[35])); }

MgErr TMMaterializeType(OHeap heap, TypeID id) {
  Bytes b = TypeOf(heap, id);
  if (b.empty()) return mgArgErr;
  TDPtr inner = const_cast<TDPtr>(TDStripNames(b.data()));
  int32 c = TDCode(inner);
  if (c != kTDArrayView && c != kTDSubString) return mgNoErr;
  // A view has the same layout as the plain kind, so changing the code byte is enough and named
  // wrappers around it stay. Views nested in clusters or array elements are not touched.
  inner[2] = static_cast<uInt8>(c == kTDArrayView ? kTDArray : kTDString);
  return Store(heap, id, b);
}

MgErr TMLoosenArrayDims(OHeap heap, TypeID id) {
  Bytes b = TypeOf(heap, id);
  if (b.empty() || !IsArray(TDCode(b.data()))) return mgArgErr;
  if (TDArrayDimKind(b.data()) >= 1) return mgNoErr;
  TDArrayLoosenDims(b.data());
  return Store(heap, id, b);
}

MgErr TMSetTypeName(OHeap heap, TypeID id, ConstPStr name) {
  Bytes src = TypeOf(heap, id);
  if (src.empty()) return mgArgErr;
  // Only the body is kept, so the new name replaces the old one, and a null or empty name removes
  // it.
  Bytes b(src.data(), src.data() + BodyLength(src.data()));
  std::string n = name ? std::string(reinterpret_cast<const char *>(name + 1), name[0]) : std::string();
  if (!Finish(b, 0, n)) return mgArgErr;
  return Store(heap, id, b);
}

MgErr TDPlainCopyNamed(int32 *offset, ConstPStr name) {
  if (!offset || !*offset) return mgArgErr;
  // The first call, without an output, only measures; the second fills the buffer. Both finish
  // before TMNewTD, which may move the source.
  Bytes b(TDPlainCopy(TMTypeAt(*offset), nullptr));
  TDPlainCopy(TMTypeAt(*offset), b.data());
  std::string n = name ? std::string(reinterpret_cast<const char *>(name + 1), name[0]) : std::string();
  if (!Finish(b, 0, n)) return mgArgErr;
  // The copy is not stored under a type ID. The caller receives its offset only on success, and
  // the old descriptor is not freed here.
  int32 off = TMNewTD(static_cast<int32>(b.size()));
  if (!off) return mFullErr;
  std::memcpy(*TypeHeap() + off, b.data(), b.size());
  *offset = off;
  return mgNoErr;
}

TypeID TMAddTypeDesc(OHeap heap, TDPtr td) {
  if (!td) return 0;
  Bytes b = Copy(td);
  int32 root = OHeapRoot(heap);
  // The word at root + 4 is taken as the instrument handle; a heap without a root registers the
  // type with a null handle.
  InstrHandle vi = root ? reinterpret_cast<InstrHandle>(kx::OHeapWord(heap, root + 4)) : nullptr;
  TypeID id = 0;
  return TMRegisterTD(vi, b.data(), &id) ? 0 : id;
}

TypeID TMAddStdType(OHeap heap, int32 index) {
  ConstTDPtr std = TDTableEntry(index);
  if (!std) {
    Fail(__LINE__, "TMAddStdType: no standard descriptor of that index");
    return 0;
  }
  Bytes b = Copy(std);
  return TMAddTypeDesc(heap, b.data());
}

namespace {
int32 MergeInto(OHeap heap, TypeID id, OHeap heap2, TypeID id2, bool variable) {
  Bytes a = TypeOf(heap, id), b = TypeOf(heap2, id2);
  if (a.empty() || b.empty()) return kTMMergeFailed;
  // This setting is global and affects both TDMerge calls, so any return added before the reset at
  // the end would leave it on for later merges.
  SetTDMergeToVariable(variable);
  int32 size = 0;
  int32 bits = TDMerge(a.data(), b.data(), nullptr, &size);
  // The first call only measures. A size of 0 means there is no merged descriptor to store, so the
  // target keeps its type and the bits alone report the outcome.
  if (size) {
    Bytes out(size);
    TDMerge(a.data(), b.data(), out.data(), &size);
    if (Store(heap, id, out)) bits = kTMMergeFailed;
  }
  SetTDMergeToVariable(0);
  return bits;
}

// Rebuilds the named wrappers around an array with a new element.
bool RebuildArray(ConstTDPtr td, const Bytes &elem, Bytes &out) {
  // out may already hold the outer wrappers' bytes, so this level's size is counted from here.
  // Size words are written from the inside out: if the element grows from 4 to 8 bytes, the array
  // and each wrapper around it grow by 4.
  size_t start = out.size();
  if (TDCode(td) == kTDNamedType) {
    ConstTDPtr inner = TDNamedInner(td);
    Append(out, td, inner - td);
    if (!RebuildArray(inner, elem, out)) return false;
    ConstTDPtr after = inner + TDSize(inner);
    Append(out, after, td + TDSize(td) - after);
  } else {
    ConstTDPtr e = TDArrayElem(td);
    Append(out, td, e - td);
    Append(out, elem.data(), elem.size());
    // Whatever follows the element, such as the array's name, is carried over unchanged.
    ConstTDPtr after = e + TDSize(e);
    Append(out, after, td + TDSize(td) - after);
  }
  if (out.size() - start > static_cast<size_t>(kx::kTDMaxSize)) return false;
  kx::TDPut16(out.data() + start, static_cast<int32>(out.size() - start));
  return true;
}
}  // namespace

int32 TMMergeType(OHeap heap, TypeID id, OHeap heap2, TypeID id2) { return MergeInto(heap, id, heap2, id2, false); }
int32 TMMergeTypeVariable(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  return MergeInto(heap, id, heap2, id2, true);
}

int32 TMMergeArrayElemType(OHeap heap, TypeID id, OHeap heap2, TypeID id2) {
  Bytes a = TypeOf(heap, id), b = TypeOf(heap2, id2);
  if (a.empty() || b.empty()) return kTMMergeFailed;
  // Named types are looked through only to reach the element; RebuildArray later starts from
  // a.data() so that the wrappers are kept.
  ConstTDPtr arr = TDStripNames(a.data());
  if (!IsArray(TDCode(arr))) {
    Fail(__LINE__, "TMMergeArrayElemType: not an array");
    return kTMMergeFailed;
  }
  int32 size = 0;
  int32 bits = TDMerge(TDArrayElem(arr), b.data(), nullptr, &size);
  if (!size) return bits;
  Bytes elem(size), out;
  TDMerge(TDArrayElem(arr), b.data(), elem.data(), &size);
  if (!RebuildArray(a.data(), elem, out) || Store(heap, id, out)) return kTMMergeFailed;
  return bits;
}

namespace {
int32 Mutate(OHeap heap, int32 offset, int32 cls, bool freeOld) {
  ConstTDPtr td = *heap + offset;
  int32 strings = TDCountStringTDs(td);
  // Without string descriptors the same offset comes back and nothing is allocated or freed, so
  // callers must not assume a new object.
  if (!strings) return offset;
  int32 size = TDSize(td);
  Bytes b(td, td + size);
  // Each string descriptor gains a four-byte bound word: 40 bytes holding two strings become 48.
  // This is exactly the room TDMutateStringsInPlace needs.
  b.resize(size + 4 * strings);
  if (TDMutateStringsInPlace(b.data(), b.data() + b.size()) < 0) return 0;
  int32 obj = NewOHeapObj(heap, static_cast<int32>(b.size()), cls);
  if (!obj) return 0;
  // The heap is dereferenced again because NewOHeapObj may have moved it; td must not be used from
  // here on.
  std::memcpy(*heap + obj, b.data(), b.size());
  // The old object goes only once its replacement is filled in, so a failure above leaves it
  // intact.
  if (freeOld) ObjDispose(heap, offset);
  return obj;
}
}  // namespace

// The old descriptor stays in the heap, and a result of 0 means failure.
int32 TDMutateInHeap(OHeap heap, int32 offset) { return Mutate(heap, offset, kClassTypeDescriptor, false); }
int32 TDMutateInHeapFree(OHeap heap, int32 offset) { return Mutate(heap, offset, kClassGenericObject, true); }
