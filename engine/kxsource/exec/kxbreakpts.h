// The engine's debugger: breakpoints on diagram nodes, wires and
// structures, single stepping (step into, over, out), execution
// highlighting (one node's values shown and one element released every
// 300 ms), and the toolbar states and tips that go with them.
//
// Compiled debug code calls SingleNodeExec before each node; a paused
// element waits in its data space's single-step queue until the user steps
// or the highlight timer lets it go.
#pragma once

#include "hooktable.h"

#include <string>

#include "kxdataspace.h"
#include "kxdatatype.h"
#include "mgdraw.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// A data space's debug table: one 4-byte entry per diagram node, by debug
// index. Byte 0 is the highlight state, byte 2 marks a probe, byte 3 the
// flags below. Byte 3 of entry 1 is the data space's own call byte.
enum : uInt8 { kHilitePending = 1, kHiliteExecuted = 2 };
enum : uInt8 {
  kDbgStepMode = 0x01,
  kDbgHilite = 0x02,
  kDbgTmpBreak = 0x04,
  kDbgWireBreak = 0x08,
  kDbgNodeBreak = 0x10,
  kDbgStepInto = 0x40
};
enum : int32 { kDbgEntryBytes = 4, kDbgStateByte = 0, kDbgProbeByte = 2, kDbgFlagsByte = 3 };
// The own call byte's bits: highlight this subVI's calls; the call is shown.
enum : uInt8 { kCallByteHilite = 0x01, kCallByteShown = 0x04 };
// `debugFlags` bits of a data space.
enum : int16 { kDSDebugBlink = 0x08, kDSDebugHiliteCalls = 0x10 };
// VI `state` bits of the debugger.
constexpr uInt32 kVIStatePaused = 0x40, kVIStateStepButtons = 0x200;
// `flags` bit of a VI set to suspend when called.
constexpr uInt32 kVIFlagSuspendWhenCalled = 0x1000;
// Diagram object flag of a breakpoint.
enum : int32 { kDiagObjBreakpoint = 0x2000 };
// User events, the highlight timer and the breakpoint colour.
enum : int32 { kExecUEBreakpoint = 14, kExecUEHilite = 21 };
enum : int32 { kHiliteTimerId = 4, kHiliteTimerMs = 300 };
constexpr uInt32 kBreakpointColour = 0xFF0000;
// Pixels between a node's own outline and its breakpoint frame.
constexpr int32 kBreakpointFrameMargin = 3;
// Call flag of a subVI node's parameter table: the callee starts paused.
constexpr uInt32 kCallStartPaused = 0x800000;

// Node kinds the debugger tells apart (the diagram's classes).
enum DebugNodeKind : int32 {
  kNodePlain = 0,
  kNodeForLoop,
  kNodeWhileLoop,
  kNodeSequence,
  kNodeSelect,
  kNodeFormulaBox,
  kNodeSubVI,
  kNodeCallByRef,
  kNodeTermRefresh  // classes 32, 33, 41, 44: their input terminals are redrawn
};

// Glyphs drawn on subVI nodes.
enum : int32 {
  kGlyphHoldsSubVI = 7021,
  kGlyphPausedWindow = 7022,
  kGlyphSubVIPaused = 7023,
  kGlyphSuspendWhenCalled = 7024,
  kGlyphSuspended = 7025,
  kGlyphCallerWaits = 7026
};

