// The Graph/Chart's pop-up menu: the data-operations, visibility and main
// menu items it adds to a pop-up, the items it carries out, and the items
// of several scales.
#include <algorithm>
#include <cstring>
#include <string>

#include "kxcharts.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxcursorpal.h"
#include "kxcursors.h"
#include "kxgraphact.h"
#include "kxgraphdraw.h"
#include "kxgraphneighbours.h"
#include "kxgraphsup.h"
#include "kxgraphzoom.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxplotdata.h"
#include "kxplotpaint.h"
#include "kxpopup.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxsettings.h"
#include "listmenu.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

using kx::panel::HasHdr;

// Build hands these numbers to MenuAddItem, and Execute compares r->item with them, so both sides
// must use the same value for an item.
enum : int32 {
  kItemScrollBar = 21, kItemDigital = 28, kItemUpdateMode = 105, kItemXScale = 107, kItemYScale = 108,
  kItemLegend = 119, kItemPalette = 127, kItemHistory = 138, kItemXAuto = 150, kItemYAuto = 151, kItemZAuto = 152,
  kItemZScale = 153, kItemClearGraph = 155, kItemClearChart = 156, kItemTranspose = 157, kItemSmooth = 158,
  kItemUnitLabels = 173, kItemInterpColours = 184, kItemStack = 185, kItemOverlay = 186, kItemCursorDisplay = 187,
  kItemShow = 190, kItemXLoose = 203, kItemYLoose = 204, kItemColourTable = 210, kItemZLoose = 222,
  kItemScaleLegend = 300, kItemSwapSides = 301, kItemAddScale = 302, kItemRemoveScale = 303
};
// Menus looked up by number through PopupMenuOf. For kMenuGraphType the chosen item is a position
// from 1 to 3 and not one of the item numbers above, so Execute tests the menu before it looks at
// the item.
enum : int32 {
  kMenuGraphType = 43, kMenuXScaleItems = 67, kMenuYScaleItems = 68, kMenuZScaleItems = 78, kMenuShowItems = 82
};
enum : int32 { kPartDigitals = 8001, kPartScaleLegend = 8015, kPartUnitX = 71, kPartUnitY = 72, kPartUnitZ = 73 };
constexpr uInt32 kScaleLoose = 0x40000000;

GraphRec *G(OHeap heap, int32 graph) { return kx::ObjRec<GraphRec>(heap, graph); }
ObjPartHeader *Hd(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// Gives a reference into the part's own header, so assigning to it changes the flags in place. Use
// it within one expression and call it again after a backup instead of keeping it.
uInt32 &Flags(OHeap heap, int32 obj) { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(heap, obj)->flags); }
// An object of 0 counts as not shown, so the result of ObjFindPart can be passed without a check.
bool Shown(OHeap heap, int32 obj) { return obj && !(Hd(heap, obj)->flags & kObjFlagHidden); }

