// The x87 model (kxufp.h): its bookkeeping, spills and fills, the label
// records, the loads and stores of every numeric type and the value
// operations that move entries.
#include <algorithm>
#include <new>

#include "genopnd.h"
#include "kxcodegen.h"
#include "kxufp.h"

using namespace genop;

namespace {

// A slot holds a full ten-byte extended number, so a spill loses no precision whatever the entry's
// recorded type.
constexpr int32 kRegs = kFStackDepth, kSlotBytes = 10;
// Bits of a label's first word: kNested is carried over from the model's flags, kRecorded marks
// the label's words as filled in.
constexpr int32 kNested = 1, kRecorded = 0x100;

// The compile-time picture of the x87 stack. The front of `stack` is ST(0), with entries in
// registers ahead of spilled ones. `freeList` keeps free registers at its front and free slots at
// its end, so both kinds are taken without a search.
struct Model {
  bool active = false;
  int32 flags = 0;
  std::vector<int32> stack, freeList;
  int32 spillCount = 0;
};
// A model set aside by UfpPushContext, with the number of registers written to the machine stack
// for it.
struct Parked {
  Model model;
  int32 parked = 0;
};

struct State {
  Model cur;
  std::vector<Parked> saved;
  std::vector<std::vector<int32>> copies;  // the lists recorded at labels
  // Above zero while a sequence places its own labels; a count, so that such sequences may nest.
  int32 quiet = 0;
} gUfp;

Model &M() { return gUfp.cur; }
// Once a generator error is set, the entry points that test this do nothing, so the model may no
// longer describe the code emitted so far.
bool Off() { return GenState().errors != 0; }

// Types 9, 10 and 11 give precision 0, 1 and 2; codes below or above are clamped, so an integer
// type gives 0.
int32 Prec(int32 type) { return std::clamp(NumCode(type), 9, 11) - 9; }
// Replaces the three precision bits from bit 28 up and leaves the register or slot identity alone.
int32 Retype(int32 e, int32 precision) { return int32((uInt32(e) & ~(7u << 28)) | uInt32(precision) << 28); }

std::vector<int32> FreshFree() {
  std::vector<int32> f;
  for (int32 i = 0; i < kRegs; ++i) f.push_back(UfpEntry(true, 2, i));
  return f;
}

// Counts the leading register entries. It relies on spilled entries lying below those in
// registers, and stops at the first slot.
int32 RegCount() {
  int32 r = 0;
  while (r < int32(M().stack.size()) && UfpIsReg(M().stack[size_t(r)])) ++r;
  return r;
}

void ListFailure() { GenState().errors |= kGenErrLists; }

// ---- Emission helpers ----
void EspAdd(int32 n) {
  if (n) EncAlu(kAluAdd, 3, kOpImm, n, OpReg(kESP), 0);
}
// Slots are reserved downwards, so the newest lies at ESP. With three slots, slot 0 is at 20 and
// slot 2 at 0. This holds while nothing else has been pushed since; otherwise the caller passes
// the extra bytes.
int32 SlotDisp(int32 slot) { return kSlotBytes * (M().spillCount - slot - 1); }
void FldSlot(int32 slot, int32 extraBytes = 0) { EncFMem(kFLoad, 11, OpMem(kESP), SlotDisp(slot) + extraBytes); }
void FstpSlot(int32 slot, int32 extraBytes = 0) { EncFMem(kFStorePop, 11, OpMem(kESP), SlotDisp(slot) + extraBytes); }
void Times(FFixed op, int32 n) {
  for (int32 i = 0; i < n; ++i) EncFFixed(op);
}

// A slot token taken from the end of the free list (a new slot when the
// list ends in a register).
int32 TakeSlot(int32 type) {
  // UfpSpillSlot leaves the slot at the end of the free list, and the pop_back takes it off.
  const int32 s = UfpSpillSlot(type);
  if (!M().freeList.empty()) M().freeList.pop_back();
  return s;
}

bool ValidIndex(int32 n) {
  if (n >= 0 && n < int32(M().stack.size())) return true;
  GenCompilerError("float stack ref %ld out of range", long(n));
  return false;
}

int32 Copy(const std::vector<int32> &list) {
  try {
    gUfp.copies.push_back(list);
  } catch (const std::bad_alloc &) {
    ListFailure();
    return 0;
  }
  // Ids start at 1, leaving 0 and -1 free for the special cases in a label's words.
  return int32(gUfp.copies.size());
}

// Ids of 0 or below give null, which the callers read as an empty stack or a fresh free list.
const std::vector<int32> *Recorded(int32 id) {
  if (id <= 0 || id > int32(gUfp.copies.size())) return nullptr;
  return &gUfp.copies[size_t(id - 1)];
}

// Word 1 being 0 means that the model was inactive at the label, and the model left here is then
// inactive too.
void Take(const int32 *w) {
  Model m;
  if (w[1] != 0) {
    m.active = true;
    m.flags = w[0] & kNested;
    if (const auto *s = Recorded(w[1])) m.stack = *s;
    const auto *f = Recorded(w[2]);
    m.freeList = f ? *f : FreshFree();
    m.spillCount = w[3];
  }
  M() = std::move(m);
}

// Entries are compared whole, so a difference in precision counts as a mismatch as well as one in
// place. The free lists are not compared.
void Match(const int32 *w) {
  if (!M().active) return;
  if (!GEN_CHECK(w[1] != 0) || !GEN_CHECK(M().spillCount == w[3])) return;
  const auto *s = Recorded(w[1]);
  const std::vector<int32> none;
  GEN_CHECK(M().stack == (s ? *s : none));
}

// The first sight of a label records the model. Placing it after a jump adopts the recorded state,
// since no code falls through; otherwise the current path must agree with the record.
void LabelHook(int32, int32 *w, Bool32 placing) {
  if (gUfp.quiet || Off()) return;
  if (!(w[0] & kRecorded)) {
    UfpSaveAtLabel(w);
  } else if (placing && GenState().afterJump) {
    Take(w);
  } else {
    Match(w);
  }
}

}  // namespace

