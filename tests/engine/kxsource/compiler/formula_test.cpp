// The formula language and the Formula Box's typing: the parser as a table
// of texts with their codes and error offsets, the golden event sequences
// of the short-circuit operators, the conditional and a chained
// assignment, which variable a name reads, the name checks, and the node's
// typing through the propagation of a whole diagram (constants, rand,
// unassigned outputs, coerced inputs, errors past 32767 bytes).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "compilerenv.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "formulabuild.h"
#include "kxcompiler.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "panelbuild.h"
#include "tdbuild.h"

namespace {

using diagbuild::Diagram;
using formulatest::Var;

// Apart from the name table lookups, the tests here put a formula text and a list of variables
// into a box on a block diagram. The Formula fixture then calls the parser or the name functions
// directly and compares codes, offsets, flags and recorded events. FormulaTyping also wires the
// box, runs the type propagation of the whole VI and reads what it left in the node, its variables
// and its wires. The event list and the parser's state are shared by the whole program, so a test
// that records several parses clears the list between them.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new CompilerEnv(InstallTypeProp));

// (event, argument, the variable pending when the event came)
using Event = std::tuple<int32, int32, int32>;
std::vector<Event> &Events() {
  static std::vector<Event> e;
  return e;
}
// Records the event and consumes the pending operand, as the emitter does.
void Record(int32 event, int32 argument) {
  // The pending variable must be stored before the next line zeroes it. Without that reset, the
  // following event would report the same operand again.
  Events().emplace_back(event, argument, FormulaState().pendingVariable);
  FormulaState().pendingVariable = 0;
  FormulaState().pendingNumber = nullptr;
}

class Formula : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    Events().clear();
    Rec(v_.vi)->viType = kVITypeNormal;
    Rec(v_.vi)->execState = viIdle;
  }
  void TearDown() override {
    // The boxes are freed here because v_.bd still exists: the fixture's members are destroyed
    // only after TearDown.
    for (const formulatest::Box &b : boxes_) formulatest::Free(v_.bd, b);
  }
  // Keeps a copy of the box for TearDown and returns another by value. A reference into boxes_
  // would dangle as soon as a later Make grew the vector.
  formulatest::Box Make(const std::string &text, const std::vector<Var> &vars) {
    boxes_.push_back(formulatest::Make(v_.bd, d_, text, vars));
    return boxes_.back();
  }
  // The standard variables: inputs x, a, b, c, a_b; outputs y, z and x.
  formulatest::Box Standard(const std::string &text) {
    // The tests index dcos in this order: 0 is the input x, 1 to 4 are a, b, c and a_b, 5 is y, 6
    // is z and 7 is the output x.
    return Make(text, {{"x"}, {"a"}, {"b"}, {"c"}, {"a_b"}, {"y", true}, {"z", true}, {"x", true}});
  }
  // Returns the parser's code, which is not an error in every case: kFormulaUsesRand comes back
  // from a text read to its end. Marking the outputs on each call lets one box be parsed
  // repeatedly without keeping the assignments of the previous text.
  int32 Parse(const formulatest::Box &b, int32 *offset, bool record = false) {
    // Outputs start unassigned, as typing and generation set them.
    for (int32 dco : b.dcos)
      if (kx::ObjRec<DataControllerRec>(v_.bd, dco)->flags & kFVarOutput)
        kx::ObjRec<DataControllerRec>(v_.bd, dco)->flags |= kFVarUnassigned;
    return FormulaParse(v_.bd, b.node, offset, record ? Record : FormulaNullEvent, nullptr);
  }
  int32 Flags(int32 obj) { return kx::OHeapWord(v_.bd, obj); }
  // kFVarConstant is tested in this word, next to the coercion bits, while the other kFVar bits
  // are tested in the flags.
  int16 Dsw(int32 dco) { return kx::ObjRec<DataControllerRec>(v_.bd, dco)->dsw; }
  void Propagate() {
    // The bit is set before every run, since a test may add a second node and propagate again.
    Rec(v_.vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(v_.vi);
  }
  tdtest::Bytes TypeOf(int32 dco) { return kxtp::TypeOfDCO(v_.bd, dco); }

  // v_ must stay declared before d_, which is initialized from v_.bd; members are constructed in
  // the order of their declaration.
  paneltest::VI v_;
  Diagram d_{v_.bd};
  std::vector<formulatest::Box> boxes_;
};

