// Node scheduling and clumping (kxclump.h).
#include "kxclump.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdatatype.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::List;
using kxtp::SetH;
using kxtp::SetW;
using kxtp::W;

// When nonzero, ClumpVI also makes a VI asynchronous for a loop break flag on its top diagram,
// unless the VI is flagged as a subroutine.
Bool32 gLoopsMakeAsync = 0;

namespace {

// Heap objects keep table pointers in 32-bit words, so a pointer survives ToWord and FromWord only
// if it fits one; the bookkeeping tables have to lie where that holds.
template <class T>
T *FromWord(int32 w) {
  return reinterpret_cast<T *>(static_cast<intptr_t>(w));
}
int32 ToWord(const void *p) { return static_cast<int32>(reinterpret_cast<intptr_t>(p)); }

// Words past the count read as 0, so sets of different lengths compare as if the shorter were
// padded with zero words.
uInt32 Word(const CompList *s, int32 i) { return i < s->count ? uInt32(s->entries[i]) : 0u; }

// The scheduling state of the diagram being scheduled.
struct Sched {
  CompileContext *c = nullptr;
  OHeap heap = nullptr;
  int32 diagram = 0, self = 0;
  // gen holds the bit for the next break node, all is the set of all ones, current is the set
  // nodes are being picked from, and selfSet keeps the SelfRefNode's first set after its own word
  // has moved to all.
  CompList *gen = nullptr, *all = nullptr, *current = nullptr, *selfSet = nullptr;
  // The one set worth moving to when current runs out of ready nodes. Once two candidates compete
  // it is -1, and PickNextNode has to search for a minimal set.
  intptr_t pending = 0;  // 0 none, -1 blocked, else a set
  CompList *ready = nullptr;
  std::vector<int32> scheduled;
  // The distinct sets handed out so far, by their words: equal sets share
  // one record, so a search of the scheduled and ready nodes is one look-up.
  std::unordered_map<std::string, CompList *> shared;
  std::unordered_set<int32> nodes;  // the diagram's nodes
};
// The message handlers get no scheduling argument and find their state here. ScheduleDiagram saves
// the previous value and puts it back, since one diagram can be scheduled from within another.
Sched *gSched = nullptr;

bool Check(CompileContext &c, bool ok, int32 line, const char *what) { return CompCheck(c, ok, "clumper", line, what); }

// While scheduling, kNodeClumpNum points to the node's clump set; BuildClumps later overwrites
// that same record with a ClumpRec, so the set must not be read through it afterwards.
CompList *SetOf(int32 node) { return FromWord<CompList>(W(gSched->heap, node, kNodeClumpNum)); }
void SetSetOf(int32 node, const CompList *s) { SetW(gSched->heap, node, kNodeClumpNum, ToWord(s)); }
int32 Flags(OHeap heap, int32 obj) { return W(heap, obj, 0); }

// The key's length follows the word count, so {1} and {1, 0} get different keys, just as
// ClumpSetEqual tells them apart.
std::string Key(const CompList *s) {
  return std::string(reinterpret_cast<const char *>(s->entries), size_t(s->count) * 4);
}

void ListAppend(CompileContext &c, CompList *l, int32 v, const char *what) {
  if (!Check(c, l->count < l->capacity, __LINE__, what)) return;
  l->entries[l->count++] = v;
}
void ListInsertFront(CompileContext &c, CompList *l, int32 v, const char *what) {
  if (!Check(c, l->count < l->capacity, __LINE__, what)) return;
  std::memmove(l->entries + 1, l->entries, size_t(l->count) * 4);
  l->entries[0] = v;
  l->count++;
}
// The index must be below the count. Later entries move down one place, which keeps the order that
// ready-list ties and clump neighbours depend on.
void ListDeleteAt(CompList *l, int32 i) {
  std::memmove(l->entries + i, l->entries + i + 1, size_t(l->count - i - 1) * 4);
  l->count--;
}

int32 WireOf(OHeap heap, int32 term) { return W(heap, term, offsetof(TerminalRec, ownerSig)); }
std::vector<int32> WireTerms(OHeap heap, int32 wire) { return wire ? List(heap, W(heap, wire, kSigTermList)) : std::vector<int32>{}; }

// The source terminal of a terminal's wire (its first terminal), or 0;
// read without listing a wire that may have many readers.
int32 WireSourceTerm(OHeap heap, int32 term) {
  const int32 wire = WireOf(heap, term);
  const int32 list = wire ? W(heap, wire, kSigTermList) : 0;
  // Eight bytes cover the count word and one entry, the least a wire with a source can have.
  if (!list || !kxtp::Live(heap, list, 8) || !ObjListIsValid(heap, list) || ObjListCount(heap, list) < 1) return 0;
  const int32 source = ObjListEntry(heap, list, 0);
  return kxtp::Is(heap, source, kClassTerminal) ? source : 0;
}
int32 WireTermCount(OHeap heap, int32 wire) {
  const int32 list = wire ? W(heap, wire, kSigTermList) : 0;
  return list && kxtp::Live(heap, list, 4) && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
}

// The controller is handed back through dh and dco even when it has no bookkeeping record and the
// result is null.
BookkeepRec *TermRec(CompileContext &c, OHeap heap, int32 term, OHeap *dh = nullptr, int32 *dco = nullptr) {
  OHeap h = nullptr;
  int32 d = 0;
  GetTermDataController(heap, term, &h, &d);
  if (dh) *dh = h;
  if (dco) *dco = d;
  return h && d ? DCOBookkeepRec(c, h, d) : nullptr;
}

// Moves the generator to the next unused bit, after a break node has taken the present one. From
// {1}, 31 calls give {0x80000000}; the next call gives {0, 1} and lengthens all to {-1, -1}, so
// that all still covers the new bit.
bool NextClumpBit(CompileContext &c) {
  Sched &s = *gSched;
  uInt32 &last = reinterpret_cast<uInt32 &>(s.gen->entries[s.gen->count - 1]);
  if (last != 0x80000000u) {
    last <<= 1;
    return true;
  }
  if (!Check(c, s.gen->count < s.gen->capacity && s.all->count < s.all->capacity, __LINE__,
             "NextClumpBit: more break nodes than the sets hold"))
    return false;
  last = 0;
  s.gen->entries[s.gen->count++] = 1;
  s.all->entries[s.all->count++] = -1;
  return true;
}

// ---- Ready list ----

void ShareClumpSet(int32 node) {
  Sched &s = *gSched;
  CompList *set = SetOf(node);
  // The full set is not in the shared map because it can still grow by a word. It is matched here,
  // and only after the SelfRefNode has been switched to it.
  if (SetOf(s.self) == s.all && ClumpSetEqual(set, s.all)) {
    SetSetOf(node, s.all);
    return;
  }
  auto [it, added] = s.shared.emplace(Key(set), set);
  if (!added) SetSetOf(node, it->second);
}

void MakeNodeReady(int32 node) {
  Sched &s = *gSched;
  ShareClumpSet(node);
  CompList *set = SetOf(node);
  if (set != s.current) {
    // Only a break node can propose a set, and only one that passes ClumpSetPlusOneBit against
    // current. With current {0}, a break node with {1} makes that set pending; a second one with
    // {2} then blocks it with -1.
    if (s.pending == 0 && (Flags(s.heap, node) & kNodeBreakMask)) {
      s.pending = ClumpSetPlusOneBit(set, s.current) ? reinterpret_cast<intptr_t>(set) : -1;
    } else if (s.pending != -1 && (s.pending == 0 || s.pending != reinterpret_cast<intptr_t>(set))) {
      s.pending = -1;
    }
  }
  // A full ready list fails the compile instead of writing past its block.
  ListAppend(*s.c, s.ready, node, "MakeNodeReady: the ready list is full");
}

// Copies a node makes: (copies, branched copies, weight).
struct CopyScore {
  int32 copies = 0, branched = 0, weight = 0;
  // Fewer copies win first, then fewer copies from branched wires, then the lower weight, so
  // weight matters only between nodes equal on the other two.
  bool operator<(const CopyScore &o) const {
    if (copies != o.copies) return copies < o.copies;
    if (branched != o.branched) return branched < o.branched;
    return weight < o.weight;
  }
};

CopyScore NodeCopyScore(int32 node) {
  Sched &s = *gSched;
  CopyScore score;
  for (int32 t : NodeTerms(s.heap, node)) {
    OHeap dh = nullptr;
    int32 dco = 0;
    const BookkeepRec *r = TermRec(*s.c, s.heap, t, &dh, &dco);
    // Counts a terminal whose controller writes its input, unless the record says that this is not
    // a copy.
    if (!r || !(r->flags & kBKWritesInput) || (r->flags & kBKNotACopy)) continue;
    score.copies++;
    const int32 wire = WireOf(s.heap, t);
    // A wire lists its source too, so more than two terminals means at least two readers. A wire
    // with one reader adds to copies but not to the branched count or the weight.
    if (!wire || WireTermCount(s.heap, wire) <= 2) continue;
    score.branched++;
    const TypeID id = W(dh, dco, offsetof(DataControllerRec, typeDesc));
    ConstTDPtr td = id > 0 ? TMGetTypeDescAt(dh, id, 0) : nullptr;
    const int32 shape = td ? DataShape(td) : 0;
    score.weight += shape == 1 ? 16 : shape == 2 ? 4 : 1;
  }
  return score;
}

// The best ready node of the set: its ready-list index, or -1.
int32 FindBestReadyNode(const CompList *set) {
  // Sets are compared by pointer, which works because MakeNodeReady shares equal ones. On a tie
  // the earlier ready node stays, so equal nodes go in the order they became ready.
  Sched &s = *gSched;
  int32 best = -1;
  CopyScore bestScore;
  for (int32 i = 0; i < s.ready->count; ++i) {
    const int32 node = s.ready->entries[i];
    if (SetOf(node) != set) continue;
    const CopyScore score = NodeCopyScore(node);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
    // No copies means no branched copies and no weight either, so nothing later in the list can
    // score lower.
    if (score.copies == 0) break;
  }
  return best;
}

CompList *ChooseMinimalClumpSet() {
  Sched &s = *gSched;
  // The ready list must not be empty; ScheduleDiagram picks a node only when it has entries. Each
  // change of choice goes to a strictly smaller set, so the restarts come to an end.
  CompList *chosen = SetOf(s.ready->entries[0]);
  for (int32 i = 0; i < s.ready->count;) {
    CompList *set = SetOf(s.ready->entries[i]);
    if (set != chosen && ClumpSetProperSubset(chosen, set)) {
      chosen = set;
      i = 0;
    } else {
      ++i;
    }
  }
  return chosen;
}

int32 PickNextNode() {
  Sched &s = *gSched;
  // Stays with the current set while it has a ready node. This keeps nodes of one set together in
  // the schedule, which BuildClumps needs since it makes one clump from each run.
  int32 i = FindBestReadyNode(s.current);
  if (i < 0) {
    if (s.pending != 0 && s.pending != -1) {
      s.current = reinterpret_cast<CompList *>(s.pending);
    } else {
      s.current = ChooseMinimalClumpSet();
    }
    // The pending set was judged against the old current set, so it is dropped on every switch.
    s.pending = 0;
    i = FindBestReadyNode(s.current);
  }
  if (!Check(*s.c, i >= 0, __LINE__, "PickNextNode: no ready node of the chosen set")) return 0;
  const int32 node = s.ready->entries[i];
  ListDeleteAt(s.ready, i);
  s.scheduled.push_back(node);
  return node;
}

// ---- Propagation of a scheduled node ----

void PropagateTerminals(OHeap heap, int32 node) {
  // Passes a scheduled node's set on to the readers of its outputs, lowers their count of missing
  // inputs and makes those with none left ready. It also counts how many readers will use each
  // output's buffer.
  Sched &s = *gSched;
  CompileContext &c = *s.c;
  for (int32 t : NodeTerms(heap, node)) {
    OHeap dh = nullptr;
    int32 dco = 0;
    GetTermDataController(heap, t, &dh, &dco);
    if (!dh || !dco) continue;
    // Replaces the terminal's in-place link by what the CompInPlace message returns for it.
    if (W(heap, t, kTermInPlace)) SetW(heap, t, kTermInPlace, ObjSendCompInPlace(heap, t));
    // Direction 1 is a source. Direction 2 terminals are the sinks that the fire count covers, and
    // they have nothing to pass on.
    if (TypePropTermDir(heap, t) != 1) continue;
    OHeap rh = nullptr;
    int32 root = 0;
    ObjSendCompInPlace(dh, dco, &rh, &root);
    if (BookkeepRec *r = DCOBookkeepRec(c, dh, dco)) r->flags &= ~kBKSharedRead;
    int32 uses = 0;
    for (int32 h : WireTerms(heap, WireOf(heap, t))) {
      if (h == t) continue;
      const int32 m = W(heap, h, offsetof(TerminalRec, owner));
      if (!Check(c, s.nodes.count(m) != 0, __LINE__, "a wire reaches a node of another diagram")) continue;
      const int16 shortCount = H(heap, m, kNodeShortCount);
      if (m != s.self && shortCount >= 1) {
        CompList *ms = SetOf(m);
        // The reader takes over every break bit of its source, so its set names all the breaks
        // upstream of it. It is not ready yet, so the record written to is still its own.
        ClumpSetUnion(c, SetOf(node), ms);
        SetSetOf(m, ms);
        SetH(heap, m, kNodeShortCount, shortCount - 1);
        // The last missing input has arrived. A break node takes its new bit before MakeNodeReady,
        // because that call shares the record and it must not change afterwards. A reader with two
        // inputs goes 2, 1, 0 and gets here on the second.
        if (shortCount - 1 < 1) {
          if (Flags(heap, m) & kNodeBreakMask) {
            ClumpSetUnion(c, s.gen, ms);
            NextClumpBit(c);
          }
          MakeNodeReady(m);
        }
      } else if (m == s.self) {
        SetH(heap, m, kNodeShortCount, shortCount - 1);
      }
      const BookkeepRec *hr = TermRec(c, heap, h);
      // Readers marked as sharing the read are left out of the count, so an output read by three
      // terminals, one of them marked, reports two uses.
      if (!(hr && (hr->flags & kBKSharedRead))) uses++;
    }
    // The readers read the buffer at the end of the controller's chain (an
    // output that reuses an input): their uses are counted there.
    if (uses) ObjSendCompAddUses(rh ? rh : dh, rh ? root : dco, uses);
  }
}

int32 NodeCompTerms(OHeap heap, int32 node, ObjArg) {
  if (gSched && gSched->heap == heap) PropagateTerminals(heap, node);
  return 0;
}

// A node class given this method leaves its readers' sets and counts alone when it is scheduled.
int32 NullCompTerms(OHeap, int32, ObjArg) { return 0; }

int32 SelfRefCompTerms(OHeap heap, int32 self, ObjArg) {
  if (!gSched || gSched->heap != heap) return 0;
  Sched &s = *gSched;
  const std::vector<int32> nodes = List(heap, W(heap, s.diagram, kDiagNodeList));
  // Entry 0 is the SelfRefNode itself. Nodes that wait for no input become ready here, ahead of
  // those that the SelfRefNode's own outputs release below.
  for (size_t i = 1; i < nodes.size(); ++i) {
    const int32 n = nodes[i];
    const int16 fire = H(heap, n, kNodeFireCount);
    SetH(heap, n, kNodeShortCount, fire);
    if (fire < 1) {
      if (Flags(heap, n) & kNodeBreakMask) {
        ClumpSetUnion(*s.c, s.gen, SetOf(n));
        NextClumpBit(*s.c);
      }
      MakeNodeReady(n);
    }
  }
  // The schedule starts with the SelfRefNode, so it takes index 0 and falls in the first clump.
  s.scheduled.assign(1, self);
  PropagateTerminals(heap, self);
  return 0;
}

int32 SelfRefCompInitTerms(OHeap heap, int32 self, ObjArg arg, ObjArg, ObjArg) {
  for (int32 t : NodeTerms(heap, self)) ObjSendCompMark(heap, t, arg, 0);
  return 0;
}

// ---- Clumps ----

ClumpRec *ClumpOf(OHeap heap, int32 node) { return FromWord<ClumpRec>(W(heap, node, kNodeClumpNum)); }
// The word 8 bytes before a node's body holds its trigger list once BuildClumps has run. For a
// clump, the list of its last node is the one that counts.
CompList *TriggersOf(OHeap heap, int32 node) { return FromWord<CompList>(kx::OHeapWord(heap, node - 8)); }

// Turns the finished schedule into clumps: each run of nodes with the same set becomes one, wires
// between runs become triggers, loose clumps are tied to the first one, and neighbours that fire
// only each other are merged. A table that runs out ends the work early, before the diagram gets
// its clump list.
void BuildClumps(Sched &s) {
  CompileContext &c = *s.c;
  OHeap heap = s.heap;
  const std::vector<int32> &nodes = s.scheduled;
  const int32 n = int32(nodes.size());
  CompList *clumps = reinterpret_cast<CompList *>(NewDiagClumpList(c));
  if (!clumps) return;
  clumps->count = 0;
  std::unordered_set<const ClumpRec *> seen;
  for (int32 i = 0; i < n;) {
    int32 j = i;
    while (j + 1 < n && W(heap, nodes[j + 1], kNodeClumpNum) == W(heap, nodes[i], kNodeClumpNum)) ++j;
    // Every node gets a list, though only the last node of a clump uses its own. A merge can then
    // take over the other clump's list just by moving lastNode.
    for (int32 k = i; k <= j; ++k) {
      CompList *tl = reinterpret_cast<CompList *>(NewTriggerList(c));
      if (!tl) return;
      tl->count = 0;
      kx::OHeapWord(heap, nodes[k] - 8) = ToWord(tl);
    }
    ClumpRec *q = ClumpOf(heap, nodes[i]);
    // Equal sets are one record: a set whose nodes were not scheduled in one
    // run would make two clumps of one record.
    if (!Check(c, CheckClumpRec(c, q) && seen.insert(q).second, __LINE__, "BuildClumps: a clump in two runs")) return;
    *q = ClumpRec{int16(i), int16(j), 0, 0, 0, 0, 0};
    ListAppend(c, clumps, ToWord(q), "BuildClumps: the clump list is full");
    i = j + 1;
  }
  if (c.errors || clumps->count == 0) return;
  auto at = [&](int32 i) { return FromWord<ClumpRec>(clumps->entries[i]); };
  ClumpRec *f = at(0);
  auto append = [&](ClumpRec *from, ClumpRec *to) {
    ListAppend(c, TriggersOf(heap, nodes[from->lastNode]), ToWord(to), "BuildClumps: a trigger list is full");
  };
  for (int32 qi = 0; qi < clumps->count; ++qi) {
    ClumpRec *q = at(qi);
    // Marks stop several wires between the same two clumps from counting as several triggers. They
    // are cleared for the first clump and for those after q before q's outputs are walked.
    f->mark = 0;
    for (int32 k = 0; k < clumps->count; ++k)
      if (at(k)->firstNode > q->lastNode) at(k)->mark = 0;
    for (int32 k = q->lastNode; k >= q->firstNode; --k) {
      for (int32 t : NodeTerms(heap, nodes[k])) {
        if (TypePropTermDir(heap, t) != 1) continue;
        for (int32 h : WireTerms(heap, WireOf(heap, t))) {
          const int32 m = W(heap, h, offsetof(TerminalRec, owner));
          // Readers on the SelfRefNode give no trigger here. A clump that feeds nothing else is
          // linked back to the first clump below.
          if (h == t || m == s.self || !s.nodes.count(m)) continue;
          ClumpRec *w = ClumpOf(heap, m);
          if (w == q || w->mark) continue;
          q->nTriggers++;
          w->fireCount++;
          w->mark = 1;
          CompList *tl = TriggersOf(heap, nodes[q->lastNode]);
          // Clumps that begin with an asynchronous break node go to the front of the list, ahead
          // of the other clumps fired from there.
          if (Flags(heap, nodes[w->firstNode]) & kNodeBreakAsync)
            ListInsertFront(c, tl, ToWord(w), "BuildClumps: a trigger list is full");
          else
            ListAppend(c, tl, ToWord(w), "BuildClumps: a trigger list is full");
        }
      }
    }
    if (q == f) continue;
    // Earlier clumps have already added their triggers by now, so zero means no wire fires this
    // clump and the first one must. With two unconnected clumps f and q, f fires q here and q
    // fires f below, leaving every count at 1.
    if (q->fireCount == 0) {
      q->fireCount = 1;
      append(f, q);
      f->nTriggers++;
    }
    if (q->nTriggers == 0) {
      q->nTriggers = 1;
      f->fireCount++;
      append(q, f);
    }
  }
  // Merge a clump with the one clump it fires when that one has no other
  // trigger; the scan starts again after every merge.
  for (bool again = true; again && !c.errors;) {
    again = false;
    f = at(0);
    CompList *ftl = TriggersOf(heap, nodes[f->lastNode]);
    for (int32 k = 0; k < ftl->count; ++k) {
      // A merge can leave the first clump firing itself, as when f fires q, q fires f and q is
      // merged into f. That trigger is removed, taking one off both counts, before the scan looks
      // for more merges.
      if (ftl->entries[k] == ToWord(f)) {
        ListDeleteAt(ftl, k);
        f->nTriggers--;
        f->fireCount--;
        break;
      }
    }
    for (int32 i = 0; i < clumps->count; ++i) {
      ClumpRec *p = at(i);
      CompList *tl = TriggersOf(heap, nodes[p->lastNode]);
      // The clump must have one trigger and its target one source. With a second source, the
      // target would have to wait for a clump outside the merged run.
      if (p->nTriggers != 1 || tl->count != 1) continue;
      ClumpRec *o = FromWord<ClumpRec>(tl->entries[0]);
      if (o->fireCount != 1) continue;
      const int32 next = i + 1 < clumps->count ? i + 1 : 0;
      if (o == p) {
        tl->count = 0;
        p->firstNode = p->lastNode = p->nTriggers = p->fireCount = 0;
      } else if (at(next) == o) {
        // Only the clump that follows in the list (or the first, for the
        // last) is merged: any other would join runs that are not adjacent.
        tl->count = 0;
        // Once lastNode moves, the target's trigger list serves the merged clump. The target's
        // nodes are then pointed at the surviving record.
        p->nTriggers = o->nTriggers;
        p->lastNode = o->lastNode;
        for (int32 node : nodes)
          if (ClumpOf(heap, node) == o) SetW(heap, node, kNodeClumpNum, ToWord(p));
        if (next != 0) {
          ListDeleteAt(clumps, next);
        } else {
          // Here p is the last entry and has absorbed the first, so it moves into slot 0 and the
          // list loses its tail. The next round reads the first clump afresh for this reason.
          clumps->entries[0] = clumps->entries[clumps->count - 1];
          clumps->count--;
        }
      } else {
        continue;
      }
      again = true;
      break;
    }
  }
  // A diagram of one clump has nothing to wait for or fire, so its range and counts are all set to
  // zero.
  if (clumps->count == 1) {
    ClumpRec *one = at(0);
    one->firstNode = one->lastNode = one->nTriggers = one->fireCount = 0;
  }
  // The word 8 bytes before the diagram's body receives the clump list, and only when the work has
  // got this far.
  kx::OHeapWord(heap, s.diagram - 8) = ToWord(clumps);
}

// Gives every node its own set {0}, which must be separate because propagation writes into it. The
// generator in record 0 serves every diagram and is reset to {1}. Capacities are left alone, as
// they were preset when the table was made.
void InitDiagramClumpSets(Sched &s, const std::vector<int32> &nodes) {
  CompileContext &c = *s.c;
  for (int32 node : nodes) {
    CompList *set = reinterpret_cast<CompList *>(NewClumpSet(c));
    if (!set) return;
    set->count = 1;
    set->entries[0] = 0;
    SetW(s.heap, node, kNodeClumpNum, ToWord(set));
  }
  s.gen = reinterpret_cast<CompList *>(c.bk.clumpSets.recs);
  s.gen->count = 1;
  s.gen->entries[0] = 1;
  s.all = reinterpret_cast<CompList *>(NewClumpSet(c));
  if (!s.all) return;
  s.all->count = 1;
  s.all->entries[0] = -1;
}

// Overwrites the entries in place and leaves the count alone, so nodes must be as many as the list
// holds; ScheduleDiagram checks that first.
void WriteNodeList(OHeap heap, int32 list, const std::vector<int32> &nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) kx::OHeapWord(heap, list + 4 + int32(i) * 4) = nodes[i];
}

}  // namespace