// While one of these lives, labels are neither recorded nor matched, because the x87 stack then
// holds temporaries unknown to the model.
UfpSequenceLabels::UfpSequenceLabels() { ++gUfp.quiet; }
UfpSequenceLabels::~UfpSequenceLabels() { --gUfp.quiet; }

// ---- Bookkeeping ----

void UfpReset() {
  // This drops the recorded lists too, so ids kept in label words from before no longer refer to
  // anything.
  gUfp = State{};
  RelRefSetStackHook(LabelHook);
}

bool UfpActive() { return M().active; }
const std::vector<int32> &UfpStack() { return M().stack; }
int32 UfpSpillCount() { return M().spillCount; }
int32 UfpRegisterCount() { return RegCount(); }

void UfpBegin() {
  if (Off()) return;
  int32 flags = 0;
  // A sequence begun inside another parks the outer registers on the machine stack; the nested
  // flag tells UfpEnd to bring them back.
  if (M().active) {
    UfpPushContext(true);
    flags = kNested;
  }
  GEN_CHECK(M().freeList.empty());
  Model m;
  m.active = true;
  m.flags = flags;
  m.freeList = FreshFree();
  M() = std::move(m);
}

// The value stack must be empty by now. Returns 1 on success and 0 after an error.
int32 UfpEnd() {
  if (Off()) {
    M() = Model{};
    return 0;
  }
  if (!M().stack.empty()) {
    GenCompilerError("float stack not empty %ld", long(M().stack.size()));
    M() = Model{};
    return 0;
  }
  // The slots lie below the parked registers of an outer context, so they must be released before
  // UfpPopContext reloads those.
  if (M().spillCount) GenFSpillRelease(M().spillCount);
  const bool nested = M().flags & kNested;
  // Cleared before the pop, which insists on an inactive model.
  M() = Model{};
  if (nested) UfpPopContext(true);
  return 1;
}

void UfpDiscard() {
  if (Off() || !M().active) return;
  if (M().spillCount) GenFSpillRelease(M().spillCount);
  GenFPopAll();
  // Every spill turned the register stack by one: turned back without
  // popping an empty register.
  Times(kFincstp, int32(M().stack.size()) - RegCount());
  M() = Model{};
}

// With `park` the registers are stored top first, so the deepest one ends at ESP. Without it they
// stay where they are and just the model is set aside.
void UfpPushContext(bool park) {
  if (Off()) return;
  Parked p;
  if (park) {
    p.parked = RegCount();
    for (int32 i = 0; i < p.parked; ++i) GenFPushToStack();
  }
  p.model = M();
  try {
    gUfp.saved.push_back(std::move(p));
  } catch (const std::bad_alloc &) {
    ListFailure();
  }
  M() = Model{};
}

// Reloading from ESP upwards loads the deepest register first and the old top last, which restores
// the order. `reload` must agree with the `park` of the matching push, or the parked bytes stay on
// the machine stack.
void UfpPopContext(bool reload) {
  if (Off()) return;
  if (!GEN_CHECK(!gUfp.saved.empty() && !M().active)) return;
  Parked p = std::move(gUfp.saved.back());
  gUfp.saved.pop_back();
  M() = std::move(p.model);
  if (reload)
    for (int32 i = 0; i < p.parked; ++i) GenFPopFromStack(1);
}

int32 UfpSpillSlot(int32 type) {
  if (Off()) return 0;
  std::vector<int32> &f = M().freeList;
  // A free slot is reused before ESP is lowered for a new one. It stays on the free list until the
  // caller takes it.
  if (!f.empty() && !UfpIsReg(f.back())) {
    f.back() = Retype(f.back(), Prec(type));
    return f.back();
  }
  GenFSpillReserve(1);
  const int32 s = UfpEntry(false, Prec(type), M().spillCount++);
  try {
    f.push_back(s);
  } catch (const std::bad_alloc &) {
    ListFailure();
  }
  return s;
}

// Makes the front of the free list a register of the wanted precision, spilling the deepest
// register if none is free. The register stays on the list; the result is the precision.
int32 UfpFreeReg(int32 type) {
  if (Off()) return 0;
  if (M().freeList.empty() || !UfpIsReg(M().freeList.front())) UfpSpill(RegCount() - 1);
  if (Off() || !GEN_CHECK(!M().freeList.empty() && UfpIsReg(M().freeList.front()))) return 0;
  M().freeList.front() = Retype(M().freeList.front(), Prec(type));
  return Prec(type);
}

// Spills the deepest of eight full registers, the one case it accepts.
void UfpSpill(int32 n) {
  if (Off()) return;
  if (n != kRegs - 1) {
    GenCompilerError("float spill %ld", long(n));
    return;
  }
  if (!GEN_CHECK(RegCount() == kRegs)) return;
  const int32 e = M().stack[size_t(n)];
  const int32 slot = TakeSlot(11);
  // The rotation turns ST(7) into ST(0), and the popping store turns the stack back, so the other
  // entries keep their numbers.
  EncFFixed(kFdecstp);
  FstpSlot(UfpNumber(slot));
  M().freeList.insert(M().freeList.begin(), e);
  M().stack[size_t(n)] = Retype(slot, UfpPrecision(e));
}

