// The Graph/Chart's HitTest and Doit: the palette's tools and buttons, the
// cursors, the legend, the grids and the chart scroll bar.
#include "kxgraphact.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kxcharts.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxctrlneighbours.h"
#include "kxcursordraw.h"
#include "kxcursorpal.h"
#include "kxcursors.h"
#include "kxformatcode.h"
#include "kxgraphdraw.h"
#include "kxgraphunits.h"
#include "kxgraphneighbours.h"
#include "kxgraphsup.h"
#include "kxgraphzoom.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxplotpaint.h"
#include "kxpopup.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxsettings.h"
#include "kxunitlabels.h"
#include "listmenu.h"
#include "mainchain.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "sbar.h"

namespace {

using kx::panel::HasHdr;

GraphRec *G(OHeap heap, int32 graph) { return kx::ObjRec<GraphRec>(heap, graph); }
ObjPartHeader *Hd(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// Gives a reference into the object's header, so callers set and clear bits in place. The code
// below calls it again for each access instead of holding the reference across backups and paints.
uInt32 &Flags(OHeap heap, int32 obj) { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(heap, obj)->flags); }

// Accepts object 0, so the result of ObjFindPart can be passed straight in even when the graph
// lacks that part. A class whose slot for the message holds the error method is passed over.
void Inval(OHeap heap, int32 obj) {
  if (!obj) return;
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// Left and top belong to the rectangle, right and bottom do not: with left 10 and right 20, h from
// 10 to 19 is inside.
bool In(Point p, const Rect &r) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }
// Object 0 counts as not shown, so a failed part lookup needs no separate test. Only the object's
// own hidden flag is read, not that of an owner.
bool Shown(OHeap heap, int32 obj) { return obj && !(Hd(heap, obj)->flags & kObjFlagHidden); }
// Rect is filled in the order top, left, bottom, right, hence v before h. Under the half-open test
// of In, the result contains exactly the point p.
Rect OnePixel(Point p) { return Rect{p.v, p.h, static_cast<int16>(p.v + 1), static_cast<int16>(p.h + 1)}; }

// The graph's value and type, for painting the plots at once.
int32 PaintNow(OHeap heap, int32 graph) {
  // Returns 0 without painting when the graph gives no value or no type.
  ConstTDPtr td = nullptr;
  const void *value = GraphCursorValue(heap, graph, &td);
  return td && value ? DrawGraphPlots(heap, graph, td, value, 0) : 0;
}

// Writes two entries: the step itself and a zero step that ends the path. Callers pass s + 1 to
// keep the first step, so the path buffer needs room for that one and both of these.
void Step(ObjPathStep *s, int32 obj, int32 kind, int32 index) {
  s[0] = ObjPathStep{obj, kind, kSelf, index};
  s[1] = ObjPathStep{0, 0, kSelf, 0};
}

// The pointer leads into the storage of the plot list's handle. Code that takes a backup or tracks
// a menu asks for it again afterwards rather than keeping the old one.
PlotData *PlotOf(OHeap heap, int32 graph, int32 i) {
  UHandle *list = GraphPlotList(heap, graph);
  return list ? PlotListEntry(*list, i) : nullptr;
}
int32 PlotCount(OHeap heap, int32 graph) {
  UHandle *list = GraphPlotList(heap, graph);
  return list ? PlotListCount(*list) : 0;
}

int32 LegendRowHeight(OHeap heap, int32 graph) {
  const int32 label = G(heap, graph)->legendLbl;
  // Without a legend label the height is taken as 16, giving rows of 22. The floor of 1 matters
  // because LegendHit divides by this result.
  const int32 h = HasHdr(heap, label) ? Hd(heap, label)->bounds.bottom - Hd(heap, label)->bounds.top : 16;
  return std::max(1, h + 6);
}

bool Stacked(OHeap heap, int32 graph) { return (Flags(heap, graph) & kGraphFlagStacked) != 0; }

// The Y order a pan or zoom works on: a stacked chart's plot area under
// the tool, all Y scales otherwise.
int32 ToolYOrder(OHeap heap, int32 graph, int32 area) {
  // -1 stands for all Y scales. Where one particular scale is needed, ToolDoit turns it into 0
  // with std::max.
  return (Stacked(heap, graph) && area) ? Hd(heap, area)->partOrder : -1;
}

Menu MenuOf(int32 id) { return PopupMenuOf(id); }

std::string PlotItemText(OHeap heap, int32 graph, int32 i) {
  std::string s = PlotNameText(heap, graph, i);
  // A plot without a name is shown by its index in parentheses, so plot 2 reads "(2)".
  if (s.empty()) s = "(" + std::to_string(i) + ")";
  return s;
}

// An item whose text is taken literally.
void AppendLiteral(Menu m, const std::string &text) {
  // A Pascal string: the length byte comes first and the text follows. Text is cut at 253 bytes so
  // that it fits the buffer along with its length.
  uInt8 p[256];
  p[0] = static_cast<uInt8>(std::min<size_t>(text.size(), 253));
  std::memcpy(p + 1, text.data(), p[0]);
  // The present item count is the insert position, which puts the new item at the end.
  MInsertItem(m, p, nullptr, 0, nullptr, 0, MCountItems(m), 0);
}

// ---- The legend menu ----

int32 LegendMenu(OHeap heap, int32 graph, int32 r, const HitTestMsg *m, ObjPathStep *s, HitReply *reply) {
  // Works in three stages: mark the menus to match plot r, track them, then take the marks off
  // again. Nothing is applied to the plot here; the choice goes back in the reply, and LegendDoit
  // hands it to GraphLegendChoice.
  HeapKillKbdFocus(heap);
  PlotData *p = PlotOf(heap, graph, r);
  if (!p) return kHRHit;
  const int32 type = G(heap, graph)->graphType;
  Menu point = MenuOf(kMenuPointStyle), line = MenuOf(kMenuLineStyle), width = MenuOf(kMenuLineWidth),
       interp = MenuOf(kMenuInterp), bars = MenuOf(kMenuBarStyle), style = MenuOf(kMenuPlotStyle);
  // Stored values start at 0 and menu items at 1, so a width of 2 checks item 3. The item numbers
  // are kept in this table so that the very same items are unchecked after tracking, whatever the
  // plot holds by then.
  const int32 checks[][2] = {{0, p->pointStyle + 1}, {1, p->lineStyle + 1}, {2, p->width + 1}, {3, p->interp + 1}};
  Menu menus[] = {point, line, width, interp};
  for (const auto &c : checks)
    if (menus[c[0]]) MCheckItem(menus[c[0]], c[1], 1);
  const int32 bar = PlotGetStyleForMenu(p->fillStyle, kMenuBarPlotStyles);
  // Bar style 0 is item 1 and every other style lies 3 further on, so style 4 checks item 7.
  // GraphLegendChoice reverses this with max(0, item - 3), and the two must change together.
  const int32 barItem = bar ? bar + 3 : 1;
  if (bars) {
    // Items 7 to 9 are open to XY graphs only. Both branches set the state because the menu may
    // still carry the one left by a graph of another type.
    for (int32 i = 7; i <= 9; ++i) {
      if (type == kGraphXY) MEnableItem(bars, i);
      else MDisableItem(bars, i);
    }
    MCheckItem(bars, barItem, 1);
  }
  Menu fill = nullptr;
  // Loaded anew for each use, unlike the menus from MenuOf, because the names of this graph's
  // plots are appended to it. It is disposed of after tracking.
  if (MGetListMenu(MainResChain(), kMenuFillBase, kMenuFillBase, &fill) != mgNoErr || !fill) {
    DBPrintf("Couldn't load mFillTo");
    DBAssert(__FILE__, __LINE__, "the fill baseline menu is missing");
    return kHRNone;
  }
  const int32 fillValue = PlotGetStyleForMenu(p->fillStyle, kMenuFillTo);
  // The fixed choices are items 1 to 4, the separator is item 5, and plot i becomes item i + 6. A
  // stacked chart gets no plot entries, as its plots do not fill to one another.
  if (!Stacked(heap, graph)) {
    MInsertSeparator(fill, nullptr, MCountItems(fill), 0);
    for (int32 i = 0, n = PlotCount(heap, graph); i < n; ++i) AppendLiteral(fill, PlotItemText(heap, graph, i));
    // Plot r is disabled in its own list, so it cannot be chosen as its own fill target.
    MDisableItem(fill, r + 6);
  } else if (fillValue >= 4) {
    DBAssert(__FILE__, __LINE__, "a stacked chart's plot fills to another plot");
  }
  // Values 0 to 3 map to items 1 to 4. From 4 on the separator has to be skipped: value 4, which
  // is plot 0, checks item 6.
  MCheckItem(fill, fillValue <= 3 ? fillValue + 1 : fillValue + 2, 1);
  // The fill menu hangs on item 6 only while tracking lasts. It is taken off below before it is
  // disposed of, or the style menu would keep a dead submenu.
  if (style) MSetItemSubmenu(style, 6, fill);
  Menu xs = MenuOf(kMenuXScales), ys = MenuOf(kMenuYScales);
  if (style) {
    // The multi-scale setting governs the X scale submenu only; the Y scale submenu is built
    // either way.
    if (Settings().enableMultiScales) {
      MEnableItem(style, 9);
      GraphBuildScaleMenu(heap, graph, kPartXScale, xs, 9, p->xScale);
    } else {
      MDisableItem(style, 9);
    }
    GraphBuildScaleMenu(heap, graph, kPartYScale, ys, 10, p->yScale);
  }
  // The picker previews on plot r's colours; they are put back after.
  const uInt32 shown[2] = {static_cast<uInt32>(p->color), static_cast<uInt32>(p->pointColor)};
  if (auto *f = GraphHooks().prepareColorMenu) f(heap, graph, shown, 0x700);
  int32 menuID = 0, item = 0;
  const int32 chosen = style ? GraphTrackMenu(style, m->where, &menuID, &item) : 0;
  // Starts out as the present colours, so without a finish hook a colour choice reports the
  // colours the plot already has.
  uInt32 picked[2] = {shown[0], shown[1]};
  bool pickedColour = false;
  if (auto *f = GraphHooks().colorMenuFinish) pickedColour = f(picked) != 0;
  // The plot is looked up again after tracking, and the colours are put back only if it still
  // exists.
  if ((p = PlotOf(heap, graph, r))) p->color = static_cast<DColor>(shown[0]), p->pointColor = static_cast<DColor>(shown[1]);
  for (const auto &c : checks)
    if (menus[c[0]]) MCheckItem(menus[c[0]], c[1], 0);
  if (bars) MCheckItem(bars, barItem, 0);
  if (style) MSetItemSubmenu(style, 6, nullptr);
  MDisposeMenu(fill);
  // A cancelled menu still counts as a hit on the legend, but carries no choice to act on.
  if (!chosen || !item) return kHRHit;
  Step(s + 1, ObjFindPart(heap, graph, kPartLegend, 0), kGraphStepLegend, r);
  // Menu ID in the low 16 bits, item in the high 16: item 3 adds 0x30000. LegendDoit takes it
  // apart again under action 22.
  reply->subCode = menuID | (item << 16);
  if (menuID == kMenuColour) {
    (void)pickedColour;
    reply->colors[0] = static_cast<DColor>(picked[0]);
    reply->colors[1] = static_cast<DColor>(picked[1]);
  }
  return kHRGraphMenu;
}

// ---- HitTest ----

int32 LegendHit(OHeap heap, int32 graph, int32 legend, const HitTestMsg *m, ObjPathStep *s, HitReply *r,
                int32 c) {
  const Rect lb = Hd(heap, legend)->bounds;
  const int32 rowH = LegendRowHeight(heap, graph);
  if (c == kHRResize) {
    // The legend resizes in whole rows.
    const int32 divider = G(heap, graph)->textDivider;
    // Handles 1 and 2 must leave the width up to the divider, the others the width beyond it, each
    // at least 10. With a legend 100 wide and the divider at 60, the smallest widths are 61 and
    // 40.
    const int32 right = (r->handle == 1 || r->handle == 2);
    const int32 nameCol = divider > 10 ? divider + 1 : 10;
    const int32 sampleCol = std::max(10, (lb.right - lb.left) - divider);
    // Point holds v first, so the height moves a row at a time while the width moves by single
    // pixels.
    r->step = Point{static_cast<int16>(rowH), 1};
    r->minExtent = Point{static_cast<int16>(rowH), static_cast<int16>(right ? nameCol : sampleCol)};
    r->maxSize = kResizeMax;
    return c;
  }
  const int32 plots = PlotCount(heap, graph);
  if (plots <= 0) return c;
  // Points above the first row or below the last one count as the nearest plot. With rows of 22
  // and a top of 100, v = 150 gives 50 / 22, which is row 2. The early return above keeps the
  // upper limit from falling below 0.
  const int32 row = std::clamp((m->where.v - lb.top) / rowH, 0, plots - 1);
  Rect image{}, name{};
  GraphLegendEntryRects(heap, graph, row, &image, &name);
  switch (m->kind) {
    case kHitPopup:
    case kHitOperate:
      return LegendMenu(heap, graph, row, m, s, r);
    case kHitLabeling: {
      const int32 label = G(heap, graph)->legendLbl;
      if (!HasHdr(heap, label) || !In(m->where, name)) return c;
      // The row's name goes into the legend label over its place; the
      // label's own hit test answers.
      if (const PlotData *p = PlotOf(heap, graph, row))
        if (TRec te = kx::panel::TextRecOf(heap, label)) {
          const std::string t = PlotItemText(heap, graph, row);
          if (p->plotName) TReplaceText(te, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()));
        }
      // A single label object serves all rows, so it is moved over the row that was hit before it
      // is asked.
      Hd(heap, label)->bounds = name;
      // The path is the legend row at s + 1 and the label's own steps from s + 2 on. LegendDoit
      // relies on this layout when it passes own + 1 to the label.
      Step(s + 1, legend, kGraphStepLegend, row);
      return ObjSendHitTest(heap, label, const_cast<HitTestMsg *>(m), s + 2, r);
    }
    case kHitLabeling + 1:
      if (In(m->where, name)) {
        r->cursor = kCursorText;
        const bool point = (Hd(heap, legend)->flags & 0x4) || !kx::panel::IsPanelHeap(heap);
        r->track = point ? OnePixel(m->where) : name;
        return kHRHover;
      }
      r->track = OnePixel(m->where);
      return c;
    case kHitColorCopy:
    case kHitColoring:
      // Only the sample image takes colour clicks; elsewhere in the row the class's answer stands
      // and no row step is added.
      if (!In(m->where, image)) return c;
      if (const PlotData *p = PlotOf(heap, graph, row)) {
        r->colorMask = 0x700;
        r->colors[0] = static_cast<DColor>(p->color);
        r->colors[1] = static_cast<DColor>(p->pointColor);
      }
      Step(s + 1, legend, kGraphStepLegend, row);
      return c;
    default:
      return c;
  }
}

