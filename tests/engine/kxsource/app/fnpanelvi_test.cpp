// VIs built from function panels in the started engine: a driver model
// made by the test (what the function-panel reader leaves) becomes VIs
// whose controls, types, labels, defaults and wires are checked, which are
// saved into a VI library, loaded back from it and run, calling a library
// of our own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxfpexec.h"
#include "kxenginewiring.h"
#include "kxfnpanelvi.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxrunctl.h"
#include "mgmemory.h"
#include "shellneighbours.h"
#include "wevent.h"

namespace {

// One parameter of a panel as the reader leaves it, with its data block.
struct Param {
  const char *label;
  // These two pick how data is read: SumPanel pairs kFnNumeric with kFnRing and an Items block,
  // and with kFnIntNumeric and an IntNumeric block.
  uInt8 kind, subKind;
  // position is the argument's place in the driver's call, counted from 0; the return value has
  // -1.
  int16 type, position;
  // Driver hands out raw pointers into these bytes, so they must stay unchanged while the driver
  // is in use.
  std::vector<uInt8> data;
};

// The terminating NUL is copied too: "1" gives two bytes, and "" still gives one, so an empty
// default does not end up as a null data pointer.
std::vector<uInt8> Text(const std::string &s) { return std::vector<uInt8>(s.c_str(), s.c_str() + s.size() + 1); }
std::vector<uInt8> Output(uInt8 format) {
  // One byte past the header, left at zero, makes the trailing text an empty string.
  std::vector<uInt8> b(offsetof(FnOutputData, text) + 1);
  reinterpret_cast<FnOutputData *>(b.data())->format = format;
  return b;
}
std::vector<uInt8> IntNumeric(int32 def) {
  std::vector<uInt8> b(sizeof(FnIntNumericData));
  auto *d = reinterpret_cast<FnIntNumericData *>(b.data());
  d->minimum = 0, d->maximum = 100, d->increment = 1, d->defaultValue = def;
  return b;
}
// texts alternates label and value, so it needs an even count. The strings are packed end to end
// with their NULs: "Low", "EF_RANGE_LOW", "High", "EF_RANGE_HIGH" give itemCount 2 and byteCount 4
// + 13 + 5 + 14 = 36. def is an index into the pairs, counted from 0.
std::vector<uInt8> Items(const std::vector<std::string> &texts, int32 def) {
  std::string bytes;
  for (const std::string &t : texts) bytes += t + '\0';
  std::vector<uInt8> b(offsetof(FnItemListData, bytes) + bytes.size());
  auto *d = reinterpret_cast<FnItemListData *>(b.data());
  d->defaultIndex = def, d->itemCount = static_cast<int32>(texts.size() / 2), d->byteCount = int32(bytes.size());
  std::memcpy(d->bytes, bytes.data(), bytes.size());
  return b;
}
// Packed as in Items, but as exactly two label and value pairs, off first, so no item count is
// stored: "Off", "0", "On", "1" take 4 + 2 + 3 + 2 = 11 bytes.
std::vector<uInt8> Binary(const std::vector<std::string> &texts, bool state) {
  std::string bytes;
  for (const std::string &t : texts) bytes += t + '\0';
  std::vector<uInt8> b(offsetof(FnBinaryData, texts) + bytes.size());
  auto *d = reinterpret_cast<FnBinaryData *>(b.data());
  d->byteCount = int16(bytes.size()), d->defaultState = state ? 1 : 0;
  std::memcpy(d->texts, bytes.data(), bytes.size());
  return b;
}

// A driver of one function with one panel.
struct Driver {
  // Owns the data blocks that the entries of controls point into.
  std::vector<Param> params;
  std::vector<FnControl> controls;
  // Stands in for the master pointer of a handle: the panel gets its address. itemsPtr does the
  // same for the item. Since these addresses lie inside this object, a Driver has to stay where it
  // was constructed.
  FnControl *controlsPtr = nullptr;
  FnPanelSetHandle set = nullptr;
  FnTreeItem item;
  FnTreeItem *itemsPtr = &item;
  FnPanelInfo info;
  FnConversion conv;

