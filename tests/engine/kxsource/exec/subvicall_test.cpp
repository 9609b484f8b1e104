// SubVI calls between hand-assembled VIs on the engine's own threads.
#include <gtest/gtest.h>

#include <vector>

#include "exectest.h"
#include "ia32asm.h"
#include "kxcode.h"
#include "kxkernel.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "mgmemory.h"

namespace {

using exectest::EngineRun;
using kxtest::Ia32Asm;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

constexpr int32_t kData = 528;
constexpr int32_t kEntryRec = 192;
constexpr int32_t kTopElem = kEntryRec + 24;
constexpr int32_t kEntryPcOfs = 508;
constexpr int32_t kQEPc = 12, kQEDs = 4, kQEParm = 28, kQEEc = 40, kECSlot = 8;

// The subVI's words.
constexpr int32_t kSubCount = kData;        // calls run
constexpr int32_t kSubHold = kData + 4;     // while set, the call gives up its slice and comes back
constexpr int32_t kSubSlot = kData + 8;     // slot of the thread that ran the last call
constexpr int32_t kSubExit0 = kData + 12;   // VIExit said "run again at once"
constexpr int32_t kSubInside = kData + 16;  // calls inside the code now
constexpr int32_t kSubOverlap = kData + 20; // calls that found another one inside

// The caller's words.
constexpr int32_t kCallEntry = kData;       // the subVI's entry record
constexpr int32_t kCallParm = kData + 8;    // the call's parameter table (136 bytes)
constexpr int32_t kCallAfter = kData + 160; // continuations run
constexpr int32_t kCallSlot = kData + 164;  // slot of the thread that continued
constexpr int32_t kCallSkipped = kData + 168;  // callFlags of a skipped call

// The subVI: counts the call, notes its thread's slot, holds while asked,
// then leaves through VIExit (or SubrVIExit) and goes on with the element
// that gives back: the caller at its resume address, or the subVI again.
struct SubCode {
  std::vector<uint8_t> bytes;
  int32_t entry;
};
SubCode SubVI(bool subroutine) {
  Ia32Asm a;
  auto init = a.NewLabel(), entry = a.NewLabel(), alone = a.NewLabel(), hold = a.NewLabel(), leave = a.NewLabel(),
       notZero = a.NewLabel(), cont = a.NewLabel();
  a.Bind(init);
  a.XorEaxEax();
  a.Ret();
  a.Bind(entry);
  a.AddDsImm(kSubCount, 1);
  a.AddDsImm(kSubInside, 1);
  a.CmpDsImm(kSubInside, 1);
  a.Je(alone);
  a.AddDsImm(kSubOverlap, 1);
  a.Bind(alone);
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::EAX, kQEEc);
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::ECX, kECSlot);
  a.MovDsFromReg(kSubSlot, Ia32Asm::ECX);
  a.Bind(hold);
  a.CmpDsImm(kSubHold, 0);
  a.Je(leave);
  a.LeaEaxLabel(hold);
  a.Ret();
  a.Bind(leave);
  a.SubDsImm(kSubInside, 1);
  a.LeaRegDs(Ia32Asm::EAX, kEntryRec);
  a.PushReg(Ia32Asm::EAX);
  a.CallKXRT(subroutine ? 1669 : 771);
  a.AddEspImm8(4);
  a.TestEaxEax();
  a.Jne(notZero);
  if (subroutine) {  // null: give the caller up
    a.Ret();
  } else {  // 0: run again at once for the next caller
    a.AddDsImm(kSubExit0, 1);
    a.LeaRegDs(Ia32Asm::EAX, kTopElem);
    a.Jmp(entry);
  }
  a.Bind(notZero);
  a.CmpEaxImm8(1);
  a.Jne(cont);
  a.XorEaxEax();  // 1: the thread gives up
  a.Ret();
  a.Bind(cont);  // an element: go on with it
  a.MovRegMem8(Ia32Asm::EBP, Ia32Asm::EAX, kQEDs);
  a.JmpMem8(Ia32Asm::EAX, kQEPc);
  SubCode out{a.Finish(init), 0};
  out.entry = a.OffsetOf(entry);
  return out;
}

