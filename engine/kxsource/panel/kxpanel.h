// The front-panel objects' records and messages: what every panel class
// answers to HitTest (what is under this point for this tool), Draw (paint
// yourself back to front into the current port), Inval, GetBounds,
// MarkOverlap and InvalInRect, the records those methods share (the hit
// test's message and reply, object path steps) and the engine-wide words
// they set around a message passed to a part.
//
// Files: panel.cpp (hit testing), panldraw.cpp (drawing), panldisp.cpp
// (value display: DisplayCtrlValue and the DisplayVal methods), fpinval.cpp
// (invalidation, bounds, overlap marks, opaque flags), panelsup.cpp (field
// helpers and the support routines the methods share), panelwire.cpp (the
// methods installed in the class table and the seams of the areas below
// filled).
#pragma once

#include "hooktable.h"

#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxobjslots.h"
#include "kxclose.h"
#include "kxrunctl.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "kxdatatype.h"
#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

struct MenuRec;
typedef MenuRec **Menu;  // the menu manager's handle (menu.h)

// ---- Records ----

// Front Panel (class 76) fields after the cluster's lists (FrontPanelRec).
enum : int32 {
  kFPConPane = 48,    // the Connector Pane, 0 none
  kFPStartLink = 52,  // the object waiting to be joined to a connector terminal
  kFPCurrentDS = 56,  // handle of the data shown
  kFPBgColor = 60,    // the panel's background colour
  kFPIdleRgn = 64,    // the idle region, a region made on first use (run-time)
};
static_assert(offsetof(FrontPanelRec, dataSpace) == kFPCurrentDS && offsetof(FrontPanelRec, region) == kFPIdleRgn,
              "Front Panel fields");

// Words of the heap's root object that the panel methods read beyond those
// of the object and VI layers: the control being edited in a control-editor
// window and the dialog record of a panel shown as a dialog.
enum : int32 { kRootCtlEditWord = 30, kRootDialogWord = 31 };

// Object flags read by the panel methods.
enum : int32 {
  kPFlagNoOperate = 0x1,      // decorations: the operating tool does not act
  kPFlagOpaque = 0x2,         // the image covers its whole rectangle
  kPFlagOverlap = 0x4,        // overlap mark
  kPFlagHidden = 0x8,
  kPFlagNoMove = 0x10,        // not movable by itself
  kPFlagHoverBounds = 0x20,   // decorations: a positioning hover shows the bounds
  kPFlagFocusFrame = 0x40,
  kPFlagGreyed = 0x80,
  kPFlagConstrained = 0x100,
  kPFlagDisabled = 0x200,
  kPFlagTextLocked = 0x400,
  kPFlagNoPopup = 0x800,
  kPFlagStrips = 0x1000,      // the offset strips are shown
  kPFlagNotRebuilt = 0x8000,
  kPFlagGroup = 0x10000,      // groupers: the group acts as one object
  kPFlagEltBorder = 0x40000,  // arrays: cells have a 1-pixel border
  kPFlagRemark = 0x80000,     // Front Panel: overlap marks out of date
  kPFlagAsWhole = 0x100000,   // clusters, arrays: elements not positioned separately
  kPFlagSlideRedraw = 0x400000,
  kPFlagIdleStale = 0x800000,  // Front Panel: the idle region is out of date
};

// VI state bits read here besides run mode (kVIStateRunMode: clear in edit
// mode) and panel-order mode (kVIStatePanelOrder): control-customize mode.
enum : uInt32 { kVIStateCustomize = 0x4000000 };

// Object path link kinds (ObjPathStep::link).
enum : int32 { kParts = 0, kZPlane = 1, kSelf = 2, kHierarch = 3, kPrivate = 4 };
// The shared path buffer holds this many steps.
constexpr int32 kObjPathSteps = 250;

// Hit kinds: even a click, odd the same tool hovering.
enum : int32 {
  kHitPopup = 0, kHitOperate = 2, kHitPosition = 4, kHitLabeling = 6, kHitWiring = 8, kHitColorCopy = 16,
  kHitColoring = 18, kHitToolsMenu = 20, kHitDrop = 22, kHitIndexOperate = 24, kHitEvent49 = 26, kHitKindMax = 26
};
inline bool IsHover(int32 kind) { return kind & 1; }

// HitResult codes.
enum : int32 {
  kHRNone = 0, kHRHit = 1, kHRHover = 2, kHRPanelPopup = 3, kHRPopupRun = 4, kHRColorCopy = 5, kHRColorPick = 6,
  kHRFreeLabel = 9, kHRMarquee = 10, kHRResize = 11, kHRDrag = 12, kHRWire = 13, kHROperate = 14, kHRText = 15,
  kHRRadix = 22, kHRCustomize = 29, kHRTextDrop = 34
};

// Cursors a reply names besides a tool number. Over an array's frame and
// index display a free-resize handle shows the cursor this far from the
// one reported (the cells' resize cursors).
enum : int32 { kCursorArrow = -1, kCursorColorCopy = 8, kCursorText = 11, kArrayCursorStep = 4 };
// Resize sizes.
constexpr int32 kResizeMinVIKind6 = 1, kResizeMin = 5, kResizeMax = 4096;
// Colour masks of the colouring tool's reply.
enum : int32 { kColorMaskPanel = 0x8A00, kColorMaskCosm = 0x700, kColorMaskNumeric = 0x600 };

struct HitTestMsg {
  int32 kind;
  Point where;  // local to the heap's window
  int32 modifiers;  // 2 shift, bit 0 control, 0x80 double click
};
enum : int32 { kHitModControl = 0x1, kHitModShift = 0x2, kHitModDouble = 0x80 };