int32 PlotAreaHit(OHeap heap, int32 graph, int32 area, const HitTestMsg *m, ObjPathStep *s, HitReply *r, int32 c) {
  GraphRec *g = G(heap, graph);
  // From here on c is the class's answer, which the cases below either refine or replace.
  if (c == kHRNone) return 0;
  if (c == kHRColorCopy || c == kHRColorPick) {
    // A point that misses the grid lines leaves the answer to the plot area itself. On a hit, the
    // grid kind travels as the step's index and GridDoit reads it to choose the axis.
    const int32 grid = GraphGridHit(heap, graph, m->where);
    if (!grid) return c;
    r->colorMask = 0x900;
    r->colors[0] = r->colors[1] = static_cast<DColor>(grid == 2 ? g->yGridColor : g->xGridColor);
    Step(s + 1, area, kGraphStepGrid, grid);
    return c;
  }
  if (c == kHRResize) {
    const int32 frame = ObjFindPart(heap, graph, kPartGraphFrame, 0);
    // The plot area may grow within the graph's frame; a graph without one uses its own bounds.
    const Rect fb = frame ? Hd(heap, frame)->bounds : Hd(heap, graph)->bounds;
    r->minExtent = GraphPlotResizeLimits(fb, Hd(heap, area)->bounds, r->handle);
    return c;
  }
  if (m->kind == kHitOperate) {
    uInt32 flags = 0;
    if (g->graphCursor == kToolOperate) {
      // Cursor labels are tried before the cursors, so where a label covers a cursor the label
      // wins. A miss on both falls back to the class's answer.
      int32 hit = GraphCursorHitTest(heap, graph, m->where, 1, &flags);
      int32 kind = kCursorHitLabel;
      if (hit < 0) hit = GraphCursorHitTest(heap, graph, m->where, 0, &flags), kind = kCursorHitCursor;
      if (hit < 0) return c;
      // The cursor number goes in the low 16 bits and the kind of hit in the high 16.
      // StdGraphODoitMethod splits them again when the drag is tracked.
      Step(s + 1, area, kGraphStepCursor, hit | (kind << 16));
      r->operateObj = graph;
      return kHROperate;
    }
    // With any other tool the whole plot area is live, so no search is made. The step names the
    // area object, which ToolDoit reads back as own->obj.
    Step(s + 1, area, kGraphStepTool, Hd(heap, area)->partOrder);
    r->operateObj = graph;
    return kHROperate;
  }
  if (m->kind == kHitOperate + 1) {
    uInt32 flags = 0;
    // Cursors matter only to the operate tool. The other tools pass -1, and GraphToolCursor
    // ignores that argument for them.
    const int32 hit = g->graphCursor == kToolOperate ? GraphCursorHitTest(heap, graph, m->where, 0, &flags) : -1;
    const int32 cursor = GraphToolCursor(g->graphCursor, (m->modifiers & kHitModShift) != 0, hit, flags);
    if (cursor < 0) {
      DBAssert(__FILE__, __LINE__, "a palette tool above 7");
      return c;
    }
    r->cursor = cursor;
    r->track = OnePixel(m->where);
    return kHRHover;
  }
  return c;
}

}  // namespace

