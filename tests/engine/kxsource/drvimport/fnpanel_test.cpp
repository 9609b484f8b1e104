// The function-panel file reader: files built byte by byte, good and
// damaged, read back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "enginepath.h"
#include "kxfnpanel.h"
#include "kxobjquery.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "testenv.h"
#include "vibuilder.h"

// Counts the file manager's reads (the program wraps FMRead at link time).
static int gReads = 0;
// With the linker's wrap option, calls to FMRead land in __wrap_FMRead, and this name reaches the
// real function.
extern "C" MgErr __real_FMRead(FileDesc fd, int32 count, int32 *got, void *buffer);
extern "C" MgErr __wrap_FMRead(FileDesc fd, int32 count, int32 *got, void *buffer) {
  // Counted before the call, so reads that fail count too. The counter runs on through all tests,
  // and a test that measures must reset it first.
  ++gReads;
  return __real_FMRead(fd, count, got, buffer);
}

namespace {

using Bytes = std::vector<uInt8>;

// Highest byte first, as the file stores its numbers. The cast to unsigned keeps the shift well
// defined for negative values: -5 is written as FF FF FF FB.
void Put32(Bytes &b, int32 v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uInt8>(static_cast<uInt32>(v) >> s));
}
// Only the low 16 bits are written, so -1 becomes FF FF and a type number such as 65534 fits as
// well.
void Put16(Bytes &b, int32 v) {
  b.push_back(static_cast<uInt8>(v >> 8));
  b.push_back(static_cast<uInt8>(v));
}
void PutF64(Bytes &b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uInt8>(bits >> s));
}
void PutText(Bytes &b, const std::string &s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// Pads with zeros or cuts to the width. A text that fills the width gets no ending zero.
void PutField(Bytes &b, const std::string &s, size_t width) {
  Bytes f(width, 0);
  std::memcpy(f.data(), s.data(), std::min(s.size(), width));
  b.insert(b.end(), f.begin(), f.end());
}
// Overwrites four bytes that must already exist. It fills header fields and offsets that become
// known only later.
void Set32(Bytes &b, size_t at, int32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uInt8>(static_cast<uInt32>(v) >> (24 - 8 * i));
}

// Type-specific data blocks of controls.
Bytes TextBlock(const std::string &text) {
  // The length word counts the ending zero: "VI_NULL" is written as 8 followed by 8 bytes.
  Bytes b;
  Put32(b, static_cast<int32>(text.size() + 1));
  PutText(b, text);
  return b;
}
Bytes OutputBlock(uInt8 format, const std::string &text) {
  // Eight leading bytes with the format at byte 4, then the text. The length covers both, so "%f"
  // gives 8 + 3 = 11.
  Bytes b, r(8, 0);
  r[4] = format;
  PutText(r, text);
  Put32(b, static_cast<int32>(r.size()));
  b.insert(b.end(), r.begin(), r.end());
  return b;
}
Bytes ItemList(int32 defaultIndex, const std::vector<std::string> &texts, int32 count = -1) {
  Bytes items;
  for (const std::string &t : texts) PutText(items, t);
  Bytes b;
  Put32(b, 0);
  Put32(b, defaultIndex);
  // Texts come in pairs of label and value, so four texts are two items. A count of 0 or more is
  // written as given, even if it is false.
  Put32(b, count >= 0 ? count : static_cast<int32>(texts.size() / 2));
  Put32(b, static_cast<int32>(items.size()));
  b.insert(b.end(), items.begin(), items.end());
  return b;
}
Bytes IntBlock(int32 inc, int32 max, int32 min, int32 def, uInt8 format) {
  // No length word here: the block has a fixed 24 bytes, five words, the format and three bytes of
  // padding.
  Bytes b;
  for (int32 v : {inc, max, min, def, 0}) Put32(b, v);
  b.push_back(format);
  b.insert(b.end(), 3, 0);
  return b;
}
Bytes FloatBlock(double inc, double max, double min, double def) {
  // Also fixed in size: five doubles and four bytes make 44. The format is 4 in every block built
  // here.
  Bytes b;
  for (double v : {inc, max, min, def, 0.0}) PutF64(b, v);
  b.push_back(4);
  b.insert(b.end(), 3, 0);
  return b;
}
Bytes BinaryBlock(bool def, const std::vector<std::string> &texts) {
  Bytes t;
  for (const std::string &s : texts) PutText(t, s);
  Bytes b;
  // The length is only 16 bits wide here and counts just the texts, not the two bytes that follow
  // it.
  Put16(b, static_cast<int32>(t.size()));
  b.push_back(0);
  b.push_back(def ? 1 : 0);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The data is the finished block, including its length where it has one. Build copies it
// unchecked, which lets a test plant a damaged one.
struct Control {
  uInt8 kind, subKind;
  std::string label;
  int16 param;
  Bytes data;
};
struct Panel {
  std::string name;
  int16 number;
  std::vector<Control> controls;
  // INT32_MIN stands for "use the real count", because small negative counts are themselves test
  // values.
  int32 countOverride = INT32_MIN;
};
struct Item {
  uInt8 kind, level;
  std::string name;
  std::vector<Panel> panels;
  // Replaces only the size written in the item table; the record itself keeps its true length. Any
  // negative value means no override.
  int32 sizeOverride = -1;
  int32 panelCountOverride = INT32_MIN;
};
struct Driver {
  int32 version = 4;
  std::string prefix = "hp34401a";
  std::vector<std::pair<int32, std::string>> types = {{1000, "ViSession"}, {1001, "ViStatus"}};
  std::vector<Item> items;
  std::string functionHelp = "Reads a value.";
};

// The function-panel file of the driver: header, type table, item table,
// panel data, then control records with their data, then help blocks.
Bytes Build(const Driver &s) {
  // The header is 128 zero bytes filled in by offset: type table at 28 and 32, item table at 12
  // and 16, panel data at 20 and 24, each pair being a position and then a count or size.
  Bytes out(128, 0);
  Set32(out, 4, s.version);
  Set32(out, 8, 77);
  // The default prefix has exactly 8 characters and so fills all that is copied here.
  std::memcpy(out.data() + 72, s.prefix.data(), std::min<size_t>(s.prefix.size(), 8));
  std::memcpy(out.data() + 84, "second", 6);
  out[68] = 1;
  Set32(out, 28, static_cast<int32>(out.size()));
  Set32(out, 32, static_cast<int32>(s.types.size()));
  for (const auto &[number, name] : s.types) {
    // A type record has 12 fixed bytes and then the name without an ending zero, so its length
    // field alone tells where the next record starts: "ViSession" takes 21 bytes.
    Put32(out, 0);
    Put16(out, static_cast<int32>(name.size()));
    Put16(out, number);
    Put16(out, 1);
    Put16(out, 2);
    out.insert(out.end(), name.begin(), name.end());
  }
  // Control records and data and help blocks go after the panel data, whose
  // size is known only at the end: patched offsets.
  struct Patch {
    // A place in out, and a function that gives the offset to store there once the layout is
    // final.
    size_t at;
    std::function<int32()> value;
  };
  std::vector<Patch> patches;
  Bytes tail;
  // The patch functions capture this by reference and so see its final value. Captured by value it
  // would still be 0.
  size_t tailBase = 0;  // set once the panel data is laid out
  // Returns the position within tail, not within the file; tailBase must be added later.
  auto helpBlock = [&](const std::string &text) -> size_t {
    const size_t at = tail.size();
    Bytes h;
    PutText(h, text);
    // A second zero after the one from PutText, because a help block must end in two. "Reads a
    // value." is thus stored with length 16.
    h.push_back(0);
    Put32(tail, static_cast<int32>(h.size()));
    Put32(tail, 0);
    tail.insert(tail.end(), h.begin(), h.end());
    return at;
  };
  Set32(out, 12, static_cast<int32>(out.size()));
  Set32(out, 16, static_cast<int32>(s.items.size()));
  // One position per item, classes included, so that the index matches s.items. Sizes of items
  // without a record stay 0.
  std::vector<size_t> sizeFields;
  for (const Item &item : s.items) {
    out.push_back(item.kind);
    out.push_back(item.level);
    Put16(out, 0);
    sizeFields.push_back(out.size());
    Put32(out, 0);
    PutField(out, item.name, 32);
  }
  const size_t panelData = out.size();
  Set32(out, 20, static_cast<int32>(panelData));
  for (size_t i = 0; i < s.items.size(); ++i) {
    const Item &item = s.items[i];
    if (item.kind != 2) continue;
    Bytes rec;
    const size_t fnHelp = helpBlock(s.functionHelp);
    // The record is appended to out only after it is complete, so out.size() is still its start
    // and this patches its first word. fnHelp is captured by value because it ends with this pass
    // of the loop.
    patches.push_back({out.size(), [&, fnHelp] { return static_cast<int32>(tailBase + fnHelp); }});
    Put32(rec, 0);
    Put32(rec, 0);
    // With this the record's fixed part is 12 bytes; each panel adds 56, so two panels make 124.
    Put16(rec, item.panelCountOverride != INT32_MIN ? item.panelCountOverride : static_cast<int32>(item.panels.size()));
    Put16(rec, 0);
    for (const Panel &p : item.panels) {
      // Control records, then their data blocks.
      const size_t controlsAt = tail.size();
      // Each control record is 52 bytes and stores no position for its data.
      for (const Control &c : p.controls) {
        Bytes r;
        Put32(r, 0);
        Put16(r, 10);
        Put16(r, 20);
        Put16(r, c.param);
        Put16(r, 1);
        r.push_back(c.kind);
        r.push_back(c.subKind);
        r.insert(r.end(), 6, 0);
        PutField(r, c.label, 32);
        tail.insert(tail.end(), r.begin(), r.end());
      }
      // The data blocks follow all the records in the same order. A reader must add up their sizes
      // to find the next one, so one wrong size puts it off for the rest.
      for (const Control &c : p.controls) tail.insert(tail.end(), c.data.begin(), c.data.end());
      // The panel's place in the finished file: what is already in out plus what this record holds
      // so far. The word at +4 gets the position of its control records.
      const size_t panelAt = out.size() + rec.size();
      Put32(rec, 0);
      Put32(rec, 0);
      patches.push_back({panelAt + 4, [&, controlsAt] { return static_cast<int32>(tailBase + controlsAt); }});
      Put16(rec, p.countOverride != INT32_MIN ? p.countOverride : static_cast<int32>(p.controls.size()));
      Put16(rec, p.number);
      for (int k = 0; k < 4; ++k) Put16(rec, k);
      rec.push_back(9);
      rec.insert(rec.end(), 3, 0);
      PutField(rec, p.name, 32);
    }
    Set32(out, sizeFields[i], item.sizeOverride >= 0 ? item.sizeOverride : static_cast<int32>(rec.size()));
    out.insert(out.end(), rec.begin(), rec.end());
  }
  // Measured before the tail is added, so it covers the panel records only.
  Set32(out, 24, static_cast<int32>(out.size() - panelData));
  // The order matters: tailBase is set first, then the patches read it, and last the tail goes in
  // at exactly that position.
  tailBase = out.size();
  for (const Patch &p : patches) Set32(out, p.at, p.value());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A complete driver: a class, a function with two panels and every control
// kind, and a second function.
Driver GoodDriver() {
  // The tests rely on the item order: 0 the class, 1 hp_read, 2 hp_reset, 3 Utility. The positions
  // in the control list are used as indexes too.
  Driver s;
  Item cls{1, 1, "Measure", {}};
  Item fn{2, 2, "hp_read", {}};
  Panel p1{"Read", 0, {}};
  p1.controls = {
      {1, 0, "Instrument Handle", 0, TextBlock("VI_NULL")},
      {2, 0, "Reading", 1, OutputBlock(4, "%f")},
      {3, 1, "Function", 2, ItemList(1, {"DC Volts", "HP_DCV", "AC Volts", "HP_ACV"})},
      {3, 2, "Count", 3, IntBlock(1, 100, 1, 5, 1)},
      {3, 3, "Range", 4, FloatBlock(0.5, 1000, -1000, 10)},
      {4, 0, "Auto", 5, BinaryBlock(true, {"Off", "VI_FALSE", "On", "VI_TRUE"})},
      {5, 0, "Level", 6, ItemList(0, {"Low", "0", "High", "1"})},
      {6, 0, "Status", -1, OutputBlock(0, "%d")},
      {7, 0, "Last", -2, OutputBlock(4, "")},
      {8, 0, "Note", -3, TextBlock("Connect the probe first.")},
  };
  // A panel without controls and with number -1, which checks that the number is read as signed.
  Panel p2{"Hidden", -1, {}};
  fn.panels = {p1, p2};
  // Stays intact while the variants damage item 1, to show that one bad panel does not stop
  // another function from loading.
  Item fn2{2, 2, "hp_reset", {Panel{"Reset", 1, {{1, 0, "Handle", 0, TextBlock("0")}}}}};
  // Neither a class nor a function, so it has no panel record and must be read with null panels.
  Item node{7, 1, "Utility", {}};
  s.items = {cls, fn, fn2, node};
  return s;
}

std::vector<std::string> gAlerts;
void RecordAlert(int32, ConstPStr text, ConstPStr, Point) {
  // The text is a Pascal string: its first byte is the length and the characters follow.
  gAlerts.emplace_back(reinterpret_cast<const char *>(text + 1), text[0]);
}

class FnPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0); }
  void SetUp() override {
    gAlerts.clear();
    ObjQueryHooks().oneButtonAlert = RecordAlert;
  }
  void TearDown() override {
    ObjQueryHooks().oneButtonAlert = nullptr;
    Close();
  }

  // Writes the bytes and opens them as a function-panel file.
  void Open(const Bytes &bytes) {
    // Closing first lets a test open several files in turn, and frees the info read from the
    // previous one before the same host file is overwritten.
    Close();
    const std::string host = folder_.File("drv.fp");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file_ = FnPanelFile{};
    ASSERT_EQ(kxsupport::EnginePathOf(host, &file_.path), 0);
    ASSERT_TRUE(OpenFnPanelFile(&file_));
  }
  // Runs before the first file is open and again in TearDown, so everything it disposes is set
  // back to a state in which a second call does no harm.
  void Close() {
    DisposeFnPanelInfo(info_);
    info_ = nullptr;
    CloseFnPanelFile(&file_);
    if (file_.path) FDisposePath(file_.path);
    file_.path = nullptr;
  }
  FnPanelInfo *Read(const Driver &s) {
    // A failed ASSERT inside Open leaves only Open, so the read below would still run; callers
    // check the returned pointer.
    Open(Build(s));
    info_ = ReadFnPanelInfo(&file_);
    return info_;
  }
  // The reference points into the panel set's block and is good only until the info is disposed by
  // Close or the next Open.
  FnPanel &PanelOf(int32 item, int32 panel) { return (*(*info_->items)[item].panels)->panels[panel]; }
  FnControl &ControlOf(FnPanel &p, int32 k) { return (*p.controls)[k]; }

  kxtest::TempFolder folder_{"fnpanel"};
  FnPanelFile file_;
  FnPanelInfo *info_ = nullptr;
};