// Brings the entries down to n into registers without disturbing those already there; an n beyond
// the stack is cut to its last entry.
void UfpFill(int32 n) {
  if (Off()) return;
  if (n > kRegs - 1) {
    GenCompilerError("float stack ref %ld", long(n));
    return;
  }
  std::vector<int32> &st = M().stack;
  const int32 last = std::min(n, int32(st.size()) - 1);
  const int32 j = RegCount();
  if (j > last) return;
  // Turns the stack by j to the place of the first spilled entry, whichever way takes fewer steps:
  // for j = 6, two steps back equal six forward.
  if (j <= 4)
    Times(kFincstp, j);
  else
    Times(kFdecstp, kRegs - j);
  for (int32 i = j; i <= last; ++i) {
    const int32 slotEntry = st[size_t(i)];
    if (!GEN_CHECK(!UfpIsReg(slotEntry)) || !GEN_CHECK(!M().freeList.empty() && UfpIsReg(M().freeList.front())))
      return;
    const int32 reg = M().freeList.front();
    M().freeList.erase(M().freeList.begin());
    st[size_t(i)] = Retype(reg, UfpPrecision(slotEntry));
    M().freeList.push_back(slotEntry);
    // The load moves the top back by one, so it is advanced first to make the value land in its
    // own place. The second step goes on to the next entry.
    EncFFixed(kFincstp);
    FldSlot(UfpNumber(slotEntry));
    EncFFixed(kFincstp);
  }
  // The top now stands J places too far. With entries 2 and 3 filled, J is 4 and four decrements
  // restore it.
  const int32 J = last + 1;
  if (J < 5)
    Times(kFdecstp, J);
  else
    Times(kFincstp, kRegs - J);
}

// Records a new top entry in the model; the instruction that loads the value is left to the
// caller. A needed spill is emitted here, so the call must come before that load.
void UfpPush(int32 type) {
  if (Off()) return;
  if (!GEN_CHECK(NumCode(type) <= 11)) type = 11;
  UfpFreeReg(type);
  if (Off()) return;
  const int32 e = M().freeList.front();
  M().freeList.erase(M().freeList.begin());
  M().stack.insert(M().stack.begin(), e);
}

// Changes the model alone, the x87 pop being the caller's. Registers return to the front of the
// free list and slots to its end, which keeps its order.
void UfpPop() {
  if (Off() || !GEN_CHECK(!M().stack.empty())) return;
  const int32 e = M().stack.front();
  M().stack.erase(M().stack.begin());
  if (UfpIsReg(e))
    M().freeList.insert(M().freeList.begin(), e);
  else
    M().freeList.push_back(e);
}

// Ensures that entry n is in a register and returns it, or 0 after an error.
int32 UfpTop(int32 n) {
  if (Off() || !ValidIndex(n)) return 0;
  UfpFill(n);
  if (Off()) return 0;
  const int32 e = M().stack[size_t(n)];
  if (!UfpIsReg(e)) GenCompilerError("float stack cache was %lx", long(e));
  return e;
}

// Frees n registers at once for a sequence that loads several values. With r = 7 and n = 2, k is 1
// and entry 6 is spilled.
void FMakeRoom(int32 n) {
  if (Off() || !GEN_CHECK(n >= 0 && n <= kRegs)) return;
  const int32 r = RegCount();
  if (r + n <= kRegs) return;
  const int32 k = r + n - kRegs;
  // Brings the top to just past the deepest register, counted round the ring of eight; each
  // decrement below then reaches the next entry to spill.
  if (r < kRegs) Times(kFdecstp, kRegs - r);
  for (int32 j = 0; j < k; ++j) {
    const int32 slot = TakeSlot(11);
    const size_t at = size_t(r - 1 - j);
    const int32 e = M().stack[at];
    M().stack[at] = Retype(slot, UfpPrecision(e));
    M().freeList.insert(M().freeList.begin(), e);
    EncFFixed(kFdecstp);
    FstpSlot(UfpNumber(slot));
    if (j != k - 1) EncFFixed(kFdecstp);
  }
  // The loop ends n - 1 places before the old top, so these steps return to it.
  Times(kFincstp, n - 1);
}

// ---- Labels ----

void UfpAdoptAtNextLabel() { GenState().afterJump = true; }

void UfpSaveAtLabel(int32 *w) {
  const Model &m = M();
  w[0] = kRecorded | m.flags;
  // 0 records an inactive model and -1 an empty stack; a positive value is a list id. In word 2,
  // -1 means a fresh free list, so the common case needs no copy.
  w[1] = !m.active ? 0 : m.stack.empty() ? -1 : Copy(m.stack);
  w[2] = !m.active || m.freeList == FreshFree() ? -1 : Copy(m.freeList);
  w[3] = m.spillCount;
  w[4] = int32(gUfp.saved.size());
}

int32 UfpTakeFromLabel(int32 label) {
  const int32 *w = GenFindLabel(label);
  if (!w || !(w[0] & kRecorded)) return 0;
  Take(w);
  // The state is already taken, so the next label must not adopt its own record in its place.
  GenState().afterJump = false;
  return 1;
}

// The result says whether the label had a record, not whether the states agreed; a mismatch is
// reported by Match.
int32 UfpMatchLabel(int32 label) {
  const int32 *w = GenFindLabel(label);
  if (!w || !(w[0] & kRecorded)) return 0;
  Match(w);
  return 1;
}

// ---- The back end's stack-area entries ----

int32 GenFSpillReserve(int32 n) {
  if (n <= 0) return 0;
  EncAlu(kAluSub, 3, kOpImm, kSlotBytes * n, OpReg(kESP), 0);
  return n;
}

