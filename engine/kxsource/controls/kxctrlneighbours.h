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
    v("graphAttrGroup", kxplat::kHookOptional, graphAttrGroup);
    v("graphAttr", kxplat::kHookOptional, graphAttr);
    v("graphAttrListTail", kxplat::kHookOptional, graphAttrListTail);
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
