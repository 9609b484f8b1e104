// The connector pane of a VI: the pattern of terminals through which a
// caller wires data in and out, each terminal assigned to a controller of
// the front panel; the pattern list and its palette; the connector type.
#pragma once

#include <vector>

#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The Connector Pane record (class 127): the 'CPAN' record in native order.
enum : int32 {
  kCPId = 0, kCPBounds = 4, kCPSymmetry = 12, kCPPermutation = 13, kCPInputs = 14, kCPCount = 15,
  kCPHead = 16, kCPTermSize = 16,
  // Within a terminal entry.
  kCPTermDco = 0, kCPTermFlags = 4, kCPTermState = 6, kCPTermRect = 8,
};
// Terminal flags and state.
enum : int32 { kCPTermOutput = 0x100, kCPTermLinked = 0x400, kCPTermHilite = 1 };
// Controller flags of the connection classes and of the assignment.
enum : int32 { kDCOClass1 = 0x80, kDCOClass2 = 0x200, kDCOAssigned = 0x10000 };
constexpr int32 kFirstConPattern = 4800;
// The VI's modified mark of a connector change.
constexpr uInt32 kConPaneDocMod = 0x10000008;

// Whether a native connector record of `size` bytes is whole: the head and
// every terminal entry fit, and every terminal link names a terminal of the
// pane. The loader refuses a pane for which this is false.
bool ConPaneRecordValid(const uInt8 *record, int32 size);
// The panel's current pane (the Front Panel's word), 0 none or not whole.
int32 ConPanePaneOf(OHeap heap);
// Whether `pane` is a whole Connector Pane object of the heap.
bool ConPaneLive(OHeap heap, int32 pane);
// nConns of a whole pane, 0 otherwise.
int32 ConPaneCount(OHeap heap, int32 pane);

// A new Connector Pane of the pattern (undoable); 0 when the pattern is
// missing or damaged (*err rFNotFound) or memory ran out (*err mFullErr).
int32 ConPaneNewFromPattern(OHeap heap, int32 patternId, MgErr *err = nullptr);
void ConPaneAssignTerm(OHeap heap, int32 pane, int32 n, int32 dco);
void ConPaneUnassignTerm(OHeap heap, int32 pane, int32 n);
int32 ConPaneHiliteTerm(OHeap heap, int32 pane, int32 n);
int32 ConPaneHilitedTerm(OHeap heap, int32 pane);
int32 ConPaneTermAtPoint(OHeap heap, int32 pane, Point where);
// The controller assigned to terminal n, 0 when free or out of range.
int32 ConPaneTermController(OHeap heap, int32 pane, int32 n);
// Rotates (op 0) or flips (op 1 top and bottom, op 2 left and right).
void ConPaneApplyOp(OHeap heap, int32 pane, int32 op);
// The permutation operation `op` leads to from p, reduced by symmetry class s.
int32 ConPaneNextPermutation(int32 p, int32 op, int32 s);

// The classification of a pattern (see ConPaneClassify).
struct ConPaneClass {
  uInt8 leftCount = 0, innerLeft = 0, innerMiddle = 0, rightCount = 0, innerRight = 0, nConns = 0;
};
ConPaneClass ConPaneClassify(const uInt8 *record, int32 size);
struct ConPanePattern {
  int32 id = 0;
  ConPaneClass cls;
};
// The pattern list in palette order ('CPSO' 0), built by InitConPanePatterns;
// the palette's columns and rows.
MgErr InitConPanePatterns();
void DisposeConPanePatterns();
const std::vector<ConPanePattern> &ConPanePatterns();
int32 ConPanePaletteColumns();
int32 ConPanePaletteRows();
// The pattern id for n terminals, i of them inputs; 0 when none fits.
int32 ConPaneFindPattern(int32 nTerms, int32 nInputs, Bool32 *mirrored, Bool32 *exact);