// What the debugger needs from the diagram objects, the VI windows, the
// drawing platform and the menus. Empty hooks give the neutral answer named
// beside them.
struct BreakpointNeighbours {
  // ---- Diagram objects ----
  int32 (*topDiagram)(OHeap bd) = nullptr;                  // 0: none
  int32 (*diagramNodes)(OHeap bd, int32 diagram) = nullptr; // object list of its nodes; 0 none
  int32 (*diagramBase)(OHeap bd, int32 diagram) = nullptr;  // base debug index; -1 none (empty: -1)
  int32 (*diagramOwner)(OHeap bd, int32 diagram) = nullptr; // structure owning it; 0 top level
  int32 (*nodeDiagram)(OHeap bd, int32 node) = nullptr;     // the diagram holding the node
  int32 (*structDiagrams)(OHeap bd, int32 node) = nullptr;  // object list of its diagrams; 0 none
  int32 (*nodeKind)(OHeap bd, int32 node) = nullptr;        // DebugNodeKind; empty: plain
  // The wires a node drives (its terminals drive them), at most max.
  int32 (*nodeOutputWires)(OHeap bd, int32 node, int32 *wires, int32 max) = nullptr;
  int32 (*wireSourceNode)(OHeap bd, int32 wire) = nullptr;
  int32 (*wireValueIndex)(OHeap bd, int32 wire) = nullptr;  // -1: the wire has none
  ConstTDPtr (*wireType)(OHeap bd, int32 wire) = nullptr;
  Point (*wireHotPoint)(OHeap bd, int32 wire) = nullptr;    // its driving terminal's hot point
  int32 (*wireWidth)(OHeap bd, int32 wire) = nullptr;       // WireStyleWidth
  // WTPointAtDistance: 1 when the distance lies on some branch.
  int32 (*wirePointAtDistance)(OHeap bd, int32 wire, int32 distance, int32 mode, int32 width) = nullptr;
  void (*wireInvalSegments)(OHeap bd, int32 wire, int32 width) = nullptr;
  void (*invalInputTerminals)(OHeap bd, int32 node) = nullptr;
  void (*setStructVisibleFrame)(OHeap bd, int32 structure, int32 diagram) = nullptr;
  // ExecNodeFrameRect; *border false for objects that take no border.
  Rect (*nodeFrameRect)(OHeap bd, int32 node, Bool32 *border) = nullptr;
  // The caller's data-space offset holding the clone a subVI node calls; 0 none.
  int32 (*nodeCloneSlot)(OHeap bd, int32 node) = nullptr;
  // Sets kCallStartPaused in a subVI node's parameter table.
  void (*setCallStartPaused)(OHeap bd, int32 node) = nullptr;
  // The VI a subVI node calls, and whether it can be stepped into.
  UHandle (*nodeCallee)(OHeap bd, int32 node) = nullptr;
  // The node's kind name and label for the tips.
  void (*nodeNames)(OHeap bd, int32 node, char *kind, char *label, int32 size) = nullptr;

  // ---- Windows and drawing ----
  Bool32 (*diagramAvailable)(UHandle vi) = nullptr;   // empty: yes
  Bool32 (*diagramWindowOpen)(UHandle vi) = nullptr;  // empty: no
  void (*invalRect)(OHeap bd, const Rect *r) = nullptr;  // null rect: the content area
  void (*updateWindow)(OHeap bd) = nullptr;
  void (*invertFrame)(OHeap bd, const Rect *r, Bool32 border) = nullptr;
  // Empty: ExecDrawValueBox into the current port.
  void (*drawValueBox)(OHeap bd, Point at, const char *text, uInt32 colour) = nullptr;
  void (*paintDot)(OHeap bd, int32 wire, int32 distance, int32 width) = nullptr;
  void (*selectObject)(UHandle vi, int32 obj) = nullptr;  // HiliteObjInWindow
  void (*openPanel)(UHandle vi) = nullptr;
  void (*diagramToFront)(UHandle vi) = nullptr;
  void (*refreshStepButtons)(UHandle vi) = nullptr;
  void (*sleepMs)(int32 ms) = nullptr;  // empty: the platform's sleep
  // The application window's timer; empty: the window platform's.
  void (*startTimer)(int32 ms, int32 id) = nullptr;
  void (*killTimer)(int32 id) = nullptr;
  // The diagram's ground colour, which a flashed breakpoint frame is
  // painted over with. Empty: white.
  uInt32 (*diagramColour)(OHeap bd) = nullptr;

