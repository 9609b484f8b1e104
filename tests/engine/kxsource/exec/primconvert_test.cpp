// Load-time conversion: the built-in VI, attribute and control tables, the
// lookups by name, type and version, and the mutations of marked primitive
// nodes, sub-VI nodes and controls, checked through the edits they ask of
// diagram and panel editing (the edit journal) and the wires they move.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxdiagedit.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxprimconvert.h"
#include "mgimage.h"
#include "panelbuild.h"
#include "tdbuild.h"
#include "vibuilder.h"

using paneltest::Asserts;

namespace {

// The engine has to be up before the image manager, and both before the primitive table. Each step
// is an ASSERT, so a failed one skips the rest of SetUp. TearDown takes the last two down in
// reverse order.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    IInitImageMgr(350);
    ASSERT_EQ(PrimInitTable(), 0);
  }
  void TearDown() override {
    PrimExitTable();
    ICloseImageMgr();
  }
};
// Registered while statics are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it, so nothing here may do so.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Builds a Pascal string: a length byte, then the characters without a terminator, so "ab" becomes
// 2, 'a', 'b'. The length must fit one byte, so names stay within 255 characters. Callers pass
// P(...).data() from a temporary, which lives only until the end of that full expression; keep the
// vector if the pointer is needed longer.
std::vector<uInt8> P(const std::string &s) {
  std::vector<uInt8> v(1 + s.size());
  v[0] = uInt8(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

// Matches a substring of any debug line raised since the last ClearRaisedFailures, so a test that
// expects a line to be absent must clear the record first.
bool DebugLine(const std::string &text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// ---- Tables ----

TEST(ConversionTables, RowsNameExistingPrimitivesAndTheirMapsFitThem) {
  // Property-node rows carry a marker instead of a primitive's resID, so they are counted and
  // skipped before the index look-up, which would have nothing to find for them. A mapLen of 0
  // means the row has no terminal map; otherwise the map needs exactly one entry per real terminal
  // of the new primitive.
  int32 properties = 0;
  for (const BuiltInVIRow &r : kBuiltInVIs) {
    ASSERT_NE(r.name, nullptr);
    SCOPED_TRACE(r.name);
    if (r.resID == kPropertyNodeResID) {
      ++properties;
      continue;
    }
    const int32 index = PrimIndexFromResID(r.resID);
    ASSERT_GE(index, 0);
    if (r.mapLen) {
      EXPECT_EQ(r.mapLen, PrimRealTermCount(index));
    }
  }
  EXPECT_EQ(properties, 46);
  int32 readers = 0, writers = 0;
  // One item marks a reader and any other count a writer. The two totals, 34 and 12, add up to the
  // 46 property-node rows counted above, so an attribute added to one table without the other
  // shows up here.
  for (const AttributeRow &a : kAttributes) (a.items == 1 ? readers : writers)++;
  EXPECT_EQ(readers, 34);
  EXPECT_EQ(writers, 12);
  // The version limits: TCP, "VISA Move.vi", the rest.
  for (const BuiltInVIRow &r : kBuiltInVIs) {
    // The limit is exclusive: a VI saved at exactly this version is no longer converted by the
    // row. The next test checks both sides of it with "TCP Read.vi" at 0x04506016 and 0x04506017.
    const VIVersionCode want = (r.resID >= 1710 && r.resID <= 1717) ? 0x04506017
                               : r.resID == 2303                    ? 0x05004011
                                                                    : 0x04006012;
    EXPECT_EQ(r.limit, want) << r.name;
  }
  // The expected connector types of the three GPIB rows that carry one.
  std::set<std::string> typed;
  for (const BuiltInVIRow &r : kBuiltInVIs)
    if (ConstTDPtr td = BuiltInVIExpectedType(r)) {
      typed.insert(r.name);
      EXPECT_EQ(TDCode(td), kTDFunction);
      // Bits in kTDSaneTolerated are masked out; any other complaint about the descriptor fails
      // the test.
      EXPECT_EQ(CheckTDSane(td) & ~kTDSaneTolerated, 0);
    }
  EXPECT_EQ(typed, (std::set<std::string>{"Receive.vi", "Send.vi", "Trigger.vi"}));
  // Row 32 is addressed by position here and again in the next test. The name check below catches
  // a row inserted or moved ahead of it, which would otherwise compare the wrong type.
  ConstTDPtr receive = BuiltInVIExpectedType(kBuiltInVIs[32]);
  ASSERT_STREQ(kBuiltInVIs[32].name, "Receive.vi");
  EXPECT_EQ(TDCount(receive), 8);
  EXPECT_EQ(kx::TDGet16(receive + 6), 0x60);
}

// The lookups by name (any case), version and connector type.
TEST(ConversionTables, VIsConvertByNameVersionAndType) {
  // The hook is a plain function pointer, so its lambda can't capture; a static local is how it
  // reports back. It is set to 0 explicitly because a static keeps its value if the test is
  // repeated in one process.
  static int32 tableAsked;
  tableAsked = 0;
  PrimConvertHooks().findConvertedVI = [](ConstPStr, ConstTDPtr, VIVersionCode, PStr replacing, const int16 **map,
                                          int32 *len) -> Bool32 {
    ++tableAsked;
    std::memcpy(replacing, "\x07" "new.vi", 8);
    *map = nullptr;
    *len = 0;
    // The hook accepts whatever name reaches it. A case that expects no conversion must therefore
    // be refused before the hook is asked, which is why those rows also expect 0 look-ups.
    return 1;
  };
  tdtest::Bytes other = tdtest::TD("fn");
  struct Case {
    const char *name;
    ConstTDPtr type;
    VIVersionCode version;
    int32 converted, resID, cls;
    int32 asked;  // conversion-table look-ups
  } const cases[] = {
      {"TCP Read.vi", nullptr, 0x04506016, 1, 1716, kClassFunction, 0},
      {"tcp READ.VI", nullptr, 0x03000000, 1, 1716, kClassFunction, 0},
      {"TCP Read.vi", nullptr, 0x04506017, 1, 0, kClassSubVI, 1},  // not built in any more: the files decide
      {"GPIB Read.vi", nullptr, 0x04006011, 1, 1951, kClassFunction, 0},
      {"viGetAttrTmoValue", nullptr, 0x04000000, 1, 1920, kClassPropertyNode, 0},
      {"Receive.vi", BuiltInVIExpectedType(kBuiltInVIs[32]), 0x04000000, 1, 1974, kClassFunction, 0},
      {"Receive.vi", other.data(), 0x04000000, 0, 0, 0, 0},
      {"Some.vi", nullptr, 0x04000000, 1, 0, kClassSubVI, 1},
      {"TCP Read.vi", nullptr, kEngineVersion, 0, 0, 0, 0},
  };
  // Traced for "TCP Read.vi": at 0x04506016 the built-in row applies, giving 1716 without asking
  // the hook. One step later the row has expired, the hook is asked once and the answer is a
  // sub-VI with resID 0. At kEngineVersion neither source is used. "Receive.vi" with a foreign
  // type is refused outright and does not fall through to the hook.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
    tableAsked = 0;
    // resID starts at -1 so that the 0 expected for a sub-VI must have been written by the look-up
    // and can't be left over from the initialiser.
    int32 resID = -1, cls = 0, len = -1;
    const int16 *map = nullptr;
    uInt8 replacing[256];
    EXPECT_EQ(PrimFindConvertedVI(P(c.name).data(), c.type, &resID, &cls, replacing, &map, &len, c.version),
              c.converted);
    EXPECT_EQ(tableAsked, c.asked);
    if (!c.converted) continue;
    EXPECT_EQ(resID, c.resID);
    EXPECT_EQ(cls, c.cls);
  }
  // The hooks are global, so the stub must go before the last check, which relies on there being
  // no conversion files. That call also shows that each output pointer may be null.
  PrimConvertHooks() = PrimConvertNeighbours{};
  // Without conversion files a name the built-in table lacks stays.
  EXPECT_EQ(PrimFindConvertedVI(P("Some.vi").data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x04000000),
            0);
}

// A converted control file is answered in one of two forms: a class and an id with empty file
// names, or a file and its library with an empty class and id 0. The "viSource.ctl" pair brackets
// the limit: 0x04006011 converts, 0x04006012 does not.
TEST(ConversionTables, ControlFilesConvertToBuiltInControlsOrNewerFiles) {
  struct Case {
    const char *name;
    VIVersionCode version;
    int32 converted;
    const char *cls;
    int32 id;
    const char *file, *library;
  } const cases[] = {
      {"viSource.ctl", 0x04006011, 1, "String", 3200, "", ""},
      {"INSTR HANDLE CONTROL.ctl", 0x04000000, 1, "RefNum", 3409, "", ""},
      {"viErrorOut.ctl", 0x04000000, 1, "", 0, "Error Out.ctl", "errclust.kxa"},
      {"viSource.ctl", 0x04006012, 0, "", 0, "", ""},
      {"Other.ctl", 0x04000000, 0, "", 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uInt8 cls[256], file[256], lib[256];
    int32 id = -1;
    ASSERT_EQ(PrimFindConvertedCtl(P(c.name).data(), cls, &id, file, lib, c.version, nullptr), c.converted);
    if (!c.converted) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cls + 1), cls[0]), c.cls);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(file + 1), file[0]), c.file);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(lib + 1), lib[0]), c.library);
  }
}