TEST_F(FnPanelTest, ReadsTheTreeThePanelsAndEveryControlKind) {
  ASSERT_NE(Read(GoodDriver()), nullptr);
  EXPECT_EQ(info_->version, 4);
  EXPECT_EQ(info_->headerWord, 77);
  EXPECT_STREQ(info_->prefix, "hp34401a");
  EXPECT_STREQ(info_->secondName, "second");
  ASSERT_EQ(info_->typeCount, 2);
  EXPECT_STREQ((*info_->types)[1].name, "ViStatus");
  EXPECT_EQ((*info_->types)[1].number, 1001);
  ASSERT_EQ(info_->itemCount, 4);
  EXPECT_EQ((*info_->items)[0].kind, kFnClassItem);
  EXPECT_STREQ((*info_->items)[1].name, "hp_read");
  EXPECT_STREQ((*info_->items)[3].name, "Utility");
  EXPECT_EQ((*info_->items)[3].panels, nullptr);
  FnPanelSet &set = **(*info_->items)[1].panels;
  ASSERT_EQ(set.panelCount, 2);
  EXPECT_STREQ(set.panels[0].name, "Read");
  EXPECT_EQ(set.panels[1].panelNumber, -1);
  EXPECT_EQ(set.panels[0].values[3], 3);

  // Controls are a second step, after the tree, and need the file to be still open.
  ReadAllFnControls(&file_, info_);
  FnPanel &p = PanelOf(1, 0);
  // Asserted before any control is used, because controls stays null on a panel that did not load.
  ASSERT_TRUE(p.flags & kFnControlsLoaded);
  ASSERT_EQ(p.controlCount, 10);
  // The length word is not kept: data points straight at the text.
  EXPECT_STREQ(reinterpret_cast<char *>(ControlOf(p, 0).data), "VI_NULL");
  EXPECT_STREQ(ControlOf(p, 0).label, "Instrument Handle");
  auto *out = reinterpret_cast<FnOutputData *>(ControlOf(p, 1).data);
  EXPECT_EQ(out->format, 4);
  EXPECT_STREQ(out->text, "%f");
  auto *ring = reinterpret_cast<FnItemListData *>(ControlOf(p, 2).data);
  EXPECT_EQ(ring->defaultIndex, 1);
  EXPECT_EQ(ring->itemCount, 2);
  // "DC Volts" with its zero takes 9 bytes, so the first value starts at 9.
  EXPECT_STREQ(ring->bytes + 9, "HP_DCV");
  auto *num = reinterpret_cast<FnIntNumericData *>(ControlOf(p, 3).data);
  EXPECT_EQ(num->maximum, 100);
  EXPECT_EQ(num->defaultValue, 5);
  EXPECT_EQ(num->format, 1);
  auto *real = reinterpret_cast<FnFloatNumericData *>(ControlOf(p, 4).data);
  EXPECT_EQ(real->minimum, -1000.0);
  EXPECT_EQ(real->increment, 0.5);
  auto *binary = reinterpret_cast<FnBinaryData *>(ControlOf(p, 5).data);
  EXPECT_EQ(binary->defaultState, 1);
  EXPECT_STREQ(binary->texts, "Off");
  EXPECT_EQ(ControlOf(p, 7).paramPosition, -1);
  EXPECT_STREQ(reinterpret_cast<char *>(ControlOf(p, 9).data), "Connect the probe first.");
  EXPECT_TRUE(gAlerts.empty());

  // Help read on demand.
  EXPECT_EQ(set.help.text, nullptr);
  ASSERT_TRUE(ReadFnHelpText(&file_, &set.help));
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*set.help.text)->str)), "Reads a value.");
}