  // ---- VI windows and developer tools ----
  void (*setVIPaused)(UHandle vi) = nullptr;    // empty: state 0x40, blink bit 0x10 cleared
  void (*clearVIPaused)(UHandle vi) = nullptr;  // empty: the steps of ClearVIPaused below
  void (*updateProbe)(DataSpace *ds, int32 node, int32 count) = nullptr;
  void (*profileStop)(QElement *qe) = nullptr;
  Bool32 (*panelSuspendedFlag)(UHandle vi) = nullptr;
  // A variant converted to text (VariantChangeType); false when it cannot be.
  Bool32 (*variantText)(const void *variant, char *out, int32 size) = nullptr;
  // Opens a VI's panel and diagram with a node selected (the call chain).
  void (*openCaller)(UHandle vi, int32 node) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("topDiagram", kxplat::kHookOptional, topDiagram);
    v("diagramNodes", kxplat::kHookOptional, diagramNodes);
    v("diagramBase", kxplat::kHookOptional, diagramBase);
    v("diagramOwner", kxplat::kHookOptional, diagramOwner);
    v("nodeDiagram", kxplat::kHookOptional, nodeDiagram);
    v("structDiagrams", kxplat::kHookOptional, structDiagrams);
    v("nodeKind", kxplat::kHookOptional, nodeKind);
    v("nodeOutputWires", kxplat::kHookOptional, nodeOutputWires);
    v("wireSourceNode", kxplat::kHookOptional, wireSourceNode);
    v("wireValueIndex", kxplat::kHookOptional, wireValueIndex);
    v("wireType", kxplat::kHookOptional, wireType);
    v("wireHotPoint", kxplat::kHookOptional, wireHotPoint);
    v("wireWidth", kxplat::kHookOptional, wireWidth);
    v("wirePointAtDistance", kxplat::kHookOptional, wirePointAtDistance);
    v("wireInvalSegments", kxplat::kHookOptional, wireInvalSegments);
    v("invalInputTerminals", kxplat::kHookOptional, invalInputTerminals);
    v("setStructVisibleFrame", kxplat::kHookOptional, setStructVisibleFrame);
    v("nodeFrameRect", kxplat::kHookOptional, nodeFrameRect);
    v("nodeCloneSlot", kxplat::kHookOptional, nodeCloneSlot);
    v("setCallStartPaused", kxplat::kHookOptional, setCallStartPaused);
    v("nodeCallee", kxplat::kHookOptional, nodeCallee);
    v("nodeNames", kxplat::kHookOptional, nodeNames);
    v("diagramAvailable", kxplat::kHookOptional, diagramAvailable);
    v("diagramWindowOpen", kxplat::kHookOptional, diagramWindowOpen);
    v("invalRect", kxplat::kHookOptional, invalRect);
    v("updateWindow", kxplat::kHookOptional, updateWindow);
    v("invertFrame", kxplat::kHookOptional, invertFrame);
    v("drawValueBox", kxplat::kHookOptional, drawValueBox);
    v("paintDot", kxplat::kHookOptional, paintDot);
    v("selectObject", kxplat::kHookOptional, selectObject);
    v("openPanel", kxplat::kHookOptional, openPanel);
    v("diagramToFront", kxplat::kHookOptional, diagramToFront);
    v("refreshStepButtons", kxplat::kHookOptional, refreshStepButtons);
    v("sleepMs", kxplat::kHookOptional, sleepMs);
    v("startTimer", kxplat::kHookOptional, startTimer);
    v("killTimer", kxplat::kHookOptional, killTimer);
    v("diagramColour", kxplat::kHookOptional, diagramColour);
    v("setVIPaused", kxplat::kHookOptional, setVIPaused);
    v("clearVIPaused", kxplat::kHookOptional, clearVIPaused);
    v("updateProbe", kxplat::kHookOptional, updateProbe);
    v("profileStop", kxplat::kHookOptional, profileStop);
    v("panelSuspendedFlag", kxplat::kHookOptional, panelSuspendedFlag);
    v("variantText", kxplat::kHookOptional, variantText);
    v("openCaller", kxplat::kHookOptional, openCaller);
  }
};
BreakpointNeighbours &DebugHooks();

// ---- Compiled code's entries ----
extern "C" {
int32 SingleNodeExec(QElement *qe, int32 mode, void *probe, int32 count, int32 index, int32 nextIndex);
void PrimeDiagNodes(uInt8 *table, int32 count);
void SetNodeTmpBreak(DataSpace *ds, int32 index);
void StopStep(UHandle vi);
}

// ---- The debug table ----
void SetNodeDebugFlags(DataSpace *ds, int32 index, uInt8 bits, Bool32 on);
uInt8 *NodeDebugEntry(DataSpace *ds, int32 index);
int32 NodeDebugIndex(OHeap bd, int32 node);
int32 NodeFromDebugIndex(OHeap bd, int32 index);
uInt8 *NodeDebugBytePtr(OHeap heap, int32 diagram, int32 node);
void ApplyBreakpointFlags(UHandle vi);