// ---- Mutations ----

class Mutation : public testing::Test {
 protected:
  // The linker must be initialised before the publics can be added. The journal, the raised
  // failures and the hooks are global, so they are emptied here to keep one test's edits out of
  // the next one's expectations.
  void SetUp() override {
    ASSERT_EQ(InitLinker(), 0);
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
    DiagEditJournal().clear();
    PrimConvertHooks() = PrimConvertNeighbours{};
    // Copies the length byte 9 and the nine characters. The name has to equal the one the publics
    // are registered under, and the one the tests pass to AddExtern as owner.
    std::memcpy(Rec(v_.vi)->name, "\x09" "caller.vi", 10);
    // The caller's heaps are publics of the linker, owners of the externs.
    for (auto [heap, code] : {std::pair<OHeap, int32>{v_.bd, kLinkCodeBDHP}, {v_.fp, kLinkCodeFPHP}}) {
      int32 index = 0;
      EXPECT_FALSE(LinkAddPublic(reinterpret_cast<int32>(heap), P("caller.vi").data(), nullptr, code, nullptr, &index));
      ASSERT_NE(index, 0);
    }
  }
  // The publics refer to the heaps of v_, so they are removed while the linker is still running.
  // The fixture's members, v_ among them, are destroyed only after TearDown returns.
  void TearDown() override {
    PrimConvertHooks() = PrimConvertNeighbours{};
    LinkRemovePublic(P("caller.vi").data(), kLinkCodeBDHP);
    LinkRemovePublic(P("caller.vi").data(), kLinkCodeFPHP);
    ExitLinker();
    kx::SetDebugging(false);
    kx::ClearRaisedFailures();
    DiagEditJournal().clear();
  }
  // Sets the version the caller was saved with, which decides which conversion steps apply. It
  // stays set for later nodes in the same test, so set it again before testing another version.
  void Version(VIVersionCode v) { reinterpret_cast<InstrRec *>(*v_.vi)->kxVers = v; }