TEST_F(Formula, TheNameTableHasItsFiftyOneNamesInOrder) {
  EXPECT_EQ(FormulaLookupName(reinterpret_cast<const uInt8 *>("abs"), 3), 0);
  EXPECT_EQ(FormulaLookupName(reinterpret_cast<const uInt8 *>("cext"), 4), 50);
  // A negative args value sets a name apart from the ordinary functions: pi, with -2, is accepted
  // without parentheses, and double, with -3, gives kFormulaTypeName when a text uses it.
  EXPECT_EQ(kFormulaNameTable[FormulaLookupName(reinterpret_cast<const uInt8 *>("pi"), 2)].args, -2);
  EXPECT_EQ(kFormulaNameTable[FormulaLookupName(reinterpret_cast<const uInt8 *>("double"), 6)].args, -3);
  EXPECT_EQ(kFormulaNameTable[FormulaLookupName(reinterpret_cast<const uInt8 *>("max"), 3)].code, 145);
  EXPECT_EQ(FormulaLookupName(reinterpret_cast<const uInt8 *>("Sin"), 3), -1) << "names are case-sensitive";
  // Only the first three bytes are compared, so this finds sin. The same index 31 is the argument
  // of event 3 in the golden sequence for sin(a).
  EXPECT_EQ(FormulaLookupName(reinterpret_cast<const uInt8 *>("sinx"), 3), 31) << "the length given counts";
}

// Text, code, error offset (-1: the end of the text).
struct ParseCase {
  std::string text;
  // An offset of -2 asks only that the error lies before the end of the text; zero or more must
  // match exactly.
  int32 code, offset;
};

TEST_F(Formula, TextsParseToTheirCodesAndOffsets) {
  // The parentheses are balanced, so only their depth can fail. The two texts place the limit
  // between 200 and 700 levels without fixing the exact number.
  const std::string deep = "y = " + std::string(700, '(') + "1" + std::string(700, ')') + ";";
  const std::string deepOk = "y = " + std::string(200, '(') + "1" + std::string(200, ')') + ";";
  // An exact offset is that of the character refused. In "y = max(1, 2, 3);" it is the second
  // comma, at 12; in "y = a < b < c;" the second <, at 10, because comparisons do not chain. The
  // last row holds two mistakes and must report the first, the semicolon at 6.
  const std::vector<ParseCase> cases = {
      {"", 0, 0},
      {" \t\r\n/* only a comment */ ", 0, -1},
      {"y = 1", kFormulaNoSemicolon, -1},
      {"y 1;", kFormulaNoEquals, 2},
      {"/* y = 1;", kFormulaOpenComment, -1},
      {"y = 1; /* open", kFormulaOpenComment, -1},
      {"y = 1 /* open", kFormulaOpenComment, -1},
      {"y = rand();", kFormulaUsesRand, -1},
      {"y = rand(1);", kFormulaTooManyArgs, 9},
      {"y = max(1);", kFormulaTooFewArgs, 9},
      {"y = max(1, 2, 3);", kFormulaTooManyArgs, 12},
      {"y = max(1 2);", kFormulaBadArgEnd, 10},
      {"y = max();", kFormulaTooFewArgs, 8},
      {"y = sin 1;", kFormulaNoParen, 8},
      {"y = (1;", kFormulaUnclosedParen, 6},
      {"y = a ? 1 2;", kFormulaNoColon, 10},
      {"y = [1];", kFormulaNoOperand, 4},
      {"y = 1 & 2;", kFormulaBadChar, 6},
      {"y = 1 | 2;", kFormulaBadChar, 6},
      {"y = pi * 2;", 0, -1},
      {"y = pi;", 0, -1},
      {"y = 2^-1;", 0, -1},
      {"y = --x;", kFormulaNoOperand, 5},
      {"y = a < b < c;", kFormulaNoSemicolon, 10},
      {"y = a_b;", kFormulaBadChar, 5},
      {"a_b = 1;", kFormulaBadChar, 1},
      {"q = 1;", kFormulaNotAVariable, 0},
      {"y = q;", kFormulaUnknownName, 4},
      {"y = q = 1;", kFormulaNotAVariable, 4},
      {"1 = y;", kFormulaNoStatement, 0},
      {"sin = 1;", kFormulaNoStatement, 0},
      {"@", kFormulaBadChar, 0},
      {"y = double(1);", kFormulaTypeName, 4},
      {"y = (x = 2) * x;", 0, -1},
      {"y = z = a + 1; x = !(a < b) || c && !a;", 0, -1},
      {"y = 1.5e3 + .5;", kFormulaNoOperand, 12},
      {"y = 1.5e-3 + 2E+2 + 3.;", 0, -1},
      {deep, kFormulaTooDeep, -2},
      {deepOk, 0, -1},
      {"y = (1; z = ;", kFormulaUnclosedParen, 6},
  };
  for (const ParseCase &c : cases) {
    const formulatest::Box b = Standard(c.text);
    // No row expects -99, so where the offset is exact or the end of the text, a parse that leaves
    // it unwritten fails.
    int32 offset = -99;
    EXPECT_EQ(Parse(b, &offset), c.code) << c.text;
    if (c.offset == -1) EXPECT_EQ(offset, int32(c.text.size())) << c.text;
    else if (c.offset >= 0) EXPECT_EQ(offset, c.offset) << c.text;
    else EXPECT_LT(offset, int32(c.text.size())) << c.text;
  }
}

