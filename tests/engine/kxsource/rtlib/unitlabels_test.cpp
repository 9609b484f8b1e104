// Unit labels of panel objects: the unit a control or a graph's scale shows,
// conversions for display, and the copy of the last edited label text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdataspace.h"
#include "mgerrors.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxrunctl.h"
#include "kxunits.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "kxunitdialog.h"
#include "kxpolyunits.h"
#include "primdefs.h"
#include "kxunitlabels.h"
#include "winserver.h"

namespace {

// Checks how a unit label's text becomes a conversion, a new type or new scale limits for the
// control or graph that owns it. Panel builds objects in a VI's heap and gives labels their text;
// ScaledPanel adds a data space with one scale record and installs hooks that count undo backups
// and record modification codes. The hooks, the counters and the last edited label text are shared
// by the whole program, so ScaledPanel's destructor puts back the hooks and forgets the text for
// the next test. The last two tests cover polymorphic units of a sub-VI node and the unit dialog.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using paneltest::VI;

// A float64 descriptor in m s^-1.
tdtest::Bytes Speed() { return {14, 0, 0x1A, 0, 2, 0, 2, 0, 0xFF, 0xFF, 3, 0, 1, 0}; }

struct Panel {
  VI vi;
  partfake::Texts texts;
  // The order tells apart labels that have the same part ID under one owner, such as two labels of
  // one graph. The returned object can be given another text later.
  int32 Label(int32 owner, int32 id, const std::string &text, int32 order = 0) {
    const int32 label = VI::New(vi.fp, "Label");
    VI::AddPart(vi.fp, owner, label, id, order);
    texts.Give(vi.fp, label, text);
    return label;
  }
};

TEST(UnitLabels, ControlsAndGraphScales) {
  Panel p;
  tdtest::Bytes speed = Speed();
  const TypeID withUnit = TMAddTypeDesc(p.vi.fp, speed.data()), plain = p.vi.Type("f64");
  const int32 numeric = p.vi.Control("Numeric", withUnit);
  // Starting values that the conversion would not give, so outputs left unwritten show.
  float64 offset = -1, factor = -1;
  int16 code = 0;
  int32 flags = -1;
  // No unit label yet.
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 0);
  const int32 label = p.Label(numeric, kPartUnitLabel, "km/h");
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 1);
  // The factor leads from the label's unit to the base units: 1 km/h is 1000 m in 3600 s.
  EXPECT_DOUBLE_EQ(factor, 1000.0 / 3600);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(code, 0x1A);
  const double shown = 36;
  double out = 0;
  // With 1 a shown value is converted to base units, 36 km/h to 10 m/s; with 0 it goes back, and
  // the same variable may be input and output.
  ASSERT_EQ(UnitConvertForDisplay(p.vi.fp, numeric, &shown, 1, &out), 1);
  EXPECT_DOUBLE_EQ(out, 10);
  ASSERT_EQ(UnitConvertForDisplay(p.vi.fp, numeric, &out, 0, &out), 1);
  EXPECT_DOUBLE_EQ(out, 36);

  // A label of another dimension, or one that does not parse, is no unit.
  for (const char *text : {"kg", "km/", "xyz", "* 2 m/s"}) {
    p.texts.Give(p.vi.fp, label, text);
    EXPECT_EQ(GetUnitLabelConv(p.vi.fp, numeric, &offset, &factor, &code, &flags), 0) << text;
  }
  // A control without a unit has none to show.
  const int32 unitless = p.vi.Control("Numeric", plain);
  p.Label(unitless, kPartUnitLabel, "m");
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, unitless, &offset, &factor, &code, &flags), 0);

  // A graph's y scale takes the graph's y unit label, as float64.
  const int32 graph = p.vi.Control("Graph/Chart", plain);
  // The scale checks below mean something only if the owner really is of the graph class.
  ASSERT_EQ(OHeapObjClass(p.vi.fp, graph), kClassGraphChart);
  const int32 yScale = VI::New(p.vi.fp, "Linear Scale");
  // The scale has order 1 and so pairs with the label of order 1, "degF", although the label "K"
  // hangs on the same graph.
  VI::AddPart(p.vi.fp, graph, yScale, 19, 1);
  p.Label(graph, 72, "degF", 1);
  p.Label(graph, 72, "K", 0);
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, yScale, &offset, &factor, &code, &flags), 1);
  // The offset is added before the factor is applied: (32 + 459.67) * 5 / 9 is 273.15 K.
  EXPECT_NEAR(offset, 459.67, 1e-9);
  EXPECT_EQ(code, 0x0A);
  // The x scale has no label of its own.
  const int32 xScale = VI::New(p.vi.fp, "Linear Scale");
  VI::AddPart(p.vi.fp, graph, xScale, 18, 0);
  EXPECT_EQ(GetUnitLabelConv(p.vi.fp, xScale, &offset, &factor, &code, &flags), 0);
  // A control's scale uses the control.
  const int32 scale = VI::New(p.vi.fp, "Linear Scale");
  VI::AddPart(p.vi.fp, numeric, scale, kPartScale);
  // Reuses the numeric's label, which still holds the last text that was refused.
  p.texts.Give(p.vi.fp, label, "mi/h");
  ASSERT_EQ(GetUnitLabelConv(p.vi.fp, scale, &offset, &factor, &code, &flags), 1);
  EXPECT_NEAR(factor, 1609.344 / 3600, 1e-12);
}