// ---- Breakpoints ----
int32 ToggleNodeBreakpoint(OHeap bd, int32 node, Bool32 on);
int32 ToggleWireBreakpoint(OHeap bd, int32 wire, Bool32 on);
int32 ToggleStructureBreakpoint(OHeap bd, int32 diagram, Bool32 on);
Bool32 DiagHasBreakpoint(OHeap bd);
// Draws the red double frame of a breakpoint around r in the current port.
void DrawBreakpointFrame(const Rect *r);
// The frame a diagram object's draw method gives the object around r: the
// red double frame when the object has a breakpoint; while the object is
// being flashed, the same outlines in the diagram's ground colour, so the
// frame drawn before disappears. False when nothing was drawn.
Bool32 DrawObjBreakpointFrame(OHeap bd, int32 obj, const Rect *r);
// Redraws a diagram object once without its breakpoint frame, to flash it:
// its draw method runs in the caller's port with DrawObjBreakpointFrame
// painting the frame out. The next ordinary draw shows the frame again.
void FlashBreakpoint(OHeap bd, int32 obj);
// The glyph of a subVI node (0 for none) for the calling VI's state and the
// subVI's.
int32 SubVINodeGlyph(UHandle callerVI, UHandle subVI, Bool32 holdsNow, Bool32 callerWaits, Bool32 panelWindow);
// The glyph of a subVI node of a diagram for the node's calls: whether its
// call holds the subVI now or waits to enter it, and whether the subVI's
// panel has a window.
int32 SubVINodeGlyphOf(OHeap bd, int32 node, UHandle subVI);
// Draws a subVI node's glyph over its 32 x 32 icon at `icon`'s top left
// (the glyph is a badge in the icon's top right corner; the rest of the
// icon shows through); false when the glyph has no image.
Bool32 DrawSubVINodeGlyph(const Rect *icon, int32 glyph);
void BreakpointHitEvent(UHandle vi, int32 bits, int32 node, int32 mark);

// ---- Stepping ----
void SetBreakAndRun(UHandle vi, DataSpace *ds, int32 index);
void StepInto(UHandle vi);
void StepOver(UHandle vi);
void StepOut(UHandle vi);
void StepOutToMenu(UHandle vi, Point at);
void CallChainMenu(UHandle vi, Point at);
// The menus of StepOutToMenu and CallChainMenu: the texts as a list menu
// popped up at a point of the current port; the chosen row (0-based) or -1
// when nothing was chosen or the menu cannot be made. The texts keep their
// own markers (a leading "__" shows the rest as it stands).
int32 DebugPopUpMenu(const char *const *items, int32 count, Point at);

// ---- Queries ----
Bool32 IsPausedAtNode(UHandle vi);
Bool32 CanStepInto(UHandle vi);
Bool32 CanStep(UHandle vi);
Bool32 CanStepOut(UHandle vi);
Bool32 CanAbort(UHandle vi);
int32 ExecButtonState(UHandle vi, int32 item);
int32 PausedNode(DataSpace *ds);
Bool32 FindCaller(DataSpace *ds, UHandle *vi, int32 *node);
Bool32 HasCaller(DataSpace *ds, UHandle *vi);
DataSpace *ExecTopLevelDS(DataSpace *ds, Bool32 stopAtRetrying);
// The top-level data space of the call chain whose code runs on the calling
// thread (what a clean-up item registered now belongs to); null when no
// engine code runs there.
DataSpace *ExecRunningTopLevelDS();
void DebugTipText(UHandle vi, int32 kind, std::string *text);
void ExecSyncSubPanelDS(OHeap heap, int32 node, UHandle subVI);

// ---- Highlighting ----
void ExecAddHiliteVI(UHandle vi);
void ExecRemoveHiliteVI(UHandle vi);
void ExecHiliteTick();
void ExecEndHighlight(UHandle vi);
int32 ExecStepOne(UHandle vi);
void ExecShowNodeValues(OHeap bd, int32 node);
void ExecReleaseStepQueue(UHandle vi);
void ExecStopStepQueue(DataSpace *ds);
Bool32 ExecHiliteListHas(UHandle vi);
// The text of a wire's value box (empty: nothing shown).
std::string ExecValueBoxText(ConstTDPtr td, const void *value);
// Draws a value box into the current port: the text on a white box whose
// left edge is at the point, centred on it vertically, framed one pixel
// outside in the colour. Nothing for an empty text.
void ExecDrawValueBox(Point at, const char *text, uInt32 colour);

// The user events of the debugger (14 and 21).
void ExecDebugUserEvent(int32 code, const int32 *words, int32 count);