  // A node as an older engine saved it: a class, a resID (primitives) and
  // `terms` terminals, each with a Parameter of type `type`.
  int32 OldNode(const char *cls, int32 resID, int32 terms) {
    OHeap bd = v_.bd;
    const int32 node = paneltest::VI::New(bd, cls);
    // The list is a count word followed by one word per terminal: for two terminals 12 bytes, with
    // the terminals at offsets 4 and 8.
    int32 list = NewOHeapObj(bd, 4 + 4 * terms, kClassList);
    kx::OHeapWord(bd, list) = terms;
    for (int32 i = 0; i < terms; ++i) {
      const int32 parm = paneltest::VI::New(bd, "Parameter");
      const int32 term = paneltest::VI::New(bd, "Terminal");
      kx::ObjRec<TerminalRec>(bd, term)->owner = node;
      kx::ObjRec<TerminalRec>(bd, term)->dco = parm;
      kx::ObjRec<ParameterRec>(bd, parm)->dco.owner = term;
      kx::OHeapWord(bd, list + 4 + 4 * i) = term;
    }
    kx::OHeapWord(bd, node + 8) = list;
    const Rect b{100, 100, 132, 132};
    std::memcpy(*bd + node + 16, &b, sizeof b);
    // A resID of 0 means the class has no such field to fill, as for the "SubVI" nodes, so nothing
    // is written.
    if (resID) kx::ObjRec<FunctionRec>(bd, node)->resID = static_cast<int16>(resID);
    return node;
  }
  // A wire from a source terminal whose controller has the type, to a
  // terminal of a node.
  int32 Wire(int32 node, int32 n, const char *sourceType) {
    OHeap bd = v_.bd;
    const int32 dco = paneltest::VI::New(bd, "BlockDiagDataController");
    kx::ObjRec<DataControllerRec>(bd, dco)->typeDesc = TMAddTypeDesc(bd, tdtest::TD(sourceType).data());
    const int32 src = paneltest::VI::New(bd, "Terminal");
    kx::ObjRec<TerminalRec>(bd, src)->dco = dco;
    const int32 wire = paneltest::VI::New(bd, "Signal");
    // There is room for the count and two entries, but the count starts at 0 because ObjListInsert
    // does the counting. The list goes in by address and may come back changed, so it is stored in
    // the wire only after both inserts.
    int32 list = NewOHeapObj(bd, 12, kClassList);
    kx::OHeapWord(bd, list) = 0;
    const int32 to = NodeTerm(bd, node, n);
    // The source is entry 0 and the node's terminal entry 1. These checks are EXPECTs because a
    // helper that returns a value can't use ASSERT.
    EXPECT_EQ(ObjListInsert(bd, &list, src, 0), 0);
    EXPECT_EQ(ObjListInsert(bd, &list, to, 1), 0);
    kx::OHeapWord(bd, wire + 8) = list;
    // Both ends must name the wire as well as being listed in it; the tests later follow a wire
    // from its terminal with TermWire.
    kx::ObjRec<TerminalRec>(bd, src)->ownerSig = wire;
    kx::ObjRec<TerminalRec>(bd, to)->ownerSig = wire;
    return wire;
  }
  std::vector<DiagEditKind> Kinds() const {
    std::vector<DiagEditKind> k;
    for (const DiagEdit &e : DiagEditJournal()) k.push_back(e.kind);
    return k;
  }
  // Gives null when no edit of that kind was made. The result points into the journal, so it must
  // not be used after the next clear.
  const DiagEdit *First(DiagEditKind kind) const {
    for (const DiagEdit &e : DiagEditJournal())
      if (e.kind == kind) return &e;
    return nullptr;
  }
  paneltest::VI v_;
};

