// Rows of growable nodes: each row is a data controller with two terminals,
// laid out below the node's header strip.
#include "kxgrownode.h"

#include <cstring>
#include <initializer_list>

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

// The offset is in bytes. The reference points into the heap block, so it must not be kept across
// a call that can allocate or grow an object; fetch it again instead.
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }
Rect &Bounds(OHeap heap, int32 node) { return *reinterpret_cast<Rect *>(*heap + node + kNodeBounds); }

// A list object of its own for a node field that has none yet.
MgErr EnsureList(OHeap heap, int32 node, int32 at) {
  // A list already there is kept with its entries, so calling this again does no harm.
  if (W(heap, node, at)) return mgNoErr;
  const int32 list = kx::UndoNewObj(heap, 8, kClassList);
  if (!list) return mFullErr;
  W(heap, list, 0) = 0;
  W(heap, node, at) = list;
  return mgNoErr;
}

// Inserts into the list held at a word of an object. The list may move
// (and the heap with it), so the word is written again afterwards.
MgErr ListInsert(OHeap heap, int32 obj, int32 at, int32 value, int32 index, bool undoable) {
  // The insert works on a local copy, because the address of a word inside the heap would go stale
  // if the heap moved during the call.
  int32 list = W(heap, obj, at);
  MgErr err = undoable ? kx::UndoListInsert(heap, &list, value, index) : ObjListInsert(heap, &list, value, index);
  W(heap, obj, at) = list;
  return err;
}

// Takes a partly built row: each of the three may be 0. It doesn't touch the node's own lists, so
// a caller that has already entered the row there must remove it first.
void DisposeRowObjects(OHeap heap, int32 dco, int32 in, int32 out) {
  for (int32 t : {in, out})
    if (t) kx::UndoDisposeObj(heap, t);
  if (!dco) return;
  // The controller's type ID stays in the VI's type list: identical types
  // share one ID.
  if (const int32 list = W(heap, dco, 8)) kx::UndoDisposeObj(heap, list);
  kx::UndoDisposeObj(heap, dco);
}

// Removes the last row; its objects are disposed of.
void RemoveLastRow(OHeap heap, int32 node) {
  const int32 n = GrowNodeRowCount(heap, node);
  if (n <= 0) return;
  // All three objects are looked up before the lists change, since the row can no longer be found
  // by its index afterwards.
  const int32 dco = GrowNodeRowDCO(heap, node, n - 1);
  const int32 in = GrowNodeRowTerm(heap, node, n - 1, 0), out = GrowNodeRowTerm(heap, node, n - 1, 1);
  int32 list = W(heap, node, kGrowDCOList);
  kx::UndoListDeleteAt(heap, &list, n - 1);
  if (in) ObjListRemove(heap, W(heap, node, kNodeTermList), in);
  if (out) ObjListRemove(heap, W(heap, node, kNodeTermList), out);
  DisposeRowObjects(heap, dco, in, out);
}

}  // namespace

// The classes listed here are the ones that can have rows; -1 makes GrowNodeInsertElem refuse the
// node.
int32 GrowNodeRowClass(int32 nodeClass) {
  switch (nodeClass) {
    case kClassExternalFunctionNode: return kClassEFNParameter;
    case kClassCodeInterfaceNode: return kClassCINParameter;
    default: return -1;
  }
}

int32 GrowNodeRowCount(OHeap heap, int32 node) {
  const int32 list = W(heap, node, kGrowDCOList);
  return list ? ObjListCount(heap, list) : 0;
}

int32 GrowNodeRowDCO(OHeap heap, int32 node, int32 row) {
  if (row < 0 || row >= GrowNodeRowCount(heap, node)) return 0;
  return ObjListEntry(heap, W(heap, node, kGrowDCOList), row);
}

int32 GrowNodeRowTerm(OHeap heap, int32 node, int32 row, Bool32 output) {
  const int32 list = W(heap, node, kNodeTermList);
  // Terminals lie in pairs in row order, input before output: row 3 has its input at entry 6 and
  // its output at entry 7. Inserts and removals must keep the pairs whole, or later rows get the
  // wrong terminals.
  const int32 i = 2 * row + (output ? 1 : 0);
  if (row < 0 || !list || i >= ObjListCount(heap, list)) return 0;
  return ObjListEntry(heap, list, i);
}

int32 GrowNodeRowOf(OHeap heap, int32 node, int32 dco) {
  const int32 list = W(heap, node, kGrowDCOList);
  return list && dco ? ObjListFind(heap, list, dco) : -1;
}

