// The primitive table against its rows: the rows and terminal lists the
// engine publishes, the accessors and their checks, the check classes and
// execution systems as tables, primitive nodes made, propagated, popped up
// and loaded from VI files (a stale index repaired, an unknown resID
// refusing the diagram).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "bigendian.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxload.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxprimconvert.h"
#include "mainrsc.h"
#include "mgimage.h"
#include "panelbuild.h"
#include "primdefs.h"
#include "tdbuild.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using paneltest::Asserts;

namespace {

// GoogleTest runs this once around the whole program. The primitive table comes up last, after the
// engine and the image manager, and goes down first. A failed ASSERT here keeps the tests from
// running against a half-started engine.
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
// The initialiser registers the environment before main reaches the tests. GoogleTest takes
// ownership of the object and deletes it, so nothing here may free it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Packs a code of at most four characters into an int32, first character in the highest byte.
// Shorter codes keep the buffer's blanks: "EOF" becomes "EOF ", which is how the rows store it.
int32 Code(const char *text) {
  char c[5] = "    ";
  std::memcpy(c, text, std::strlen(text));
  return kx::LoadBE<int32>(c);
}
// Goes from code to resID to row index. For a code that two rows share, such as "GMSC", this gives
// the first of them; a test that wants the other must start from its resID.
int32 IndexOf(const char *code) { return PrimIndexFromResID(PrimResIDFromCode(Code(code))); }

// Names are Pascal strings: a length byte, then the characters without a terminator. An unknown
// type and a type without a name both give an empty string.
std::string TypeName(OHeap heap, TypeID id) {
  ConstTDPtr td = TMGetTypeDesc(heap, id);
  ConstPStr n = td ? TDName(td) : nullptr;
  return n ? std::string(reinterpret_cast<const char *>(n + 1), n[0]) : std::string();
}

// ---- The table ----

struct Slot {
  // Bit 0 of the flags marks an output: the 0x21 slots of "DMNU" become output parameters, its
  // 0x22, 0x20 and 0x10 slots inputs.
  int ip, std, check, flags;
};
// Flag 0x80 marks a place in the row that has no terminal. Just the flags of such a slot are
// compared, so the zeros before it are fillers.
constexpr Slot kEmpty{0, 0, 0, 0x80};

// The slots are listed in table order with the empty ones included, so their number is the row's
// slot count and not its terminal count. "DMNU" lists ten slots, four of them empty, and so has
// six terminals.
struct TellingRow {
  const char *code;
  int group, number, resID, pattern;
  std::vector<Slot> slots;
};

TEST(PrimTableRows, TheTellingRowsStandAsPublished) {
  const TellingRow rows[] = {
      {"EQ0", 1, 54, 1113, 8, {{0, 16, 0, 0x21}, {0, 11, 1, 0x10}}},
      {"ADD", 2, 0, 1050, 16, {{0, 11, 0, 0x21}, {0, 11, 1, 0x10}, {0, 11, 1, 0x10}}},
      {"#%D", 1, 72, 1180, 16, {{0, 15, 0, 0x21}, {0, 2, 3, 0x00}, {0, 3, 1, 0x10}}},
      {"SWAB", 1, 68, 1162, 8, {{2, 24, 0, 0x21}, {0, 24, 1, 0x12}}},
      {"TICK", 3, 14, 1300, 0, {{0, 7, 0, 0x21}}},
      {"OPEN", 4, 1, 1403, 192,
       {{0, 31, 0, 0x10}, {0, 82, 0, 0x20}, {0, 83, 0, 0x00}, {0, 80, 0, 0x22}, {0, 18, 1, 0x00}, {0, 35, 0, 0x21},
        {4, 80, 0, 0x21}}},
      {"READ", 4, 5, 1407, 120,
       {{9, 80, 0, 0x21}, {0, 3, 0, 0x21}, {0, 18, 0, 0x21}, {12, 35, 0, 0x21}, {0, 18, 1, 0x00}, {0, 16, 0, 0x00},
        {0, 3, 1, 0x20}, {0, 16, 0, 0x00}, {0, 80, 0, 0x22}, {0, 3, 0, 0x20}, {0, 84, 0, 0x20}, {0, 35, 7, 0x10}}},
      {"TCRD", 4, 81, 1716, 120,
       {{5, 80, 0, 0x01}, kEmpty, {0, 15, 0, 0x01}, {8, 89, 0, 0x01}, kEmpty, kEmpty, kEmpty, {0, 107, 0, 0x00},
        {0, 80, 0, 0x02}, {0, 3, 0, 0x00}, {0, 3, 0, 0x00}, {0, 89, 0, 0x10}}},
      // The items take any type here: the group rule accepts numbers,
      // number arrays and strings and refuses the rest.
      {"DMNU", 3, 53, 9004, 112,
       {{3, 80, 0, 0x21}, kEmpty, kEmpty, {6, 111, 0, 0x21}, kEmpty, kEmpty, {0, 80, 0, 0x22}, {0, 15, 1, 0x20},
        {0, 15, 1, 0x20}, {0, 111, 0, 0x10}}},
  };
  for (const TellingRow &t : rows) {
    SCOPED_TRACE(t.code);
    const int32 i = PrimIndexFromResID(t.resID);
    // An unknown resID gives -1, which must not go on to the accessors below, since they raise an
    // assertion for it.
    ASSERT_GE(i, 0);
    EXPECT_EQ(PrimID(i), Code(t.code));
    EXPECT_EQ(PrimGroup(i), t.group);
    EXPECT_EQ(PrimNumber(i), t.number);
    EXPECT_EQ(PrimTermPattern(i), t.pattern);
    // Fatal on purpose: the loop below asks for a description of each listed slot, which is valid
    // only while the counts agree.
    ASSERT_EQ(PrimTermCount(i), int32(t.slots.size()));
    for (size_t s = 0; s < t.slots.size(); ++s) {
      const PrimTermDesc *d = PrimTermDescOf(i, int32(s));
      if (t.slots[s].flags == 0x80) {
        EXPECT_EQ(d->flags, 0x80) << s;
        continue;
      }
      EXPECT_EQ(d->ip, t.slots[s].ip) << s;
      EXPECT_EQ(d->stdType, t.slots[s].std) << s;
      EXPECT_EQ(d->checkClass, t.slots[s].check) << s;
      EXPECT_EQ(d->flags, t.slots[s].flags) << s;
    }
  }
}

TEST(PrimTableRows, TheTableHoldsItsGroupsFlagsAndTerminalsConsistently) {
  EXPECT_EQ(PrimRowCount(), 328);
  // The entry after the last row is a terminator with a zero code, so the array holds one entry
  // more than PrimRowCount reports.
  EXPECT_EQ(kx::LoadBE<int32>(PrimTable[328].primID), 0);
  // Rows per group; numbers 0..n-1 within each group; resIDs unique.
  std::map<int, std::set<int>> numbers;
  std::set<int> resIDs;
  std::set<int> flagBytes;
  int errorRows = 0;
  for (int32 i = 0; i < PrimRowCount(); ++i) {
    numbers[PrimGroup(i)].insert(PrimNumber(i));
    EXPECT_TRUE(resIDs.insert(PrimResID(i)).second) << PrimResID(i);
    bool error = false;
    int real = 0;
    // This walks slots, not terminals. Empty slots add their 0x80 to the flag bytes but are left
    // out of the terminal count and the type checks.
    for (int32 s = 0; s < PrimTermCount(i); ++s) {
      const PrimTermDesc *d = PrimTermDescOf(i, s);
      flagBytes.insert(d->flags);
      if (!(d->flags & 0x80)) {
        ++real;
        // Standard type 80 is the error cluster. Because the result is or-ed, a row with both an
        // error input and an error output still counts once in errorRows.
        error |= d->stdType == 80;
        EXPECT_LE(d->checkClass, 12);
        EXPECT_NE(TDTableEntry(d->stdType), nullptr);
      }
    }
    errorRows += error;
    EXPECT_EQ(PrimRealTermCount(i), real);
    // The row's pane has a place for every slot.
    const int k = PrimTermPattern(i) >> 3;
    int paneSlots = 0;
    for (const kxprim::PaneDef &p : kxprim::kPanes)
      if (p.k == k) paneSlots = p.slots;
    EXPECT_GE(paneSlots, PrimTermCount(i)) << PrimResID(i);
  }
  // These counts add up to 328, the number of rows. Since the sets drop duplicates, matching them
  // shows that no number is used twice within a group and that no row belongs to a seventh group.
  const std::map<int, size_t> perGroup = {{1, 92}, {2, 28}, {3, 57}, {4, 97}, {5, 13}, {6, 41}};
  for (auto [group, n] : perGroup) {
    // Fatal because operator[] makes an empty set for a missing group, and rbegin of an empty set
    // must not be dereferenced.
    ASSERT_EQ(numbers[group].size(), n) << group;
    EXPECT_EQ(*numbers[group].rbegin(), int(n) - 1) << group;
  }
  EXPECT_EQ(errorRows, 123);
  EXPECT_EQ(flagBytes, (std::set<int>{0x00, 0x01, 0x02, 0x10, 0x12, 0x1A, 0x20, 0x21, 0x22, 0x25, 0x80}));
  // The rows of one slot.
  std::set<std::string> single;
  // PrimTermCount counts slots, so a row with one terminal and some empty slots would not appear
  // here.
  for (int32 i = 0; i < PrimRowCount(); ++i)
    if (PrimTermCount(i) == 1) single.insert(std::string(PrimTable[i].primID, 4));
  EXPECT_EQ(single, (std::set<std::string>{"TICK", "GDAT", "RAND", "REST", "SHUT", "VILB", "TMPD", "VIFL", "HOME",
                                           "GNOC", "STOC", "CALL", "CMNU"}));
}

// The wanted flags come from two sources: the lists by code, then the rules by group and number,
// which overwrite the listed value. A row that neither names must have flags 0.
TEST(PrimTableRows, RowFlagsAreThoseOfTheShippedTable) {
  std::map<std::string, int> expected;
  for (const char *c : {"RTOP", "NFLD", "OPEN", "NEW", "CLOS", "FLSH", "READ", "WRIT", "SEEK", "EOF", "LOCK", "ACCS",
                        "FINF", "VINF", "MOVE", "COPY", "DEL", "VILB", "VIFL", "HOME", "T&C", "TMPD", "RAND", "TICK",
                        "GDAT", "S2DT", "DT2S", "INTL", "GNOC", "CALL", "IVOP", "IVCL"})
    expected[c] = 1;
  for (const char *c : {"SHUT", "WTOC", "SETH", "GETH", "CHLP", "VR2S", "CMNU", "GMNU", "EMNU", "IMNU", "DMNU", "GMIF",
                        "SMIF"})
    expected[c] = 2;
  for (const char *c : {"LIST", "1BDL", "2BDL", "FDLG", "WAIT", "WATI", "DOPN", "RDEV", "WDEV", "CSDV", "COPN",
                        "CCLS", "CAOP"})
    expected[c] = 3;
  for (int32 i = 0; i < PrimRowCount(); ++i) {
    // Row codes are padded with blanks to four characters, while the lists above are not, so "NEW
    // " has to be trimmed before the lookup.
    std::string code(PrimTable[i].primID, 4);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    int want = expected.count(code) ? expected[code] : 0;
    const int g = PrimGroup(i), n = PrimNumber(i);
    if (g == 6) want = (n <= 1) ? 0x13 : 3;                               // GPIB
    if (g == 4 && ((n >= 36 && n <= 72) || n == 91 || n == 92 || n == 94)) want = 3;  // sessions
    if (g == 4 && n >= 75 && n <= 87 && n != 82) want = 3;                // TCP
    // This row needs a rule by number because its code also stands in group 6; an entry in the
    // lists by code would reach both rows.
    if (g == 3 && n == 56) want = 2;                                      // the menu "GMSC"
    EXPECT_EQ(PrimFlags(i), want) << code << " " << g << "/" << n;
  }
}

// Slots count the empty places, positions count the real terminals, and the two accessors convert
// between them. The real slots of "DMNU" are 0, 3, 6, 7, 8 and 9, so slot 3 is position 1 and slot
// 9 is position 5.
TEST(PrimTableRows, AccessorsFindRowsAndRefuseWhatIsNotThere) {
  kx::ClearRaisedFailures();
  const int32 dmnu = PrimIndexFromResID(9004);
  EXPECT_EQ(PrimRealTermCount(dmnu), 6);
  EXPECT_EQ(PrimTermRealIndex(dmnu, 3), 1);
  EXPECT_EQ(PrimTermSlot(dmnu, 1), 3);
  EXPECT_EQ(PrimTermRealIndex(dmnu, 9), 5);
  EXPECT_EQ(PrimTermSlot(dmnu, 5), 9);
  EXPECT_EQ(PrimResIDFromCode(Code("GMSC")), 1956);  // the group-6 row comes first
  EXPECT_LT(PrimIndexFromResID(1956), PrimIndexFromResID(9007));
  // Looking up something absent is an ordinary answer, not an error: 0 for an unknown code and -1
  // for an unknown resID. The assertion count below stays at zero for both.
  EXPECT_EQ(PrimResIDFromCode(Code("ZZZZ")), 0);
  EXPECT_EQ(PrimIndexFromResID(1100), -1);
  EXPECT_EQ(TDCode(PrimTermStdType(dmnu, 3)), kTDRefnum);
  EXPECT_EQ(Asserts(), 0);
  // Each call breaks one precondition by the smallest step: index 328 is the terminator, slot 10
  // follows the ten slots of "DMNU", position 6 follows its six terminals, and slot 1 exists but
  // is empty.
  struct Bad {
    const char *what;
    std::function<void()> call;
  } const bad[] = {
      {"index past the table", [] { PrimResID(328); }},
      {"negative index", [] { PrimFlags(-1); }},
      {"empty slot", [dmnu] { PrimTermRealIndex(dmnu, 1); }},
      {"slot past count", [dmnu] { PrimTermRealIndex(dmnu, 10); }},
      {"position past the real terminals", [dmnu] { PrimTermSlot(dmnu, 6); }},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    // Cleared for each case, so that the count of exactly one belongs to this call alone.
    kx::ClearRaisedFailures();
    b.call();
    EXPECT_EQ(Asserts(), 1);
  }
  kx::ClearRaisedFailures();
}

TEST(PrimTableRows, IconsComeFromTheMainFileOnceAndTextsNameTheTerminals) {
  const int32 i = IndexOf("ADD");
  const ImageID icon = PrimIcon(i);
  ASSERT_NE(icon, 0);
  // A second request must return the same image rather than load another copy.
  EXPECT_EQ(PrimIcon(i), icon);
  uInt8 name[256];
  PrimName(i, name);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "Add");
  // Resource 1716 is the string list of "TCRD", and the name of its slot 3 is read at 3 + 3 = 6.
  // The names therefore do not start at the head of the list.
  ASSERT_EQ(GetMainResString(1716, 3 + 3, name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "connection ID out");
  // List 799 is counted from one: string 9 is the name that the "SWAB" cluster carries on its
  // element 8, counted from zero.
  ASSERT_EQ(GetMainResString(799, 9, name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "extended");
  // Every row has its icon, texts and description list.
  for (int32 r = 0; r < PrimRowCount(); ++r) {
    UHandle h = nullptr;
    // The description list and the icon share the row's resID as their resource number, so adding
    // a row means adding both resources under that number.
    EXPECT_EQ(RGet(MainResChain(), kx::FourCC("LST#"), PrimResID(r), &h), 0) << PrimResID(r);
    EXPECT_EQ(RGet(MainResChain(), kx::FourCC("ICN#"), PrimResID(r), &h), 0) << PrimResID(r);
  }
}

// ---- Nodes ----

class PrimNodes : public testing::Test {
 protected:
  // The hooks are global to the program. They are emptied before and after each test, so a
  // procedure that one test installs cannot answer for another.
  void SetUp() override {
    kx::ClearRaisedFailures();
    PrimHooks() = PrimNeighbours{};
  }
  void TearDown() override {
    PrimHooks() = PrimNeighbours{};
    kx::ClearRaisedFailures();
  }
  // The point is the centre of the icon, vertical part first: the default {100, 200} gives bounds
  // with top 84 and left 184, 16 less each way.
  int32 Node(const char *code, Point at = {100, 200}) { return PrimNewNode(v_.bd, PrimResIDFromCode(Code(code)), at); }
  // The record is looked up from the object number at each call. Tests keep the number and ask
  // again after making further objects, instead of holding on to the pointer.
  FunctionRec *F(int32 node) { return kx::ObjRec<FunctionRec>(v_.bd, node); }
  // The number n is a position among the real terminals, not a slot of the row.
  int32 TermAt(int32 node, int32 n) { return ObjListEntry(v_.bd, F(node)->termList, n); }
  ParameterRec *ParmAt(int32 node, int32 n) {
    return kx::ObjRec<ParameterRec>(v_.bd, kx::ObjRec<TerminalRec>(v_.bd, TermAt(node, n))->dco);
  }
  paneltest::VI v_;
};

TEST_F(PrimNodes, ANodeGetsOneTerminalPerRealSlotWithItsDefaultTypeNameAndPlace) {
  const int32 node = Node("DMNU");
  ASSERT_NE(node, 0);
  EXPECT_EQ(F(node)->resID, 9004);
  EXPECT_EQ(F(node)->index, PrimIndexFromResID(9004));
  EXPECT_EQ(F(node)->bounds.top, 84);
  EXPECT_EQ(F(node)->bounds.left, 184);
  EXPECT_EQ(F(node)->flags & kNodeFlagBit7, kNodeFlagBit7);  // row flag 2
  ASSERT_EQ(ObjListCount(v_.bd, F(node)->termList), 6);
  struct Want {
    int slot, ip;
    int32 code;
    const char *name;
    bool output;
  } const want[] = {{0, 3, kTDCluster, "error out", true},          {3, 6, kTDRefnum, "menubar out", true},
                    {6, 0, kTDCluster, "error in (no error)", false}, {7, 0, kTDString, "menu tag", false},
                    {8, 0, kTDString, "items", false},               {9, 0, kTDRefnum, "menubar", false}};
  // Here n is the position in the node's terminal list, while want[n].slot is the place in the row
  // and pane. For n = 1 the slot is 3, because slots 1 and 2 are empty.
  for (int32 n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    const int32 term = TermAt(node, n);
    const TerminalRec *t = kx::ObjRec<TerminalRec>(v_.bd, term);
    // The links must agree in both directions: node to terminal through the list, terminal back to
    // node through owner, and the same between the terminal and its parameter.
    EXPECT_EQ(t->owner, node);
    ParameterRec *p = ParmAt(node, n);
    EXPECT_EQ(p->dco.owner, term);
    EXPECT_EQ(ObjListEntry(v_.bd, p->dco.termList, 0), term);
    EXPECT_EQ(p->c, want[n].slot);
    EXPECT_EQ(p->p, F(node)->index);
    EXPECT_EQ(p->ip, want[n].ip);
    EXPECT_EQ(p->dco.flags & kParmFlagOutput, want[n].output ? kParmFlagOutput : 0);
    EXPECT_EQ(TDCode(TMGetTypeDesc(v_.bd, p->dco.typeDesc)), want[n].code);
    EXPECT_EQ(TypeName(v_.bd, p->dco.typeDesc), want[n].name);
    // The terminal lies on the node's icon, its hot spot at its centre.
    const kxprim::SlotRect r = kxprim::PaneSlotRect(10, want[n].slot);
    EXPECT_EQ(p->termBounds.top, 84 + r.top);
    EXPECT_EQ(p->termBounds.left, 184 + r.left);
    EXPECT_EQ(p->termHotPoint.v, 84 + (r.top + r.bottom) / 2);
    EXPECT_EQ(p->termHotPoint.h, 184 + (r.left + r.right) / 2);
  }
  EXPECT_EQ(Asserts(), 0);
}

// Row flag 2 is already on the new node as 0x80. Row flag 1 leaves no trace at this point: "TICK"
// has it and starts with 0; propagation sets its bit later.
TEST_F(PrimNodes, RowFlagsAndSlotFlagsPresetTheNodeAndItsParameters) {
  struct Case {
    const char *code;
    int32 nodeFlags;
  } const cases[] = {{"ADD", 0}, {"TICK", 0}, {"CMNU", 0x80}, {"LIST", 0x80}, {"GWRT", 0x800080}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const int32 node = Node(c.code);
    ASSERT_NE(node, 0);
    EXPECT_EQ(F(node)->flags, c.nodeFlags);
  }
  // "SWAB": slot flag 0x12 presets parameter flag 16; its type is the
  // cluster of nine named int32 of string list 799.
  const int32 swab = Node("SWAB");
  // Compared for equality, not by mask, so a stray extra bit on either parameter also fails.
  EXPECT_EQ(ParmAt(swab, 1)->dco.flags, kParmFlag16);
  EXPECT_EQ(ParmAt(swab, 0)->dco.flags, kParmFlagOutput);
  ConstTDPtr td = TMGetTypeDesc(v_.bd, ParmAt(swab, 0)->dco.typeDesc);
  ASSERT_EQ(TDCode(td), kTDCluster);
  ASSERT_EQ(TDCount(td), 9);
  ConstPStr last = TDName(TDElem(td, 8));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(last + 1), last[0]), "extended");
  EXPECT_EQ(TDCode(TDElem(td, 0)), kTDI32);
}