// One record per hit test, filled by the methods; copied whole when a
// method must undo a part's answer.
struct HitReply {
  Point where;
  int32 partID, partOrder;
  Rect track;          // tracking rectangle
  int32 obj;           // object to drag or act on
  int32 modifiers;
  int32 container;     // container that confines a drag, 0 none yet
  int32 dragFlags;     // 2 constrained; bit 3 confined by a container
  int32 cursor;        // tool number, kCursorArrow, kCursorColorCopy, kCursorText
  int32 minSize, maxSize;
  int32 handle;        // resize handle, -1 none
  int32 resizeMode;
  Point step;          // resize step (v, h)
  Rect confine;        // confining rectangle
  int32 focusObj;      // object to get the keyboard focus
  int32 focusText;     // and its text record
  int32 operateObj;    // object to operate
  UHandle dragData;    // the drag's data (filled by the dispatcher)
  int32 colorMask;
  DColor colors[2];
  int32 terminal;      // connector terminal, -1 none
  int32 assign;        // 1: the terminal is assigned to the waiting object
  int32 dropTarget;
  int32 popupKind;     // kind code of the pop-up run
  int32 arrowDir;      // numeric arrows: 1 increment, 2 decrement
  int32 format;        // the radix chosen (answer 22)
  Point minExtent;     // the least (v, h) a resize keeps, beyond minSize; 0 none
  int32 selStart, selEnd;  // text selection for the operate tracking
  // As the parameter of Doit: the event of a key action, the sub-code or
  // command number (actions 22, 45, 51, 57), the tracking phase and the
  // control operation (action 27).
  WEvent *event;
  int32 subCode;
  int32 phase;
  int32 ctlOp;
};

// The relay words: set by the hit-test and action methods around a message
// passed to a part, read by the pop-up methods.
extern int32 gRelayTypeDef, gInCtlPart, gInArrayElt, gInRefNumElt;

// ---- Drawing ----

// DrawMode, the last argument of Draw.
enum : int32 { kDrawBlinkOn = 1, kDrawBlinkOff = 2, kDrawNormal = 4, kDrawNoDim = 8 };
// Where the drawing goes: the screen, a clipboard picture, a printer.
enum : int32 { kRenderScreen = 0, kRenderClipboard = 1, kRenderPrint = 2 };
// The engine-wide drawing switches, set and restored by their owners.
struct PanelDrawSwitches {
  bool drawHidden = false;
  bool overlays = true;
  int32 render = kRenderScreen;
  // The InvalInRect switches: strips invalidated instead of painted.
  bool leavingEdit = false, enteringEdit = false;
};
PanelDrawSwitches &PanelSwitches();

// The grey of a transparent part's grey-out.
constexpr DColor kGreyPart = 0xB3B3B3;

// Draws one part of a control, with the value pointer its kind needs; in
// blink phases (1, 2), unless forced, only parts whose kind blinks.
void DrawCtlPart(OHeap heap, int32 control, const void *value, int32 part, int32 partKind, int32 mode, Bool32 force);
// The object that stands for obj in its owner's list (itself, or its front
// panel data controller, looking through a Type Definition).
int32 ObjTopLevelOwner(OHeap heap, int32 obj);
void DrawObjOverlays(OHeap heap, int32 obj, const void *value, int32 list, int32 mode);
void GrayOutRingItem(OHeap heap, int32 ring, int32 part);
void UserItemDraw(OHeap heap, int32 item, const Rect *area);
// The mode a panel heap's method draws in: 1, 2, 4 and 8 stand; any other
// is an assertion on a panel heap (drawn as 4) and 4 on a diagram heap.
int32 NormalizeDrawMode(OHeap heap, int32 mode);

// The glyph part of a refnum, its object-reference kind (refnum kind 8)
// and object types, and the engine images of the two glyphs (an
// application's, and any VI's without a strict type).
enum : int32 { kPartRefGlyph = 83, kRefKindObject = 8, kObjRefApplication = 1, kObjRefVI = 2 };
enum : int32 { kRefGlyphVI = 100, kRefGlyphObject = 101 };
// A connector terminal's flag word: the terminal is required.
enum : int32 { kConTermRequired = 0x100 };
// The connector pattern of a function type (its function word) painted in
// the rectangle: each terminal in its type's wire colour framed in black
// (a second frame inside for a required one), terminals without a type
// white; the rectangle white and framed when the pattern cannot be read.
void DrawConPanePattern(const Rect *r, ConstTDPtr conn);
// Drops the kept glyph images and forgets the slides' frame caches (the
// image manager is closing; the started engine calls it from the image
// manager's exit).
void ForgetRefNumGlyphs();

// BoolDrawText: a Boolean's text part drawn with the image index; a text in
// the face's colour over a transparent background is drawn in black (white
// on black) for this draw only.
void BoolDrawText(OHeap heap, int32 boolean, int32 text, const void *value, int32 mode);
// MultiLabelShowString: string n of a multi-label's list replaces the text
// of its record; false when the list has no string n.
bool MultiLabelShowString(OHeap heap, int32 mlabel, int32 n);

// ---- Value display ----

