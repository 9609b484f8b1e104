// What the driver import decides for a function panel before building its
// VI: tables, checks, names, connector asks, wire legs, items and lookups.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kxcinclude.h"
#include "kxfnbuild.h"
#include "mgmemory.h"

namespace {

// A model of a driver: items and their panels, as the reader leaves them.
struct Model {
  // Finish stores pointers into this object, in info.items and conv.info, so a Model must not be
  // copied or moved afterwards.
  std::vector<FnTreeItem> items;
  std::vector<FnPanelSetHandle> sets;
  FnPanelInfo info;
  FnConversion conv;

  // The sets belong to the model; an item's panels field only repeats the same handle, so each
  // block is freed here once.
  ~Model() {
    for (FnPanelSetHandle h : sets) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  // A function item at a level with panels of the names.
  int32 Function(const char *name, int32 level, const std::vector<const char *> &panels) {
    FnTreeItem item;
    item.kind = kFnFunctionItem;
    item.level = static_cast<uInt8>(level);
    std::strncpy(item.name, name, sizeof item.name - 1);
    // The record has variable length: the fields before panels, then one FnPanel for each name.
    // Two names need offsetof plus 2 * sizeof(FnPanel).
    const auto bytes = static_cast<int32>(offsetof(FnPanelSet, panels) + panels.size() * sizeof(FnPanel));
    auto h = reinterpret_cast<FnPanelSetHandle>(DSNewHClr(bytes));
    (*h)->panelCount = static_cast<int16>(panels.size());
    // At most 31 characters are copied over cleared memory, so a long name still ends in a zero.
    for (size_t i = 0; i < panels.size(); ++i) std::strncpy((*h)->panels[i].name, panels[i], 31);
    item.panels = h;
    sets.push_back(h);
    items.push_back(item);
    return static_cast<int32>(items.size()) - 1;
  }
  // A class item gets no panel set, and by that Finish skips it when it lists entries.
  int32 Class(const char *name, int32 level) {
    FnTreeItem item;
    item.kind = kFnClassItem;
    item.level = static_cast<uInt8>(level);
    std::strncpy(item.name, name, sizeof item.name - 1);
    items.push_back(item);
    return static_cast<int32>(items.size()) - 1;
  }
  // Lists every panel of every function, selected; the prefix as given.
  void Finish(const char *prefix, int32 options) {
    std::strncpy(info.prefix, prefix, sizeof info.prefix - 1);
    // Taken only now because push_back may move the items; adding an item after Finish would leave
    // this pointer stale.
    itemsPtr = items.data();
    info.items = &itemsPtr;
    info.itemCount = static_cast<int32>(items.size());
    conv.info = &info;
    conv.options = options;
    conv.prefix = prefix;
    // Only the copy in conv is upper case, while info.prefix keeps the case given. The expected
    // names need both: "AB12 init.vi" for the VI, "ab12_init" for the function called. The
    // unsigned cast keeps toupper defined for characters above 127.
    for (char &c : conv.prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    conv.entries.clear();
    for (int32 i = 0; i < info.itemCount; ++i) {
      if (!items[i].panels) continue;
      // Entries are numbered across all functions in item order, not per function, and hold a
      // pointer into the panel set, so the set must outlive them. The tests' entry numbers count
      // this way.
      for (int32 p = 0; p < (*items[i].panels)->panelCount; ++p)
        conv.entries.push_back({i, &(*items[i].panels)->panels[p], {}, 1});
    }
  }
  FnTreeItem *itemsPtr = nullptr;
};

TEST(FnNamesTest, VIAndFunctionNames) {
  // Option 0x40 takes the panel name even when the function has one panel; 0x80 turns underscores
  // and runs of blanks into one space and capitalises words, so "read__dc  volts" becomes "Read Dc
  // Volts". The called name ignores both options and keeps the panel's text as it stands. An empty
  // prefix leaves out its separator too.
  struct Case {
    const char *prefix, *function;
    std::vector<const char *> panels;
    int32 options, entry;
    const char *vi, *called;
  } cases[] = {
      {"ab12", "init", {"init"}, 0, 0, "AB12 init.vi", "ab12_init"},
      {"ab12", "read", {"read_dc_volts"}, 0x40 | 0x80, 0, "AB12 Read Dc Volts.vi", "ab12_read_dc_volts"},
      {"ab12", "read", {"read__dc  volts"}, 0x40 | 0x80, 0, "AB12 Read Dc Volts.vi", "ab12_read__dc  volts"},
      {"ab12", "read", {"read_waveform"}, 0x40, 0, "AB12 read_waveform.vi", "ab12_read_waveform"},
      // One panel without 0x40: the function's item name.
      {"ab12", "Measure", {"meas_panel"}, 0, 0, "AB12 Measure.vi", "ab12_meas_panel"},
      // Two panels: each its panel name.
      {"ab12", "Config", {"conf_a", "conf_b"}, 0, 1, "AB12 conf_b.vi", "ab12_conf_b"},
      {"", "init", {"init"}, 0, 0, "init.vi", "init"},
      // Names from the file become member names: separators and ".." go.
      {"x", "f", {"../up"}, 0x40, 0, "X ___up.vi", "x_../up"},
      {"x", "f", {"a:b*c?d"}, 0x40, 0, "X a_b_c_d.vi", "x_a:b*c?d"},
      {"x", "f", {"a\\b|c"}, 0x40, 0, "X a_b_c.vi", "x_a\\b|c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vi);
    Model m;
    m.Function(c.function, 1, c.panels);
    m.Finish(c.prefix, c.options);
    const FnNames n = FnVIName(m.conv, c.entry);
    EXPECT_EQ(n.vi, c.vi);
    EXPECT_EQ(n.function, c.called);
  }
}

// Option 0x20 puts the enclosing class names into the VI name. The levels decide what encloses
// what: "edge" at level 3 lies in Trigger (2), which lies in Configure (1).
TEST(FnNamesTest, ClassNamesUserNamesAndTheEntryFilter) {
  Model m;
  m.Class("Configure", 1);
  m.Class("Trigger", 2);
  m.Function("edge", 3, {"trig_edge"});
  m.Function("get attribute", 1, {"get_attr"});
  // This is entry 2, used below for the empty panel name; the two classes above have no entries.
  m.Function("blank", 1, {""});
  m.Finish("ab12", 0x20);
  EXPECT_EQ(FnVIName(m.conv, 0).vi, "AB12 Configure Trigger edge.vi");
  // The user's name replaces only the function's part, so the class names stay in front. It also
  // wins over 0x40, which would otherwise give "trig_edge".
  m.conv.entries[0].userName = "my_edge";
  m.conv.options |= 0x40 | 0x80;
  EXPECT_EQ(FnVIName(m.conv, 0).vi, "AB12 Configure Trigger my_edge.vi") << "a user's name is never prettified";
  EXPECT_TRUE(FnEntryWanted(m.conv, 0));
  EXPECT_TRUE(FnEntryWanted(m.conv, 1));
  // Entry 1 was wanted just above with the same panel, so this option alone turns it away.
  m.conv.options |= 0x4000;
  EXPECT_FALSE(FnEntryWanted(m.conv, 1)) << "attribute functions of an IVI driver";
  EXPECT_FALSE(FnEntryWanted(m.conv, 2)) << "an empty panel name";
  m.conv.entries[0].state = 0;
  EXPECT_FALSE(FnEntryWanted(m.conv, 0));
  // An index outside the entries, too high or negative, gives empty text instead of a read out of
  // range.
  EXPECT_EQ(FnEntryName(m.conv, 99), "");
  EXPECT_EQ(FnVIName(m.conv, -1).vi, "");
}

TEST(FnTablesTest, UserTypesAndIcons) {
  // Blanks inside a name do not stop a match ("Vi Real 32 [" gives 19), and a bracket makes a
  // different type: "ViChar" is 3 but "ViChar[]" is 11. A name that matches nothing, or an empty
  // one, gives -1.
  struct Type {
    const char *name;
    int32 type;
  } types[] = {{"ViSession", 24}, {"ViChar[]", 11}, {"ViInt32", 1}, {"ViReal64", 16}, {"ViAInt16", 10},
               {"ViUInt16", 6},   {"ViString", 11}, {"ViBoolean", 6}, {"ViStatus", 1}, {"ViRsrc", 11},
               {"Vi Real 32 [", 19}, {"MyStruct", -1}, {"", -1},
               // First match wins: "visession" before "session", "char[" before "char".
               {"ViASession", 13}, {"ViChar", 3}};
  for (const Type &t : types) EXPECT_EQ(FnUserTypeNames(t.name), t.type) << t.name;

  // Order matters here as well: "Reset" alone gives 4507, but "Abort Reset" must give 4505, so the
  // rule for abort has to win.
  struct Icon {
    const char *vi;
    int32 icon;
  } icons[] = {{"AB12 Initialize.vi", 4501}, {"AB12 Close.vi", 4502},      {"AB12 Revision Query.vi", 4503},
               {"AB12 Self-Test.vi", 4504},  {"AB12 Self Check.vi", 4509}, {"AB12 Reset.vi", 4507},
               {"AB12 Abort Reset.vi", 4505}, {"AB12 Error Query.vi", 4506}, {"AB12 Configure.vi", 4507},
               {"AB12 Read Dc Volts.vi", 4508}, {"AB12 Fetch.vi", 4509}, {"AB12 Get Info.vi", 4508}};
  for (const Icon &i : icons) EXPECT_EQ(FnIconRules(i.vi), i.icon) << i.vi;
}

TEST(FnTablesTest, TypeRowsKindRowsRepresentationsAndFormats) {
  EXPECT_EQ(FnTypeInfo(0).numType, kNumI32);
  EXPECT_EQ(FnTypeInfo(3).code, 1);
  EXPECT_TRUE(FnTypeInfo(18).array);
  EXPECT_EQ(FnTypeInfo(18).code, 10);
  EXPECT_TRUE(FnTypeInfo(20).string);
  EXPECT_EQ(FnTypeInfo(20).code, kFnCodeCString);
  // A type number past the table falls back to the number type that row 0 has.
  EXPECT_EQ(FnTypeInfo(99).numType, kNumI32);

  EXPECT_STREQ(FnControlKinds(3, false)->className, "Ring");
  EXPECT_EQ(FnControlKinds(4, true)->style, 3109);
  EXPECT_TRUE(FnControlKinds(6, true)->indicator);
  EXPECT_EQ(FnControlKinds(1, true)->setter, FnSetter::string);
  // A kind without a row gives null, so a caller has to test the result before using it.
  EXPECT_EQ(FnControlKinds(7, false), nullptr);

  const std::pair<NumType, int32> reprs[] = {{kNumExt, 4}, {kNumF64, 5}, {kNumI32, 7}, {kNumU8, 12},
                                             {kNumCF32, 15}, {kNumI64, 0}};
  for (auto [t, i] : reprs) EXPECT_EQ(FnRepresentationIndex(t), i) << t;

  // The same format byte means different things in different blocks: a float numeric gives -4 for
  // format 0, while an output gives -4 for format 5.
  struct Fmt {
    uInt8 kind, subKind, format;
    int32 word;
  } fmts[] = {{kFnOutput, 0, 1, 66}, {kFnReturnValue, 0, 2, 67}, {kFnOutput, 0, 4, 3}, {kFnOutput, 0, 5, -4},
              {kFnOutput, 0, 9, 0},  {kFnNumeric, kFnIntNumeric, 1, 66}, {kFnNumeric, kFnIntNumeric, 3, 0},
              {kFnNumeric, kFnFloatNumeric, 4, 3}, {kFnNumeric, kFnFloatNumeric, 0, -4}};
  for (const Fmt &f : fmts) {
    // The block is read through casts to structures, one of which holds doubles, hence the
    // alignment.
    alignas(8) uInt8 block[64] = {};
    FnControl c;
    c.kind = f.kind;
    c.subKind = f.subKind;
    c.data = block;
    // Each structure keeps its format at its own offset, so the cast must follow the same kind and
    // sub-kind that FnFormatWord looks at.
    if (f.kind == kFnNumeric && f.subKind == kFnIntNumeric)
      reinterpret_cast<FnIntNumericData *>(block)->format = f.format;
    else if (f.kind == kFnNumeric)
      reinterpret_cast<FnFloatNumericData *>(block)->format = f.format;
    else
      reinterpret_cast<FnOutputData *>(block)->format = f.format;
    // Without the casts a uInt8 would print as a character.
    EXPECT_EQ(FnFormatWord(c), f.word) << int(f.kind) << "/" << int(f.format);
  }
}

TEST(FnSurveyTest, TypeAndKindChecksLogTheirWarnings) {
  // Here built is the type to build with, -1 to refuse the control; entry is the log entry
  // expected, 0 for none. Types 22, 23 and 1000 are replaced by type 1 with a warning, while 25
  // and 999 are refused. Array type 18 passes as an output but not as a return value.
  struct Case {
    int16 type;
    uInt8 kind;
    int32 built, entry;
  } cases[] = {
      {0, kFnInput, 0, 0},      {22, kFnInput, 1, 1},    {23, kFnInput, 1, 1},  {25, kFnInput, -1, 3},
      {999, kFnInput, -1, 3},   {1000, kFnInput, 1, 2},  {24, kFnInput, 24, 0}, {1, 9, -1, 4},
      {18, kFnOutput, 18, 0},   {18, kFnReturnValue, -1, 5}, {18, kFnNumeric, 18, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << int(c.kind));
    FnControl ctl;
    std::strcpy(ctl.label, "volts");
    ctl.dataType = c.type;
    ctl.kind = c.kind;
    ctl.subKind = c.kind == kFnNumeric ? kFnRing : 0;
    // A new log for each row, so the count below is that of one check.
    FnLog log;
    EXPECT_EQ(FnCheckedType(ctl, &log), c.built);
    EXPECT_EQ(log.warnings, c.entry ? 1 : 0);
    if (c.entry) {
      EXPECT_NE(log.text.find("(" + std::to_string(c.entry) + ")"), std::string::npos) << log.text;
    }
    if (c.entry) {
      // The warning must name the control by its label.
      EXPECT_NE(log.text.find("volts"), std::string::npos);
    }
  }
}

TEST(FnConnectorTest, AsksAndTerminalPicks) {
  using A = std::vector<FnConnectorAsk>;
  // The exact need comes first and 20/10 comes last, with at most one pattern between. A pattern
  // equal to the need is not asked for twice, as 4/2 and 20/10 show. For 30/14 the last ask is
  // smaller than the need, so not every parameter may find a terminal.
  EXPECT_EQ(ChooseFnConnector(9, 7), (A{{9, 7}, {16, 8}, {20, 10}}));
  EXPECT_EQ(ChooseFnConnector(4, 2), (A{{4, 2}, {20, 10}}));
  EXPECT_EQ(ChooseFnConnector(3, 1), (A{{3, 1}, {4, 2}, {20, 10}}));
  EXPECT_EQ(ChooseFnConnector(30, 14), (A{{30, 14}, {20, 10}}));
  EXPECT_EQ(ChooseFnConnector(20, 10), (A{{20, 10}}));

  // A 2 x 2 pane: left column for controls, right for indicators.
  const std::vector<FnPaneTerm> pane = {{4, 4}, {4, 20}, {28, 4}, {28, 20}};
  // Terminals 0 and 1 form the left column, top then bottom, and 2 and 3 the right. A side that is
  // full spills over: with 0 and 1 taken a control gets 2. A full pane gives -1, unless displace
  // allows a taken terminal, here 0. Terminals beyond the end of occupied count as free.
  struct Pick {
    std::vector<bool> occupied;
    bool indicator, bottom, displace;
    int32 term;
  } picks[] = {
      {{}, false, false, false, 0},
      {{}, true, false, false, 2},
      {{}, false, true, false, 1},
      {{}, true, true, false, 3},
      {{true}, false, false, false, 1},
      {{true, true}, false, false, false, 2},
      {{true, true, true, true}, false, false, false, -1},
      {{true, true, true, true}, false, false, true, 0},
  };
  for (const Pick &p : picks) EXPECT_EQ(FnPickTerminal(pane, p.occupied, p.indicator, p.bottom, p.displace), p.term);
}

TEST(FnConnectorTest, WireLegs) {
  // The step is 93 / n kept within 2 to 16, and each leg moves outward by (n - k) steps from 509
  // and 541. For n = 10, k = 1 the step is 9 and the shift 81, giving 428 and 622. At k = n there
  // is no shift.
  struct Case {
    int32 n, k;
    FnWireLegs legs;
  } cases[] = {
      {3, 0, {509 - 3 * 16, 541 + 3 * 16}},  // 93 / 3 = 31, kept at 16
      {3, 2, {509 - 16, 541 + 16}},
      {10, 1, {509 - 9 * 9, 541 + 9 * 9}},
      {60, 60, {509, 541}},
      {60, 0, {509 - 60 * 2, 541 + 60 * 2}},  // 93 / 60 = 1, kept at 2
  };
  for (const Case &c : cases) EXPECT_EQ(WireFnParameter(c.n, c.k), c.legs) << c.n << "/" << c.k;
}

// An item block of the texts, with the count given (which may lie).
std::vector<uInt8> ItemBlock(const std::vector<std::string> &texts, int32 count, bool lastZero = true) {
  std::string bytes;
  for (const std::string &t : texts) bytes += t + '\0';
  // Leaves the last text open at the end of the counted bytes.
  if (!lastZero && !bytes.empty()) bytes.pop_back();
  // The spare byte is zero but lies outside byteCount. A walk that ignored byteCount would find it
  // and wrongly accept the unfinished last text.
  std::vector<uInt8> block(offsetof(FnItemListData, bytes) + bytes.size() + 1);
  auto *d = reinterpret_cast<FnItemListData *>(block.data());
  d->itemCount = count;
  d->byteCount = static_cast<int32>(bytes.size());
  std::memcpy(d->bytes, bytes.data(), bytes.size());
  return block;
}

TEST(FnItemsTest, WalksStopAtTheBlocksEndWhateverTheCountSays) {
  // An item is a label and a value, both ended by zero inside the block. The walk stops at
  // whichever comes first, the count or the bytes: a count of 1000000 over four texts gives 2
  // items, and "Off" without a value gives none.
  struct Case {
    std::vector<std::string> texts;
    int32 count;
    bool lastZero;
    size_t items;
  } cases[] = {
      {{"Off", "0", "On", "1"}, 2, true, 2},
      {{"Off", "0", "On", "1"}, 1, true, 1},
      {{"Off", "0", "On", "1"}, 1000000, true, 2},
      {{"Off", "0", "On", "1"}, 2, false, 1},
      {{"Off"}, 5, true, 0},
      {{}, 3, true, 0},
  };
  for (const Case &c : cases) {
    std::vector<uInt8> block = ItemBlock(c.texts, c.count, c.lastZero);
    const std::vector<FnItem> items = FnItemsOf(reinterpret_cast<FnItemListData *>(block.data()));
    EXPECT_EQ(items.size(), c.items) << c.count;
    if (!items.empty()) {
      EXPECT_EQ(items[0].label + "=" + items[0].value, "Off=0");
    }
  }
  EXPECT_TRUE(FnItemsOf(nullptr).empty());

  // The length of 10 is given because a plain literal would end at its first zero. The literal is
  // split so that "\0" followed by the digit 0 is not read as one octal escape.
  std::string texts("No\0" "0\0" "Yes\0" "1", 10);
  // Sized exactly, with no spare byte after the final "1".
  std::vector<uInt8> bin(offsetof(FnBinaryData, texts) + texts.size());
  auto *b = reinterpret_cast<FnBinaryData *>(bin.data());
  b->byteCount = static_cast<int16>(texts.size());
  std::memcpy(b->texts, texts.data(), texts.size());
  std::vector<FnItem> states = FnBinaryStates(b);
  EXPECT_EQ(states[0].label + states[0].value + states[1].label, "No0Yes");
  EXPECT_EQ(states[1].value, "") << "the last text lacks its zero: not read past the block";
}

TEST(FnItemsTest, LookupValuesThroughTheIncludeMacros) {
  CSymbolList symbols;
  ASSERT_EQ(DefineSymbol(&symbols, "AB12_RANGE_LOW", "0x10"), 0);
  // A macro may use another one: 0x10 is 16, so this gives 16 + 4 = 20.
  ASSERT_EQ(DefineSymbol(&symbols, "AB12_RANGE_HIGH", "(AB12_RANGE_LOW + 4)"), 0);
  ASSERT_EQ(DefineSymbol(&symbols, "AB12_NAME", "\"dmm\""), 0);
  const std::vector<FnItem> items = {{"Low", "AB12_RANGE_LOW"}, {"High", "AB12_RANGE_HIGH"}, {"Auto", "2"}};
  FnLog log;
  FnLookupValues v = FnEvalLookup(items, kNumU32, &symbols, "range", &log);
  EXPECT_EQ(v.numbers, (std::vector<double>{16, 20, 2}));
  EXPECT_EQ(log.warnings, 0);

  // The value that fails becomes 0 in its own place, so the numbers still line up with the items.
  v = FnEvalLookup({{"a", "UNDEFINED_A"}, {"b", "2"}}, kNumI32, &symbols, "one bad", &log);
  EXPECT_EQ(v.numbers, (std::vector<double>{0, 2}));
  EXPECT_EQ(log.warnings, 0) << "one value that fails is not logged";
  // Two failures give one warning for the whole list, not one each. The log is shared by the calls
  // above, so 1 is also the total so far.
  v = FnEvalLookup({{"a", "UNDEFINED_A"}, {"b", "UNDEFINED_B"}}, kNumI32, &symbols, "two bad", &log);
  EXPECT_EQ(log.warnings, 1);
  EXPECT_NE(log.text.find("(7) two bad two bad"), std::string::npos) << log.text;

  // kNumNone asks for texts: the quotes are removed and the escape \t becomes a tab.
  v = FnEvalLookup({{"n", "AB12_NAME"}, {"m", "\"x\\ty\""}}, kNumNone, &symbols, "name", &log);
  EXPECT_EQ(v.texts, (std::vector<std::string>{"dmm", "x\ty"}));
  DisposeSymbols(&symbols);

  EXPECT_EQ(FnLookupLabel("range"), "range arr");
  // The name is cut to 123 characters before " arr" is added, which makes 127 in all.
  EXPECT_EQ(FnLookupLabel(std::string(200, 'q').c_str()), std::string(123, 'q') + " arr");
}

TEST(FnLogTest, ArgumentsAreNeverFormats) {
  FnLog log;
  // If this text were used as a format, %s and %n would take arguments that do not exist. The last
  // parameter decides whether the entry counts as a warning, hence a count of 1 after two entries.
  FnLogEntry(&log, 3, {"%s%s%n", "%d"}, true);
  FnLogEntry(&log, 14, {"a.vi"}, false);
  EXPECT_EQ(log.warnings, 1);
  EXPECT_NE(log.text.find("%s%s%n"), std::string::npos);
  EXPECT_NE(log.text.find("%d"), std::string::npos);
}

}  // namespace