// The check classes: a wire's type offered to a parameter of the class.
TEST_F(PrimNodes, CheckClassesAcceptAdoptOrRefuseAsTabled) {
  // On acceptance the parameter takes the wire's type. On refusal it falls back to the class's
  // general form, or keeps its own in class 7. In class 4, "[1]i32" offered "[2]i32" gives 512 and
  // "[1]v", while a string gives 256 with the same fallback.
  struct Case {
    int cls;
    const char *parm, *wire;
    int32 result;
    const char *after;  // the parameter's type afterwards
  } const cases[] = {
      {1, "x", "s", 0, "s"},
      {2, "x", "i16", 0, "i16"},
      {2, "x", "s", 256, "x"},
      {3, "x", "f64", 0, "f64"},
      {3, "x", "c64", 256, "x"},
      {3, "x", "xu(2^1,5^1)", 2048, "x"},
      {4, "[1]v", "[1]i32", 0, "[1]i32"},
      {4, "[1]i32", "[2]i32", 512, "[1]v"},
      {4, "[1]i32", "s", 256, "[1]v"},
      {5, "[2]v", "[2]f64", 0, "[2]f64"},
      {6, "{}", "{i32,s}", 0, "{i32,s}"},
      {6, "{i32}", "s", 256, "{}"},
      {7, "r2", "r2", 0, "r2"},
      {7, "r2", "r0", 1, "r2"},
      {7, "r2", "s", 256, "r2"},
      {8, "x", "u8", 0, "u8"},
      {8, "x", "c64", 256, "x"},
      {9, "r6<Instr>", "r6<Instr>", 0, "r6<Instr>"},
      {10, "r7x0F", "s", 256, "r7x0F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.cls) + " " + c.wire);
    // The types are made anew for each case because the procedure changes the parameter's type
    // under the same id, which is then read back for the comparison.
    TypeID parm = v_.Type(c.parm), wire = v_.Type(c.wire);
    EXPECT_EQ(PrimTermCheckProcs[c.cls](v_.bd, parm, v_.fp, wire), c.result);
    tdtest::Bytes after = tdtest::TD(c.after);
    EXPECT_EQ(TDCompare(TMGetTypeDesc(v_.bd, parm), after.data()), 0);
  }
  // Class 0 has no procedure, so whoever calls through this table must test the entry first.
  EXPECT_EQ(PrimTermCheckProcs[0], nullptr);
}

// A parameter's type check: the class's procedure, the default-type rule of
// classes 2, 3 and 8, the other end's bit 12, and class 0 (no procedure).
TEST_F(PrimNodes, AParameterChecksItsWireByItsSlotsClass) {
  // Static so that the lambda can use it without a capture. It outlives one run of the test and is
  // therefore cleared at the start.
  static std::vector<std::pair<int32, int32>> recorded;
  recorded.clear();
  PrimHooks().setTermTypeFlags = [](OHeap, int32 parm, int32 flags) { recorded.push_back({parm, flags}); };
  const int32 wire = paneltest::VI::New(v_.fp, "FrontPanelDataController");
  const int32 toDec = Node("#%D"), read = Node("READ");
  const int32 width = kx::ObjRec<TerminalRec>(v_.bd, TermAt(toDec, 1))->dco;   // int16, class 3
  const int32 offset = kx::ObjRec<TerminalRec>(v_.bd, TermAt(read, 1))->dco;   // int32, class 0
  struct Case {
    int32 parm;
    const char *wireType;
    int16 dsw;
    int32 result;
  } const cases[] = {{width, "i16", 0, 0},      {width, "i32", 0, 2},    {width, "s", 0, 256},
                     {width, "i16", 0x1000, 0x20}, {offset, "i32", 0, 0}, {offset, "c64", 0, 256}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wireType);
    kx::ObjRec<DataControllerRec>(v_.fp, wire)->typeDesc = v_.Type(c.wireType);
    kx::ObjRec<DataControllerRec>(v_.fp, wire)->dsw = c.dsw;
    // The check before may have replaced the parameter's type, so the default is written back;
    // otherwise the result would depend on the order of the cases.
    tdtest::Bytes def = tdtest::TD(c.parm == width ? "i16" : "i32");
    TMSetTypeDesc(v_.bd, kx::ObjRec<ParameterRec>(v_.bd, c.parm)->dco.typeDesc, def.data());
    EXPECT_EQ(ObjSendPropType(v_.bd, c.parm, v_.fp, wire), c.result);
    ASSERT_FALSE(recorded.empty());
    // The flags handed to the hook must be the very value that the message returns, and for the
    // same parameter.
    EXPECT_EQ(recorded.back(), std::make_pair(c.parm, c.result));
  }
  EXPECT_EQ(Asserts(), 0);
}

