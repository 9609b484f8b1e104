// Format Into String in the started engine: a VI made by the VI maker with
// a constant format string, a number and a text wired into the node's
// arguments and its result wired to an indicator is typed, compiled and
// run, and shows the formatted text; the arguments take their types from
// the wires; a saved VI loads and runs again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxformatnode.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxsave.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "wevent.h"

namespace {

LStrHandle gFormat = nullptr;
LStrHandle MakeText(const std::string &s) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  if (!h) return nullptr;
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

class FormatVI : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    FormatNodeHooks() = FormatNodeNeighbours{};
    AppCleanup();
    AppEnvTest::TearDown();
  }
  static OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
  static int32 Top(OHeap h) { return kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootTopWord); }

  static UPtr Shown(InstrHandle vi, int32 k) {
    DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
    DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
    ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
    return e && td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  }
  static std::string ShownText(InstrHandle vi, int32 k) {
    UPtr p = Shown(vi, k);
    LStrHandle h = nullptr;
    if (p) std::memcpy(&h, p, sizeof h);
    return h && *h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : "<none>";
  }
  static void RunToIdle(InstrHandle vi) {
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    for (int32 turns = 0; turns < 100 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion || f.kind == kx::RaisedFailure::Alert)
        ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
  }
  // The VI's only node of a class (a compile moves the objects).
  static int32 NodeOf(InstrHandle vi, int32 cls) {
    OHeap bd = Diagram(vi);
    for (int32 n : kxtp::List(bd, kx::OHeapWord(bd, Top(bd) + kDiagNodeList)))
      if (OHeapObjClass(bd, n) == cls) return n;
    return 0;
  }
  static int32 ArgCode(InstrHandle vi, int32 node, int32 k) {
    OHeap bd = Diagram(vi);
    const std::vector<int32> args = FormatNodeArgs(bd, node);
    if (size_t(k) >= args.size()) return -1;
    const TypeID id = kx::ObjRec<DataControllerRec>(bd, args[size_t(k)])->typeDesc;
    const TDPtr td = id ? TMGetTypeDesc(bd, id) : nullptr;
    return td ? TDCode(TDStripNames(td)) : 0;
  }
};