// Result flags of DisplayVal (and of Doit and TrackSelect).
enum : int32 {
  kDVMemFull = 0x10, kDVBoundsChanged = 0x80, kDVOutOfRange = 0x1000, kDVInvalidated = 0x20000
};
// The engine-wide display switches: one copy, touched only by the user
// interface thread; every DisplayVal method leaves them as it found them.
struct PanelDisplayFlags {
  bool displayHidden = false;        // hidden objects are displayed too (off-screen display)
  bool forceDisplay = false;         // no unchanged-value tests: redisplay
  bool invalInsteadOfDraw = false;   // invalidate and report 0x20000 instead of drawing
  bool displayIntoEditText = false;  // a label being typed into may be overwritten
  int32 overrideIndex = 0;           // the index a multi-label with flag 0x40000000 shows
};
PanelDisplayFlags &DisplayFlags();
// Shows a new value in a control: the closed-panel rule, the drawing port,
// DisplayVal with backups suppressed, the window's prompt update and the
// heap's bounds. 0, or 2 when a method ran out of memory (the display is
// then incomplete and a debug line says so).
int32 DisplayCtrlValue(OHeap heap, int32 obj, const void *oldValue, const void *newValue);
// The item a ring shows for a value of the numeric type: signed integers
// clamp to 0 .. 0xFFFF; every other type shows the value when it lies there,
// else no item (0xFFFF).
int32 RingItemIndex(int32 numType, const void *value);
// DisplayVal with the VI's undo backups suppressed for its duration.
int32 PanelDisplayValNoBkup(OHeap heap, int32 obj, const void *oldValue, const void *newValue);
// A chart's scroll bar (part 38): where its x scale stands in its history.
// value: the scale's minimum rounded less the points that have left the
// history buffer; visible: the scale's span plus 1; total: the buffer's
// length. False when the chart has no x scale with data or no history.
enum : int32 { kPartChartScrollBar = 38, kPartChartXAxis = 18 };
struct ChartScrollState {
  int32 value, visible, total;
};
bool ChartScrollStateOf(OHeap heap, int32 chart, ChartScrollState *out);
// Whether the Graph/Chart is a chart (graph kinds 101 to 199).
bool IsChart(OHeap heap, int32 graph);

// ---- Support routines ----

// The Front Panel's key mapping list: 55 slots, entry n the control bound
// to key slot n (0 none).
enum : int32 { kFPKeyMappingList = 68, kKeySlotCount = 55 };
// Width and height (h, v) of the rectangle, at least the minimums; the
// minimums without a rectangle.
void SetMinSizeFromRect(Point *size, const Rect *r, int32 minWidth, int32 minHeight);
// Inval of the object and its bounds grown by one pixel right and down (the
// keyboard-focus outline) in the panel's window.
void InvalObjAndOutline(OHeap heap, int32 obj);
// The part-id classes: parts that take the text focus, may be operated
// with the mouse, or take key actions even when their control may not be
// operated now.
Bool32 PartAlwaysTakesText(int32 partId);
Bool32 PartAlwaysOperable(int32 partId);
Bool32 PartAcceptsKeysAlways(int32 partId);
// The key slot of a key (-1 none): Enter 0 (not while a Boolean has the
// focus), Escape 1, Home, End, Page Up, Page Down 2-5, Clear 6, F1-F12 7-18;
// Shift adds 12 and the control bit 0x20 adds 24 to an F key's slot.
int32 KeySlotOf(int32 vkCode, int32 character, int32 modifiers, Bool32 focusOnBoolean);
// The control bound to a key event's slot on a running panel; 0 none.
int32 FindKeyMappedCtl(OHeap heap, const WEvent *event);
// Whether a key action (15) may pass into a control's contents: not to a
// hidden one, nor outside edit mode to a disabled or greyed one.
Bool32 CanPassKeyToContents(OHeap heap, int32 control, int32 action);
// Whether an owner up the chain of data display objects is an Array.
Bool32 IsInArray(OHeap heap, int32 obj);
// The selection edges (0-15) of the cell an array's element stands in: 0
// when the cell is not selected or there is no selection data.
int32 ArrayCellSelectionEdges(OHeap heap, int32 array, UPtr dataSpace);
// Draws the edges of a mask with the current pen: 1, 2, 4, 8 the corner
// pixels, 3 top, 5 left, 10 right, 12 bottom, 15 the frame.
void DrawCellSelectionEdges(int32 mask, const Rect *r);
// The colour ramp bar of a scale (part `bar`), framed in the bar's colour,
// rows painted from the bottom up in their values' colours; the intensity
// form with the scale's flag 0x100000. 0 when the bar is hidden.
int32 DrawRampBar(OHeap heap, int32 scale, int32 bar);
// The intensity form: 254 bands between the scale's ends in the colours
// 1-254 of the table (a colour from 0x1000000 up painted white), or rows in
// steps with the scale's flag 0x80000.
int32 DrawIntensityRampBar(OHeap heap, int32 scale, int32 bar, const DColor *colours, int32 count);
// The datum of the cell an array's element stands in: the array's value
// asked from its owner, then the element there; null when none.
UPtr ArrayCellDatum(OHeap heap, int32 array);
// Takes a string control's edited text into its value: backslash codes
// decoded when its text part shows them. flags | 0x8, without 0x40; 0x10
// when the value cannot be had or resized.
int32 StrTakeEditedText(OHeap heap, int32 stringCtl, int32 textPart, TRec text, int32 flags);
// The decoding of StrTakeEditedText: the escapes of text decoded into out
// (resized); false when out cannot be resized.
bool DecodeBackslashText(const uInt8 *text, int32 length, LStrHandle *out);

// ---- The radix menu ----