TEST_F(Mutation, CloseFromTheOldestFilesIsMappedAndLogged) {
  Version(0x03202000);
  const int32 old = OldNode("Function", 1405, 2);
  const int32 errWire = Wire(old, 0, "i16"), pathWire = Wire(old, 1, "r2");
  // The old terminals are looked up before the mutation, because the node that lists them is
  // removed by it.
  const int32 oldErr = NodeTerm(v_.bd, old, 0), oldRef = NodeTerm(v_.bd, old, 1);
  EXPECT_EQ(MutatePrim(v_.bd, old), 0x8000);
  EXPECT_TRUE(DebugLine("mutate prim w/ resID = 1405"));
  // An ASSERT, since the checks below index the journal by position. The old node is removed last,
  // after its wires have been moved off its terminals.
  ASSERT_EQ(Kinds(), (std::vector<DiagEditKind>{kEditNewNode, kEditUnbundleAtSource, kEditMoveWire, kEditRemoveNode}));
  const DiagEdit &made = DiagEditJournal()[0];
  EXPECT_EQ(made.b, 1405);
  const int32 fresh = made.a;
  EXPECT_EQ(NodeTermCount(v_.bd, fresh), 4);
  // u0: the old error code now comes from the new error cluster (terminal 0).
  EXPECT_EQ(DiagEditJournal()[1].a, oldErr);
  EXPECT_EQ(DiagEditJournal()[1].b, NodeTerm(v_.bd, fresh, 0));
  EXPECT_EQ(DiagEditJournal()[1].c, errWire);
  // x, x, 1: the refnum's wire reaches terminal 3; 1 and 2 stay unwired.
  EXPECT_EQ(DiagEditJournal()[2].a, oldRef);
  EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, fresh, 3)), pathWire);
  EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, fresh, 1)), 0);
  EXPECT_EQ(DiagEditJournal()[3].a, old);
  EXPECT_EQ(Asserts(), 0);

  // Saved one step later: nothing happens.
  kx::ClearRaisedFailures();
  DiagEditJournal().clear();
  // The limit for this step lies between 0x03202000 and 0x03202001: the same node one version
  // later returns 0 and leaves neither an edit nor a log line.
  Version(0x03202001);
  const int32 later = OldNode("Function", 1405, 2);
  EXPECT_EQ(MutatePrim(v_.bd, later), 0);
  EXPECT_TRUE(DiagEditJournal().empty());
  EXPECT_FALSE(DebugLine("mutate prim"));
}