void GenFSpillRelease(int32 n) {
  if (n <= 0) return;
  // The wait lets pending x87 work on the slots finish before their memory is given up.
  EncByte(kFwait);
  EspAdd(kSlotBytes * n);
}

void GenFPushToStack() {
  EncAlu(kAluSub, 3, kOpImm, kSlotBytes, OpReg(kESP), 0);
  EncFMem(kFStorePop, 11, kModeInd | kESP, 0);
}

// With `load` zero the ten bytes are dropped without being read.
void GenFPopFromStack(int32 load) {
  if (load) EncFMem(kFLoad, 11, kModeInd | kESP, 0);
  EspAdd(kSlotBytes);
}

// Empties the registers but leaves the model as it was, so the caller has to reset it.
void GenFPopAll() {
  for (int32 i = RegCount(); i > 0; --i) EncFRegMove(kFStp, 0);
}

// Moves a value between a slot and the register just above the top of the stack, or between two
// slots. The decrement before a store and the increment after a load leave the top where it was.
void GenFMove(int32 from, int32 to) {
  if (Off() || !GEN_CHECK(UfpPrecision(from) == UfpPrecision(to)) || from == to) return;
  if (UfpIsReg(from) && UfpIsReg(to)) {
    GenCompilerError("float move reg to %lx", long(to));
  } else if (UfpIsReg(from)) {
    EncFFixed(kFdecstp);
    FstpSlot(UfpNumber(to));
  } else if (UfpIsReg(to)) {
    FldSlot(UfpNumber(from));
    EncFFixed(kFincstp);
  } else {
    // Ten bytes: two words and a half word, so the next slot stays whole.
    EncPush(3, OpReg(kEAX), 0);
    // The 4 makes up for the EAX just pushed, since the slots are addressed from ESP.
    const int32 a = SlotDisp(UfpNumber(from)) + 4, b = SlotDisp(UfpNumber(to)) + 4;
    for (int32 off : {0, 4}) {
      EncMov(3, OpMem(kESP), a + off, OpReg(kEAX), 0);
      EncMov(3, OpReg(kEAX), 0, OpMem(kESP), b + off);
    }
    EncMov(2, OpMem(kESP), a + 8, OpReg(kEAX), 0);
    EncMov(2, OpReg(kEAX), 0, OpMem(kESP), b + 8);
    EncPop(3, OpReg(kEAX), 0);
  }
}

// ---- Loads and stores of numeric types ----