// The look of a numeric's format menu (menu kMenuRadix): items enabled (bit
// n - 1 for item n) and the item carrying the check mark (0 none). Integer
// types enable items 2-4 and mark 1 for format 64, else format - 64; other
// types enable item 1 alone and mark it for format -2. False (an
// assertion) for a type that is no numeric code 1-30.
struct RadixMenuLook {
  int32 enabled;
  int32 checked;
};
enum : int32 { kMenuRadix = 57, kPartRadix = 15, kFormatFloatDefault = 254 };
bool PrepareRadixMenu(int32 type, int32 format, RadixMenuLook *look);
// The format an item of the menu chooses: 1 decimal (64 signed, 65
// unsigned, 254 for floating and complex types), 2 hexadecimal (66), 3
// octal (67), 4 binary (68); any other item is reported and taken as 2.
int32 RadixFormatOfItem(int32 type, int32 item);
// The path menu (menu kMenuPath) of a path's browse glyph (part 43): the
// item carrying the check mark, 1 for a valid path, 2 for none. Its
// choice answers 22 with this sub-code and the value 1 or 0 in `format`.
enum : int32 { kMenuPath = 77, kPartBrowse = 43, kRadixPathSubCode = 8 };
int32 PreparePathMenu(Bool32 validPath);

// ---- Actions ----

// What a numeric that adapts to entry becomes for a typed text: int32 with
// a format of at least 64 for an integer (not for unit types), else the
// real and then the complex representation of the float setting (0-2: single,
// double, extended) that reads it, with the typed precision as format.
// False when the text is no number.
struct EntryRepresentation {
  int32 type;
  int32 format;
};
bool AdaptToEntry(const uInt8 *text, int32 length, int32 type, int32 format, int32 floatSetting,
                  EntryRepresentation *out);
// The precision typed: digits after the point without trailing zeros, as a
// negative number; with an exponent the mantissa's digits without leading
// zeros, positive; 0 becomes -1.
int32 TypedPrecision(const uInt8 *text, int32 length);
// Steps a numeric value of the type (1-14) up (dir 1) or down (2) by the
// increment: integers by at least 1, held to their type's range; floats and
// a complex value's real part by the increment. False when nothing changed.
bool NumStep(int32 type, void *value, int32 dir, float64 increment);
// NumIncDec: one step of the Up (dir 1) or Down (2) key through the
// increment arrows (IncDecControl): by the digit under the caret while the
// digital display is edited, else by the range data's increment, within
// the range (a ring wraps), with an undo backup and the digital display
// rewritten: 0x8 and the rewrite's flags, 0 when nothing changed, 0x10 when
// the backup failed.
int32 NumIncDec(OHeap heap, int32 numeric, int32 dir, void *value, int32 type);
// A file dropped on a VI refnum: the file is read with the loader's checks
// and its connector type checked before the refnum takes the VI's class
// (0x8); otherwise the refnum-class line is printed and nothing changes (0).
int32 RefNumDropVIFile(OHeap heap, int32 refnum, Path file);
// The array's element moved to the cell and shown with its value, then the
// action passed to it with the next step; the element's result.
int32 ArrayCellAction(OHeap heap, int32 array, Point cell, const ObjPathStep *next, int32 action, HitReply *reply);

// The control takes the keyboard focus itself (no text record): the step
// becomes the control and ends there, its outline is invalidated and its
// focus mark set. flags without 0x800 and 0x100000, without 0x1 when the
// focus was refused.
int32 CtlTakeKbdFocus(OHeap heap, int32 control, ObjPathStep *step, int32 flags);
// The key action sent to a part of a control, the step rewritten to it; 0
// when the control has no such part.
int32 SendKeyToPart(OHeap heap, int32 control, int32 partId, int32 partOrder, ObjPathStep *step, HitReply *reply);
// The number of thumbs of a slide: the elements of a cluster type, else 1.
int32 SlideThumbCount(OHeap heap, int32 slide);
// Thumb n (pinned to the thumbs) becomes the active one: the thumbs of the
// former and the new are redrawn, and of a blinking slide the former's
// digital display and fill.
void SlideSetActiveThumb(OHeap heap, int32 slide, int32 n);
// The keyboard focus to the digital display of thumb n (part 8001, order
// n): its key action first, else the focus given directly (0x1 when
// refused; with invalOutline the slide's outline invalidated); thumb n
// becomes the active one. The result flags.
int32 SlideFocusThumbDisplay(OHeap heap, int32 slide, int32 n, ObjPathStep *step, HitReply *reply, Bool32 invalOutline);
// The knob's needle length (outerR) from thumb part 23 of the order: its
// height when at most 1 wide, its width when under 2 high, else the
// diagonal rounded down; the housing's opaque flag recomputed. 0 without
// the thumb.
int32 KnobRecalcNeedle(OHeap heap, int32 knob, int32 thumb);
// On a dialog's panel outside edit mode: the step becomes the control, its
// digital display's text is selected whole and activated, and the control
// takes the keyboard focus with that text.
void DlgFocusDigitalDisplay(OHeap heap, int32 control, ObjPathStep *step);
// The array's Tab walk from the step (the array itself, an index display,
// a cell): the index displays in order, then the cells row by row, wrapping
// to the other end when the displays are hidden. flags | the result | 0x1.
int32 ArrayTabNav(OHeap heap, int32 array, ObjPathStep *step, int32 flags, HitReply *reply, int32 action);

// ---- Bounds, overlap, opaque flags ----

