// The x87 model: random push, exchange, fetch, store and pop sequences up
// to 16 deep (spilling and filling) run against a C++ stack, each leaving
// the unit's top, tags and control word as it found them; nested models;
// the records kept at labels; the errors; and the byte lines of spills and
// literals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxufp.h"

namespace {

using cgtest::DataImage;
using cgtest::Emit;
using cgtest::Proc;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

constexpr int32 F64 = 10, FX = 11;
constexpr int32 kIn = 528, kOut = 656, kEnvBefore = 1700, kEnvAfter = 1740, kEsp = 1780;

// FNSTENV [EBP+at] and the stack pointer into the data space.
void SaveUnit(int32 at, int32 espAt) {
  const int32 d = at;
  const uint8_t fnstenv[6] = {0xD9, 0xB5, uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
  GenEmitBytes(fnstenv, 6);
  EncMov(3, OpReg(kESP), 0, kOpDS, espAt);
}

// Control word, the status word's top field and the tag word.
struct UnitState {
  uint16_t control, top, tags;
  bool operator==(const UnitState &) const = default;
};
UnitState Unit(DataImage &ds, int32 at) {
  const auto *b = reinterpret_cast<const uint8_t *>(&ds.At(at));
  auto w = [&](int i) { return uint16_t(b[i] | b[i + 1] << 8); };
  return {w(0), uint16_t((w(4) >> 11) & 7), w(8)};
}

long double Ext(DataImage &ds, int32 at) {
  long double v = 0;
  std::memcpy(&v, &ds.At(at), 10);
  return v;
}

// One random sequence: the generated code and the C++ stack make the same
// moves; every value ends stored (extended) in the order of the pops.
struct Sequence {
  std::vector<long double> inputs;
  std::vector<long double> expected;  // the values in the order they are stored
  std::function<void()> body;
};

Sequence RandomSequence(std::mt19937 &rng) {
  Sequence s;
  for (int i = 0; i < 16; ++i) s.inputs.push_back(std::ldexp(static_cast<long double>(int(rng() % 2001) - 1000), int(rng() % 40) - 20));
  // Decide the operations first, in C++, then emit them in the body.
  struct Op {
    int kind, a, b;
  };
  std::vector<Op> ops;
  std::vector<long double> st;  // st[0] the top
  auto push = [&](long double v) { st.insert(st.begin(), v); };
  int stores = 0;
  for (int step = 0; step < 60; ++step) {
    const int depth = int(st.size());
    int kind = int(rng() % 9);
    if (depth >= 16 && (kind <= 2 || kind == 4)) kind = 7;
    if (depth == 0) kind = int(rng() % 3);
    switch (kind) {
      case 0: {  // load an input
        const int i = int(rng() % 16);
        ops.push_back({0, i, 0});
        push(static_cast<long double>(double(s.inputs[size_t(i)])));
        break;
      }
      case 1: {  // a constant 0, 1 or pi
        const int w = int(rng() % 3);
        ops.push_back({1, w, 0});
        push(w == 0 ? 0.0L : w == 1 ? 1.0L : 3.141592653589793238462643383279502884L);
        break;
      }
      case 2: {  // a float64 literal
        const int i = int(rng() % 16);
        ops.push_back({2, i, 0});
        push(static_cast<long double>(double(s.inputs[size_t(i)]) * 3));
        break;
      }
      case 3: {  // exchange
        const int n = int(rng() % depth);
        ops.push_back({3, n, 0});
        std::swap(st[0], st[size_t(n)]);
        break;
      }
      case 4: {  // fetch with a push
        const int n = int(rng() % depth);
        ops.push_back({4, n, 1});
        push(st[size_t(n)]);
        break;
      }
      case 5: {  // fetch into the top
        const int n = int(rng() % depth);
        ops.push_back({4, n, 0});
        st[0] = st[size_t(n)];
        break;
      }
      case 6: {  // store the top into an entry
        int n = int(rng() % depth), pop = int(rng() % 3);
        if (n == 0 && pop == 0) pop = 1;
        if (pop == 2 && depth < 2) pop = 1;
        ops.push_back({6, n, pop});
        st[size_t(n)] = st[0];
        if (pop) st.erase(st.begin());
        if (pop == 2) st.erase(st.begin());
        break;
      }
      case 7: {  // pop into the output
        ops.push_back({7, stores, 0});
        s.expected.push_back(st[0]);
        st.erase(st.begin());
        ++stores;
        break;
      }
      default: {  // add, subtract or multiply two entries
        if (depth < 2) {
          ops.push_back({1, 1, 0});
          push(1.0L);
          break;
        }
        const int which = int(rng() % 3), n = 1 + int(rng() % (depth - 1 < 7 ? depth - 1 : 7));
        const bool intoN = rng() % 2;
        ops.push_back({8, which * 8 + n, intoN});
        long double &dst = intoN ? st[size_t(n)] : st[0];
        const long double other = intoN ? st[0] : st[size_t(n)];
        dst = which == 0 ? dst + other : which == 1 ? dst - other : dst * other;
        break;
      }
    }
  }
  while (!st.empty()) {
    ops.push_back({7, stores, 0});
    s.expected.push_back(st[0]);
    st.erase(st.begin());
    ++stores;
  }
  auto inputs = s.inputs;
  s.body = [ops, inputs] {
    static std::vector<double> literals;
    literals.assign(inputs.begin(), inputs.end());
    for (double &v : literals) v *= 3;
    for (const Op &o : ops) {
      switch (o.kind) {
        case 0: UfpLoadOp(0, F64, kOpDS, kIn + 8 * o.a, FX); break;
        case 1: UfpConst(FX, o.a == 2 ? 6 : o.a); break;
        case 2: UfpImmediate(FX, F64, &literals[size_t(o.a)]); break;
        case 3: UfpExchange(o.a); break;
        case 4: UfpLoadEntry(o.a, o.b); break;
        case 6: UfpStoreEntry(o.a, o.b); break;
        case 7: UfpStore(FX, kOpDS, kOut + 12 * o.a, 1); break;
        default: {
          static const int32 codes[3] = {34, 40, 35};
          const int32 n = o.a % 8, op = codes[o.a / 8];
          if (o.b)
            UfpBinop(op, 0, n, 0);
          else
            UfpBinop(op, n, 0, 0);
          break;
        }
      }
    }
  };
  return s;
}

TEST(RunUfp, RandomSequencesAgreeWithACxxStackAndLeaveTheUnitAsFound) {
  std::mt19937 rng(109);
  int deepest = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const Sequence s = RandomSequence(rng);
    int32 spills = 0;
    Proc p([&] {
      SaveUnit(kEnvBefore, kEsp);
      UfpBegin();
      s.body();
      spills = UfpSpillCount();
      EXPECT_EQ(UfpEnd(), 1);
      SaveUnit(kEnvAfter, kEsp + 4);
    });
    ASSERT_TRUE(p.ok()) << p.errors();
    deepest = std::max(deepest, int(spills));
    DataImage ds;
    for (int i = 0; i < 16; ++i) {
      const double v = double(s.inputs[size_t(i)]);
      std::memcpy(&ds.At(kIn + 8 * i), &v, 8);
    }
    p.Run(ds.ptr());
    ASSERT_LE(s.expected.size(), 80u);
    for (size_t k = 0; k < s.expected.size(); ++k) EXPECT_EQ(Ext(ds, kOut + 12 * int32(k)), s.expected[k]) << k;
    EXPECT_EQ(Unit(ds, kEnvAfter), Unit(ds, kEnvBefore));
    EXPECT_EQ(Unit(ds, kEnvBefore).control & 0x0F3F, 0x033F) << "the engine's control word";
    EXPECT_EQ(ds.At(kEsp), ds.At(kEsp + 4)) << "the spill area is released";
  }
  EXPECT_GE(deepest, 1) << "some sequence spilled";
}

TEST(RunUfp, ANestedModelParksTheOuterRegistersAndReloadsThem) {
  Proc p([] {
    UfpBegin();
    for (int i = 0; i < 10; ++i) UfpLoadOp(0, F64, kOpDS, kIn + 8 * i, FX);  // two spilled
    UfpBegin();
    UfpConst(FX, 1);
    UfpConst(FX, 6);
    UfpBinop(34, 0, 1, 1);
    UfpStore(FX, kOpDS, kOut + 12 * 10, 1);
    UfpEnd();
    for (int i = 0; i < 10; ++i) UfpStore(FX, kOpDS, kOut + 12 * i, 1);
    UfpEnd();
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  for (int i = 0; i < 10; ++i) {
    const double v = i + 0.5;
    std::memcpy(&ds.At(kIn + 8 * i), &v, 8);
  }
  p.Run(ds.ptr());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Ext(ds, kOut + 12 * i), 9 - i + 0.5L) << i;
  EXPECT_EQ(Ext(ds, kOut + 120), 1.0L + 3.141592653589793238462643383279502884L);
}

TEST(RunUfp, DiscardLeavesTheUnitEmptyAndASlotToSlotMoveCopiesTenBytes) {
  // Nine values, the ninth spilled; discarded on an error road.
  Proc p([] {
    SaveUnit(kEnvBefore, kEsp);
    UfpBegin();
    for (int i = 0; i < 9; ++i) UfpConst(FX, 1);
    UfpDiscard();
    SaveUnit(kEnvAfter, kEsp + 4);
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  p.Run(ds.ptr());
  EXPECT_EQ(Unit(ds, kEnvAfter), Unit(ds, kEnvBefore));
  EXPECT_EQ(ds.At(kEsp), ds.At(kEsp + 4));

  // Eleven values: three slots; slot 0's value copied into slot 1 leaves
  // slot 2 (10 bytes below) whole.
  Proc q([] {
    UfpBegin();
    for (int i = 0; i < 11; ++i) UfpLoadOp(0, F64, kOpDS, kIn + 8 * i, FX);
    ASSERT_EQ(UfpSpillCount(), 3);
    GenFMove(UfpEntry(false, 2, 0), UfpEntry(false, 2, 1));
    for (int i = 0; i < 11; ++i) UfpStore(FX, kOpDS, kOut + 12 * i, 1);
    UfpEnd();
  });
  ASSERT_TRUE(q.ok());
  DataImage d2;
  for (int i = 0; i < 11; ++i) {
    const double v = 100 + i;
    std::memcpy(&d2.At(kIn + 8 * i), &v, 8);
  }
  q.Run(d2.ptr());
  // Entries 8, 9, 10 are the values 2, 1, 0 in slots 2, 1, 0.
  EXPECT_EQ(Ext(d2, kOut + 12 * 8), 102.0L);
  EXPECT_EQ(Ext(d2, kOut + 12 * 9), 100.0L) << "slot 1 took slot 0's value";
  EXPECT_EQ(Ext(d2, kOut + 12 * 10), 100.0L);
}

TEST(RunUfp, StackOperandsStayPutWhileTheModelSpills) {
  // A value in a machine-stack temporary (above the slots the model has
  // made when the operation is asked for) loaded as the ninth value, which
  // makes a slot, and as the tenth, which makes another: the operand is
  // found past the slot the operation itself made.
  Proc p([] {
    EncPush(3, kOpDS, kIn);  // the float32 temporary
    UfpBegin();
    for (int i = 0; i < 8; ++i) UfpConst(FX, 1);
    UfpLoadOp(0, 9, OpMem(kESP), 10 * UfpSpillCount(), FX);
    UfpLoadOp(35, 9, OpMem(kESP), 10 * UfpSpillCount(), FX);  // squared
    UfpConst(FX, 0);
    UfpBinop(34, 0, 1, 1);
    UfpStore(3, OpMem(kESP), 10 * UfpSpillCount(), 1);  // as an int32 into the temporary
    for (int i = 0; i < 8; ++i) UfpStore(FX, kOpDS, kOut + 12 * i, 1);
    UfpEnd();
    EncPop(3, kOpDS, kIn + 4);
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  const float v = 3;
  std::memcpy(&ds.At(kIn), &v, 4);
  p.Run(ds.ptr());
  EXPECT_EQ(ds.At(kIn + 4), 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Ext(ds, kOut + 12 * i), 1.0L) << i;
}

// ---- Labels ----

TEST(UfpLabels, ALabelReachedWithAnotherModelIsAFailedCheck) {
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = Emit([] {
    UfpBegin();
    UfpConst(FX, 1);
    const int32 l = GenNewLabel();
    EncJcc(kCcE, 2, l);  // recorded with one value
    UfpStore(FX, kOpDS, kOut, 1);
    GenDefineLabel(l);  // reached with none
  });
  EXPECT_NE(e.errors & kGenErrReported, 0u);
  EXPECT_GE(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();
}

TEST(UfpLabels, AfterAJumpTheNextLabelAdoptsItsRecordAndTheFreshListIsMarked) {
  const cgtest::Emitted e = Emit([] {
    UfpBegin();
    UfpConst(FX, 1);
    const int32 join = GenNewLabel(), other = GenNewLabel();
    EncJcc(kCcE, 2, other);
    GenJump(2, kOpLabel, join);
    UfpStore(FX, kOpDS, kOut, 1);  // dead code leaves the model empty
    GenDefineLabel(other);         // placed after a jump: adopts one value
    EXPECT_EQ(UfpStack().size(), 1u);
    GenDefineLabel(join);
    EXPECT_EQ(UfpMatchLabel(join), 1);
    const int32 *w = GenFindLabel(join);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w[1], -1) << "a copy of a one-value stack";
    EXPECT_NE(w[2], -1) << "the free list lost a register";
    UfpStore(FX, kOpDS, kOut, 1);
    const int32 empty = GenNewLabel();
    GenDefineLabel(empty);
    const int32 *we = GenFindLabel(empty);
    ASSERT_NE(we, nullptr);
    EXPECT_EQ(we[1], -1);
    EXPECT_EQ(we[2], -1) << "the fresh list of eight registers";
    EXPECT_EQ(UfpMatchLabel(GenNewLabel()), 0);
    UfpEnd();
  });
  EXPECT_EQ(e.errors, 0u);
}

TEST(UfpErrors, EachReportHasItsText) {
  struct Case {
    const char *name;
    std::function<void()> emit;
  };
  const std::vector<Case> cases = {
      {"float stack not empty 1", [] { UfpBegin(), UfpConst(FX, 0), UfpEnd(); }},
      {"float stack no-op", [] { UfpBegin(), UfpConst(FX, 0), UfpStoreEntry(0, 0); }},
      {"float spill 3", [] { UfpBegin(), UfpConst(FX, 0), UfpSpill(3); }},
      {"float stack ref 8", [] { UfpBegin(), UfpConst(FX, 0), UfpFill(8); }},
      {"float stack ref 2 out of range", [] { UfpBegin(), UfpConst(FX, 0), UfpExchange(2); }},
      {"unknown float op 99", [] { UfpBegin(), UfpLoadOp(0x99, F64, kOpDS, kIn, FX); }},
      {"genFPushOp bad type: xc=0x30", [] { genFPushOp(8, 0x30, kOpDS, kIn); }},
      {"float stack ref 0 out of range", [] { UfpBegin(), UfpUnop(48, 0); }},
      {"unknown float unop 5", [] { UfpBegin(), UfpConst(FX, 0), UfpUnop(5, 0); }},
      {"float twin unop of n = 1", [] { UfpBegin(), UfpConst(FX, 0), UfpConst(FX, 0), UfpUnop(48, 1); }},
      {"float binop arg err d=2", [] { UfpBegin(), UfpConst(FX, 0), UfpBinop(34, 1, 2, 0); }},
      {"float reg out of range s=8", [] { UfpBegin(), UfpConst(FX, 0), UfpBinop(34, 8, 0, 0); }},
      {"unknown float binop 24", [] { UfpBegin(), UfpConst(FX, 0), UfpBinop(36, 0, 0, 0); }},
      {"float bad cc 81", [] { UfpBegin(), UfpConst(FX, 0), UfpTestBranch(0, 0x81, 1, GenNewLabel(), 1); }},
      {"a jump table inside an x87 model", [] { UfpBegin(), GenCaseJumpTable(3); }},
      {"float tstbcc pop n=1", [] { UfpBegin(), UfpConst(FX, 0), UfpConst(FX, 0), UfpTestBranch(1, 130, 1, GenNewLabel(), 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kx::ClearRaisedFailures();
    const cgtest::Emitted e = Emit(c.emit);
    EXPECT_NE(e.errors & kGenErrReported, 0u);
    bool shown = false;
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) shown |= f.text.find(c.name) != std::string::npos;
    EXPECT_TRUE(shown) << "the alert shows the text";
  }
}

// ---- Byte lines ----

TEST(UfpBytes, TheNinthValueSpillsTheEighthAndALiteralIsWrittenByWords) {
  const bool objdump = cgtest::HaveObjdump();
  int32 from = 0;
  const cgtest::Emitted e = Emit([&] {
    UfpBegin();
    for (int i = 0; i < 8; ++i) UfpConst(FX, 0);
    from = GenState().pc;
    FMakeRoom(1);
  });
  ASSERT_LE(size_t(from), e.bytes.size());
  const cgtest::Bytes tail(e.bytes.begin() + from, e.bytes.end());
  EXPECT_EQ(cgtest::Hex(tail), "83 EC 0A D9 F6 DB 3C 24");
  if (objdump) {
    EXPECT_EQ(cgtest::Disassemble(tail), (std::vector<std::string>{"sub esp,0xa", "fdecstp", "fstp TBYTE PTR [esp]"}));
  }
  const long double x = 1.25L;
  const cgtest::Emitted l = Emit([&] {
    UfpBegin();
    UfpImmediate(FX, FX, &x);
  });
  if (objdump) {
    EXPECT_EQ(cgtest::Disassemble(l.bytes),
              (std::vector<std::string>{"add esp,0xfffffff0", "mov DWORD PTR [esp],0x0", "mov DWORD PTR [esp+0x4],0xa0000000",
                                        "mov WORD PTR [esp+0x8],0x3fff", "fld TBYTE PTR [esp]", "add esp,0x10"}));
  }
}

}  // namespace