std::vector<int32> NodeTerms(OHeap heap, int32 node) {
  std::vector<int32> terms = List(heap, W(heap, node, kNodeTermList));
  std::erase_if(terms, [&](int32 t) { return !kxtp::Is(heap, t, kClassTerminal); });
  return terms;
}

int32 NodeClumpSetWord(int32 node) {
  if (!gSched) return 0;
  // The SelfRefNode's word points to the full set for most of the scheduling, so callers get the
  // set it started with.
  if (node == gSched->self) return ToWord(gSched->selfSet);
  return W(gSched->heap, node, kNodeClumpNum);
}

std::vector<int32> PanelDCOs(OHeap heap, int32 panel) {
  std::vector<int32> out;
  // The panel's editing keeps the controllers in the list; a list of the
  // controls themselves names each controller as the control's owner.
  for (int32 entry : List(heap, W(heap, panel, kClusterDdoList))) {
    const int32 dco = kxtp::Is(heap, entry, kClassFPDataController) ? entry : W(heap, entry, offsetof(ObjPartHeader, owner));
    if (kxtp::Is(heap, dco, kClassFPDataController)) out.push_back(dco);
  }
  return out;
}

// Adds src's bits to dst, lengthening dst with zero words first. It fails before changing dst when
// src has more words than dst has room for, so {1} joined with {0, 4} gives {1, 4}.
bool ClumpSetUnion(CompileContext &c, const CompList *src, CompList *dst) {
  if (!Check(c, src && dst && src->count <= dst->capacity, __LINE__, "ClumpSetUnion: the set is full")) return false;
  while (dst->count < src->count) dst->entries[dst->count++] = 0;
  for (int32 i = 0; i < src->count; ++i) dst->entries[i] |= src->entries[i];
  return true;
}

