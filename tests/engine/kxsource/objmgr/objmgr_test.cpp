// The object manager: class ids, the class-file parser, the registry and its
// lookups, and the loads of driver class files below instr.lib.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enginepath.h"
#include "kxdatatype.h"
#include "kxobjmgr.h"
#include "listmenu.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "testenv.h"
#include "winserver.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// The static initialiser registers the environment before the tests run, so the zones exist by the
// first SetUp. GoogleTest owns the object and deletes it, so nothing here may.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

using Bytes = std::vector<uInt8>;

// Builds a length-prefixed string with no terminator: P("x") is the bytes 1, 'x'. The length must
// fit one byte; 300 characters would be stored as length 44.
Bytes P(const std::string &s) {
  Bytes b(1 + s.size());
  b[0] = static_cast<uInt8>(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}

// An id of kind 6 or 10 as owned bytes.
Bytes Id(int32 kind, const std::string &name) {
  // The bytes are copied out before the id is disposed, so tests can hold ids without owning them.
  // Only named kinds may be passed, because OMIdNew returns null for an engine kind and the result
  // is used at once.
  void *id = OMIdNew(kind, P(name).data());
  const auto *p = static_cast<const uInt8 *>(id);
  Bytes b(p, p + OMIdSize(id));
  OMIdDispose(id);
  return b;
}

// The folder hook is a lambda without captures and cannot reach the fixture's folder_, so SetUp
// passes the path through this global.
std::string gLibFolder;

// Classes and hooks outlive a single test, so the fixture resets both around each one and points
// the library folder at a temporary directory. Tests then either parse text directly or write
// files there and let a lookup load them.
class ObjMgr : public testing::Test {
 protected:
  void SetUp() override {
    OMResetForTest();
    gLibFolder = folder_.Path();
    ObjMgrHooks().libraryFolder = [](Path out) -> MgErr {
      Path p = nullptr;
      // EnginePathOf hands over a path that must be disposed here. The copy's error is held until
      // after the disposal, so a failed copy does not leak the path.
      if (MgErr err = kxsupport::EnginePathOf(gLibFolder, &p)) return err;
      MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    };
  }
  void TearDown() override {
    // Assigning a default object clears every hook at once, including those that single tests set,
    // such as publishEngineClasses or developerMode.
    ObjMgrHooks() = ObjMgrNeighbours{};
    OMResetForTest();
  }
  void Write(const std::string &rel, const std::string &text) {
    const std::filesystem::path f = std::filesystem::path(folder_.Path()) / rel;
    std::filesystem::create_directories(f.parent_path());
    // Binary mode keeps the line ends exactly as given, so the parser sees the same bytes on any
    // platform.
    std::ofstream(f, std::ios::binary) << text;
  }
  MgErr Parse(const std::string &text, int32 kind = kOMIdIvi) {
    return OMParseText(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), kind);
  }
  // The kind defaults to driver classes. A class parsed as kOMIdVisa has a different id and is
  // found only when that kind is passed as well.
  const OMClassRec *Class(const std::string &name, int32 kind = kOMIdIvi) {
    return OMFindClassRec(Id(kind, name).data());
  }
  // Lists own attributes only, in the order the class keeps them, and gives an empty list for an
  // unknown class. Inherited ones need OMCollectAttrs.
  std::vector<std::string> AttrNames(const std::string &cls) {
    std::vector<std::string> out;
    const OMClassRec *c = Class(cls);
    if (!c) return out;
    for (const OMAttrRec *a : OMClassOwnAttrs(c)) out.push_back(a->shortName);
    return out;
  }
  kxtest::TempFolder folder_{"objmgr"};
};

// Order matters here: library precedes both classes and applies to both, while getFunction and
// setFunction come after Base and reach only Meter. Ids are hexadecimal, so 100 is 0x100. The
// method line reads flags, id, optional count and parameter count, then name, type and direction
// for each parameter, then the help text.
const char kExample[] =
    "// classes of one driver\n"
    "library: drv.dll\n"
    "class: Base\n"
    "attribute: Model \"Identity:Model\" string readonly - 100 \"Model name.\"\n"
    "getFunction: DrvGetAttr\n"
    "setFunction: DrvSetAttr\n"
    "class: Meter\n"
    "super: Base\n"
    "attribute: Range \"Measurement:Range\" fD readwrite local 1F40 \"Measurement range in volts.\"\n"
    "method: Reset - 20 0 1 return void out \"Resets the meter.\"\n"
    "version: 1.0\n";

// ---- Ids ----