// The map is checked against the old node before anything is edited. With one terminal only index
// 0 exists, so the step is abandoned whole: result 0 and an empty journal, with no half-converted
// node left in the diagram.
TEST_F(Mutation, AMapNamingAMissingOldTerminalLeavesTheNode) {
  Version(0x03202000);
  const int32 old = OldNode("Function", 1405, 1);  // the map names old terminal 1
  EXPECT_EQ(MutatePrim(v_.bd, old), 0);
  EXPECT_TRUE(DiagEditJournal().empty());
  EXPECT_EQ(OHeapObjClass(v_.bd, old), kClassFunction);
}

// An enumeration feeding "OPEN" in a VI of 4.0.6 or before gets the
// unsigned conversion of its size inserted before the terminal.
TEST_F(Mutation, AnEnumFeedingOpenGetsAConversionNode) {
  struct Case {
    VIVersionCode version;
    const char *enumType;
    int32 conversion;  // 0: none
  } const cases[] = {
      {0x04006010, "e16(\"a\",\"b\")", 1144},
      {0x04006010, "e8(\"a\")", 1143},
      {0x04006011, "e32(\"a\")", 1145},
      {0x04006010, "u16", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.enumType);
    DiagEditJournal().clear();
    Version(c.version);
    const int32 open = PrimNewNode(v_.bd, 1403, {200, 200});
    const int32 wire = Wire(open, 1, c.enumType);
    // The node is recreated for each of these versions, even when no conversion is needed. The
    // "u16" row shows this: 0x8000 is returned, no conversion is inserted and the wire stays on
    // terminal 1 of the new node.
    EXPECT_EQ(MutatePrim(v_.bd, open), 0x8000);
    const DiagEdit *keep = First(kEditReplaceKeepWires);
    ASSERT_NE(keep, nullptr);
    const int32 fresh = keep->b;
    EXPECT_EQ(kx::ObjRec<FunctionRec>(v_.bd, fresh)->resID, 1403);
    const DiagEdit *ins = First(kEditInsertConversion);
    if (!c.conversion) {
      EXPECT_EQ(ins, nullptr);
      EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, fresh, 1)), wire);
      continue;
    }
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->a, fresh);
    EXPECT_EQ(ins->b, 1);
    EXPECT_EQ(ins->value, c.conversion);
    EXPECT_EQ(kx::ObjRec<FunctionRec>(v_.bd, ins->c)->resID, c.conversion);
    // The enum's wire now feeds the conversion, 16 pixels to the left.
    EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, ins->c, 1)), wire);
    const Point hot = TermHotSpot(v_.bd, NodeTerm(v_.bd, fresh, 1));
    EXPECT_EQ(NodeCentre(v_.bd, ins->c).h, hot.h - 16);
  }
  // From 4.0.6.0.12 on "OPEN" is left alone.
  DiagEditJournal().clear();
  Version(0x04006012);
  EXPECT_EQ(MutatePrim(v_.bd, PrimNewNode(v_.bd, 1403, {200, 200})), 0);
  EXPECT_TRUE(DiagEditJournal().empty());
  EXPECT_EQ(Asserts(), 0);
}