namespace {

// Joins a freshly loaded operand with the value below it; op 8 is a plain load. The operand is now
// ST(0) rather than the second operand, so the reversible codes swap: 4 becomes 5, which gives the
// lower value minus the operand.
void Combine(int32 op, int32 into) {
  if (op != 8) EncFReg(kFToSTiPop, op < 4 ? op : op ^ 1, into);
}

void MemOp(int32 op, int32 type, Opnd m, int32 disp) { EncFMem(op == 8 ? kFLoad : op, type, m, disp); }

// An operand with `bytes` added to its displacement.
Opnd Plus(Opnd m, int32 disp, int32 bytes, int32 *outDisp) {
  // Plain indirect mode carries no displacement, so it changes to the mode that has one, and disp
  // is ignored.
  if (Mode(m) == kModeInd) {
    *outDisp = bytes;
    return (m & ~0x78) | kModeIndOff;
  }
  *outDisp = disp + bytes;
  return m;
}

bool AtESI(Opnd m) { return IsMem(m) && Mode(m) == kModeInd && Reg(m) == kESI; }

// ST(0) compared with what the sequence pushed below it, into the flags.
void StatusFlags() { UfpStatusToFlags(false); }

// 2^n on the x87 stack (EAX is used).
void PushPowerOfTwo(int32 n) {
  // Loads n, scales 1 by it and drops n. Two free x87 registers are needed for the moment, though
  // one value remains.
  EncPush(3, kOpImm, n);
  EncFMem(kFLoad, 3, kModeInd | kESP, 0);
  EncFFixed(kFld1);
  EncFFixed(kFscale);
  EncFRegMove(kFStp, 1);
  EncPop(3, OpReg(kEAX), 0);
}

// Rounded first, so that a value that rounds up to a limit saturates
// there (a uint32 just below 2^32 would otherwise overflow the FIST).
// One rounding store answers for the values the type holds: the others
// (and NaN) give the integer indefinite or leave the type's range, and
// only they take the saturating road. ST(0) is kept until `done`; the x87
// stack needs one free register.
void FStoreIntFast(int32 t, int32 slow) {
  if (t == 7) {
    EncPush(3, OpReg(kEAX), 0);
    EncPush(3, OpReg(kEAX), 0);
    // The 64-bit integer store exists only in popping form, so a copy is stored to keep ST(0).
    EncFRegMove(kFLdSt, 0);
    EncFMem(kFStorePop, 4, kModeInd | kESP, 0);
    // A uint32 has a zero high word. Negative values, those from 2^32 up and the integer
    // indefinite do not, and go the slow way.
    EncCmp(3, kOpImm, 0, OpMem(kESP), 4);
    EncPop(3, OpReg(kEAX), 0);
    EncLea(OpMem(kESP), 4, OpReg(kESP));  // the flags kept
    EncJcc(kCcNE, 1, slow);
    return;
  }
  EncPush(3, kOpImm, 0);
  EncFMem(kFStore, 3, kModeInd | kESP, 0);
  EncPop(3, OpReg(kEAX), 0);
  // A true -2^31 gives this pattern too; the slow way then stores it correctly.
  EncCmp(3, kOpImm, int32(0x80000000u), OpReg(kEAX), 0);
  EncJcc(kCcE, 1, slow);
  if (t == 3) return;
  static const int32 maxOf[8] = {0, 127, 32767, 0, 0, 255, 65535, 0};
  static const int32 minOf[8] = {0, -128, -32768, 0, 0, 0, 0, 0};
  EncCmp(3, kOpImm, maxOf[t], OpReg(kEAX), 0);
  EncJcc(kCcG, 1, slow);
  EncCmp(3, kOpImm, minOf[t], OpReg(kEAX), 0);
  EncJcc(kCcL, 1, slow);
}

// Pops ST(0) and stores it saturated, by way of EAX. The address in dst must therefore not rest on
// EAX. With `widened` the result is written as 32 bits.
void FStoreInt(int32 t, Opnd dst, int32 disp, bool widened) {
  UfpSequenceLabels quiet;
  const int32 done = GenNewLabel(), slow = GenNewLabel();
  const bool isUnsigned = t >= 5;
  FStoreIntFast(t, slow);
  EncJmpLabel(1, done);
  GenDefineLabel(slow);
  EncFFixed(kFrndint);
  if (isUnsigned) {
    EncFFixed(kFtst);
    StatusFlags();
    // Loaded after the status word has passed through AX; MOV keeps the flags for the jump. Zero,
    // negative values and NaN, which compares as below or equal, all give 0.
    EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
    EncJcc(kCcBE, 1, done);
  }
  // The limit pushed (its bits also on the machine stack) against the
  // value: EAX := the limit, and on to `done` when cc holds.
  auto limit = [&](int32 cc) {
    EncFReg(kFToST0, 3, 1);
    StatusFlags();
    // POP restores the limit to EAX, overwritten by the status word, and keeps the flags for the
    // jump.
    EncPop(3, OpReg(kEAX), 0);
    EncJcc(cc, 1, done);
  };
  // Type 3 needs no lower limit: a value below -2^31 makes the integer store give 0x80000000,
  // which is that minimum. For type 1, -200 becomes -128.
  if (t == 1 || t == 2) {
    EncPush(3, kOpImm, t == 1 ? -128 : -32768);
    EncFMem(kFLoad, 3, kModeInd | kESP, 0);
    limit(kCcAE);
  }
  if (t == 7) {
    EncPush(3, kOpImm, 32);
    EncFMem(kFLoad, 3, kModeInd | kESP, 0);
    // The word that held 32 is reused for the bits of 4294967295, which `limit` pops into EAX,
    // while the x87 builds the same number as 2^32 - 1.
    EncMov(3, kOpImm, -1, kModeInd | kESP, 0);
    EncFFixed(kFld1);
    EncFFixed(kFscale);
    EncFRegMove(kFStp, 1);
    EncFFixed(kFld1);
    EncFReg(kFToSTiPop, 5, 1);
  } else {
    static const int32 maxOf[8] = {0, 127, 32767, 2147483647, 0, 255, 65535, 0};
    EncPush(3, kOpImm, maxOf[t]);
    EncFMem(kFLoad, 3, kModeInd | kESP, 0);
  }
  limit(kCcBE);
  if (t == 7) {
    // The signed store cannot hold values from 2^31 up, so 2^31 is taken off first and put back in
    // the integer. 3000000000 is stored as 852516352, and the subtraction restores its bit
    // pattern.
    EncMov(3, kOpImm, int32(0x80000000u), OpReg(kEAX), 0);
    EncPush(3, OpReg(kEAX), 0);
    EncFMem(kFLoad, 3, kModeInd | kESP, 0);
    EncFReg(kFToSTiPop, 0, 1);
    EncFMem(kFStore, 3, kModeInd | kESP, 0);
    EncAlu(kAluSub, 3, OpReg(kEAX), 0, kModeInd | kESP, 0);
    EncPop(3, OpReg(kEAX), 0);
  } else {
    EncPush(3, kOpImm, 0);
    EncFMem(kFStore, 3, kModeInd | kESP, 0);
    EncPop(3, OpReg(kEAX), 0);
  }
  GenDefineLabel(done);
  // Both roads arrive with the result in EAX and the value still in ST(0), which is dropped here.
  EncFRegMove(kFStp, 0);
  GenMove(widened ? 3 : t, OpReg(kEAX), 0, dst, disp);
}

// The 64-bit stores saturate as the 32-bit ones do: the value is rounded
// first, so that one rounding up to the limit is seen by the compare.
void FStoreInt64(int32 t, Opnd dst, int32 disp) {
  // The labels below are internal to the sequence. EAX is overwritten before the stores, so dst
  // must not be based on it.
  UfpSequenceLabels quiet;
  const int32 big = GenNewLabel(), done = GenNewLabel(), zero = GenNewLabel(), low = GenNewLabel();
  int32 hiDisp = 0;
  const Opnd hi = Plus(dst, disp, 4, &hiDisp);
  EncFFixed(kFrndint);
  if (t == 8) {
    EncFFixed(kFtst);
    StatusFlags();
    EncJcc(kCcBE, 1, zero);
  }
  PushPowerOfTwo(t == 8 ? 64 : 63);
  EncFReg(kFToST0, 3, 1);
  StatusFlags();
  // Taken when the limit is at or below the value. An unordered compare also lands here, so a NaN
  // in the signed case stores the maximum.
  EncJcc(kCcBE, 1, big);
  if (t == 8) {
    PushPowerOfTwo(63);
    EncFReg(kFToST0, 2, 1);
    StatusFlags();
    EncJcc(kCcA, 1, low);
    // Values from 2^63 up are stored less 2^63, then get their top bit back in the high word: 2^63
    // + 5 is stored as 5 and its high word becomes 0x80000000.
    EncFReg(kFToSTiPop, 5, 1);
    EncFMem(kFStorePop, 4, dst, disp);
    EncAlu(kAluAdd, 3, kOpImm, int32(0x80000000u), hi, hiDisp);
    EncJmpLabel(1, done);
    GenDefineLabel(low);
    EncFRegMove(kFStp, 0);
  }
  // A signed value below -2^63 needs no test: the store writes the integer indefinite, which
  // equals the minimum.
  EncFMem(kFStorePop, 4, dst, disp);
  EncJmpLabel(1, done);
  if (t == 8) {
    GenDefineLabel(zero);
    EncFRegMove(kFStp, 0);
    EncMov(3, kOpImm, 0, dst, disp);
    EncMov(3, kOpImm, 0, hi, hiDisp);
    EncJmpLabel(1, done);
  }
  GenDefineLabel(big);
  EncFRegMove(kFStp, 0);
  EncMov(3, kOpImm, -1, dst, disp);
  EncMov(3, kOpImm, t == 8 ? -1 : 0x7FFFFFFF, hi, hiDisp);
  GenDefineLabel(done);
}

}  // namespace