TEST_F(ObjMgr, IdsSizesCopiesAndComparisons) {
  const Bytes visa = Id(kOMIdVisa, "Instr"), ivi = Id(kOMIdIvi, "Instr"), lower = Id(kOMIdVisa, "instr");
  // A two-byte kind, a length byte and the name: 2 + 1 + 5 = 8 bytes.
  EXPECT_EQ(visa, (Bytes{6, 0, 5, 'I', 'n', 's', 't', 'r'}));
  EXPECT_EQ(OMIdSize(visa.data()), 8);
  EXPECT_EQ(OMIdNew(kOMIdEngine, P("x").data()), nullptr);
  const Bytes visa2 = Id(kOMIdVisa, "Instr"), shorter = Id(kOMIdVisa, "Inst"), iviStd = Id(kOMIdIvi, "IVI");
  // The expected values fall into three groups: 0 for equal ids, 64 for the same kind with
  // different contents, 0x4000 for different kinds. Names compare with case and in full, so
  // "Instr" differs from "instr" and from "Inst".
  const struct {
    const void *a, *b;
    int32 expected;
  } kCases[] = {
      {visa.data(), ivi.data(), 0x4000},
      {visa.data(), lower.data(), 64},
      {visa.data(), visa2.data(), 0},
      {visa.data(), shorter.data(), 64},
      {OMStdId(kOMStdVisa), visa.data(), 0},
      {OMStdId(kOMStdIvi), iviStd.data(), 0},
      {OMStdId(kOMStdApp), OMStdId(kOMStdApp), 0},
      {OMStdId(kOMStdApp), OMStdId(kOMStdVI), 64},
      {OMStdId(kOMStdVI), OMStdId(kOMStdVI), 0},
      {OMStdId(kOMStdAutomation), OMStdId(kOMStdVI), 0x4000},
  };
  for (const auto &c : kCases) EXPECT_EQ(OMIdCmp(c.a, c.b), c.expected);
  // Ids of the standard refnums and their sizes.
  EXPECT_EQ(OMIdSize(OMStdId(kOMStdApp)), 6);
  // Two bytes of kind, two of subkind and a four-byte type descriptor.
  EXPECT_EQ(OMIdSize(OMStdId(kOMStdVI)), 8);
  EXPECT_EQ(OMIdSize(OMStdId(kOMStdAutomation)), 4);
  const auto *a = static_cast<const uInt8 *>(OMStdId(kOMStdAutomation));
  // The length byte counts the single byte after it, which gives the four bytes checked above.
  EXPECT_EQ(a[2], 1);
  EXPECT_EQ(a[3], 0x0F);
  for (int32 w = 0; w < kOMStdCount; ++w) {
    void *copy = OMIdCopy(OMStdId(w));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, OMStdId(w), static_cast<size_t>(OMIdSize(copy))), 0);
    OMIdDispose(copy);
  }
  EXPECT_EQ(OMIdCopy(nullptr), nullptr);
  // An unknown kind and an unknown engine subkind differ from everything.
  const Bytes odd = {3, 0}, sub9 = {8, 0, 9, 0, 0, 0};
  // Both sides are the same pointer, so a shortcut that treats identical pointers as equal would
  // break this rule.
  EXPECT_EQ(OMIdCmp(odd.data(), odd.data()), 64);
  EXPECT_EQ(OMIdCmp(sub9.data(), sub9.data()), 64);
}

TEST_F(ObjMgr, SwapRoundTripsByteForByte) {
  for (int32 w = 0; w < kOMStdCount; ++w) {
    const auto *std = static_cast<const uInt8 *>(OMStdId(w));
    // The swap works in place, so it runs on a copy; the standard ids are shared by other tests
    // and must keep their bytes.
    Bytes b(std, std + OMIdSize(std));
    ASSERT_EQ(OMIdSwap(b.data(), false), mgNoErr);
    EXPECT_EQ(b[0], 0);  // the kind's high byte first
    EXPECT_EQ(b[1], std[0]);
    ASSERT_EQ(OMIdSwap(b.data(), true), mgNoErr);
    EXPECT_EQ(b, Bytes(std, std + OMIdSize(std)));
  }
  // A VI class that carries more than the void descriptor needs the
  // descriptor conversion.
  Bytes vi = {8, 0, 2, 0, 6, 0, 3, 0, 0, 0};
  EXPECT_EQ(OMIdSwap(vi.data(), false), mgArgErr);
}

// ---- Class files ----

