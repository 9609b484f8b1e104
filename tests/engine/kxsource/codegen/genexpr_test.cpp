// Seeded random expression trees compiled through the back end and run
// against C++: integer trees of every integer type with their operands in
// random places, and float trees of every float type deep enough to spill,
// with values stored and loaded again on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxufp.h"

namespace {

using cgtest::DataImage;
using cgtest::Proc;

// Registration happens during static initialisation, so the environment is in place before the
// tests start; googletest takes ownership of the object, and the pointer is kept just to give the
// call somewhere to run.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

constexpr int32 I8 = 1, I16 = 2, I32 = 3, U8 = 5, U16 = 6, U32 = 7, F32 = 9, F64 = 10, FX = 11;
// Byte offsets in the data image. Eight float leaves of 32 bytes fill 528 to 783, below kNodes.
// From 800 an integer tree of depth 5 needs at most 63 slots of 4 bytes, and the float scratch 80
// places of 12, ending at 1760, below kResult.
constexpr int32 kLeaves = 528, kNodes = 800, kResult = 1900;

int64_t Wrap(int32 type, int64_t v) { return cgtest::AsType(type, v); }

// ---- Integer trees ----

struct INode {
  int op = -1;  // -1 a leaf; 0 add, 1 sub, 2 mul, 3 div, 4 and, 5 or, 6 xor
  int leaf = 0;
  std::unique_ptr<INode> l, r;
  int64_t value = 0;
  // Byte offset in the data image where the generated code leaves this node's value.
  int32 slot = 0;
};

// Builds the tree and its expected value together, wrapping at every node as the generated code
// must. slots counts the nodes made so far, so no two nodes share a slot and a child's value
// survives until its parent reads it.
std::unique_ptr<INode> IntTree(std::mt19937 &rng, int32 type, int depth, const std::vector<int64_t> &leaves,
                               int32 &slots) {
  auto n = std::make_unique<INode>();
  n->slot = kNodes + 4 * slots++;
  if (depth == 0 || rng() % 4 == 0) {
    n->leaf = int(rng() % leaves.size());
    n->value = Wrap(type, leaves[size_t(n->leaf)]);
    return n;
  }
  n->l = IntTree(rng, type, depth - 1, leaves, slots);
  n->r = IntTree(rng, type, depth - 1, leaves, slots);
  n->op = int(rng() % 7);
  const int64_t a = n->l->value, b = n->r->value;
  // A zero divisor, or -2147483648 / -1 whose quotient does not fit 32 bits, makes the x86 divide
  // instruction fault, so such a node becomes an addition.
  if (n->op == 3 && (b == 0 || (b == -1 && a == Wrap(type, INT32_MIN)))) n->op = 0;
  switch (n->op) {
    case 0: n->value = Wrap(type, a + b); break;
    case 1: n->value = Wrap(type, a - b); break;
    // Two U32 values can multiply to more than a signed 64-bit number holds: 4294967295 squared is
    // about 1.8e19 against a limit of 9.2e18. Unsigned arithmetic keeps the low bits without
    // undefined overflow.
    case 2: n->value = Wrap(type, int64_t(uint64_t(a) * uint64_t(b))); break;
    case 3: n->value = Wrap(type, a / b); break;
    case 4: n->value = Wrap(type, a & b); break;
    case 5: n->value = Wrap(type, a | b); break;
    default: n->value = Wrap(type, a ^ b); break;
  }
  return n;
}

// Each node's value ends in its slot; the operation runs in a random
// register or in memory, with the right operand in a register, in memory
// or (for a leaf) an immediate.
void EmitInt(std::mt19937 &rng, int32 type, const INode &n) {
  if (n.op < 0) {
    GenMove(type, kOpDS, kLeaves + 4 * n.leaf, kOpDS, n.slot);
    return;
  }
  // Both children finish in their slots before registers are picked here, so no register has to
  // survive the recursion.
  EmitInt(rng, type, *n.l);
  EmitInt(rng, type, *n.r);
  static const int32 regs[6] = {kEAX, kECX, kEDX, kEBX, kESI, kEDI};
  // In 32-bit code ESI and EDI have no byte form, so types narrower than 32 bits draw from the
  // first four registers.
  const bool byteForm = SizeClass(type) != 3;
  const int32 d = regs[rng() % (byteForm ? 4 : 6)];
  int32 s = regs[rng() % (byteForm ? 4 : 6)];
  while (s == d) s = regs[rng() % (byteForm ? 4 : 6)];
  const bool dstInMemory = rng() % 3 == 0;
  // A leaf on the right becomes an immediate half the time, its value being known now; otherwise
  // register and memory are equally likely.
  int srcKind = n.r->op < 0 && rng() % 2 ? 2 : int(rng() % 2);  // 0 register, 1 memory, 2 immediate
  if (dstInMemory && srcKind == 1 && n.op != 2 && n.op != 3) srcKind = 0;  // the ALU has no memory-to-memory form
  Opnd src = kOpDS;
  int32 srcDisp = n.r->slot;
  if (srcKind == 0) {
    // The right operand is loaded into s before the left goes into d, which is why the two
    // registers must differ.
    GenMove(type, kOpDS, n.r->slot, OpReg(s), 0);
    src = OpReg(s), srcDisp = 0;
  } else if (srcKind == 2) {
    // The cast keeps the bit pattern: a U32 value of 4294967295 goes in as -1.
    src = kOpImm, srcDisp = int32(n.r->value);
  }
  Opnd dst = kOpDS;
  int32 dstDisp = n.slot;
  if (dstInMemory) {
    GenMove(type, kOpDS, n.l->slot, kOpDS, n.slot);
  } else {
    GenMove(type, kOpDS, n.l->slot, OpReg(d), 0);
    dst = OpReg(d), dstDisp = 0;
  }
  // The destination already holds the left operand and the source the right, so subtraction and
  // division come out as left minus right and left over right.
  switch (n.op) {
    case 0: GenAdd(type, src, srcDisp, dst, dstDisp); break;
    case 1: GenSub(type, src, srcDisp, dst, dstDisp); break;
    case 2: GenMul(type, src, srcDisp, dst, dstDisp); break;
    case 3: GenDivide(type, src, srcDisp, dst, dstDisp); break;
    case 4: GenAnd(type, src, srcDisp, dst, dstDisp); break;
    case 5: GenOr(type, src, srcDisp, dst, dstDisp); break;
    default: GenXor(type, src, srcDisp, dst, dstDisp); break;
  }
  if (!dstInMemory) GenMove(type, dst, 0, kOpDS, n.slot);
}

TEST(RunTrees, RandomIntegerTreesAgreeWithCxx) {
  std::mt19937 rng(1090);
  for (int round = 0; round < 120; ++round) {
    const int32 type = std::vector<int32>{I8, I16, I32, U8, U16, U32}[size_t(round % 6)];
    std::vector<int64_t> leaves;
    // The arithmetic shift by 0 to 27 mixes magnitudes and keeps signs; a shift of 27 leaves a
    // value from -16 to 15.
    for (int i = 0; i < 8; ++i) leaves.push_back(int64_t(int32_t(rng())) >> (rng() % 28));
    int32 slots = 0;
    const auto tree = IntTree(rng, type, 5, leaves, slots);
    SCOPED_TRACE(testing::Message() << "round " << round << " type " << type << " nodes " << slots);
    kx::ClearRaisedFailures();
    Proc p([&] { EmitInt(rng, type, *tree); });
    for (const auto &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    ASSERT_TRUE(p.ok());
    DataImage ds;
    // The full 32 bits are stored even for narrow types. The code reads just the low bytes, which
    // matches the wrapped leaf in the tree: 300 read as U8 is 44.
    for (int i = 0; i < 8; ++i) ds.At(kLeaves + 4 * i) = int32_t(leaves[size_t(i)]);
    p.Run(ds.ptr());
    int64_t got = 0;
    // Only the bytes of the type are compared, since the rest of the slot is not part of the
    // result. Wrap then restores the sign: an I8 of -1 is read as 255 and becomes -1 again.
    std::memcpy(&got, &ds.At(tree->slot), size_t(GenNumSize(type)));
    EXPECT_EQ(Wrap(type, got), tree->value);
  }
}

// ---- Float trees ----

using LD = long double;

struct FNode {
  int op = -1;  // -1 a leaf; 0 add, 1 sub, 2 mul, 3 div; 4 neg, 5 abs, 6 sqrt (left only)
  int leaf = 0;
  int32 leafType = FX;
  bool storeAndReload = false;  // the value goes through memory as storeType
  int32 storeType = FX;
  std::unique_ptr<FNode> l, r;
  LD value = 0;
};

// Passing through the narrower type drops the extra precision just as a store to memory does; FX
// keeps the full long double.
LD Rounded(int32 type, LD v) {
  if (type == F32) return LD(float(v));
  if (type == F64) return LD(double(v));
  return v;
}

// The expected value is computed in long double, which on x86 has the precision of the x87
// registers, so the test can ask for exact equality. Division has no guard here: infinities and
// NaNs are legitimate results.
std::unique_ptr<FNode> FloatTree(std::mt19937 &rng, int depth, const std::vector<LD> &leaves, int &count) {
  auto n = std::make_unique<FNode>();
  ++count;
  static const int32 types[3] = {F32, F64, FX};
  if (depth == 0 || rng() % 6 == 0) {
    n->leaf = int(rng() % leaves.size());
    n->leafType = types[rng() % 3];
    n->value = Rounded(n->leafType, leaves[size_t(n->leaf)]);
    return n;
  }
  n->l = FloatTree(rng, depth - 1, leaves, count);
  n->op = int(rng() % 7);
  if (n->op < 4) n->r = FloatTree(rng, depth - 1, leaves, count);
  const LD a = n->l->value, b = n->r ? n->r->value : 0;
  switch (n->op) {
    case 0: n->value = a + b; break;
    case 1: n->value = a - b; break;
    case 2: n->value = a * b; break;
    case 3: n->value = a / b; break;
    case 4: n->value = -a; break;
    case 5: n->value = std::fabs(a); break;
    default: n->value = std::sqrt(std::fabs(a)); break;
  }
  if (rng() % 8 == 0) {
    n->storeAndReload = true;
    n->storeType = types[rng() % 3];
    // Rounded before the parent is computed, so the lost precision carries upwards as it does in
    // the generated code.
    n->value = Rounded(n->storeType, n->value);
  }
  return n;
}

// A leaf's record: float32 at 0, float64 at 8, extended at 16.
void LeafAddress(const FNode &n, int32 *at) { *at = kLeaves + 32 * n.leaf + (n.leafType == F32 ? 0 : n.leafType == F64 ? 8 : 16); }

// Post-order on the x87 model: the left value, the right value, then the
// operation; a leaf on the right is loaded and combined in one step now
// and then.
void EmitFloat(std::mt19937 &rng, const FNode &n, int32 &scratch) {
  if (n.op < 0) {
    int32 at = 0;
    LeafAddress(n, &at);
    UfpLoadOp(0, n.leafType, kOpDS, at, FX);
  } else {
    EmitFloat(rng, *n.l, scratch);
    if (n.op >= 4) {
      // Matches the fabs taken before the square root in FloatTree, which keeps negative values
      // from turning into NaN.
      if (n.op == 6) UfpUnop(24, 0);
      UfpUnop(n.op == 4 ? 26 : n.op == 5 ? 24 : 4, 0);
    } else {
      static const int32 codes[4] = {34, 40, 35, 32};
      if (n.r->op < 0 && !n.r->storeAndReload && rng() % 2) {
        int32 at = 0;
        LeafAddress(*n.r, &at);
        UfpLoadOp(codes[n.op], n.r->leafType, kOpDS, at, FX);
      } else {
        EmitFloat(rng, *n.r, scratch);
        if (rng() % 2) {
          UfpBinop(codes[n.op], 0, 1, 1);
        } else {
          // The reversed form into the top, then the right value dropped.
          static const int32 reversed[4] = {34, 140, 35, 141};
          // The right value is on top and the left beneath it, so subtraction and division need
          // the codes with their operands swapped; addition and multiplication keep 34 and 35.
          // Storing the top over the entry below then leaves one value where there were two.
          UfpBinop(reversed[n.op], 1, 0, 0);
          UfpStoreEntry(1, 1);
        }
      }
    }
  }
  if (n.storeAndReload) {
    // The places wrap after 80, which is harmless because a value is loaded back straight after
    // its store. Twelve bytes hold the 10-byte extended format.
    const int32 at = kNodes + 12 * (scratch++ % 80);
    UfpStore(n.storeType, kOpDS, at, 1);
    UfpLoadOp(0, n.storeType, kOpDS, at, FX);
  }
}

TEST(RunTrees, RandomFloatTreesOfEveryTypeAgreeExactlyAndSpill) {
  std::mt19937 rng(1091);
  int spilled = 0;
  for (int round = 0; round < 80; ++round) {
    std::vector<LD> leaves;
    // Dividing by 7 mostly gives fractions that do not end in binary, so the float32, float64 and
    // extended forms of a leaf really differ.
    for (int i = 0; i < 8; ++i)
      leaves.push_back(std::ldexp(LD(int32_t(rng() % 2000001) - 1000000) / 7, int(rng() % 60) - 30));
    int count = 0;
    // Depths run from 4 to 11; the x87 has eight registers, so the deeper trees can need more
    // values at once than fit.
    const auto tree = FloatTree(rng, 4 + round % 8, leaves, count);
    const int32 rootType = std::vector<int32>{F32, F64, FX}[size_t(round % 3)];
    SCOPED_TRACE(testing::Message() << "round " << round << " nodes " << count);
    int32 spills = 0;
    Proc p([&] {
      int32 scratch = 0;
      UfpBegin();
      EmitFloat(rng, *tree, scratch);
      spills = UfpSpillCount();
      UfpStore(rootType, kOpDS, kResult, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    spilled += spills > 0;
    DataImage ds;
    for (int i = 0; i < 8; ++i) {
      uint8_t *at = reinterpret_cast<uint8_t *>(&ds.At(kLeaves + 32 * i));
      const float f = float(leaves[size_t(i)]);
      const double d = double(leaves[size_t(i)]);
      std::memcpy(at, &f, 4);
      std::memcpy(at + 8, &d, 8);
      // An extended value has 10 significant bytes; the rest of a long double is padding.
      std::memcpy(at + 16, &leaves[size_t(i)], 10);
    }
    p.Run(ds.ptr());
    const LD want = Rounded(rootType, tree->value);
    LD got = 0;
    if (rootType == F32) {
      float f;
      std::memcpy(&f, &ds.At(kResult), 4);
      got = f;
    } else if (rootType == F64) {
      double d;
      std::memcpy(&d, &ds.At(kResult), 8);
      got = d;
    } else {
      std::memcpy(&got, &ds.At(kResult), 10);
    }
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_GT(spilled, 0) << "some tree was deep enough to spill";
}

}  // namespace