// Picks the cursor shape for a palette tool, or -1 for an unknown one. A hit with both hold flags
// or with neither gives 46, the horizontal flag alone 47, the vertical alone 51. Shift swaps the
// shapes of the two point-zoom tools.
int32 GraphToolCursor(int32 tool, Bool32 shift, int32 cursorHit, uInt32 cursorFlags) {
  switch (tool) {
    case kToolOperate:
      if (cursorHit < 0) return 52;
      if ((cursorFlags & kCursorHoldH) && (cursorFlags & kCursorHoldV)) return 46;
      return (cursorFlags & kCursorHoldH) ? 47 : (cursorFlags & kCursorHoldV) ? 51 : 46;
    case kToolPan: return 42;
    case kToolZoomRect: case 5: return 53;
    case kToolZoomX: return 54;
    case kToolZoomY: return 55;
    case kToolZoomIn: return shift ? 57 : 56;
    case kToolZoomOut: return shift ? 56 : 57;
    default: return -1;
  }
}

// Both results are zeroed first, so a missing menu looks like a cancelled one and callers need
// only test the item. A trackPopup hook, when set, takes the place of the normal pop-up call.
int32 GraphTrackMenu(Menu menu, Point where, int32 *menuID, int32 *item) {
  *menuID = *item = 0;
  if (!menu) return 0;
  if (auto *t = PanelHooks().trackPopup) return t(menu, where, menuID, item);
  return MPopUpMenuAt(menu, where, menuID, item, 0, 0, 0);
}

