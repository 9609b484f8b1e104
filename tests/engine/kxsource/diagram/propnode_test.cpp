// Property nodes and their growable reference-node base, over a registry
// of driver classes three levels deep (Base, Meter, Dmm): the class the
// node keeps or takes from the wire, the reference input's answer to a
// wire, name formats and the displayed name, item directions, the rows a
// resize adds and the attributes they take, the column's relayout, glyphs,
// the property menu, old items' attribute ids and the run-time calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxobjmgr.h"
#include "kxpropnode.h"
#include "listmenu.h"
#include "mgerrors.h"
#include "mgobjheap.h"

namespace {

using Bytes = std::vector<uInt8>;

// Gives the counted form the registry and menu calls take: P("Dmm") is {3, 'D', 'm', 'm'} and
// P("") a single zero byte. One byte holds the count, so names must stay within 255 characters.
Bytes P(const std::string &s) {
  Bytes b(1 + s.size());
  b[0] = uInt8(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}

// Copies the id out of the block that OMIdNew allocates, so tests can keep ids by value and never
// dispose of one. The size has to be read before OMIdDispose, since it comes from the block
// itself.
Bytes Id(int32 kind, const std::string &name) {
  void *id = OMIdNew(kind, P(name).data());
  const auto *p = static_cast<const uInt8 *>(id);
  Bytes b(p, p + OMIdSize(id));
  OMIdDispose(id);
  return b;
}

// An engine class id {8, subkind}.
Bytes Engine(int32 subkind) {
  // Two 16-bit words and no name, so an engine id is 4 bytes long whatever the subkind.
  Bytes b(4);
  kx::TDPut16(b.data(), kOMIdEngine);
  kx::TDPut16(b.data() + 2, subkind);
  return b;
}

// A refnum descriptor of a kind carrying a class id.
Bytes Refnum(int32 kind, const Bytes &id) {
  // The layout is the total size in bytes 0 and 1, the type code in byte 2, the kind at 4 and the
  // class id from 6 on. The insertion pushes the zeros reserved for the id behind it and the
  // resize cuts them off: a 4-byte engine id goes from 10 to 14 and back to 10 bytes.
  Bytes b(4 + 2 + id.size());
  kx::TDPut16(b.data(), int32(b.size()));
  b[2] = uInt8(kTDRefnum);
  kx::TDPut16(b.data() + 4, kind);
  b.insert(b.begin() + 6, id.begin(), id.end());
  b.resize(6 + id.size());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// The size word is filled in last because it counts the extra bytes too: Simple(kTDI32) is 4 bytes
// long and Simple(kTDArray, {1, 0}) is 6.
Bytes Simple(int32 code, std::vector<uInt8> extra = {}) {
  Bytes b = {0, 0, uInt8(code), 0};
  b.insert(b.end(), extra.begin(), extra.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// Attribute ids are written in hex: 64 is 100, C8 200, 12C 300.
const char kClasses[] =
    "library: drv.dll\n"
    "class: Base\n"
    "attribute: Model \"Identity:Model\" string readonly - 64 \"Model name.\"\n"
    "attribute: Vendor \"Identity:Vendor\" string readonly - 65 \"Vendor.\"\n"
    "getFunction: DrvGetAttr\n"
    "setFunction: DrvSetAttr\n"
    "class: Meter\n"
    "super: Base\n"
    "attribute: Range \"Measurement:Range\" fD readwrite - C8 \"Range.\"\n"
    "attribute: Trigger \"Trigger\" iL writeonly - C9 \"Trigger source.\"\n"
    "class: Dmm\n"
    "super: Meter\n"
    "attribute: Aperture \"Measurement:Aperture\" fD readwrite - 12C \"Aperture.\"\n"
    "class: Empty\n";

// Gives each test a registry that holds just the classes of kClasses, with their ids ready made.
// Anything a test adds to the registry or hooks into the object manager is undone afterwards, so
// tests may run in any order.
class PropNode : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before parsing as well as after the test, so that classes registered by other tests
    // in the same program cannot mix with these.
    OMResetForTest();
    // The length leaves out the literal's closing zero byte, which is not part of the text to
    // parse. All classes enter as the IVI kind, so ids made below with the VISA kind name classes
    // outside this text.
    ASSERT_EQ(OMParseText(reinterpret_cast<const uInt8 *>(kClasses), int32(sizeof kClasses - 1), kOMIdIvi), 0);
    base_ = Id(kOMIdIvi, "Base");
    meter_ = Id(kOMIdIvi, "Meter");
    dmm_ = Id(kOMIdIvi, "Dmm");
    empty_ = Id(kOMIdIvi, "Empty");
  }
  void TearDown() override {
    // The menu test installs a developerMode hook; left in place it would show private attributes
    // to whichever test ran next.
    ObjMgrHooks() = ObjMgrNeighbours{};
    OMResetForTest();
  }
  Bytes base_, meter_, dmm_, empty_;
};

// ---- The node's class ----

TEST_F(PropNode, TheClassFollowsTheWireAsATable) {
  // The table below stores pointers to these ids, so they have to be named locals that outlive it.
  const Bytes visa = Id(kOMIdVisa, "Serial"), vi = Engine(kOMEngineVI), app = Engine(kOMEngineApp);
  const Bytes unknown = Id(kOMIdIvi, "Nowhere");
  // flags is the node's flag word before the step and want the word after it. The four bools at
  // the end are the actions the step asks its caller to carry out.
  struct Row {
    const char *what;
    uInt32 flags;
    bool wired;
    const Bytes *node, *wire;
    bool restoring;
    uInt32 want;
    bool take, rename, giveInput, outputFollows;
  };
  // The four unwired rows change one condition at a time: the input gets the node's class only
  // when the two differ, the class is registered and nothing is being restored. Among the wired
  // rows, undoing still takes the wire's class but leaves the name and the output alone.
  const Row rows[] = {
      // Unwired: broken; a registered class goes to the reference input.
      {"unwired", 0, false, &dmm_, &visa, false, kHGrowBroken, false, false, true, true},
      {"unwired, same class", kHGrowSubclassShown, false, &dmm_, &dmm_, false, kHGrowBroken | kHGrowSubclassShown,
       false, false, false, false},
      {"unwired, unregistered", 0, false, &unknown, &visa, false, kHGrowBroken, false, false, false, false},
      {"unwired while undoing", 0, false, &dmm_, &visa, true, kHGrowBroken, false, false, false, false},
      // Wired: an IVI superclass keeps the node's class, shown in brackets.
      {"ivi superclass", kHGrowBroken, true, &dmm_, &base_, false, kHGrowSubclassShown, false, false, false, true},
      {"ivi subclass", kHGrowSubclassShown, true, &base_, &dmm_, false, 0, true, true, false, true},
      {"other kind", kHGrowSubclassShown, true, &dmm_, &visa, false, 0, true, true, false, true},
      {"other kind while undoing", 0, true, &dmm_, &visa, true, 0, true, false, false, false},
      {"equal", kHGrowSubclassShown, true, &dmm_, &dmm_, false, 0, false, false, false, true},
      {"a VI class", 0, true, &app, &vi, false, kHGrowVIClass, true, true, false, true},
      {"the application", kHGrowVIClass, true, &vi, &app, false, 0, true, true, false, true},
  };
  for (const Row &r : rows) {
    // The step works on plain values and returns its decision, so no heap or node object is needed
    // here. For node Dmm on a Base wire it clears kHGrowBroken, sets kHGrowSubclassShown and takes
    // nothing; with the two classes swapped it takes Dmm and renames.
    const HGrowClassStep s = HGrowNodeClassStep(r.flags, r.wired, r.node->data(), r.wire->data(), r.restoring);
    EXPECT_EQ(s.flags, r.want) << r.what;
    EXPECT_EQ(s.takeWireClass, r.take) << r.what;
    EXPECT_EQ(s.rename, r.rename) << r.what;
    EXPECT_EQ(s.giveInputNodeClass, r.giveInput) << r.what;
    EXPECT_EQ(s.outputFollowsInput, r.outputFollows) << r.what;
  }
}

// Being a refnum is not enough: the kind word at offset 4 decides, so untyped and datalog refnums
// are refused just like an integer.
TEST_F(PropNode, TheReferenceInputTakesOnlyRefnumsOfTheFourClassKinds) {
  const struct {
    Bytes td;
    int32 want;
  } rows[] = {
      {Refnum(kRefVisa, Id(kOMIdVisa, "Instr")), 0},
      {Refnum(kRefIviSession, dmm_), 0},
      {Refnum(kRefAutomation, Bytes{0, 7, 1, 0}), 0},
      {Refnum(kRefVIServer, Engine(kOMEngineApp)), 0},
      {Refnum(kRefUntyped, Bytes{0, 0}), kHGrowWireRefused},
      {Refnum(kRefDatalog, Bytes{0, 0}), kHGrowWireRefused},
      {Simple(kTDI32), kHGrowWireRefused},
      {Simple(kTDRefnum), kHGrowWireRefused},  // too short to carry a kind
  };
  for (const auto &r : rows) EXPECT_EQ(HGrowCItemAcceptWire(r.td.data()), r.want) << int(r.td[2]);
  // A missing descriptor gets the same refusal as a wrong one, so a caller need not test for it
  // first.
  EXPECT_EQ(HGrowCItemAcceptWire(nullptr), kHGrowWireRefused);
}

// ---- Names ----

TEST_F(PropNode, NameFormatsAndTheDisplayedName) {
  // Item 288 sets kHGrowNoNames and drops kHGrowLongNames, 289 drops both, and 290 swaps no names
  // for long ones. The third row adds 0x4 to show that unrelated flag bits survive the choice.
  const struct {
    uInt32 flags;
    int32 item;
    uInt32 want;
  } choices[] = {
      {0, 288, kHGrowNoNames},
      {kHGrowLongNames, 288, kHGrowNoNames},
      {kHGrowNoNames | kHGrowLongNames | 0x4, 289, 0x4},
      {kHGrowNoNames, 290, kHGrowLongNames},
      {kHGrowLongNames, 291, kHGrowLongNames},
  };
  for (const auto &c : choices) EXPECT_EQ(HGrowNameFormatChoice(c.flags, c.item), c.want) << c.item;

  // Hiding the names wins over the subclass brackets: with both flags set the header is empty, not
  // "[]".
  EXPECT_EQ(HGrowNodeHeaderText(0, "Dmm"), "Dmm");
  EXPECT_EQ(HGrowNodeHeaderText(kHGrowSubclassShown, "Dmm"), "[Dmm]");
  EXPECT_EQ(HGrowNodeHeaderText(kHGrowNoNames | kHGrowSubclassShown, "Dmm"), "");
  EXPECT_EQ(HGrowClassDisplayName(dmm_.data(), 0), "Dmm");
  // An id whose class is not registered gives an empty name instead of an error. The temporary id
  // lives until the full expression ends, so its data() pointer holds during the call.
  EXPECT_EQ(HGrowClassDisplayName(Id(kOMIdIvi, "Nowhere").data(), 0), "");

  // On a real heap: names past 31 bytes are cut, the class id's word after
  // the name is left alone.
  OHeap heap = NewOHeap(400, kOHeapKindBDHP, 132, kClassHdrExtension);
  ASSERT_NE(heap, nullptr);
  const int32 node = NewOHeapObj(heap, kHGrowNodeSize, kClassPropertyNode);
  // A marker in the word behind the name: a name written too long would spill into it, and the
  // check after each write would notice.
  kx::OHeapWord(heap, node + kHGrowOMId) = 0x12345678;
  // The lengths 0, 3, 31 and 40 cover an empty name, a usual one, one that just fits and one that
  // must be cut. substr(0, 31) returns the shorter ones whole, so one expectation serves all four.
  for (const std::string &name : {std::string(""), std::string("Dmm"), std::string(31, 'x'), std::string(40, 'y')}) {
    HGrowNodeSetClassName(heap, node, name);
    EXPECT_EQ(HGrowNodeClassName(heap, node), name.substr(0, 31));
    EXPECT_EQ(kx::OHeapWord(heap, node + kHGrowOMId), 0x12345678);
  }
  DisposeOHeap(heap);
}

// ---- Creation ----

TEST_F(PropNode, StartingClassesBoundsAndFixedItems) {
  // Each kind starts on its standard class, and kind 0 falls back to the VISA one, "Instr".
  const struct {
    int32 kind;
    int32 std;
    const char *name;
  } starts[] = {{kOMIdEngine, kOMStdApp, "Application"},
                {kOMIdAutomation, kOMStdAutomation, "Automation"},
                {kOMIdIvi, kOMStdIvi, "IVI"},
                {kOMIdVisa, kOMStdVisa, "Instr"},
                {0, kOMStdVisa, "Instr"}};
  for (const auto &s : starts) {
    const HGrowStartClass c = HGrowNodeStartClass(s.kind);
    EXPECT_EQ(c.id, OMStdId(s.std)) << s.kind;
    EXPECT_STREQ(c.name, s.name);
  }
  // The node is centred on the point: 36 wide around 200 gives 182 to 218. One row makes it 27
  // high and each further row adds 8, half above and half below, so 3 rows are 43 high, from 79 to
  // 122. Zero or negative counts are treated as one row.
  const struct {
    int32 rows;
    Rect want;
  } bounds[] = {{1, {87, 182, 114, 218}}, {3, {79, 182, 122, 218}}, {0, {87, 182, 114, 218}}, {-5, {87, 182, 114, 218}}};
  for (const auto &b : bounds) {
    const Rect r = HGrowNodeInitBounds(Point{100, 200}, b.rows);
    EXPECT_EQ(r.top, b.want.top) << b.rows;
    EXPECT_EQ(r.left, b.want.left) << b.rows;
    EXPECT_EQ(r.bottom, b.want.bottom) << b.rows;
    EXPECT_EQ(r.right, b.want.right) << b.rows;
  }
  // Fixed items are 13 wide and 9 high, in two lines from the node's top: reference at 10, error
  // at 19. Inputs start at the left edge, 20; outputs end one pixel short of the right edge, at 55
  // of 56.
  const Rect node{10, 20, 50, 56};
  const struct {
    int32 which;
    Rect box;
    uInt32 flags;
  } items[] = {{kHGrowRefIn, {10, 20, 19, 33}, kHGrowCRefIn},
               {kHGrowRefOut, {10, 42, 19, 55}, kHGrowCRefOut | kHGrowCOutput},
               {kHGrowErrIn, {19, 20, 28, 33}, kHGrowCErrIn},
               {kHGrowErrOut, {19, 42, 28, 55}, kHGrowCErrOut | kHGrowCOutput}};
  for (const auto &i : items) {
    const Rect r = HGrowFixedItemBox(node, i.which);
    // Gathering the four edges in a vector makes a failure print the whole box at once.
    EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}),
              (std::vector<int>{i.box.top, i.box.left, i.box.bottom, i.box.right}))
        << i.which;
    EXPECT_EQ(HGrowFixedItemFlags(i.which), i.flags) << i.which;
  }
}