// The caller: points its element at the parameter table and at its resume
// address, enters the subVI, and on 1 jumps into the subVI's code with the
// top element; the resume address counts the continuation and notes the
// thread's slot.
struct CallerCode {
  std::vector<uint8_t> bytes;
  int32_t run;
};
CallerCode Caller(bool subroutine) {
  Ia32Asm a;
  auto init = a.NewLabel(), run = a.NewLabel(), after = a.NewLabel(), giveUp = a.NewLabel(),
       skipped = a.NewLabel();
  a.Bind(init);
  a.XorEaxEax();
  a.Ret();
  a.Bind(run);
  a.MovRegReg(Ia32Asm::EBX, Ia32Asm::EAX);
  a.LeaRegDs(Ia32Asm::ECX, kCallParm);
  a.MovMem8FromReg(Ia32Asm::EBX, kQEParm, Ia32Asm::ECX);
  a.LeaEaxLabel(after);
  a.MovMem8FromReg(Ia32Asm::EBX, kQEPc, Ia32Asm::EAX);
  a.PushDs(kCallEntry);
  a.PushReg(Ia32Asm::EBX);
  a.CallKXRT(subroutine ? 1668 : 768);
  a.AddEspImm8(8);
  a.TestEaxEax();
  a.Je(subroutine ? skipped : giveUp);
  a.MovRegFromDs(Ia32Asm::ECX, kCallEntry);
  a.LeaRegMem8(Ia32Asm::EAX, Ia32Asm::ECX, 24);
  a.MovRegMem8(Ia32Asm::EBP, Ia32Asm::EAX, kQEDs);
  a.JmpDs(kEntryPcOfs);
  a.Bind(giveUp);
  a.XorEaxEax();
  a.Ret();
  a.Bind(skipped);  // the busy subroutine VI is skipped: go on at once
  a.MovRegFromDs(Ia32Asm::ECX, kCallParm + kVIParamCallFlags);
  a.MovDsFromReg(kCallSkipped, Ia32Asm::ECX);
  a.MovRegReg(Ia32Asm::EAX, Ia32Asm::EBX);
  a.Bind(after);
  a.AddDsImm(kCallAfter, 1);
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::EAX, kQEEc);
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::ECX, kECSlot);
  a.MovDsFromReg(kCallSlot, Ia32Asm::ECX);
  a.XorEaxEax();
  a.Ret();
  CallerCode out{a.Finish(init), 0};
  out.run = a.OffsetOf(run);
  return out;
}

