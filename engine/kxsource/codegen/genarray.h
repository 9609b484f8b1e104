// What the array and string node generators share (kxgenarray.h): the
// entry protocol of their GenCode methods, the shape of an array or view
// type, and the small emission steps they are built from. Their run-time
// state lives in data-space temporaries rather than registers wherever a
// typed move or a run-time call comes between, so that only ESI and EDI
// (which every move keeps) carry values across them.
#pragma once

#include <vector>

#include "kxbackend.h"
#include "kxgensupp.h"
#include "kxobjmsg.h"
#include "mgobjheap.h"
#include "mgtypes.h"

namespace genarr {

using Loc = TypedLocation;
constexpr int32 I32 = 3;

// Run-time routines the array nodes call.
enum : int32 {
  kRtClearMem = 317, kRtMoveBlock = 319, kRtFlatArrayResize = 713, kRtSetArraySize = 731, kRtReshapeArray = 881,
  kRtInitArray = 882, kRtFlatHandleResize = 1644, kRtNArrayElts = 1645, kRtNSubArrayElts = 1646,
  kRtArrayResize = 1678
};
// The error code of a node whose fixed-size result cannot hold its data.
constexpr int32 kErrResultTooSmall = 2;

// A consistency failure of these generators: recorded, the generation fails.
bool Check(bool ok, int32 line, const char *what);

// ---- Objects ----
std::vector<int32> ListOf(OHeap heap, int32 list);
int32 FirstTerm(OHeap heap, int32 dco);
bool Wired(OHeap heap, int32 dco);
Loc Where(OHeap heap, int32 dco);
// The entry protocol: the node's result controller (its dcoAgg) into
// *result; -1 when code is to be made, else the GenCode result (0 for an
// unwired result, 1 for a result left to constant folding).
int32 Enter(OHeap heap, int32 node, int32 foldPass, int32 *result);
// The input whose buffer the result reuses (its row index), or -1: named by
// the result's in-place word and sharing the result's datum.
int32 InPlaceRow(OHeap heap, int32 result, const std::vector<int32> &rows);

// ---- Types ----
// The shape of an array (0x40) or view (0x4F) type; for any other type
// only td, code and the element fields describing the type itself.
struct Shape {
  ConstTDPtr td = nullptr;  // names stripped
  int32 code = 0, dims = 0;
  ConstTDPtr elem = nullptr;
  int32 esize = 0, header = 0, elemTM = 0;
  bool flat = false, fixed = false;
  bool IsArray() const { return code == 0x40; }
  bool IsView() const { return code == 0x4F; }
  bool IsArrayOrView() const { return IsArray() || IsView(); }
  // The size word of dimension i: -1 variable, else the fixed size.
  int32 FixedSize(int32 i) const;
};
Shape ShapeOf(const Loc &l);
// A copy of an array type as a view type (code 0x4F), for a temporary view.
std::vector<uInt8> ViewTypeOf(ConstTDPtr arrayTD);
// A view datum of the type in the data space: the result's own datum for a
// view result, else a temporary (its type in *storage); false when none
// could be made (the generation then fails).
bool ViewFor(const Loc &result, std::vector<uInt8> *storage, Loc *view);

// ---- Emission ----
inline Opnd T(int32) { return kOpDS; }  // a temporary at [EBP + t]
void Mov(Opnd src, int32 sd, Opnd dst, int32 dd);
void Imm(int32 v, Opnd dst, int32 dd);
void Jcc(int32 cc, int32 label);
void Jmp(int32 label);
void Here(int32 label);
// reg := the datum's 32-bit value / address.
void LoadValue(const Loc &l, int32 reg);
void LoadAddress(const Loc &l, int32 reg);
// reg := the block of the handle in reg; jumps to `null` for a null handle.
void Deref(int32 reg, int32 null);
// [t] += value, sticking at 0x7FFFFFFF on overflow (a size no array can
// have: the resize routines refuse it).
void SatAdd(Opnd src, int32 sd, int32 t);
// n temporaries, -1 when none can be had.
int32 Temps(int32 n);
// EAX := the block of the array handle at `l` and ECX := its first size;
// a null handle jumps to `null` with ECX 0.
void LoadCount(const Loc &l, int32 null);
// The cursor of a one-dimensional input in two temporaries from t: its
// first element and its stride (a view's own, else the element size); its
// element count into ECX (0, with a null pointer, for a null handle).
void InputCursor(const Loc &in, const Shape &s, int32 t);
// EDX := min(EDX, ECX), unsigned.
void KeepLower();

// The one-dimensional result resize: the element count in the temporary
// `count`; only a variable result is resized (when its count differs);
// a failure leaves through errObj's error exit.
void Resize1D(int32 errObj, const Loc &result, const Shape &r, int32 count);
// EDI := the first element of the one-dimensional result (to `none` for a
// null handle); a variable result gets the count from the temporary.
void FirstElement(const Loc &result, const Shape &r, int32 count, int32 none);
// Sets `count` (a temporary) elements from EDI on to their default, EDI
// advancing.
void ResetRun(OHeap heap, int32 errObj, const Shape &r, int32 count);

// The typed copy of an element, [src] of srcTD -> [dst] of dstTD.
void CopyElem(OHeap heap, int32 errObj, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 sd, ConstTDPtr dstTD,
              int32 dstTM, Opnd dst, int32 dd);

}  // namespace genarr

// The GenCode methods (slot 58), one file per node family.
int32 BuildArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 IndexArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 ArraySubsetGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 ReplaceEltGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 InterleaveGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 DecimateGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 BuildClusterArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
int32 ConcatStringsGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg);
