// The undo methods of a graph's private data (slots 65-70 of Graph/Chart):
// the plot count and the graph flags word. Every exchange ends by setting the graph's flag 0x100000
// (lay out and redraw the plot area again), as its RestoreLinks does.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "kxclasses.h"
#include "kxcursors.h"
#include "kxgraphneighbours.h"
#include "kxgraphundo.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxundo.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

constexpr int32 kGraphFlagRelayout = 0x100000;

void Add(std::string *out, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  out->append(buf);
}

bool IsGraph(OHeap h, int32 g) {
  return g > 0 && GetOHeapObjSize(h, g) >= int32(sizeof(GraphRec)) && OHeapObjClass(h, g) == kClassGraphChart;
}
int32 PlotCount(OHeap h, int32 g) {
  UHandle *list = GraphPlotList(h, g);
  return list ? PlotListCount(*list) : 0;
}
// The kinds this engine saves; the others are left to the edit (nothing
// is recorded for them).
bool Saved(int32 kind) { return kind == kBackupPlotCount || kind == kBackupGraphFlags; }
GraphPrivData *Priv(OHeap h, int32 g) { return reinterpret_cast<GraphPrivData *>(GraphPlotList(h, g)); }

int32 GetBackUpData(OHeap h, int32 g, ObjArg) { return IsGraph(h, g) ? kx::ObjRec<GraphRec>(h, g)->dsOffset : 0; }

int32 BackUpData(OHeap h, int32 g, ObjArg kind, ObjArg key) {
  if (!IsGraph(h, g)) return 0;
  if (!Saved(kind.Int())) return 0;  // not saved yet: the edit goes on without a record
  if (UndoSkipPrivBackup(h, g, kind.Int(), key.Int())) return 0;
  if (!GraphPlotList(h, g)) {
    DBAssert(__FILE__, __LINE__, "Graph BackUpData: the graph has no plot list");
    return 0;
  }
  const int32 n = kind.Int() == kBackupPlotCount ? PlotCount(h, g) : Priv(h, g)->flags;
  auto *saved = static_cast<int32 *>(UndoNewPrivBackup(h, g, 4, kind.Int()));
  if (!saved) return mFullErr;
  *saved = n;
  return 0;
}

int32 SwapBackUpData(OHeap h, int32 g, ObjArg data, ObjArg kind) {
  auto *saved = data.Ptr<int32>();
  if (!IsGraph(h, g) || !saved) return 0;
  if (kind.Int() == kBackupPlotCount) {
    const int32 now = PlotCount(h, g);
    if (*saved > 0 && GraphResizePlots(h, g, *saved, 0, 0) == mgNoErr) *saved = now;
  } else if (kind.Int() == kBackupGraphFlags) {
    if (GraphPrivData *p = Priv(h, g)) std::swap(p->flags, *saved);
  }
  kx::PartHdr(h, g)->flags |= kGraphFlagRelayout;
  return 0;
}

int32 DisposeBackUpData(OHeap, int32, ObjArg, ObjArg, ObjArg) { return 0; }

int32 CheckBackUpData(OHeap, int32, ObjArg, ObjArg data, ObjArg kind, ObjArg size) {
  if (!Saved(kind.Int())) return 0;
  if (size.Int() < 4) return kInsaneSize;
  const auto *saved = data.Ptr<const int32>();
  if (!saved) return 0;
  if (kind.Int() == kBackupGraphFlags) return *saved >= 4 || *saved < 0 ? kInsaneFlags : 0;
  return *saved <= 0 ? kInsaneIndex : 0;
}

int32 DumpBackUpData(OHeap, int32, ObjArg, ObjArg data, ObjArg kind, ObjArg text) {
  std::string *out = text.Ptr<std::string>();
  const auto *saved = data.Ptr<const int32>();
  if (!out || !saved) return 0;
  if (kind.Int() == kBackupPlotCount) {
    Add(out, "\nPlot Count\n");
    Add(out, "\n count == %ld\n\n", long(*saved));
  } else if (kind.Int() == kBackupGraphFlags) {
    Add(out, "\nGraph Flags\n");
    Add(out, "\nflags = 0x%08lx\n", long(*saved));
  }
  return 0;
}

}  // namespace

void RegisterGraphUndoMethods() {
  ObjSetMethod<kMsgGetBackUpData>(kClassGraphChart, GetBackUpData);
  ObjSetMethod<kMsgBackUpData>(kClassGraphChart, BackUpData);
  ObjSetMethod<kMsgSwapBackUpData>(kClassGraphChart, SwapBackUpData);
  ObjSetMethod<kMsgDisposeBackUpData>(kClassGraphChart, DisposeBackUpData);
  ObjSetMethod<kMsgCheckBackUpData>(kClassGraphChart, CheckBackUpData);
  ObjSetMethod<kMsgDumpBackUpData>(kClassGraphChart, DumpBackUpData);
  // The graphs' backups go to the class; kinds it does not save yet record
  // nothing, as before.
  GraphHooks().backUpData = [](OHeap heap, int32 graph, int32 kind, int32 arg) -> MgErr {
    return Saved(kind) ? ObjSendBackUpData(heap, graph, kind, arg) : mgNoErr;
  };
}
