// What the controls and graphs need from subsystems not built yet, in one
// table (the scale layout, the scale object's markers and its undo backup,
// later the tools, resize, help, undo, diagram and compiler services), the
// report of a consistency failure that data can reach, and the wiring that
// hands the scale mapping to the layers below.
#pragma once

#include "hooktable.h"

#include "mgobjheap.h"
#include "mgtypes.h"

struct ScaleData;
struct AttrGroup;
struct DDOAttrCallRec;

struct CtrlNeighbours {
  // ScaleMaxTicks: how many tick labels fit along the scale (at least 2).
  // Empty: estimated from the scale's length, one label per 24 pixels
  // along a line or per half radian around an arc.
  int32 (*scaleMaxTicks)(OHeap heap, int32 scale, Bool32 rotational) = nullptr;
  // ScaleMarkerValuePtr: the value of the marker a tick index names, null
  // when out of range. Empty: the scale has no markers (null).
  float64 *(*scaleMarkerValuePtr)(OHeap heap, int32 scale, int32 index) = nullptr;
  // ScaleResortMarker: the marker's new tick index after its value changed.
  // Empty: the index as given.
  int32 (*scaleResortMarker)(ScaleData *data, int32 index) = nullptr;
  // The undo backup of the scale's data (kind -1004): 0, or an error when
  // the backup cannot be made. Empty: nothing is recorded (0).
  MgErr (*scaleBackUpData)(OHeap heap, int32 scale, int32 kind) = nullptr;
  // The layout of a scale's ticks and labels after its mapping changed
  // (dynBounds and bounds). Empty: the bounds stay as they are.
  MgErr (*scaleLayout)(OHeap heap, int32 scale) = nullptr;
  // The panel's painters for a scale's drawing: the colour strip (part 69)
  // painted in its values' colours, and a tick label whose item is
  // disabled greyed out as drawn. Empty: the strip is drawn as a plain
  // part, the label as any other.
  int32 (*drawScaleColorStrip)(OHeap heap, int32 scale, int32 strip) = nullptr;
  void (*scaleItemGreyed)(OHeap heap, int32 scale, int32 label) = nullptr;
  // DrawCtlEditPartMark: the control editor's mark on a part of the control
  // being customised. Empty: no control editor.
  void (*drawCtlEditPartMark)(OHeap heap, int32 part) = nullptr;
  // What the attribute groups ask of the panel objects: CreateCaptionFromLabel
  // (the caption, 0 when it cannot be made), MultiLabelShowString, the
  // slide's active-slider routine, HeapCommitKbdFocus and whether the object
  // blinks (ObjIsBlinking). Empty: no caption is made, the multi-label keeps
  // its text, the active slider is stored and the slide invalidated, the
  // focus is left alone, nothing blinks.
  int32 (*createCaptionFromLabel)(OHeap heap, int32 control) = nullptr;
  Bool32 (*multiLabelShowString)(OHeap heap, int32 mlabel, int32 n) = nullptr;
  void (*slideSetActiveThumb)(OHeap heap, int32 slide, int32 n) = nullptr;
  int32 (*heapCommitKbdFocus)(OHeap heap) = nullptr;
  Bool32 (*objIsBlinking)(OHeap heap, int32 obj) = nullptr;
  // BlinkSetOn: starts or stops the control blinking. Empty: the blinking
  // attribute's write changes nothing.
  void (*blinkSetOn)(OHeap heap, int32 obj, Bool32 on) = nullptr;
  // The scale attributes of a slide's scale (part 17; relative index 0 to
  // 11) and the colour-scale attributes of a colour ramp (0 to 15), the
  // graphs' own routines; the datum and result as any group's. Empty: a
  // read leaves the datum, a write changes nothing (0).
  int32 (*scaleAttr)(OHeap heap, int32 obj, int32 scale, int32 index, void *rec) = nullptr;
  int32 (*colorScaleAttr)(OHeap heap, int32 obj, int32 scale, int32 index, void *rec) = nullptr;
  // The window-local position and modifier bits of the mouse event being
  // tracked; false when there is none. Empty: none.
  Bool32 (*trackedMouse)(Point *where, int32 *modifiers) = nullptr;
  // The attribute group a Graph/Chart has after the control attributes
  // (by its graph type), and one read or write of an attribute of it (the
  // record's index relative to the group). Empty: a Graph/Chart has the
  // control attributes alone.
  const AttrGroup *(*graphAttrGroup)(OHeap heap, int32 graph) = nullptr;
  int32 (*graphAttr)(OHeap heap, int32 graph, DDOAttrCallRec *rec) = nullptr;
  // What follows a Graph/Chart's group in its attribute list type (a
  // chart's history), appended to the cluster under *id in listHeap.
  // Empty: the group's template alone.
  MgErr (*graphAttrListTail)(OHeap listHeap, OHeap heap, int32 graph, int32 *id) = nullptr;
  // The cursor group that follows a graph's own group (cursattr, graph
  // types up to 100) and one read or write of it (the record's index
  // relative to the group). Empty: a graph has no cursor attributes.
  const AttrGroup *(*graphCursorGroup)(OHeap heap, int32 graph) = nullptr;
  int32 (*graphCursorAttr)(OHeap heap, int32 graph, DDOAttrCallRec *rec) = nullptr;
  // The undo backup of a listbox's or table's own data before a change
  // (ObjSendBackUpData: kinds -1010 to -1015 and -1021, with the item, row
  // or column it names) and of a control's value (UndoBackupCtlData): 0,
  // or an error when the backup cannot be made. Empty: nothing recorded.
  MgErr (*backUpData)(OHeap heap, int32 obj, int32 kind, int32 index) = nullptr;
  MgErr (*backUpCtlData)(OHeap heap, int32 obj) = nullptr;
  // Key navigation inside a cell edit: the heap's VI closes its open undo
  // transaction and opens a new one of the action. Empty: the transaction
  // goes on.
  void (*restartUndo)(OHeap heap, int32 action) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("scaleMaxTicks", kxplat::kHookOptional, scaleMaxTicks);
    v("scaleMarkerValuePtr", kxplat::kHookOptional, scaleMarkerValuePtr);
    v("scaleResortMarker", kxplat::kHookOptional, scaleResortMarker);
    v("scaleBackUpData", kxplat::kHookOptional, scaleBackUpData);
    v("scaleLayout", kxplat::kHookOptional, scaleLayout);
    v("drawScaleColorStrip", kxplat::kHookOptional, drawScaleColorStrip);
    v("scaleItemGreyed", kxplat::kHookOptional, scaleItemGreyed);
    v("drawCtlEditPartMark", kxplat::kHookOptional, drawCtlEditPartMark);
    v("createCaptionFromLabel", kxplat::kHookOptional, createCaptionFromLabel);
    v("multiLabelShowString", kxplat::kHookOptional, multiLabelShowString);
    v("slideSetActiveThumb", kxplat::kHookOptional, slideSetActiveThumb);
    v("heapCommitKbdFocus", kxplat::kHookOptional, heapCommitKbdFocus);
    v("objIsBlinking", kxplat::kHookOptional, objIsBlinking);
    v("blinkSetOn", kxplat::kHookOptional, blinkSetOn);
    v("scaleAttr", kxplat::kHookOptional, scaleAttr);
    v("colorScaleAttr", kxplat::kHookOptional, colorScaleAttr);
    v("trackedMouse", kxplat::kHookOptional, trackedMouse);
    v("graphAttrGroup", kxplat::kHookOptional, graphAttrGroup);
    v("graphAttr", kxplat::kHookOptional, graphAttr);
    v("graphAttrListTail", kxplat::kHookOptional, graphAttrListTail);
    v("graphCursorGroup", kxplat::kHookOptional, graphCursorGroup);
    v("graphCursorAttr", kxplat::kHookOptional, graphCursorAttr);
    v("backUpData", kxplat::kHookOptional, backUpData);
    v("backUpCtlData", kxplat::kHookOptional, backUpCtlData);
    v("restartUndo", kxplat::kHookOptional, restartUndo);
  }
};
CtrlNeighbours &CtrlHooks();

// A consistency check failed on a value that a file or a data space can
// hold: recorded in the failure log as an assertion with the file and line,
// written as a debug line, and the caller goes on with its neutral path.
// Never shows an alert, never ends the engine.
void CtrlDataFault(const char *file, int32 line, const char *check);

// Hands the scale mapping to the slide display and to the data operations:
// the slide hooks' value-to-pixel, value-to-point and range, the data
// hooks' scale offset, bounds and range.
void InstallControlsWiring();