TEST_F(ObjMgr, ParseTable) {
  // Driver classes gain "Active Channel" without the file naming it. An error result leaves
  // nothing registered: in "class without name", A is lost although its own line is complete.
  // Running out of fields is no error, but the keyword that cuts the line short is used up, so
  // class C never appears in "too few fields".
  const struct {
    const char *name, *text;
    MgErr result;
    std::vector<std::string> classes;  // registered afterwards, in order
    std::vector<std::string> baseAttrs;  // own attributes of the first class (short names)
  } kCases[] = {
      {"keyword case", "CLASS: A\nAttribute: x x iL readwrite - 1 \"h\"\n", 0, {"A"}, {"Active Channel", "x"}},
      {"missing colon", "class A\nclass: B\n", 0, {"B"}, {"Active Channel"}},
      {"non-keyword skipped", "junk more: stuff\nclass: A\n", 0, {"A"}, {"Active Channel"}},
      {"class without name", "class: A\nclass: attribute: x", 42, {}, {}},
      {"attribute before class", "attribute: x x iL readwrite - 1 \"h\"\n", 1, {}, {}},
      {"too few fields", "class: A\nclass: B\nattribute: x x iL\nclass: C\n", 0, {"A", "B"}, {"Active Channel"}},
      {"no final line end", "class: A\nattribute: x y fD readwrite local 5", 0, {"A"}, {"Active Channel", "x"}},
      {"duplicate names merge", "class: A\nattribute: x x iL - - 1 \"\"\nclass: A\nattribute: y y iL - - 2\n", 0,
       {"A"}, {"Active Channel", "x", "y"}},
      {"super names a later class", "class: A\nsuper: B\nclass: B\n", 0, {"A", "B"}, {"Active Channel"}},
      {"comments and quotes", "// c: x\nclass: \"A B\" // more\n", 0, {"A B"}, {"Active Channel"}},
      {"quoted keyword is a name", "class: \"class\"\n", 0, {"class"}, {"Active Channel"}},
      {"empty file", "", 0, {}, {}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Repeated class names merge, so without a reset A would carry attributes over from the case
    // before.
    OMResetForTest();
    EXPECT_EQ(Parse(c.text), c.result);
    std::vector<std::string> got;
    for (int32 i = 0; i < OMCountClasses(); ++i) got.push_back(OMClassNameOf(OMGetIndClass(i)));
    EXPECT_EQ(got, c.classes);
    // classes[0] may be read only when the case expects at least one class.
    if (!c.classes.empty()) {
      EXPECT_EQ(AttrNames(c.classes[0]), c.baseAttrs);
    }
  }
  // Kind 7 is the automation kind, which class files cannot define.
  EXPECT_EQ(Parse("class: A", 7), mgArgErr);
}

TEST_F(ObjMgr, AttributeAndMethodFields) {
  ASSERT_EQ(Parse("class: A\n"
                  "attribute: a \"G:a\" iB1D ReadWrite LOCAL ff\n"
                  "attribute: b \"G:b\" bogus writeonly local FFFFFFFF \"help b\"\n"
                  "method: m noInvoke 1A 1 3 r iL out p1 fS1D inout p2 string in \"help m\"\n"
                  "method: n\n"
                  "method: o NoInvoke\n",
                  kOMIdVisa),
            mgNoErr);
  const Bytes id = Id(kOMIdVisa, "A");
  const OMAttrRec *a = OMFindAttrByName(id.data(), P("G:a").data());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->flags, 0);  // access words only as written
  EXPECT_EQ(a->id, 0xFF);
  EXPECT_EQ(a->type, TDTableEntry(28));  // "iB1D" is an array of unsigned bytes
  EXPECT_FALSE(a->hasHelp);
  // The id field is read as 32 bits of hexadecimal, so FFFFFFFF is found as -1.
  const OMAttrRec *b = OMFindAttrById(id.data(), -1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->shortName, "b");
  EXPECT_EQ(b->flags, kOMAttrWriteOnly | kOMAttrLocal);
  // An unknown type word does not drop the attribute; it gets table entry 0, the same as "void".
  EXPECT_EQ(b->type, TDTableEntry(0));
  EXPECT_EQ(b->helpText, "help b");
  const OMMethodRec *m = OMFindMethodByName(id.data(), P("m").data());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, kOMMethodNoInvoke);
  EXPECT_EQ(m->id, 0x1A);
  // After the flag word come the id 1A, one optional parameter and three parameters in all, so the
  // optional count is separate from the size of the list.
  EXPECT_EQ(m->optionalCount, 1);
  ASSERT_EQ(m->params.size(), 3u);
  EXPECT_EQ(m->params[1].type, TDTableEntry(102));
  EXPECT_EQ(m->params[0].direction, kOMParamOut);
  EXPECT_EQ(m->params[1].direction, kOMParamInOut);
  EXPECT_EQ(m->params[2].direction, kOMParamIn);
  EXPECT_EQ(m->helpText, "help m");
  const OMMethodRec *o = OMFindMethodByName(id.data(), P("o").data());
  ASSERT_NE(o, nullptr);
  // Flag words match by exact case, so "NoInvoke" sets nothing. The method is still added,
  // although the file ends right after that word.
  EXPECT_EQ(o->flags, 0);
  EXPECT_TRUE(OMHasMethod(id.data(), P("n").data()));
  // Methods are kept by name.
  const auto &own = OMClassOwnMethods(OMFindClassRec(id.data()));
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0]->name, "m");
  EXPECT_EQ(own[2]->name, "o");
}

TEST_F(ObjMgr, MethodMissingFieldsKeepWhatWasBuilt) {
  // What stops the line decides the outcome. If the text ends before the parameter count, the
  // method is kept with what it has. If a keyword turns up after the id, the method is dropped and
  // the rest of the file, class B included, is not read. A keyword straight after the flag word is
  // harmless: method and next class both survive.
  const struct {
    const char *text;
    bool mAdded;
    bool nextClass;
  } kCases[] = {
      {"class: A\nmethod: m - 1\nclass: B\n", false, false},        // keyword after the id
      {"class: A\nmethod: m - 1 0 2 r iL out\nclass: B\n", false, false},  // inside a parameter group
      {"class: A\nmethod: m - 1 0 0\nclass: B\n", false, false},  // no help text
      {"class: A\nmethod: m -\nclass: B\n", true, true},
      {"class: A\nmethod: m - 1 0 0 \"h\"\nclass: B\n", true, true},
      {"class: A\nmethod: m - 1 0", true, false},    // the end before the count
      {"class: A\nmethod: m - 1 0 1 r", false, false},  // a group the file cannot hold
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    OMResetForTest();
    // The result is mgNoErr even when the method was dropped, so a caller cannot learn of the loss
    // from it.
    EXPECT_EQ(Parse(c.text), mgNoErr);
    EXPECT_EQ(OMHasMethod(Id(kOMIdIvi, "A").data(), P("m").data()) != 0, c.mAdded);
    EXPECT_EQ(Class("B") != nullptr, c.nextClass);
  }
}