// Accepts 0 for a missing part. A class whose slot for the message is the error method is skipped,
// because sending to it would reach that method.
void Inval(OHeap heap, int32 obj) {
  if (!obj) return;
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// Draws the plots at once from the graph's current value. Without a type or a value it draws
// nothing and returns 0, so callers need not check for data first; they ignore the result.
int32 PaintNow(OHeap heap, int32 graph) {
  ConstTDPtr td = nullptr;
  const void *value = GraphCursorValue(heap, graph, &td);
  return td && value ? DrawGraphPlots(heap, graph, td, value, 0) : 0;
}

// Shows or hides a part after its backup; 16 when the backup fails.
int32 Toggle(OHeap heap, int32 part) {
  // A missing part counts as success with nothing done, so callers may pass the result of a failed
  // search.
  if (!part) return 0;
  if (kx::UndoBackupObj(heap, part)) return 16;
  // The part is invalidated on both sides of the flip, so one of the two calls is made while it is
  // visible, whichever way it is switched.
  Inval(heap, part);
  Hd(heap, part)->flags ^= kObjFlagHidden;
  Inval(heap, part);
  return 0;
}

// Appends an item, then sets its check mark and greys it if asked. A returned position of 0 means
// there is no item to mark, and those steps are skipped.
int32 Add(int32 h, Menu m, int32 value, bool checked = false, bool enabled = true) {
  const int32 at = MenuAddItem(h, m, value, -1);
  if (at) {
    MCheckItem(m, at, checked);
    if (!enabled) MDisableItem(m, at);
  }
  return at;
}

// Classifies the graph's data type for GraphCanTranspose. A graph without a type gives 0. The
// classifier receives the address of a copy, so td itself stays as it was for the test.
int32 Layout(OHeap heap, int32 graph) {
  ConstTDPtr td = nullptr;
  GraphCursorValue(heap, graph, &td);
  ConstTDPtr t = td;
  return td ? GraphClassifyDataType(heap, graph, &t) : 0;
}

// The private data of a graph or chart (its first word the plot list).
GraphPrivData *Priv(OHeap heap, int32 graph) { return reinterpret_cast<GraphPrivData *>(GraphPlotList(heap, graph)); }

// Tells whether the Transpose item carries a check mark. Graphs show it by type, 2, 4 and 203
// being the transposed halves of the pairs in Transpose. Charts keep it in bit 1 of their private
// flags, with opposite senses: types 104 to 106 are checked when the bit is set, other charts when
// it is clear. A type 102 chart with the bit clear is checked, and flipping the bit unchecks it.
// The 104 to 106 test must come first, since those types are charts too.
bool TransposeChecked(OHeap heap, int32 graph, int32 type) {
  if (type >= 104 && type <= 106) {
    const GraphPrivData *p = Priv(heap, graph);
    return p && (p->flags & 1);
  }
  if (GraphTypeIsChart(type)) {
    const GraphPrivData *p = Priv(heap, graph);
    return !p || !(p->flags & 1);
  }
  return type == 2 || type == 4 || type == 203;
}

// Adds one scale item with its submenu to the main menu. The auto mark comes from the graph's
// flags, but the loose mark comes from the scale's own flags. If the scale or the submenu is
// missing, nothing is added.
void AddScaleMenu(OHeap heap, int32 graph, Menu main, int32 h, int32 partId, int32 order, int32 item, int32 menuId,
                  int32 autoItem, uInt32 autoBit, int32 looseItem) {
  const int32 scale = ObjFindPart(heap, graph, partId, order);
  if (!scale) return;
  Menu sub = PopupMenuOf(menuId);
  if (!sub) return;
  // The submenu is looked up by number and refilled for each pop-up, so the items of the previous
  // one must go first.
  MDeleteAllItems(sub);
  const int32 at = MenuAddItem(h, main, item, -1);
  MenuAttachSubmenu(main, at, sub);
  Add(h, sub, autoItem, (Flags(heap, graph) & autoBit) != 0);
  // On a chart the loose item is greyed for the X and Y scales and stays available for the Z
  // scale.
  Add(h, sub, looseItem, (static_cast<uInt32>(Hd(heap, scale)->flags) & kScaleLoose) != 0,
      !(GraphTypeIsChart(G(heap, graph)->graphType) && looseItem != kItemZLoose));
}

// Fills the menus for either build phase. In the kPopupBuildRun phase the data menu also holds the
// visibility items and the main menu part is left out; otherwise the data, visibility and main
// menus are filled separately. Marks reflect the state at this moment, so the tests here must
// agree with what Execute does when the item is chosen.
int32 Build(OHeap heap, int32 graph, PopupRequest *r, int32 h) {
  const int32 type = G(heap, graph)->graphType;
  const bool chart = GraphTypeIsChart(type), intensity = GraphTypeIsIntensity(type);
  const bool multi = Settings().enableMultiScales != 0;
  const uInt32 f = Flags(heap, graph);
  Menu show = r->showMenu;
  // In this phase the visibility items go into a submenu of the data menu, and show is redirected
  // to it so that the code below serves both phases.
  if (r->phase == kPopupBuildRun) {
    Menu m82 = PopupMenuOf(kMenuShowItems);
    if (m82) MDeleteAllItems(m82);
    const int32 at = MenuAddItem(h, r->dataMenu, kItemShow, 0);
    MenuAttachSubmenu(r->dataMenu, at, m82);
    show = m82;
  }
  Menu data = r->dataMenu;
  MenuAddSeparator(data, -1);
  Add(h, data, chart ? kItemClearChart : kItemClearGraph);
  Add(h, data, kItemXAuto, (f & kGraphFlagXAuto) != 0);
  Add(h, data, kItemYAuto, (f & kGraphFlagYAuto) != 0);
  if (intensity) {
    const int32 z = ObjFindPart(heap, graph, kPartZScale, 0);
    // With no Z scale the flags read as 0, which leaves the colour table item unchecked and the
    // interpolation item checked, as the latter shows the absence of its bit.
    const uInt32 zf = z ? static_cast<uInt32>(Hd(heap, z)->flags) : 0;
    Add(h, data, kItemZAuto, (f & kGraphFlagZAuto) != 0);
    Add(h, data, kItemColourTable, (zf & kScaleFlagIntensity) != 0);
    Add(h, data, kItemInterpColours, !(zf & kScaleFlagColorSteps));
  }
  if (chart) {
    Menu types = PopupMenuOf(kMenuGraphType);
    const int32 at = MenuAddItem(h, data, kItemUpdateMode, -1);
    MenuAttachSharedSubmenu(h, data, at, types);
    // Positions 1, 2 and 3 are also the modes that SetChartUpdateMode takes, so their order must
    // not change. A chart of type 105, for example, checks position 2, and choosing position 1
    // makes it type 106.
    if (types)
      for (int32 i = 1; i <= 3; ++i)
        MCheckItem(types, i, (i == 1 && (type == 103 || type == 106)) || (i == 2 && (type == 102 || type == 105)) ||
                                 (i == 3 && (type == 101 || type == 104)));
  } else {
    Add(h, data, kItemSmooth, (f & kGraphFlagPixmap) != 0);
  }
  // The visibility menu.
  if (!intensity) Add(h, show, kItemLegend, Shown(heap, ObjFindPart(heap, graph, kPartLegend, 0)));
  if (multi) Add(h, show, kItemScaleLegend, Shown(heap, ObjFindPart(heap, graph, kPartScaleLegend, 0)));
  Add(h, show, kItemPalette, Shown(heap, ObjFindPart(heap, graph, kPartGraphPalette, 0)));
  // Charts of types 104 to 106 get the scroll bar item without the digital display item; graphs
  // that are not charts get the cursor display instead.
  if (chart && !(type >= 104 && type <= 106)) {
    Add(h, show, kItemDigital, Shown(heap, ObjFindPart(heap, graph, kPartDigitals, 0)));
    Add(h, show, kItemScrollBar, Shown(heap, ObjFindPart(heap, graph, kPartChartScrollBar, 0)));
  } else if (chart) {
    Add(h, show, kItemScrollBar, Shown(heap, ObjFindPart(heap, graph, kPartChartScrollBar, 0)));
  } else {
    const int32 display = ObjFindPart(heap, graph, kPartCursorDisplay, 0);
    // Without a cursor display the item is greyed in the kPopupBuildRun phase. In the other build
    // phase it stays enabled, because Execute creates the palette when the part is missing.
    Add(h, show, kItemCursorDisplay, Shown(heap, display), !(r->phase == kPopupBuildRun && !display));
  }
  // The mark follows the scale of order 0, though choosing the item makes ShowScales go through
  // the scales of that axis.
  const int32 scaleItems[][2] = {{kItemXScale, kPartXScale}, {kItemYScale, kPartYScale}, {kItemZScale, kPartZScale}};
  for (const auto &si : scaleItems)
    if (const int32 s = ObjFindPart(heap, graph, si[1], 0)) Add(h, show, si[0], Shown(heap, s));
  {
    const int32 u[3] = {ObjFindPart(heap, graph, kPartUnitX, 0), ObjFindPart(heap, graph, kPartUnitY, 0),
                        ObjFindPart(heap, graph, kPartUnitZ, 0)};
    // The item is enabled if one of the three labels exists and checked if one is shown. A click
    // on a checked item therefore hides, which is how Execute treats a mixed state.
    const bool any = u[0] || u[1] || u[2];
    const bool shown = Shown(heap, u[0]) || Shown(heap, u[1]) || Shown(heap, u[2]);
    Add(h, show, kItemUnitLabels, shown, any);
  }
  if (r->phase == kPopupBuildRun) return 0;
  // The main menu.
  Menu main = r->popMenu;
  MenuAddSeparator(main, -1);
  AddScaleMenu(heap, graph, main, h, kPartXScale, 0, kItemXScale, kMenuXScaleItems, kItemXAuto, kGraphFlagXAuto,
               kItemXLoose);
  AddScaleMenu(heap, graph, main, h, kPartYScale, 0, kItemYScale, kMenuYScaleItems, kItemYAuto, kGraphFlagYAuto,
               kItemYLoose);
  AddScaleMenu(heap, graph, main, h, kPartZScale, 0, kItemZScale, kMenuZScaleItems, kItemZAuto, kGraphFlagZAuto,
               kItemZLoose);
  if ((type >= 1 && type <= 4) || type == 202 || type == 203 || chart) {
    // The layout decides whether transposing is possible. When it is not, the item is greyed and
    // also loses its check mark, whatever the type or flag says.
    const bool can = GraphCanTranspose(Layout(heap, graph)) != 0;
    Add(h, main, kItemTranspose, can && TransposeChecked(heap, graph, type), can);
  }
  if (type > 100 && !(type >= 104 && type <= 106)) {
    if (!(f & kGraphFlagStacked)) {
      Add(h, main, kItemStack);
    } else {
      // Going back to one shared area needs elements whose units agree. The type is tested here as
      // well because ClusterElemsAlike answers 1 for a null type, which would enable the item on a
      // graph without data.
      ConstTDPtr td = nullptr;
      GraphCursorValue(heap, graph, &td);
      Add(h, main, kItemOverlay, false, td && ClusterElemsAlike(td));
    }
  }
  if (type > 100) Add(h, main, kItemHistory);
  // Several scales: the items of a scale clicked.
  if (multi && (r->partID == kPartXScale || r->partID == kPartYScale)) {
    // The last scale of an axis may not be removed, so the count for the clicked axis must be
    // above 1. ScaleItem repeats this test when the item is carried out.
    int32 nx = 0, ny = 0;
    CountGraphScales(heap, graph, &nx, &ny);
    // Moving a scale needs the layout's offset, which only automatic
    // scale layout gives.
    Add(h, main, kItemSwapSides, false, Settings().enableAutoScales != 0);
    Add(h, main, kItemAddScale);
    Add(h, main, kItemRemoveScale, false, (r->partID == kPartXScale ? nx : ny) > 1);
  }
  return 0;
}

// ---- Carrying out ----

int32 ShowScales(OHeap heap, int32 graph, int32 partId, PopupRequest *r) {
  int32 scales[64];
  const int32 n = GraphPartsOf(heap, graph, partId, scales, 64);
  const bool chart = GraphTypeIsChart(G(heap, graph)->graphType);
  // Each scale is flipped from its own state, so a mixed set is swapped rather than made uniform.
  // With two Y scales, one shown and one hidden, a click leaves the first hidden and the second
  // shown.
  for (int32 i = 0; i < n; ++i) {
    const int32 s = scales[i];
    int32 style = 0;
    ScaleStyle(heap, s, &style, nullptr, nullptr);
    if (kx::UndoBackupObj(heap, s)) return 16;
    // Style 6 is treated as hidden in the same way as the flag. Such a scale needs both its flag
    // cleared and a new style before it shows.
    if (style == 6 || (Hd(heap, s)->flags & kObjFlagHidden)) {
      Hd(heap, s)->flags &= ~kObjFlagHidden;
      ScaleStyle(heap, s, &style, nullptr, nullptr);
      if (style == 6) {
        // Style 6 would keep the scale from view, so it is replaced by 2 for the X scale of a
        // chart and by 1 in the other cases.
        const int32 to = (chart && partId == kPartXScale) ? 2 : 1;
        Bool32 ok = 0;
        ScaleStyle(heap, s, nullptr, &to, &ok);
      }
      ScaleRecalcBounds(heap, s);
      Inval(heap, s);
    } else {
      // Hiding goes in the reverse order of showing: the scale is measured and invalidated while
      // it is still visible, and then the flag is set.
      ScaleRecalcBounds(heap, s);
      Inval(heap, s);
      Hd(heap, s)->flags |= kObjFlagHidden;
    }
    // The request is left naming the last scale handled. With no scales it keeps what it held.
    r->partID = partId, r->partOrder = Hd(heap, s)->partOrder;
  }
  return 0x80;
}

// Flips one bit of the graph's flags. The backup comes first, so on failure the flag has not
// changed and the caller can return 16 at once.
int32 ToggleFlag(OHeap heap, int32 graph, uInt32 bit) {
  if (kx::UndoBackupObj(heap, graph)) return 16;
  Flags(heap, graph) ^= bit;
  return 0;
}

// A graph is transposed by swapping its type for the other of its pair. A chart keeps its type:
// its private flag bit is flipped and its data are cleared.
int32 Transpose(OHeap heap, int32 graph) {
  const int32 type = G(heap, graph)->graphType;
  if (!GraphTypeIsChart(type)) {
    if (kx::UndoBackupObj(heap, graph)) return 16;
    // 202 and 203 are each other's transposed forms.
    static const int16 kSwap[][2] = {{1, 2}, {2, 1}, {3, 4}, {4, 3}, {202, 203}, {203, 202}};
    // The comparison uses the type read on entry, so a graph changed from 1 to 2 cannot be turned
    // back by the next row. A type outside the table is left alone.
    for (const auto &sw : kSwap)
      if (type == sw[0]) {
        G(heap, graph)->graphType = sw[1];
        break;
      }
    PaintNow(heap, graph);
    return 0x10000;
  }
  // For a chart, this backup covers the graph flags kind. With no hook installed GraphBackUp
  // reports success, and the flip goes ahead without a backup.
  if (GraphBackUp(heap, graph, kBackupGraphFlags, 0)) return 16;
  if (GraphPrivData *p = Priv(heap, graph)) p->flags ^= 1;
  ConstTDPtr td = nullptr;
  void *value = const_cast<void *>(GraphCursorValue(heap, graph, &td));
  ClearGraphData(heap, graph, td, value);
  return 0x10000;
}

// Carries out an item on the clicked scale, which is named by the request's part id and order. The
// reply is 0 if that scale does not exist, 16 if a step fails, and 0x10080 on success.
int32 ScaleItem(OHeap heap, int32 graph, PopupRequest *r) {
  const int32 id = r->partID, order = r->partOrder;
  const int32 scale = ObjFindPart(heap, graph, id, order);
  if (!scale) return 0;
  switch (r->item) {
    case kItemSwapSides: {
      // Each inner part mirrored within the scale's bounds.
      const Rect b = Hd(heap, scale)->bounds;
      Inval(heap, scale);
      const int32 list = kx::ObjRec<GrouperObjectRec>(heap, scale)->partsList;
      for (int32 i = 0, n = list ? ObjListCount(heap, list) : 0; i < n; ++i) {
        const int32 part = ObjListEntry(heap, list, i);
        if (!HasHdr(heap, part)) continue;
        Rect &pb = Hd(heap, part)->bounds;
        if (id == kPartYScale) {
          // Adding the same amount to both edges keeps the part's width and mirrors its place. In
          // a scale from 10 to 50, a part from 12 to 20 gives d = 60 - 32 = 28 and moves to 40 to
          // 48, so its gap of 2 changes sides. Scales other than Y are mirrored vertically in the
          // same way.
          const int32 d = (b.left + b.right) - (pb.left + pb.right);
          pb.left = static_cast<int16>(pb.left + d), pb.right = static_cast<int16>(pb.right + d);
        } else {
          const int32 d = (b.top + b.bottom) - (pb.top + pb.bottom);
          pb.top = static_cast<int16>(pb.top + d), pb.bottom = static_cast<int16>(pb.bottom + d);
        }
      }
      // The inner parts have moved, so the scale's bounds are worked out again before the second
      // invalidation.
      ScaleRecalcBounds(heap, scale);
      Inval(heap, scale);
      return 0x10080;
    }
    case kItemAddScale: {
      // The higher orders move up first to free order + 1 for the copy. Adding after order 0 among
      // 0, 1 and 2 turns 1 and 2 into 2 and 3, and the copy becomes 1. Plots that used the moved
      // scales are renumbered with them.
      if (const int32 e = GraphShiftScaleOrders(heap, graph, id, order + 1, 1)) return e;
      if (!ObjDuplicatePart(heap, graph, id, order, order + 1, ObjArg{}, 0)) return 16;
      return 0x10080;
    }
    case kItemRemoveScale: {
      int32 nx = 0, ny = 0;
      CountGraphScales(heap, graph, &nx, &ny);
      if ((id == kPartXScale ? nx : ny) <= 1) return 0;
      // Deleting comes before the shift. If the higher scales moved down first, one of them would
      // share the order of the scale to be removed, and a search by order could not tell them
      // apart.
      ObjDeletePart(heap, graph, id, order, 0);
      if (const int32 e = GraphShiftScaleOrders(heap, graph, id, order + 1, -1)) return e;
      return 0x10080;
    }
    default:
      return 0;
  }
}

// Carries out the chosen item and returns the reply for the caller. Bit 0x10 in a reply marks a
// failed step; a plain 0 means nothing was done. Changes go through a backup before they are made,
// by way of Toggle, ToggleFlag, ShowScales and the other helpers or directly in the case.
int32 Execute(OHeap heap, int32 graph, PopupRequest *r) {
  const int32 type = G(heap, graph)->graphType;
  int32 reply = 0;
  if (r->menuID == kMenuGraphType) {
    reply = SetChartUpdateMode(heap, graph, r->item, 0);
    // Choosing the present mode also returns the chart to offset 0, although SetChartUpdateMode
    // itself leaves early when the type stays the same.
    G(heap, graph)->scrollOffset = 0;
  } else {
    switch (r->item) {
      case kItemScrollBar:
      case kItemDigital:
      case kItemLegend:
      case kItemCursorDisplay:
      case kItemScaleLegend: {
        // The cursor display is the starting choice; the tests below replace it for the other four
        // items.
        int32 id = kPartCursorDisplay;
        if (r->item == kItemScrollBar) id = kPartChartScrollBar;
        if (r->item == kItemDigital) id = kPartDigitals;
        if (r->item == kItemLegend) id = kPartLegend;
        if (r->item == kItemScaleLegend) id = kPartScaleLegend;
        int32 part = ObjFindPart(heap, graph, id, 0);
        if (!part && id == kPartCursorDisplay) {
          if (GraphCreateCursorPalette(heap, graph)) return 16;
          part = ObjFindPart(heap, graph, id, 0);
          // A newly created palette is marked hidden so that the Toggle below makes it visible
          // instead of hiding it at once.
          if (part) Hd(heap, part)->flags |= kObjFlagHidden;
        }
        if (const int32 e = Toggle(heap, part)) return e;
        if (id == kPartCursorDisplay)
          if (const int32 mover = ObjFindPart(heap, graph, kPartCursorMover, 0)) {
            // The mover follows the cursor display. It is toggled when the two differ, so a mover
            // that already agrees is not flipped out of step.
            if (Shown(heap, mover) != Shown(heap, part))
              if (const int32 e = Toggle(heap, mover)) return e;
          }
        reply = r->item == kItemScaleLegend ? 0x10000 : 0x80;
        break;
      }
      case kItemXScale: reply = ShowScales(heap, graph, kPartXScale, r); break;
      case kItemYScale: reply = ShowScales(heap, graph, kPartYScale, r); break;
      case kItemZScale: reply = ShowScales(heap, graph, kPartZScale, r); break;
      case kItemPalette: {
        // ShowGraphTools takes the wanted state and not a toggle, so the opposite of the palette's
        // present state is passed.
        const int32 show = Shown(heap, ObjFindPart(heap, graph, kPartGraphPalette, 0)) ? 0 : 1;
        reply = ShowGraphTools(heap, graph, &show);
        break;
      }
      case kItemXAuto:
      case kItemYAuto: {
        const uInt32 bit = r->item == kItemXAuto ? kGraphFlagXAuto : kGraphFlagYAuto;
        if (ToggleFlag(heap, graph, bit)) return 16;
        // Parts 34 and 36 go with the X axis, 35 and 37 with Y. All four are among the tools that
        // ShowGraphTools shows and hides.
        Inval(heap, ObjFindPart(heap, graph, r->item == kItemXAuto ? 34 : 35, 0));
        Inval(heap, ObjFindPart(heap, graph, r->item == kItemXAuto ? 36 : 37, 0));
        // Plots are drawn again when the flag has just been turned on; turning it off leaves the
        // picture as it stands.
        if (Flags(heap, graph) & bit) PaintNow(heap, graph);
        reply = 0x10000;
        break;
      }
      case kItemZAuto:
        if (ToggleFlag(heap, graph, kGraphFlagZAuto)) return 16;
        if (Flags(heap, graph) & kGraphFlagZAuto) PaintNow(heap, graph);
        reply = 0x10000;
        break;
      case kItemClearGraph:
      case kItemClearChart: {
        ConstTDPtr td = nullptr;
        void *value = const_cast<void *>(GraphCursorValue(heap, graph, &td));
        reply = ClearGraphData(heap, graph, td, value) | 0x10000;
        break;
      }
      case kItemTranspose: reply = Transpose(heap, graph); break;
      case kItemSmooth:
        if (ToggleFlag(heap, graph, kGraphFlagPixmap)) return 16;
        reply = 0x10000;
        break;
      case kItemUnitLabels: {
        const int32 u[3] = {ObjFindPart(heap, graph, kPartUnitX, 0), ObjFindPart(heap, graph, kPartUnitY, 0),
                            ObjFindPart(heap, graph, kPartUnitZ, 0)};
        // If one label is shown, the click hides those that are visible; if none is, it shows all
        // that exist. With X shown and Y hidden, allHidden is false, so X is toggled and Y is left
        // alone.
        const bool allHidden = !Shown(heap, u[0]) && !Shown(heap, u[1]) && !Shown(heap, u[2]);
        for (int32 part : u)
          if (part && Shown(heap, part) != allHidden)
            if (const int32 e = Toggle(heap, part)) return e;
        reply = 0x80;
        break;
      }
      case kItemInterpColours:
      case kItemColourTable: {
        const int32 z = ObjFindPart(heap, graph, kPartZScale, 0);
        if (!z) return 0;
        if (kx::UndoBackupObj(heap, z)) return 16;
        // Both switches live in the Z scale's flags, so the scale is what was backed up. The graph
        // gets the redraw flag separately because its plots use that scale.
        Hd(heap, z)->flags ^= r->item == kItemInterpColours ? kScaleFlagColorSteps : kScaleFlagIntensity;
        Flags(heap, graph) |= kGraphFlagRedraw;
        Inval(heap, z);
        PaintNow(heap, graph);
        reply = 0x10000;
        break;
      }
      case kItemStack:
      case kItemOverlay: {
        const bool stack = r->item == kItemStack;
        if (stack && PlotClearFillToPlot(heap, graph, 98)) return 16;
        if (kx::UndoBackupObj(heap, graph)) return 16;
        if (stack) Flags(heap, graph) |= kGraphFlagStacked;
        else Flags(heap, graph) &= ~static_cast<uInt32>(kGraphFlagStacked);
        Flags(heap, graph) |= kGraphFlagRedraw;
        // Stacking passes 0, which gives each plot its own strip as far as there are strips.
        // Overlaying passes -1, which moves plots only if they name a strip that does not exist.
        if (AssignPlotsToStrips(heap, graph, stack ? 0 : -1)) return 16;
        Inval(heap, graph);
        reply = 0x10000;
        break;
      }
      case kItemXLoose:
      case kItemYLoose:
      case kItemZLoose: {
        const int32 id = r->item == kItemXLoose ? kPartXScale : r->item == kItemYLoose ? kPartYScale : kPartZScale;
        int32 scales[64];
        // For Y the loose bit flips on each scale found; for X and Z it flips on the scale of
        // order 0, which may be missing and is then skipped.
        const int32 n = id == kPartYScale ? GraphPartsOf(heap, graph, id, scales, 64) : 1;
        if (id != kPartYScale) scales[0] = ObjFindPart(heap, graph, id, 0);
        for (int32 i = 0; i < n; ++i) {
          if (!scales[i]) continue;
          if (kx::UndoBackupObj(heap, scales[i])) return 16;
          Hd(heap, scales[i])->flags ^= static_cast<int32>(kScaleLoose);
        }
        const uInt32 autoBit = id == kPartXScale ? kGraphFlagXAuto : id == kPartYScale ? kGraphFlagYAuto : kGraphFlagZAuto;
        // The loose bit matters to the picture at once when the axis scales automatically, so
        // plots are drawn now in that case.
        if (Flags(heap, graph) & autoBit) PaintNow(heap, graph);
        reply = 0x10000;
        break;
      }
      case kItemSwapSides:
      case kItemAddScale:
      case kItemRemoveScale:
        // The setting is tested again here, so an item of several scales does nothing if the
        // setting is off by the time it is chosen.
        if (!Settings().enableMultiScales) return 0;
        reply = ScaleItem(heap, graph, r);
        break;
      default:
        return 0;
    }
  }
  (void)type;
  // A failed reply leaves before the document is marked as modified. Choices made in the
  // kPopupDoRun phase do not mark it either.
  if (reply & 0x10) return reply;
  if (r->phase != kPopupDoRun) kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
  return reply;
}

}  // namespace