// ---- Items ----

TEST_F(PropNode, AnAttributesAccessSetsTheDirection) {
  // readsNow is the item's direction before the attribute is applied and want the one after; free
  // tells whether the user may still change it. In the last row write-only wins over read-write,
  // so the item writes and its direction is fixed.
  const struct {
    int32 attrFlags;
    bool readsNow, want, free;
  } rows[] = {
      {0, false, true, false},                  // read-only: a writing item reads
      {0, true, true, false},
      {kOMAttrWriteOnly, true, false, false},   // write-only: writes
      {kOMAttrReadWrite, true, true, true},     // read-write keeps it
      {kOMAttrReadWrite, false, false, true},
      {kOMAttrReadWrite | kOMAttrWriteOnly, true, false, false},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(PropItemReadsAfter(r.attrFlags, r.readsNow) != 0, r.want) << r.attrFlags << " " << r.readsNow;
    EXPECT_EQ(PropAttrDirectionFree(r.attrFlags) != 0, r.free) << r.attrFlags;
  }
  // Range, C8 in the class text, is declared by Meter, so finding it through Dmm also shows that
  // the search climbs to superclasses.
  const OMAttrRec *range = OMFindAttrById(dmm_.data(), 200);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(PropAttrName(*range, 0), "Range");
  EXPECT_EQ(PropAttrName(*range, kHGrowLongNames), "Measurement:Range");
}