TEST_F(FormatVI, AFormatIntoStringNodeFormatsItsArgumentsInTheStartedEngine) {
  Wire();
  VIMaker m("Format.vi");
  const int32 count = m.Control("f64", "Count", false, {40, 40});
  const int32 name = m.Control("s", "Name", false, {40, 100});
  const int32 shown = m.Control("s", "Text", true, {40, 160});
  const std::vector<int32> t = m.FormatIntoString(2);
  ASSERT_EQ(t.size(), 7u);
  m.Wire(m.ConstText("%.1f items of %s"), {t[kFmtFixedFormat]});
  m.Wire(m.ConstText("Got "), {t[kFmtFixedInitial]});
  m.Wire(count, {t[5]});
  m.Wire(name, {t[6]});
  m.Wire(t[kFmtFixedResult], {shown});
  ASSERT_EQ(m.Compile(), mgNoErr);
  ExpectNoAssertions();
  const int32 node = NodeOf(m.vi(), kClassFormatIntoString);
  ASSERT_NE(node, 0);
  EXPECT_EQ(ArgCode(m.vi(), node, 0), kTDF64) << "an argument takes the type wired to it";
  EXPECT_EQ(ArgCode(m.vi(), node, 1), kTDString);
  EXPECT_EQ(kx::OHeapWord(Diagram(m.vi()), node) & kFormatNodeCheckFlags, 0);
  ASSERT_EQ(m.SetNumber(0, 2.5), mgNoErr);
  ASSERT_EQ(m.SetText(1, "apples"), mgNoErr);
  RunToIdle(m.vi());
  EXPECT_EQ(ShownText(m.vi(), 2), "Got 2.5 items of apples");
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

// A Scan From String reads a number and a word into indicators: the
// arguments take the indicators' types, the remaining string and the
// offset past the scan follow.
TEST_F(FormatVI, AScanFromStringNodeReadsItsArgumentsInTheStartedEngine) {
  Wire();
  VIMaker m("Scan.vi");
  const int32 input = m.Control("s", "Input", false, {40, 40});
  const int32 number = m.Control("f64", "Number", true, {40, 100});
  const int32 word = m.Control("s", "Word", true, {40, 160});
  const int32 rest = m.Control("s", "Rest", true, {40, 220});
  const std::vector<int32> t = m.ScanFromString(2);
  ASSERT_EQ(t.size(), 11u);
  m.Wire(m.ConstText("%f %s"), {t[kScanFixedFormat]});
  m.Wire(input, {t[kScanFixedInput]});
  m.Wire(t[8], {number});  // the first argument's output
  m.Wire(t[10], {word});   // the second's
  m.Wire(t[kScanFixedRemaining], {rest});
  ASSERT_EQ(m.Compile(), mgNoErr);
  ExpectNoAssertions();
  const int32 node = NodeOf(m.vi(), kClassScanFromString);
  ASSERT_NE(node, 0);
  EXPECT_EQ(ArgCode(m.vi(), node, 0), kTDF64) << "the indicator's type";
  EXPECT_EQ(ArgCode(m.vi(), node, 1), kTDString);
  ASSERT_EQ(m.SetText(0, "12.5 apples and more"), mgNoErr);
  RunToIdle(m.vi());
  double v = 0;
  if (UPtr p = Shown(m.vi(), 1)) std::memcpy(&v, p, 8);
  EXPECT_EQ(v, 12.5);
  EXPECT_EQ(ShownText(m.vi(), 2), "apples");
  EXPECT_EQ(ShownText(m.vi(), 3), " and more");
  ExpectNoAssertions();
  DisposeVI(m.vi(), 1);
}

// The default format string: one conversion per argument by its type.
TEST_F(FormatVI, TheDefaultFormatStringFollowsTheArgumentTypes) {
  Wire();
  VIMaker m("Default.vi");
  OHeap bd = m.Diagram();
  const int32 node = FormatNodeCreate(bd, kClassFormatIntoString, {100, 100}, 5);
  ASSERT_NE(node, 0);
  const char *types[] = {"i32", "f64", "s", "u8", nullptr};  // the last untyped
  const std::vector<int32> args = FormatNodeArgs(bd, node);
  for (size_t k = 0; k < 5; ++k)
    if (types[k]) {
      std::vector<uInt8> td = kx::TDFromNotation(types[k]);
      kx::ObjRec<DataControllerRec>(bd, args[k])->typeDesc = TMAddTypeDesc(bd, td.data());
    }
  LStrHandle out = nullptr;
  ASSERT_EQ(DefaultFormatString(bd, node, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*out)->str), size_t((*out)->cnt)), "%d %f %s %d %f");
  EXPECT_EQ((*out)->cnt, 3 * 5 - 1);
  // A type without a conversion is refused.
  std::vector<uInt8> td = kx::TDFromNotation("[1]f64");
  kx::ObjRec<DataControllerRec>(bd, args[0])->typeDesc = TMAddTypeDesc(bd, td.data());
  EXPECT_EQ(DefaultFormatString(bd, node, &out), 3);
  DSDisposeHandle(reinterpret_cast<UHandle>(out));
  DisposeVI(m.vi(), 1);
}