// A data space with its code attached.
struct AsmVI {
  std::vector<int32> block;
  UHandle cs = nullptr;
  AsmVI(const std::vector<uint8_t> &code, int16 priority, EClass eClass, bool subroutine = false) {
    block.assign(size_t(kDataSpaceHeaderSize + 256) / 4, 0);
    DataSpace *d = ds();
    EXPECT_EQ(InitVIEntryRec(&d->entry, 0, subroutine), 0);
    d->verifier = kDataSpaceTag;
    d->priority = priority;
    d->viPriority = priority;
    d->dsPrefEClass = eClass;
    d->dsExecSystemIndex = ExecSlotIndex(priority, eClass);
    d->kxrtTbl = KXRTTbl();
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    EXPECT_EQ(NewCodeSegment(code.data(), int32(code.size()), &cs), 0);
    ExecAttachCode(cs, d);
  }
  ~AsmVI() {
    ExecWaitDSIdle(ds());
    DisposeCodeSegment(cs);
    DisposeVIEntryRec(&ds()->entry);
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  int32 Word(int32 offset) { return __atomic_load_n(reinterpret_cast<int32 *>(DSRaw() + offset), __ATOMIC_SEQ_CST); }
  void SetWord(int32 offset, int32 v) { __atomic_store_n(reinterpret_cast<int32 *>(DSRaw() + offset), v, __ATOMIC_SEQ_CST); }
  uint8_t *DSRaw() { return reinterpret_cast<uint8_t *>(block.data()); }
};

struct Sub : AsmVI {
  explicit Sub(int16 priority, EClass eClass, bool subroutine = false)
      : Sub(SubVI(subroutine), priority, eClass, subroutine) {}
  Sub(const SubCode &code, int16 priority, EClass eClass, bool subroutine)
      : AsmVI(code.bytes, priority, eClass, subroutine) {
    ds()->entryPc = *cs + code.entry;
  }
};

struct Call : AsmVI {
  CodeAddr run;
  Call(Sub &sub, int16 priority, EClass eClass, bool subroutine = false)
      : Call(Caller(subroutine), sub, priority, eClass) {}
  Call(const CallerCode &code, Sub &sub, int16 priority, EClass eClass) : AsmVI(code.bytes, priority, eClass) {
    run = *cs + code.run;
    SetWord(kCallEntry, int32(reinterpret_cast<uintptr_t>(&sub.ds()->entry)));
  }
  void Start() {
    QElement *go = &ds()->goElement;
    go->next = nullptr;
    go->priority = ds()->priority;
    go->pc = run;
    EnQRunQ(go);
  }
  bool Finished() { return Word(kCallAfter) == 1; }
};

template <class F>
bool WaitFor(F cond, int32 ms = 20000) {
  const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(ms) * 1000;
  while (!cond()) {
    if (kxplat::MonotonicUs() > end) return false;
    kxplat::SleepMs(1);
  }
  return true;
}

class SubVICalls : public testing::Test {
 protected:
  void SetUp() override { ExecNeighboursOf() = ExecNeighbours{}; }
  void TearDown() override { ExecNeighboursOf() = ExecNeighbours{}; }
  // Slots of the standard and DAQ systems at a priority.
  static int32 Std(int32 priority) { return ExecSlotIndex(priority, kEClassNormal); }
  static int32 DAQ(int32 priority) { return ExecSlotIndex(priority, kEClassDAQ); }
};

TEST_F(SubVICalls, TwoCallersOfANonReentrantVISerialise) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  ASSERT_TRUE(ExecMultiThreaded());
  Sub sub(1, -1);
  Call a(sub, 1, kEClassNormal), b(sub, 1, kEClassNormal);
  sub.SetWord(kSubHold, 1);
  a.Start();
  ASSERT_TRUE(WaitFor([&] { return sub.Word(kSubCount) == 1; }));
  EXPECT_EQ(sub.Word(kSubSlot), Std(1));  // entered on the caller's own thread
  b.Start();
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&sub.ds()->entry.waitQ->head, __ATOMIC_SEQ_CST) != nullptr; }));
  EXPECT_EQ(sub.ds()->entry.waitQ->head, &b.ds()->goElement);
  EXPECT_EQ(sub.ds()->entry.curElem, &a.ds()->goElement);
  EXPECT_FALSE(b.Finished());
  sub.SetWord(kSubHold, 0);
  ASSERT_TRUE(WaitFor([&] { return a.Finished() && b.Finished(); }));
  EXPECT_EQ(sub.Word(kSubCount), 2);
  EXPECT_EQ(sub.Word(kSubOverlap), 0);
  EXPECT_EQ(sub.Word(kSubExit0), 0);
  EXPECT_EQ(a.Word(kCallSlot), Std(1));
  EXPECT_EQ(b.Word(kCallSlot), Std(1));
  EXPECT_TRUE(WaitFor([&] { return sub.ds()->entry.curElem == nullptr && sub.ds()->runningFlag == 0; }));
}

TEST_F(SubVICalls, HigherPriorityWaiterSendsTheFirstCallerHome) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  Sub sub(1, -1);
  Call low(sub, 1, kEClassNormal), high(sub, 3, -1);
  sub.SetWord(kSubHold, 1);
  low.Start();
  ASSERT_TRUE(WaitFor([&] { return sub.Word(kSubCount) == 1; }));
  high.Start();
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&sub.ds()->entry.waitQ->head, __ATOMIC_SEQ_CST) != nullptr; }));
  sub.SetWord(kSubHold, 0);
  ASSERT_TRUE(WaitFor([&] { return low.Finished() && high.Finished(); }));
  // VIExit gave 0 once: the subVI ran again at once for the waiter, on the
  // same thread; the same-as-caller waiter went on there afterwards, and the
  // first caller came back through its own queue.
  EXPECT_EQ(sub.Word(kSubExit0), 1);
  EXPECT_EQ(sub.Word(kSubCount), 2);
  EXPECT_EQ(sub.Word(kSubSlot), Std(1));
  EXPECT_EQ(high.Word(kCallSlot), Std(1));
  EXPECT_EQ(low.Word(kCallSlot), Std(1));
  EXPECT_EQ(sub.Word(kSubOverlap), 0);
}