// Marking at load, by resID and the VI's saved version.
TEST_F(PrimNodes, OlderNodesAreMarkedOrAdjustedByResIDAndVersion) {
  // Many cases come in pairs on the two sides of a version limit: 1405 is marked at 0x03202000 and
  // no longer at 0x03202001. Resource 1160 is marked at 0x04501000 only while the 4.x switch is
  // on.
  struct Case {
    int32 resID;
    uInt32 version;
    bool marked;
    int32 nodeFlags;  // bits 7 and 8 afterwards
    bool convert4x = true;
  } const cases[] = {
      {1405, 0x03202000, true, 0},     {1405, 0x03202001, false, 0},    {1108, 0x04502022, true, 0},
      {1108, 0x04502023, false, 0},    {1403, 0x04006011, true, 0},     {1403, 0x04006012, false, 0},
      {1921, 0x05008000, false, 0x80}, {1921, 0x05008010, false, 0},    {1418, 0x03202000, true, 0x80},
      {1418, 0x05008000, false, 0x80}, {1340, 0x04502000, false, 0x80}, {1429, 0x04502000, true, 0x80},
      {8010, 0x05006026, true, 0},     {8010, 0x05006027, false, 0},    {1932, 0x05004010, true, 0x80},
      {1995, 0x04006001, true, 0x80},  {1160, 0x04501000, true, 0},     {1160, 0x04501000, false, 0, false},
      {1407, 0x04501000, true, 0},     {1407, 0x04501000, false, 0, false}, {1408, 0x04502000, false, 0, false},
      {1539, 0x03202008, false, 0},    {1050, 0x03202000, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.resID) + " " + std::to_string(c.version));
    reinterpret_cast<InstrRec *>(*v_.vi)->kxVers = c.version;
    SetPrimConvert4xData(c.convert4x);
    const int32 node = PrimNewNode(v_.bd, c.resID, {40, 40});
    ASSERT_NE(node, 0);
    // Flags preset at creation are wiped so that the marking alone is measured. 1340 and 1429
    // start with bit 8, and both must end with bit 7 in its place.
    F(node)->flags = (c.resID == 1340 || c.resID == 1429) ? kNodeFlagBit8 : 0;
    PrimMarkForConversion(v_.bd, node, F(node)->index);
    EXPECT_EQ((F(node)->flags & 0x4000) != 0, c.marked);
    EXPECT_EQ(F(node)->flags & 0x180, c.nodeFlags);
  }
  // The switch is global and the last cases turned it off, so it is put back on for what follows.
  SetPrimConvert4xData(1);
  // "SORT" always: the first parameter's propagation byte, the second's flag 16.
  const int32 sort = Node("SORT");
  PrimMarkForConversion(v_.bd, sort, F(sort)->index);
  EXPECT_EQ(ParmAt(sort, 0)->ip, 2);
  EXPECT_EQ(ParmAt(sort, 1)->dco.flags & kParmFlag16, kParmFlag16);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(PrimNodes, PropagationResetsUnwiredTerminalsAndTakesTheGroupsVerdict) {
  // The hook is a lambda without captures and can reach only static variables; changing verdict
  // between messages steers its answer.
  static int32 calls, verdict, numberSeen;
  calls = 0;
  verdict = 0;
  PrimHooks().typeProp[2] = [](OHeap, int32, int32 number) {
    ++calls;
    numberSeen = number;
    return verdict;
  };
  const int32 add = Node("SUB");
  ParameterRec *x = ParmAt(add, 1);
  TypeID id = x->dco.typeDesc;
  tdtest::Bytes s = tdtest::TD("s");
  // This writes a string into the type entry behind the id, as if an earlier wire had left it
  // there. No wire is attached, so propagation has to undo it.
  TMSetTypeDesc(v_.bd, id, s.data());
  // 0x284 is 0x200, 0x80 and 0x04 together. They are set as leftovers to show that propagation
  // clears them before it works out new ones.
  F(add)->flags |= 0x284;
  EXPECT_EQ(ObjSendPropType(v_.bd, add, 0), 0);
  // Back to its default, in the entry of that type: the entry it shared
  // keeps the string.
  EXPECT_EQ(TDCode(TMGetTypeDesc(v_.bd, ParmAt(add, 1)->dco.typeDesc)), kTDExt);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v_.bd, id)), kTDString);
  EXPECT_EQ(F(add)->flags & 0x284, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(numberSeen, 1);
  // A positive verdict is a type error in the diagram: it goes into the node's flags and the
  // message still returns 0. A negative one means the work itself failed and comes back as
  // mFullErr.
  verdict = 5;
  EXPECT_EQ(ObjSendPropType(v_.bd, add, 0), 0);
  EXPECT_EQ(F(add)->flags & kNodeFlagTypeError, kNodeFlagTypeError);
  verdict = -1;
  EXPECT_EQ(ObjSendPropType(v_.bd, add, 0), mFullErr);
  // Row flags 1 and 2 set node bits 9 and 7.
  const int32 tick = Node("TICK"), shut = Node("SHUT");
  EXPECT_EQ(ObjSendPropType(v_.bd, tick, 0), 0);
  EXPECT_EQ(F(tick)->flags & 0x284, 0x200);
  EXPECT_EQ(ObjSendPropType(v_.bd, shut, 0), 0);
  EXPECT_EQ(F(shut)->flags & 0x284, 0x80);
  // A node whose terminals do not match its row (a damaged file): broken,
  // without an assertion.
  ASSERT_NE(ObjListDeleteAt(v_.bd, F(add)->termList, 0), 0);
  // The error bit is still set from the verdicts above, so it is cleared first; finding it
  // afterwards proves that the missing terminal set it.
  F(add)->flags = 0;
  EXPECT_EQ(ObjSendPropType(v_.bd, add, 0), 0);
  EXPECT_EQ(F(add)->flags & kNodeFlagTypeError, kNodeFlagTypeError);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(PrimNodes, PopupsGoToTheGroupsProcedure) {
  static int32 seen[3];
  PrimHooks().popup[3] = [](OHeap, int32, int32 number, int32 arg, Bool32 mode2) {
    seen[0] = number, seen[1] = arg, seen[2] = mode2;
    return 7;
  };
  // Installed as a trap: the "RND" popup below must return 0, and a 9 would show that the group 1
  // entry had been used.
  PrimHooks().popup[1] = [](OHeap, int32, int32, int32, Bool32) { return 9; };  // group 1 has no popup
  EXPECT_EQ(ObjSendPopup(v_.bd, Node("CAST"), 2), 7);
  EXPECT_EQ(seen[0], 8);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(seen[2], 1);
  EXPECT_EQ(ObjSendPopup(v_.bd, Node("RND"), 2), 0);
  int32 number = -1;
  // The argument 1 selects the popup procedure. With no procedure to return, the call still stores
  // the row's number, here 0 over the -1.
  EXPECT_EQ(PrimGroupProc(IndexOf("RND"), 1, &number), nullptr);
  EXPECT_EQ(number, 0);
  EXPECT_NE(PrimGroupProc(IndexOf("CAST"), 1, &number), nullptr);
  EXPECT_EQ(number, 8);
}

// A node answers 0 when the table ties it to that system; otherwise it takes the VI's preferred
// system, set to 3 here. Cases without a code go by resID, since "GMSC" names two rows: 1956 gives
// 3 and 9007 gives 0.
TEST_F(PrimNodes, TheExecutionSystemOfANodeFollowsTheTable) {
  InstrRec *r = reinterpret_cast<InstrRec *>(*v_.vi);
  r->prefExecSystem = 3;
  struct Case {
    const char *code;
    int32 resID, system;
  } const cases[] = {{"SHUT", 0, 0}, {"SETH", 0, 0}, {"GETH", 0, 0}, {"CHLP", 0, 0}, {nullptr, 9000, 0},
                     {nullptr, 9007, 0}, {"LIST", 0, 0}, {"DOPN", 0, 0}, {"ADD", 0, 3},   {nullptr, 1956, 3},
                     {"REST", 0, 3}, {"WAIT", 0, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code ? c.code : std::to_string(c.resID));
    const int32 node = PrimNewNode(v_.bd, c.code ? PrimResIDFromCode(Code(c.code)) : c.resID, {50, 50});
    ASSERT_NE(node, 0);
    EXPECT_EQ(PrimNodeExecSystem(v_.bd, node), c.system);
  }
  const int32 sub = paneltest::VI::New(v_.bd, "SubVI");
  EXPECT_EQ(PrimNodeExecSystem(v_.bd, sub), 3);
  // A SubVI node follows the VI's preference until this bit is set in its object word, and then
  // answers 0. The named bundle node below reacts in the same way to a different bit.
  kx::OHeapWord(v_.bd, sub) |= 0x4000000;
  EXPECT_EQ(PrimNodeExecSystem(v_.bd, sub), 0);
  const int32 ubn = paneltest::VI::New(v_.bd, "(Un)Bundle by Name");
  kx::OHeapWord(v_.bd, ubn) |= 0x20000;
  EXPECT_EQ(PrimNodeExecSystem(v_.bd, ubn), 0);
  // The record is reached through the handle again instead of through the pointer taken before the
  // nodes were made.
  r = reinterpret_cast<InstrRec *>(*v_.vi);
  // This VI flag outranks the table and the preference: "ADD", which gave 3 above, now gives -1.
  r->flags |= 0x20000;
  EXPECT_EQ(PrimNodeExecSystem(v_.bd, Node("ADD")), -1);
}

// ---- Loading ----

// A diagram node as an older file holds it: resID, a cached index, one
// terminal whose parameter copies the index.
struct StoredNode {
  int32 resID, index, terms = 1;
};

// Builds the objects one by one instead of through PrimNewNode, which would fill in the right
// index. That way a stored resID and index can disagree, or the resID can match no row.
void AddStoredNode(OHeap bd, const StoredNode &s) {
  const int32 node = ObjNew(bd, paneltest::P("Function").data(), 0);
  // A list is a count word followed by one word for each entry. Three terminals take 16 bytes,
  // with the entries at offsets 4, 8 and 12.
  int32 list = NewOHeapObj(bd, 4 + 4 * s.terms, kClassList);
  kx::OHeapWord(bd, list) = s.terms;
  for (int32 i = 0; i < s.terms; ++i) {
    const int32 parm = ObjNew(bd, paneltest::P("Parameter").data(), 0);
    const int32 term = ObjNew(bd, paneltest::P("Terminal").data(), 0);
    kx::ObjRec<TerminalRec>(bd, term)->owner = node;
    kx::ObjRec<TerminalRec>(bd, term)->dco = parm;
    kx::ObjRec<ParameterRec>(bd, parm)->dco.owner = term;
    kx::ObjRec<ParameterRec>(bd, parm)->p = static_cast<int16>(s.index);
    kx::ObjRec<ParameterRec>(bd, parm)->c = static_cast<uInt8>(i);
    kx::OHeapWord(bd, list + 4 + 4 * i) = term;
  }
  // The record pointer is taken after the last allocation in the heap, and the node is filled in
  // from there.
  FunctionRec *f = kx::ObjRec<FunctionRec>(bd, node);
  f->termList = list;
  f->resID = static_cast<int16>(s.resID);
  f->index = static_cast<int16>(s.index);
  kx::ObjScratch(bd, node) = 1;  // the node gets its Load message
}

// The iteration callback receives just the heap and the object, so it hands its find back through
// this global.
int32 gFound;
int32 FindFunction(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) == kClassFunction) gFound = obj;
  return 0;
}