void GrowNodeLayoutRows(OHeap heap, int32 node) {
  // Works from the node's top left corner and leaves the node's own bounds alone, so callers set
  // the height themselves. Nothing in the loop allocates, which is why writing through *heap is
  // fine here.
  const Rect b = Bounds(heap, node);
  const int32 n = GrowNodeRowCount(heap, node);
  for (int32 row = 0; row < n; ++row) {
    const int32 dco = GrowNodeRowDCO(heap, node, row);
    Rect r;
    r.top = int16(b.top + kGrowHeaderHeight + row * kGrowRowHeight);
    r.bottom = int16(r.top + kGrowRowHeight);
    r.left = b.left;
    r.right = int16(b.left + kGrowTermWidth);
    std::memcpy(*heap + dco + kDCOTermBounds, &r, sizeof r);
    // Wires attach at the left edge of the input, half a row down.
    const Point hot{int16(r.top + kGrowRowHeight / 2), r.left};
    std::memcpy(*heap + dco + kDCOHotPoint, &hot, sizeof hot);
  }
}

// The new row goes in after the given element, and -1 puts it first. With three rows, element 0
// makes the new one row 1 with terminal entries 2 and 3, and element 2 appends it as row 3 with
// entries 6 and 7.
MgErr GrowNodeInsertElem(OHeap heap, int32 node, int32 element) {
  const int32 rowClass = GrowNodeRowClass(OHeapObjClass(heap, node));
  if (rowClass < 0) {
    DBAssert(__FILE__, __LINE__, "GrowNodeInsertElem: the node has no rows");
    return mgArgErr;
  }
  const int32 n = GrowNodeRowCount(heap, node);
  if (element < -1 || element >= n) {
    DBAssert(__FILE__, __LINE__, "GrowNodeInsertElem: no such element");
    return mgArgErr;
  }
  // The backup must come before the first change to the node, which may already be the creation of
  // its lists.
  if (kx::UndoBackupObj(heap, node)) return mFullErr;
  if (EnsureList(heap, node, kGrowDCOList) || EnsureList(heap, node, kNodeTermList)) return mFullErr;
  // Each object is made only if the one before it was, so a zero in the last one, terms, stands
  // for a failure anywhere in the chain.
  const int32 dco = kx::UndoNewObj(heap, ObjClassRecByIndex(rowClass)->instanceSize, rowClass);
  const int32 in = dco ? kx::UndoNewObj(heap, 20, kClassTerminal) : 0;
  const int32 out = in ? kx::UndoNewObj(heap, 20, kClassTerminal) : 0;
  const int32 terms = out ? kx::UndoNewObj(heap, 8, kClassList) : 0;
  if (!terms) {
    DisposeRowObjects(heap, dco, in, out);
    return mFullErr;
  }
  W(heap, dco, 8) = terms;
  W(heap, terms, 0) = 0;
  W(heap, dco, 4) = node;
  // Both terminals point to the node and to their controller, while the controller's own list
  // leads back to them.
  for (int32 t : {in, out}) {
    W(heap, t, 4) = node;
    W(heap, t, 12) = dco;
  }
  W(heap, out, 0) = kTermFlagOutput;
  // The output uses its input's data in place.
  W(heap, out, 16) = in;
  // The controller is itself new, so its list is filled without undo records; the node's lists
  // existed before the row and use the undoable insert.
  MgErr err = ListInsert(heap, dco, 8, in, 0, false);
  if (!err) err = ListInsert(heap, dco, 8, out, 1, false);
  if (!err) err = ListInsert(heap, node, kGrowDCOList, dco, element + 1, true);
  if (!err) {
    err = ListInsert(heap, node, kNodeTermList, in, 2 * (element + 1), true);
    if (!err) err = ListInsert(heap, node, kNodeTermList, out, 2 * (element + 1) + 1, true);
    // The output's insert is the last step, so after an error it is not in the node's list and
    // only the controller and the input are taken out.
    if (err) {
      ObjListRemove(heap, W(heap, node, kGrowDCOList), dco);
      ObjListRemove(heap, W(heap, node, kNodeTermList), in);
    }
  }
  if (err) {
    DisposeRowObjects(heap, dco, in, out);
    return mFullErr;
  }
  // Grows the node by exactly one row, then all rows are placed again because those after the new
  // one have moved down.
  Bounds(heap, node).bottom = int16(Bounds(heap, node).bottom + kGrowRowHeight);
  GrowNodeLayoutRows(heap, node);
  return mgNoErr;
}