// After SAHF the unsigned conditions answer an x87 compare: below for less, equal for equal. An
// unordered result sets both, so BE holds for NaN. PUSH and POP leave the flags alone, so EAX can
// be kept.
void UfpStatusToFlags(bool keepEAX) {
  if (keepEAX) EncPush(3, OpReg(kEAX), 0);
  EncByte(kFwait);
  EncFFixed(kFnstswAx);
  EncByte(kSahf);
  if (keepEAX) EncPop(3, OpReg(kEAX), 0);
}

// Loads src with op 8, or combines it with the value on the stack. The x87 effect alone is
// emitted, so the model is the caller's concern. EAX may be overwritten.
void genFPushOp(int32 op, int32 type, Opnd src, int32 disp) {
  if (IsPtrInd(src)) {
    EncMov(3, kOpDS, disp, OpReg(kEAX), 0);
    src = kModeInd | kEAX;
    disp = 0;
  }
  const int32 t = NumCode(type);
  switch (t) {
    // The x87 has no memory form for these types, so they are widened to 32 bits and used from the
    // machine stack.
    case 1: case 5: case 6:
      EncMovx(t == 1, t, src, disp, kEAX);
      EncPush(3, OpReg(kEAX), 0);
      MemOp(op, 3, kModeInd | kESP, 0);
      EncPop(3, OpReg(kEAX), 0);
      return;
    case 2: case 3: case 9: case 10:
      MemOp(op, t, src, disp);
      return;
    // These types can be loaded but have no arithmetic form with a memory operand, hence the
    // separate combine.
    case 4: case 11:
      EncFMem(kFLoad, t, src, disp);
      Combine(op, 1);
      return;
    case 7:
      // A zero high word makes the value a non-negative 64-bit integer, so 0xFFFFFFFF loads as
      // 4294967295.
      EncPush(3, kOpImm, 0);
      PastPushes(src, disp, 1);
      EncPush(3, src, disp);
      EncFMem(kFLoad, 4, kModeInd | kESP, 0);
      Combine(op, 1);
      EncPop(3, OpReg(kEAX), 0);
      EncPop(3, OpReg(kEAX), 0);
      return;
    case 8: {
      // An extended number with the exponent of 2^63 whose significand is
      // the integer: exact for the values with bit 63 set.
      UfpSequenceLabels quiet;
      // The address is settled before the pushes, which would shift an operand based on ESP.
      const Opnd p = AtESI(src) ? src : GenAddressOf(src, disp, kEAX);
      const int32 l1 = GenNewLabel(), l2 = GenNewLabel();
      EncPush(3, kOpImm, 0x403E);
      EncPush(3, OpMem(Reg(p)), 4);
      EncPush(3, p, 0);
      // Byte 7 holds bit 63. When it is clear the significand would not be normalised, so the same
      // eight bytes are loaded as a signed integer.
      EncTest(5, kOpImm, 0x80, OpMem(kESP), 7);
      EncJcc(kCcE, 1, l1);
      EncFMem(kFLoad, 11, kModeInd | kESP, 0);
      EncJmpLabel(1, l2);
      GenDefineLabel(l1);
      EncFMem(kFLoad, 4, kModeInd | kESP, 0);
      GenDefineLabel(l2);
      if (op == 8)
        EncByte(kFwait);
      else
        Combine(op, 1);
      EspAdd(12);
      return;
    }
    // The imaginary half comes first, so the real half ends in ST(0) with the imaginary one below
    // it. In arithmetic the loaded half is ST(0), which puts its old counterpart at ST(2).
    case 12: case 13: case 14: {
      const int32 ct = t - 3, size = GenNumSize(ct);
      const Opnd p = AtESI(src) ? src : GenAddressOf(src, disp, kEAX);
      const Opnd at = OpMem(Reg(p));
      if (ct == 11) {
        EncFMem(kFLoad, 11, at, size);
        Combine(op, 2);
        EncFMem(kFLoad, 11, at, 0);
        Combine(op, 1);
      } else {
        EncFMem(kFLoad, ct, at, size);
        Combine(op, 2);
        MemOp(op, ct, at, 0);
      }
      return;
    }
    default:
      GenCompilerError("genFPushOp bad type: xc=0x%lx", long(type));
      return;
  }
}