// Part ids the class rules read besides those of the object layer: a
// slide's housing and its part 44, a Boolean's face, a scale's tick labels,
// a graph's plot legend, a color ramp's end markers.
enum : int32 {
  kPartHousing = 8, kPartBoolFace = 21, kPartScaleLabels = 27, kPartLegend = 32, kPartSlideAux = 44,
  kPartRampLow = 8012, kPartRampHigh = 8013
};
// A slide lies horizontally with this flag.
enum : int32 { kSlideFlagHorizontal = 0x200000 };
// The built-in images of the outline-only frames and of the button look.
enum : int32 {
  kGlyphListboxFrame = 300, kGlyphNumericFrame = 301, kGlyphStringFrame = 302, kGlyphButtonFirst = 272,
  kGlyphButtonLast = 275
};
// The built-in image number an image word names (its high half -n); 0 for
// any other image.
int32 BuiltInImageOf(int32 image);
// Whether the part `partId` of the control shows the built-in image
// (HasGlyph300Frame, HasGlyph301Frame, HasGlyph302Frame).
bool HasGlyphFrame(OHeap heap, int32 control, int32 partId, int32 glyph);
// Whether a Boolean's face is a multi-image decoration showing only the
// built-in button images 272 to 275.
bool BoolPartHasStdGlyphs(OHeap heap, int32 boolean);
// The travel area of a slide's thumb (23) or fill (31): along the axis from
// the smaller to the larger pixel end of its scale's mapping, the thumb's
// grown by half its size at each end; across, the part's own extent. False
// (an empty rectangle) for a Knob or without a mapping.
bool SlideTravelArea(OHeap heap, int32 slide, int32 part, Rect *out);
// The housing (part 8) of a slide and its bounds (empty without one); true
// when the object is not being customised and its scale stands in front of
// the housing and wholly inside it.
bool IsScaleInFramePart(OHeap heap, int32 obj, int32 *housing, Rect *housingBounds);

enum : int32 { kInvalWhole = 0, kInvalValues = 1, kInvalFrame = 2, kInvalOtherSide = 3 };
enum : int32 { kBoundsMaster = 2, kBoundsAttached = 3, kBoundsMasterOnly = 5 };
// Whether a part id shows values (Inval of kind 1).
bool IsValuePartId(int32 partId);
// The overlap test of one rectangle against the walk's region.
Bool32 OverlapTest(const Rect *r, const Rect *clip, DRgnHandle region, Bool32 add);
int32 UpdateCosmImageFlag(OHeap heap, int32 cosmetic);
int32 UpdatePartImageFlag(OHeap heap, int32 owner, int32 part);
// The Front Panel's MarkOverlap walk (FPOMarkOverlapMethod), run when the
// panel's flag 0x80000 says the marks are stale or the idle region is
// missing.
void HeapMarkOverlap(OHeap heap);
// The union of the Front Panel's visible objects (GetBounds of the panel).
void HeapGetBounds(OHeap heap, Rect *out);

// ---- Services of later subsystems ----

