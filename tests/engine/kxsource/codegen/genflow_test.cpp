// Generated code run in the test process: jump tables, compare-and-branch
// against C++, the tests and sets, run-time calls through the routine
// table, subroutines with ENTER and LEAVE, data-space procedure calls,
// float constants in the code; and the operand combinations the encoders
// refuse.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"

namespace {

using cgtest::DataImage;
using cgtest::Proc;

// Namespace-scope initialisation registers the environment before the test runner starts, so its
// set-up runs ahead of the tests below. googletest takes ownership of the object and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

constexpr int32 I8 = 1, I16 = 2, I32 = 3, I64 = 4, U8 = 5, U16 = 6, U32 = 7, F32 = 9, F64 = 10;
constexpr Opnd EAX = OpReg(kEAX), ECX = OpReg(kECX), EDX = OpReg(kEDX), EBX = OpReg(kEBX), ESI = OpReg(kESI),
               EDI = OpReg(kEDI), EBP = OpReg(kEBP), ESP = OpReg(kESP);
constexpr Opnd IMM = kOpImm, LABEL = kOpLabel;
// Byte offsets in the data space, four apart. An F64 stored at kA therefore covers kB as well.
constexpr int32 kA = 528, kB = 532, kC = 536;

// EAX := 1 when the branch is taken, else 0.
void Taken(const std::function<void(int32 label)> &branch) {
  // The generated code has two paths that meet at end. When the branch falls through, EAX gets 0
  // and the jump skips the second move; when it is taken, control lands on yes and EAX gets 1. EAX
  // is what Proc::Run hands back, so a caller can compare the result with a C++ condition
  // directly.
  const int32 yes = GenNewLabel(), end = GenNewLabel();
  branch(yes);
  EncMov(I32, IMM, 0, EAX, 0);
  // Without this jump the fall-through path would run on into the move of 1, and both outcomes
  // would look taken.
  GenJump(2, LABEL, end);
  GenDefineLabel(yes);
  EncMov(I32, IMM, 1, EAX, 0);
  GenDefineLabel(end);
}

TEST(RunFlow, AJumpTableRoutesEachCaseAndSendsTheRestToTheDefault) {
  for (int32 n : {1, 3, 7}) {
    SCOPED_TRACE(n);
    Proc p([n] {
      // The return value is the first of n + 1 consecutive labels, and the caller has to define
      // them all. For n = 3, first to first + 2 are the cases giving 100, 101 and 102, and first +
      // 3 is the default giving -1.
      const int32 first = GenCaseJumpTable(n);  // on EAX, the argument
      const int32 end = GenNewLabel();
      for (int32 i = 0; i < n; ++i) {
        GenDefineLabel(first + i);
        EncMov(I32, IMM, 100 + i, EAX, 0);
        GenJump(2, LABEL, end);
      }
      GenDefineLabel(first + n);
      EncMov(I32, IMM, -1, EAX, 0);
      GenDefineLabel(end);
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    for (int32 i = 0; i < n; ++i) EXPECT_EQ(p.Run(ds.ptr(), i), 100 + i);
    // The value n is the first one past the table. The negative values check that the range test
    // rejects them too, instead of using them to index in front of the table.
    for (intptr_t out : {intptr_t(n), intptr_t(-1), intptr_t(n + 1000), intptr_t(INT_MIN)})
      EXPECT_EQ(p.Run(ds.ptr(), out), -1) << out;
  }
}

using cgtest::AsType;

// Operands are 64 bits wide so that signed and unsigned 32-bit values both fit, and one signed
// comparison then gives the right order for either kind.
bool Holds(int64_t a, int32 cc, int64_t b) {
  switch (cc) {
    case kCondEQ: return a == b;
    case kCondNE: return a != b;
    case kCondLT: return a < b;
    case kCondLE: return a <= b;
    case kCondGT: return a > b;
    default: return a >= b;
  }
}

TEST(RunFlow, CompareAndBranchAgreesWithCxxForEveryTypeConditionAndOperandForm) {
  // These lie around the limits of the 8, 16 and 32-bit types, so that a comparison of the wrong
  // width or signedness gives a different answer. For example -1 and 255 share the low byte 0xFF:
  // an 8-bit compare must find them equal, a 32-bit one must not.
  const std::vector<int64_t> values = {INT32_MIN, -32768, -129, -128, -1, 0, 1, 127, 128, 255, 32767, 65535, INT32_MAX};
  const std::vector<int64_t> immediates = {-128, -1, 0, 127, 255};
  for (int32 type : {I8, I16, I32, U8, U16, U32}) {
    // The loop relies on the condition codes being consecutive from kCondEQ to kCondGE; Holds
    // treats the last one as its default.
    for (int32 cc = kCondEQ; cc <= kCondGE; ++cc) {
      SCOPED_TRACE(testing::Message() << "type " << type << " cc " << cc);
      // op1 a register or memory, op2 a register
      for (bool memory : {false, true}) {
        // The code is generated once per type, condition and operand form, then run on all 169
        // pairs. That works because the operands are loaded from the data space at run time.
        Proc p([&] {
          EncMov(type, kOpDS, kA, EAX, 0);
          EncMov(type, kOpDS, kB, ECX, 0);
          Taken([&](int32 l) {
            if (memory)
              GenCmpBranch(type, kOpDS, kA, cc, ECX, 0, 2, l);
            else
              GenCmpBranch(type, EAX, 0, cc, ECX, 0, 2, l);
          });
        });
        ASSERT_TRUE(p.ok());
        DataImage ds;
        for (int64_t a : values)
          for (int64_t b : values) {
            // The full 32 bits are written even for narrow types, so the bytes beside a narrow
            // operand are often nonzero and would show up in a compare that read too much.
            ds.At(kA) = int32_t(a);
            ds.At(kB) = int32_t(b);
            EXPECT_EQ(p.Run(ds.ptr()), Holds(AsType(type, a), cc, AsType(type, b)) ? 1 : 0)
                << a << " vs " << b << (memory ? " (memory)" : " (register)");
          }
      }
      // op2 an immediate
      for (int64_t b : immediates) {
        Proc p([&] {
          EncMov(type, kOpDS, kA, EAX, 0);
          // The immediate is converted with AsType first, so the encoder and the expected result
          // start from the same converted value.
          Taken([&](int32 l) { GenCmpBranch(type, EAX, 0, cc, IMM, int32(AsType(type, b)), 1, l); });
        });
        ASSERT_TRUE(p.ok());
        DataImage ds;
        for (int64_t a : values) {
          ds.At(kA) = int32_t(a);
          EXPECT_EQ(p.Run(ds.ptr()), Holds(AsType(type, a), cc, AsType(type, b)) ? 1 : 0) << a << " vs imm " << b;
        }
      }
    }
  }
}

TEST(RunFlow, TestsAndSetsAgainstZero) {
  struct Case {
    const char *name;
    std::function<void()> body;
  };
  // Every body leaves 1 in EAX for a negative value at kA and 0 otherwise, whether it branches
  // through Taken or sets the result directly. One check can then serve them all.
  const std::vector<Case> cases = {
      {"GenTestBranch LT on memory", [] { Taken([](int32 l) { GenTestBranch(I32, kOpDS, kA, kCondLT, 1, l); }); }},
      {"GenTestBranch LT through a pointer", [] {
         Taken([](int32 l) { GenTestBranch(I32, kOpPtrInd, kC, kCondLT, 2, l); });
       }},
      {"GenTestSet LT into EAX", [] { GenTestSet(I32, kOpDS, kA, kCondLT, EAX, 0); }},
      {"GenTestSetEAX LT", [] {
         EncMov(I32, kOpDS, kA, EDX, 0);
         GenTestSetEAX(I32, EDX, 0, kCondLT, 0);
       }},
      {"GenCmpSetEAX LT against zero in ECX", [] {
         EncMov(I32, kOpDS, kA, EDX, 0);
         EncMov(I32, IMM, 0, ECX, 0);
         GenCmpSetEAX(I32, EDX, 0, kCondLT, ECX, 0, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Proc p(c.body);
    ASSERT_TRUE(p.ok());
    DataImage ds;
    // The pointer form reads this slot and the other bodies ignore it. The cast to int32_t keeps
    // the whole address only where addresses fit in 32 bits.
    ds.At(kC) = int32_t(reinterpret_cast<intptr_t>(&ds.At(kA)));  // the pointer slot
    for (int32 a : {-5, 0, 5, INT_MIN, INT_MAX}) {
      ds.At(kA) = a;
      EXPECT_EQ(p.Run(ds.ptr()), a < 0 ? 1 : 0) << a;
    }
  }
}

// ---- Run-time routines ----

struct Recorded {
  // Written by RecordFour while generated code runs and read by the test afterwards. The fixture
  // clears it before each test, so calls counts from zero.
  int32 a = 0, b = 0, c = 0, d = 0, calls = 0;
} gRecorded;

// The attribute realigns the stack on entry. Generated code may arrive with less alignment than
// the C++ compiler assumes, and aligned vector accesses in the function could then fault.
extern "C" __attribute__((force_align_arg_pointer)) int32 RecordFour(int32 a, int32 b, int32 c, int32 d) {
  // The old count is read before the assignment replaces the whole record.
  gRecorded = {a, b, c, d, gRecorded.calls + 1};
  return a + b;
}

constexpr int32 kProbe = 1697;  // an index no routine of the tests' engine holds

// The routine table and the hooks are global to the process, so the fixture installs the probe
// before a test and removes it, along with any call-kind hook, afterwards.
class RoutineProbe : public testing::Test {
 protected:
  void SetUp() override {
    gRecorded = {};
    KXRTSetRoutine(kProbe, reinterpret_cast<void *>(&RecordFour));
  }
  void TearDown() override {
    KXRTSetRoutine(kProbe, nullptr);
    CodeGenHooks().kxrtCallKind = nullptr;
  }
};

TEST_F(RoutineProbe, ARunTimeCallPassesItsArgumentsInOrderAndKeepsRegistersAndTheStack) {
  Proc p([] {
    // Distinct patterns reveal a lost register as well as two swapped ones. ECX and EDX matter
    // most: a C function may overwrite them, so the generated call has to preserve them itself.
    // EAX is left out because it carries the result.
    EncMov(I32, IMM, 0x11111111, EBX, 0);
    EncMov(I32, IMM, 0x22222222, ECX, 0);
    EncMov(I32, IMM, 0x33333333, EDX, 0);
    EncMov(I32, IMM, 0x44444444, ESI, 0);
    EncMov(I32, IMM, 0x55555555, EDI, 0);
    EncMov(I32, ESP, 0, kOpDS, 600);
    // The four arguments cover an immediate, a 32-bit value from memory, the address of kB instead
    // of its contents, and a 16-bit value widened with its sign. For the last, 0x7777FFFB has the
    // low half 0xFFFB, which must arrive as -5.
    const ExtCallArg args[4] = {{3, IMM, 7, 0}, {3, kOpDS, kA, 0}, {-8, kOpDS, kB, 0}, {2, kOpDS, kC, 0}};
    GenCallKXRT(kProbe, 4, args);
    EncMov(I32, ESP, 0, kOpDS, 604);
    EncMov(I32, EBX, 0, kOpDS, 612);
    EncMov(I32, ECX, 0, kOpDS, 616);
    EncMov(I32, EDX, 0, kOpDS, 620);
    EncMov(I32, ESI, 0, kOpDS, 624);
    EncMov(I32, EDI, 0, kOpDS, 628);
  });
  ASSERT_TRUE(p.ok());
  // Asserted, not merely expected, because the next line indexes the first relocation.
  ASSERT_EQ(p.relocs().size(), 1u);
  EXPECT_EQ(p.relocs()[0].kxrtIndex, kProbe);
  DataImage ds;
  ds.At(kA) = 1000;
  ds.At(kC) = int32_t(0x7777FFFB);  // an int16 of -5 with other bytes beside it
  EXPECT_EQ(p.Run(ds.ptr()), 1007);
  EXPECT_EQ(gRecorded.calls, 1);
  EXPECT_EQ(gRecorded.a, 7);
  EXPECT_EQ(gRecorded.b, 1000);
  EXPECT_EQ(gRecorded.c, int32_t(reinterpret_cast<intptr_t>(&ds.At(kB))));
  EXPECT_EQ(gRecorded.d, -5);
  EXPECT_EQ(ds.At(600), ds.At(604)) << "the stack is balanced";
  EXPECT_EQ(uint32_t(ds.At(612)), 0x11111111u);
  EXPECT_EQ(uint32_t(ds.At(616)), 0x22222222u);
  EXPECT_EQ(uint32_t(ds.At(620)), 0x33333333u);
  EXPECT_EQ(uint32_t(ds.At(624)), 0x44444444u);
  EXPECT_EQ(uint32_t(ds.At(628)), 0x55555555u);
}

TEST_F(RoutineProbe, TheFloatUnitIsResetAfterARoutineOfKindEightOnly) {
  for (int32 kind : {0, 8}) {
    SCOPED_TRACE(kind);
    // Static so that the lambda below can read it without a capture.
    static int32 sKind;
    sKind = kind;
    CodeGenHooks().kxrtCallKind = [](int32) { return sKind; };
    Proc p([] {
      // FLD1 pushes one value, which moves the x87 stack top from 0 to 7. A reset during the call
      // brings it back to 0, so the top tells the two kinds apart.
      EncFFixed(kFld1);
      const ExtCallArg args[4] = {{3, IMM, 1, 0}, {3, IMM, 2, 0}, {3, IMM, 3, 0}, {3, IMM, 4, 0}};
      GenCallKXRT(kProbe, 4, args);
      EncFFixed(kFnstswAx);
      EncMov(I32, EAX, 0, kOpDS, kA);
      // Empties the x87 stack in the case without a reset, so the pushed value does not leak into
      // the C++ code that runs next.
      EncFFixed(kFninit);
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    p.Run(ds.ptr());
    // The stack top is held in bits 11 to 13 of the status word: 0x3800 gives 7.
    const int32 top = (ds.At(kA) >> 11) & 7;
    EXPECT_EQ(top, kind == 8 ? 0 : 7) << "the x87 stack top after the call";
  }
}

// ---- Subroutines and procedures ----

TEST(RunFlow, ASubroutineWithEnterAndLeaveGetsItsArgumentsAndTemporariesAndKeepsRegisters) {
  int32 temps = 0;
  Proc p([&] {
    const int32 sub = GenNewLabel(), after = GenNewLabel();
    EncMov(I32, IMM, 0x1234, ESI, 0);
    const ExtCallArg args[2] = {{3, IMM, 5, 0}, {3, kOpDS, kA, 0}};
    GenCallLabel(sub, 2, args);
    EncMov(I32, ESI, 0, kOpDS, kB);
    // Skips the subroutine body, which would otherwise be entered a second time with no return
    // address on the stack.
    GenJump(2, LABEL, after);
    GenDefineLabel(sub);
    const int32 at = GenProcEntry();
    // The size counts downwards, so subtracting 8 makes room for the temporary at EBP - 8.
    // GenProcExit later reports it as a positive 8.
    GenState().tempsSize -= 8;
    EncMov(I32, FrameOps[0].operand(0), FrameOps[0].disp(0), EAX, 0);  // argument 0
    EncMov(I32, EAX, 0, OpMem(kEBP), -8);
    EncMov(I32, FrameOps[0].operand(1), FrameOps[0].disp(1), EAX, 0);  // argument 1
    // The subroutine computes argument 1 minus argument 0 by way of the temporary: 20 - 5 = 15.
    // Swapped arguments would give -15.
    GenSub(I32, OpMem(kEBP), -8, EAX, 0);
    // Overwrites ESI on purpose, so the caller finds 0x1234 again only if entry and exit save and
    // restore it.
    EncMov(I32, IMM, 0, ESI, 0);
    temps = GenProcExit(at);
    GenDefineLabel(after);
  });
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(temps, 8);
  DataImage ds;
  ds.At(kA) = 20;
  EXPECT_EQ(p.Run(ds.ptr()), 15);
  EXPECT_EQ(ds.At(kB), 0x1234) << "the subroutine saved ESI";
}

TEST(RunFlow, TooManyTemporariesAreACompilerError) {
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = cgtest::Emit([] {
    const int32 at = GenProcEntry();
    // Set directly instead of allocating temporaries. The message shows the size negated and in
    // hexadecimal: 40000 is 0x9C40.
    GenState().tempsSize = -40000;
    GenProcExit(at);
  });
  EXPECT_EQ(e.errors & kGenErrReported, kGenErrReported);
  bool found = false;
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    found = found || (r.kind == kx::RaisedFailure::Alert && r.text.find("too many temps: sz=0x9C40") != std::string::npos);
  EXPECT_TRUE(found);
}

extern "C" __attribute__((force_align_arg_pointer)) int32 SlotProc(void *ds, int32 x) {
  // With x = 3 the result is 80. A null first argument would make it 1080, so a lost or misplaced
  // pointer shows in the result.
  return 77 + x + (ds ? 0 : 1000);
}

TEST(RunFlow, ADataSpaceProcedureIsCalledThroughItsSlotOrThroughAnotherDataSpace) {
  for (int32 mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Proc p([mode] {
      const ExtCallArg args[2] = {{3, EBP, 0, 0}, {3, IMM, 3, 0}};
      EncMov(I32, IMM, 0x5151, EBX, 0);
      GenCallDSProc(mode, 16, 2, args);
      EncMov(I32, EBX, 0, kOpDS, kB);
    });
    ASSERT_TRUE(p.ok());
    DataImage ds, other;
    void *proc = reinterpret_cast<void *>(&SlotProc);
    // Mode 1 takes one more step: offset 204 of ds points to this record, and its second word
    // points to the other data space. Slot 16 is at 20 + 4 * 16 = 84 in either space. In mode 1
    // only the other space has it filled in, so a result of 80 shows that the call went there.
    int32_t record[2] = {0, int32_t(reinterpret_cast<intptr_t>(other.ptr()))};
    if (mode == 0) {
      ds.At(20 + 4 * 16) = int32_t(reinterpret_cast<intptr_t>(proc));
    } else {
      ds.At(204) = int32_t(reinterpret_cast<intptr_t>(record));
      other.At(20 + 4 * 16) = int32_t(reinterpret_cast<intptr_t>(proc));
    }
    EXPECT_EQ(p.Run(ds.ptr()), 80);
    EXPECT_EQ(ds.At(kB), 0x5151);
  }
}

TEST(RunFlow, FloatConstantsAreReachedThroughTheReturnAddress) {
  static const double kLoad = 2.75;
  static const float kAdd = 0.25f;
  Proc p([] {
    EncFMem(kFLoad, F64, IMM, 0, &kLoad);
    // Operation 0 adds to the value already on the x87 stack. Since 2.75, 0.25 and their sum have
    // exact binary forms, the test can compare with 3.0 for equality.
    EncFMem(0, F32, IMM, 0, &kAdd);
    EncFMem(kFStorePop, F64, kOpDS, kA);
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  p.Run(ds.ptr());
  double got = 0;
  std::memcpy(&got, &ds.At(kA), 8);
  EXPECT_EQ(got, 3.0);
}

TEST(RunFlow, LabelAndTrailerAddressesAreAbsoluteAtRunTime) {
  int32 labelAt = 0, trailerAt = 0;
  Proc p([&] {
    const int32 l = GenNewLabel(), sub = GenNewLabel(), after = GenNewLabel();
    GenLabelAddress(l, kECX);
    EncMov(I32, ECX, 0, kOpDS, kA);
    EncCallLabel(sub);
    EncMov(I32, EAX, 0, kOpDS, kB);
    GenJump(2, LABEL, after);
    // Positions are noted during generation as offsets from the start of the code. The absolute
    // addresses can be checked only once the Proc exists and has a base.
    labelAt = GenState().pc;
    GenDefineLabel(l);
    GenDefineLabel(sub);
    GenReturnTrailerAddress();
    trailerAt = GenState().pc - 1;  // the byte after the RET opcode
    GenDefineLabel(after);
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  p.Run(ds.ptr());
  EXPECT_EQ(ds.At(kA), int32_t(reinterpret_cast<intptr_t>(p.base() + labelAt)));
  EXPECT_EQ(ds.At(kB), int32_t(reinterpret_cast<intptr_t>(p.base() + trailerAt)));
}

// ---- Refusals ----

TEST(Refusals, OperandsWithoutAFormAppendNothingAndFailTheGeneration) {
  struct Case {
    const char *name;
    std::function<void()> emit;
  };
  // Some entries have no x86 encoding in 32-bit mode, such as a byte form of ESI, ESP as an index
  // or a move from memory to memory. Others are limits of these encoders: a word move into EDI
  // exists on the processor but is refused here. A variable shift count has to sit in CL, which
  // clashes with an operand addressed through ECX.
  const std::vector<Case> cases = {
      {"ADD with a segment register", [] { GenAdd(I32, kModeSegReg | 0, 0, EAX, 0); }},
      {"AND with a control register", [] { GenAnd(I32, EAX, 0, kModeCtlReg | 0, 0); }},
      {"a byte operation on ESI", [] { GenAdd(U8, IMM, 1, ESI, 0); }},
      {"a word move into EDI", [] { EncMov(I16, IMM, 1, EDI, 0); }},
      {"memory to memory", [] { EncMov(I32, kOpDS, 8, kOpDS, 12); }},
      {"an exchange of two memory operands", [] { EncXchg(I32, kOpDS, 8, kOpDS, 12); }},
      {"ENTER with a register", [] { EncEnter(EAX, 0, IMM, 0); }},
      {"POP CS", [] { EncPop(I16, kModeSegReg | 1, 0); }},
      {"a shift by a count of memory addressed through ECX", [] { GenShl(I32, OpMem(kECX), 4, EAX, 0); }},
      {"a shift through ECX by a count in EDX", [] { GenShl(I32, EDX, 0, OpMem(kECX), 4); }},
      {"ESP as an index", [] { EncMov(I32, OpBaseIndex(kEAX, kESP, 0), 4, EAX, 0); }},
      {"ESP as the indexed register", [] { EncMov(I32, OpIndexed(kESP, 1), 4, EAX, 0); }},
      {"the address of a register", [] { EncLea(EAX, 0, ECX); }},
      {"a 64-bit add", [] { GenAdd(I64, IMM, 1, EAX, 0); }},
      {"an immediate destination", [] { GenAdd(I32, EAX, 0, IMM, 5); }},
      {"a compare and double pop of ST(2)", [] { EncFReg(kFToSTiPop, 3, 2); }},
      {"x87 arithmetic on an int64 in memory", [] { EncFMem(0, I64, kOpDS, 8); }},
      {"a segment register moved as 32 bits", [] { EncMov(I32, kModeSegReg | 3, 0, EAX, 0); }},
      {"SETcc of an immediate", [] { EncSetcc(kCcE, IMM, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Raised failures accumulate globally, so clearing them here makes the count of one below
    // apply to this case alone.
    kx::ClearRaisedFailures();
    const cgtest::Emitted e = cgtest::Emit(c.emit);
    EXPECT_TRUE(e.bytes.empty()) << cgtest::Hex(e.bytes);
    EXPECT_EQ(e.errors & kGenErrReported, kGenErrReported);
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  }
  kx::ClearRaisedFailures();
}

TEST(Refusals, AfterAFailureEmissionOnlyCountsTheProgramCounter) {
  kx::ClearRaisedFailures();
  int32 pcAfter = 0;
  const cgtest::Emitted e = cgtest::Emit([&] {
    GenAdd(I32, IMM, 5, EAX, 0);    // 5 bytes written
    EncMov(I32, kOpDS, 8, kOpDS, 12);  // refused
    GenAdd(I32, IMM, 5, ECX, 0);    // 3 bytes counted, not written
    pcAfter = GenState().pc;
  });
  // 5 + 0 + 3 = 8: the refused move adds nothing, while the add after it still advances the
  // counter. Its three bytes stay zero in the buffer, and the five written before the failure are
  // kept.
  EXPECT_EQ(pcAfter, 8);
  EXPECT_EQ(e.bytes.size(), 8u);
  EXPECT_EQ(cgtest::Hex(cgtest::Bytes(e.bytes.begin(), e.bytes.begin() + 5)), "05 05 00 00 00");
  EXPECT_EQ(cgtest::Hex(cgtest::Bytes(e.bytes.begin() + 5, e.bytes.end())), "00 00 00");
  kx::ClearRaisedFailures();
}

}  // namespace