TEST_F(FnPanelTest, NoItemsIsAnEmptyTreeThatNeverTouchesThePanelData) {
  Driver s;
  Bytes b = Build(s);
  // Both values would count as damage if there were items, as the variants below show for the
  // size. With an item count of 0 they must not matter.
  Set32(b, 20, 0x7FFFFF00);  // panel data far past the end
  Set32(b, 24, -5);
  Open(b);
  info_ = ReadFnPanelInfo(&file_);
  ASSERT_NE(info_, nullptr);
  EXPECT_EQ(info_->itemCount, 0);
  EXPECT_TRUE(gAlerts.empty());
}

TEST_F(FnPanelTest, OutputFormatFourReadsAsFiveOnlyInOldFiles) {
  for (int32 version : {3, 4}) {
    Driver s = GoodDriver();
    s.version = version;
    ASSERT_NE(Read(s), nullptr);
    ReadAllFnControls(&file_, info_);
    // The same driver is built twice, with only the version changed: format 4 becomes 5 in version
    // 3 and stays 4 in version 4.
    EXPECT_EQ(reinterpret_cast<FnOutputData *>(ControlOf(PanelOf(1, 0), 1).data)->format, version == 3 ? 5 : 4);
    // Control 7 is an output block with format 0, which neither version may change.
    EXPECT_EQ(reinterpret_cast<FnOutputData *>(ControlOf(PanelOf(1, 0), 7).data)->format, 0);
  }
}