// A new node's shape: 32 wide, 8n + 29 (Scan) or 8n + 21 (Format) high,
// its fixed terminals typed and placed, one row per argument.
TEST_F(FormatVI, NewNodesHaveTheirFixedTerminalsAndOneRowPerArgument) {
  Wire();
  VIMaker m("Shapes.vi");
  OHeap bd = m.Diagram();
  const struct {
    int32 cls, n, height, terms;
  } rows[] = {{kClassScanFromString, 1, 37, 9},
              {kClassFormatIntoString, 1, 29, 6},
              {kClassScanFromString, 3, 53, 13},
              {kClassFormatIntoString, 3, 45, 8},
              {kClassFormatIntoString, 0, 29, 6}};
  for (const auto &r : rows) {
    const int32 node = FormatNodeCreate(bd, r.cls, {100, 200}, r.n);
    ASSERT_NE(node, 0);
    const Rect b = *reinterpret_cast<Rect *>(*bd + node + kNodeBounds);
    EXPECT_EQ(b.right - b.left, 32) << r.cls;
    EXPECT_EQ(b.bottom - b.top, r.height) << r.cls << " " << r.n;
    EXPECT_EQ(ObjListCount(bd, kx::OHeapWord(bd, node + kNodeTermList)), r.terms);
    const std::vector<int32> fixed = FormatNodeFixed(bd, node);
    ASSERT_EQ(int32(fixed.size()), FormatNodeFixedCount(r.cls));
    for (int32 d : fixed) {
      EXPECT_TRUE(kx::ObjRec<DataControllerRec>(bd, d)->flags & kFormatDCOFixed);
      EXPECT_NE(kx::ObjRec<DataControllerRec>(bd, d)->typeDesc, 0);
    }
    // The result (Format 2) or remaining string (Scan 2) is an output, the
    // format string an input.
    EXPECT_TRUE(kx::ObjRec<DataControllerRec>(bd, fixed[2])->flags & kFormatDCOOutput);
    EXPECT_FALSE(kx::ObjRec<DataControllerRec>(bd, fixed[0])->flags & kFormatDCOOutput);
    const std::vector<int32> args = FormatNodeArgs(bd, node);
    ASSERT_EQ(int32(args.size()), r.n < 1 ? 1 : r.n);
    for (int32 a : args) {
      EXPECT_NE(FormatArgInput(bd, a), 0);
      EXPECT_EQ(FormatArgOutput(bd, a) != 0, r.cls == kClassScanFromString);
    }
  }
  EXPECT_EQ(FormatNodeCreate(bd, kClassConcatenateStrings, {0, 0}, 1), 0);
  // Sanity: a new node is sane; a fixed controller owned elsewhere, an
  // argument short of a terminal and a missing list are reported.
  for (int32 cls : {kClassScanFromString, kClassFormatIntoString}) {
    const int32 node = FormatNodeCreate(bd, cls, {100, 200}, 2);
    ASSERT_NE(node, 0);
    EXPECT_EQ(ObjSendSanity(bd, node), 0) << cls;
    const int32 fixed = FormatNodeFixed(bd, node)[1];
    kx::ObjRec<DataControllerRec>(bd, fixed)->owner = 0;
    EXPECT_EQ(ObjSendSanity(bd, node) & 0x10, 0x10) << cls;
    kx::ObjRec<DataControllerRec>(bd, fixed)->owner = node;
    const int32 arg = FormatNodeArgs(bd, node)[0];
    const int32 terms = kx::ObjRec<DataControllerRec>(bd, arg)->termList;
    const int32 first = ObjListEntry(bd, terms, 0);
    ObjListRemove(bd, terms, first);
    EXPECT_NE(ObjSendSanity(bd, arg), 0) << cls;
    int32 list = terms;
    ObjListInsert(bd, &list, first, 0);
    kx::ObjRec<DataControllerRec>(bd, arg)->termList = list;
    EXPECT_EQ(ObjSendSanity(bd, arg), 0) << cls;
    kx::OHeapWord(bd, node + kFormatFixedList) = 0;
    EXPECT_EQ(ObjSendSanity(bd, node) & 4, 4) << cls;
  }
  DisposeVI(m.vi(), 1);
}

