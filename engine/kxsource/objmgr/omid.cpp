// Class ids: making, copying and converting them, the ids inside refnum
// descriptors, and the standard ids of the standard refnums.
#include <cstring>
#include <vector>

#include "kxobjmgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

using kx::TDGet16;
using kx::TDPut16;

namespace {

// The standard refnums of the type table that carry the standard ids.
constexpr int32 kStdRefnumIndex[kOMStdCount] = {90, 127, 91, 114, 101};

int32 SizeOfKind(const uInt8 *p, int32 kind) {
  switch (kind) {
    case kOMIdVisa: case kOMIdIvi: return p[2] + 3;
    case kOMIdAutomation: return p[2] + 3;
    case kOMIdEngine: return TDGet16(p + 2) == kOMEngineVI ? 4 + TDSize(p + 4) : 6;
    default: return 2;
  }
}

}  // namespace

int32 OMIdSize(const void *id) {
  if (!id) return 0;
  const uInt8 *p = static_cast<const uInt8 *>(id);
  return SizeOfKind(p, TDGet16(p));
}

void *OMIdNew(int32 kind, ConstPStr name) {
  if (kind != kOMIdVisa && kind != kOMIdIvi) return nullptr;
  const int32 n = name ? name[0] : 0;
  uInt8 *p = reinterpret_cast<uInt8 *>(DSNewPtr(n + 3));
  if (!p) return nullptr;
  TDPut16(p, kind);
  p[2] = static_cast<uInt8>(n);
  if (n) std::memcpy(p + 3, name + 1, static_cast<size_t>(n));
  return p;
}

void *OMIdCopy(const void *id) {
  if (!id) return nullptr;
  const int32 size = OMIdSize(id);
  UPtr p = DSNewPtr(size);
  if (p) std::memcpy(p, id, static_cast<size_t>(size));
  return p;
}

void OMIdDispose(void *id) {
  if (id) DSDisposePtr(static_cast<UPtr>(id));
}

MgErr OMIdSwap(void *id, Bool32 toNative) {
  if (!id) return mgArgErr;
  uInt8 *p = static_cast<uInt8 *>(id);
  if (toNative) SwapBW(p);
  const int32 kind = TDGet16(p);
  if (!toNative) SwapBW(p);
  if (kind != kOMIdEngine) return mgNoErr;  // names and automation bytes need nothing
  if (toNative) SwapBW(p + 2);
  const int32 sub = TDGet16(p + 2);
  if (!toNative) SwapBW(p + 2);
  if (sub != kOMEngineVI) return mgNoErr;
  TDPtr td = p + 4;
  if (ObjMgrHooks().swapTypeDesc) return ObjMgrHooks().swapTypeDesc(td, toNative);
  // Without the descriptor conversion only the void descriptor (the
  // generic VI class) converts: its size word and its code.
  uInt8 size[2] = {td[0], td[1]};
  if (toNative) SwapBW(size);
  int16 n;
  std::memcpy(&n, size, 2);
  if (n != 4 || td[2] != kTDVoid) return mgArgErr;
  SwapBW(td);
  return mgNoErr;
}

const void *TypeIdGetOMId(OHeap heap, TypeID typeId) {
  ConstTDPtr td = TMGetTypeDesc(heap, typeId);
  if (!td || TDCode(td) != kTDRefnum) return nullptr;
  return TDGetOMId(td);
}

int32 OMSetRefnumClass(OHeap heap, TypeID typeId, const void *id) {
  ConstTDPtr td = TMGetTypeDesc(heap, typeId);
  if (!td || !id || TDCode(td) != kTDRefnum) return 1;
  const int32 kind = TDGet16(td + 4);
  if (kind != kRefUntyped && kind != kOMIdVisa && kind != kOMIdAutomation && kind != kOMIdEngine &&
      kind != kOMIdIvi)
    return 1;
  const bool named = (TDFlags(td) & kTDFlagName) != 0;
  std::vector<uInt8> name;
  if (named) {
    ConstPStr n = TDName(td);
    if (n) name.assign(n, n + 1 + n[0]);
  }
  // An id of a size no id has (a damaged engine id's descriptor) is refused.
  const int32 idSize = OMIdSize(id);
  if (idSize < 2 || idSize > 0x7FFE) return 1;
  std::vector<uInt8> b(4 + static_cast<size_t>(idSize));
  b[2] = kTDRefnum;
  b[3] = static_cast<uInt8>(name.empty() ? 0 : kTDFlagName);
  std::memcpy(b.data() + 4, id, static_cast<size_t>(idSize));
  if (b.size() & 1) b.push_back(0);
  b.insert(b.end(), name.begin(), name.end());
  if (b.size() & 1) b.push_back(0);
  if (b.size() > 0x7FFE) return 1;
  TDPut16(b.data(), static_cast<int32>(b.size()));
  // When no descriptor can be had the type stays as it was.
  TMSetTypeDesc(heap, typeId, b.data());
  return 0;
}

const void *OMStdId(int32 which) {
  if (which < 0 || which >= kOMStdCount) return nullptr;
  ConstTDPtr td = TDTableEntry(kStdRefnumIndex[which]);
  return td ? TDGetOMId(td) : nullptr;
}