TEST_F(ObjMgr, OverlongTokensNamesAndCountsAreRefused) {
  // A token past the 5119-byte buffer and a name past 255 bytes are cut.
  const std::string longName(300, 'n'), longHelp(9000, 'h');
  // Cutting a token does not stop the parse: the attribute after the 300-character name still
  // lands in that class.
  ASSERT_EQ(Parse("class: " + longName + "\nattribute: a a iL - - 1 \"" + longHelp + "\"\n"), mgNoErr);
  ASSERT_EQ(OMCountClasses(), 1);
  EXPECT_EQ(OMClassNameOf(OMGetIndClass(0)), std::string(255, 'n'));
  // The id comes from the record, because Id(longName) would not match: P would store 300 as
  // length 44.
  const OMAttrRec *a = OMFindAttrById(OMClassId(OMGetIndClass(0)), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->helpText.size(), 5119u);
  // A parameter count the rest of the file cannot hold makes nothing.
  OMResetForTest();
  EXPECT_EQ(Parse("class: A\nmethod: m - 1 0 2000000000 r iL out\nclass: B\n"), mgNoErr);
  EXPECT_FALSE(OMHasMethod(Id(kOMIdIvi, "A").data(), P("m").data()));
  EXPECT_EQ(Class("B"), nullptr);
  // A negative count is refused like one that is too large. There is no reset before this parse,
  // so the method is looked up in a class of its own, C.
  EXPECT_EQ(Parse("class: C\nmethod: m - 1 0 -3\n"), mgNoErr);
  EXPECT_FALSE(OMHasMethod(Id(kOMIdIvi, "C").data(), P("m").data()));
}

TEST_F(ObjMgr, LibraryMustBeOnePlainName) {
  const struct {
    const char *value, *expected;
  } kCases[] = {
      {"drv.dll", "drv.dll"}, {"../drv.dll", ""}, {"sub/drv.dll", ""}, {"\"C:drv.dll\"", ""},
      {"\"c:\\\\x\\\\drv.dll\"", ""}, {"..", ""}, {"\\\\host\\share", ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.value);
    OMResetForTest();
    // A valid library line comes first, so an empty result shows that a refused value clears the
    // earlier one instead of leaving it in force.
    ASSERT_EQ(Parse(std::string("library: drv.dll\nlibrary: ") + c.value + "\nclass: A\n"), mgNoErr);
    EXPECT_EQ(OMClassLibrary(Class("A")), c.expected);
  }
  // A VISA class file gets no driver library.
  OMResetForTest();
  ASSERT_EQ(Parse("library: drv.dll\nclass: A\n", kOMIdVisa), mgNoErr);
  EXPECT_EQ(OMClassLibrary(Class("A", kOMIdVisa)), "");
}

TEST_F(ObjMgr, TypeKeywords) {
  // Words match by exact case, and an unknown or empty word gives entry 0. The result therefore
  // cannot tell "void" from a misspelt type. "uB1D" and "iB1D" share entry 28.
  const struct {
    const char *word;
    int32 index;
  } kCases[] = {{"void", 0},  {"iL", 3},     {"fD", 10},   {"fD1D", 69},    {"fS1D", 102}, {"string", 15},
                {"uB1D", 28}, {"iB1D", 28},  {"rect", 109}, {"point", 93},  {"VIRef", 114}, {"VisaRef", 90},
                {"IL", 0},    {"String", 0}, {"", 0}};
  for (const auto &c : kCases) EXPECT_EQ(OMTypeKeyword(c.word), TDTableEntry(c.index)) << c.word;
}

// ---- Loads and lookups ----

