// A small diagram heap built from the records: a top diagram with a For
// Loop (Loop Count, Loop Max and one tunnel), a two-case Select (its Case
// Selector and one tunnel), an Add node whose output is wired to the
// loop's tunnel, and that wire's table as raw words. Every invariant of
// the records holds; tests break one at a time.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgobjheap.h"

namespace diagheap {

using namespace kx::bd;

struct Heap {
  OHeap bd = nullptr;
  int32 top = 0, topSelf = 0;
  int32 loop = 0, loopDiagram = 0, loopSelf = 0, count = 0, max = 0, tunnel = 0;
  int32 select = 0, cases[2] = {}, caseSelves[2] = {}, selector = 0, selTunnel = 0;
  int32 add = 0, param = 0, signal = 0, wires = 0, zList = 0;

  Heap() {
    bd = NewOHeap(4000, kOHeapKindBDHP, 132, kClassHdrExtension);
    top = Diagram(0, {0, 0, 300, 400});
    topSelf = SelfOf(top);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) = top;

    // The For Loop: one diagram, Loop Count inside, Loop Max in and out,
    // one tunnel in and out.
    loop = Structure(kClassForLoop, sizeof(LoopRec), top, {20, 20, 120, 160});
    loopDiagram = Diagram(loop, {26, 26, 114, 154});
    loopSelf = SelfOf(loopDiagram);
    R<LoopRec>(loop)->diagramList = List({loopDiagram});
    count = Controller(kClassLoopCount, loop, {90, 30, 106, 46});
    R<LoopRec>(loop)->loopIndexDCO = count;
    Term(count, loopSelf, kTermFlagBorder | kTermFlagInsideAlone);
    max = Controller(kClassLoopMax, loop, {26, 20, 42, 36});
    R<LoopRec>(loop)->loopEndDCO = max;
    Term(max, loopSelf, 0);
    Term(max, loop, kTermFlagBorder);
    tunnel = Controller(kClassLoopTunnel, loop, {60, 20, 70, 30});
    R<LoopRec>(loop)->tunnelList = List({tunnel});
    Term(tunnel, loopSelf, 0);
    const int32 tunnelOut = Term(tunnel, loop, kTermFlagBorder);

    // The Select: two cases, the selector and a tunnel with a terminal in
    // each case and one outside.
    select = Structure(kClassSelect, sizeof(SelectRec), top, {150, 20, 250, 200});
    R<SelectRec>(select)->flags = kStructFlagFrames;
    for (int i = 0; i < 2; ++i) {
      cases[i] = Diagram(select, {156, 26, 244, 194});
      caseSelves[i] = SelfOf(cases[i]);
    }
    R<SelectRec>(select)->diagramList = List({cases[0], cases[1]});
    selector = Controller(kClassCaseSelector, select, {190, 20, 202, 32});
    R<SelectRec>(select)->caseSelDCO = selector;
    for (int i = 0; i < 2; ++i) Term(selector, caseSelves[i], 0);
    Term(selector, select, kTermFlagBorder);
    selTunnel = Controller(kClassSelectTunnel, select, {200, 190, 210, 200});
    R<SelectRec>(select)->tunnelList = List({selTunnel});
    for (int i = 0; i < 2; ++i) Term(selTunnel, caseSelves[i], kTermFlagMultiFrame);
    Term(selTunnel, select, kTermFlagBorder | kTermFlagMultiFrame);

    // An Add node with one output parameter, wired to the loop's tunnel.
    add = Node(kClassFunction, sizeof(FunctionNodeRec), top, {60, 200, 92, 232});
    R<FunctionNodeRec>(add)->resID = 0x101;
    param = Controller(kClassParameter, add, {70, 220, 80, 232});
    R<ParameterDCORec>(param)->p = 7;
    R<ParameterDCORec>(param)->c = 2;
    R<ParameterDCORec>(param)->ip = 0x41;
    const int32 out = Term(param, add, kTermFlagBorder);
    wires = NewOHeapObj(bd, 80, kClassWireTable);
    // The header row, then two joints: raw words as the wire table keeps
    // them (the count of rows at byte 8).
    const int32 words[20] = {0x10000, 0, 3, 0, 0, 0x00050002, 0x1, 0x00400048, 0x00460050, 0x2,
                             0x00200001, 0x2, 0x00400028, 0x00460032, 0x1, 0, 0, 0, 0, 0};
    std::memcpy(*bd + wires, words, sizeof words);
    signal = NewOHeapObj(bd, 40, kClassSignal);
    W(signal, 1) = top;
    W(signal, 2) = List({out, tunnelOut});
    W(signal, 3) = wires;
    W(wires, 1) = signal;
    kx::ObjRec<TerminalRec>(bd, out)->ownerSig = signal;
    kx::ObjRec<TerminalRec>(bd, tunnelOut)->ownerSig = signal;