bool ClumpSetEqual(const CompList *a, const CompList *b) {
  return a && b && a->count == b->count && std::memcmp(a->entries, b->entries, size_t(a->count) * 4) == 0;
}

// True when b is the smaller set, lying wholly inside a. For a = {7}, b = {5} passes and b = {8}
// does not; equal sets fail, and so does a b with more words than a.
bool ClumpSetProperSubset(const CompList *a, const CompList *b) {
  if (ClumpSetEqual(a, b) || b->count > a->count) return false;
  for (int32 i = 0; i < b->count; ++i)
    if ((Word(b, i) & ~Word(a, i)) != 0) return false;
  return true;
}

bool ClumpSetPlusOneBit(const CompList *a, const CompList *cur) {
  if (a->count < cur->count || a->count < 1) return false;
  for (int32 i = 0; i < a->count - 1; ++i)
    if (Word(a, i) != Word(cur, i)) return false;
  // All words but the last must match. Clearing the lowest set bit then leaves zero when at most
  // one bit is extra: 6 against 2 leaves 4 and passes, while 7 against 1 leaves 6 and fails.
  const uInt32 extra = Word(a, a->count - 1) & ~Word(cur, a->count - 1);
  return (extra & (extra - 1)) == 0;
}

// The diagrams being scheduled, outermost first: a structure of a
// damaged file may hold a diagram that encloses it.
std::vector<std::pair<OHeap, int32>> gScheduling;
// The diagrams scheduled since the outermost one began: a structure of a
// damaged file may list one diagram many times, and nested such lists
// would multiply the work.
std::set<std::pair<OHeap, int32>> gScheduledOnce;