TEST(UnitLabels, ParseMarksErrorsAndMakesTypes) {
  Panel p;
  const int32 numeric = p.vi.Control("Numeric", p.vi.Type("f64"));
  const int32 label = p.Label(numeric, kPartUnitLabel, "km/h^");
  float64 offset = -1, factor = -1;
  // A power sign with no exponent stops the parse: the result is 0, a "?" is put into the label at
  // the end, and the factor is cleared.
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, label, 0, &offset, &factor, nullptr, nullptr), 0);
  EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), "km/h^?");
  EXPECT_EQ(factor, 0);
  // Corrected, the mark goes.
  p.texts.Give(p.vi.fp, label, "km/h?");
  tdtest::Bytes speed = Speed();
  // With a descriptor given, the text must also have its dimension. The km/h label fits, while
  // "kg", passed as plain text with no label, does not.
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, label, 0, &offset, &factor, speed.data(), nullptr), 1);
  EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), "km/h");
  EXPECT_DOUBLE_EQ(factor, 1000.0 / 3600);
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, 0, 0, &offset, &factor, speed.data(), "kg"), 0);
  // A numeric code gives a new type with the unit, or none for no unit.
  const TypeID id = ParseUnitLabel(p.vi.fp, 0, 0x0A, nullptr, nullptr, nullptr, "m/s");
  ASSERT_NE(id, 0);
  ConstTDPtr made = TMGetTypeDesc(p.vi.fp, id);
  EXPECT_EQ(TDCode(made), 0x1A);
  // The unit part of a descriptor begins at byte 4, after its header.
  EXPECT_TRUE(UnitVectorsEqual(made + 4, speed.data() + 4));
  // "-" stands for no unit, so no type is made.
  EXPECT_EQ(ParseUnitLabel(p.vi.fp, 0, 0x0A, nullptr, nullptr, nullptr, "-"), 0);
}

TEST(UnitLabels, LastEditedLabelText) {
  Panel p;
  const int32 graph = p.vi.Control("Graph/Chart", p.vi.Type("f64"));
  const int32 a = p.Label(graph, 72, "V", 1), empty = p.Label(graph, 71, "");
  std::string text;
  // The saved text outlives a test, so this holds only because tests that save one also forget it.
  EXPECT_FALSE(LastUnitLabel(72, 1, &text));
  SaveLastUnitLabel(p.vi.fp, a);
  ASSERT_TRUE(LastUnitLabel(72, 1, &text));
  EXPECT_EQ(text, "V");
  // The copy is found by part ID and order together, so the same ID with order 0 finds nothing.
  EXPECT_FALSE(LastUnitLabel(72, 0, &text));
  SaveLastUnitLabel(p.vi.fp, empty);  // an empty text keeps the copy
  EXPECT_TRUE(LastUnitLabel(72, 1, &text));
  ForgetLastUnitLabel();
  EXPECT_FALSE(LastUnitLabel(72, 1, &text));
}


// ---- Re-typing for a unit label, the scale, the sub-VI node, the dialog ----