  Driver(const char *prefix, const char *function, const char *panel, std::vector<Param> ps) : params(std::move(ps)) {
    for (Param &p : params) {
      FnControl c;
      std::strncpy(c.label, p.label, sizeof c.label - 1);
      c.kind = p.kind, c.subKind = p.subKind, c.dataType = p.type, c.paramPosition = p.position;
      // p refers to the member params, not to the constructor's argument, so the pointer outlives
      // the loop. An empty block is passed as null.
      c.data = p.data.empty() ? nullptr : p.data.data();
      // The size before the push spaces the controls 40 apart: 0, 40, 80 and so on down the panel.
      c.v = int16(40 * controls.size()), c.h = 20;
      controls.push_back(c);
    }
    // Taken after the loop, because a push_back may reallocate the vector and leave an earlier
    // pointer dangling.
    controlsPtr = controls.data();
    set = reinterpret_cast<FnPanelSetHandle>(DSNewHClr(sizeof(FnPanelSet)));
    (*set)->panelCount = 1;
    // pn lies inside the block of set, and conv.entries keeps its address below, so set must not
    // be resized or disposed while the conversion is in use.
    FnPanel &pn = (*set)->panels[0];
    std::strncpy(pn.name, panel, sizeof pn.name - 1);
    pn.controls = &controlsPtr;
    pn.controlCount = int16(controls.size());
    item.kind = kFnFunctionItem, item.level = 1, item.panels = set;
    std::strncpy(item.name, function, sizeof item.name - 1);
    std::strncpy(info.prefix, prefix, sizeof info.prefix - 1);
    info.items = &itemsPtr, info.itemCount = 1;
    conv.info = &info;
    conv.prefix = prefix;
    // The upper-case prefix goes into the VI's name, as in "EF sum.vi", while info.prefix keeps
    // its case for the function's name, "ef_sum_c". The cast keeps a negative char out of toupper,
    // which is undefined for it.
    for (char &ch : conv.prefix) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    conv.entries.push_back({0, &pn, {}, 1});
    conv.libraryHostPath = KX_EXTFUNC_LIB;
    conv.options = kFnOptDiagram | kFnOptCCall;
  }
  ~Driver() { DSDisposeHandle(reinterpret_cast<UHandle>(set)); }
};

// Starts the engine for each test with an empty VI library to build into and two symbols that ring
// values can name.
class FnPanelVI : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    // Failures raised during startup are dropped here, so ExpectNoAssertions reports those of the
    // test itself.
    kx::ClearRaisedFailures();
    lib_ = dir_ + "/Driver.kxa";
    Path lib = apptest::EnginePath(lib_);
    // The name is a Pascal string of length 10. The literal is split because D is a hex digit and
    // would otherwise be read as part of the escape.
    ASSERT_EQ(ArchiveCreate(lib, reinterpret_cast<ConstPStr>("\x0a" "Driver.kxa"), 1), 0);
    FDisposePath(lib);
    DefineSymbol(&symbols_, "EF_RANGE_LOW", "100");
    // Defined through the other symbol, so resolving it takes an evaluation: 100 * 2 = 200, the
    // default expected of control c.
    DefineSymbol(&symbols_, "EF_RANGE_HIGH", "(EF_RANGE_LOW * 2)");
  }
  void TearDown() override {
    DisposeSymbols(&symbols_);
    AppCleanup();
    AppEnvTest::TearDown();
  }
  static DataSpace *DS(InstrHandle vi) { return Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr; }
  // Controller k's number, shown (kDCOShownBuf) or default (2), as a double.
  static double Number(InstrHandle vi, int32 k, int32 buf) {
    DataSpace *ds = DS(vi);
    DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
    ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
    UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, buf) : nullptr;
    // A marker for a missing value; it differs from the numbers the tests expect, zero included,
    // so a missing buffer fails the comparison.
    if (!p) return -12345;
    static const uInt8 kF64[4] = {4, 0, kTDF64, 0};
    double d = 0;
    // Converting from the control's own type lets the tests compare integers of different widths
    // and floats alike as doubles.
    EXPECT_EQ(CopyConvertData(td, kF64, p, &d), mgNoErr);
    return d;
  }
  static void RunToIdle(InstrHandle vi) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(DoRunCommand(vi, 0), 0);
    // The limit of 200 turns makes a run that does not finish fail at the check below instead of
    // hanging the test.
    for (int32 turns = 0; turns < 200 && VIExecState(vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WMainLoop(0, nullptr);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  }
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    // Clearing lets a test call this after each stage and see the failures raised since the last
    // call.
    kx::ClearRaisedFailures();
  }
  // A panel that is not converted still returns mgNoErr; the sign of it is the null VI and the
  // warnings in the log. built may be null when the caller needs no details. The caller disposes
  // the VI.
  InstrHandle Build(Driver &d, FnBuiltVI *built, MgErr want = mgNoErr) {
    d.conv.outputHostPath = lib_;
    InstrHandle vi = nullptr;
    EXPECT_EQ(BuildFnPanelVI(&d.conv, &symbols_, 0, &vi, built), want);
    return vi;
  }
  InstrHandle LoadBack(const std::string &name) {
    Path p = apptest::EnginePath(lib_ + "/" + name);
    uInt8 pname[256];
    // The length must fit this one byte, so name may have at most 255 characters.
    pname[0] = uInt8(name.size());
    std::memcpy(pname + 1, name.data(), name.size());
    InstrHandle vi = nullptr;
    EXPECT_EQ(LoadVIWithSubVIs(pname, p, &vi, 0), 1);
    FDisposePath(p);
    // Its panel and diagram, as opening its window brings them in.
    if (vi) {
      EXPECT_EQ(LoadVIHeaps(vi), 0);
    }
    return vi;
  }

  std::string lib_;
  // Passed to each build to resolve symbolic values, and disposed before the engine is shut down.
  CSymbolList symbols_;
};

