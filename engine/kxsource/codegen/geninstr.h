// Shared steps of the instrument primitives' code (GPIB and VISA): the
// node's terminals by slot with the error cluster passed through, and the
// unit lock that serialises a board or a session between VIs without
// holding a thread.
#pragma once

#include <initializer_list>
#include <vector>

#include "genprimhelp.h"
#include "kxallocsup.h"

namespace instrgen {

using namespace primgen;

constexpr int32 I16 = 2;
// Fields of a clump's queue element.
enum : int32 { kQEPc = 12, kQEResetState = 34, kQEec = 40, kQEHome = 44 };
enum : int32 { kRtSetErrorIOClustFromRsrc = 1476, kRtRest = 1500, kRtWakeUpRest = 1501 };

struct InstrNode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  int32 errOut = -1, errIn = -1;
  TypedLocation cluster{};
  int32 skip = 0;

  InstrNode(OHeap h, int32 n) : heap(h), node(n), terms(PrimTerms(h, n)) {}
  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; }
  bool has(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && at(slot).td != nullptr; }
  int32 rsrc() const;
  int32 flags() const;

  // The error-in test: an unwired error in clears the error out; a wired
  // one is copied there, and an incoming error skips the node (to `skip`,
  // placed by End) unless it runs on error. Outputs get their defaults
  // when skipped. False when the node has no error out.
  bool Begin(int32 outSlot, int32 inSlot, const std::vector<int32> &outputs, bool runOnError);
  // A 32-bit value argument of a slot, or the default when unwired.
  Arg ValueOr(int32 slot, int32 dflt) const;
  // An integer input into reg (sign- or zero-extended), or `dflt`.
  void LoadInt(int32 slot, int32 reg, int32 dflt) const;
  // A Boolean input as 0 or 1, or `dflt` when unwired.
  void LoadBool(int32 slot, int32 reg, int32 dflt) const;
  // EAX into an integer output of any width (nothing when the slot has no
  // datum).
  void StoreInt(int32 reg, int32 slot) const;
};

// The unit lock through `routine` (GPIBUnitAccess or VisaAccess):
// routine(unit, &result, &QE, mode). Mode 0 leaves a wait (reset entries);
// mode 1 acquires, mode 2 releases: the clump resumes at `done` and yields
// when the answer equals the mode (queued, or moved home); a routine
// failure goes to `fail`. `done` 0 makes a label placed after the code.
void GenInstrUnitAccess(int32 routine, const Arg &unit, int32 resultT, int32 mode, int32 done, int32 fail);

}  // namespace instrgen