// A panel whose controls have scales with data in a data space of their own.
struct ScaledPanel : Panel {
  // The data space comes first and the scale record after it on an 8-byte boundary; the 64 spare
  // bytes leave room for that rounding.
  std::vector<uInt8> block = std::vector<uInt8>(sizeof(DataSpace) + sizeof(ScaleUnitData) + 64);
  // Static because the hooks capture nothing and cannot reach one panel's members.
  static inline int32 backups = 0;
  static inline std::vector<uInt32> mods;
  ScaledPanel() {
    ExecAttachFPHeap(DS(), vi.fp, 0);
    // Must give the same offset as Data does, or the code under test and the checks would look at
    // different records.
    ObjDataHooks().scaleDSOffset = [](OHeap, int32) { return int32(sizeof(DataSpace) + 8) & ~7; };
    ObjDataHooks().undoBackupData = [](OHeap, int32) -> MgErr { return ++backups, mgNoErr; };
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { mods.push_back(code); };
    // The counters outlive a panel, so each new one starts them again.
    backups = 0;
    mods.clear();
  }
  // Runs while the base's VI still exists, so the heap can be detached from the block before the
  // block is freed.
  ~ScaledPanel() {
    ExecAttachFPHeap(DS(), nullptr, 0);
    ObjDataHooks() = ObjDataNeighbours{};
    ObjEditHooks().viDocMod = nullptr;
    UnitNeighbourHooks() = UnitNeighbours{};
    ForgetLastUnitLabel();
  }
  DataSpace *DS() { return reinterpret_cast<DataSpace *>(block.data()); }
  ScaleUnitData &Data() {
    return *reinterpret_cast<ScaleUnitData *>(block.data() + ((sizeof(DataSpace) + 8) & ~size_t(7)));
  }
  // Each call resets the one record this panel has, so set special values such as the mode after
  // it and use one scaled control per panel.
  int32 Scaled(TypeID type) {
    const int32 c = vi.Control("Numeric", type);
    VI::AddPart(vi.fp, c, VI::New(vi.fp, "Linear Scale"), kPartScale);
    // Limits 0 and 10, increment 1, further values 2 and 4, multiplier 1, offset 0; the last value
    // is the mode.
    Data() = ScaleUnitData{0, 10, 1, {2, 4}, 1, 0, {}, {}, 0};
    return c;
  }
};

TEST(UnitLabels, RescaleForUnitLabelTable) {
  // Scale values are kept in base units, so typing "km" turns a maximum of 10 into 10000 and sets
  // the multiplier to 0.001. An old "km" is divided out first, giving 0.01. Mode 1 leaves the two
  // further values alone. With "degF" the limits and the increment take the offset as well, (0 +
  // 459.67) * 5 / 9 for the minimum, while the further values take only the factor, 2 * 5 / 9.
  // Replacing one unit by another backs up twice.
  const struct {
    const char *newText, *oldText;
    int16 mode;
    ScaleUnitData after;
    int32 backups;
  } cases[] = {
      {"km", nullptr, 0, {0, 10000, 1000, {2000, 4000}, 0.001, 0, {}, {}, 0}, 1},
      {"km", nullptr, 1, {0, 10000, 1000, {2, 4}, 0.001, 0, {}, {}, 1}, 1},
      {nullptr, "km", 0, {0, 0.01, 0.001, {0.002, 0.004}, 1, 0, {}, {}, 0}, 1},
      {"m", "km", 0, {0, 0.01, 0.001, {0.002, 0.004}, 1000, 0, {}, {}, 0}, 2},
      {"degF", nullptr, 0, {459.67 * 5 / 9, 469.67 * 5 / 9, 460.67 * 5 / 9, {10.0 / 9, 20.0 / 9}, 1.8, -459.67, {}, {}, 0}, 1},
      {"m/", nullptr, 0, {0, 10, 1, {2, 4}, 1, 0, {}, {}, 0}, 1},  // "m/" is m: factor 1
      {"xyz", nullptr, 0, {0, 10, 1, {2, 4}, 1, 0, {}, {}, 0}, 0},  // no factor: left alone
  };
  for (const auto &c : cases) {
    ScaledPanel p;
    const int32 numeric = p.Scaled(p.vi.Type("f64"));
    p.Data().mode = c.mode;
    // Builds a long string by hand: a count of 4 bytes and then the characters, with no ending
    // zero. A null text gives a null handle, meaning no label text.
    auto text = [](const char *t) -> LStrHandle {
      if (!t) return nullptr;
      auto h = reinterpret_cast<LStrHandle>(AZNewHandle(int32(4 + std::strlen(t))));
      (*h)->cnt = int32(std::strlen(t));
      std::memcpy((*h)->str, t, std::strlen(t));
      return h;
    };
    LStrHandle n = text(c.newText), o = text(c.oldText);
    // The result is the same in every case, even for "xyz", where nothing is rescaled; only the
    // backup count and the values show the difference.
    EXPECT_EQ(RescaleForUnitLabel(p.vi.fp, numeric, n, o), 0x10000);
    for (LStrHandle h : {n, o})
      if (h) AZDisposeHandle(reinterpret_cast<UHandle>(h));
    const ScaleUnitData &d = p.Data();
    const std::string what = std::string(c.newText ? c.newText : "-") + " from " + (c.oldText ? c.oldText : "-");
    EXPECT_NEAR(d.minimum, c.after.minimum, 1e-9) << what;
    EXPECT_NEAR(d.maximum, c.after.maximum, 1e-9) << what;
    EXPECT_NEAR(d.increment, c.after.increment, 1e-9) << what;
    EXPECT_NEAR(d.further[0], c.after.further[0], 1e-9) << what;
    EXPECT_NEAR(d.further[1], c.after.further[1], 1e-9) << what;
    EXPECT_NEAR(d.multiplier, c.after.multiplier, 1e-12) << what;
    EXPECT_NEAR(d.offset, c.after.offset, 1e-9) << what;
    EXPECT_EQ(ScaledPanel::backups, c.backups) << what;
  }
}

