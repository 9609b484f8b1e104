// A panel heap showing a data space that holds an X and a Y scale mapping
// and a graph's private data (its plot list first), with a Graph/Chart
// object whose record points at them; and the built main resource file as
// the main resource chain.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace plottest {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
#ifdef KX_MAIN_RSC
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(KX_MAIN_RSC, &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
    ResFileRefNum rfn = 0;
    ASSERT_EQ(ROpenFile(p, openReadOnly, &rfn, nullptr, nullptr), 0);
    FDisposePath(p);
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn;
#endif
  }
  void TearDown() override {
    if (ResFileRefNum rfn = MainResChain()) {
      RCloseFile(rfn);
      *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    }
  }
};

struct Graph {
  static constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
  static constexpr int32 kX = kAt, kY = kAt + 96, kZ = kAt + 192, kPriv = kAt + 288, kColor = kPriv + 64;
  OHeap fp = nullptr;
  int32 graph = 0;
  std::vector<uInt8> block = std::vector<uInt8>(kColor + 32);

  explicit Graph(int16 type = kGraphWaveform) {
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
    graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
    Rec().graphType = type;
    Rec().dsOffset = kPriv;
    ExecAttachFPHeap(DS(), fp, 0);
    SetX(0, 100, 0, 100);
    SetY(0, 100, 100, 0);
  }
  ~Graph() {
    if (UHandle list = List()) {
      PlotListResize(&List(), 0);
      DSDisposeHandle(list);
    }
    ExecAttachFPHeap(DS(), nullptr, 0);
    DisposeOHeap(fp);
  }
  Graph(const Graph &) = delete;
  Graph &operator=(const Graph &) = delete;

  DataSpace *DS() { return reinterpret_cast<DataSpace *>(block.data()); }
  GraphRec &Rec() { return *kx::ObjRec<GraphRec>(fp, graph); }
  uInt32 &Flags() { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(fp, graph)->flags); }
  ScaleData &Map(int32 at) { return *reinterpret_cast<ScaleData *>(block.data() + at); }
  UHandle &List() { return *reinterpret_cast<UHandle *>(block.data() + kPriv); }

  static void Set(ScaleData &d, float64 dMin, float64 dMax, int16 rMin, int16 rMax, int16 funIdx) {
    d = ScaleData{};
    d.dMin = dMin, d.dMax = dMax, d.dMultiplier = 1;
    d.rMin = rMin, d.rMax = rMax, d.funIdx = funIdx;
  }
  void SetX(float64 a, float64 b, int16 ra, int16 rb, int16 fun = 0) { Set(Map(kX), a, b, ra, rb, fun); }
  void SetY(float64 a, float64 b, int16 ra, int16 rb, int16 fun = 0) { Set(Map(kY), a, b, ra, rb, fun); }

  // Makes `part` a part of the graph with the id and order.
  void AddPart(int32 part, int32 id, int32 order = 0) {
    ObjPartHeader *p = kx::PartHdr(fp, part);
    p->owner = graph, p->partID = static_cast<int16>(id), p->partOrder = static_cast<int16>(order);
    int32 list = Rec().ddo.grouper.partsList;
    if (!list) list = NewOHeapObj(fp, 8, kClassList), kx::OHeapWord(fp, list) = 0;
    ASSERT_EQ(ObjListInsert(fp, &list, part, ObjListCount(fp, list)), 0);
    Rec().ddo.grouper.partsList = list;
  }

  // A Scale object of the graph over the mapping record at `at`.
  int32 AddScale(int32 id, int32 at) {
    const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
    kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
    kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
    AddPart(s, id);
    return s;
  }

  // Plot i, the list grown to hold it.
  PlotData &Plot(int32 i) {
    if (PlotListCount(List()) <= i) {
      EXPECT_EQ(PlotListResize(&List(), i + 1), 0);
    }
    return *PlotListEntry(List(), i);
  }
};

// The points of a plot as (x, y) pairs.
inline std::vector<std::pair<int, int>> Points(const PlotData &p) {
  std::vector<std::pair<int, int>> v;
  const auto *x = reinterpret_cast<const int16 *>(*p.x + 4), *y = reinterpret_cast<const int16 *>(*p.y + 4);
  for (int32 i = 0; i < p.cnt; ++i) v.emplace_back(x[i], y[i]);
  return v;
}

}  // namespace plottest
