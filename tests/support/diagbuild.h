// Block diagrams for tests, built record by record as the diagram editor
// leaves them: a diagram with its self node, nodes with terminals and their
// data controllers, wires from one source terminal to their sinks, and
// structures holding diagrams of their own. Types are type IDs of the VI
// the heap belongs to (or of the type list a VI file is written with).
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "kxclasses.h"
#include "kxgrownode.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace diagbuild {

inline int32 &Word(OHeap h, int32 obj, int32 at) { return *reinterpret_cast<int32 *>(*h + obj + at); }

// A new object of a class, its body cleared.
inline int32 Make(OHeap h, int32 cls) {
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  const int32 obj = NewOHeapObj(h, rec->instanceSize, cls);
  if (obj) std::memset(*h + obj, 0, size_t(GetOHeapObjSize(h, obj)));
  return obj;
}
// An empty object list.
inline int32 NewList(OHeap h) {
  const int32 list = NewOHeapObj(h, 8, kClassList);
  Word(h, list, 0) = 0;
  return list;
}
// Appends to the list held in the word at `at` of `obj` (made when missing).
inline void Append(OHeap h, int32 obj, int32 at, int32 entry) {
  int32 list = Word(h, obj, at);
  if (!list) list = NewList(h);
  ObjListInsert(h, &list, entry, ObjListCount(h, list));
  Word(h, obj, at) = list;
}
inline int32 Entry(OHeap h, int32 obj, int32 at, int32 i) { return ObjListEntry(h, Word(h, obj, at), i); }

class Diagram {
 public:
  // A diagram with its self node: the heap's top diagram (owner 0), or the
  // next diagram of a structure.
  explicit Diagram(OHeap h, int32 owner = 0) : h_(h) {
    // The heap's top diagram when the heap was made with one.
    const int32 top = owner ? 0 : kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord);
    obj = top && OHeapObjClass(h, top) == kClassDiagram ? top : Make(h, kClassDiagram);
    Word(h, obj, kNodeOwner) = owner;
    Word(h, obj, kDiagNodeList) = NewList(h);
    Word(h, obj, kDiagSignalList) = NewList(h);
    if (owner) {
      Append(h, owner, kStructDiagramList, obj);
    } else {
      kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord) = obj;
    }
    self = Node(kClassSelfRefNode);
  }

  // A node of the class added to the diagram.
  int32 Node(int32 cls) { return Add(Make(h_, cls)); }
  // An existing node (a primitive made by the primitive table) added.
  int32 Add(int32 node) {
    Word(h_, node, kNodeOwner) = obj;
    Append(h_, obj, kDiagNodeList, node);
    return node;
  }
  // A data controller of the class with a type.
  int32 DCO(int32 cls, TypeID type, int32 flags = 0) {
    const int32 d = Make(h_, cls);
    auto *r = kx::ObjRec<DataControllerRec>(h_, d);
    r->typeDesc = type;
    r->flags = flags;
    return d;
  }
  // A terminal of a node showing a controller (also added to the
  // controller's terminals).
  int32 Term(int32 node, int32 dco, int32 flags = 0) {
    const int32 t = Make(h_, kClassTerminal);
    auto *r = kx::ObjRec<TerminalRec>(h_, t);
    r->owner = node;
    r->dco = dco;
    r->flags = flags;
    Append(h_, node, kNodeTermList, t);
    if (!kx::ObjRec<DataControllerRec>(h_, dco)->owner) kx::ObjRec<DataControllerRec>(h_, dco)->owner = node;
    Append(h_, dco, offsetof(DataControllerRec, termList), t);
    return t;
  }
  // A node of a class with one terminal per controller given.
  int32 NodeWith(int32 cls, std::initializer_list<int32> dcos) {
    const int32 n = Node(cls);
    for (int32 d : dcos) Term(n, d);
    return n;
  }
  // A constant on the self node: its terminal.
  int32 Constant(TypeID type, bool constant = true) {
    const int32 d = DCO(kClassBDConstant, type);
    if (constant) kx::ObjRec<DataControllerRec>(h_, d)->dsw |= kDSWConstant;
    return Term(self, d);
  }
  // A plain controller on the self node (a value from outside): its terminal.
  int32 Source(TypeID type) { return Term(self, DCO(kClassBlockDiagDataController, type)); }
  int32 Sink(TypeID type = 0) { return Term(self, DCO(kClassBlockDiagDataController, type, kDCOOutput)); }
  // A wire from a source terminal to its sinks.
  int32 Wire(int32 source, std::initializer_list<int32> sinks) {
    const int32 w = Make(h_, kClassSignal);
    Word(h_, w, kNodeOwner) = obj;
    Append(h_, w, kSigTermList, source);
    kx::ObjRec<TerminalRec>(h_, source)->ownerSig = w;
    for (int32 s : sinks) {
      Append(h_, w, kSigTermList, s);
      kx::ObjRec<TerminalRec>(h_, s)->ownerSig = w;
    }
    Append(h_, obj, kDiagSignalList, w);
    return w;
  }
  int32 TermAt(int32 node, int32 i) const { return Entry(h_, node, kNodeTermList, i); }
  int32 DCOAt(int32 node, int32 i) const { return kx::ObjRec<TerminalRec>(h_, TermAt(node, i))->dco; }

  int32 obj = 0, self = 0;

 private:
  OHeap h_;
};

}  // namespace diagbuild