TEST(UnitLabels, ApplyUnitLabelRetypesOrRescales) {
  // A label emptied away is invalidated and disposed of: the label class's
  // methods of a running engine, here doing nothing.
  ObjSetNullMethod(kClassLabel, kMsgInval);
  ObjSetNullMethod(kClassLabel, kMsgDispose);
  // The method table is shared by all tests, so the destructor takes the null methods out again
  // however the test is left.
  struct Restore {
    ~Restore() {
      ObjSetMethodAny(kClassLabel, kMsgInval, nullptr);
      ObjSetMethodAny(kClassLabel, kMsgDispose, nullptr);
    }
  } restore;
  tdtest::Bytes speed = Speed();
  const struct {
    const char *what, *type, *label;
    int32 result;
    int32 code;       // the control's numeric code after
    const char *unit;  // its unit after ("" none)
    const char *labelAfter;
  } cases[] = {
      {"a unit on a plain number", "f64", "m/s", 0x90000, 0x1A, "s^-1 m", "m/s"},
      {"an integer becomes floating", "i32", "kg", 0x90000, 0x1A, "kg", "kg"},
      {"same dimension", "speed", "km/h", 0x10000, 0x1A, "s^-1 m", "km/h"},
      {"unit removed", "speed", "   ", 0x90000, 0x0A, "", nullptr},
      {"a parse error takes the invalid unit", "f64", "km/h^", 0x90000, 0x1A, "??", "km/h^?"},
  };
  for (const auto &c : cases) {
    ScaledPanel p;
    const TypeID type = std::string(c.type) == "speed" ? TMAddTypeDesc(p.vi.fp, speed.data()) : p.vi.Type(c.type);
    const int32 numeric = p.Scaled(type);
    const int32 label = p.Label(numeric, kPartUnitLabel, c.label);
    // The beep count runs on through the whole program, so only the difference is checked.
    const int beeps = kxplat::BeepCount();
    EXPECT_EQ(ApplyUnitLabel(p.vi.fp, numeric), c.result) << c.what;
    // Read after the call, because a control given a new type refers to it by another ID.
    const int32 now = kx::ObjRec<DataDisplayObjectRec>(p.vi.fp, numeric)->typeDesc;
    ConstTDPtr td = TMGetTypeDesc(p.vi.fp, now);
    EXPECT_EQ(TDCode(td), c.code) << c.what;
    // The control's data controller follows; another control of the same
    // type (sharing its type ID) keeps its own.
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(p.vi.fp, kx::PartHdr(p.vi.fp, numeric)->owner)->typeDesc, now);
    EXPECT_EQ(TDCode(TMGetTypeDesc(p.vi.fp, type)), std::string(c.type) == "speed" ? 0x1A : std::string(c.type) == "i32" ? 0x03 : 0x0A)
        << c.what;
    if (*c.unit) {
      char text[128];
      UnitsToString(td + 4, text);
      EXPECT_STREQ(text, c.unit) << c.what;
    }
    if (c.labelAfter) {
      EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), c.labelAfter) << c.what;
    } else {
      EXPECT_EQ(ObjFindPart(p.vi.fp, numeric, kPartUnitLabel, 0), 0) << c.what << ": the empty label goes";
    }
    EXPECT_EQ(kxplat::BeepCount() - beeps, std::string(c.label) == "km/h^" ? 1 : 0) << c.what;
    // A change of type reports one modification of the VI; rescaling alone reports none.
    EXPECT_EQ(ScaledPanel::mods, c.result == 0x90000 ? std::vector<uInt32>{0x80000010u} : std::vector<uInt32>{})
        << c.what;
    if (std::string(c.what) == "same dimension") {
      // From m/s to the shown km/h: 3600 / 1000.
      EXPECT_NEAR(p.Data().multiplier, 3.6, 1e-12);
    }
  }
  // While the panel may not change types, the label goes back to the unit.
  ScaledPanel p;
  const TypeID type = TMAddTypeDesc(p.vi.fp, speed.data());
  const int32 numeric = p.Scaled(type);
  const int32 label = p.Label(numeric, kPartUnitLabel, "kg");
  // Marks the label as edited, so that the later check can see the refused change clear the flag.
  kx::PartHdr(p.vi.fp, label)->flags |= kTextFlagChanged;
  UnitNeighbourHooks().panelMayChangeTypes = [](UHandle) -> Bool32 { return 0; };
  EXPECT_EQ(ApplyUnitLabel(p.vi.fp, numeric), 0);
  EXPECT_EQ(TDCode(TMGetTypeDesc(p.vi.fp, type)), 0x1A);
  char shown[128];
  // The expected text comes from the same unit bytes, so the test does not fix how the unit is
  // spelled.
  UnitDisplayText(speed.data() + 4, shown);
  EXPECT_EQ(partfake::Texts::Of(p.vi.fp, label), shown);
  EXPECT_EQ(kx::PartHdr(p.vi.fp, label)->flags & kTextFlagChanged, 0);
  // A cluster of numerics gets the unit on every element, a single
  // precision control keeps its precision, and the saved old text is
  // rescaled from.
  UnitNeighbourHooks() = UnitNeighbours{};
  // The first panel still exists, so this one takes over the shared hooks and starts the counters
  // again.
  ScaledPanel q;
  const TypeID clu = q.vi.Type("{f32,i16}");
  const int32 both = q.Scaled(clu);
  const int32 l2 = q.Label(both, kPartUnitLabel, "cm");
  // Saves "cm" before the label changes to "m"; without the saved text the old factor would be
  // unknown.
  SaveLastUnitLabel(q.vi.fp, l2);
  q.texts.Give(q.vi.fp, l2, "m");
  EXPECT_EQ(ApplyUnitLabel(q.vi.fp, both), 0x90000);
  ConstTDPtr c = TMGetTypeDesc(q.vi.fp, kx::ObjRec<DataDisplayObjectRec>(q.vi.fp, both)->typeDesc);
  // Each element keeps its own course: the f32 becomes 0x19, the i16 becomes 0x1A.
  EXPECT_EQ(TDCode(TDElem(c, 0)), 0x19);
  EXPECT_EQ(TDCode(TDElem(c, 1)), 0x1A);
  EXPECT_NEAR(q.Data().maximum, 1000, 1e-9) << "10 divided by the old factor 0.01, times the new one";
  EXPECT_NEAR(q.Data().multiplier, 0.01, 1e-12);
}