// Entry point for both building and carrying out. The parent class goes first, and a nonzero reply
// from it ends the request. Each level that takes part counts handler up by one, and menu items
// are added under the resulting number. When an item is carried out, the level whose count lands
// on 0 acts: a handler of -1 after the parent becomes 0 here and reaches Execute.
int32 StdGraphOPopupMethod(OHeap heap, int32 graph, ObjArg request) {
  PopupRequest *r = request.Ptr<PopupRequest>();
  if (!r) return 0;
  if (!gRelayTypeDef)
    if (const int32 reply = StdDDOOPopup(heap, graph, request)) return reply;
  // The count goes up before the checks below, so this level takes its number even when it adds
  // nothing.
  const int32 h = ++r->handler;
  if (gRelayTypeDef || !kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))) return 0;
  if (PopupIsBuild(r->phase)) return Build(heap, graph, r, h);
  return h == 0 ? Execute(heap, graph, r) : 0;
}

// Moves the orders of one axis's scales from a given order upwards by delta, then moves the scale
// numbers held in the plots by the same amount, so plots stay with their scales. With from 1 and
// delta 1, scales 1 and 2 become 2 and 3, and a plot on scale 2 is set to 3. A failed backup stops
// the work and returns 16.
int32 GraphShiftScaleOrders(OHeap heap, int32 graph, int32 partId, int32 from, int32 delta) {
  int32 scales[64];
  const int32 n = GraphPartsOf(heap, graph, partId, scales, 64);
  for (int32 i = 0; i < n; ++i) {
    if (Hd(heap, scales[i])->partOrder < from) continue;
    if (kx::UndoBackupObj(heap, scales[i])) return 16;
    Hd(heap, scales[i])->partOrder = static_cast<int16>(Hd(heap, scales[i])->partOrder + delta);
  }
  // The loop has no count of its own; it ends at the first index for which PlotListEntry gives no
  // plot.
  for (int32 i = 0;; ++i) {
    UHandle *list = GraphPlotList(heap, graph);
    PlotData *p = list ? PlotListEntry(*list, i) : nullptr;
    if (!p) break;
    int16 &ref = partId == kPartXScale ? p->xScale : p->yScale;
    if ((partId != kPartXScale && partId != kPartYScale) || ref < from) continue;
    if (GraphBackUp(heap, graph, kBackupPlotAttrs, i)) return 16;
    // The list and the entry are fetched again after the backup, since pointers taken before it
    // may no longer hold. That is why ref is not written through.
    list = GraphPlotList(heap, graph);
    p = PlotListEntry(*list, i);
    int16 &again = partId == kPartXScale ? p->xScale : p->yScale;
    again = static_cast<int16>(again + delta);
  }
  return 0;
}