MgErr GrowNodeResize(OHeap heap, int32 node, int32 delta, int32 mode) {
  (void)mode;  // 1: by the user or a configuration; the only mode here
  if (kx::UndoBackupObj(heap, node)) return mFullErr;
  Rect &b = Bounds(heap, node);
  const int32 height = b.bottom - b.top + delta;
  // Only whole rows count: a height of the header plus two and a half rows gives 2. A height
  // smaller than the header can give a negative number, which is raised to 0.
  int32 want = (height - kGrowHeaderHeight) / kGrowRowHeight;
  if (want < 0) want = 0;
  while (GrowNodeRowCount(heap, node) > want) RemoveLastRow(heap, node);
  // Appends after the last row; for a node without rows the element is -1, which inserts the
  // first. If an insert fails, the rows already added stay.
  while (GrowNodeRowCount(heap, node) < want) {
    if (MgErr err = GrowNodeInsertElem(heap, node, GrowNodeRowCount(heap, node) - 1)) return err;
  }
  // Bounds is fetched anew because the inserts may have moved the heap and left b stale. The
  // bottom is set to whole rows, which also covers removal, where the bottom was not adjusted.
  Bounds(heap, node).bottom = int16(Bounds(heap, node).top + kGrowHeaderHeight + want * kGrowRowHeight);
  GrowNodeLayoutRows(heap, node);
  return mgNoErr;
}

void GrowNodeDisposeRows(OHeap heap, int32 node) {
  while (GrowNodeRowCount(heap, node) > 0) RemoveLastRow(heap, node);
  for (int32 at : {kGrowDCOList, kNodeTermList}) {
    if (const int32 list = W(heap, node, at)) {
      // Terminals of other kinds the node may hold go with the list.
      kx::UndoDisposeObj(heap, list);
      // Zeroed so that the node doesn't point to a disposed list and EnsureList makes a new one if
      // rows are added again.
      W(heap, node, at) = 0;
    }
  }
}

MgErr GrowNodeCopyRows(OHeap from, int32 node, OHeap to, int32 copy) {
  // EnsureList keeps any nonzero word, so both are cleared first to give the copy lists of its
  // own.
  W(to, copy, kGrowDCOList) = 0;
  W(to, copy, kNodeTermList) = 0;
  const int32 n = GrowNodeRowCount(from, node);
  if (EnsureList(to, copy, kGrowDCOList) || EnsureList(to, copy, kNodeTermList)) return mFullErr;
  for (int32 row = 0; row < n; ++row) {
    const int32 dco = GrowNodeRowDCO(from, node, row);
    const int32 cls = OHeapObjClass(from, dco);
    const int32 size = GetOHeapObjSize(from, dco);
    const int32 d = kx::UndoNewObj(to, size, cls);
    const int32 in = d ? kx::UndoNewObj(to, 20, kClassTerminal) : 0;
    const int32 out = in ? kx::UndoNewObj(to, 20, kClassTerminal) : 0;
    const int32 terms = out ? kx::UndoNewObj(to, 8, kClassList) : 0;
    if (!terms) {
      DisposeRowObjects(to, d, in, out);
      return mFullErr;
    }
    // The raw copies carry over flags and other plain fields, but also offsets and a type ID that
    // belong to the source. Each of those is replaced below before the row is entered in the
    // copy's lists.
    std::memcpy(*to + d, *from + dco, size_t(size));
    std::memcpy(*to + in, *from + GrowNodeRowTerm(from, node, row, 0), 20);
    std::memcpy(*to + out, *from + GrowNodeRowTerm(from, node, row, 1), 20);
    W(to, terms, 0) = 0;
    W(to, d, 4) = copy;
    W(to, d, 8) = terms;
    W(to, d, kDCOTypeDesc) = 0;
    for (int32 t : {in, out}) {
      W(to, t, 4) = copy;
      W(to, t, 8) = 0;  // wires are the copier's to join again
      W(to, t, 12) = d;
    }
    // The copied word still names the source's input; the new output has to use the data of the
    // new input.
    W(to, out, 16) = in;
    if (const int32 id = W(from, dco, kDCOTypeDesc)) {
      // A type ID counts only in its own heap, so the type is added to the target and the ID found
      // there is stored. A controller without a type keeps 0.
      W(to, d, kDCOTypeDesc) = TMAddTypeFrom(to, from, id);
      if (!W(to, d, kDCOTypeDesc)) {
        DisposeRowObjects(to, d, in, out);
        return mFullErr;
      }
    }
    // The node's list comes last in this chain, so on failure the row is not yet in the copy and
    // can simply be disposed of.
    if (ListInsert(to, d, 8, in, 0, false) || ListInsert(to, d, 8, out, 1, false) ||
        ListInsert(to, copy, kGrowDCOList, d, row, false)) {
      DisposeRowObjects(to, d, in, out);
      return mFullErr;
    }
    if (ListInsert(to, copy, kNodeTermList, in, 2 * row, false) ||
        ListInsert(to, copy, kNodeTermList, out, 2 * row + 1, false)) {
      // By now the controller is in the copy's list, so it is taken out before disposal. Rows
      // copied earlier remain, and the caller has to deal with the partial copy.
      ObjListRemove(to, W(to, copy, kGrowDCOList), d);
      ObjListRemove(to, W(to, copy, kNodeTermList), in);
      DisposeRowObjects(to, d, in, out);
      return mFullErr;
    }
  }
  GrowNodeLayoutRows(to, copy);
  return mgNoErr;
}