// The format string types free arguments: "%d %s" makes an int32 and a
// string of two unwired arguments; a string wired to the "%d" breaks its
// wire and the node with a type mismatch; too many and too few
// conversions break the node with their flags. The format string counts
// when it comes from a constant through a loop tunnel, not from a control.
TEST_F(FormatVI, TheFormatStringTypesAndChecksTheArguments) {
  Wire();
  struct Row {
    const char *format;
    int32 args;
    bool wireText;        // a text control wired to the first argument
    bool throughLoop;     // the format constant reaches the node through a loop tunnel
    bool fromControl;     // the format string comes from a control
    int32 flags;          // the node's check flags
    std::vector<int32> codes;
  };
  const Row rows[] = {
      {"%d %s", 2, false, false, false, kFormatNodeBroken, {kTDI32, kTDString}},
      {"%d %s", 2, true, false, false, kFormatNodeBroken | kFormatNodeMismatch, {kTDString, kTDString}},
      {"%d %s %f", 2, true, false, false, kFormatNodeBroken | kFormatNodeTooMany, {kTDString, kTDString}},
      {"%s", 2, true, false, false, kFormatNodeBroken | kFormatNodeTooFew, {kTDString, 0}},
      {"%d %s", 2, false, true, false, kFormatNodeBroken, {kTDI32, kTDString}},
      {"%d %s", 2, false, false, true, kFormatNodeBroken, {kTDF64, kTDF64}},
  };
  int k = 0;
  for (const Row &r : rows) {
    const std::string name = "Check " + std::to_string(k++) + ".vi";
    VIMaker m(name.c_str());
    const int32 text = m.Control("s", "Text", false, {40, 40});
    const int32 fmtCtl = r.fromControl ? m.Control("s", "Format", false, {40, 100}) : 0;
    const int32 shown = m.Control("s", "Out", true, {40, 160});
    const std::vector<int32> t = m.FormatIntoString(r.args);
    ASSERT_EQ(t.size(), size_t(5 + r.args));
    if (r.fromControl) {
      m.Wire(fmtCtl, {t[kFmtFixedFormat]});
    } else if (r.throughLoop) {
      const VIMaker::Loop loop = m.ForLoop();
      m.Wire(m.ConstI32(1), {loop.count});
      const auto [inner, outer] = m.Tunnel(loop, false);
      m.Wire(m.ConstText(r.format), {outer});
      // The node inside the loop: made again there.
      const std::vector<int32> in = m.FormatIntoString(r.args, loop.body);
      m.Wire(inner, {in[kFmtFixedFormat]}, loop.body);
      (void)in;
    } else {
      m.Wire(m.ConstText(r.format), {t[kFmtFixedFormat]});
    }
    if (r.wireText) m.Wire(text, {t[5]});
    m.Wire(t[kFmtFixedResult], {shown});
    // The constant's text as the editor's data manager holds it before
    // the VI is compiled.
    gFormat = MakeText(r.format);
    FormatNodeHooks().constantText = [](OHeap, int32) { return gFormat; };
    m.Compile();
    FormatNodeHooks().constantText = nullptr;
    DSDisposeHandle(reinterpret_cast<UHandle>(gFormat));
    gFormat = nullptr;
    OHeap bd = m.Diagram();
    int32 node = 0;
    if (r.throughLoop) {
      // The node inside the loop.
      std::vector<int32> stack = {Top(bd)};
      while (!stack.empty() && !node) {
        const int32 d = stack.back();
        stack.pop_back();
        for (int32 n : kxtp::List(bd, kx::OHeapWord(bd, d + kDiagNodeList))) {
          if (OHeapObjClass(bd, n) == kClassFormatIntoString && d != Top(bd)) node = n;
          if (OHeapObjClass(bd, n) == kClassForLoop)
            for (int32 sub : kxtp::List(bd, kx::OHeapWord(bd, n + kStructDiagramList))) stack.push_back(sub);
        }
      }
    } else {
      node = NodeOf(m.vi(), kClassFormatIntoString);
    }
    ASSERT_NE(node, 0) << r.format;
    EXPECT_EQ(kx::OHeapWord(bd, node) & kFormatNodeCheckFlags, r.flags) << name << " " << r.format;
    for (size_t a = 0; a < r.codes.size(); ++a) EXPECT_EQ(ArgCode(m.vi(), node, int32(a)), r.codes[a]) << name << " " << a;
    if (r.flags & kFormatNodeMismatch) {
      const int32 in = FormatArgInput(bd, FormatNodeArgs(bd, node)[0]);
      EXPECT_TRUE(kxtp::WireState(bd, kxtp::WireOf(bd, in)) & 0x100) << "the mismatched wire is broken";
    }
    EXPECT_EQ(FormatNodeErrorMessage(kx::OHeapWord(bd, node)),
              r.flags & kFormatNodeMismatch ? 20051 : r.flags & kFormatNodeTooMany ? 20053
                                                   : r.flags & kFormatNodeTooFew  ? 20054
                                                                                  : 0);
    DisposeVI(m.vi(), 1);
  }
}