// Checks the diagram's structure, sends each node its CompInitTerms message, picks nodes until
// none is ready, then writes the new order back and builds the clumps. Any failed check leaves the
// node list in its old order.
void ScheduleDiagram(OHeap heap, int32 diagram, int32 arg) {
  CompileContext *cp = ActiveCompile();
  if (!cp) return;
  CompileContext &c = *cp;
  for (const auto &[h, d] : gScheduling)
    if (!Check(c, !(h == heap && d == diagram), __LINE__, "ScheduleDiagram: a diagram inside itself")) return;
  if (!Check(c, gScheduling.size() < 256, __LINE__, "ScheduleDiagram: structures nested too deep")) return;
  if (gScheduling.empty()) gScheduledOnce.clear();
  if (!Check(c, gScheduledOnce.insert({heap, diagram}).second, __LINE__, "ScheduleDiagram: a diagram scheduled twice"))
    return;
  gScheduling.push_back({heap, diagram});
  // Takes the diagram off the nesting stack on every way out, including the early returns of the
  // checks.
  struct Leave {
    ~Leave() { gScheduling.pop_back(); }
  } leave;
  // The break flags are cleared and then gathered again from the nodes, so the diagram ends up
  // with the union of theirs. ClumpVI reads them from the top diagram.
  SetW(heap, diagram, 0, W(heap, diagram, 0) & ~kNodeBreakMask);
  const int32 list = W(heap, diagram, kDiagNodeList);
  const std::vector<int32> nodes = List(heap, list);
  if (!Check(c, !nodes.empty() && kxtp::Is(heap, nodes[0], kClassSelfRefNode), __LINE__,
             "ScheduleDiagram: the diagram has no SelfRefNode"))
    return;
  // Every wired terminal must be listed by its wire, and be its node's:
  // the readers of a value are counted from the wire's list, so a terminal
  // that names a wire (in a damaged file) without being listed would read
  // a buffer already handed on.
  std::unordered_set<int32> wires, listed, seen;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int32 node = nodes[i];
    if (!Check(c, kxtp::Is(heap, node, kClassHierarchyNode) || kxtp::Is(heap, node, kClassStandardNode), __LINE__,
               "ScheduleDiagram: a node list entry is not a node"))
      return;
    if (!Check(c, seen.insert(node).second, __LINE__, "ScheduleDiagram: a node is listed twice")) return;
    // One self node, the first: another would start the schedule again.
    if (!Check(c, i == 0 || !kxtp::Is(heap, node, kClassSelfRefNode), __LINE__, "ScheduleDiagram: a second SelfRefNode"))
      return;
    // The SelfRefNode counts one sink more than its terminals, so with two sink terminals its fire
    // count is 3 and still 1 when both values have arrived.
    int32 sinks = i == 0 ? 1 : 0;
    for (int32 t : NodeTerms(heap, node)) {
      // A terminal is its node's: the readiness of readers follows the
      // owner word of the terminals a wire lists.
      if (!Check(c, W(heap, t, offsetof(TerminalRec, owner)) == node, __LINE__,
                 "ScheduleDiagram: a terminal names another node as its owner"))
        return;
      const int32 dir = TypePropTermDir(heap, t);
      if (dir == 2) sinks++;
      if (dir != 1 && dir != 2) continue;
      // Each wire's terminals are collected only once, so a wire with many readers is not walked
      // again for each of them.
      if (const int32 w = kxtp::WireOf(heap, t); w && wires.insert(w).second)
        for (int32 h : WireTerms(heap, w)) listed.insert(h);
      if (!Check(c, listed.count(t) != 0, __LINE__, "ScheduleDiagram: a terminal's wire does not list it")) return;
    }
    if (sinks != H(heap, node, kNodeFireCount)) {
      DBPrintf("Node terminals not consistent with firecount! h:%lx node:%lx", long(reinterpret_cast<intptr_t>(heap)),
               long(node));
      DBPrintf("\t\tfirecount = %d, sink terminals = %ld", int(H(heap, node, kNodeFireCount)), long(sinks));
      SetH(heap, node, kNodeFireCount, sinks);
    }
    // A diagram reached through this message is scheduled completely before this one starts. That
    // matters because the ready list and the generator record are shared. The node's flags are
    // read afterwards, so changes made by the message count.
    ObjSendCompInitTerms(heap, node, arg);
    SetW(heap, diagram, 0, W(heap, diagram, 0) | (Flags(heap, node) & kNodeBreakMask));
    SetH(heap, node, kNodeShortCount, H(heap, node, kNodeFireCount));
  }
  if (c.errors) return;

  Sched s;
  s.c = &c;
  s.heap = heap;
  s.diagram = diagram;
  s.self = nodes[0];
  s.nodes.insert(nodes.begin(), nodes.end());
  Sched *outer = gSched;
  gSched = &s;
  InitDiagramClumpSets(s, nodes);
  s.ready = reinterpret_cast<CompList *>(c.bk.ready.recs);
  if (!c.errors && s.ready) {
    s.ready->count = 0;
    s.selfSet = s.current = SetOf(s.self);
    // Entering the SelfRefNode's set first makes nodes with no break upstream share it, which puts
    // them in the same clump as the SelfRefNode.
    s.shared.emplace(Key(s.selfSet), s.selfSet);
    ObjSendCompTerms(heap, s.self, 0);
    // This must follow the message above: had the SelfRefNode held the full set while its outputs
    // were propagated, every reader would have inherited all bits.
    SetSetOf(s.self, s.all);
    for (;;) {
      if (c.errors) break;
      // An empty ready list ends the schedule with the SelfRefNode. Its inputs get their direction
      // checks as the last reads, but its outputs are not propagated again.
      const bool final = s.ready->count == 0;
      int32 node = s.self;
      if (final) {
        s.current = s.all;
      } else {
        // Each node is scheduled once: more picks than nodes is a damaged
        // diagram that would never end.
        if (!Check(c, s.scheduled.size() < nodes.size(), __LINE__, "ScheduleDiagram: more picks than nodes")) break;
        node = PickNextNode();
        if (!node) break;
      }
      // The node's wired inputs and their sources, found once for both passes.
      std::vector<std::pair<int32, int32>> reads;
      for (int32 t : NodeTerms(heap, node))
        if (TypePropTermDir(heap, t) == 2)
          if (const int32 source = WireSourceTerm(heap, t)) reads.push_back({source, t});
      // All reads of the node go through pass 0 before any goes through pass 1, so the second pass
      // sees what the first did for every input.
      for (int32 pass = 0; pass < 2; ++pass)
        for (const auto &[source, t] : reads) ObjSendCompDirCheck(heap, source, heap, t, pass);
      if (final) break;
      ObjSendCompTerms(heap, node, 0);
      // Done after the node's outputs are propagated, so readers inherit the empty set and not the
      // full one. Such nodes then match the SelfRefNode's word and fall into its run.
      if (SetOf(node) == s.selfSet) SetSetOf(node, s.all);
    }
    // Every node must have been scheduled: one that never became ready (a
    // wire cycle, a damaged wire) fails the compile and keeps its place.
    if (!c.errors && Check(c, s.scheduled.size() == nodes.size(), __LINE__, "ScheduleDiagram: nodes left unscheduled")) {
      WriteNodeList(heap, list, s.scheduled);
      const int32 owner = W(heap, diagram, kNodeOwner);
      for (int32 f : NodeTerms(heap, s.self)) {
        const int32 g = ObjSendCompInPlace(heap, f);
        // Looks only at a link between two terminals of the SelfRefNode itself. When the owner
        // answers 0 for the pair, the link is cut on both the terminal and its record, and the
        // record is marked as writing its input.
        if (g == f || !owner || W(heap, g, offsetof(TerminalRec, owner)) != s.self) continue;
        if (ObjSendCompKind(heap, owner, g, f) != 0) continue;
        SetW(heap, f, kTermInPlace, 0);
        if (BookkeepRec *r = TermRec(c, heap, f)) {
          r->inplaceHeap = nullptr;
          r->inplaceDCO = 0;
          r->flags |= kBKWritesInput;
        }
      }
      // Follows the writing of the node list, so the first and last node numbers in each clump are
      // indexes into the list as it now stands.
      BuildClumps(s);
    }
  }
  gSched = outer;
}