// Runs in two parts: a shortcut for the legend, which answers without the class's hit test, and
// then the class's test, whose answer is refined according to the part that was hit. The size
// check comes before any field of GraphRec is read.
int32 StdGraphOHitTestMethod(OHeap heap, int32 graph, ObjArg msg, ObjArg step, ObjArg reply) {
  const HitTestMsg *m = msg.Ptr<const HitTestMsg>();
  ObjPathStep *s = step.Ptr<ObjPathStep>();
  HitReply *r = reply.Ptr<HitReply>();
  // A pop-up click or an operating press on the legend pops the legend's
  // own menu, never the control's pop-up.
  if (m && s && r && (m->kind == kHitPopup || m->kind == kHitOperate) &&
      kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) && Shown(heap, graph)) {
    const int32 legend = ObjFindPart(heap, graph, kPartLegend, 0);
    const int32 parts = kx::panel::Parts(heap, graph);
    auto *editPart = PanelHooks().isCtlEditPart;
    // A legend that the isCtlEditPart hook claims is left out, so it goes through the normal class
    // test.
    if (Shown(heap, legend) && In(m->where, Hd(heap, legend)->bounds) && !(editPart && editPart(heap, legend))) {
      *s = ObjPathStep{graph, kx::panel::KindOf(heap, graph), kParts, ObjListFind(heap, parts, legend)};
      // The class's test does not run on this path, so the part has to be entered in the reply
      // here, as the path step was above.
      r->partID = kPartLegend, r->partOrder = 0;
      return LegendHit(heap, graph, legend, m, s, r, kHRHit);
    }
  }
  const int32 c = ClassHitTest(kClassDataDisplayObject, heap, graph, msg, step, reply);
  if (!c || !m || !s || !r || !kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return c;
  // The first step must lead to one of the graph's parts; its index is then a position in the part
  // list. Any other path gives 0, and the class's answer is returned untouched.
  const int32 part = s->link == kParts ? ObjListEntry(heap, kx::panel::Parts(heap, graph), s->index) : 0;
  if (!HasHdr(heap, part)) return c;
  const int32 id = Hd(heap, part)->partID;
  if (id == kPartLegend) return LegendHit(heap, graph, part, m, s, r, c);
  if (id == kPartGraphFrame && c == kHRResize) {
    int32 areas[16];
    const int32 n = GraphPartsOf(heap, graph, kPartPlotArea, areas, 16);
    if (n > 1) {
      // With several plot areas, the frame may shrink until each area is 5 high while everything
      // between them keeps its size. A frame 300 high with three areas of 80 gives 300 + 15 - 240
      // = 75.
      int32 v = Hd(heap, part)->bounds.bottom - Hd(heap, part)->bounds.top;
      for (int32 i = 0; i < n; ++i) v += 5 - (Hd(heap, areas[i])->bounds.bottom - Hd(heap, areas[i])->bounds.top);
      r->minExtent.v = static_cast<int16>(std::max(v, 5));
    }
    return c;
  }
  if (c == kHRColorPick && (id == kPartColorStrip || id == kPartLoColorBox || id == kPartHiColorBox) &&
      !(r->colorMask & 0x8000))
    r->colorMask = 0x100;
  // The unit text before an edit, so that the scale can be converted from
  // it when the text changes.
  if (c == kHRText && id >= kPartXUnitLabel && id <= kPartZUnitLabel) SaveLastUnitLabel(heap, part);
  if (id == kPartPlotArea) return PlotAreaHit(heap, graph, part, m, s, r, c);
  return c;
}

// ---- Doit ----

namespace {

// The tracking block of a pan or zoom (one interaction at a time).
struct ToolTrack {
  // Set by a press and cleared by the release. ToolDoit ignores moves and releases that arrive
  // while it is false.
  bool active = false;
  // start is the fixed corner of a zoom band, far its moving corner, and last the point the
  // previous pan step ended at.
  Point start{}, last{}, far{};
  int32 lock = kPanFree;
  int32 area = 0;
};
ToolTrack gTool;
constexpr uInt32 kZoomRepeat = kDragRepeatDelay;

// Carries one tool through press, move and release, keeping its state in gTool between calls. The
// press must come first, as it claims the tracking, resets gTool and saves the zoom. The rectangle
// and axis zooms finish inside their own case; the rest share the ending after the switch.
int32 ToolDoit(OHeap heap, int32 graph, const ObjPathStep *own, HitReply *p) {
  const int32 tool = G(heap, graph)->graphCursor;
  const int32 area = own->obj;
  if (!HasHdr(heap, area)) return 0;
  const Rect ab = Hd(heap, area)->bounds;
  const int32 yOrder = ToolYOrder(heap, graph, area);
  const Point pt = p->where;
  const bool chart = GraphTypeIsChart(G(heap, graph)->graphType);
  if (p->phase == kTrackPress) {
    OHeap prevHeap = nullptr;
    int32 prev = 0;
    SetTrackingObj(heap, graph, &prevHeap, &prev, 1);
    if (prev && prev != graph) DBAssert(__FILE__, __LINE__, "a second graph tracked at a press");
    gTool = ToolTrack{};
    gTool.active = true;
    gTool.area = area;
    // Saved before the tool changes a scale, so the range from before the gesture can be brought
    // back. An order of -1 becomes 0 here.
    GraphSaveZoom(heap, graph, std::max(yOrder, 0));
  } else if (!gTool.active) {
    return 0;
  }
  const bool release = p->phase == kTrackRelease;
  int32 reply = 0;
  switch (tool) {
    case kToolPan:
      if (p->phase == kTrackPress) {
        gTool.last = pt;
        // Shift starts the pan with its direction undecided. The lock lives in gTool because
        // GraphPanLockStep updates it from one move to the next.
        gTool.lock = (p->modifiers & kHitModShift) ? kPanUndecided : kPanFree;
        if (chart) Flags(heap, graph) |= kGraphFlagInteracting;
        p->cursor = 43;
      } else if (!release) {
        // Outside the area the last inside point is used, so both differences are 0 and the scales
        // rest until the pointer returns.
        const Point at = In(pt, ab) ? pt : gTool.last;
        int32 dh = at.h - gTool.last.h, dv = at.v - gTool.last.v;
        GraphPanLockStep(&gTool.lock, &dh, &dv);
        reply = GraphPanScales(heap, graph, dh, dv, yOrder);
        // Each move pans by the distance since the one before, so the point must be stored after
        // each step or the same distance would be added again.
        gTool.last = at;
      } else {
        Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagInteracting);
        p->cursor = 42;
      }
      break;
    case kToolZoomRect:
    case kToolZoomX:
    case kToolZoomY: {
      // For a one-axis zoom the band spans the whole other axis: the first corner goes to the near
      // edge and the second to the far edge, each one pixel inside the area.
      auto bandCorner = [&](Point q, bool far) {
        if (tool == kToolZoomX) q.v = static_cast<int16>(far ? ab.bottom - 1 : ab.top + 1);
        if (tool == kToolZoomY) q.h = static_cast<int16>(far ? ab.right - 1 : ab.left + 1);
        return q;
      };
      if (p->phase == kTrackPress) {
        gTool.start = bandCorner(pt, false);
        gTool.far = gTool.start;
      } else if (!release) {
        // The band follows the pointer up to 16 pixels outside the area, clamped to its edge;
        // farther out it stays as it was. An area from 100 to 200 thus accepts 84 to 215.
        const Rect grown{static_cast<int16>(ab.top - 16), static_cast<int16>(ab.left - 16),
                         static_cast<int16>(ab.bottom + 16), static_cast<int16>(ab.right + 16)};
        if (In(pt, grown)) {
          const Point corner = bandCorner(GraphClampToArea(pt, ab, 1), true);
          // Takes both the old and the new corner, so far may be overwritten only after this call.
          GraphDrawZoomBand(gTool.start, gTool.far, corner);
          gTool.far = corner;
        }
      } else {
        // The band goes; the other axis keeps its range.
        GraphFrameZoomBand(gTool.start, gTool.far);
        Point a = gTool.start, b = gTool.far;
        // The band's ends lie one pixel inside the area. Using them on the axis that is not zoomed
        // would narrow it slightly each time, so the scale's own end positions replace them.
        if (tool == kToolZoomX || tool == kToolZoomY) {
          const int32 scale = tool == kToolZoomX ? ObjFindPart(heap, graph, kPartYScale, std::max(yOrder, 0))
                                                 : ObjFindPart(heap, graph, kPartXScale, 0);
          if (const ScaleData *d = scale ? ScaleDataOf(heap, scale) : nullptr) {
            if (tool == kToolZoomX) a.v = d->rMin, b.v = d->rMax;
            else a.h = d->rMin, b.h = d->rMax;
          }
        } else {
          a = GraphClampToArea(a, ab, 1), b = GraphClampToArea(b, ab, 1);
        }
        // Tracking ends here and not in the shared code below, because this branch returns
        // directly with the result of the zoom.
        SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
        gTool.active = false;
        reply = GraphZoomToRect(heap, graph, a, b, yOrder);
        Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagInteracting);
        return reply | 0x10000;
      }
      break;
    }
    case kToolZoomIn:
    case kToolZoomOut: {
      int32 cursor = 0;
      if (p->phase == kTrackPress) {
        // The press starts the interval and zooms at once. Later events zoom again only when the
        // interval has run out, which makes a held button repeat at a steady pace. The release
        // does not zoom.
        IntervalElapsed(MilliSecs(), kZoomRepeat);
        reply = GraphZoomAtPoint(heap, graph, pt, p->modifiers, yOrder, &cursor);
      } else if (!release && IntervalElapsed(0, kZoomRepeat)) {
        reply = GraphZoomAtPoint(heap, graph, pt, p->modifiers, yOrder, &cursor);
      }
      // A zero leaves the cursor already in the reply unchanged.
      if (cursor) p->cursor = cursor;
      break;
    }
    default:
      break;
  }
  // The common end of the pan and point-zoom tools: tracking is given up and the interacting flag
  // cleared, so a later move without a press does nothing.
  if (release) {
    SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
    gTool.active = false;
    Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagInteracting);
  }
  return reply | 0x10000;
}