    R<DiagramRec>(top)->nodeList = List({topSelf, loop, select, add});
    R<DiagramRec>(top)->signalList = List({signal});
    zList = List({add, select, loop});
    R<DiagramRec>(top)->zPlaneList = zList;
  }
  ~Heap() { DisposeOHeap(bd); }

  template <class T>
  T *R(int32 obj) {
    return kx::ObjRec<T>(bd, obj);
  }
  int32 &W(int32 obj, int word) { return kx::OHeapWord(bd, obj + 4 * word); }

  int32 List(std::initializer_list<int32> entries) {
    const int32 l = NewOHeapObj(bd, 4 + 4 * static_cast<int32>(entries.size()), kClassList);
    W(l, 0) = static_cast<int32>(entries.size());
    int k = 1;
    for (int32 e : entries) W(l, k++) = e;
    return l;
  }
  // Appends to the list held in a field (a new list object each time).
  void Append(int32 &field, int32 value) {
    std::vector<int32> v;
    if (field)
      for (int32 i = 0; i < W(field, 0); ++i) v.push_back(W(field, i + 1));
    v.push_back(value);
    const int32 l = NewOHeapObj(bd, 4 + 4 * static_cast<int32>(v.size()), kClassList);
    W(l, 0) = static_cast<int32>(v.size());
    for (size_t i = 0; i < v.size(); ++i) W(l, static_cast<int>(i) + 1) = v[i];
    field = l;
  }
  int32 Diagram(int32 owner, Rect) {
    const int32 d = NewOHeapObj(bd, sizeof(DiagramRec), kClassDiagram);
    R<DiagramRec>(d)->owner = owner;
    R<DiagramRec>(d)->bkgndColor = 0xFFFFFF;
    const int32 self = NewOHeapObj(bd, sizeof(StandardNodeRec), kClassSelfRefNode);
    R<StandardNodeRec>(self)->owner = d;
    R<DiagramRec>(d)->nodeList = List({self});
    return d;
  }
  int32 SelfOf(int32 d) { return W(R<DiagramRec>(d)->nodeList, 1); }
  int32 Node(int32 cls, size_t size, int32 diagram, Rect bounds) {
    const int32 n = NewOHeapObj(bd, static_cast<int32>(size), cls);
    R<StandardNodeRec>(n)->owner = diagram;
    R<StandardNodeRec>(n)->bounds = bounds;
    return n;
  }
  int32 Structure(int32 cls, size_t size, int32 diagram, Rect bounds) {
    const int32 s = Node(cls, size, diagram, bounds);
    R<StructureNodeRec>(s)->contRect = Rect{static_cast<int16>(bounds.top + 6), static_cast<int16>(bounds.left + 6),
                                            static_cast<int16>(bounds.bottom - 6), static_cast<int16>(bounds.right - 6)};
    return s;
  }
  int32 Controller(int32 cls, int32 owner, Rect picture) {
    const ObjClassRec *c = ObjClassRecByIndex(cls);
    const int32 dco = NewOHeapObj(bd, c->instanceSize, cls);
    BDDataControllerRec *r = R<BDDataControllerRec>(dco);
    r->dco.owner = owner;
    r->termBounds = picture;
    r->termHotPoint = Point{static_cast<int16>((picture.top + picture.bottom) / 2),
                            static_cast<int16>((picture.left + picture.right) / 2)};
    r->termBMPs = TermImageGlyph(c->defaultTypeWord);
    return dco;
  }
  // A terminal of the controller held by `owner` (a node, a structure or a
  // SelfRefNode).
  int32 Term(int32 dco, int32 owner, int32 flags) {
    const int32 t = NewOHeapObj(bd, sizeof(TerminalRec), kClassTerminal);
    TerminalRec *r = R<TerminalRec>(t);
    r->flags = flags;
    r->owner = owner;
    r->dco = dco;
    Append(R<DataControllerRec>(dco)->termList, t);
    Append(R<StandardNodeRec>(owner)->termList, t);
    return t;
  }
};

}  // namespace diagheap
