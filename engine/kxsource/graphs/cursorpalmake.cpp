// Building a graph's cursor display and mover.

#include <algorithm>
#include <cstdint>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdataptr.h"
#include "kxobjmsg.h"
#include "kxcursorpal.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanelinit.h"
#include "kxplotdata.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgprintf.h"
#include "mgtextedit.h"
#include "kxpanel.h"
#include "mainchain.h"

namespace {

constexpr int32 kMakeFailed = 2;
constexpr int32 kMoverInit = 4000, kDisplayInit = 4005;
// Templates of the standard looks the parts are made from.
constexpr int32 kClusterTemplate = 3400, kBooleanTemplate = 5004;
// Part ids of the row controls in record order.
constexpr int16 kRowPartIds[kRowControls] = {4020, 4020, 4020, 4021, 4008, 4009, 4009, 4009, 4020, 4022,
                                             4022, 4020, 4020, 4022, 4022, 4022, 4022, 4011, 4012, 4013};
constexpr int16 kHiddenRowV = 58;

ObjPartHeader *Hdr(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

void MoveTo(OHeap heap, int32 obj, int32 top, int32 left) {
  const Rect b = Hdr(heap, obj)->bounds;
  OffsetPanelObj(heap, obj, left - b.left, top - b.top);
}

bool Visible(int32 place) {
  return place == kRowName || place == kRowX || place == kRowY || place == kRowZ || place >= kRowActive;
}

// A part of the graph: owned by it, last in its parts list.
bool GiveToGraph(OHeap heap, int32 graph, int32 obj, int32 partId) {
  Hdr(heap, obj)->partID = static_cast<int16>(partId);
  Hdr(heap, obj)->owner = graph;
  int32 list = kx::ObjPartsListLive(heap, graph);
  if (!list) return false;
  kx::UndoBackupObj(heap, graph);
  if (ObjListInsert(heap, &list, obj, ObjListCount(heap, list))) return false;
  kx::ObjRec<GrouperObjectRec>(heap, graph)->partsList = list;
  return true;
}

void Unlink(OHeap heap, int32 graph, int32 obj) {
  if (const int32 list = kx::ObjPartsListLive(heap, graph)) ObjListRemove(heap, list, obj);
  DisposeAndFree(heap, obj);
}

// The width a column needs: its widest text plus 3 pixels, in the font of
// the control's text part.
FontID TextPartFont(OHeap heap, int32 text) {
  const TRec te = text ? kx::panel::TextRecOf(heap, text) : nullptr;
  return te ? TGetFont(te) : gAppFont;
}

// Widens a control's text part (and the control) to width when narrower;
// the parts right of the text part move with its right edge.
void WidenTextPart(OHeap heap, int32 ctl, int32 textPart, const uInt8 *text, int32 len) {
  const int32 part = ObjFindPart(heap, ctl, textPart, 0);
  if (!part) return;
  const int32 need = CursorLabelTextSize(text, len, TextPartFont(heap, part)).h + 3;
  const Rect tb = Hdr(heap, part)->bounds;
  const int32 grow = need - (tb.right - tb.left);
  if (grow <= 0) return;
  const int32 list = kx::ObjPartsList(heap, ctl);
  for (int32 i = 0, n = list ? ObjListCount(heap, list) : 0; i < n; ++i) {
    const int32 other = ObjListEntry(heap, list, i);
    if (other != part && Hdr(heap, other)->bounds.left >= tb.right) OffsetPanelObj(heap, other, 0, grow);
  }
  Hdr(heap, part)->bounds.right = static_cast<int16>(tb.right + grow);
  Rect &cb = Hdr(heap, ctl)->bounds;
  cb.right = static_cast<int16>(std::max<int32>(cb.right + grow, Hdr(heap, part)->bounds.right));
}

// The name column fits the name pattern with the number 88, the value
// columns "888.88".
void SizeColumns(OHeap heap, int32 row) {
  uInt8 pattern[256] = {0}, name[256] = {0};
  if (GetMainResString(314, 1, pattern) != mgNoErr) pattern[0] = 0;
  if (pattern[0]) PPrintfp(name, pattern, 88L);
  if (const int32 ctl = CursorRowControl(heap, row, kRowName)) WidenTextPart(heap, ctl, 11, name + 1, name[0]);
  static const uInt8 kValue[] = "888.88";
  for (int32 place : {kRowX, kRowY, kRowZ})
    if (const int32 ctl = CursorRowControl(heap, row, place)) WidenTextPart(heap, ctl, 10, kValue, 6);
}

// Lays out the row: the visible controls left to right from the name, 2
// pixels apart, z hidden unless the graph is an intensity graph; the
// hidden ones in one row below.
void LayOutRow(OHeap heap, int32 row, bool intensity) {
  const Rect rb = Hdr(heap, row)->bounds;
  int32 h = rb.left + 4;
  int32 hidden = 0;
  for (int32 place = 0; place < kRowControls; ++place) {
    const int32 ctl = CursorRowControl(heap, row, place);
    if (!ctl) continue;
    Hdr(heap, ctl)->partID = kRowPartIds[place];
    if (!Visible(place) || (place == kRowZ && !intensity)) Hdr(heap, ctl)->flags |= kObjFlagHidden;
    if (!Visible(place)) {
      const int32 left = hidden < 4 ? 4 + 38 * hidden : 138 + 38 * (hidden - 4);
      MoveTo(heap, ctl, kHiddenRowV, left);
      ++hidden;
      continue;
    }
    MoveTo(heap, ctl, rb.top + 4, h);
    if (place != kRowZ || intensity) h = Hdr(heap, ctl)->bounds.right + 2;
  }
}

}  // namespace

MgErr CursorPaletteWriteDefaults(OHeap heap, int32 display) {
  const int32 row = display ? CursorDisplayRow(heap, display) : 0;
  const int32 cls = display ? OHeapObjClass(heap, display) : -1;
  const int32 at = row && cls == kClassArray && !ObjSlotIsErrorMethod(cls, kMsgGetDataPtr)
                       ? ObjSendGetDataPtr(heap, display, row, kDataPtrDefault, 0)
                       : 0;
  if (!at) {
    DBPrintf("***** Can't get Default data for cursor");
    return mgArgErr;
  }
  auto *c = reinterpret_cast<GraphCursorRec *>(static_cast<uintptr_t>(static_cast<uInt32>(at)));
  c->flags = kCursorDefaultFlags;
  c->glyph = kCursorDefaultGlyph;
  c->color = kCursorDefaultColor;
  c->mode = kCursorDefaultMode;
  return mgNoErr;
}

int32 NewCursorPaletteElt(OHeap heap, int32 classIndex, int32 initCode, int32 templateId, int32 parent, Point where) {
  const int32 obj = NewInitObj(heap, classIndex, where, templateId);
  if (!obj) return 0;
  Hdr(heap, obj)->partID = static_cast<int16>(initCode);
  if (parent && ObjSendAdopt(heap, parent, obj, 0x7fffffff) != 1) {
    DisposeAndFree(heap, obj);
    return 0;
  }
  return obj;
}

MgErr GraphCreateCursorPalette(OHeap heap, int32 graph) {
  if (!graph || OHeapObjClass(heap, graph) != kClassGraphChart) return kMakeFailed;
  if (ObjFindPart(heap, graph, kCursorDisplayPart, 0)) return mgNoErr;
  const int32 part0 = ObjFindPart(heap, graph, 0, 0);
  if (!part0) {
    DBAssert("graphcrs", __LINE__, "a graph without its main part");
    return kMakeFailed;
  }
  int32 mover = 0, display = 0;
  auto fail = [&]() {
    if (mover) Unlink(heap, graph, mover);
    if (display) Unlink(heap, graph, display);
    return kMakeFailed;
  };
  // The mover: four arrow Booleans in a Cluster.
  mover = NewCursorPaletteElt(heap, kClassCluster, kMoverInit, kClusterTemplate, 0, Point{0, 0});
  if (!mover) return fail();
  if (!GiveToGraph(heap, graph, mover, kCursorMoverPart)) return fail();
  for (int32 i = 0; i < 4; ++i)
    if (!NewCursorPaletteElt(heap, kClassBoolean, kCursorMoverLeft + i, kBooleanTemplate, mover, Point{0, 0}))
      return fail();
  // The display: the standard control of the cursor list, double values.
  const int32 savedType = RequestedNumType();
  const TypeID type = TMAddTypeDesc(heap, const_cast<TDPtr>(GraphCursorListTD()));
  display = type ? StdCtrlForType(heap, heap, type, nullptr, 0, kStyleDefault) : 0;
  SetRequestedNumType(savedType);
  if (!display) return fail();
  Hdr(heap, display)->partID = static_cast<int16>(kDisplayInit);
  if (!GiveToGraph(heap, graph, display, kCursorDisplayPart)) return fail();
  const int32 row = CursorDisplayRow(heap, display);
  if (!row) return fail();
  Hdr(heap, row)->partID = kCursorRowPart;
  const int16 t = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  SizeColumns(heap, row);
  LayOutRow(heap, row, t == kGraphIntensity || t == kGraphIntensityTransposed);
  kx::ObjRec<ArrayRec>(heap, display)->nRC = Point{1, 0};
  // Under part 0, right of the unit label part 33 (102 without it).
  const Rect p0 = Hdr(heap, part0)->bounds;
  const int32 p33 = ObjFindPart(heap, graph, 33, 0);
  const int32 shift = p33 ? Hdr(heap, p33)->bounds.right - Hdr(heap, p33)->bounds.left + 2 : 102;
  MoveTo(heap, display, p0.bottom + 5, p0.left + shift);
  const Rect db = Hdr(heap, display)->bounds;
  MoveTo(heap, mover, db.top, db.right + 1);
  // The data: placed by the compiler's data space when it is there.
  if (auto *realloc = PanelInitHooks().dsReallocObject) {
    if (realloc(heap, display)) return fail();
  }
  CursorPaletteWriteDefaults(heap, display);
  return mgNoErr;
}