TEST_F(SubVICalls, ResetSendsWaitersHomeAndSettlesAtTheExit) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  Sub sub(1, -1);
  Call a(sub, 1, kEClassNormal), b(sub, 1, kEClassNormal);
  sub.SetWord(kSubHold, 1);
  a.Start();
  ASSERT_TRUE(WaitFor([&] { return sub.Word(kSubCount) == 1; }));
  b.Start();
  VIEntryRec *e = &sub.ds()->entry;
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&e->waitQ->head, __ATOMIC_SEQ_CST) != nullptr; }));
  // The waiter goes home with state 0 and goes on from where it gave up,
  // without having entered the subVI.
  QElement *bq = &b.ds()->goElement;
  bq->state = kQEStateOutside;
  EXPECT_EQ(RemQEVIEntry(bq, e), 0);
  ASSERT_TRUE(WaitFor([&] { return b.Finished(); }));
  EXPECT_EQ(bq->state, kQEStateNormal);
  EXPECT_EQ(sub.Word(kSubCount), 1);
  // The current call is reset: listed until its exit clears the marks.
  EXPECT_EQ(RemQEVIEntry(&a.ds()->goElement, e), 1);
  EXPECT_EQ(e->topElement.resetState, 1);
  EXPECT_EQ(ExecResetListCount(), 1);
  EXPECT_FALSE(ExecResetListSettled());
  sub.SetWord(kSubHold, 0);
  ASSERT_TRUE(WaitFor([&] { return a.Finished(); }));
  EXPECT_TRUE(WaitFor([&] { return ExecResetListSettled() != 0; }));
  EXPECT_EQ(e->topElement.resetState, 0);
  EXPECT_EQ(sub.Word(kSubOverlap), 0);
}

TEST_F(SubVICalls, SubVIsRunInTheirExecutionSystem) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  struct Row {
    const char *what;
    int16 subPriority;
    EClass subClass;
    int16 callerPriority;
    EClass callerClass;
    int32 subSlot, callerSlot;
  };
  const Row rows[] = {
      {"bound to DAQ, caller in its own system", 1, kEClassDAQ, 1, kEClassNormal, DAQ(1), Std(1)},
      {"bound to DAQ, same-as-caller caller goes on there", 1, kEClassDAQ, 1, -1, DAQ(1), DAQ(1)},
      {"same as caller, higher priority: the caller's system", 3, -1, 1, kEClassDAQ, DAQ(3), DAQ(1)},
      {"same as caller, not above the caller: its thread", 1, -1, 2, kEClassDAQ, DAQ(2), DAQ(2)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Sub sub(row.subPriority, row.subClass);
    Call c(sub, row.callerPriority, row.callerClass);
    c.Start();
    ASSERT_TRUE(WaitFor([&] { return c.Finished(); }));
    EXPECT_EQ(sub.Word(kSubSlot), row.subSlot);
    EXPECT_EQ(c.Word(kCallSlot), row.callerSlot);
    EXPECT_TRUE(WaitFor([&] { return sub.ds()->entry.curElem == nullptr; }));
  }
}

TEST_F(SubVICalls, BusySubroutineVIIsSkipped) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  Sub sub(kExecPriSubroutine, -1, true);
  Call first(sub, 1, kEClassNormal, true), second(sub, 3, kEClassNormal, true);
  sub.SetWord(kSubHold, 1);
  first.Start();
  ASSERT_TRUE(WaitFor([&] { return sub.Word(kSubCount) == 1; }));
  EXPECT_EQ(*sub.ds()->entry.busyWord, 1);
  second.Start();
  ASSERT_TRUE(WaitFor([&] { return second.Finished(); }));
  EXPECT_EQ(uInt32(second.Word(kCallSkipped)), kCallSubrBusy);
  EXPECT_FALSE(first.Finished());
  sub.SetWord(kSubHold, 0);
  ASSERT_TRUE(WaitFor([&] { return first.Finished(); }));
  EXPECT_EQ(first.Word(kCallSkipped), 0);
  EXPECT_EQ(sub.Word(kSubCount), 1);
  EXPECT_EQ(*sub.ds()->entry.busyWord, 0);
  EXPECT_EQ(first.Word(kCallSlot), Std(1));
}

}  // namespace