TEST(UnitLabels, ResolvePolyUnitsOfASubVINode) {
  // A node with two inputs (formal units fa and fb, wired with a and b) and
  // one output.
  const struct {
    // Formal units of the inputs are solved against the wired ones: $1 = m and $2 = s turn "$1
    // $2^-1" into metres per second. One variable wired to both m and s contradicts itself, and
    // "$1^2" against m would need half a power; both mark two terminals broken and leave the
    // output as it was. An unknown that the wires do not settle stays in the result without an
    // error.
    const char *fa, *fb, *a, *b, *out;
    int32 result;
    const char *resolved;
    int32 broken;
  } cases[] = {
      {"$1", "$2", "m", "s", "$1 $2^-1", 0, "s^-1 m", 0},
      {"$1", "$2", "m", "m", "$1", 0, "m", 0},
      {"$1", "$2", "m", "", "$1 $2^-1", 0, "$2^-1 m", 0},  // $2 unwired: it stays
      {"$1", "$1", "m", "s", "$1", kUnitsContradict, "$1", 2},
      {"$1^2", "$2", "m", "s", "$1", kUnitsNotWhole, "$1", 2},
      {"$1 $2", "$2", "m", "", "$1", 0, "$1", 0},  // one equation, two unknowns
  };
  for (const auto &c : cases) {
    VI vi;
    OHeap bd = vi.bd;
    // Parses the text and packs it as a descriptor: a header of 4 bytes, a count of 2 and 4 for
    // each unit pair, so "m" takes 10 bytes and a unit of two pairs 14. With no pairs it is the
    // plain 4-byte number type.
    auto typed = [&](const char *unit) {
      CompiledUnit u;
      const char *p = unit;
      EXPECT_EQ(ParseUnitText(&p, &u, 0), 0);
      tdtest::Bytes b(size_t(u.count ? 6 + 4 * u.count : 4));
      b[2] = u.count ? 0x1A : 0x0A;
      if (u.count) {
        std::memcpy(b.data() + 4, &u.count, 2);
        std::memcpy(b.data() + 6, u.pairs, 4 * size_t(u.count));
      }
      b[0] = uInt8(b.size());
      return TMAddTypeDesc(bd, b.data());
    };
    // Insertion takes the address of the list's ID, so store the returned ID and not one taken
    // earlier.
    auto list = [&](std::vector<int32> entries) {
      int32 l = NewOHeapObj(bd, 8, kClassList);
      kx::OHeapWord(bd, l) = 0;
      for (int32 e : entries) ObjListInsert(bd, &l, e, ObjListCount(bd, l));
      return l;
    };
    // The type hangs two steps away: the terminal's word at 12 leads to the parameter, whose own
    // word at 12 holds the type ID. The checks after the call follow the same path.
    auto terminal = [&](TypeID type, bool output) {
      const int32 dco = VI::NewOf(bd, kClassParameter);
      kx::OHeapWord(bd, dco) = output ? 1 : 0;
      kx::OHeapWord(bd, dco + 12) = type;
      const int32 t = VI::NewOf(bd, kClassTerminal);
      kx::OHeapWord(bd, t + 12) = dco;
      return t;
    };
    // Joins the terminal to a new source terminal carrying the actual type: the signal lists both,
    // and the input's word at 8 leads to the signal.
    auto wired = [&](int32 t, TypeID actual) {
      const int32 src = terminal(actual, true), wire = VI::NewOf(bd, kClassSignal);
      const int32 l = list({src, t});
      kx::OHeapWord(bd, wire + 8) = l;
      kx::OHeapWord(bd, t + 8) = wire;
    };
    const int32 in1 = terminal(typed(c.fa), false), in2 = terminal(typed(c.fb), false);
    const TypeID outType = typed(c.out);
    const int32 out = terminal(outType, true);
    wired(in1, typed(c.a));
    // An empty text leaves the second input without a wire, so its variable has no equation.
    if (*c.b) wired(in2, typed(c.b));
    const int32 node = VI::NewOf(bd, kClassSubVI);
    const int32 terms = list({in1, in2, out});
    kx::OHeapWord(bd, node + 8) = terms;
    // Static so that the hook, which captures nothing, can reach it; cleared for each case.
    static std::vector<int32> broken;
    broken.clear();
    UnitNeighbourHooks().markTermBroken = [](OHeap, int32 t) { broken.push_back(t); };
    ConstTDPtr formalOut = TMGetTypeDesc(bd, outType);
    // A copy and not a pointer, since a pointer would show any change made in place and the
    // comparison would always agree.
    const tdtest::Bytes before(formalOut, formalOut + TDSize(formalOut));
    EXPECT_EQ(ResolvePolyUnits(bd, node), c.result) << c.out;
    EXPECT_EQ(int32(broken.size()), c.broken) << c.out;
    UnitNeighbourHooks() = UnitNeighbours{};
    ConstTDPtr td = TMGetTypeDesc(bd, kx::OHeapWord(bd, kx::OHeapWord(bd, out + 12) + 12));
    ConstTDPtr shared = TMGetTypeDesc(bd, outType);
    EXPECT_EQ(tdtest::Bytes(shared, shared + TDSize(shared)), before) << "the type under its shared ID stays";
    char text[128] = "(none)";
    if (TDCode(td) == 0x1A) UnitsToString(td + 4, text);
    EXPECT_STREQ(text, c.resolved) << c.out;
  }
}