// Every bound of the file: one past it is damage (item 11) or, where the
// file simply ends, a read error (item 12); one inside it reads.
struct Variant {
  const char *name;
  // Runs before Build, so offsets and sizes still fit the changed driver; bytes runs afterwards
  // and can contradict them.
  std::function<void(Driver &)> driver;  // change the driver
  std::function<void(Bytes &)> bytes;  // or the built bytes
  // When true, ReadFnPanelInfo must return null. Otherwise the tree reads, and any damage shows
  // only when the controls are loaded.
  bool infoFails;                       // else the controls fail
  int32 alertItem;                      // 11 damage, 12 read error, 0 none
};

// Replaces the first control of hp_read's first panel, the panel that the test checks for damage.
void SetControl(Driver &s, Control c) { s.items[1].panels[0].controls[0] = std::move(c); }

// The limits on texts count the ending zero: 83 letters make an input of 84 bytes, which reads,
// and 84 letters make 85, which is damage. For an output the 8 leading bytes count too, so 84
// letters give 93. A negative panel count is accepted as no panels, but a negative control count
// is damage.
const std::vector<Variant> &Variants() {
  static const std::vector<Variant> v = {
      {"type count 64536", nullptr, [](Bytes &b) { Set32(b, 32, 64536); }, true, 11},
      {"type count 64535",
       [](Driver &s) {
         s.types.clear();
         // The numbers run from 1000 to 65534, the largest type table that is still accepted.
         for (int32 i = 0; i < 64535; ++i) s.types.push_back({1000 + i, "T"});
       },
       nullptr, false, 0},
      {"negative type count", nullptr, [](Bytes &b) { Set32(b, 32, -1); }, true, 11},
      {"type number 999", [](Driver &s) { s.types[0].first = 999; }, nullptr, true, 11},
      {"type number 1000", [](Driver &s) { s.types[1].first = 1000; }, nullptr, false, 0},
      {"item count -1", nullptr, [](Bytes &b) { Set32(b, 16, -1); }, true, 11},
      {"item count past the file", nullptr, [](Bytes &b) { Set32(b, 16, 1 << 24); }, true, 11},
      {"record size not a multiple of 4", [](Driver &s) { s.items[1].sizeOverride = 126; }, nullptr, true, 11},
      {"record size past the window", [](Driver &s) { s.items[1].sizeOverride = 16388; }, nullptr, true, 11},
      {"record size past the panel data", [](Driver &s) { s.items[1].sizeOverride = 1024; }, nullptr, true, 11},
      {"panels past the record", [](Driver &s) { s.items[1].panelCountOverride = 3; }, nullptr, true, 11},
      {"no panels", [](Driver &s) { s.items[1].panelCountOverride = -4; }, nullptr, false, 0},
      {"negative panel data size", nullptr, [](Bytes &b) { Set32(b, 24, -8); }, true, 11},
      {"panel data past the file", nullptr, [](Bytes &b) { Set32(b, 24, 1 << 24); }, true, 11},
      {"kind 3 sub-kind 4", [](Driver &s) { SetControl(s, {3, 4, "x", 0, IntBlock(1, 2, 0, 1, 0)}); }, nullptr, false, 11},
      {"kind 0", [](Driver &s) { SetControl(s, {0, 0, "x", 0, TextBlock("1")}); }, nullptr, false, 11},
      {"kind 9", [](Driver &s) { SetControl(s, {9, 0, "x", 0, TextBlock("1")}); }, nullptr, false, 11},
      {"input of 84 bytes", [](Driver &s) { SetControl(s, {1, 0, "x", 0, TextBlock(std::string(83, 'a'))}); }, nullptr, false, 0},
      {"input of 85 bytes", [](Driver &s) { SetControl(s, {1, 0, "x", 0, TextBlock(std::string(84, 'a'))}); }, nullptr, false, 11},
      {"input not terminated",
       [](Driver &s) {
         Bytes b = TextBlock("abc");
         // The length still says 4, but the last of the four bytes is no longer a zero.
         b.back() = 'd';
         SetControl(s, {1, 0, "x", 0, b});
       },
       nullptr, false, 11},
      {"output of 8 bytes",
       [](Driver &s) {
         Bytes b;
         // Only the leading bytes, with no text after them, not even an ending zero.
         Put32(b, 8);
         b.insert(b.end(), 8, 0);
         SetControl(s, {2, 0, "x", 0, b});
       },
       nullptr, false, 11},
      {"output of 93 bytes", [](Driver &s) { SetControl(s, {2, 0, "x", 0, OutputBlock(0, std::string(84, 'a'))}); }, nullptr, false, 11},
      {"message of 4096 bytes", [](Driver &s) { SetControl(s, {8, 0, "x", -3, TextBlock(std::string(4095, 'm'))}); }, nullptr, false, 0},
      {"message of 4097 bytes", [](Driver &s) { SetControl(s, {8, 0, "x", -3, TextBlock(std::string(4096, 'm'))}); }, nullptr, false, 11},
      {"ring default past the items", [](Driver &s) { SetControl(s, {3, 1, "x", 0, ItemList(2, {"a", "1", "b", "2"})}); }, nullptr, false, 11},
      {"ring default below 0", [](Driver &s) { SetControl(s, {5, 0, "x", 0, ItemList(-1, {"a", "1"})}); }, nullptr, false, 11},
      {"ring items past their block", [](Driver &s) { SetControl(s, {3, 1, "x", 0, ItemList(0, {"a", "1", "b", "2"}, 3)}); }, nullptr, false, 11},
      {"ring block of 1 byte",
       [](Driver &s) {
         Bytes b;
         // One item in a block of one byte: a label and a value need a zero each, so at least 2
         // bytes.
         for (int32 w : {0, 0, 1, 1}) Put32(b, w);
         b.push_back(0);
         SetControl(s, {3, 1, "x", 0, b});
       },
       nullptr, false, 11},
      {"binary of 3 bytes",
       [](Driver &s) {
         Bytes b;
         // Two labels and two values need four ending zeros, so 3 bytes cannot hold them.
         Put16(b, 3);
         b.insert(b.end(), 5, 0);
         SetControl(s, {4, 0, "x", 0, b});
       },
       nullptr, false, 11},
      {"binary with three texts", [](Driver &s) { SetControl(s, {4, 0, "x", 0, BinaryBlock(false, {"no", "0", "yes"})}); }, nullptr, false, 11},
      {"negative control count", [](Driver &s) { s.items[1].panels[0].countOverride = -2; }, nullptr, false, 11},
      {"control records past the file", [](Driver &s) { s.items[1].panels[0].countOverride = 3000; }, nullptr, false, 12},
  };
  return v;
}

