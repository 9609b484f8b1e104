// Display names of parts and objects, read from the built main resource file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kxappinit.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxvirecord.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mainrsc.h"
#include "panelbuild.h"
#include "kxparts.h"

using paneltest::VI;
namespace fs = std::filesystem;

namespace {

// Compares display names of parts, object kinds and classes with the strings in the built resource
// file, then runs the alert for a VI whose file date no longer matches. The fixture opens the
// engine's resource files before the tests, which build objects, take names as Pascal strings and
// compare them through S. Hooks are shared global state: TearDown resets ObjEditHooks, while the
// alert test resets ObjQueryHooks itself. The process id in the config file's name keeps runs in
// parallel apart.
fs::path SuiteIni() { return fs::temp_directory_path() / ("partnames_" + std::to_string(::getpid()) + ".ini"); }

class PartNames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static runs this chain once per process, and && stops it at the first manager that
    // fails. Both file names must be set before OpenEngineResFiles uses them.
    static bool started = InitMemoryZones() == mgNoErr && TMInit() == mgNoErr && InitFileManager() == mgNoErr &&
                          InitResourceManager() == mgNoErr && [] {
                            rsctest::UseConfigFile(SuiteIni().string());
                            rsctest::UseMainFile(KX_MAIN_RSC);
                            return OpenEngineResFiles() == mgNoErr;
                          }();
    ASSERT_TRUE(started);
  }
  static void TearDownTestSuite() {
    CloseEngineResFiles();
    ExitResourceManager();
    ExitFileManager();
    // With an error code, remove does not throw, so a config file that was never written does no
    // harm.
    std::error_code ec;
    fs::remove(SuiteIni(), ec);
  }
  void TearDown() override { ObjEditHooks() = ObjEditNeighbours{}; }
  // The first byte is the length and the text follows without a terminator: 5 then "Motor" gives
  // "Motor".
  static std::string S(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
};