TEST_F(Formula, OnlyTheFirstErrorIsKept) {
  const formulatest::Box b = Standard("y = 1; /* open");
  int32 offset = 0;
  EXPECT_EQ(Parse(b, &offset), kFormulaOpenComment);
  // This works on the state the parse above left behind, and returns the code that is kept, not
  // the one passed in.
  EXPECT_EQ(FormulaSetError(kFormulaNoOperand), kFormulaOpenComment) << "a later error never replaces the first";
}

TEST_F(Formula, GoldenEventsOfAndOrConditionalAndChainedAssignment) {
  // One box serves all the texts, so the variable ids taken below stay valid in every expected
  // sequence.
  const formulatest::Box b = Standard("");
  const int32 y = b.dcos[5], z = b.dcos[6], a = b.dcos[1], bb = b.dcos[2], c = b.dcos[3], x = b.dcos[0];
  struct Golden {
    std::string text;
    std::vector<Event> events;
  };
  // The third number of an event is the operand it consumed, 0 if no variable was pending. The &&
  // and || rows differ only in that 29 and 30 change places and 25 becomes 26. In the chained
  // assignment event 5 comes for z before y, so values are stored from right to left.
  const std::vector<Golden> goldens = {
      {"y = a && b;",
       {{0, 0, 0}, {30, 1, a}, {0, 0, 0}, {29, 2, bb}, {31, 1, 0}, {25, 0, 0}, {31, 2, 0}, {5, y, 0}}},
      {"y = a || b;",
       {{0, 0, 0}, {29, 1, a}, {0, 0, 0}, {30, 2, bb}, {31, 1, 0}, {26, 0, 0}, {31, 2, 0}, {5, y, 0}}},
      {"y = c ? x : a;",
       {{0, 0, 0}, {30, 1, c}, {0, 0, 0}, {32, 2, x}, {31, 1, 0}, {0, 0, 0}, {31, 2, a}, {5, y, 0}}},
      {"y = z = a + 1;", {{0, 0, 0}, {0, 0, a}, {6, 0, 0}, {5, z, 0}, {5, y, 0}}},
      {"y = -a ^ 2;", {{0, 0, 0}, {0, 0, a}, {10, 0, 0}, {28, 0, 0}, {5, y, 0}}},
      {"y = sin(a) + max(a, 2) + pi;",
       {{0, 0, 0}, {0, 0, 0}, {5, 0, a}, {3, 31, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, a}, {0, 0, 0}, {0, 0, 0},
        {5, 0, 0}, {3, 23, 0}, {6, 0, 0}, {0, 0, 0}, {3, 26, 0}, {6, 0, 0}, {5, y, 0}}},
  };
  for (const Golden &g : goldens) {
    Events().clear();
    formulatest::SetFormula(v_.bd, b, g.text);
    int32 offset = 0;
    ASSERT_EQ(Parse(b, &offset, true), 0) << g.text;
    EXPECT_EQ(Events(), g.events) << g.text;
  }
}