// ef_sum_c(int8 a, int16 b, int32 c, uint8 d, uint16 e) -> int32.
std::vector<Param> SumPanel() {
  // The defaults come from differing forms: "0x10" is 16, ring index 1 picks "High" and so
  // EF_RANGE_HIGH, 200, and the binary's true state picks "On", 1. The type codes cover signed and
  // unsigned integers of several widths.
  return {
      {"sum", kFnReturnValue, 0, 1, -1, Output(0)},
      {"a", kFnInput, 0, 3, 0, Text("1")},
      {"b", kFnInput, 0, 2, 1, Text("0x10")},
      {"c", kFnNumeric, kFnRing, 0, 2, Items({"Low", "EF_RANGE_LOW", "High", "EF_RANGE_HIGH"}, 1)},
      {"d", kFnBinary, 0, 7, 3, Binary({"Off", "0", "On", "1"}, true)},
      {"e", kFnNumeric, kFnIntNumeric, 6, 4, IntNumeric(5)},
  };
}

TEST_F(FnPanelVI, APanelBecomesAVIThatCallsTheDriverSavesLoadsAndRuns) {
  Driver d("ef", "sum", "sum_c", SumPanel());
  FnBuiltVI built;
  InstrHandle vi = Build(d, &built);
  ExpectNoAssertions();
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(built.name, "EF sum.vi");
  // The function's name comes from the panel, "sum_c", whereas the VI's name comes from the
  // function item, "sum".
  EXPECT_EQ(built.function, "ef_sum_c");
  struct Want {
    const char *label, *notation;
    bool indicator;
    int32 repr;
    double def;
  } want[] = {{"sum", "i32", true, 2, 0}, {"a", "i8", false, 0, 1},  {"b", "i16", false, 1, 16},
              {"c", "i32", false, 2, 200}, {"d", "u8", false, 3, 1}, {"e", "u16", false, 4, 5}};
  ASSERT_EQ(built.params.size(), std::size(want));
  ASSERT_EQ(built.records.size(), std::size(want));
  const int32 n = int32(std::size(want));
  for (int32 k = 0; k < n; ++k) {
    const Want &w = want[k];
    const FnBuiltParam &p = built.params[size_t(k)];
    SCOPED_TRACE(w.label);
    EXPECT_EQ(p.label, w.label);
    EXPECT_EQ(p.notation, w.notation);
    EXPECT_EQ(p.indicator, w.indicator);
    EXPECT_EQ(built.records[size_t(k)].repr, w.repr);
    EXPECT_EQ(built.records[size_t(k)].name, w.label);
    // The wiring depends on the total number of parameters as well as on the index, the return
    // value being counted in both.
    EXPECT_EQ(p.legs, WireFnParameter(n, k));
    if (!w.indicator) {
      EXPECT_EQ(Number(vi, p.control, 2), w.def) << "the default";
    }
  }
  // The defaults add up to 223, so a parameter passed in the wrong place or width is likely to
  // show in the result.
  const double sum = 1 + 16 + 200 + 1 + 5;
  RunToIdle(vi);
  ExpectNoAssertions();
  EXPECT_EQ(Number(vi, 0, kDCOShownBuf), sum);
  // Disposed before loading back, as the name would otherwise still be in use in memory. No save
  // is called here: the build itself has written the member to the library.
  DisposeVI(vi, 1);

  // The library member loads with its defaults and calls the driver again.
  InstrHandle again = LoadBack(built.name);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Number(again, 2, 2), 16);
  EXPECT_EQ(Number(again, 3, 2), 200);
  RunToIdle(again);
  ExpectNoAssertions();
  EXPECT_EQ(Number(again, 0, kDCOShownBuf), sum);
  DisposeVI(again, 1);
}