TEST_F(ObjMgr, DriverFilesLoadOnceBelowInstrLib) {
  // Four files test the search: the extension counts in either case, folders are searched at any
  // depth, notes.txt is passed over, and bad.rc fails to parse without stopping the others.
  Write("instr.lib/meter/meter.rc", kExample);
  Write("instr.lib/a/b/other.RC", "class: Other\nsuper: Base\n");
  Write("instr.lib/notes.txt", "class: NotAClass\n");
  Write("instr.lib/bad.rc", "attribute: x x iL - - 1\n");
  const Bytes base = Id(kOMIdIvi, "Base"), meter = Id(kOMIdIvi, "Meter");
  // This first lookup triggers the load of the whole tree; the checks below read what it
  // registered.
  const OMClassRec *m = OMGetClass(meter.data());
  ASSERT_NE(m, nullptr);
  std::vector<std::string> names;
  for (int32 i = 0; i < OMCountClasses(); ++i) names.push_back(OMClassNameOf(OMGetIndClass(i)));
  // Depth first in the listing's order: a/b/other.RC comes before meter/,
  // so Other finds no Base yet.
  EXPECT_EQ(names, (std::vector<std::string>{"Other", "Base", "Meter"}));
  const OMClassRec *b = OMFindClassRec(base.data());
  EXPECT_EQ(OMClassLibrary(b), "drv.dll");
  EXPECT_EQ(OMClassGetFunction(b), "");
  EXPECT_EQ(OMClassLibrary(m), "drv.dll");
  EXPECT_EQ(OMClassGetFunction(m), "DrvGetAttr");
  EXPECT_EQ(OMClassSetFunction(m), "DrvSetAttr");
  EXPECT_EQ(AttrNames("Base"), (std::vector<std::string>{"Active Channel", "Model"}));
  const OMAttrRec *model = OMFindAttrByName(base.data(), P("Identity:Model").data());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->flags, 0);
  EXPECT_EQ(model->id, 0x100);
  EXPECT_EQ(model->helpText, "Model name.");
  const OMAttrRec *active = OMFindAttrById(base.data(), -1);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->flags, kOMAttrWriteOnly);
  EXPECT_EQ(active->type, TDTableEntry(15));
  const OMAttrRec *range = OMFindAttrByName(meter.data(), P("Range").data());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->flags, kOMAttrReadWrite | kOMAttrLocal);
  EXPECT_EQ(range->id, 0x1F40);
  // The pointers are compared, not the contents: the subclass lookup returns the superclass's own
  // record.
  EXPECT_EQ(OMFindAttrById(meter.data(), 0x100), model);  // inherited
  const OMMethodRec *reset = OMFindMethodById(meter.data(), 0x20);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->name, "Reset");
  ASSERT_EQ(reset->params.size(), 1u);
  EXPECT_EQ(reset->params[0].type, TDTableEntry(0));
  EXPECT_EQ(reset->params[0].direction, kOMParamOut);
  // The superclass comes first and the class being tested second, so swapping the two ids reverses
  // the answer.
  EXPECT_TRUE(OMIsSubclass(base.data(), meter.data()));
  EXPECT_FALSE(OMIsSubclass(meter.data(), base.data()));
  std::vector<const OMAttrRec *> all;
  OMCollectAttrs(meter.data(), all);
  ASSERT_EQ(all.size(), 3u);  // both Active Channels are the same attribute
  // A second lookup reads no file.
  Write("instr.lib/late.rc", "class: Late\n");
  // Late exists on disk by now but stays unknown, since the folder has already been loaded.
  EXPECT_EQ(OMGetClass(Id(kOMIdIvi, "Late").data()), nullptr);
  EXPECT_EQ(OMGetClass(meter.data()), m);
}

TEST_F(ObjMgr, VisaFileAndEngineClasses) {
  // The VISA file lies directly in the library folder and has no extension. Its class Instr has
  // the same id as kOMStdVisa, which is why the standard id finds it.
  Write("visarc", "class: Instr\nattribute: a a iL - - 1\n");
  EXPECT_NE(OMGetClass(OMStdId(kOMStdVisa)), nullptr);
  EXPECT_EQ(OMGetClass(nullptr), nullptr);
  // Unknown engine ids become cached classes under the generic VI class.
  static int publishes;
  publishes = 0;
  ObjMgrHooks().publishEngineClasses = []() -> MgErr {
    ++publishes;
    OMAddClass(OMStdId(kOMStdVI), P("VI").data(), 0);
    return OMAddAttribute(OMStdId(kOMStdVI), P("Name").data(), P("VI:Name").data(), nullptr, TDTableEntry(15), 0,
                          500, std::string(), 0);
  };
  // The two ids differ only in the low byte of the descriptor's type word, 3 against 7, which is
  // enough to make them separate classes.
  const Bytes one = {8, 0, 2, 0, 4, 0, 3, 0}, two = {8, 0, 2, 0, 4, 0, 7, 0};
  const OMClassRec *c0 = OMGetClass(one.data()), *c1 = OMGetClass(two.data());
  ASSERT_NE(c0, nullptr);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(OMClassNameOf(c0), "cached class 0");
  EXPECT_EQ(OMClassNameOf(c1), "cached class 1");
  // Asking again returns the record already made and does not number a new one.
  EXPECT_EQ(OMGetClass(one.data()), c0);
  // Three lookups of engine ids publish the engine classes only once.
  EXPECT_EQ(publishes, 1);
  EXPECT_TRUE(OMIsSubclass(OMStdId(kOMStdVI), one.data()));
  EXPECT_NE(OMFindAttrById(one.data(), 500), nullptr);
  // One length byte and up to 255 characters need 256 bytes.
  uInt8 longName[256] = {0}, shortName[256] = {0};
  EXPECT_EQ(OMGetClassName(one.data(), longName, shortName), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(longName + 1), longName[0]), "cached class 0");
  EXPECT_EQ(OMGetClassName(OMStdId(kOMStdAutomation), longName, shortName), mgArgErr);
}