TEST_F(Formula, ANameReadsTheInputUntilTheTextAssignsTheOutput) {
  const formulatest::Box b = Standard("");
  const int32 xIn = b.dcos[0], xOut = b.dcos[7], z = b.dcos[6];
  int32 offset = 0;
  formulatest::SetFormula(v_.bd, b, "y = x;");
  ASSERT_EQ(Parse(b, &offset, true), 0);
  // The last event is the assignment to y, and its third field is the variable read: the input,
  // dcos[0], here, and the output, dcos[7], once the text has assigned x.
  EXPECT_EQ(std::get<2>(Events().back()), xIn);
  Events().clear();
  formulatest::SetFormula(v_.bd, b, "x = 1; y = x;");
  ASSERT_EQ(Parse(b, &offset, true), 0);
  EXPECT_EQ(std::get<2>(Events().back()), xOut);
  // An output read before it is assigned: event 33, nothing left pending.
  Events().clear();
  formulatest::SetFormula(v_.bd, b, "y = z + 1; z = 4;");
  ASSERT_EQ(Parse(b, &offset, true), 0);
  // Stops the test before the two indexed reads below could go past the end of the list.
  ASSERT_GE(Events().size(), 3u);
  EXPECT_EQ(Events()[1], Event(33, z, 0));
  EXPECT_EQ(Events()[2], Event(0, 0, 0)) << "the next flush finds nothing of z pending";
  // The assigned flags: outputs lose 0x10000, an assigned input gets 0x100000.
  formulatest::SetFormula(v_.bd, b, "x = 2; y = x;");
  // Nothing is recorded this time: the parser itself changes the assigned flags, whichever event
  // function it is given.
  ASSERT_EQ(Parse(b, &offset), 0);
  EXPECT_EQ(kx::ObjRec<DataControllerRec>(v_.bd, xOut)->flags & kFVarUnassigned, 0);
  // The previous text assigned z, so this holds only because Parse marks the outputs as unassigned
  // again.
  EXPECT_NE(kx::ObjRec<DataControllerRec>(v_.bd, z)->flags & kFVarUnassigned, 0);
}

TEST_F(Formula, NamesAreCheckedForIdentifiersReservedWordsAndDuplicates) {
  struct NameCase {
    std::vector<Var> vars;
    std::vector<int32> bits;
  };
  // Both holders of a duplicate name are marked, but an input and an output may share one. A
  // leading space is accepted; a trailing space, a leading digit and an empty name are not.
  const std::vector<NameCase> cases = {
      {{{"x"}, {"x"}}, {kFVarDuplicate | kFVarBad, kFVarDuplicate | kFVarBad}},
      {{{"x"}, {"x", true}}, {0, 0}},
      {{{"sin"}, {"double", true}}, {kFVarReserved | kFVarBad, kFVarReserved | kFVarBad}},
      {{{" x"}, {"x_1", true}, {"x "}, {"1x"}, {""}}, {0, 0, kFVarNotIdentifier | kFVarBad,
                                                       kFVarNotIdentifier | kFVarBad, kFVarNotIdentifier | kFVarBad}},
  };
  for (const NameCase &c : cases) {
    const formulatest::Box b = Make("", c.vars);
    int32 bad = 0;
    // FormulaCheckNames returns how many variables are bad, not how many bits are set: the last
    // case has five names and gives 3.
    for (int32 bit : c.bits) bad += bit != 0;
    EXPECT_EQ(FormulaCheckNames(v_.bd, b.node), bad);
    for (size_t i = 0; i < c.bits.size(); ++i)
      EXPECT_EQ(Flags(b.dcos[i]) & (kFVarNameBits | kFVarBad), c.bits[i]) << c.vars[i].name;
  }
}

TEST_F(Formula, FindVariableModesAndTheOutputWins) {
  const formulatest::Box b = Make("", {{"v"}, {"v", true}, {"w"}});
  const auto *v = reinterpret_cast<const uInt8 *>("v");
  const int32 list = kx::ObjRec<FormulaBoxRec>(v_.bd, b.node)->termList;
  // With v as both input and output, modes 0 and 3 give the output and mode 1 the input.
  EXPECT_EQ(FormulaFindVariable(v, 1, v_.bd, list, 0), b.dcos[1]);
  EXPECT_EQ(FormulaFindVariable(v, 1, v_.bd, list, 1), b.dcos[0]);
  EXPECT_EQ(FormulaFindVariable(v, 1, v_.bd, list, 3), b.dcos[1]);
  // No parse runs here, so the bit is set by hand; mode 2 then passes over the unassigned output
  // and gives the input.
  kx::ObjRec<DataControllerRec>(v_.bd, b.dcos[1])->flags |= kFVarUnassigned;
  EXPECT_EQ(FormulaFindVariable(v, 1, v_.bd, list, 2), b.dcos[0]);
  // w exists only as an input, so mode 0, which looks for outputs, returns 0 for not found.
  EXPECT_EQ(FormulaFindVariable(reinterpret_cast<const uInt8 *>("w"), 1, v_.bd, list, 0), 0);
}