// Most rows come in pairs around a limit, such as 1108 at 0x04502022 and 0x04502023. A result of 0
// means the node stays, perhaps with a flag set; 0x8000 means it was replaced. 1050 is the
// control: even a very old version leaves it untouched.
TEST_F(Mutation, OtherStepsFlagRecreateOrMapByVersion) {
  struct Case {
    int32 resID;
    VIVersionCode version;
    int32 terms, result;
    int32 flags;  // set on the node that stays
  } const cases[] = {
      {1108, 0x04502022, 3, 0, 0x80000}, {1108, 0x04502023, 3, 0, 0},      {1160, 0x04501000, 3, 0, 0x400000},
      {1303, 0x04006011, 1, 0x8000, 0},  {1303, 0x04006012, 1, 0, 0},      {1712, 0x05006008, 7, 0x8000, 0},
      {1943, 0x04006001, 10, 0x8000, 0}, {1993, 0x05004010, 5, 0x8000, 0}, {8010, 0x04502053, 7, 0x8000, 0},
      {8010, 0x05006026, 7, 0x8000, 0},  {8010, 0x05006027, 7, 0, 0},      {1050, 0x03000000, 3, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.resID) + " " + std::to_string(c.version));
    DiagEditJournal().clear();
    Version(c.version);
    const int32 old = OldNode("Function", c.resID, c.terms);
    EXPECT_EQ(MutatePrim(v_.bd, old), c.result);
    // The flags are read only if the node stayed. After a replacement the old offset no longer
    // names a live node.
    if (!c.result) {
      EXPECT_EQ(kx::ObjRec<FunctionRec>(v_.bd, old)->flags, c.flags);
    }
  }
  // "VWE" gets a constant for its terminal 6; "VLOK" moves 0..4 to 0,2,4,6,7.
  DiagEditJournal().clear();
  Version(0x05004010);
  const int32 lock = OldNode("Function", 1993, 5);
  // Old terminal 3 is chosen because its number changes: the map 0,2,4,6,7 sends it to 6, so a
  // wire copied by position would fail the check.
  const int32 w3 = Wire(lock, 3, "i32");
  ASSERT_EQ(MutatePrim(v_.bd, lock), 0x8000);
  EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, First(kEditNewNode)->a, 6)), w3);
  DiagEditJournal().clear();
  Version(0x04006001);
  ASSERT_EQ(MutatePrim(v_.bd, OldNode("Function", 1943, 10)), 0x8000);
  ASSERT_NE(First(kEditCreateFromTerm), nullptr);
  EXPECT_EQ(First(kEditCreateFromTerm)->b, 6);
  EXPECT_EQ(First(kEditCreateFromTerm)->c, 0);
}