TEST_F(FnPanelTest, EveryBoundOfTheFile) {
  uInt8 damaged[256], unreadable[256];
  // Both messages must exist and not be empty, or an alert could not tell damage from a read
  // error.
  ASSERT_EQ(GetMainResString(16046, 11, damaged), 0);
  ASSERT_EQ(GetMainResString(16046, 12, unreadable), 0);
  ASSERT_GT(damaged[0], 0);
  ASSERT_GT(unreadable[0], 0);
  for (const Variant &v : Variants()) {
    SCOPED_TRACE(v.name);
    gAlerts.clear();
    Driver s = GoodDriver();
    if (v.driver) v.driver(s);
    Bytes b = Build(s);
    if (v.bytes) v.bytes(b);
    Open(b);
    info_ = ReadFnPanelInfo(&file_);
    if (v.infoFails) {
      EXPECT_EQ(info_, nullptr);
    } else {
      ASSERT_NE(info_, nullptr);
      ReadAllFnControls(&file_, info_);
      if (v.alertItem) {
        // The damaged panel keeps no controls; the other function's do load.
        EXPECT_FALSE(PanelOf(1, 0).flags & kFnControlsLoaded);
        EXPECT_EQ(PanelOf(1, 0).controls, nullptr);
        EXPECT_TRUE(PanelOf(2, 0).flags & kFnControlsLoaded);
      }
    }
    if (!v.alertItem) {
      EXPECT_TRUE(gAlerts.empty());
      continue;
    }
    // Exactly one alert per file, even though reading goes on with the other function.
    ASSERT_EQ(gAlerts.size(), 1u);
    const std::string path(reinterpret_cast<char *>(file_.pathText + 1), file_.pathText[0]);
    EXPECT_NE(gAlerts[0].find(path), std::string::npos) << gAlerts[0];
    // Checks both ways: item 11 must say "damaged", and item 12 must not say it.
    EXPECT_EQ(gAlerts[0].find(v.alertItem == 11 ? "damaged" : "could not be read") != std::string::npos, true)
        << gAlerts[0];
  }
}

