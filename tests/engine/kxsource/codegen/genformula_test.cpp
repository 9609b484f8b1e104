// The Formula Box's generated code run in this process: formulas as a
// table of inputs and the outputs they give, the shapes the issue names
// (the power, a negated power, comparisons as numbers, !, short-circuit
// && and || whose right side's effect shows, an output read before it is
// assigned, every number its own cell), the x87 model empty after every
// statement and balanced at the end, and a constant node left to folding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "failurelog.h"
#include "formulabuild.h"
#include "gencompile.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxgenformula.h"
#include "kxgenprims.h"
#include "kxobjmsg.h"
#include "kxufp.h"
#include "rtroutines.h"

namespace {

using formulatest::Var;

void Install() {
  RegisterFormulaCode();
  InstallRTLibRoutines();
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

struct Image {
  std::vector<uint64_t> words;
  explicit Image(int32 size) : words(size_t(size + 64) / 8 + 1, 0) {}
  uint8_t *At(int32 offset) { return reinterpret_cast<uint8_t *>(words.data()) + offset; }
  void *ptr() { return words.data(); }
};

class FormulaGen : public cgtest::Compilation {
 protected:
  void TearDown() override {
    for (const formulatest::Box &b : boxes_) formulatest::Free(v_.bd, b);
    cgtest::Compilation::TearDown();
  }
  // A box whose variables each have a datum of their own of their type
  // (f64 unless given).
  formulatest::Box Box(const std::string &text, std::vector<Var> vars,
                       const std::vector<const char *> &types = {}) {
    for (size_t i = 0; i < vars.size(); ++i) vars[i].type = v_.Type(i < types.size() ? types[i] : "f64");
    formulatest::Box b = formulatest::Make(v_.bd, d_, text, vars);
    for (int32 dco : b.dcos) Place(v_.bd, dco, 8);
    boxes_.push_back(b);
    return b;
  }
  int32 At(int32 dco) { return DCOBookkeepRec(c_, v_.bd, dco)->dsOffset; }
  // Generates the node's code; whether the float model was balanced at
  // the end and empty after every statement is kept.
  std::unique_ptr<cgtest::Proc> Gen(int32 node, int32 *result = nullptr) {
    kx::ClearRaisedFailures();
    balanced_ = false;
    auto p = std::make_unique<cgtest::Proc>([&] {
      GenState().ctx = &c_;
      UfpBegin();
      const int32 r = ObjSendGenCode(v_.bd, node, 0, 0, 0);
      if (result) *result = r;
      balanced_ = UfpStack().empty() && UfpEnd() == 1;
    });
    for (const kx::RaisedFailure &r : kx::RaisedFailures())
      if (r.kind != kx::RaisedFailure::DebugLine) ADD_FAILURE() << r.file << ":" << r.line << " " << r.text;
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  // An image of the data space as the compilation left it (the numbers'
  // cells hold their values).
  Image NewImage() {
    Image img(c_.alloc.dsSize);
    if (c_.alloc.dsHandle) std::memcpy(img.ptr(), *c_.alloc.dsHandle, size_t(c_.alloc.dsSize));
    return img;
  }
  static double F(Image &img, int32 at) {
    double v;
    std::memcpy(&v, img.At(at), 8);
    return v;
  }
  static void SetF(Image &img, int32 at, double v) { std::memcpy(img.At(at), &v, 8); }

  std::vector<formulatest::Box> boxes_;
  bool balanced_ = false;
};

struct RunCase {
  std::string text;
  std::vector<double> in;   // a, b, c, x
  std::vector<double> out;  // y, z
};

// Inputs a, b, c, x and outputs y, z, every one a float64.
TEST_F(FormulaGen, FormulasComputeWhatTheySay) {
  const double nan = std::nan("");
  const std::vector<RunCase> cases = {
      {"y = 2 ^ 3; z = 0;", {}, {8, 0}},
      {"y = 2 ^ 3 ^ 2; z = 2 ^ -1;", {}, {512, 0.5}},
      {"y = -x ^ 2; z = (-x) ^ 2;", {0, 0, 0, 3}, {-9, 9}},
      {"y = (a < b) + 1; z = (a >= b) * 10;", {1, 2}, {2, 0}},
      {"y = (a < b) + 1; z = (a >= b) * 10;", {2, 1}, {1, 10}},
      {"y = !(a < b); z = !a;", {0, 2}, {0, 1}},
      {"y = !(a < b); z = !a;", {3, 2}, {1, 0}},
      {"y = a - b / c * x; z = (a - b) / c;", {10, 6, 3, 2}, {6, 4.0 / 3}},
      {"y = a == b; z = a != b;", {2, 2}, {1, 0}},
      {"y = a <= b; z = a > b;", {2, 2}, {1, 0}},
      {"y = a ? b : c; z = !a ? b : c;", {1, 5, 7}, {5, 7}},
      {"y = a ? b : c; z = a ? b : c ? 11 : 12;", {0, 5, 7}, {7, 11}},
      {"y = sin(0) + cos(0) + sqrt(a) + abs(-b); z = max(a, b) - min(a, b);", {16, 3}, {8, 13}},
      {"y = mod(7, 3); z = rem(-7, 3);", {}, {1, -1}},
      {"y = pi; z = exp(0) + ln(1) + log(100) + log2(8);", {}, {M_PI, 6}},
      {"y = floor(a) + ceil(a); z = int(2.5) + intrz(-2.5);", {1.5}, {3, 0}},
      {"y = 1.5; z = 1.5 + 1.5;", {}, {1.5, 3}},
      {"y = 1e3 + 2.5e-1; z = 3.;", {}, {1000.25, 3}},
      {"y = z = a + 1;", {4}, {5, 5}},
      {"y = (z = 2) * z;", {}, {4, 2}},
      // An output read before the text assigns it is 0.
      {"y = z + 1; z = 4;", {}, {1, 4}},
      {"z = 4; y = z + 1;", {}, {5, 4}},
      // Short circuits: the assignment on the right runs only when needed.
      {"y = 0; z = a && (y = 7);", {0}, {0, 0}},
      {"y = 0; z = a && (y = 7);", {1}, {7, 1}},
      {"y = 0; z = a || (y = 7);", {1}, {0, 1}},
      {"y = 0; z = a || (y = 7);", {0}, {7, 1}},
      {"y = a && b || c; z = a && !b;", {1, 0, 0}, {0, 1}},
      {"y = a && b || c; z = (a || b) && c;", {0, 0, 1}, {1, 0}},
      {"y = a < b && b < c; z = a > b || b > c;", {1, 2, 3}, {1, 0}},
      {"y = 1 / 0; z = -1 / 0;", {}, {INFINITY, -INFINITY}},
      {"y = 0 / 0 == 0 / 0; z = 0 / 0 != 0 / 0;", {}, {0, 1}},
      {"y = a; z = b;", {nan, 2}, {nan, 2}},
  };
  const formulatest::Box b = Box("", {{"a"}, {"b"}, {"c"}, {"x"}, {"y", true}, {"z", true}});
  for (const RunCase &c : cases) {
    formulatest::SetFormula(v_.bd, b, c.text);
    auto p = Gen(b.node);
    EXPECT_TRUE(balanced_) << c.text;
    Image img = NewImage();
    for (size_t i = 0; i < c.in.size(); ++i) SetF(img, At(b.dcos[i]), c.in[i]);
    p->Run(img.ptr());
    for (size_t i = 0; i < c.out.size(); ++i) {
      const double got = F(img, At(b.dcos[4 + i]));
      if (std::isnan(c.out[i])) EXPECT_TRUE(std::isnan(got)) << c.text << " output " << i;
      else if (std::isinf(c.out[i])) EXPECT_EQ(got, c.out[i]) << c.text << " output " << i;
      else EXPECT_NEAR(got, c.out[i], 1e-12 * (1 + std::fabs(c.out[i]))) << c.text << " output " << i;
    }
  }
}

// Variables of other numeric types are converted where they are loaded and
// where they are stored.
TEST_F(FormulaGen, VariablesOfOtherTypesAreConvertedInAndOut) {
  const formulatest::Box b = Box("y = a / 2 + b; z = y;", {{"a"}, {"b"}, {"y", true}, {"z", true}},
                                 {"i32", "u8", "f64", "i16"});
  auto p = Gen(b.node);
  EXPECT_TRUE(balanced_);
  Image img = NewImage();
  const int32 a = 7;
  std::memcpy(img.At(At(b.dcos[0])), &a, 4);
  *img.At(At(b.dcos[1])) = 200;
  p->Run(img.ptr());
  EXPECT_EQ(F(img, At(b.dcos[2])), 203.5);
  int16 z = 0;
  std::memcpy(&z, img.At(At(b.dcos[3])), 2);
  EXPECT_EQ(z, 204) << "stored rounded to the output's type";
}

// Every number gets its own float64 cell holding its value.
TEST_F(FormulaGen, EveryNumberHasItsOwnCell) {
  const formulatest::Box b = Box("y = 1.5; z = 1.5;", {{"y", true}, {"z", true}});
  const int32 before = c_.alloc.dsSize;
  auto p = Gen(b.node);
  Image img = NewImage();
  int32 cells = 0;
  for (int32 at = before; at + 8 <= c_.alloc.dsSize; at += 4)
    if (F(img, at) == 1.5) ++cells;
  EXPECT_EQ(cells, 2);
}

TEST_F(FormulaGen, RandGivesAFloatInTheUnitInterval) {
  const formulatest::Box b = Box("y = rand(); z = rand() + 1;", {{"y", true}, {"z", true}});
  auto p = Gen(b.node);
  EXPECT_TRUE(balanced_);
  Image img = NewImage();
  p->Run(img.ptr());
  EXPECT_GE(F(img, At(b.dcos[0])), 0.0);
  EXPECT_LT(F(img, At(b.dcos[0])), 1.0);
  EXPECT_GE(F(img, At(b.dcos[1])), 1.0);
  EXPECT_LT(F(img, At(b.dcos[1])), 2.0);
}

// The node's values known at compile time: nothing in the run code, 1 for
// the folding procedure, which makes the code when asked.
TEST_F(FormulaGen, AConstantNodeIsLeftToFolding) {
  const formulatest::Box b = Box("y = a + 1;", {{"a"}, {"y", true}});
  for (int32 dco : b.dcos) kx::ObjRec<DataControllerRec>(v_.bd, dco)->dsw |= kFVarConstant;
  int32 result = -1;
  auto run = Gen(b.node, &result);
  EXPECT_EQ(result, 1);
  kx::ClearRaisedFailures();
  auto fold = std::make_unique<cgtest::Proc>([&] {
    GenState().ctx = &c_;
    UfpBegin();
    EXPECT_EQ(ObjSendGenCode(v_.bd, b.node, 1, 0, 0), 0);
    UfpEnd();
  });
  Image img = NewImage();
  SetF(img, At(b.dcos[0]), 41);
  fold->Run(img.ptr());
  EXPECT_EQ(F(img, At(b.dcos[1])), 42);
}

// A node without variables makes no code.
TEST_F(FormulaGen, ANodeWithoutVariablesMakesNothing) {
  const formulatest::Box b = Box("", {});
  const int32 before = c_.alloc.dsSize;
  int32 result = -1;
  auto p = Gen(b.node, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c_.alloc.dsSize, before);
}

}  // namespace