// What the panel methods need from the controls, graphs, diagram, editing,
// dialogs and VI-window subsystems while those are not built. Every slot is
// optional; its callers do the neutral thing written beside it.
struct PanelNeighbours {
  // FindResizeHandle: the handle of rect under the point (-1 none) and its
  // resize mode. Empty: no handle.
  int32 (*findResizeHandle)(OHeap heap, int32 obj, const Rect *r, Point where, int32 *mode) = nullptr;
  // ObjSendPopup's pop-up menu of an object, run. Empty: no menu shown.
  void (*runPopup)(OHeap heap, int32 obj, int32 kind, HitReply *reply) = nullptr;
  // HelpSetHoverObject. Empty: no help window.
  void (*helpSetHoverObject)(OHeap heap, int32 obj) = nullptr;
  // The connector pane: the terminal under a point of the pane (-1 none),
  // the controller assigned to a terminal (0 none), ConPaneHiliteTerm, and
  // the first highlighted terminal (-1 none). Empty: a pane without
  // terminals.
  int32 (*conPaneTermAt)(OHeap heap, int32 pane, Point where) = nullptr;
  int32 (*conPaneTermController)(OHeap heap, int32 pane, int32 terminal) = nullptr;
  void (*conPaneHiliteTerm)(OHeap heap, int32 pane, int32 terminal, Bool32 on) = nullptr;
  int32 (*conPaneFirstHilite)(OHeap heap, int32 pane) = nullptr;
  // Whether the drag carries objects (not data items), and whether every
  // dragged item may be dropped on a container. Empty: nothing dragged.
  Bool32 (*dragHasObjs)(UHandle drag) = nullptr;
  Bool32 (*dragAccepted)(OHeap heap, int32 target, UHandle drag) = nullptr;
  // DrawGraphPlots of a graph's plot area. Empty: no plots painted.
  void (*drawGraphPlots)(OHeap heap, int32 graph, const void *value) = nullptr;
  // After a Graph/Chart moved: its cursors follow their values through the
  // moved scales. Empty: the cursors keep their pixels until the next
  // painting.
  MgErr (*graphCursorsFollowMove)(OHeap heap, int32 graph) = nullptr;
  // The wire colour of a data type (a connector terminal's). Empty: black.
  DColor (*typeWireColor)(ConstTDPtr td) = nullptr;
  // The editing selection: the object selected alone, whether the
  // selection can be customised (the control editor), the selection
  // cleared. Empty: nothing selected, nothing customised.
  void (*selectOnly)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*selectionCustomizable)(OHeap heap) = nullptr;
  void (*clearSelection)(OHeap heap) = nullptr;
  // A pop-up menu of the panel (the radix menu) shown at the point with
  // its items enabled and checked as given: the chosen item, 0 when
  // dismissed. Empty: dismissed.
  int32 (*runMenu)(OHeap heap, int32 menu, Point where, int32 enabled, int32 checked) = nullptr;
  // Whether a VI comparison dims the object. Empty: nothing dimmed.
  Bool32 (*compareDimmed)(OHeap heap, int32 obj) = nullptr;
  // IsCtlEditCtrl: the object is a part of the control being customised.
  // Empty: no control editor.
  Bool32 (*isCtlEditPart)(OHeap heap, int32 obj) = nullptr;
  // The window-frame rectangles of a panel's window (menu bar, toolbar,
  // status, scroll bars, size box, icon pane), empty ones for absent parts.
  // Empty: none.
  void (*windowFrameRects)(OHeap heap, Rect out[7]) = nullptr;
  // SetBusyCursor during a long walk. Empty: no cursor.
  void (*setBusyCursor)(Bool32 on) = nullptr;
  // The hidden window that closed panels display into. Empty: none, and a
  // closed panel shown anyway only keeps its shown state (nothing drawn).
  Wind (*closedPanelWindow)() = nullptr;
  // The clip rectangle a panel's display is held to while the heap flag
  // 0x200000 is set; false when none. Empty: none.
  Bool32 (*panelClipRect)(OHeap heap, Rect *out) = nullptr;
  // The profiler's display-time accounting of the panel's data space
  // (start, then stop). Empty: no profiler.
  void (*profileDisplay)(OHeap heap, Bool32 start) = nullptr;
  // HeapMarkBoundsDirty. Empty: the bounds are recomputed when next asked.
  void (*heapMarkBoundsDirty)(OHeap heap) = nullptr;
  // Key navigation, the focus and the panel order (the editing, VI-window,
  // dialog and diagram subsystems): HeapDoTransaction of an action along an
  // object path (without undo when asked); empty: the Doit is sent to the
  // path's first object directly.
  int32 (*doTransaction)(OHeap heap, ObjPathStep *path, int32 action, HitReply *param, Bool32 noUndo) = nullptr;
  // SetRunButtonFlag, VIToolbarUpdateFontRing, VIInvalToolbars. Empty: no
  // toolbar.
  void (*setRunButtonFlag)(OHeap heap, Bool32 on) = nullptr;
  void (*updateFontRing)(OHeap heap) = nullptr;
  void (*invalToolbars)(OHeap heap) = nullptr;
  // DlgFilterKey (non-zero: consumed) and DlgSendItemHit of a dialog's
  // panel. Empty: an ordinary panel.
  Bool32 (*dlgFilterKey)(OHeap heap, WEvent *event) = nullptr;
  void (*dlgSendItemHit)(OHeap heap, ObjPathStep *path, int32 result, HitReply *param, int32 action) = nullptr;
  // FindClearHiliteSel (1 when a search highlight was cleared),
  // PanelOrderKeyEvent, the palette's object waiting to be placed dropped
  // (1 when there was one), ClearResizeHandles, SanityCheckHeap. Empty:
  // none of them.
  Bool32 (*findClearHiliteSel)(OHeap heap) = nullptr;
  int32 (*panelOrderKeyEvent)(WEvent *event, OHeap heap) = nullptr;
  Bool32 (*dropPendingPlacement)(OHeap heap) = nullptr;
  void (*clearResizeHandles)(OHeap heap) = nullptr;
  void (*sanityCheckHeap)(OHeap heap) = nullptr;
  // FitNameBoxNode of a diagram node. Empty: the node keeps its size.
  void (*fitNameBoxNode)(OHeap bdHeap, int32 node) = nullptr;
  // The data-range display of a control (CheckAndShowRange: the result,
  // 0x1000 when out of range), the owner's status shown with the result so
  // far (ShowRangeStatus) and the status copied from an inner control
  // (CopyRangeStatus); whether a status change must be shown
  // (RangeStatusChange). Empty: no range display.
  int32 (*checkAndShowRange)(OHeap heap, int32 obj, const void *value) = nullptr;
  int32 (*showRangeStatus)(OHeap heap, int32 obj, const void *value, int32 result) = nullptr;
  void (*copyRangeStatus)(OHeap heap, int32 to, int32 from) = nullptr;
  Bool32 (*rangeStatusChange)(int32 oldStatus, int32 newStatus) = nullptr;
  // ReadStripChartHistoryData of a chart before its display. Empty: the
  // history is as it is.
  void (*readChartHistory)(OHeap heap, int32 chart, const void *value) = nullptr;
  // HeapEditCmd of an Edit menu command (Cut, Copy, Paste, Clear, Cut and
  // Copy Data): the result flags. Empty: nothing done (0).
  int32 (*editCommand)(OHeap heap, int32 command) = nullptr;
  // PanelGroupSelection and PanelUngroupSelection by sub-code (1 Group, 2
  // Ungroup, 4 Lock, 5 Unlock): 0 or an error. Empty: nothing to group (0).
  int32 (*groupSelection)(OHeap heap, int32 subCode) = nullptr;
  // The single file a drag carries (a path the caller disposes); false for
  // anything else. Empty: no file drags.
  Bool32 (*dragSingleFile)(UHandle drag, Path *file) = nullptr;
  // RefNumSetVIClass: a VI refnum takes the strict type of a VI's connector
  // pane and the VI's name as its class; 0 or an error. Empty: nothing
  // changes (0).
  MgErr (*refNumSetVIClass)(OHeap heap, int32 refnum, ConstTDPtr connType, ConstPStr viName) = nullptr;
  // The run buttons of the VI's toolbars (slots 1 and 2, and 6 to 8 of an
  // open diagram) redrawn after the panel's range suspend state changed.
  // Empty: no toolbar.
  void (*redrawRunButtons)(OHeap heap, Bool32 outOfRange) = nullptr;
  // Key navigation's neighbours still to come: the end of a VI comparison's
  // difference highlight (the comparison mode), the VI window's cursor set
  // from a mouse-move event (the window's cursor routine), and the
  // toolbar's record-number text of a VI retrieving its datalog (retrieval
  // mode; null when there is none). Empty: no comparison, no cursor change,
  // no retrieval text.
  void (*endDiffHighlight)(OHeap heap) = nullptr;
  void (*setWindowCursor)(OHeap heap, const WEvent *event) = nullptr;
  TRec (*retrievalText)(OHeap heap) = nullptr;
  // The image of a custom listbox symbol k (the start-up's symbol table).
  // Empty: no custom symbols.
  ImageID (*listboxCustomSymbol)(int32 k) = nullptr;
  // The engine's dialog click-focus setting (read at start-up with the
  // dialog manager's settings): a click gives a dialog's control the focus
  // and the navigation keys stay with it. Empty: off.
  Bool32 (*dlgClickFocus)() = nullptr;
  // The removal step of a control's wizard before the control is deleted
  // (the diagram nodes it placed released): 0 agreed or no wizard, 16 when
  // it does not agree. Empty: no wizards (0).
  int32 (*wizardRelease)(OHeap heap, int32 control) = nullptr;
  // The control the engine's clipboard holds (Paste Data onto a control),
  // its heap into *heap; 0 when it holds none. Empty: no clipboard (0).
  int32 (*clipboardControl)(OHeap *heap) = nullptr;
  // UndoGetOpenAction: the action code of the VI's open transaction, 0
  // when none is open (the key handler's actions then run without undo).
  // Empty: none open.
  int32 (*undoOpenAction)(UHandle vi) = nullptr;
  // A fixed menu of the application's menu table by number (the pop-up
  // menus 64, 72, 82 and their submenus). Empty: the panel's own list menus.
  Menu (*popupMenu)(int32 id) = nullptr;
  // Tracks a pop-up menu at a point of the panel: 1 with the menu id and
  // item chosen, 0 when none. Empty: the menu manager's MPopUpMenuAt.
  int32 (*trackPopup)(Menu menu, Point where, int32 *menuID, int32 *item) = nullptr;
  // CtrlCopyDefaultData: mode 0 resets the control's value to its default,
  // mode 1 makes the value the default; 0 done. Empty: the pop-up's items
  // 6 and 7 are disabled.
  int32 (*ctrlCopyDefaultData)(OHeap heap, int32 control, int32 mode) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("findResizeHandle", kxplat::kHookOptional, findResizeHandle);
    v("runPopup", kxplat::kHookOptional, runPopup);
    v("helpSetHoverObject", kxplat::kHookOptional, helpSetHoverObject);
    v("conPaneTermAt", kxplat::kHookOptional, conPaneTermAt);
    v("conPaneTermController", kxplat::kHookOptional, conPaneTermController);
    v("conPaneHiliteTerm", kxplat::kHookOptional, conPaneHiliteTerm);
    v("conPaneFirstHilite", kxplat::kHookOptional, conPaneFirstHilite);
    v("dragHasObjs", kxplat::kHookOptional, dragHasObjs);
    v("dragAccepted", kxplat::kHookOptional, dragAccepted);
    v("drawGraphPlots", kxplat::kHookOptional, drawGraphPlots);
    v("graphCursorsFollowMove", kxplat::kHookOptional, graphCursorsFollowMove);
    v("typeWireColor", kxplat::kHookOptional, typeWireColor);
    v("selectOnly", kxplat::kHookOptional, selectOnly);
    v("selectionCustomizable", kxplat::kHookOptional, selectionCustomizable);
    v("clearSelection", kxplat::kHookOptional, clearSelection);
    v("runMenu", kxplat::kHookOptional, runMenu);
    v("compareDimmed", kxplat::kHookOptional, compareDimmed);
    v("isCtlEditPart", kxplat::kHookOptional, isCtlEditPart);
    v("windowFrameRects", kxplat::kHookOptional, windowFrameRects);
    v("setBusyCursor", kxplat::kHookOptional, setBusyCursor);
    v("closedPanelWindow", kxplat::kHookOptional, closedPanelWindow);
    v("panelClipRect", kxplat::kHookOptional, panelClipRect);
    v("profileDisplay", kxplat::kHookOptional, profileDisplay);
    v("heapMarkBoundsDirty", kxplat::kHookOptional, heapMarkBoundsDirty);
    v("doTransaction", kxplat::kHookOptional, doTransaction);
    v("setRunButtonFlag", kxplat::kHookOptional, setRunButtonFlag);
    v("updateFontRing", kxplat::kHookOptional, updateFontRing);
    v("invalToolbars", kxplat::kHookOptional, invalToolbars);
    v("dlgFilterKey", kxplat::kHookOptional, dlgFilterKey);
    v("dlgSendItemHit", kxplat::kHookOptional, dlgSendItemHit);
    v("findClearHiliteSel", kxplat::kHookOptional, findClearHiliteSel);
    v("panelOrderKeyEvent", kxplat::kHookOptional, panelOrderKeyEvent);
    v("dropPendingPlacement", kxplat::kHookOptional, dropPendingPlacement);
    v("clearResizeHandles", kxplat::kHookOptional, clearResizeHandles);
    v("sanityCheckHeap", kxplat::kHookOptional, sanityCheckHeap);
    v("fitNameBoxNode", kxplat::kHookOptional, fitNameBoxNode);
    v("checkAndShowRange", kxplat::kHookOptional, checkAndShowRange);
    v("showRangeStatus", kxplat::kHookOptional, showRangeStatus);
    v("copyRangeStatus", kxplat::kHookOptional, copyRangeStatus);
    v("rangeStatusChange", kxplat::kHookOptional, rangeStatusChange);
    v("readChartHistory", kxplat::kHookOptional, readChartHistory);
    v("editCommand", kxplat::kHookOptional, editCommand);
    v("groupSelection", kxplat::kHookOptional, groupSelection);
    v("dragSingleFile", kxplat::kHookOptional, dragSingleFile);
    v("refNumSetVIClass", kxplat::kHookOptional, refNumSetVIClass);
    v("redrawRunButtons", kxplat::kHookOptional, redrawRunButtons);
    v("endDiffHighlight", kxplat::kHookOptional, endDiffHighlight);
    v("setWindowCursor", kxplat::kHookOptional, setWindowCursor);
    v("retrievalText", kxplat::kHookOptional, retrievalText);
    v("listboxCustomSymbol", kxplat::kHookOptional, listboxCustomSymbol);
    v("dlgClickFocus", kxplat::kHookOptional, dlgClickFocus);
    v("wizardRelease", kxplat::kHookOptional, wizardRelease);
    v("clipboardControl", kxplat::kHookOptional, clipboardControl);
    v("undoOpenAction", kxplat::kHookOptional, undoOpenAction);
    v("popupMenu", kxplat::kHookOptional, popupMenu);
    v("trackPopup", kxplat::kHookOptional, trackPopup);
    v("ctrlCopyDefaultData", kxplat::kHookOptional, ctrlCopyDefaultData);
  }
};
PanelNeighbours &PanelHooks();