TEST_F(FnPanelTest, HelpBlocksMustHoldTwoToFourMillionBytesEndingInTwoZeros) {
  ASSERT_NE(Read(GoodDriver()), nullptr);
  // The end of the built file. Build gives the same bytes each time, so a block appended below
  // starts at this offset.
  const int32 end = [&] {
    int32 size = 0;
    FGetEOF(file_.fd, &size);
    return size;
  }();
  // Blocks appended after the file: length 1, no double zero, length 2.
  struct Case {
    // Four bytes of length, four more, then the text. The last case claims 4,000,001 bytes, one
    // above the limit, and holds only two.
    Bytes block;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 3, 0, 0, 0, 0, 'a', 0, 'b'}, false},
      {{0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, true},
      {{0, 0x3D, 0x09, 0x01, 0, 0, 0, 0, 0, 0}, false},  // 4,000,001
  };
  for (const Case &c : cases) {
    Bytes b = Build(GoodDriver());
    b.insert(b.end(), c.block.begin(), c.block.end());
    Open(b);
    info_ = ReadFnPanelInfo(&file_);
    ASSERT_NE(info_, nullptr);
    // Made by hand instead of taken from a panel, so Close does not know of it and the text must
    // be disposed of here.
    FnHelpRef ref;
    ref.offset = end;
    gAlerts.clear();
    EXPECT_EQ(ReadFnHelpText(&file_, &ref), c.ok);
    EXPECT_EQ(gAlerts.size(), c.ok ? 0u : 1u);
    if (ref.text) {
      EXPECT_EQ((*ref.text)->cnt, 2);
      AZDisposeHandle(reinterpret_cast<UHandle>(ref.text));
    }
  }
}

TEST_F(FnPanelTest, ALargeDriverTakesFewReads) {
  Driver s;
  s.items.push_back(Item{1, 1, "Top", {}});
  for (int i = 0; i < 2000; ++i) {
    Item fn{2, 2, "f" + std::to_string(i), {Panel{"P", static_cast<int16>(i), {}}}};
    s.items.push_back(fn);
  }
  Open(Build(s));
  // Reset after Open, so that only the reads of ReadFnPanelInfo are counted.
  gReads = 0;
  info_ = ReadFnPanelInfo(&file_);
  ASSERT_NE(info_, nullptr);
  EXPECT_EQ(info_->itemCount, 2001);
  EXPECT_STREQ(PanelOf(2000, 0).name, "P");
  // The last function is item 2000 because "Top" takes index 0, so its panel number is 1999.
  EXPECT_EQ(PanelOf(2000, 0).panelNumber, 1999);
  // 1 header, 1 type buffer, 5 item batches, 136,000 bytes of panel data
  // through the 16 KB window: 9 reads.
  EXPECT_LE(gReads, 17);
}

}  // namespace