TEST_F(PartNames, PartIdsByListAndByClass) {
  struct Row {
    int32 partId, cls;
    const char *name;
  } rows[] = {
      {16, kClassNumeric, "Label"},          {9, kClassCluster, "Frame"},
      {8001, kClassSlide, "Digital Display"}, {8014, kClassGraphChart, "Cursor Display"},
      {28, kClassArray, "Array Elements"},   {28, kClassTable, "Table Cells"},
      {28, kClassContainer, "Container Area"}, {11, kClassTable, "Table Text"},
      {11, kClassOleVariant, "Variant Text"}, {11, kClassString, "Text"},
      {1, kClassRefNum, "Refnum Kind"},      {1, kClassListbox, "Items"},
      {1, kClassBoolean, "Text"},
  };
  for (const Row &r : rows) {
    uInt8 b[256];
    GetPartName(r.partId, b, r.cls);
    EXPECT_EQ(S(b), r.name) << r.partId << "/" << r.cls;
  }
  // Zeroes the count, so the one assert expected below can only come from the class without a
  // name.
  kx::ClearRaisedFailures();
  uInt8 b[256];
  GetPartName(28, b, kClassBoolean);  // no content-area name for this class
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(PartNames, KindListsAndClassNames) {
  VI vi;
  struct Row {
    OHeap heap;
    int32 cls;
    const char *type;  // the control's type, or null
    int32 list;
    const char *name;
  } rows[] = {
      {vi.fp, kClassTable, nullptr, 3301, "Table"},
      {vi.fp, kClassRing, "e16(\"a\",\"b\")", 3023, "Enumeration"},
      {vi.fp, kClassRing, "u16", 0, "Ring"},
      {vi.bd, kClassNumeric, nullptr, 2005, "Numeric Constant"},
      {vi.fp, kClassNumeric, nullptr, 0, "Numeric"},
      {vi.bd, kClassFPTerminal, nullptr, 2093, "Front Panel Terminal"},
      {vi.fp, kClassGraphChart, nullptr, 3500, "Graph"},
      {vi.fp, kClassFPDataController, nullptr, 0, "Front Panel Control"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    int32 o = VI::NewOf(r.heap, r.cls);
    if (r.type) kx::ObjRec<DataDisplayObjectRec>(r.heap, o)->typeDesc = vi.Type(r.type);
    EXPECT_EQ(ObjKindNameListID(r.heap, o), r.list);
    uInt8 b[256];
    ObjClassDisplayName(r.heap, o, b);
    EXPECT_EQ(S(b), r.name);
  }
  // Graph kinds come from the graphs' hook.
  static int32 kind;
  // The lambda captures nothing and reads the static at call time, so one hook serves all the
  // rows.
  ObjEditHooks().graphKind = [](OHeap, int32) { return kind; };
  int32 g = VI::NewOf(vi.fp, kClassGraphChart);
  struct K {
    int32 kind, list;
  } kinds[] = {{0, 3500}, {1, 3504}, {2, 3504}, {4, 3510}, {5, 3501}, {103, 3501}, {104, 3509}, {106, 3509}, {107, 3500}};
  for (const K &k : kinds) {
    kind = k.kind;
    EXPECT_EQ(ObjKindNameListID(vi.fp, g), k.list) << k.kind;
  }
  // A terminal of a diagram constant is named after the constant.
  int32 konst = VI::NewOf(vi.bd, kClassBDConstant), term = VI::NewOf(vi.bd, kClassTerminal);
  kx::ObjRec<TerminalRec>(vi.bd, term)->dco = konst;
  uInt8 b[256];
  ObjClassDisplayName(vi.bd, term, b);
  EXPECT_EQ(S(b), "Constant");
}

TEST_F(PartNames, ChangedOnDiskAlert) {
  fs::path file = fs::temp_directory_path() / ("changed_" + std::to_string(::getpid()) + ".vi");
  std::ofstream(file) << "vi";
  VI vi;
  InstrRec *rec = reinterpret_cast<InstrRec *>(*vi.vi);
  rec->viPath = rsctest::EnginePath(file.string());
  // Six bytes are the length 5 and five letters, without the closing zero. A name starting with a
  // hex digit such as A would be swallowed by the \x escape.
  std::memcpy(rec->name, "\x05Motor", 6);
  uInt32 date = 0;
  ASSERT_EQ(RGetModDate(reinterpret_cast<InstrRec *>(*vi.vi)->viPath, 0, &date, nullptr), 0);
  reinterpret_cast<InstrRec *>(*vi.vi)->viRsrcModDate = date;
  EXPECT_EQ(VIChangedOnDiskAlert(vi.vi, 2), 0);

  static std::string shown, buttons;
  static int stops, posts;
  static Bool32 choose;
  // Statics outlive the test, so they are cleared for a repeated run in the same process.
  shown.clear();
  stops = posts = 0;
  ObjQueryHooks().twoButtonAlert = [](int32 kind, ConstPStr text, ConstPStr b1, ConstPStr b2, int32 def, Point) {
    EXPECT_EQ(kind, 53);
    EXPECT_EQ(def, 2);
    shown = S(text);
    buttons = S(b1) + "|" + S(b2);
    return choose;
  };
  ObjQueryHooks().oneButtonAlert = [](int32, ConstPStr text, ConstPStr b, Point) {
    shown = S(text);
    buttons = S(b);
  };
  ObjQueryHooks().execErrorStop = [](UHandle, MgErr err) {
    EXPECT_EQ(err, 1017);
    return ++stops, 0;
  };
  // The hook disposes the path it is handed; the VI's own viPath is disposed separately at the
  // end.
  ObjQueryHooks().postUserEvent = [](int32 kind, int32 code, Path p) -> MgErr {
    EXPECT_EQ(kind, -2);
    EXPECT_EQ(code, 4);
    ++posts;
    FDisposePath(p);
    return 0;
  };
  // Ten less than the file's date is enough to count as changed, and it stays so for the calls
  // below.
  reinterpret_cast<InstrRec *>(*vi.vi)->viRsrcModDate = date - 10;
  choose = 0;
  EXPECT_EQ(VIChangedOnDiskAlert(vi.vi, 3), 1017);
  EXPECT_EQ(shown,
            "The file of the VI \"Motor\" has changed on disk since the VI was loaded. It cannot run until it is "
            "loaded again.");
  EXPECT_EQ(buttons, "Load Again|OK");
  choose = 1;
  // Choosing the first button returns 0 although the dates still differ, and posts the event once;
  // the refusal before it posted nothing.
  EXPECT_EQ(VIChangedOnDiskAlert(vi.vi, 2), 0);
  EXPECT_EQ(posts, 1);
  // A VI flagged 8 gets one button and is stopped while the flag stays.
  reinterpret_cast<InstrRec *>(*vi.vi)->flags |= 0x8;
  EXPECT_EQ(VIChangedOnDiskAlert(vi.vi, 2), 1017);
  EXPECT_EQ(buttons, "OK");
  // Counted from the start of the test, so 1 also shows that neither two-button alert stopped the
  // VI.
  EXPECT_EQ(stops, 1);
  // A missing file gives the lookup's error.
  fs::remove(file);
  EXPECT_NE(VIChangedOnDiskAlert(vi.vi, 2), 0);
  FDisposePath(reinterpret_cast<InstrRec *>(*vi.vi)->viPath);
  // Cleared so that the VI does not keep a pointer to the disposed path.
  reinterpret_cast<InstrRec *>(*vi.vi)->viPath = nullptr;
  ObjQueryHooks() = ObjQueryNeighbours{};
}

}  // namespace