// Dragging the top edge of a one-row node up one and a half rows adds two
// rows, which take the two attributes sorted just before the copied row's
// (both the first at the start of the list).
TEST_F(PropNode, RowsAddedByResizingAndTheAttributesTheyTake) {
  // mode tells where rows are added: 1 above, 2 below, 0 nowhere. A move is divided by the row
  // height and rounded: 15 / 10 gives 2 rows, 4 / 10 gives 0 and 25 / 10 gives 3. The second row
  // keeps mode 1 although no row is added. A height of zero or less yields 0 rows and mode 0.
  const struct {
    Rect old, want;
    int32 rowHeight, rows, mode;
  } resizes[] = {
      {{100, 0, 130, 40}, {85, 0, 130, 40}, 10, 2, 1},   // 1.5 rows up, rounded
      {{100, 0, 130, 40}, {96, 0, 130, 40}, 10, 0, 1},   // under half a row
      {{100, 0, 130, 40}, {100, 0, 155, 40}, 10, 3, 2},  // 2.5 rows down
      {{100, 0, 130, 40}, {100, 0, 120, 40}, 10, 0, 0},  // shrinking adds none
      {{100, 0, 130, 40}, {85, 0, 130, 40}, 0, 0, 0},    // no row height: bounds stay
      {{100, 0, 130, 40}, {100, 0, 155, 40}, -4, 0, 0},
  };
  for (const auto &r : resizes) {
    // No row expects -1, so a call that left mode unwritten would fail.
    int32 mode = -1;
    EXPECT_EQ(PropNodeRowsForBounds(r.old, r.want, r.rowHeight, &mode), r.rows) << r.rowHeight;
    EXPECT_EQ(mode, r.mode) << r.rowHeight;
  }
  // New rows above take the positions leading up to from, those below the ones after it, each
  // clamped into the list. From 1 with 3 rows above, -2, -1 and 0 all become 0; from 4 with 3
  // below in a list of 6, 5, 6 and 7 all become 5. Mode 0, a count of 0 or an empty list gives no
  // positions.
  const struct {
    int32 from, count, mode, size;
    std::vector<int32> want;
  } positions[] = {
      {3, 2, 1, 6, {1, 2}},
      {0, 2, 1, 6, {0, 0}},
      {1, 3, 1, 6, {0, 0, 0}},
      {3, 2, 2, 6, {4, 5}},
      {4, 3, 2, 6, {5, 5, 5}},
      {2, 0, 1, 6, {}},
      {2, 2, 0, 6, {}},
      {0, 2, 2, 0, {}},
  };
  for (const auto &p : positions)
    EXPECT_EQ(PropNewRowPositions(p.from, p.count, p.mode, p.size), p.want) << p.from << "/" << p.mode;

  // On the class: the sorted offered list of Dmm, the row on "Model".
  const std::vector<PropMenuEntry> list = PropMenuEntries(dmm_.data(), -1);
  // The ids keep the menu's sorted order, so a position from PropNewRowPositions can index them
  // directly.
  std::vector<int32> ids;
  for (const PropMenuEntry &e : list) ids.push_back(e.attrId);
  auto at = [&](int32 id) { return int32(std::find(ids.begin(), ids.end(), id) - ids.begin()); };
  std::vector<int32> took;
  // Id 101 is Vendor, at position 2 behind Active Channel and Identity:Model. Two rows above it
  // therefore take positions 0 and 1, whose ids are -1 and 100.
  for (int32 p : PropNewRowPositions(at(101), 2, 1, int32(ids.size()))) took.push_back(ids[size_t(p)]);
  EXPECT_EQ(took, (std::vector<int32>{-1, 100}));  // "Active Channel" then "Identity:Model"
}