TEST(UnitLabels, TheUnitDialog) {
  // Supplies made-up names in place of the program's string lists: entries count from 1, and the
  // result is a length byte followed by the characters, so entry 3 of list 320 is "unit3".
  ASSERT_EQ(InitUnitsFrom([](int32 list, int32 n, PStr out) -> MgErr {
              if (n > kUnitRecordCount) return mgArgErr;
              const std::string t = (list == 320 ? "unit" : "quantity") + std::to_string(n);
              out[0] = uInt8(t.size());
              std::memcpy(out + 1, t.data(), t.size());
              return mgNoErr;
            }),
            0);
  UnitDialogBox d("");
  EXPECT_EQ(d.Text(4), "J");
  EXPECT_EQ(d.List(1).size(), size_t(kUnitRecordCount));
  EXPECT_EQ(d.List(3).size(), 16u);
  EXPECT_EQ(d.List(3)[0], "a   10^-18");
  EXPECT_EQ(d.List(3)[15], "E   10^18");
  const size_t joules = d.List(2).size();
  EXPECT_GE(joules, 1u) << "the units of energy";
  // Selecting a base unit shows its symbol as its base form.
  int32 metre = -1;
  // Looks the metre up by its symbol, so the test does not depend on the order of the unit table.
  for (int32 i = 0; i < kUnitRecordCount; ++i)
    if (std::string(UnitAt(i).symbol) == "m") metre = i;
  ASSERT_GE(metre, 0);
  d.Select(1, metre);
  EXPECT_EQ(d.Text(4), "m");
  EXPECT_EQ(d.Text(7), "m");
  EXPECT_GE(d.Selected(2), 0);
  // Rows count from 0 but the supplied names from 1, hence the added one.
  EXPECT_EQ(d.List(1)[size_t(metre)], "unit" + std::to_string(metre + 1) + " (m)");
  // Editing: a valid text shows its base form; an invalid one is marked and
  // held until Escape.
  d.Edit("km/h", 'h');
  EXPECT_EQ(d.Text(7), "s^-1 m");
  d.Edit("km/h^", '^');
  EXPECT_EQ(d.Text(4), "km/h^???");
  // The edit is dropped while the marked text is held, so item 4 still shows the earlier one.
  d.Edit("km/h^2x", 'x');
  EXPECT_EQ(d.Text(4), "km/h^???");
  // 27 is the Escape character: it releases the hold, and the new text is taken with its base
  // form.
  d.Edit("N", 27);
  EXPECT_EQ(d.Text(4), "N");
  EXPECT_EQ(d.Text(7), "s^-2 m kg");
  // The dialog through its hook: OK copies item 4 out, Cancel gives 0.
  char out[256] = "unchanged";
  // With no dialog hook set the call gives 0, as Cancel does.
  EXPECT_EQ(UnitDialog(nullptr, out), 0);
  // Static because the hook below captures nothing; the test sets it before each run of the
  // dialog.
  static std::string typed;
  UnitNeighbourHooks().runDialog = [](UnitDialogBox *box) -> Bool32 {
    box->Edit(typed, 0);
    return box->Hit(5) == 1;
  };
  typed = "mol";
  EXPECT_EQ(UnitDialog(nullptr, out), 1);
  EXPECT_STREQ(out, "mol");
  // 301 bytes in all; the cut to 250 leaves room for the ending zero in the 256-byte buffer.
  typed = std::string(300, ' ') + "m";
  EXPECT_EQ(UnitDialog(nullptr, out), 1);
  EXPECT_EQ(std::strlen(out), 250u) << "at most 250 bytes";
  UnitNeighbourHooks() = UnitNeighbours{};
}

}  // namespace
