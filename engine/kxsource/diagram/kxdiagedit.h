// The diagram and panel edits that load-time conversion asks for (node
// replacement keeping wires, wires moved or removed, an Unbundle placed at a
// wire's source, a conversion node inserted into a wire, constants made for
// terminals, property nodes, controls made at a point and replaced), until
// diagram and panel editing make them for real. Each operation records the
// edit it was asked for in the edit journal, in order, and makes the part of
// it that the node records hold: terminals take or give up their wires and
// replaced nodes leave the heap with their terminals. A transaction brackets
// the edits of one conversion.
//
// Wires: the conversion sees a wire (class Signal) through its first words:
// flags (the state word), owner, and an object list of the terminals on the
// wire, the source first.
#pragma once

#include <vector>

#include "mgobjheap.h"
#include "mgtypes.h"

enum DiagEditKind : int32 {
  kEditBegin,           // a transaction opened (a: the node converted)
  kEditEnd,             // ... and closed
  kEditNewNode,         // a: the new node, b: its resID (0 for other classes), c: its class
  kEditMoveWire,        // a: old terminal, b: new terminal, c: the wire
  kEditUnbundleAtSource,// a: old terminal, b: new terminal, c: the wire
  kEditRemoveWire,      // a: terminal, c: the wire
  kEditRemoveNode,      // a: the node
  kEditReplaceKeepWires,// a: old node, b: new node (wires kept by position)
  kEditCreateFromTerm,  // a: node, b: terminal number, c: mode
  kEditInsertConversion,// a: node, b: terminal number, c: the conversion node (its resID in value)
  kEditDecimalPeriod,   // a: node, b: mode
  kEditPropertyItem,    // a: property node, b: item, c: item flags, value: attribute id
  kEditCreateAtPoint,   // a: the new control, b: control id, value: class index
  kEditReplaceControl,  // a: old control, b: new control
  kEditAdoptCleared     // a: the new control
};

struct DiagEdit {
  DiagEditKind kind;
  OHeap heap;
  int32 a, b, c;
  int32 value;
};

// The journal of edits since it was last cleared.
std::vector<DiagEdit> &DiagEditJournal();
void DiagEditRecord(DiagEditKind kind, OHeap heap, int32 a, int32 b = 0, int32 c = 0, int32 value = 0);

// The terminal list of a node (offset 8) and its entries.
int32 NodeTermCount(OHeap heap, int32 node);
int32 NodeTerm(OHeap heap, int32 node, int32 n);
// The wire on a terminal (0 when unwired) and the wire's source terminal.
int32 TermWire(OHeap heap, int32 term);
int32 WireSource(OHeap heap, int32 wire);
// The centre of a node's bounds, and a terminal's hot spot.
Point NodeCentre(OHeap heap, int32 node);
Point TermHotSpot(OHeap heap, int32 term);

// Moves the wire of oldTerm to newTerm (the wire's list names newTerm).
void MoveWire(OHeap heap, int32 oldTerm, int32 newTerm);
// Places an Unbundle of three elements at the old wire's source, wires its
// cluster input to newTerm and continues the old wire from its second
// element.
void UnbundleAtSource(OHeap heap, int32 oldTerm, int32 newTerm);
// Removes the wire of a terminal.
void RemoveWire(OHeap heap, int32 term);
// Takes a node out of its diagram and disposes of it with its terminals.
void RemoveNode(OHeap heap, int32 node);
// NodeReplaceKeepWires: the wires of the old node's terminals move to the
// new node's by position, and the old node goes.
void NodeReplaceKeepWires(OHeap heap, int32 oldNode, int32 newNode);
// DoCreateObjFromTerm: a constant (mode 0) or object of another mode for a
// node's terminal n.
void DoCreateObjFromTerm(OHeap heap, int32 node, int32 n, int32 mode);
// A primitive of conversionResID inserted dx pixels beside terminal n of a
// node, fed by the terminal's wire (input) or feeding it (output): the new
// node, 0 when it could not be made.
int32 InsertConversionNode(OHeap heap, int32 node, int32 n, int32 conversionResID, int32 dx);
// The decimal-period conversion of a format node in a mode.
void DecimalPeriodConvert(OHeap heap, int32 node, int32 mode);
// A node of a class (not a primitive) at a point with `terms` terminals
// (bare Terminal objects that its class's own methods complete): 0 when the
// class has no instance size or memory runs out.
int32 NewClassNodeAt(OHeap heap, int32 classIndex, Point at, int32 terms);
// CreateObjAtPoint: a control of a class and control id at a point of a
// panel.
int32 CreateObjAtPoint(OHeap heap, int32 classIndex, int32 controlId, Point at);
// The panel replace operation: the new control takes the old one's place.
void ReplaceControl(OHeap heap, int32 oldCtl, int32 newCtl);