TEST_F(PropNode, HeaderSizesAndTheColumnsRelayout) {
  int32 w = 0, h = 0;
  // With names hidden the text measurements, 99 by 99 here, play no part and the header is 40 by
  // 8. A shown name measuring 30 by 12 gives 72 by 12.
  PropHeaderSize(kHGrowNoNames, 99, 99, &w, &h);
  EXPECT_EQ((std::vector<int32>{w, h}), (std::vector<int32>{40, 8}));
  PropHeaderSize(0, 30, 12, &w, &h);
  EXPECT_EQ((std::vector<int32>{w, h}), (std::vector<int32>{72, 12}));

  const Rect node{0, 100, 40, 140};
  const std::vector<Rect> items = {{18, 100, 26, 140}, {26, 100, 34, 140}};
  // The last four arguments are the old and new width, then the old and new row height. Equal
  // pairs must leave every box where it was.
  const PropColumn same = PropNodeRelayout(node, items, 40, 40, 8, 8);
  EXPECT_EQ(same.node.left, 100);
  EXPECT_EQ(same.items[1].top, 26);
  // 9 wider (made 10: 5 each side), rows 2 taller.
  const PropColumn c = PropNodeRelayout(node, items, 40, 49, 8, 10);
  // Two rows each 2 taller move the bottom from 40 to 44, while the top stays, so the column grows
  // downwards only.
  EXPECT_EQ((std::vector<int>{c.node.top, c.node.left, c.node.bottom, c.node.right}),
            (std::vector<int>{0, 95, 44, 145}));
  EXPECT_EQ((std::vector<int>{c.items[0].top, c.items[0].left, c.items[0].bottom, c.items[0].right}),
            (std::vector<int>{18, 95, 28, 145}));
  // The second row starts 2 lower because the first one above it grew by 2; the first row keeps
  // its top at 18.
  EXPECT_EQ((std::vector<int>{c.items[1].top, c.items[1].left, c.items[1].bottom, c.items[1].right}),
            (std::vector<int>{28, 95, 38, 145}));
  // Narrower and shorter rows.
  const PropColumn n = PropNodeRelayout(node, items, 40, 30, 8, 6);
  // The same arithmetic with negative steps: 10 narrower brings each side in by 5, to 105 and 135,
  // and two rows 2 shorter lift the bottom from 40 to 36 and the second row's top from 26 to 24.
  EXPECT_EQ((std::vector<int>{n.node.left, n.node.right, n.node.bottom}), (std::vector<int>{105, 135, 36}));
  EXPECT_EQ((std::vector<int>{n.items[1].top, n.items[1].bottom}), (std::vector<int>{24, 30}));
}