int32 GridDoit(OHeap heap, int32 graph, const ObjPathStep *own, int32 action, HitReply *p) {
  GraphRec *g = G(heap, graph);
  // Action 5 reads the grid's colour into the reply and action 6 sets it; the rest are ignored.
  if (action == 5) {
    p->colorMask = 0x700;
    p->colors[0] = p->colors[1] = static_cast<DColor>(own->index == 2 ? g->yGridColor : g->xGridColor);
    return 0;
  }
  if (action != 6) return 0;
  if (own->index < 1 || own->index > 3) {
    DBAssert(__FILE__, __LINE__, "a grid kind that is not 1 to 3");
    return 0;
  }
  const uInt32 colour = static_cast<uInt32>(p->colors[0]);
  bool changed = false;
  // The index works as two bits: 1 is the X grid, 2 the Y grid and 3 both. The odd values reach
  // this test and those from 2 up reach the next, so 3 passes through both.
  if ((own->index & 1) && g->xGridColor != colour) {
    if (kx::UndoBackupObj(heap, graph)) return 16;
    // The record is fetched again after the backup instead of writing through g.
    G(heap, graph)->xGridColor = colour, changed = true;
  }
  if (own->index >= 2 && G(heap, graph)->yGridColor != colour) {
    if (kx::UndoBackupObj(heap, graph)) return 16;
    G(heap, graph)->yGridColor = colour, changed = true;
  }
  if (!changed) return 0;
  if (HasHdr(heap, own->obj)) {
    // One pixel is taken off each side, so the grids are drawn inside the area's edge and leave
    // its border alone.
    Rect in = Hd(heap, own->obj)->bounds;
    in.top = static_cast<int16>(in.top + 1), in.left = static_cast<int16>(in.left + 1);
    in.bottom = static_cast<int16>(in.bottom - 1), in.right = static_cast<int16>(in.right - 1);
    DrawGraphGrids(heap, graph, &in);
  }
  // The 0x10000 bit marks the final colour. While colours are being tried, only the grids are
  // drawn, directly; the full redraw waits for the final one.
  if (p->ctlOp & 0x10000) {
    Inval(heap, graph);
    Flags(heap, graph) |= kGraphFlagRedraw;
  }
  return 0x100;
}

int32 LegendDoit(OHeap heap, int32 graph, const ObjPathStep *own, int32 action, HitReply *p) {
  // The step's index is the legend row and also the plot's index. If that plot no longer exists,
  // nothing is done.
  const int32 r = own->index;
  PlotData *plot = PlotOf(heap, graph, r);
  if (!plot) return 0;
  switch (action) {
    case 5:
      p->colorMask = 0x700;
      p->colors[0] = static_cast<DColor>(plot->pointColor);
      p->colors[1] = static_cast<DColor>(plot->color);
      return 0;
    case 6: {
      const bool final = (p->ctlOp & 0x10000) != 0;
      const uInt32 a = static_cast<uInt32>(p->colors[0]), b = static_cast<uInt32>(p->colors[1]);
      // A preview that repeats the present colours costs no backup and no redraw. The final call
      // goes on even then, since it brings the full redraw of the graph.
      if (static_cast<DColor>(a) == plot->color && static_cast<DColor>(b) == plot->pointColor && !final) return 0;
      if (GraphBackUp(heap, graph, kBackupPlotAttrs, r)) return 16;
      // Fetched again because the backup came between; the pointer from the top of the method is
      // not used for writing.
      plot = PlotOf(heap, graph, r);
      plot->color = static_cast<DColor>(a), plot->pointColor = static_cast<DColor>(b);
      Rect image{};
      GraphLegendEntryRects(heap, graph, r, &image, nullptr);
      Inval(heap, ObjFindPart(heap, graph, kPartLegend, 0));
      if (final) {
        Inval(heap, graph);
        Flags(heap, graph) |= kGraphFlagRedraw;
      }
      return 0x100;
    }
    case 15: {
      const int32 label = G(heap, graph)->legendLbl;
      if (!HasHdr(heap, label)) return 0;
      // The label handles its own editing, starting from the step after the legend's, which is
      // where LegendHit had it write its path.
      const int32 rr = ObjSendDoit(heap, label, action, const_cast<ObjPathStep *>(own + 1), p);
      // The 0x10 bit is the failure reply, the same 16 this method returns itself, so nothing more
      // is done to the plot.
      if (rr & 0x10) return rr;
      if (rr & 1) {
        // Tracking passes to the label, and the row is stored as the tracking value, because the
        // one label alone does not tell which plot is being named.
        SetTrackingObj(heap, label, nullptr, nullptr, 1);
        SwapTrackingValue(r, nullptr, 1);
      }
      if (rr & 0x40) {
        if (GraphBackUp(heap, graph, kBackupPlotAttrs, r)) return 16;
        if (TRec te = kx::panel::TextRecOf(heap, label)) {
          LStrHandle t = TGetText(te);
          plot = PlotOf(heap, graph, r);
          if (t && plot) {
            const int32 n = (*t)->cnt;
            // A plot name is a 4-byte count followed by the bytes, so a name of 3 bytes takes a
            // handle of 7.
            UHandle h = DSNewHandle(4 + n);
            if (!h) return 16;
            std::memcpy(*h, &n, 4);
            std::memcpy(*h + 4, (*t)->str, static_cast<size_t>(n));
            // The old name is released only once the new one is complete, so a failed allocation
            // leaves the plot with the name it had. The plot owns the new handle from here on.
            if (plot->plotName) DSDisposeHandle(plot->plotName);
            plot->plotName = h;
          }
        }
      }
      return rr;
    }
    case 22: {
      const int32 menu = p->subCode & 0xFFFF, item = (p->subCode >> 16) & 0xFFFF;
      const uInt32 colours[2] = {static_cast<uInt32>(p->colors[0]), static_cast<uInt32>(p->colors[1])};
      return GraphLegendChoice(heap, graph, r, menu, item, colours);
    }
    default:
      return 0;
  }
}