// Sub-VI calls of library VIs that became primitives or property nodes.
TEST_F(Mutation, SubVICallsBecomePrimitivesOrPropertyNodes) {
  // The node itself holds no VI name. The extern ties it to the called file, with "caller.vi" as
  // owner, and that is where the conversion finds the name to look up.
  auto subVI = [&](const char *name, int32 terms) {
    const int32 node = OldNode("SubVI", 0, terms);
    EXPECT_EQ(AddExtern(reinterpret_cast<int32>(v_.bd), node, P("caller.vi").data(), kLinkCodeBDHP, P(name).data(),
                        nullptr, kLinkCodeKXIN, nullptr, nullptr),
              0);
    return node;
  };
  // "TCP Read.vi" from a VI saved below 4.5.0.6.17: primitive 1716.
  Version(0x04506016);
  int32 node = subVI("TCP Read.vi", 12);
  // Entry 4 of the map is 8, so new terminal 4 takes over what was wired to old terminal 8.
  const int32 wire = Wire(node, 8, "s");
  EXPECT_TRUE(SubVIConvertsToBuiltIn(v_.bd, node));
  EXPECT_EQ(MutateSubVIToPrim(v_.bd, node), 0x8000);
  ASSERT_NE(First(kEditNewNode), nullptr);
  const int32 prim = First(kEditNewNode)->a;
  EXPECT_EQ(kx::ObjRec<FunctionRec>(v_.bd, prim)->resID, 1716);
  EXPECT_EQ(TermWire(v_.bd, NodeTerm(v_.bd, prim, 4)), wire);  // map 0,2,3,x,8,...
  // From 4.5.0.6.17 it stays a sub-VI call.
  DiagEditJournal().clear();
  // The same node at the limit itself. No findConvertedVI hook is installed at this point, so once
  // the built-in row has expired nothing else can convert the call.
  Version(0x04506017);
  node = subVI("TCP Read.vi", 12);
  EXPECT_FALSE(SubVIConvertsToBuiltIn(v_.bd, node));
  EXPECT_EQ(MutateSubVIToPrim(v_.bd, node), 0);
  EXPECT_TRUE(DiagEditJournal().empty());
  // "Receive.vi" with a connector type of its own stays, without the files.
  static int32 asked;
  asked = 0;
  PrimConvertHooks().findConvertedVI = [](ConstPStr, ConstTDPtr, VIVersionCode, PStr, const int16 **, int32 *) -> Bool32 {
    ++asked;
    return 0;
  };
  Version(0x04000000);
  node = subVI("Receive.vi", 9);
  // Gives the call a connector type that differs from the one the "Receive.vi" row expects. The
  // version alone would allow the conversion, so the type is what refuses it, and the hook must
  // not be asked either.
  kx::OHeapWord(v_.bd, node + 40) = TMAddTypeDesc(v_.bd, tdtest::TD("fn").data());
  EXPECT_EQ(MutateSubVIToPrim(v_.bd, node), 0);
  EXPECT_EQ(asked, 0);
  // An attribute reader becomes a property node of one item.
  static std::vector<uInt32> infos;
  infos.clear();
  // Records each attribute id it is asked for and reports it as known, so the test can tell that
  // the item's id was looked up exactly once.
  PrimConvertHooks().attributeInfo = [](uInt32 id) -> Bool32 {
    infos.push_back(id);
    return 1;
  };
  DiagEditJournal().clear();
  node = subVI("viGetAttrTmoValue", 7);
  EXPECT_EQ(MutateSubVIToPrim(v_.bd, node), 0x8080);
  ASSERT_NE(First(kEditNewNode), nullptr);
  EXPECT_EQ(First(kEditNewNode)->c, kClassPropertyNode);
  const DiagEdit *item = First(kEditPropertyItem);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->b, 0);
  EXPECT_EQ(item->c, 1);  // bit 15: item flag 0 set
  EXPECT_EQ(uInt32(item->value), 0x3FFF001Au);
  EXPECT_EQ(infos, std::vector<uInt32>{0x3FFF001A});
  // Without object-manager information the item is left as it is.
  PrimConvertHooks().attributeInfo = nullptr;
  DiagEditJournal().clear();
  node = subVI("viSetAttrTmoValue", 7);
  EXPECT_EQ(MutateSubVIToPrim(v_.bd, node), 0x8080);
  EXPECT_EQ(First(kEditPropertyItem), nullptr);
  EXPECT_TRUE(DebugLine("MutateVIToProp: no obj info?"));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Mutation, ControlsOfReplacedFilesBecomeBuiltInControlsOrNewerFiles) {
  Version(0x04000000);
  auto control = [&](const char *file) {
    const int32 ctl = paneltest::VI::New(v_.fp, "String");
    kx::PartHdr(v_.fp, ctl)->bounds = {10, 20, 30, 60};
    // Sets bit 17 (0x20000) in the old control's first word, so that the check on the file-made
    // control below has something to find carried over.
    kx::OHeapWord(v_.fp, ctl) = 0x20000;
    EXPECT_EQ(AddExtern(reinterpret_cast<int32>(v_.fp), ctl, P("caller.vi").data(), kLinkCodeFPHP, P(file).data(),
                        nullptr, kLinkCodeKXCC, nullptr, nullptr),
              0);
    return ctl;
  };
  int32 ctl = control("viHandleIn.ctl");
  EXPECT_TRUE(CtlConvertsToBuiltIn(v_.fp, ctl));
  const int32 made = MutateCtl(v_.fp, ctl);
  ASSERT_NE(made, 0);
  EXPECT_EQ(OHeapObjClass(v_.fp, made), kClassRefNum);
  ASSERT_EQ(Kinds(), (std::vector<DiagEditKind>{kEditCreateAtPoint, kEditReplaceControl}));
  EXPECT_EQ(DiagEditJournal()[0].b, 3409);
  EXPECT_EQ(kx::PartHdr(v_.fp, made)->bounds.top, 20 - 8);
  // A file-made control keeps flag 17 and clears its adoption reference.
  static std::string asked;
  // Stands in for loading a control from a file. The library comes before the file in the
  // arguments, and the recorded "library/file" text would show the two swapped.
  PrimConvertHooks().controlFromFile = [](OHeap heap, ConstPStr library, ConstPStr file, Point) -> int32 {
    asked = std::string(reinterpret_cast<const char *>(library + 1), library[0]) + "/" +
            std::string(reinterpret_cast<const char *>(file + 1), file[0]);
    return paneltest::VI::New(heap, "Cluster");
  };
  DiagEditJournal().clear();
  ctl = control("Instr Error In Cluster.ctl");
  const int32 fromFile = MutateCtl(v_.fp, ctl);
  ASSERT_NE(fromFile, 0);
  EXPECT_EQ(asked, "errclust.kxa/Error In.ctl");
  EXPECT_EQ(kx::OHeapWord(v_.fp, fromFile) & 0x20000, 0x20000);
  // No kEditCreateAtPoint here, unlike the built-in case above: the hook supplied the control, so
  // only the replacement and the cleared adoption reference are journalled.
  EXPECT_EQ(Kinds(), (std::vector<DiagEditKind>{kEditReplaceControl, kEditAdoptCleared}));
  // A control of a file that is not replaced stays.
  EXPECT_EQ(MutateCtl(v_.fp, control("Mine.ctl")), 0);
}

}  // namespace
