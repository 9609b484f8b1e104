// Making panel objects: the Init methods that turn a fresh, zero-filled
// object into a working one from the template resources of the main
// resource file, the standard control for a data type, and the Dispose
// methods that take an object apart again, undoably.
//
// Templates: each look of a control is a family of resources of one id, one
// per record kind ('DDOD' header and parts list, 'SNUM' representation,
// 'Labl' label, 'Cosm' decoration, ...), in the byte order of the file. A
// template is checked against its format before it is read; a template
// that does not fit, or names a class the table does not have, makes Init
// give 0 with a debug line.
//
// Init message: (heap, object, placement point, template id, extra). The
// point is vertical in the low half and horizontal in the high half; the
// result is the object to use from then on (0 on failure). Template id 0
// names no template: the object is left to the Init that the class had
// before (the save script's reader, which reads its records from the
// script being loaded).
//
// Files: panelinit.cpp (Init), stdctrl.cpp (standard controls, new objects
// of a class name), paneldispose.cpp (Dispose).
#pragma once

#include "hooktable.h"

#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgtypes.h"

// ---- Engine-wide values Init reads ----

// The float precision limit: 0 single, 1 double, 2 extended; the settings'
// key 18 (its text read against list 11200: 0, 1 or 2) unless set here (a
// negative limit gives it back to the settings).
int32 FloatPrecisionLimit();
void SetFloatPrecisionLimit(int32 limit);
// The numeric type code a new Numeric takes instead of its template's
// (0 none): set while the standard control of a numeric type is built.
int32 RequestedNumType();
void SetRequestedNumType(int32 code);

// The label classes: Label, MultiLabel, BigMultiLabel, the two scale
// parts and SelLabel.
Bool32 IsLabelClass(int32 classIndex);
// The font a template names in its font record (a length byte, then the bytes): 1 when
// it named a predefined font (1 application, 2 system, 3 dialog; another
// number is the application font, with a debug line), *font one more
// reference; 0 for a full description (longer than 7 bytes), which the
// caller builds itself.
int32 GetPredefinedFont(const uInt8 *fontRec, FontID *font);
// The standard type index of a numeric type code (1 to 30): the code,
// the enumerations 21 to 23 code + 65, codes with bit 0x10 that bit
// cleared; -1 for anything else.
int32 StdTypeIndexOfNumCode(int32 code);
// The code a new Numeric of `code` gets under the precision limit: a
// floating or complex code above the limit in its family becomes the
// family's member at the limit; every other code stays.
int32 LimitFloatPrecision(int32 code, int32 limit);

// Type ids name descriptors: a heap's objects with one descriptor share
// its id. The id of the descriptor of `id` named `name` (registered for the
// heap's VI); the shared id itself is never renamed. 0 on failure.
TypeID NamedTypeID(OHeap heap, TypeID id, ConstPStr name);

// ---- Init ----

// Common Init of display objects and groupers: header, parts made from the
// template's list (each initialised with its own template id), bounds,
// parts renumbered. The object, or 0.
int32 StdDDOOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg templateId, ObjArg extra);
int32 StdNumOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg templateId, ObjArg extra);
int32 LabelOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg templateId, ObjArg extra);
int32 MLabelOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg templateId, ObjArg extra);
int32 FPOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg templateId, ObjArg extra);
// The controller's Init: `where` is the control it takes.
int32 FPDCOInitMethod(OHeap heap, int32 obj, ObjArg control, ObjArg templateId, ObjArg extra);

// Gives back what Init made outside the heap for the object's slots (text
// records, images, string lists), each slot cleared; Dispose calls it
// before Unload, which frees only what a Load made.
void ReleaseInitMade(OHeap heap, int32 obj);

// A new object of the class, zero-filled, made through the undo layer and
// initialised at the point with the template: the object Init gave, or 0
// (what was made is disposed).
int32 NewInitObj(OHeap heap, int32 classIndex, Point where, int32 templateId);

// ---- Standard controls ----