TEST_F(PropNode, GlyphsOfItemsAndFixedItems) {
  // Arrays and array views take 87 plus their dimensions, stopping at 92. The integer and string
  // rows fit 92 plus the colour, 95 for 3 and 92 for 0, while void and the enum have glyphs of
  // their own.
  const struct {
    Bytes td;
    int32 colour, want;
  } items[] = {
      {Simple(kTDVoid), 3, 119},
      {Simple(kTDArray, {1, 0}), 3, 88},
      {Simple(kTDArray, {3, 0}), 3, 90},
      {Simple(kTDArray, {9, 0}), 3, 92},  // at most 5 dimensions
      {Simple(kTDArrayView, {2, 0}), 3, 89},
      {Simple(kTDEnum16), 3, 137},
      {Simple(kTDI32), 3, 95},
      {Simple(kTDString), 0, 92},
  };
  for (const auto &i : items) EXPECT_EQ(PropItemGlyph(i.td.data(), i.colour), i.want) << int(i.td[2]);
  EXPECT_EQ(PropItemGlyph(nullptr, 3), 119);

  // The first four rows pair each flag with a descriptor of the other sort, to show that a set
  // flag decides. With no flag the descriptor does, a refnum giving 171 and a cluster 173, and
  // flagsOut returns the role that was worked out.
  const Bytes visa = Refnum(kRefVisa, Id(kOMIdVisa, "Instr")), err = Simple(kTDCluster, {0, 0});
  const struct {
    uInt32 flags;
    const Bytes *td;
    int32 glyph;
    uInt32 flagsOut;
  } fixed[] = {
      {kHGrowCRefIn, &err, 170, kHGrowCRefIn},
      {kHGrowCRefOut | kHGrowCOutput, &err, 171, kHGrowCRefOut | kHGrowCOutput},
      {kHGrowCErrIn, &visa, 172, kHGrowCErrIn},
      {kHGrowCErrOut, &visa, 173, kHGrowCErrOut},
      {0, &visa, 171, kHGrowCRefOut},
      {0, &err, 173, kHGrowCErrOut},
  };
  for (const auto &f : fixed) {
    uInt32 out = 0;
    EXPECT_EQ(HGrowCItemGlyph(f.flags, f.td->data(), &out), f.glyph) << f.flags;
    EXPECT_EQ(out, f.flagsOut) << f.flags;
  }
}