void FStore(int32 type, Opnd dst, int32 disp, bool widened) {
  const int32 t = NumCode(type);
  if ((t >= 1 && t <= 8) || t == 33) {
    const bool viaESI = IsPtrInd(dst);
    // The integer stores work in EAX, so the address goes into ESI, saved around them.
    if (viaESI) {
      EncPush(3, OpReg(kESI), 0);
      EncMov(3, kOpDS, disp, OpReg(kESI), 0);
      dst = kModeInd | kESI;
      disp = 0;
    }
    if (t == 4 || t == 8)
      FStoreInt64(t, dst, disp);
    else
      FStoreInt(t == 33 ? 5 : t, dst, disp, widened);
    if (viaESI) EncPop(3, OpReg(kESI), 0);
    return;
  }
  // The floating stores leave EAX alone, so it can carry the address.
  if (IsPtrInd(dst)) {
    EncMov(3, kOpDS, disp, OpReg(kEAX), 0);
    dst = kModeInd | kEAX;
    disp = 0;
  }
  if (t >= 9 && t <= 11) {
    EncFMem(kFStorePop, t, dst, disp);
  } else if (t >= 12 && t <= 14) {
    // ST(0) holds the real half and goes to the lower address; the imaginary half follows one
    // component size further on.
    const int32 ct = t - 3;
    int32 imDisp = 0;
    const Opnd im = Plus(dst, disp, GenNumSize(ct), &imDisp);
    EncFMem(kFStorePop, ct, dst, disp);
    EncFMem(kFStorePop, ct, im, imDisp);
  } else {
    GEN_CHECK(!"a float store of a type that is not a number");
  }
}

// ---- Value operations that move entries ----

void UfpPushCopy(int32 n, int32 extra) {
  // `extra` counts x87 values pushed since the model was last right. It shifts register numbers
  // but not slots, which are found from ESP. The index must be valid, as it is not checked here.
  const int32 e = M().stack[size_t(n)];
  if (UfpIsReg(e))
    EncFRegMove(kFLdSt, n + extra);
  else
    FldSlot(UfpNumber(e));
}

void UfpPopInto(int32 n, int32 extra) {
  const int32 e = M().stack[size_t(n)];
  if (UfpIsReg(e))
    EncFRegMove(kFStp, n + extra);
  else
    FstpSlot(UfpNumber(e));
}

void UfpExchange(int32 n) {
  if (Off() || !ValidIndex(n)) return;
  std::vector<int32> &st = M().stack;
  const int32 p0 = UfpPrecision(st[0]), pn = UfpPrecision(st[size_t(n)]);
  if (n < kRegs) {
    UfpFill(n);
    if (Off()) return;
    EncFRegMove(kFXch, n);
  } else {
    UfpFill(0);
    if (Off()) return;
    // A different slot is taken before the old one is freed, so the top's value cannot overwrite
    // the value still to be loaded.
    const int32 g = TakeSlot(11);
    FstpSlot(UfpNumber(g));
    FldSlot(UfpNumber(st[size_t(n)]));
    M().freeList.push_back(st[size_t(n)]);
    st[size_t(n)] = g;
  }
  // The values changed places, so the precisions follow them while the registers stay put.
  st[0] = Retype(st[0], pn);
  st[size_t(n)] = Retype(st[size_t(n)], p0);
}

void UfpLoadEntry(int32 n, int32 push) {
  if (Off() || !ValidIndex(n)) return;
  const int32 p = UfpPrecision(M().stack[size_t(n)]);
  if (push) {
    // Up to index 6 the entry survives in its register, because a push spills index 7.
    if (n < kRegs - 1) {
      UfpFill(n);
      UfpPush(9 + p);
      if (!Off()) EncFRegMove(kFLdSt, n);
    } else {
      // The eighth register is spilled by the push: the copy comes from
      // the entry's slot.
      UfpPush(9 + p);
      if (!Off()) FldSlot(UfpNumber(M().stack[size_t(n + 1)]));
    }
    return;
  }
  if (n < kRegs) {
    UfpFill(n);
    if (Off()) return;
    // After the exchange ST(0) holds the wanted value and ST(n) the old top; the store then
    // overwrites the old top, so both hold entry n.
    EncFRegMove(kFXch, n);
    EncFRegMove(kFSt, n);
  } else {
    UfpFill(0);
    if (Off()) return;
    EncFRegMove(kFStp, 0);
    FldSlot(UfpNumber(M().stack[size_t(n)]));
  }
  M().stack[0] = Retype(M().stack[0], p);
}

// Copies the top into entry n. With pop 1 the top is then removed, and with pop 2 the entry below
// it as well.
void UfpStoreEntry(int32 n, int32 pop) {
  if (Off() || !ValidIndex(n)) return;
  if (n == 0 && pop == 0) {
    GenCompilerError("float stack no-op", 0);
    return;
  }
  UfpTop(0);
  if (Off()) return;
  std::vector<int32> &st = M().stack;
  const int32 p = UfpPrecision(st[0]);
  if (n < kRegs) {
    UfpFill(n);
    if (Off()) return;
    EncFRegMove(pop ? kFStp : kFSt, n);
  } else if (pop) {
    FstpSlot(UfpNumber(st[size_t(n)]));
  } else {
    // No extended store keeps the value: stored and loaded again.
    FstpSlot(UfpNumber(st[size_t(n)]));
    FldSlot(UfpNumber(st[size_t(n)]));
  }
  // Set before the pop, which would shift the indexes.
  st[size_t(n)] = Retype(st[size_t(n)], p);
  if (pop) UfpPop();
  if (pop == 2) {
    // The new top may be a slot, and it has to be in a register for the x87 pop.
    UfpTop(0);
    EncFRegMove(kFStp, 0);
    UfpPop();
  }
}