namespace {

int32 DiagramCompInitTerms(OHeap heap, int32 diagram, ObjArg arg, ObjArg, ObjArg) {
  ScheduleDiagram(heap, diagram, arg.Int());
  return 0;
}

// The end of a controller's in-place chain, without changing the links.
bool FollowInplaceChain(CompileContext &c, OHeap heap, int32 dco, OHeap *endHeap, int32 *end) {
  *endHeap = nullptr;
  *end = 0;
  OHeap h = heap;
  int32 d = dco;
  // A chain without a circle passes each record in use at most once, which bounds the walk.
  for (int32 steps = 0; steps <= c.bk.book.used; ++steps) {
    BookkeepRec *r = DCOBookkeepRec(c, h, d);
    if (!r || !r->inplaceDCO) {
      // A controller that is the end of its own chain reports no end at all, so callers can take 0
      // as not in place.
      if (h != heap || d != dco) {
        *endHeap = h;
        *end = d;
      }
      return true;
    }
    h = r->inplaceHeap;
    d = r->inplaceDCO;
  }
  return Check(c, false, __LINE__, "FollowInplaceChain: the chain runs in a circle");
}

void MarkPanelPairs(CompileContext &c, InstrHandle vi, OHeap fp, int32 panel) {
  const std::vector<int32> dcos = PanelDCOs(fp, panel);
  const std::unordered_set<int32> inPanel(dcos.begin(), dcos.end());
  auto conNum = [&](int32 dco) { return H(fp, dco, offsetof(FrontPanelDataControllerRec, conNum)); };
  for (int32 dco : dcos) {
    BookkeepRec *r = DCOBookkeepRec(c, fp, dco);
    if (!r) continue;
    OHeap eh = nullptr;
    int32 end = 0;
    // The end replaces the first link, so a later walk through this controller gets there in one
    // step. This is also why the walk itself changes nothing.
    if (!FollowInplaceChain(c, fp, dco, &eh, &end)) return;
    r->inplaceHeap = eh;
    r->inplaceDCO = end;
    if (!end) continue;
    BookkeepRec *e = DCOBookkeepRec(c, eh, end);
    if (!e) continue;
    if (eh == fp && inPanel.count(end)) {
      if (conNum(end) >= 0) r->flags |= kBKGenMark4;
      e->flags |= kBKOwnAlloc;
    } else if (e->flags & (kBKNeverInPlace | kBKGenMark400)) {
      r->inplaceHeap = nullptr;
      r->inplaceDCO = 0;
      r->flags = (r->flags | kBKWritesInput) & ~kBKGenMark4;
    } else {
      e->flags |= kBKOwnAlloc;
    }
  }
  // The connector pane's modification words.
  const int32 pane = W(fp, panel, kFPConPane);
  if (!pane || !kxtp::Live(fp, pane, 16)) return;
  // The byte at offset 15 gives the number of connections and each entry takes 16 bytes after the
  // first 16, so entry 2 starts at 48. The whole length is checked before any entry is read.
  const int32 nConns = *(*fp + pane + 15);
  if (!Check(c, kxtp::Live(fp, pane, 16 + 16 * nConns), __LINE__, "connector pane shorter than its terminals")) return;
  std::vector<int32> ends(size_t(nConns), 0);
  for (int32 k = 0; k < nConns; ++k) {
    const int32 at = pane + 16 + 16 * k;
    const int32 dco = kx::OHeapWord(fp, at);
    // An empty connection keeps the modification word it had.
    if (!dco) continue;
    int16 mods = 0;
    const BookkeepRec *r = inPanel.count(dco) ? DCOBookkeepRec(c, fp, dco) : nullptr;
    // The low bits name the connection whose buffer is used, with 0x400 to say that they do. An
    // end on connector 3 gives 0x403, and 0x603 when the input is written as well.
    if (r && r->inplaceDCO) {
      ends[size_t(k)] = r->inplaceDCO;
      if (r->inplaceHeap == fp && inPanel.count(r->inplaceDCO) && conNum(r->inplaceDCO) >= 0) {
        const int32 cn = conNum(r->inplaceDCO);
        if (!Check(c, cn < nConns, __LINE__, "connector number beyond the pane")) return;
        mods = int16(cn | 0x400);
      } else {
        // The end has no connector of its own here, so the first earlier connection with the same
        // end is named. The first one to reach an end finds none and gets no number.
        for (int32 j = 0; j < k; ++j)
          if (ends[size_t(j)] == r->inplaceDCO) {
            mods = int16(j | 0x400);
            break;
          }
      }
    }
    if (r && (r->flags & kBKWritesInput)) mods = int16(mods | 0x200);
    if (inPanel.count(dco) && (W(fp, dco, 0) & kDCOOutput)) mods = int16(mods | 0x100);
    std::memcpy(*fp + at + 4, &mods, 2);
  }
  (void)vi;
}

int32 ClumpVIHook(CompileContext &c, InstrHandle vi) { return ClumpVI(c, vi); }

}  // namespace