// The palette buttons, on a press.
uInt32 gSavedAutoFlags = 0;

int32 FormatButton(OHeap heap, int32 graph, int32 button, Point where) {
  const bool y = button == kPartYFormatButton;
  const int32 scale = ObjFindPart(heap, graph, y ? kPartYScale : kPartXScale, 0);
  ScaleRec *s = scale ? ScaleObjRec(heap, scale) : nullptr;
  const ScaleData *d = s ? ScaleDataOf(heap, scale) : nullptr;
  if (!d) return 0;
  int32 kind = 0, precision = 0;
  // The scale's format code holds a kind and a precision, both counted from 0, while the menu
  // items are counted from 1. Precision 2 therefore checks item 3.
  FormatCodeDecode(s->format, &kind, &precision);
  Menu options = MenuOf(kMenuFormatOptions), prec = MenuOf(kMenuPrecision), kinds = MenuOf(kMenuFormatKind),
       map = MenuOf(kMenuMapping);
  if (prec) MCheckItem(prec, precision + 1, 1);
  if (kinds) MCheckItem(kinds, kind + 1, 1);
  // The mapping submenu is of use only on a scale that may be logarithmic. The same test guards
  // both checking and unchecking its item.
  const bool mayLog = ScaleMayBeLog(heap, scale) != 0;
  if (options) {
    if (mayLog) MEnableItem(options, 3);
    else MDisableItem(options, 3);
  }
  if (map && mayLog) MCheckItem(map, d->funIdx + 1, 1);
  int32 menuID = 0, item = 0;
  GraphTrackMenu(options, where, &menuID, &item);
  // Unchecked with the old values and before the choice is looked at, so a cancelled menu leaves
  // no marks behind either.
  if (prec) MCheckItem(prec, precision + 1, 0);
  if (kinds) MCheckItem(kinds, kind + 1, 0);
  if (map && mayLog) MCheckItem(map, d->funIdx + 1, 0);
  if (!item) return 0;
  int32 code = s->format;
  int16 funIdx = d->funIdx;
  // Changing the precision keeps the kind, and changing the kind below keeps the precision.
  if (menuID == kMenuPrecision && item - 1 != precision) code = FormatSetPrecision(item - 1, code);
  if (menuID == kMenuFormatKind && item - 1 != kind) {
    // Encoded into a copy, so that a kind which cannot be encoded leaves the code as it was.
    int16 c16 = static_cast<int16>(code);
    if (!FormatCodeEncode(&c16, item - 1, precision)) DBAssert(__FILE__, __LINE__, "a format kind that cannot be encoded");
    else code = c16;
  }
  if (menuID == kMenuMapping && item - 1 != funIdx) funIdx = static_cast<int16>(item - 1);
  // Picking the entry that is already checked ends here, before any backup is made.
  if (code == s->format && funIdx == d->funIdx) return 0;
  int32 scales[16];
  // A choice for Y applies to every Y scale found, up to 16; one for X applies to the first X
  // scale alone. The values shown in the menu come from scale 0 in both cases.
  const int32 n = y ? GraphPartsOf(heap, graph, kPartYScale, scales, 16) : 1;
  if (!y) scales[0] = scale;
  bool grid = false;
  for (int32 i = 0; i < n; ++i) {
    if (kx::UndoBackupObj(heap, scales[i])) return 16;
    ScaleObjRec(heap, scales[i])->format = static_cast<int16>(code);
    if (ScaleData *sd = ScaleDataOf(heap, scales[i])) {
      if (sd->funIdx != funIdx) {
        // The scale's data gets its own backup, taken only when the mapping really changes; the
        // format is covered by the object backup above.
        auto *f = CtrlHooks().scaleBackUpData;
        if (f && f(heap, scales[i], kBackupScaleData)) return 16;
        ScaleDataOf(heap, scales[i])->funIdx = funIdx;
        grid = true;
      }
    }
    // Invalidated before and after the layout, because new number text can change the bounds and
    // both the old and the new place need drawing.
    Inval(heap, scales[i]);
    ScaleRecalcMapping(heap, scales[i], kScaleRecompute, 0, nullptr);
    ScaleRecalcBounds(heap, scales[i]);
    Inval(heap, scales[i]);
  }
  const GraphRec *g = G(heap, graph);
  // The plots depend on the mapping, and visible grid lines on the scale, so either one calls for
  // a paint. A change of number format with a transparent grid needs none.
  if (grid || (y ? g->yGridColor : g->xGridColor) != kCursorTransparent) PaintNow(heap, graph);
  return 0x10080;
}