void UfpLoadOp(int32 op, int32 type, Opnd src, int32 disp, int32 resultType) {
  if (Off()) return;
  if (!GEN_CHECK(IsNumeric(type) && IsNumeric(resultType))) return;
  int32 t = NumCode(type);
  const int32 rt = NumCode(resultType);
  // A real result from a complex source uses the real half alone, which comes first in memory.
  if (!IsComplexType(rt) && IsComplexType(t)) t -= 3;
  // A slot made by the pushes lowers ESP under an ESP-based operand.
  const int32 slots = M().spillCount;
  auto load = [&](int32 loadType) {
    PastBytes(src, disp, kSlotBytes * (M().spillCount - slots));
    genFPushOp(8, loadType, src, disp);
  };
  if (IsComplexType(rt)) {
    if (!GEN_CHECK(op == 0)) return;
    const int32 ct = rt - 3;
    if (!IsComplexType(t)) {
      // A real source gets a zero imaginary part, loaded first so that it lies below the real one.
      UfpConst(ct, 0);
      UfpPush(ct);
    } else {
      // Both entries are recorded before the load emits anything, so room is made at once; a spill
      // between the two would assume a top that does not exist yet.
      FMakeRoom(2);
      UfpPush(ct);
      UfpPush(ct);
    }
    if (!Off()) load(t);
    return;
  }
  const bool unary = UfpIsUnop(op), binary = UfpIsBinop(op);
  if (!unary && !binary) {
    GenCompilerError("unknown float op %lx", long(op));
    return;
  }
  // The operand is loaded as an entry of its own and then combined with the one below. Op 0 stops
  // after the load.
  UfpPush(rt);
  if (Off()) return;
  load(t);
  if (binary)
    UfpBinop(op, 0, 1, 1);
  else if (op != 0)
    UfpUnop(op, 0);
}

void UfpStore(int32 type, Opnd dst, int32 disp, int32 pop) {
  if (Off()) return;
  if (!GEN_CHECK(IsNumeric(type) && pop != 2)) return;
  const int32 slots = M().spillCount;
  auto store = [&] {
    // Slots reserved since entry have lowered ESP by ten bytes each, so an ESP-based destination
    // is moved by that much.
    PastBytes(dst, disp, kSlotBytes * (M().spillCount - slots));
    FStore(type, dst, disp);
  };
  if (IsComplexType(type)) {
    if (!pop) {
      // The stores pop, so both halves are copied first. From re, im the first call gives im, re,
      // im and the second re, im, re, im.
      UfpLoadEntry(1, 1);
      UfpLoadEntry(1, 1);
    }
    UfpFill(1);
    if (Off()) return;
    store();
    EncByte(kFwait);
    UfpPop();
    UfpPop();
    return;
  }
  if (!pop) UfpLoadEntry(0, 1);
  UfpTop(0);
  // The integer stores load their limits above the value.
  if (!IsFloatType(type)) FMakeRoom(SizeClass(type) == 4 ? 2 : 1);
  if (Off()) return;
  store();
  EncByte(kFwait);
  UfpPop();
}

void UfpConst(int32 type, int32 which) {
  if (Off()) return;
  if (!GEN_CHECK(IsFloatType(type) && which >= 0 && which <= 8)) return;
  // Codes 2 and 4 multiply two constants and hold two registers for a moment, though one entry is
  // recorded.
  FMakeRoom(which == 2 || which == 4 ? 2 : 1);
  UfpPush(type);
  if (Off()) return;
  switch (which) {
    case 0: EncFFixed(kFldz); break;
    case 1: EncFFixed(kFld1); break;
    // The product of log2(e) and log10(2) is log10(e); code 4 forms ln(10) from ln(2) and log2(10)
    // in the same way.
    case 2: EncFFixed(kFldl2e), EncFFixed(kFldlg2), EncFReg(kFToSTiPop, 1, 1); break;
    case 3: EncFFixed(kFldl2e); break;
    case 4: EncFFixed(kFldln2), EncFFixed(kFldl2t), EncFReg(kFToSTiPop, 1, 1); break;
    case 5: EncFFixed(kFldln2); break;
    case 6: EncFFixed(kFldpi); break;
    default:
      EncPush(3, kOpImm, which == 7 ? 0x7F800000 : int32(0xFF800000u));
      EncFMem(kFLoad, 9, kModeInd | kESP, 0);
      EspAdd(4);
      break;
  }
}

void UfpImmediate(int32 resultType, int32 valueType, const void *bytes) {
  if (Off()) return;
  if (!GEN_CHECK(IsFloatType(resultType) && IsFloatType(valueType) && bytes)) return;
  UfpPush(std::min(NumCode(resultType), 11));
  if (Off()) return;
  const int32 n = GenNumSize(valueType);
  const auto *b = static_cast<const uInt8 *>(bytes);
  // Reserved after UfpPush, whose possible spill expects the newest slot at ESP.
  EspAdd(-16);
  int32 at = 0;
  // The bytes are joined low byte first into immediates. A ten-byte value makes two words at 0 and
  // 4 and a half word at 8.
  for (; at + 4 <= n; at += 4) {
    int32 w = 0;
    for (int32 i = 3; i >= 0; --i) w = w << 8 | b[at + i];
    EncMov(3, kOpImm, w, OpMem(kESP), at);
  }
  if (at < n) EncMov(2, kOpImm, b[at] | b[at + 1] << 8, OpMem(kESP), at);
  genFPushOp(8, valueType, kModeInd | kESP, 0);
  EspAdd(16);
}

void UfpConvert(int32 fromType, int32 toType) {
  if (Off() || !GEN_CHECK(IsFloatType(fromType) && IsFloatType(toType)) || M().stack.empty()) return;
  // Emits no code: the register keeps its value, and just the recorded precision changes.
  M().stack[0] = Retype(M().stack[0], Prec(toType));
}