// ---- Property menu ----

std::string Text(Menu m, int32 item) {
  // The reverse of P. 256 bytes hold the longest counted string, a length byte and 255 characters.
  uInt8 t[256];
  MGetItemText(m, item, t);
  return std::string(reinterpret_cast<char *>(t + 1), t[0]);
}

TEST_F(PropNode, ThePropertyMenuGroupsSortsAndChecks) {
  const std::vector<PropMenuEntry> e = PropMenuEntries(dmm_.data(), 200);
  std::vector<std::string> shown;
  // Folds each entry into one string, with the group before a slash and a star for the checked
  // one, so that grouping, order and check mark are compared together.
  for (const PropMenuEntry &x : e) shown.push_back((x.group.empty() ? "" : x.group + "/") + x.item + (x.checked ? "*" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"Active Channel", "Identity/Model", "Identity/Vendor",
                                             "Measurement/Aperture", "Measurement/Range*", "Trigger"}));

  Menu m = nullptr;
  ASSERT_EQ(MNewListMenu(&m, P("Properties").data(), 901), mgNoErr);
  std::vector<Menu> subs;
  // Starts at a value other than mgNoErr, so the check below proves that PropBuildMenu writes it.
  MgErr err = 1;
  EXPECT_EQ(PropBuildMenu(dmm_.data(), 200, m, &subs, &err), 200);
  EXPECT_EQ(err, mgNoErr);
  // Six entries make four items because those sharing a group move into one submenu. subs lists
  // the submenus in menu order, so subs[1] is Measurement, where Aperture sorts before Range.
  ASSERT_EQ(MCountItems(m), 4);
  EXPECT_EQ((std::vector<std::string>{Text(m, 1), Text(m, 2), Text(m, 3), Text(m, 4)}),
            (std::vector<std::string>{"Active Channel", "Identity", "Measurement", "Trigger"}));
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_EQ(MCountItems(subs[1]), 2);
  EXPECT_EQ(Text(subs[1], 2), "Range");
  MenuItemInfo info{};
  MGetItemInfo(subs[1], 2, &info);
  EXPECT_TRUE(info.checked);
  int32 data = 0;
  // An item's data holds its attribute id, which is how a chosen item leads back to the attribute
  // whatever name is shown.
  MGetItemData(subs[1], 1, &data, 4);
  EXPECT_EQ(data, 300);
  // The submenus belong to the caller and are disposed of one by one. The main menu is only
  // emptied, since the next builds fill it again.
  for (Menu s : subs) MDisposeMenu(s);
  MDeleteAllItems(m);

  // A class without offered attributes: one disabled "No Properties". Empty
  // has no superclass; a private attribute is hidden outside developer mode.
  const Bytes lone = Id(kOMIdVisa, "Lone");
  // This class is of the VISA kind, so it lacks the Active Channel entry that the Dmm list has
  // without kClasses declaring it. Its one attribute is private, which leaves nothing to offer.
  ASSERT_EQ(OMAddClass(lone.data(), P("Lone").data(), 0), 0);
  ASSERT_EQ(OMAddAttribute(lone.data(), P("S").data(), P("S").data(), nullptr, OMTypeKeyword("iL"), kOMPrivate, 7,
                           "", 0),
            0);
  // Drops the handles of the submenus disposed of above, so that the later empty check speaks for
  // this build alone.
  subs.clear();
  EXPECT_EQ(PropBuildMenu(lone.data(), -1, m, &subs, &err), -1);
  ASSERT_EQ(MCountItems(m), 1);
  EXPECT_EQ(Text(m, 1), "No Properties");
  MGetItemInfo(m, 1, &info);
  EXPECT_FALSE(info.enabled);
  EXPECT_TRUE(subs.empty());
  MDeleteAllItems(m);
  // The same class and attribute now appear, so the flag is looked up at each build and not stored
  // with the attribute.
  ObjMgrHooks().developerMode = [] { return Bool32{1}; };
  EXPECT_EQ(PropBuildMenu(lone.data(), 7, m, &subs, &err), 7);
  EXPECT_EQ(Text(m, 1), "S");
  MDisposeMenu(m);
}