// Refills a menu with the scales of one axis and hangs it under an item of the plot style menu.
// The checked argument is a scale's order, not a position in the menu.
void GraphBuildScaleMenu(OHeap heap, int32 graph, int32 partId, Menu menu, int32 item, int32 checked) {
  if (!menu) return;
  MDeleteAllItems(menu);
  int32 scales[64];
  const int32 n = GraphPartsOf(heap, graph, partId, scales, 64);
  for (int32 i = 0; i < n; ++i) {
    std::string text;
    const int32 label = ObjFindPart(heap, scales[i], kPartLabel, 0);
    if (TRec te = label ? kx::panel::TextRecOf(heap, label) : nullptr) {
      if (LStrHandle t = TGetText(te)) text.assign(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>(std::min((*t)->cnt, 253)));
    }
    // A scale with no label, or with an empty one, is listed by its order, such as "(2)".
    if (text.empty()) text = "(" + std::to_string(Hd(heap, scales[i])->partOrder) + ")";
    uInt8 p[256];
    // The name is passed as a length byte followed by the characters. The limit of 253 fits that
    // byte and leaves room in the 256-byte buffer.
    p[0] = static_cast<uInt8>(std::min<size_t>(text.size(), 253));
    std::memcpy(p + 1, text.data(), p[0]);
    MInsertItem(menu, p, nullptr, 0, nullptr, 0, MCountItems(menu), 0);
    if (Hd(heap, scales[i])->partOrder == checked) MCheckItem(menu, MCountItems(menu), 1);
  }
  if (Menu style = PopupMenuOf(kMenuPlotStyle)) MSetItemSubmenu(style, item, menu);
}