// Moves an object with its parts, text records, procedural images and
// inner controls (no undo backups: for objects being made).
void OffsetPanelObj(OHeap heap, int32 obj, int32 dh, int32 dv);

// Template styles of StdCtrlForType.
enum : int32 { kStyleDefault = 0, kStyleDiagram = 1, kStyleModern = 2 };
// The template of a style's slot (0 to 14); 0 when the style has no such
// slot. Slot 14 (OleVariant) is 3150 in every style.
int32 StdCtrlTemplate(int32 style, int32 slot);
// A control of the named class (group 'KXCT') initialised at (0, 0).
int32 NewObjOfClassName(OHeap heap, ConstPStr className, int32 templateId);
// The standard control for a type of the type heap: class by type code,
// template by style, arrays, clusters and refnums built recursively, the
// type's name shown by a label just above. The control, or 0.
int32 StdCtrlForType(OHeap heap, OHeap typeHeap, int32 typeId, OHeap sourceHeap, int32 source, int32 style);
// StdCtrlForType adopted by the owner (style not 0, or no palette item):
// the control, or 0 when it could not be made or was refused.
int32 CreateCtrlForType(OHeap heap, int32 owner, OHeap typeHeap, int32 typeId, int32 source, int32 style);

// ---- Control files ----

// The control file of a name and path (a relative path counts as none;
// with another path the name is its last component), found or loaded by
// the VI manager: a control VI whose panel holds exactly one control, its
// panel loaded and the VI compiled when it asks. Null otherwise (the event
// handler is woken).
InstrHandle LoadControlFile(ConstPStr name, Path path);
// The one control of a control file's panel; 0 when it has not exactly one.
int32 ControlFileControl(InstrHandle vi);
// The control of a control file put into a heap: in a diagram heap the
// standard control of its type (style 1); in a panel heap a copy centred
// on the point, a range action kept (marking the VI) or cleared in VIs of
// kind 1 and 4, a label hidden only for being blank shown. The new
// object, or 0.
int32 CopyControlIn(OHeap heap, Point where, InstrHandle vi, int32 copyFlag);
// LoadControlFile, then CopyControlIn (a type definition's control comes
// in as a plain copy); the event handler is woken. The new object, or 0.
int32 PlaceCustomControl(OHeap heap, Point where, ConstPStr name, Path path, int32 copyFlag);
// The panel heap of the control file placed last (null none).
OHeap &LastPlacedControlHeap();

// ---- Dispose ----

// Sends Dispose and frees the object through the undo layer: 0, 2 when a
// backup failed, or the error of the nested Dispose.
MgErr DisposeAndFree(OHeap heap, int32 obj);
// The owner is sent Disavow for every part of the grouper, recursing into
// parts that are groupers; stops at 2.
int32 DisavowParts(OHeap heap, int32 grouper, int32 owner);

// ---- Neighbours ----

struct PanelInitNeighbours {
  // DSReallocObject: the object's data placed in its VI's data space (the
  // compiler's). Required: without it no data is allocated.
  MgErr (*dsReallocObject)(OHeap heap, int32 obj) = nullptr;
  // The current label text style of panels (panel true) or diagrams: its
  // font (one more reference), text colour and justification bits. Empty:
  // the application font, black, left.
  void (*labelTextStyle)(Bool32 panel, FontID *font, DColor *colour, int32 *justify) = nullptr;
  // GraphCreateCursorPalette: a new graph's cursor display and mover (0,
  // or 2 when they cannot be made: Init fails). Empty: a graph is made
  // without them, as graphs of older files are.
  MgErr (*graphCursorPalette)(OHeap heap, int32 graph) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("dsReallocObject", kxplat::kHookRequired, dsReallocObject);
    v("labelTextStyle", kxplat::kHookOptional, labelTextStyle);
    v("graphCursorPalette", kxplat::kHookOptional, graphCursorPalette);
  }
};
PanelInitNeighbours &PanelInitHooks();

// Fills the Init and Dispose slots of the panel classes (keeping each
// class's earlier Init for template id 0). Called by RegisterPanelMethods.
void RegisterInitMethods();
void RegisterDisposeMethods();