// ---- Older VIs and run time ----

TEST_F(PropNode, OldItemsFindTheirAttributeByName) {
  // Short and full names both match, and Model is found through two superclasses. The comparison
  // is case-sensitive, so "range" gives 0, the answer for no match.
  const struct {
    const char *name;
    int32 want;
  } rows[] = {{"Range", 200}, {"Measurement:Range", 200}, {"Model", 100}, {"Aperture", 300}, {"range", 0}, {"", 0}};
  for (const auto &r : rows) EXPECT_EQ(PropConvertAttrId(dmm_.data(), r.name), r.want) << r.name;
  EXPECT_EQ(PropConvertAttrId(nullptr, "Range"), 0);
}

TEST_F(PropNode, RunTimeCallsByClassKind) {
  // The second member is 1 for an item that reads. The channel item stands second on purpose, so
  // that one item comes before it and two after.
  const std::vector<PropRunItem> items = {{200, 1}, {kPropAttrActiveChannel, 0}, {201, 0}, {100, 1}};
  // Writes a call as routine(items@channel), followed by e when the call checks the error, so a
  // whole sequence compares as one string.
  auto show = [](const std::vector<PropCall> &calls) {
    std::string s;
    for (const PropCall &c : calls) {
      s += std::to_string(c.routine) + "(";
      for (int32 i : c.items) s += std::to_string(i);
      s += c.channelItem >= 0 ? "@" + std::to_string(c.channelItem) : "";
      s += c.checksError ? ")e " : ") ";
    }
    return s;
  };
  // The channel item makes no driver call, hence routine 0 and no error check, but later calls
  // carry its index: item 0 runs without a channel and items 2 and 3 run with @1. Reads use 1693
  // and writes 1694.
  EXPECT_EQ(show(PropNodeCalls(dmm_.data(), items)), "1693(0)e 0(1) 1694(2@1)e 1693(3@1)e ");
  // Outside the IVI kind the channel item is nothing special: it becomes an ordinary write, 1520
  // here and 1623 for automation.
  EXPECT_EQ(show(PropNodeCalls(Id(kOMIdVisa, "Instr").data(), items)), "1521(0)e 1520(1)e 1520(2)e 1521(3)e ");
  EXPECT_EQ(show(PropNodeCalls(OMStdId(kOMStdAutomation), items)), "1624(0)e 1623(1)e 1623(2)e 1624(3)e ");
  // Engine classes get one call for the whole node, with the items listed in node order, instead
  // of one call per item.
  const std::vector<PropCall> vi = PropNodeCalls(Engine(kOMEngineVI).data(), items);
  ASSERT_EQ(vi.size(), 1u);
  EXPECT_EQ(vi[0].kind, PropCallKind::kVIVector);
  EXPECT_EQ(vi[0].routine, kx::FourCC("rtAV"));
  EXPECT_EQ(vi[0].items, (std::vector<int32>{0, 1, 2, 3}));
  const std::vector<PropCall> app = PropNodeCalls(Engine(kOMEngineApp).data(), items);
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].routine, kx::FourCC("rtAA"));
  EXPECT_TRUE(PropNodeCalls(Engine(kOMEngineApp).data(), {}).empty());
  // An id of none of the handled kinds yields no calls, as does a node without items.
  const Bytes odd = {0, 3};
  EXPECT_TRUE(PropNodeCalls(odd.data(), items).empty());
}

}  // namespace