int32 ButtonPress(OHeap heap, int32 graph, int32 button, HitReply *p) {
  uInt32 &f = Flags(heap, graph);
  switch (button) {
    case kPartXAutoButton:
    case kPartYAutoButton: {
      const uInt32 bit = button == kPartXAutoButton ? kGraphFlagXAuto : kGraphFlagYAuto;
      if (kx::UndoBackupObj(heap, graph)) return 16;
      const uInt32 saved = Flags(heap, graph);
      // Both auto bits are masked out and only the pressed one is set, so this paint scales a
      // single axis even if the other is set to autoscale.
      Flags(heap, graph) = (saved & ~static_cast<uInt32>(kGraphFlagXAuto | kGraphFlagYAuto)) | bit | kGraphFlagInteracting;
      PaintNow(heap, graph);
      // The other axis gets its own setting back, while the pressed bit stays on for as long as
      // the button is held. PartDoit restores the saved flags at the release.
      Flags(heap, graph) = saved | bit;
      gSavedAutoFlags = saved;
      SwapTrackingValue(static_cast<int32>(saved), nullptr, 1);
      return 0x10000;
    }
    case kPartXLockButton:
    case kPartYLockButton: {
      const bool x = button == kPartXLockButton;
      Inval(heap, ObjFindPart(heap, graph, x ? kPartXAutoButton : kPartYAutoButton, 0));
      if (kx::UndoBackupObj(heap, graph)) return 16;
      const uInt32 bit = x ? kGraphFlagXAuto : kGraphFlagYAuto;
      // The lock button toggles its axis. Switching autoscale on paints at once so that the axis
      // fits the data immediately; switching it off leaves the current range in place.
      Flags(heap, graph) ^= bit;
      if (Flags(heap, graph) & bit) {
        if (!x) Flags(heap, graph) |= kGraphFlagInteracting;
        PaintNow(heap, graph);
        if (!x) Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagInteracting);
      }
      return 0x10000;
    }
    case kPartPanButton:
    case kPartOperateButton:
      if (kx::UndoBackupObj(heap, graph)) return 16;
      G(heap, graph)->graphCursor = static_cast<int16>(button == kPartPanButton ? kToolPan : kToolOperate);
      // Just one tool can be active, so the other two buttons are redrawn to show that they are
      // not.
      for (int32 b : {kPartPanButton, kPartZoomButton, kPartOperateButton})
        if (b != button) Inval(heap, ObjFindPart(heap, graph, b, 0));
      return 0x10000;
    case kPartZoomButton: {
      Menu zoom = MenuOf(kMenuZoom);
      const int32 tool = G(heap, graph)->graphCursor;
      // Tool numbers are one above their items: tool 2 is checked as item 1. Item 4 is the undo
      // entry, so this menu does not store a tool number 5.
      for (int32 i = 1; zoom && i <= MCountItems(zoom); ++i) MCheckItem(zoom, i, i == tool - 1);
      // The undo entry is open only when there is a saved zoom to go back to.
      if (zoom) {
        if (GraphZoomUndoable(heap, graph)) MEnableItem(zoom, 4);
        else MDisableItem(zoom, 4);
      }
      int32 menuID = 0, item = 0;
      GraphTrackMenu(zoom, p->where, &menuID, &item);
      int32 reply = 0;
      if (item == 4) {
        reply = GraphUndoZoom(heap, graph);
      } else if (item > 0) {
        if (kx::UndoBackupObj(heap, graph)) return 16;
        G(heap, graph)->graphCursor = static_cast<int16>(item + 1);
      }
      // The menu has done its own tracking by now, so the button gives up the tracking whether or
      // not something was chosen.
      SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
      for (int32 b : {kPartZoomButton, kPartPanButton, kPartOperateButton}) Inval(heap, ObjFindPart(heap, graph, b, 0));
      return reply | 0x10000;
    }
    case kPartXFormatButton:
    case kPartYFormatButton:
      return FormatButton(heap, graph, button, p->where);
    default:
      (void)f;
      return 0;
  }
}

// Tracking on a chart's scroll bar: the visible points step back and
// forth through the history.
int32 ScrollBarTrack(OHeap heap, int32 graph, int32 bar, HitReply *p) {
  if (!GraphTypeIsChart(G(heap, graph)->graphType)) {
    DBAssert(__FILE__, __LINE__, "scroll-bar tracking on a graph that is no chart");
    return 0;
  }
  // A press scrolls at once and starts the repeat interval. Moves and idle events wait for the
  // interval to run out; a release is not held back by it.
  if (p->phase == kTrackPress) {
    Flags(heap, graph) |= kGraphFlagInteracting;
    IntervalElapsed(MilliSecs(), kZoomRepeat);
  } else if ((p->phase == kTrackMove || p->phase == kTrackIdle) && !IntervalElapsed(0, kZoomRepeat)) {
    return 0;
  }
  const StripChartHistory *h = ChartHistoryOf(heap, graph);
  const int32 xs = ObjFindPart(heap, graph, kPartXScale, 0);
  ScaleData *d = xs ? ScaleDataOf(heap, xs) : nullptr;
  if (!h || !d) return 0;
  // Until the history is full, the points held are the points received: a total of 50 in a history
  // of 1024 gives 50, and a total of 3000 gives 1024.
  const int32 held = std::min(h->total, ChartHistoryLength(h));
  // Both ends are visible points, hence the 1: a range of 0 to 99 shows 100 points. The absolute
  // value covers a scale that runs backwards.
  const int32 z = static_cast<int32>(std::trunc(std::fabs(d->dMax - d->dMin))) + 1;
  // The number of the oldest point still held. With 3000 received and room for 1024 it is 1976,
  // and a scale starting at 2000 then has bar position 24.
  const int32 first = std::max(0, h->total - ChartHistoryLength(h));
  const int32 pos = static_cast<int32>(std::lround(std::min(d->dMin, d->dMax))) - first;
  const uInt32 answer = static_cast<uInt32>(
      TrackSBarEvent(&Hd(heap, bar)->bounds, p->where, p->phase, pos, z, held, nullptr, nullptr, 0));
  const int32 to = ChartScrollTarget(answer, pos, z, (p->modifiers & kHitModShift) != 0);
  int32 reply = 0;
  if (to < 0) {
    DBAssert(__FILE__, __LINE__, "a thumb answer without bit 31");
  } else if (to != pos) {
    // Both ends of the scale move by the same amount, so the visible width is kept. Going from
    // position 24 to 34 makes dd -10, and subtracting it adds 10 to each end.
    const float64 dd = pos - to;
    ScaleRecalcBounds(heap, xs);
    ScaleSetRange(heap, xs, d->dMin - dd, d->dMax - dd, 1, 1, nullptr);
    ConstTDPtr td = nullptr;
    const void *value = GraphCursorValue(heap, graph, &td);
    reply = GraphScaleChanged(heap, graph, kPartChartScrollBar, value ? td : nullptr, value, 1, 0, 0);
  }
  if (p->phase == kTrackRelease) Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagInteracting);
  return reply | 0x10000;
}

// A unit label's text changed: its axis's scale shows the new unit
// (converted from the text it had before the edit), the label is shown and
// the scale laid out again.
int32 UnitLabelChanged(OHeap heap, int32 graph, int32 label) {
  const int32 id = Hd(heap, label)->partID, order = Hd(heap, label)->partOrder;
  std::string previous;
  // The old text was put aside by the hit test, since the label already holds the new one by now.
  // Without it the conversion is asked for with a null previous unit.
  const bool had = LastUnitLabel(static_cast<int16>(id), static_cast<int16>(order), &previous);
  if (GraphApplyUnitToScale(heap, graph, id, order, label, had ? previous.c_str() : nullptr) == mFullErr) return 16;
  // Forgotten only after the unit was applied, so a failure through lack of memory keeps the old
  // text.
  ForgetLastUnitLabel();
  Hd(heap, label)->flags &= ~kObjFlagHidden;
  const int32 scale = id == kPartXUnitLabel   ? ObjFindPart(heap, graph, kPartXScale, 0)
                      : id == kPartYUnitLabel ? ObjFindPart(heap, graph, kPartYScale, 0)
                                              : ObjFindPart(heap, graph, kPartZScale, 0);
  if (scale) {
    Inval(heap, scale);
    ScaleRecalcBounds(heap, scale);
    Inval(heap, scale);
  }
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, graph), kMsgSetBounds)) ObjSendSetBounds(heap, graph, nullptr, 0);
  return 0x80;
}

