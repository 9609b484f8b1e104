// Front-panel data pointers: a panel object's datum from its data-space
// offset, the cell an array control shows (growing the array on request),
// a cluster control's element, the value behind a chart's digital display,
// and descriptors in the VI server's transfer word order.
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "kxdataptr.h"

namespace {

inline void Fail(int line, const char *what) { DBAssert("fpdataptr.cpp", line, what); }

// The object is itself an undo backup copy of the open transaction.
bool IsBackup(OHeap heap, int32 obj) {
  auto *f = ObjDataHooks().undoGetBackup;
  return f && f(heap, obj) == obj;
}

// The descriptor of a display object's data, at its backup copy's type-list
// level when the object is a backup; named wrappers stripped.
ConstTDPtr ObjType(OHeap heap, int32 obj) {
  if (!kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return nullptr;
  TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  TDPtr td = IsBackup(heap, obj) ? TMGetTypeDescForBackup(heap, obj, id) : TMGetTypeDescAt(heap, id, 0);
  return td ? TDStripNames(td) : nullptr;
}

bool GraphKindValid(int32 kind) { return (kind >= 101 && kind <= 103) || (kind >= 107 && kind <= 199); }

}  // namespace

// ---- Data-space offsets ----

DataSpace *HeapGetCurrentDS(OHeap heap) {
  if (!heap) return nullptr;
  if (DataSpace *ds = ExecPanelDS(heap)) return ds;
  // A diagram heap shows the data space of its panel heap.
  OHeap fp = *heap ? kx::HeapLinkedHeap(heap) : nullptr;
  return fp ? ExecPanelDS(fp) : nullptr;
}

UPtr DSOfstToPtr(OHeap heap, int32 offset) {
  if (!offset) return nullptr;
  DataSpace *ds = HeapGetCurrentDS(heap);
  return ds ? reinterpret_cast<UPtr>(ds) + offset : nullptr;
}

// ---- Array controls ----

UPtr DDOArrayEltPtr(OHeap heap, int32 arrayCtl, UHandle array, int32 grow) {
  if (!array || !*array) {
    Fail(__LINE__, "DDOArrayEltPtr: no array handle");
    return nullptr;
  }
  if (!kx::ObjBodyFits(heap, arrayCtl, kArrayTdOffset + 4)) return nullptr;
  ConstTDPtr td = ObjType(heap, arrayCtl);
  if (!td || (TDCode(td) != kTDArray && TDCode(td) != kTDArrayView)) return nullptr;
  const int32 n = TDCount(td);
  ConstTDPtr elem = TDArrayElem(td);
  if (n <= 0 || !elem) return nullptr;
  const int32 s = DataSize(elem);
  UPtr priv = DSOfstToPtr(heap, kx::OHeapWord(heap, arrayCtl + kArrayDsOffset));
  if (!priv) {
    Fail(__LINE__, "DDOArrayEltPtr: the control has no private data");
    return nullptr;
  }
  UHandle indexes = *reinterpret_cast<UHandle *>(priv);
  if (!indexes || !*indexes || DSGetHandleSize(indexes) < 4 + 4 * n) return nullptr;
  const int32 *current = reinterpret_cast<const int32 *>(*indexes) + 1;

  // Visible-cell offsets: the last dimension takes the second, the one
  // before it the first; a vector takes the first unless it is 0.
  const int16 *orc = reinterpret_cast<const int16 *>(*heap + arrayCtl + kArrayORC);
  std::vector<int32> visible(size_t(n), 0), growBy(size_t(n), 0), sizes(size_t(n), 0);
  if (n == 1) {
    visible[0] = orc[0] ? orc[0] : orc[1];
  } else {
    visible[size_t(n - 1)] = orc[1];
    visible[size_t(n - 2)] = orc[0];
  }
  const int32 *dims = ArrDims(array);
  bool growing = false;
  int32 stride = s, offset = 0;
  for (int32 d = n - 1; d >= 0; --d) {
    const int32 index = current[d] + visible[size_t(d)];
    int32 size = dims[d];
    if (index < 0) return nullptr;
    if (index >= size) {
      if (!grow || kx::TDGet32(td + 6 + 4 * d) != kTDVariable) return nullptr;
      growBy[size_t(d)] = index - size + 1;
      size = index + 1;
      growing = true;
    }
    sizes[size_t(d)] = size;
    if (NumSignificantBits(stride) + NumSignificantBits(index) > 30 ||
        NumSignificantBits(stride) + NumSignificantBits(size) > 30)
      return nullptr;
    offset += stride * index;
    stride *= size;
  }
  if (growing) {
    if (auto *backup = ObjDataHooks().undoBackupData) {
      if (backup(heap, arrayCtl) == mFullErr) return nullptr;
    }
    // The private data may have moved with the backup.
    priv = DSOfstToPtr(heap, kx::OHeapWord(heap, arrayCtl + kArrayDsOffset));
    if (!priv) return nullptr;
    const UPtr fill = priv + AlignDatum(elem, 12);
    std::vector<int32> at(size_t(n), 0);
    for (int32 d = 0; d < n; ++d) at[size_t(d)] = ArrDims(array)[d];
    MgErr err = ArrayResizeDims(td, array, at.data(), growBy.data(), fill);
    if (err == mFullErr) return nullptr;
    if (err) {
      DBMgErr("fpdataptr.cpp", __LINE__, err, "DDOArrayEltPtr: the array could not grow");
      return nullptr;
    }
    kx::PartHdr(heap, arrayCtl)->flags |= kObjFlagDataChanged;
  }
  return *array + AlignDatum(elem, 4 * n) + offset;
}

// ---- Cluster controls ----

UPtr ClusterElemDataPtr(OHeap heap, int32 clusterCtl, int32 elemObj, UPtr datum, ConstTDPtr *elemTD) {
  if (!datum || !kx::ObjBodyFits(heap, clusterCtl, kClusterDdoList + 4)) return nullptr;
  const int32 list = kx::OHeapWord(heap, clusterCtl + kClusterDdoList);
  if (!ObjListIsValid(heap, list)) return nullptr;
  int32 index = ObjListFind(heap, list, elemObj);
  if (index < 0) {
    // A backup copy of an element stands for the live element.
    auto *live = ObjDataHooks().undoGetLiveObj;
    if (live) index = ObjListFind(heap, list, live(heap, elemObj));
  }
  if (index < 0) return nullptr;
  ConstTDPtr td = ObjType(heap, clusterCtl);
  if (!td || TDCode(td) != kTDCluster || index >= TDCount(td)) return nullptr;
  UPtr p = TDClusterElemOffset(&td, datum, index);
  if (p && elemTD) *elemTD = td;
  return p;
}

// ---- Graphs and charts ----

UPtr GraphPartDataPtr(OHeap heap, int32 graph, UPtr datum, int32 partIndex) {
  if (!kx::ObjBodyFits(heap, graph, kGraphDsOffset + 4)) return nullptr;
  auto *kindOf = ObjEditHooks().graphKind;
  const int32 kind = kindOf ? kindOf(heap, graph) : 0;
  if (!GraphKindValid(kind)) {
    Fail(__LINE__, "GraphPartDataPtr: not a graph kind");
    return nullptr;
  }
  StripChartHistory *hist = ChartHistoryRecordOf(heap, graph);
  if (!hist) {
    Fail(__LINE__, "GraphPartDataPtr: the chart has no history record");
    return nullptr;
  }
  ConstTDPtr td = ObjType(heap, graph);
  if (!td) return nullptr;
  const bool backup = IsBackup(heap, graph);
  if (!datum) {
    const int32 owner = kx::PartHdr(heap, graph)->owner;
    if (kx::ObjBodyFits(heap, owner, 8)) {
      const int32 answer = ObjSendGetDataPtr(heap, owner, graph, backup ? kDataPtrBackup : kDataPtrValue, nullptr);
      datum = reinterpret_cast<UPtr>(static_cast<uintptr_t>(static_cast<uInt32>(answer)));
    }
  }
  if (TDCode(td) == kTDArray) {
    const int32 n = TDCount(td);
    ConstTDPtr elem = TDArrayElem(td);
    if (n > 2) {
      Fail(__LINE__, "GraphPartDataPtr: a chart array of more than two dimensions");
      return nullptr;
    }
    UHandle buf = hist->buffer;
    // No point yet, or no room for one: nothing to show.
    if (!buf || !*buf || hist->total <= 0) return nullptr;
    const int32 capacity = ArrDims(buf)[0];
    if (capacity <= 0) return nullptr;
    const int32 plots = n == 2 ? ArrDims(buf)[1] : 1;
    int32 plot = 0;
    if (n == 2) {
      if (partIndex < 0 || partIndex >= plots) return nullptr;
      plot = partIndex;
    }
    int32 slot = (hist->total - 1) % capacity;
    if (slot < 0) slot += capacity;
    const int32 esize = DataSize(elem);
    datum = *buf + AlignDatum(elem, 4 * n) + slot * plots * esize + plot * esize;
    td = TDStripNames(elem);
  }
  if (datum && TDCode(td) == kTDCluster) {
    const int32 count = TDCount(td);
    if (count <= 0) return nullptr;
    if (partIndex < 0 || partIndex >= count) {
      DBPrintf("Graph: digdisp partorder exceeds # of clust elements");
      partIndex = partIndex < 0 ? 0 : count - 1;
    }
    datum = TDClusterElemOffset(&td, datum, partIndex);
  }
  return datum;
}

// ---- Transfer word order ----

namespace {

void SwapWords(uInt8 *p, int32 bytes) {
  for (int32 i = 0; i + 1 < bytes; i += 2) {
    uInt8 t = p[i];
    p[i] = p[i + 1];
    p[i + 1] = t;
  }
}

}  // namespace

extern "C" void TDSwapForTransferEx(TDPtr td, int32 direction, int32 option) {
  if (!td) return;
  if (direction) {
    const int32 size = TDSize(td);
    TDStandardizeMode(td, 1, option);
    SwapWords(td, size);
  } else {
    // In transfer order the size word reads natively.
    const int32 size = TDSize(td);
    SwapWords(td, size);
    TDStandardizeMode(td, 0, option);
  }
}

extern "C" void TDSwapForTransfer(TDPtr td, int32 direction) { TDSwapForTransferEx(td, direction, 0); }

MgErr TDSwapForTransferChecked(TDPtr td, int32 available, int32 direction, int32 option) {
  if (!td || available < 4) return mgArgErr;
  // The whole conversion is made on a copy bounded by the bytes received;
  // only a descriptor that fits them, with every nested size inside its
  // parent, is written back.
  std::vector<uInt8> copy(td, td + available);
  int32 size = 0;
  if (direction) {
    size = TDSize(copy.data());
    if (size < 4 || size > available || (size & 1)) return mgArgErr;
    if (!kx::TDStandardizeChecked(copy.data(), size, 1, option)) return mgArgErr;
    SwapWords(copy.data(), size);
  } else {
    size = TDSize(copy.data());
    if (size < 4 || size > available || (size & 1)) return mgArgErr;
    SwapWords(copy.data(), size);
    if (!kx::TDStandardizeChecked(copy.data(), size, 0, option)) return mgArgErr;
    if (CheckTDSaneSized(copy.data(), size) & ~kTDSaneTolerated) return mgArgErr;
  }
  std::memcpy(td, copy.data(), size_t(size));
  return mgNoErr;
}