class PrimLoading : public testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("prim_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(InitLinker(), 0);
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    kx::SetDebugging(false);
    ExitLinker();
    fs::remove_all(dir_);
    kx::ClearRaisedFailures();
  }
  // Writes a VI of the version with the stored nodes and loads it with its
  // diagram: the load error (0 when it loaded), the VI in *vi.
  int32 Load(uInt32 version, std::vector<StoredNode> nodes, InstrHandle *vi) {
    vibuild::VIBuilder b("prims.vi");
    b.Version(version).Types().Diagram([nodes](OHeap bd) {
      for (const StoredNode &n : nodes) AddStoredNode(bd, n);
    });
    Path p = rsctest::EnginePath((dir_ / "prims.vi").string());
    EXPECT_EQ(b.Write(p), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    // The error code is global, so it is cleared to keep an earlier load from supplying the answer
    // for this one.
    gKXLoadErrorCode = 0;
    *vi = nullptr;
    // LoadInstrument returns 0 on failure. The -1 covers a failure that left no error code, so a
    // failed load can never look like the 0 of a good one.
    if (LoadInstrument(p, 0, nullptr, rf, vi, 0) == 0 || !*vi) return gKXLoadErrorCode ? gKXLoadErrorCode : -1;
    // The diagram's load error is the result of its load.
    return LoadVIHeaps(*vi);
  }
  OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->bdHeap); }
  // Returns 0 when the diagram has no function node, because the global is reset before the walk.
  int32 TheNode(OHeap bd) {
    gFound = 0;
    IterOHeapObjs(bd, FindFunction);
    return gFound;
  }
  fs::path dir_;
};