// Setting the argument count grows the node by rows, and removing stops
// at the last argument whose input is wired.
TEST_F(FormatVI, ReducingTheArgumentsStopsAtAWiredOne) {
  Wire();
  VIMaker m("Count.vi");
  const int32 text = m.Control("s", "Text", false, {40, 40});
  const std::vector<int32> t = m.FormatIntoString(2);
  m.Wire(text, {t[6]});
  OHeap bd = m.Diagram();
  const int32 node = NodeOf(m.vi(), kClassFormatIntoString);
  auto height = [&] {
    const Rect b = *reinterpret_cast<Rect *>(*bd + node + kNodeBounds);
    return b.bottom - b.top;
  };
  EXPECT_EQ(SetFormatArgCount(bd, node, 5), 5);
  EXPECT_EQ(height(), 8 * 5 + 21);
  EXPECT_EQ(ObjListCount(bd, kx::OHeapWord(bd, node + kNodeTermList)), 10);
  EXPECT_EQ(SetFormatArgCount(bd, node, 1), 2) << "the second argument is wired";
  EXPECT_EQ(height(), 8 * 2 + 21);
  EXPECT_EQ(ObjListCount(bd, kx::OHeapWord(bd, node + kNodeTermList)), 7);
  EXPECT_EQ(FormatArgInput(bd, FormatNodeArgs(bd, node)[1]), t[6]);
  DisposeVI(m.vi(), 1);
}

// A VI with the node is saved, opened again as a document and run.
TEST_F(FormatVI, AVIWithTheNodeSavesLoadsAndRunsAgain) {
  Wire();
  Path path = apptest::EnginePath(dir_ + "/tmp/Saved.vi");
  {
    VIMaker m("Saved.vi");
    const int32 n = m.Control("f64", "N", false, {40, 40});
    const int32 shown = m.Control("s", "Text", true, {40, 160});
    const std::vector<int32> t = m.FormatIntoString(1);
    m.Wire(m.ConstText("n=%.2f"), {t[kFmtFixedFormat]});
    m.Wire(n, {t[5]});
    m.Wire(t[kFmtFixedResult], {shown});
    ASSERT_EQ(m.Compile(), mgNoErr);
    ASSERT_EQ(m.SetNumber(0, 1.5), mgNoErr);
    ASSERT_EQ(SaveInstrument(m.vi(), kSaveDiagram, path), 0);
    DisposeVI(m.vi(), 1);
  }
  // Opened as kxrun opens a document: the stored code runs.
  EXPECT_EQ(OpenVIDocument(path, 0), 0);
  FDisposePath(path);
  const InstrHandle loaded = FindVIInList(reinterpret_cast<ConstPStr>("\x08Saved.vi"));
  ASSERT_NE(loaded, nullptr);
  RunToIdle(loaded);
  EXPECT_EQ(ShownText(loaded, 1), "n=1.50");
  ExpectNoAssertions();
  DisposeVI(loaded, 1);
}

}  // namespace