TEST_F(ObjMgr, RegistryOrderAndRemoval) {
  const Bytes a = Id(kOMIdVisa, "A"), b = Id(kOMIdVisa, "B");
  ASSERT_EQ(OMAddClass(a.data(), P("A").data(), 0), mgNoErr);
  ASSERT_EQ(OMAddClass(b.data(), P("B").data(), 0), mgNoErr);
  // Adding a known id succeeds without effect on the count, so callers need not check first. Valid
  // indexes are 0 and 1, and index 2 gives null.
  EXPECT_EQ(OMAddClass(a.data(), P("again").data(), 0), mgNoErr);
  EXPECT_EQ(OMCountClasses(), 2);
  EXPECT_EQ(OMGetIndClass(2), nullptr);
  // Equal long names keep insertion order; an own and an inherited
  // attribute with one id: the one whose long name sorts first.
  const std::string none;
  ASSERT_EQ(OMAddAttribute(a.data(), P("z1").data(), P("Z").data(), nullptr, nullptr, 0, 7, none, 0), mgNoErr);
  ASSERT_EQ(OMAddAttribute(a.data(), P("z2").data(), P("Z").data(), nullptr, nullptr, 0, 8, none, 0), mgNoErr);
  ASSERT_EQ(OMAddAttribute(b.data(), P("own").data(), P("Y").data(), nullptr, nullptr, 0, 7, none, 0), mgNoErr);
  ASSERT_EQ(OMAddSuperClass(b.data(), a.data()), mgNoErr);
  const auto &own = OMClassOwnAttrs(OMFindClassRec(a.data()));
  EXPECT_EQ(own[0]->shortName, "z1");
  EXPECT_EQ(own[1]->shortName, "z2");
  // Both classes have an attribute with id 7. "Y" sorts before "Z", so the one from B wins here,
  // by its long name and not because it is B's own.
  EXPECT_EQ(OMFindAttrById(b.data(), 7)->shortName, "own");
  // "A" now sorts ahead of "Y" and takes over id 7, although it was added last.
  ASSERT_EQ(OMAddAttribute(b.data(), P("first").data(), P("A").data(), nullptr, nullptr, 0, 7, none, 0), mgNoErr);
  EXPECT_EQ(OMFindAttrById(b.data(), 7)->shortName, "first");  // the merged list follows changes
  EXPECT_EQ(OMFindAttrById(b.data(), 8)->shortName, "z2");
  // Removing a superclass leaves no reference to it behind.
  EXPECT_EQ(OMRemoveClass(a.data()), mgNoErr);
  // Unlike a repeated add, a repeated removal is an error.
  EXPECT_EQ(OMRemoveClass(a.data()), mgArgErr);
  EXPECT_EQ(OMFindAttrById(b.data(), 8), nullptr);
  // Once removed, A can neither take attributes nor serve as a superclass; both calls refuse its
  // id instead of creating it anew.
  EXPECT_EQ(OMAddAttribute(a.data(), P("x").data(), P("x").data(), nullptr, nullptr, 0, 1, none, 0), mgArgErr);
  EXPECT_EQ(OMAddSuperClass(b.data(), a.data()), mgArgErr);
}

}  // namespace