// ---- Typing ----

class FormulaTyping : public Formula {
 protected:
  // A box whose inputs are wired from constants or sources of the types
  // given and whose outputs feed sinks.
  struct Wired {
    formulatest::Box box;
    // One entry for each wire made, in the order of the variables. An input left unwired has no
    // entry, so these indexes can differ from those of box.dcos.
    std::vector<int32> wires;
  };
  // The types go to the inputs in order, outputs skipped. Once they run out, the remaining inputs
  // stay unwired, which is how a test asks for a missing wire.
  Wired Build(const std::string &text, const std::vector<Var> &vars, const std::vector<const char *> &inputTypes,
              bool constants) {
    Wired w;
    w.box = Make(text, vars);
    size_t k = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
      if (vars[i].output) {
        w.wires.push_back(d_.Wire(w.box.terms[i], {d_.Sink()}));
      } else if (k < inputTypes.size()) {
        const TypeID t = v_.Type(inputTypes[k++]);
        w.wires.push_back(d_.Wire(constants ? d_.Constant(t) : d_.Source(t), {w.box.terms[i]}));
      }
    }
    return w;
  }
  // The name is part of the type descriptor, so comparing all the bytes checks the float type and
  // the name together.
  bool IsFloatNamed(int32 dco, const std::string &name) {
    tdtest::Bytes want = tdtest::TD("f64");
    tdtest::AddName(want, name);
    return TypeOf(dco) == want;
  }
  // A member called Rec would hide the function that the tests call as Rec(v_.vi), hence the
  // different name.
  const FormulaBoxRec &Rec_(int32 node) { return *kx::ObjRec<FormulaBoxRec>(v_.bd, node); }
};

TEST_F(FormulaTyping, OutputsBecomeTheFloatTypeNamedAfterTheirVariable) {
  Wired w = Build("y = x + 1;", {{"x"}, {"y", true}}, {"f64"}, false);
  Propagate();
  EXPECT_TRUE(IsFloatNamed(w.box.dcos[1], "y"));
  EXPECT_EQ(Rec_(w.box.node).flags & (kFBoxBroken | kFBoxParseError | kFBoxUsesRand), 0);
  EXPECT_EQ(Rec_(w.box.node).gErrCode, 0);
  EXPECT_EQ(Dsw(w.box.dcos[1]) & kFVarConstant, 0) << "an input from a source outside is not known";
}

TEST_F(FormulaTyping, ConstantInputsAndACleanParseWithoutRandMakeConstantOutputs) {
  Wired w = Build("y = x + 1;", {{"x"}, {"y", true}}, {"f64"}, true);
  Propagate();
  EXPECT_NE(Dsw(w.box.dcos[0]) & kFVarConstant, 0);
  EXPECT_NE(Dsw(w.box.dcos[1]) & kFVarConstant, 0);
  Wired r = Build("y = x + rand();", {{"x"}, {"y", true}}, {"f64"}, true);
  Propagate();
  EXPECT_EQ(Dsw(r.box.dcos[1]) & kFVarConstant, 0);
  EXPECT_NE(Rec_(r.box.node).flags & kFBoxUsesRand, 0);
  // The code reports the use of rand, not an error: the node is not broken, but its output cannot
  // count as constant.
  EXPECT_EQ(Rec_(r.box.node).gErrCode, kFormulaUsesRand);
  EXPECT_EQ(Rec_(r.box.node).flags & kFBoxBroken, 0);
}

TEST_F(FormulaTyping, AnOutputNeverAssignedOrAnUnwiredInputBreaksTheNode) {
  // The text is valid and assigns y, but never z; that alone breaks the node, so no parse error
  // code is left.
  Wired w = Build("y = 1;", {{"y", true}, {"z", true}}, {}, false);
  Propagate();
  EXPECT_NE(Rec_(w.box.node).flags & kFBoxBroken, 0);
  EXPECT_EQ(Rec_(w.box.node).gErrCode, 0) << "broken without a parse error";
  EXPECT_NE(Rec(v_.vi)->flags & kVIFlagBadNode, 0u);
}

TEST_F(FormulaTyping, AnUnwiredInputBreaksTheNode) {
  Wired w = Build("y = x;", {{"x"}, {"y", true}}, {}, false);
  Propagate();
  EXPECT_NE(Rec_(w.box.node).flags & kFBoxBroken, 0);
}

