// Graph cursors over arbitrary input: the point lookup over every layout a
// graph takes, built from the input with arbitrary numeric kinds, counts
// (some claiming more elements than their handle holds), plots, indices,
// pixels, distance kinds and scales; and the cursor attributes and the
// whole-list transfers over arbitrary cursor lists, values of any numeric
// kind, wrong shapes and out-of-range indices. Nothing is read or written
// outside the data (the sanitizers watch), results stay among the defined
// codes, found points lie inside their data and the list's count always
// matches its handle.
//
// Input: byte 0 bit 0 picks the lookup, else the attributes. Lookup: the
// graph type, the layout shape, two numeric kinds, the scales (float64
// ends, int16 pixel ends, a log flag), then the data as the shape asks
// (counts as bytes, values as their kind's bytes), then queries of plot,
// index, pixel and kind. Attributes: the cursor count and records, then
// operations: a kind byte, an attribute, an index and values.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxclasses.h"
#include "kxcursorpoint.h"
#include "kxcursors.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

struct In {
  const uint8_t *p, *end;
  template <class T>
  T Take() {
    T v{};
    if (end - p >= static_cast<ptrdiff_t>(sizeof v)) std::memcpy(&v, p, sizeof v), p += sizeof v;
    return v;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
};

using Bytes = std::vector<uInt8>;
void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
Bytes Num(int32 code) { return {4, 0, static_cast<uInt8>(code), 0}; }
Bytes Str() { return {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF}; }
Bytes Arr(const Bytes &e, int32 dims = 1) {
  Bytes b(static_cast<size_t>(6 + 4 * dims), 0xFF);
  b[0] = b[1] = 0, b[2] = kTDArray, b[3] = 0;
  Put16(b, 4, dims);
  b.insert(b.end(), e.begin(), e.end());
  Put16(b, 0, static_cast<int32>(b.size()));
  return b;
}
Bytes Clu(const std::vector<Bytes> &es) {
  Bytes b{0, 0, kTDCluster, 0, 0, 0};
  for (const Bytes &e : es) b.insert(b.end(), e.begin(), e.end());
  Put16(b, 4, static_cast<int32>(es.size()));
  Put16(b, 0, static_cast<int32>(b.size()));
  return b;
}

const int32 kKinds[] = {kTDI8, kTDI16, kTDI32, kTDU8, kTDU16, kTDU32, kTDF32, kTDF64, kTDExt, kTDI64, kTDU64};
int32 Kind(In &in) { return kKinds[in.Byte() % 11]; }

// Data of a descriptor filled from the input; every handle made is kept
// for disposal (counts may claim more than a handle holds).
struct Filler {
  In &in;
  std::vector<UHandle> handles;
  ~Filler() {
    for (UHandle h : handles) DSDisposeHandle(h);
  }
  void Fill(ConstTDPtr td, uInt8 *d) {
    td = TDStripNames(td);
    const int32 code = TDCode(td);
    if (code == kTDArray) {
      const int32 dims = TDCount(td);
      ConstTDPtr e = TDArrayElem(td);
      int32 sizes[2] = {in.Byte() % 12, dims > 1 ? in.Byte() % 6 : 1};
      int32 n = sizes[0] * sizes[1];
      const int32 es = DataSize(e), start = AlignDatum(e, 4 * dims);
      UHandle h = DSNewHClr(start + n * es);
      if (!h) return;
      handles.push_back(h);
      for (int32 k = 0; k < dims; ++k) std::memcpy(*h + 4 * k, &sizes[k], 4);
      for (int32 i = 0; i < n; ++i) Fill(e, *h + start + i * es);
      // Now and then a count that claims more than the handle holds.
      if ((in.Byte() & 0x1F) == 0x1F) {
        const int32 lie = sizes[0] + 1 + in.Byte();
        std::memcpy(*h, &lie, 4);
      }
      std::memcpy(d, &h, sizeof h);
    } else if (code == kTDCluster) {
      int32 at = 0;
      ConstTDPtr e = TDElem(td, 0);
      for (int32 i = 0; i < TDCount(td); ++i, e = TDNext(e)) {
        at = AlignDatum(e, at);
        Fill(e, d + at);
        at += DataSize(e);
      }
    } else if (code == kTDString) {
      const int32 n = in.Byte() % 8;
      UHandle h = DSNewHClr(4 + n);
      if (!h) return;
      handles.push_back(h);
      std::memcpy(*h, &n, 4);
      for (int32 i = 0; i < n; ++i) (*h)[4 + i] = in.Byte();
      std::memcpy(d, &h, sizeof h);
    } else {
      const int32 size = DataSize(td);
      for (int32 i = 0; i < size; ++i) d[i] = in.Byte();
    }
  }
};

constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
constexpr int32 kX = kAt, kY = kAt + 96, kPriv = kAt + 192;

struct Graph {
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  std::vector<uInt8> block = std::vector<uInt8>(kPriv + 64);
  int32 graph = 0;
  explicit Graph(In &in) {
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
    graph = NewOHeapObj(fp, static_cast<int32>(sizeof(GraphRec)), kClassGraphChart);
    const int16 types[] = {kGraphXY, kGraphWaveform, kGraphWaveformColumns, kGraphIntensity, kGraphIntensityTransposed,
                           kGraphXYOther};
    kx::ObjRec<GraphRec>(fp, graph)->graphType = types[in.Byte() % 6];
    kx::ObjRec<GraphRec>(fp, graph)->dsOffset = kPriv;
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    for (int32 at : {kX, kY}) {
      ScaleData &d = *reinterpret_cast<ScaleData *>(block.data() + at);
      d = ScaleData{};
      d.dMin = in.Take<double>(), d.dMax = in.Take<double>(), d.dMultiplier = in.Take<double>();
      d.dOffset = in.Take<double>();
      d.rMin = static_cast<int16>(in.Take<int16>() % 2000), d.rMax = static_cast<int16>(in.Take<int16>() % 2000);
      d.funIdx = in.Byte() & 1;
      const int32 s = NewOHeapObj(fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
      kx::ObjRec<ScaleRec>(fp, s)->dsOffset = at;
      kx::ObjRec<ScaleRec>(fp, s)->activeMarker = -1;
      ObjPartHeader *h = kx::PartHdr(fp, s);
      h->owner = graph, h->partID = static_cast<int16>(at == kX ? kPartXScale : kPartYScale);
      ObjListInsert(fp, &list, s, ObjListCount(fp, list));
    }
    kx::ObjRec<GraphRec>(fp, graph)->ddo.grouper.partsList = list;
  }
  ~Graph() {
    GraphPrivData &p = Priv();
    if (p.cursors) {
      int32 n = 0;
      GraphCursorRec *c = GraphCursorsOf(fp, graph, &n);
      for (int32 i = 0; i < n; ++i) {
        UHandle name;
        std::memcpy(&name, reinterpret_cast<uInt8 *>(c + i) + offsetof(GraphCursorRec, name), sizeof name);
        if (name) DSDisposeHandle(name);
      }
      DSDisposeHandle(p.cursors);
    }
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    DisposeOHeap(fp);
  }
  GraphPrivData &Priv() { return *reinterpret_cast<GraphPrivData *>(block.data() + kPriv); }
};

// The value shapes of every layout a graph takes (and a few it does not).
Bytes Shape(In &in) {
  const Bytes a = Num(Kind(in)), b = Num(Kind(in));
  const Bytes vec = Arr(b), pt = Clu({a, b});
  switch (in.Byte() % 14) {
    case 0: return vec;
    case 1: return Arr(Clu({vec}));
    case 2: return Arr(b, 2);
    case 3: return Arr(pt);
    case 4: return Arr(Clu({Arr(pt)}));
    case 5: return Clu({Arr(a), vec});
    case 6: return Arr(Clu({Arr(a), vec}));
    case 7: return Clu({a, a, vec});
    case 8: return Arr(Clu({a, a, vec}));
    case 9: return Clu({a, a, Arr(Clu({vec}))});
    case 10: return Clu({a, a, Arr(b, 2)});
    case 11: return b;
    case 12: return Str();
    default: return Arr(Str());
  }
}

void Lookup(In &in) {
  Graph g(in);
  const Bytes td = Shape(in);
  Filler f{in, {}};
  std::vector<uInt8> datum(static_cast<size_t>(DataSize(td.data())) + 8);
  f.Fill(td.data(), datum.data());
  g.Priv().flags = in.Byte() & 1;
  for (int q = 0; q < 6 && in.p < in.end; ++q) {
    const int32 plot = in.Take<int8_t>(), index = in.Take<int16_t>();
    double x = 1, y = 1, z = 1;
    const int32 r = CursorPointValue(g.fp, g.graph, td.data(), datum.data(), plot, index, &x, &y, &z);
    Check(r >= 0 && r <= 4);
    const Point pixel{in.Take<int16>(), in.Take<int16>()};
    const int32 kind = in.Byte() % 3;
    int32 fp = 7, fi = 7;
    const int32 s = CursorFindNearestPoint(g.fp, g.graph, td.data(), datum.data(), pixel, in.Byte() & 1 ? -1 : plot,
                                           &fp, &fi, kind);
    Check(s >= 0 && s <= 4);
    // A point found lies inside its data: its values can be read.
    if (fi >= 0) {
      Check(fp >= 0);
      const int32 again = CursorPointValue(g.fp, g.graph, td.data(), datum.data(), fp, fi, &x, &y, &z);
      Check(again == kCursorPointFound || again == kCursorPlotClamped);
    } else {
      Check(fi == -1);
    }
  }
  // Cursors kept on that data.
  const int32 n = in.Byte() % 4;
  UHandle list = DSNewHClr(4 + n * static_cast<int32>(sizeof(GraphCursorRec)));
  std::memcpy(*list, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    uInt8 *c = *list + 4 + i * static_cast<int32>(sizeof(GraphCursorRec));
    for (size_t k = 0; k < sizeof(GraphCursorRec); ++k) c[k] = in.Byte();
    std::memset(c + offsetof(GraphCursorRec, name), 0, 4);
  }
  g.Priv().cursors = list;
  Check(GraphCursorsResnap(g.fp, g.graph, td.data(), datum.data(), 0) == 0);
  Check(GraphCursorsFollowMove(g.fp, g.graph) == 0);
}

// The descriptor an attribute is written or read with: its own shape with
// numbers of any kind, or now and then any other shape.
Bytes AttrTD(In &in, int32 attr) {
  const uint8_t wrong = in.Byte();
  if ((wrong & 0xF) == 0xF) return Shape(in);
  const Bytes pos = Clu({Num(Kind(in)), Num(Kind(in))});
  auto elem = [&] {
    return Clu({Str(), Num(Kind(in)), Num(Kind(in)), Num(Kind(in)), Num(kTDBool), Num(kTDBool), Num(Kind(in)),
                Num(Kind(in)), Num(Kind(in)), pos});
  };
  switch (attr) {
    case 1: return elem();
    case 2: return Str();
    case 6: case 7: return Num(kTDBool);
    case 11: return pos;
    case 14: return Arr(elem());
    case 15: return Arr(Num(Kind(in)));
    default: return Num(Kind(in));
  }
}

void Attributes(In &in) {
  Graph g(in);
  const int32 n = in.Byte() % 6;
  UHandle list = DSNewHClr(4 + n * static_cast<int32>(sizeof(GraphCursorRec)));
  std::memcpy(*list, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    uInt8 *c = *list + 4 + i * static_cast<int32>(sizeof(GraphCursorRec));
    for (size_t k = 0; k < sizeof(GraphCursorRec); ++k) c[k] = in.Byte();
    std::memset(c + offsetof(GraphCursorRec, name), 0, 4);
  }
  g.Priv().cursors = list;
  g.Priv().activeCursor = in.Take<int8_t>();
  const int32 rsz = static_cast<int32>(sizeof(GraphCursorRec));
  for (int op = 0; op < 8 && in.p < in.end; ++op) {
    const uint8_t what = in.Byte();
    const int32 attr = in.Byte() % 17;  // 16 is outside the group
    const int32 index = in.Take<int8_t>();
    const Bytes td = AttrTD(in, attr);
    Filler f{in, {}};
    std::vector<uInt8> datum(static_cast<size_t>(DataSize(td.data())) + 8);
    if (what & 1) {
      f.Fill(td.data(), datum.data());
      Check(GraphCursorSetAttr(g.fp, g.graph, td.data(), datum.data(), attr, index, what & 2, what & 4) == 0);
    } else {
      const MgErr e = GraphCursorGetAttr(g.fp, g.graph, td.data(), datum.data(), attr, index);
      Check(e == 0 || e == kPlotMemFull);
      // Every handle the read made is the datum's own: free them.
      const int32 code = TDCode(TDStripNames(td.data()));
      if (code == kTDString || code == kTDArray) {
        UHandle h;
        std::memcpy(&h, datum.data(), sizeof h);
        if (h && code == kTDArray && attr == 14 && CursorArrayShapeOK(td.data())) {
          ConstTDPtr e2 = TDStripNames(TDArrayElem(TDStripNames(td.data())));
          int32 cnt;
          std::memcpy(&cnt, *h, 4);
          for (int32 i = 0; i < cnt; ++i) {
            UHandle nm;
            std::memcpy(&nm, *h + AlignDatum(e2, 4) + i * DataSize(e2), sizeof nm);
            if (nm) DSDisposeHandle(nm);
          }
        }
        if (h) DSDisposeHandle(h);
      } else if (code == kTDCluster && attr == 1) {
        UHandle h;
        std::memcpy(&h, datum.data(), sizeof h);
        if (h) DSDisposeHandle(h);
      }
    }
    // The list's count fits its handle.
    UHandle l = g.Priv().cursors;
    if (l) {
      int32 cnt;
      std::memcpy(&cnt, *l, 4);
      Check(cnt >= 0 && 4 + cnt * rsz <= DSGetHandleSize(l));
    }
  }
  Check(GraphCursorsNewData(g.fp, g.graph) == 0);
  Check(ClearGraphCursors(g.fp, g.graph) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 1 << 14) return 0;
  In in{data + 1, data + size};
  if (data[0] & 1) Lookup(in);
  else Attributes(in);
  return 0;
}