// Runs the whole pass for one VI: panel records first, then the top diagram with all it holds,
// then the panel's pairs and connector pane. The pairs come last because scheduling can still cut
// in-place links. A VI lacking either heap is left alone and gives 0.
int32 ClumpVI(CompileContext &c, InstrHandle vi) {
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap), bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  if (!fp || !bd || !*fp || !*bd) return 0;
  kxtp::LiveScope live(bd, fp);
  const int32 panel = OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) : 0;
  const int32 top = OHeapRoot(bd) ? kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) : 0;
  if (panel && kxtp::Is(fp, panel, kClassFrontPanel)) ObjSendCompInitBK(fp, panel);
  if (!Check(c, kxtp::Is(bd, top, kClassDiagram), __LINE__, "ClumpVI: no top diagram")) return 0;
  ObjSendCompInitTerms(bd, top, 0);
  const int32 d = W(bd, top, 0);
  // Relies on ScheduleDiagram having gathered the nodes' break flags into the top diagram's word.
  const bool async = (d & kNodeBreakAsync) ||
                     (!(Rec(vi)->flags & kVIFlagSubroutine) && gLoopsMakeAsync && (d & kNodeBreakLoop));
  if (async)
    Rec(vi)->state |= kVIStateAsync;
  else
    Rec(vi)->state &= ~kVIStateAsync;
  if (panel && kxtp::Is(fp, panel, kClassFrontPanel) && !c.errors) MarkPanelPairs(c, vi, fp, panel);
  // With heap checks on, the decisions are replayed against the schedule.
  if (sanityCheckLevel >= 1 && !c.errors) {
    std::string why;
    if (!VerifyInplaceSchedule(c, vi, &why)) Check(c, false, __LINE__, why.c_str());
  }
  // Only the low 16 bits of the result are passed on.
  return UpdateConnTM(vi) & 0xFFFF;
}

// Has to run before the first compile: without these methods the messages sent by ClumpVI and
// ScheduleDiagram would not reach the scheduling code here.
void InstallClumper() {
  ObjSetMethod<kSlotCompInitTerms>(kClassDiagram, DiagramCompInitTerms);
  ObjSetMethod<kSlotCompInitTerms>(kClassSelfRefNode, SelfRefCompInitTerms);
  ObjSetMethod<kMsgCompTerms>(kClassStandardNode, NodeCompTerms);
  ObjSetMethod<kMsgCompTerms>(kClassSelfRefNode, SelfRefCompTerms);
  ObjSetMethod<kMsgCompTerms>(kClassConfigurationNode, NullCompTerms);
  RegisterInplaceMethods();
  RegisterCompInitMethods();
  RegisterStructureDCOMethods();
  RegisterAggregateMethods();
  CompilerHooks().clumpVI = ClumpVIHook;
}