// One terminal of a pane saved while its pattern changes.
struct ConPaneSaved {
  int32 dco;
  int16 flags, state;
  Rect rect;
  int32 dcoFlags;
};
std::vector<ConPaneSaved> ConPaneSaveAssignments(OHeap heap, int32 pane);
// Re-assignment kinds: keep every terminal, a terminal added (hitTerm is
// the new pane's added terminal), a terminal removed (hitTerm the old one).
enum : int32 { kReassignKeep = 0, kReassignAdd = 309, kReassignRemove = 310 };
void ConPaneReassign(OHeap heap, int32 newPane, const std::vector<ConPaneSaved> &saved, int32 hitTerm, int32 op);
// Adds (item 309) or removes (item 310) a terminal of the panel's pane;
// `where` is the pop-up point in pane coordinates. 0, or 1 when nothing
// changed.
int32 ConPaneAddRemoveTerm(OHeap heap, int32 item, Point where);
// Replaces the panel's pane by one of the pattern, keeping assignments;
// op 0, 1 or 2 applied to the new pane first, -1 none.
MgErr ConPaneChangePattern(OHeap heap, int32 patternId, int32 op, Point where);
// Turns or flips the panel's pane, keeping assignments.
MgErr ConPaneTurnKeeping(OHeap heap, int32 op);
// The pattern for the panel's controls while the Front Panel is new; an
// error (the dialog 1008 case) when the new pane cannot be made.
MgErr ConPaneAutoPattern(OHeap heap);

// The descriptor through which the VI is called; a new data-space handle
// (DSNewHandle), or null.
UHandle MakeVIConnType(InstrHandle vi, Bool32 withCaptions);
// Gives the panel a pane like the one a VI's connector type (a function
// type) describes: the pattern, its orientation, and on each connected
// terminal the panel's control whose label is the terminal's name and whose
// direction is the terminal's, with the terminal's connection class. Every
// other control loses its terminal. 1 when the type is no whole function
// type of the pattern's terminal count, a terminal has no such control or
// two terminals name one control (the panel unchanged); mFullErr when
// memory runs out.
MgErr ConPaneCopyFromConnType(OHeap heap, ConstTDPtr conn, int32 size);
// Whether MakeVIConnType can build the VI's descriptor: a panel, and for an
// ordinary VI its pane (a panel made apart from the engine has none).
bool VIHasConnector(InstrHandle vi);

// Drawing: a pane object, or a pattern record (palette colours), framed in r.
void ConPaneDraw(OHeap heap, int32 pane, const Rect *r);
void ConPaneDrawPattern(const uInt8 *record, int32 size, const Rect *r);
// The icon pane: its left and bottom border in black, the inside white,
// then the pane (the VI shows its connector, flag 0x80, and the heap is a
// front panel) or the VI's icon.
void DrawIconPane(OHeap heap, int32 pane, const Rect *r);
// The palette: its size (title height given), its drawing into `content`
// with the pattern `current` framed, and the item under a point (0 none).
void ConPanePaletteSize(int32 titleHeight, int32 *width, int32 *height);
void ConPanePaletteDraw(const Rect *content, int32 current);
int32 ConPanePaletteItemAt(const Rect *content, Point where);

// The icon pane's pop-up menu: its items (texts are items of pop-up string
// list 300) as shown for the pane and the point under the pop-up (pane
// coordinates), and what choosing one does. `mark` of item 248 is the
// current connection class (1, 2 or 3) of the terminal under the point.
struct ConPanePopupItem {
  int32 item;
  bool enabled;
  int32 mark;
};
std::vector<ConPanePopupItem> ConPanePopupItems(OHeap heap, Point where, Bool32 inPanelWindow);
// Carries out item (with a submenu's item: the pattern for 99, the class
// for 248). 0 when done; 1 when the item is not the pane's own to carry
// out (the VI setup dialog, the icon editor) or it is disabled.
int32 ConPanePopupDo(OHeap heap, int32 item, int32 subItem, Point where, Bool32 inPanelWindow);
