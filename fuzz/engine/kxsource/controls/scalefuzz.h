// A scale in a panel heap of its own, its mapping record in a data space
// that the heap shows: what the scale fuzz targets build from their bytes.
// The caller has started the engine for fuzzing.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "mgobjheap.h"

struct FuzzScale {
  static constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
  std::vector<uInt8> block = std::vector<uInt8>(static_cast<size_t>(kAt) + sizeof(ScaleData) + 8, 0);
  OHeap heap = nullptr;
  int32 scale = 0;

  FuzzScale(const ScaleData &record, int32 flags, int16 format) {
    heap = NewOHeap(1000, kOHeapKindFPHP, 132, 126);
    if (!heap) abort();
    scale = NewOHeapObj(heap, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    if (!scale) abort();
    std::memset(*heap + scale, 0, sizeof(ScaleRec));
    ScaleRec *rec = kx::ObjRec<ScaleRec>(heap, scale);
    rec->hdr.flags = flags;
    rec->dsOffset = kAt;
    rec->format = format;
    rec->activeMarker = -1;
    ExecAttachFPHeap(DS(), heap, 0);
    std::memcpy(block.data() + kAt, &record, sizeof record);
  }
  ~FuzzScale() {
    ExecAttachFPHeap(DS(), nullptr, 0);
    DisposeOHeap(heap);
  }
  FuzzScale(const FuzzScale &) = delete;
  FuzzScale &operator=(const FuzzScale &) = delete;

  DataSpace *DS() { return reinterpret_cast<DataSpace *>(block.data()); }
  ScaleData &Data() { return *reinterpret_cast<ScaleData *>(block.data() + kAt); }
};
