// The cursattr attribute group: a graph's cursor attributes as property
// nodes reach them, after the graph's own group.
#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxcursors.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "mgdebug.h"

namespace {

const AttrGroup kCursAttrGroup{"cursattr", 64, 716, 812, 16};
const AttrGroup kICursAttrGroup{"cursattr", 64, 720, 819, 16};

// The descriptor of attribute i in the template, numbered depth-first:
// 0 the active cursor, 1 the cursor cluster with 2 to 13 inside it (11 the
// position with 12 and 13), 14 the list and 15 the active list.
ConstTDPtr TemplateElem(int32 i) {
  ConstTDPtr t = TDTableEntry(kCursAttrGroup.templateIndex);
  if (!t) return nullptr;
  t = TDStripNames(t);
  if (TDCode(t) != kTDCluster || TDCount(t) != 4) return nullptr;
  if (i == 0 || i == 1) return TDElem(t, i);
  if (i == 14 || i == 15) return TDElem(t, i - 12);
  ConstTDPtr cursor = TDStripNames(TDElem(t, 1));
  if (i <= 11) return TDElem(cursor, i - 2);
  return TDElem(TDStripNames(TDElem(cursor, 9)), i - 12);
}

}  // namespace

const AttrGroup *CursAttrGroupOf(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart)
    return nullptr;
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  if (type > 100) return nullptr;
  return type == kGraphIntensity || type == kGraphIntensityTransposed ? &kICursAttrGroup : &kCursAttrGroup;
}

int32 CursAttrAccess(OHeap heap, int32 graph, DDOAttrCallRec *rec) {
  if (!rec || !CursAttrGroupOf(heap, graph)) return 0;
  const int32 index = rec->index;
  if (index < 0 || index >= kCursAttrGroup.count) {
    DBPrintf("bad index in cursattr %ld", static_cast<long>(index));
    return 0;
  }
  ConstTDPtr td = TemplateElem(index);
  const GraphPrivData *priv = GraphPrivOf(heap, graph);
  if (!td || !rec->datum || !priv) return 0;
  const int32 active = priv->activeCursor;
  const MgErr err = rec->readFlag ? GraphCursorGetAttr(heap, graph, td, rec->datum, index, active)
                                  : GraphCursorSetAttr(heap, graph, td, rec->datum, index, active, 0, 0);
  return err ? kAttrMemFull : 0;
}