TEST_F(FnPanelVI, ParametersLeftOutAndNamesInMemoryAreLoggedNotBuilt) {
  struct Case {
    const char *what;
    std::vector<Param> params;
    // A refused parameter counts twice, once for itself and once for the panel it stops. A control
    // of a kind that is no parameter is passed over without a warning, and the VI is built.
    int32 warnings;
    std::vector<const char *> logged;
  } cases[] = {
      {"an output buffer of fixed size", {{"v", kFnOutput, 0, 18, 0, Output(0)}}, 2,
       {"\"v\" gets a buffer of fixed size 2048", "panel \"add\" was not converted"}},
      {"an unknown type", {{"v", kFnInput, 0, 40, 0, Text("")}}, 2,
       {"\"v\" has the unknown type 40", "panel \"add\" was not converted"}},
      {"a control that is no parameter", {{"v", 9, 0, 1, 0, Text("")}}, 0, {"Building EF f.vi from panel add"}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Driver d("ef", "f", "add", c.params);
    FnBuiltVI built;
    InstrHandle vi = Build(d, &built);
    EXPECT_EQ(vi == nullptr, c.warnings != 0);
    EXPECT_EQ(d.conv.log.warnings, c.warnings) << d.conv.log.text;
    for (const char *text : c.logged) EXPECT_NE(d.conv.log.text.find(text), std::string::npos) << d.conv.log.text;
    if (vi) DisposeVI(vi, 1);
  }
  // A VI of the name in memory: not made again, the panel logged.
  Driver first("ef", "sum", "sum_c", SumPanel());
  // This VI has to stay in memory until the second build is done, since its name is what makes
  // that build give up.
  InstrHandle vi = Build(first, nullptr);
  ASSERT_NE(vi, nullptr);
  Driver second("ef", "sum", "sum_c", SumPanel());
  EXPECT_EQ(Build(second, nullptr), nullptr);
  EXPECT_EQ(second.conv.log.warnings, 1);
  DisposeVI(vi, 1);
}

TEST_F(FnPanelVI, ASessionIsHandedOnThroughItsOutCopy) {
  Driver d("ef", "add", "add",
           {{"sum", kFnReturnValue, 0, 1, -1, Output(0)},
            {"vi", kFnInput, 0, kFnTypeAny, 0, Text("")},
            {"b", kFnInput, 0, 0, 1, Text("7")}});
  FnBuiltVI built;
  InstrHandle vi = Build(d, &built);
  ExpectNoAssertions();
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(built.params.size(), 3u);
  const FnBuiltParam &s = built.params[1];
  EXPECT_EQ(s.notation, "u32") << "a session goes to the driver as a uint32";
  // The copy is an indicator placed directly after the session's control, which moves the later
  // controls up by one index.
  EXPECT_EQ(s.copy, s.control + 1);
  // ef_add(session, 7): the session's value reaches the driver and its copy.
  RunToIdle(vi);
  // The session is left at 0, so the sum is 0 + 7. The copy's 0 is a real value too, as Number
  // would return -12345 for a missing one.
  EXPECT_EQ(Number(vi, 0, kDCOShownBuf), 7);
  EXPECT_EQ(Number(vi, s.copy, kDCOShownBuf), 0);
  DisposeVI(vi, 1);
}

}  // namespace

namespace {

TEST_F(FnPanelVI, OptionsShapeLabelsAndTheFunctionType) {
  struct Case {
    const char *what;
    int32 options;
    bool withReturn;
    const char *firstLabel;
    int32 returnKind;
  } cases[] = {
      {"labels as the panel gives them", kFnOptDiagram | kFnOptCCall, true, "Volts", 0},
      {"labels in lower case", kFnOptDiagram | kFnOptCCall | kFnOptLowerLabels, true, "volts", 0},
      {"no return value: a void return", kFnOptDiagram | kFnOptCCall, false, "", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Param> params = {{"Volts", kFnInput, 0, 16, 0, Text("1.5")}};
    // The return value goes in front, as the reader leaves it, with the same label as the input.
    if (c.withReturn) params.insert(params.begin(), {"Volts", kFnReturnValue, 0, 16, -1, Output(0)});
    Driver d("ef", "mix", "mix_c", params);
    d.conv.options = c.options;
    FnBuiltVI built;
    InstrHandle vi = Build(d, &built);
    ASSERT_NE(vi, nullptr);
    // Two records in either case: without a return value, a void entry with an empty label takes
    // the first place, so the input is found at index 1 in each row.
    ASSERT_EQ(built.records.size(), 2u);
    EXPECT_EQ(built.params[0].label, c.firstLabel);
    EXPECT_EQ(built.records[0].kind, c.returnKind);
    EXPECT_EQ(built.records[1].repr, 7) << "a double goes as float64";
    EXPECT_EQ(Number(vi, built.params[1].control, 2), 1.5);
    DisposeVI(vi, 1);
  }
}

}  // namespace