namespace {

// A class change keeps the items whose attributes the new class lacks, with
// their old names, and breaks the node until the class has them again.
TEST_F(PropNode, ItemsOfAMissingAttributeKeepTheirNamesAndBreakTheNode) {
  // The items carry over from step to step, so the table is one history and its order matters.
  // Each step starts from the flags and names the previous one left.
  std::vector<PropItemState> items = {{300, kPropItemReads, "Aperture"}, {100, 0, "Model"}};
  const struct {
    const Bytes *cls;
    uInt32 nodeFlags;
    int32 result;
    std::vector<uInt32> flags;
    std::vector<std::string> names;
  } steps[] = {
      {&dmm_, 0, 0, {kPropItemReads, 0}, {"Aperture", "Model"}},
      {&meter_, 0, 1, {kPropItemReads | kPropItemMissing, 0}, {"Aperture", "Model"}},
      {&empty_, 0, 1, {kPropItemReads | kPropItemMissing, kPropItemMissing}, {"Aperture", "Model"}},
      // Back on a class that has them: the names follow the node's format.
      {&dmm_, kHGrowLongNames, 0, {kPropItemReads, 0}, {"Measurement:Aperture", "Identity:Model"}},
  };
  for (const auto &s : steps) {
    // The result is 1 as soon as one item's attribute is missing. Meter lacks Aperture but
    // inherits Model, so only the first item is marked; the reads flag stays throughout, so the
    // direction is still known when Dmm returns.
    EXPECT_EQ(PropNodeCheckItemStates(s.cls->data(), s.nodeFlags, &items), s.result);
    EXPECT_EQ((std::vector<uInt32>{items[0].flags, items[1].flags}), s.flags);
    EXPECT_EQ((std::vector<std::string>{items[0].name, items[1].name}), s.names);
  }
  // With no class at all no attribute can be found, so the node counts as broken.
  EXPECT_EQ(PropNodeCheckItemStates(nullptr, 0, &items), 1);
}

}  // namespace