TEST_F(FormulaTyping, AParseErrorIsKeptWithItsOffsetAndBreaksTheNode) {
  Wired w = Build("y = x +;", {{"x"}, {"y", true}}, {"f64"}, false);
  Propagate();
  EXPECT_EQ(Rec_(w.box.node).gErrCode, kFormulaNoOperand);
  // In "y = x +;" the operand is missed at the semicolon, which is byte 7.
  EXPECT_EQ(Rec_(w.box.node).errOfst, 7);
  EXPECT_NE(Rec_(w.box.node).flags & kFBoxParseError, 0);
  EXPECT_NE(Rec_(w.box.node).flags & kFBoxBroken, 0);
}

// The offset of an error past 32767 bytes is kept whole in memory; the
// stored 16-bit field is clamped instead of wrapping.
TEST_F(FormulaTyping, AnErrorPastTheSixteenBitRangeKeepsItsWholeOffset) {
  std::string text;
  while (text.size() < 40000) text += "y = x + 1; ";
  // Each repeat has 11 bytes, so the loop stops at 3637 repeats, 40007 bytes. The @ is 4 bytes
  // further, at 40011, which would wrap to -25525 in a signed 16-bit field.
  const int32 at = int32(text.size()) + 4;
  text += "y = @;";
  Wired w = Build(text, {{"x"}, {"y", true}}, {"f64"}, false);
  Propagate();
  EXPECT_EQ(Rec_(w.box.node).gErrCode, kFormulaBadChar);
  EXPECT_EQ(Rec_(w.box.node).errOfstLong, at);
  EXPECT_EQ(Rec_(w.box.node).errOfst, 0x7FFF);
}

TEST_F(FormulaTyping, BadNamesBreakTheNode) {
  // The text never uses the input sin, so its reserved name alone breaks the node.
  Wired w = Build("y = 1;", {{"sin"}, {"y", true}}, {"f64"}, false);
  Propagate();
  EXPECT_NE(Rec_(w.box.node).flags & kFBoxBroken, 0);
  EXPECT_NE(Flags(w.box.dcos[0]) & kFVarReserved, 0);
}

// Inputs: a float64 is taken as it is; an int32 keeps its type and is
// converted where it is loaded (a second conversion kind); an int32 input
// named like an output is retyped to float64 in its own storage (a
// coercion); a string or a complex number is refused.
TEST_F(FormulaTyping, InputsTakeTheirSourcesTypeOrAreConverted) {
  Wired f = Build("y = x;", {{"x"}, {"y", true}}, {"f64"}, false);
  Wired i = Build("y = x;", {{"x"}, {"y", true}}, {"i32"}, false);
  Wired shared = Build("x = x + 1;", {{"x"}, {"x", true}}, {"i32"}, false);
  Wired s = Build("y = x;", {{"x"}, {"y", true}}, {"s"}, false);
  Wired c = Build("y = x;", {{"x"}, {"y", true}}, {"c64"}, false);
  // One run types all five nodes, so the checks below go by node or wire; the VI's flag at the end
  // cannot tell which input was refused.
  Propagate();
  EXPECT_EQ(TypeOf(f.box.dcos[0])[2], kTDF64);
  EXPECT_EQ(Dsw(f.box.dcos[0]) & (kDSWCoerce | kDSWConv2), 0);
  EXPECT_EQ(TypeOf(i.box.dcos[0])[2], kTDI32);
  EXPECT_EQ(Dsw(i.box.dcos[0]) & (kDSWCoerce | kDSWConv2), kDSWConv2);
  EXPECT_EQ(TypeOf(shared.box.dcos[0])[2], kTDF64);
  // The masked word must equal one bit exactly: the shared x has the coercion and not the second
  // conversion, the reverse of the plain int32 input above.
  EXPECT_EQ(Dsw(shared.box.dcos[0]) & (kDSWCoerce | kDSWConv2), kDSWCoerce);
  EXPECT_EQ(Rec_(shared.box.node).flags & kFBoxBroken, 0);
  // wires[0] belongs to the input, since x comes first in the list of variables; the refusal is
  // read from the wire, not from the node.
  EXPECT_NE(kxtp::WireState(v_.bd, s.wires[0]) & 0x100, 0);
  EXPECT_NE(kxtp::WireState(v_.bd, c.wires[0]) & 0x100, 0);
  EXPECT_NE(Rec(v_.vi)->flags & kVIFlagBadSignal, 0u);
}

}  // namespace