namespace {

TEST_F(ObjMgr, ClassMenusListOneKindInRegistryOrder) {
  Write("instr.lib/meter.rc", kExample);
  Write("instr.lib/z/dmm.rc", "class: Dmm\nsuper: Meter\nclass: Lone\n");
  Write("visarc", "class: Instr\nclass: Serial\n");
  Menu m = nullptr;
  ASSERT_EQ(MNewListMenu(&m, P("Classes").data(), 900), mgNoErr);
  const Bytes serial = Id(kOMIdVisa, "Serial");
  // The last argument is the id whose item gets the check mark, here the second class of the file.
  ASSERT_EQ(OMBuildClassMenu(m, kOMIdVisa, serial.data()), mgNoErr);
  ASSERT_EQ(MCountItems(m), 2);
  uInt8 text[256];
  MGetItemText(m, 2, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Serial");
  uInt8 data[256];
  // The data is kept in whole words.
  ASSERT_GE(MGetItemData(m, 2, data, sizeof data), static_cast<int32>(serial.size()));
  EXPECT_EQ(Bytes(data, data + serial.size()), serial);
  MenuItemInfo info{};
  MGetItemInfo(m, 2, &info);
  EXPECT_TRUE(info.checked);
  MGetItemInfo(m, 1, &info);
  EXPECT_FALSE(info.checked);
  // The menu is used a second time, so the VISA items must go before the driver classes are
  // counted.
  MDeleteAllItems(m);
  // Driver classes under Base: Meter and Dmm (through Meter), not Lone.
  ASSERT_EQ(OMBuildSubclassMenu(m, kOMIdIvi, Id(kOMIdIvi, "Base").data()), mgNoErr);
  std::vector<std::string> names;
  // Menu items count from 1, unlike the class indexes of OMGetIndClass, which start at 0.
  for (int32 i = 1; i <= MCountItems(m); ++i) {
    MGetItemText(m, i, text);
    names.emplace_back(reinterpret_cast<char *>(text + 1), text[0]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Meter", "Dmm"}));
  // Serial is a registered class, yet a subclass menu for the VISA kind is refused.
  EXPECT_EQ(OMBuildSubclassMenu(m, kOMIdVisa, serial.data()), mgArgErr);
  MDisposeMenu(m);
}

}  // namespace

namespace {

// Class files may name a class as its own superclass, round a loop and
// many times over: every lookup still ends, each class counted once.
TEST_F(ObjMgr, SuperclassLoopsEnd) {
  // A super line takes several names, so B lists A forty times and A lists B and itself forty
  // times each. Following every path without remembering visited classes would never end. A is
  // declared twice; the second declaration adds to the first.
  std::string text = "class: A\nclass: B\nsuper:";
  for (int i = 0; i < 40; ++i) text += " A";
  text += "\nattribute: b b iL - - 2\nclass: A\nsuper:";
  for (int i = 0; i < 40; ++i) text += " B A";
  text += "\nattribute: a a iL - - 1\nmethod: m - 1 0 0 \"h\"\n";
  // Parsed as VISA, the classes get no "Active Channel", so the totals below are just a, b and the
  // one method.
  ASSERT_EQ(Parse(text, kOMIdVisa), mgNoErr);
  const Bytes a = Id(kOMIdVisa, "A"), b = Id(kOMIdVisa, "B"), c = Id(kOMIdVisa, "C");
  std::vector<const OMAttrRec *> attrs;
  OMCollectAttrs(a.data(), attrs);
  EXPECT_EQ(attrs.size(), 2u);
  std::vector<const OMMethodRec *> methods;
  OMCollectMethods(b.data(), methods);
  EXPECT_EQ(methods.size(), 1u);
  EXPECT_NE(OMFindAttrById(b.data(), 1), nullptr);
  // A class counts as its own subclass, while the unregistered C is the superclass of nothing.
  EXPECT_TRUE(OMIsSubclass(a.data(), a.data()));
  EXPECT_FALSE(OMIsSubclass(c.data(), a.data()));
}

}  // namespace

// ---- Help and method matching ----

TEST_F(ObjMgr, ItemHelpFindsOwnAndInheritedAttributes) {
  ASSERT_EQ(Parse(kExample), 0);
  const Bytes meter = Id(kOMIdIvi, "Meter");
  // The empty long name is deliberate: the help lookup then has to report the short name "Bare"
  // instead.
  ASSERT_EQ(OMAddAttribute(meter.data(), P("Bare").data(), P("").data(), nullptr, OMTypeKeyword("iL"), 0, 0x77,
                           "", 0),
            0);
  struct Case {
    int32 attrId;
    MgErr result;
    const char *name, *help;
  } const cases[] = {
      {0x1F40, 0, "Measurement:Range", "Measurement range in volts."},
      {0x100, 0, "Identity:Model", "Model name."},  // from the superclass
      {0x77, 0, "Bare", ""},                        // no long name, no help
      {0x55, 1, "untouched", "untouched"},
  };
  for (const Case &c : cases) {
    // Both strings start with a marker, so the failing case also proves that the outputs are left
    // alone when no attribute is found.
    std::string name = "untouched", help = "untouched";
    EXPECT_EQ(OMGetItemHelp(meter.data(), c.attrId, &name, &help), c.result) << c.attrId;
    EXPECT_EQ(name, c.name) << c.attrId;
    EXPECT_EQ(help, c.help) << c.attrId;
  }
  // Either output may be null when the caller only wants to know whether the attribute exists.
  EXPECT_EQ(OMGetItemHelp(meter.data(), 0x1F40, nullptr, nullptr), 0);
  EXPECT_EQ(OMGetItemHelp(nullptr, 0x1F40, nullptr, nullptr), 1);
  EXPECT_EQ(OMGetItemHelp(Id(kOMIdIvi, "Nobody").data(), 0x1F40, nullptr, nullptr), 1);
}

TEST_F(ObjMgr, MethodMatchesIdNameAndRowCount) {
  ASSERT_EQ(Parse(kExample), 0);
  const Bytes meter = Id(kOMIdIvi, "Meter");
  const OMMethodRec *reset = OMFindMethodByName(meter.data(), P("Reset").data());
  ASSERT_NE(reset, nullptr);
  // The row count must equal the number of parameters, which is one for Reset, its return value.
  // Names must match in full and in case, so neither "Rese" nor "Reset!" passes.
  struct Case {
    int32 id;
    const char *name;
    int32 rows;
    bool matches;
  } const cases[] = {
      {0x20, "Reset", 1, true}, {0x21, "Reset", 1, false}, {0x20, "reset", 1, false},
      {0x20, "Rese", 1, false}, {0x20, "Reset!", 1, false}, {0x20, "Reset", 2, false},
      {0x20, "Reset", 0, false}, {0x20, "Reset", -1, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(OMMethodMatches(c.id, P(c.name).data(), c.rows, reset) != 0, c.matches) << c.name << c.rows;
  EXPECT_FALSE(OMMethodMatches(0x20, P("Reset").data(), 1, nullptr));
  EXPECT_FALSE(OMMethodMatches(0x20, nullptr, 1, reset));
}

// Engine classes ask the system help viewer with the keyword command and the
// context as text; automation classes ask the automation client; other
// kinds show nothing.
TEST_F(ObjMgr, ShowHelpByKind) {
  Write("server.hlp", "help");
  Path help = nullptr;
  ASSERT_EQ(kxsupport::EnginePathOf(folder_.Path() + "/server.hlp", &help), 0);
  // The request list carries on from whatever ran earlier in the process, so the checks compare it
  // with this starting size.
  const size_t before = kxplat::HelpRequests().size();
  EXPECT_EQ(OMShowHelp(OMStdId(kOMStdApp), nullptr, help, 1234), 0);
  const auto requests = kxplat::HelpRequests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().command, static_cast<kxplat::UINT>(kOMHelpKeyCommand));
  EXPECT_EQ(requests.back().keyword, "1234");
  EXPECT_EQ(OMShowHelp(OMStdId(kOMStdVI), nullptr, nullptr, 5), 2);  // no help file: refused before the viewer
  EXPECT_EQ(kxplat::HelpRequests().size(), before + 1);

  // Showing nothing still counts as success: a driver class and a null id both return 0 and add no
  // request.
  EXPECT_EQ(OMShowHelp(Id(kOMIdIvi, "Meter").data(), nullptr, help, 1), 0);
  EXPECT_EQ(OMShowHelp(nullptr, nullptr, help, 1), 0);
  EXPECT_EQ(OMShowHelp(OMStdId(kOMStdAutomation), nullptr, help, 1), 1);  // no automation client
  static int32 gotContext;
  ObjMgrHooks().showAutomationHelp = [](const void *id, Wind, Path, int32 context) -> int32 {
    // The first word of the id is its kind. A wrong id would store -1, and the check for context 9
    // would then fail.
    gotContext = kx::TDGet16(id) == kOMIdAutomation ? context : -1;
    return 0;
  };
  EXPECT_EQ(OMShowHelp(OMStdId(kOMStdAutomation), nullptr, help, 9), 0);
  EXPECT_EQ(gotContext, 9);
  // Still one request in total, so the automation call went to the hook and not to the viewer.
  EXPECT_EQ(kxplat::HelpRequests().size(), before + 1);
  FDisposePath(help);
}

// Private attributes and methods are found by lookups but offered to menus
// only in developer mode.
TEST_F(ObjMgr, PrivateItemsAreOfferedOnlyInDeveloperMode) {
  ASSERT_EQ(Parse(kExample), 0);
  const Bytes meter = Id(kOMIdIvi, "Meter");
  ASSERT_EQ(OMAddAttribute(meter.data(), P("Secret").data(), P("Secret").data(), nullptr, OMTypeKeyword("iL"),
                           kOMPrivate, 0x99, "", 0),
            0);
  // Held in a variable because names keeps only a pointer into it; a temporary would be gone
  // before OMAddMethod reads it.
  const Bytes ret = P("return");
  const ConstPStr names[] = {ret.data()};
  const ConstTDPtr types[] = {OMTypeKeyword("void")};
  const int32 dirs[] = {kOMParamOut};
  // names, types and dirs run in parallel, and the 1 before them is the length of all three.
  ASSERT_EQ(OMAddMethod(meter.data(), P("Hidden").data(), nullptr, kOMPrivate, 0x30, 0, 1, names, types, dirs, "", 0),
            0);
  auto offered = [&] {
    std::vector<const OMAttrRec *> attrs;
    std::vector<const OMMethodRec *> methods;
    OMCollectOfferedAttrs(meter.data(), attrs);
    OMCollectOfferedMethods(meter.data(), methods);
    std::string out;
    for (const OMAttrRec *a : attrs) out += a->shortName + " ";
    for (const OMMethodRec *m : methods) out += m->name + " ";
    return out;
  };
  static bool developer;
  for (bool on : {false, true}) {
    developer = on;
    // The first pass leaves the hook unset and shows that developer mode is then off. The second
    // installs it.
    if (on) ObjMgrHooks().developerMode = [] { return Bool32{developer}; };
    EXPECT_EQ(OMDeveloperMode() != 0, on);
    // The private bit decides even when combined with an access flag.
    EXPECT_EQ(OMOffered(kOMPrivate | kOMAttrReadWrite) != 0, on);
    EXPECT_TRUE(OMOffered(kOMAttrReadWrite));
    // The order is that of the class and not of adding: attributes go by long name, so Model
    // (Identity:Model) precedes Range (Measurement:Range), and Hidden precedes Reset although it
    // was added later.
    EXPECT_EQ(offered(), on ? "Active Channel Model Range Secret Hidden Reset " : "Active Channel Model Range Reset ");
    // Lookups find private items whatever the mode.
    EXPECT_NE(OMFindAttrById(meter.data(), 0x99), nullptr);
    EXPECT_NE(OMFindMethodByName(meter.data(), P("Hidden").data()), nullptr);
  }
}