int32 PartDoit(OHeap heap, int32 graph, ObjArg action, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const int32 part = (s && s->link == kParts) ? ObjListEntry(heap, kx::panel::Parts(heap, graph), s->index) : 0;
  const int32 id = HasHdr(heap, part) ? Hd(heap, part)->partID : 0;
  // The class acts first. Its reply bits, joined by those of the button and scroll bar calls,
  // decide which follow-up work below is needed.
  int32 r = ClassDoit(kClassDataDisplayObject, heap, graph, action, step, param);
  if (!p || !id) return r;
  const int32 act = action.Int();
  if (act == 14 && p->phase == kTrackPress) {
    // Two ranges of part numbers cover the palette's buttons, so the order of those constants
    // matters here.
    if ((id >= kPartXAutoButton && id <= kPartYLockButton) || (id >= kPartPanButton && id <= kPartYFormatButton))
      r |= ButtonPress(heap, graph, id, p);
  }
  if (act == 14 && p->phase == kTrackRelease && (id == kPartXAutoButton || id == kPartYAutoButton)) {
    // The autoscale button scales its axis once while held.
    Inval(heap, part);
    if (kx::UndoBackupObj(heap, graph)) return 16;
    Flags(heap, graph) = gSavedAutoFlags & ~static_cast<uInt32>(kGraphFlagInteracting);
  }
  if (act == 14 && id == kPartChartScrollBar) r |= ScrollBarTrack(heap, graph, part, p);
  if ((r & 0x40) && id >= kPartXUnitLabel && id <= kPartZUnitLabel) r |= UnitLabelChanged(heap, graph, part);
  // The 0x100 bit reports a colour change, as it does in GridDoit and LegendDoit. The legend is
  // redrawn along with the graph.
  if (id == kPartPlotArea && (r & 0x100)) {
    if (kx::UndoBackupObj(heap, graph)) return 16;
    Flags(heap, graph) |= kGraphFlagRedraw;
    Inval(heap, ObjFindPart(heap, graph, kPartLegend, 0));
    CursorPaletteInvalColors(heap, graph);
  }
  if (id == kPartLegend && (r & 0x80)) {
    // More rows fit: the plot list grows (never shrinks).
    const int32 rows = GraphVisibleLegendRows(heap, graph);
    // A nonzero result from the resize is a failure. The new plots start at the old count, which
    // is why that count is passed along.
    if (rows > PlotCount(heap, graph) && GraphResizePlots(heap, graph, rows, PlotCount(heap, graph), 1)) {
      DBMgErr(__FILE__, __LINE__, mFullErr, "the plots of a resized legend");
      return 16;
    }
  }
  // The plots are drawn against the scales, so a changed X or Y scale means painting them again at
  // once.
  if ((r & 0x200) || ((r & 0x80) && (id == kPartXScale || id == kPartYScale))) PaintNow(heap, graph);
  return r;
}

}  // namespace

// Applies one legend menu choice to plot r. The plot is checked before the backup, so a bad index
// leaves no undo entry, and fetched again after it before anything is written.
int32 GraphLegendChoice(OHeap heap, int32 graph, int32 r, int32 menu, int32 item, const uInt32 colours[2]) {
  if (!PlotOf(heap, graph, r)) return 0;
  if (GraphBackUp(heap, graph, kBackupPlotAttrs, r)) return 16;
  PlotData *p = PlotOf(heap, graph, r);
  const int16 v = static_cast<int16>(item - 1);
  switch (menu) {
    case kMenuPointStyle: p->pointStyle = v; break;
    case kMenuLineStyle: p->lineStyle = v; break;
    case kMenuInterp:
      p->interp = v;
      // A plot with neither line nor points would vanish.
      if (v == 0 && p->pointStyle == 0) p->pointStyle = 13;
      break;
    case kMenuColour:
      if (!colours) return 0;
      p->pointColor = static_cast<DColor>(colours[0]), p->color = static_cast<DColor>(colours[1]);
      break;
    case kMenuLineWidth: p->width = v; break;
    case kMenuCommonStyle: PlotSetStyleFromMenu(p, item - 1, kMenuCommonPlotStyles); break;
    // Undoes the shift made in LegendMenu: item 7 gives style 4, and items 1 to 3 give 0.
    case kMenuBarStyle: PlotSetStyleFromMenu(p, std::max(0, item - 3), kMenuBarPlotStyles); break;
    // Items 1 to 4 are the fixed baselines, 0 to 3. Item 5 is the separator, so the plot entries
    // drop by 2 and item 6 becomes 4, the first plot.
    case kMenuFillBase: PlotSetStyleFromMenu(p, item <= 4 ? item - 1 : item - 2, kMenuFillTo); break;
    case kMenuXScales: p->xScale = v; break;
    case kMenuYScales: p->yScale = v; break;
    default: return 0;
  }
  Inval(heap, ObjFindPart(heap, graph, kPartLegend, 0));
  if (menu != kMenuColour) {
    Inval(heap, graph);
    Flags(heap, graph) |= kGraphFlagRedraw;
  }
  return 0x10000;
}

int32 StdGraphODoitMethod(OHeap heap, int32 graph, ObjArg action, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  if (!s || !kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  const ObjPathStep *own = s + 1;
  // The second step tells whether the hit belongs to the graph itself or to a part. This range
  // test needs the four step kinds, from tool to legend, to stay consecutive.
  if (!p || own->kind < kGraphStepTool || own->kind > kGraphStepLegend) return PartDoit(heap, graph, action, step, param);
  const int32 act = action.Int();
  switch (own->kind) {
    case kGraphStepTool:
      return act == 14 ? ToolDoit(heap, graph, own, p) : 0;
    case kGraphStepCursor: {
      if (act != 14) return 0;
      // Unpacks what PlotAreaHit packed: the kind of hit from the high 16 bits, then the cursor
      // number from the low 16.
      CursorTrackRec t{p->phase, p->where, (own->index >> 16) & 0xFFFF, own->index & 0xFFFF};
      return GraphCursorTrack(heap, graph, kCursorTrackMessage, t, 0);
    }
    case kGraphStepGrid:
      return GridDoit(heap, graph, own, act, p);
    case kGraphStepLegend:
      return LegendDoit(heap, graph, own, act, p);
    default:
      return 0;
  }
}

// Puts the graph's methods into the class's slots. It has to run before a graph is sent these
// messages, or they will not arrive here.
void RegisterGraphActions() {
  ObjSetMethod<kMsgHitTest>(kClassGraphChart, kx::panel::G3<StdGraphOHitTestMethod>);
  ObjSetMethod<kMsgDoit>(kClassGraphChart, kx::panel::G3<StdGraphODoitMethod>);
  ObjSetMethod<kMsgPopup>(kClassGraphChart, kx::panel::G1<StdGraphOPopupMethod>);
}