TEST_F(PrimLoading, AStaleIndexIsRepairedFromTheResIDInTheNodeAndItsParameters) {
  const int32 want = PrimIndexFromResID(1050);
  InstrHandle vi = nullptr;
  // The stored index is seven rows off but the resID is right. The node has three terminals, as
  // many as the "ADD" row, so the index is the one thing to repair.
  ASSERT_EQ(Load(kEngineVersion, {{1050, want + 7, 3}}, &vi), 0);
  OHeap bd = Diagram(vi);
  const int32 node = TheNode(bd);
  ASSERT_NE(node, 0);
  EXPECT_EQ(kx::ObjRec<FunctionRec>(bd, node)->index, want);
  const int32 list = kx::ObjRec<FunctionRec>(bd, node)->termList;
  for (int32 i = 0; i < 3; ++i) {
    const int32 parm = kx::ObjRec<TerminalRec>(bd, ObjListEntry(bd, list, i))->dco;
    EXPECT_EQ(kx::ObjRec<ParameterRec>(bd, parm)->p, want) << i;
  }
  EXPECT_EQ(Asserts(), 0);
  // The VI is disposed of here, before TearDown shuts the linker down.
  DisposeVI(vi, 1);
}

TEST_F(PrimLoading, AResIDNoRowCarriesFailsTheDiagramWithItsLoadError) {
  // None of these numbers has a row: one lies between real resIDs, the others are zero, negative
  // and far too large. A sound "ADD" node is stored beside it, so a single bad node is enough to
  // refuse the whole diagram.
  for (int32 resID : {1100, 0, -5, 32000}) {
    SCOPED_TRACE(resID);
    kx::ClearRaisedFailures();
    InstrHandle vi = nullptr;
    EXPECT_EQ(Load(kEngineVersion, {{1050, 0}, {resID, 3}}, &vi), kLoadErrBDHP);
    // A bad file is reported through the load error and must not raise an assertion.
    EXPECT_EQ(Asserts(), 0);
    if (vi) {
      // The diagram is dropped as a whole: the VI may still exist, but it holds no partly loaded
      // heap.
      EXPECT_EQ(Diagram(vi), nullptr);
      DisposeVI(vi, 1);
    }
  }
}

}  // namespace