// ---- Wiring ----

// Fills the HitTest, Draw, Inval, GetBounds, MarkOverlap and InvalInRect
// slots of the panel classes.
void RegisterPanelMethods();
// RegisterPanelMethods, and the seams of the areas below that the panel
// owns: the execution engine's panel queries and the decorations' opaque
// flag.
void InstallPanelWiring();

namespace kx::panel {
// Field helpers shared by the panel files: bounds-checked reads of a live
// body, the part header of an object that has one, the VI state.
bool HasHdr(OHeap heap, int32 obj);
int32 Word(OHeap heap, int32 obj, int32 at);
int32 ClassOf(OHeap heap, int32 obj);
int32 KindOf(OHeap heap, int32 obj);
uInt32 VIState(OHeap heap);
int32 VIKind(OHeap heap);
bool EditMode(OHeap heap);
bool IsPanelHeap(OHeap heap);
int32 RootWord(OHeap heap, int32 word);
int32 FrontPanelOf(OHeap heap);
bool IsCosmKind(OHeap heap, int32 obj);
bool IsDDOKind(OHeap heap, int32 obj);
// The parts list and the zPlane list of an object; 0 when none.
int32 Parts(OHeap heap, int32 obj);
int32 ZPlane(OHeap heap, int32 obj);
// The background colour of the panel (white for a diagram or none).
DColor PanelColour(OHeap heap);
Wind PanelWindow(OHeap heap);
// The heap's drawing area in heap coordinates: the content of its window
// (the port rectangle, which follows the scroll origin); for a heap
// without a window the content rectangle stored in its root.
Rect HeapDrawingArea(OHeap heap);
// The text-edit record of a label or another text part; null when none.
TRec TextRecOf(OHeap heap, int32 label);
// The same when the word names a live handle of the memory manager: what a
// method that changes the record reads (a damaged heap's word is no record).
TRec LiveTextRecOf(OHeap heap, int32 label);
// The nesting of panel messages on this thread: a method entered deeper
// than kMaxNesting (a list that holds its own owner, in a damaged heap)
// does nothing.
constexpr int32 kMaxNesting = 96;
class Nesting {
 public:
  Nesting();
  ~Nesting();
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;
  bool Ok() const;
};
// A method entered only for a live-sized object within the nesting limit.
template <auto F>
int32 G1(OHeap heap, int32 obj, ObjArg a) {
  Nesting n;
  return n.Ok() && HasHdr(heap, obj) ? F(heap, obj, a) : 0;
}
template <auto F>
int32 G2(OHeap heap, int32 obj, ObjArg a, ObjArg b) {
  Nesting n;
  return n.Ok() && HasHdr(heap, obj) ? F(heap, obj, a, b) : 0;
}
template <auto F>
int32 G3(OHeap heap, int32 obj, ObjArg a, ObjArg b, ObjArg c) {
  Nesting n;
  return n.Ok() && HasHdr(heap, obj) ? F(heap, obj, a, b, c) : 0;
}
// Moves an object, its parts and contents by (dv, dh) without backups.
void OffsetObj(OHeap heap, int32 obj, int32 dv, int32 dh, int32 depth = 0);
}  // namespace kx::panel

// ---- Hit testing ----

// Runs a hit test from the heap's Front Panel with the path buffer (room
// for kObjPathSteps steps): the answer, with the path and reply filled.
int32 HeapHitTest(OHeap heap, const HitTestMsg *msg, ObjPathStep *path, HitReply *reply);
// A reply before a hit test: the point, no part, no handle.
void HitReplyInit(HitReply *reply, Point where);

// The registration of each file's methods (RegisterPanelMethods calls them).
void RegisterHitTestMethods();
void RegisterDrawMethods();
void RegisterInvalMethods();
void RegisterDisplayMethods();
void RegisterDoitMethods();
