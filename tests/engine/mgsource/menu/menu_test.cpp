// The menu manager and list menus: records and items, item texts and
// shortcut descriptions, shortcuts found from key events, groups, and
// pop-up menus tracked with scripted input under the test clock.
#include <cstdlib>
#include <filesystem>

#include "menufixture.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "points.h"
#include "pool.h"
#include "testenv.h"
#include "textmenus.h"

namespace {

using namespace menufix;
using namespace kxplat;

// Builds small list menus, drives them through the M and T calls and compares the records, answers
// and events that come back. Tests on MenuTest mostly call one function and check its outputs,
// while those on TrackTest queue a timed input script first and then enter a tracking call, which
// takes its input from that queue and comes back with the choice. Menus are often reused across
// the cases of one test, so several loops check that windows are closed and the queue is empty
// before going on. The settings in MSys() and the log of raised assertions are shared state too,
// so the order of steps inside a test matters.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

TEST_F(MenuTest, ItemTextsLoseTheirMarkersAndNameTheirMnemonic) {
  struct Case {
    const char *source;
    const char *shown;
    // Position of the mnemonic in the shown text, counted from 1, with 0 for none. "Sa_ve" gives 3
    // because v is the third shown character, and "Save@S" gives 6 because the added "(S)" puts S
    // after four letters and a bracket.
    int32 mnemonic;
  } const cases[] = {
      {"__Save", "Save", 0},   {"Sa_ve", "Save", 3},  {"Save@S", "Save(S)", 6}, {"_Open", "Open", 1},
      {"A_b_c", "Ab_c", 2},    {"Plain", "Plain", 0}, {"Tail_", "Tail_", 0},    {"__", "", 0},
      {"x@y_z", "x(y)_z", 3},
  };
  // The table also fixes which markers stay. One marker is used up per text, so "A_b_c" keeps its
  // second underscore and "x@y_z" keeps the one after the "@" part. An underscore with nothing
  // after it is ordinary text, and a leading "__" vanishes without naming a mnemonic.
  for (const Case &c : cases) {
    uInt8 out[256];
    EXPECT_EQ(MParseItemText(P(c.source), out), c.mnemonic) << c.source;
    EXPECT_EQ(Text(out), c.shown) << c.source;
  }
}

TEST_F(MenuTest, ItemLinesGiveNameTagAndShortcut) {
  struct Case {
    const char *line;
    const char *name, *tag;
    // The modifiers are a sum of bits: 1 for Opt, 2 for Shift, 16 for a written Ctrl, and 32 for a
    // character given without Ctrl. "Shift+f" is therefore 2 + 32 and its letter is stored as F.
    // Keys named with vk leave ch at 0 and do not gain the 32, so "vkF1" has modifiers 0.
    int32 ch, code, mods;
  } const cases[] = {
      {"Open:open:Ctrl+O", "Open", "open", 'O', vkAscii, 16},
      {"Quit:quit:Q", "Quit", "quit", 'Q', vkAscii, 32},
      {"Find:find:Shift+f", "Find", "find", 'F', vkAscii, 2 | 32},
      {"Zoom:zoom:Ctrl++", "Zoom", "zoom", '+', vkAscii, 16},
      {"Help:help:vkF1", "Help", "help", 0, vkF1, 0},
      {"Erase:erase:Ctrl+Shift+vkDelete", "Erase", "erase", 0, vkDelete, 18},
      {"Next:next:Opt+vkPageDown", "Next", "next", 0, vkPageDown, 1},
      {"Plain", "Plain", "", 0, 0, 0},
      {"Tagged:tag", "Tagged", "tag", 0, 0, 0},
  };
  // In "Ctrl++" the first plus separates and the second is the key itself, so a parser that simply
  // splits at every plus would lose it.
  for (const Case &c : cases) {
    uInt8 name[256], tag[256];
    // The -1 start values make the rows that expect zeros meaningful: the parser has to write 0
    // itself when a line has no shortcut.
    int32 ch = -1, code = -1, mods = -1;
    MParseItemSpec(P(c.line), name, tag, &ch, &code, &mods);
    EXPECT_EQ(Text(name), c.name) << c.line;
    EXPECT_EQ(Text(tag), c.tag) << c.line;
    EXPECT_EQ(ch, c.ch) << c.line;
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(mods, c.mods) << c.line;
  }
  // The opposite direction, from stored numbers to text. Both 16 and 32 are written as "Ctrl", so
  // 34 (32 + 2) reads "Ctrl+Shift+F". In 0x16 the bits 16, 4 and 2 come out in the fixed order
  // Ctrl, Shift, Caps.
  struct TextCase {
    int32 ch, code, mods;
    const char *text;
  } const texts[] = {
      {'o', vkAscii, 16, "Ctrl+O"}, {'q', vkAscii, 32, "Ctrl+Q"},         {'f', vkAscii, 34, "Ctrl+Shift+F"},
      {0, vkF1, 0, "F1"},           {0, vkDelete, 0x16, "Ctrl+Shift+Caps+Delete"},
  };
  for (const TextCase &c : texts) {
    uInt8 out[256];
    MShortcutText(c.ch, c.code, c.mods, out);
    EXPECT_EQ(Text(out), c.text);
  }
}

TEST_F(MenuTest, ShortcutsAreStoredAndMatchedInOneEncoding) {
  // The "-" line counts as an item, so Help is item 5 and not 4.
  Menu file = List("File", 1, {"Open:open:Ctrl+O", "Quit:quit:Q", "Save As:saveas:Shift+S", "-", "Help:help:vkF1"});
  Menu bar = List("bar", 9, {"File"});
  // The lookups below start at the bar, so File has to hang under one of its items to be found.
  // The bar itself has no shortcuts.
  MSetItemSubmenu(bar, 1, file);
  MenuItemInfo info;
  ASSERT_EQ(MGetItemInfo(file, 1, &info), 1);
  const int32 mods = info.modifiers, code = info.keyCode, ch = info.character;
  EXPECT_EQ(mods, kMenuKeyMenu);  // Ctrl folded into the menu key
  EXPECT_EQ(code, vkAscii);
  EXPECT_EQ(ch, 'O');
  // Modifiers must match exactly, neither more nor fewer: Ctrl+S does not reach the item that also
  // wants Shift, and Ctrl+F1 does not reach plain F1. The case of the letter does not matter, as
  // 'o' finds the item stored with 'O'.
  struct Case {
    int32 mods, ch, code;
    int32 item;  // 0: not found
  } const cases[] = {
      {kModControl, 'o', vkAscii, 1},              // Ctrl+O answers the "Ctrl+O" item
      {kModControl, 'q', vkAscii, 2},              // and Ctrl+Q the plain "Q" item
      {0, 'o', vkAscii, 0},                        // O alone is no shortcut
      {kModControl | kModShift, 'S', vkAscii, 3},  // Shift+S is Ctrl+Shift+S
      {kModControl, 's', vkAscii, 0},
      {0, 0, vkF1, 5},
      {kModControl, 0, vkF1, 0},
  };
  for (const Case &c : cases) {
    int32 id = -1, item = -1, cmd = -1;
    // The id that comes back is that of the menu holding the item, 1 for File, and not the 9 of
    // the bar where the search began. Commands in these menus are menu id * 100 + item, so Help
    // answers 105. A failed search must overwrite all three outputs with 0.
    const int32 found = MFindShortcut(bar, c.mods, c.ch, c.code, 0, &id, &item, &cmd);
    EXPECT_EQ(found, c.item ? 1 : 0) << c.ch << " " << c.mods;
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(id, c.item ? 1 : 0);
    EXPECT_EQ(cmd, c.item ? 100 + c.item : 0);
  }
  // The key path of a menu bar turns the key event into a menu choice.
  WEvent key{};
  // The event carries modifiers, character and key code in data[2] to data[4]. It is rewritten in
  // place, so after the call data[0] to data[2] hold menu id, item and command, and the modifiers
  // in data[2] are gone.
  key.kind = weKey;
  key.data[2] = kModControl;
  key.data[3] = 'o';
  key.data[4] = vkAscii;
  EXPECT_EQ(MHandleMenuKey(&key, bar, nullptr), 1);
  EXPECT_EQ(key.kind, weMenuSelect);
  EXPECT_EQ(key.data[0], 1);
  EXPECT_EQ(key.data[1], 1);
  EXPECT_EQ(key.data[2], 101);
  // With shortcuts off only strict lookups answer, and a disabled item
  // answers zeros to a strict lookup.
  EXPECT_EQ(MDisableShortcuts(file), 1);
  int32 id = 0, item = 0, cmd = 0;
  // The fifth argument selects the strict lookup. The same key is asked for twice, so the two
  // answers differ through that argument alone.
  EXPECT_EQ(MFindShortcut(file, kModControl, 'o', vkAscii, 0, &id, &item, &cmd), 0);
  EXPECT_EQ(MFindShortcut(file, kModControl, 'o', vkAscii, 1, &id, &item, &cmd), 1);
  EXPECT_EQ(item, 1);
  MDisableItem(file, 1);
  // The answer is still 1 for a disabled item, with zeros in the outputs. A caller that looks only
  // at the answer would act on item 0, so it has to check the item as well.
  EXPECT_EQ(MFindShortcut(file, kModControl, 'o', vkAscii, 1, &id, &item, &cmd), 1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(item, 0);
  EXPECT_EQ(cmd, 0);
}

TEST_F(MenuTest, EnableAndDisableCheckTheirItem) {
  Menu m = List("M", 3, {"a", "b", "c", "d", "e"});
  // Everything starts disabled, so an enabled item later on can only come from the MEnableItem
  // calls below.
  for (int i = 1; i <= 5; ++i) MDisableItem(m, i);
  MenuItemInfo info;
  // -1 stands for the last item, here 5. It is the one negative number accepted: -2 is refused
  // further down.
  MEnableItem(m, -1);
  MGetItemInfo(m, 5, &info);
  EXPECT_EQ(+info.enabled, 1);
  MEnableItem(m, 0);  // nothing
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  // Walks the whole log and keeps the text of the last assertion, skipping other kinds of failure.
  // With no assertion logged it gives an empty string.
  auto lastAssertion = [] {
    std::string text;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) text = f.text;
    return text;
  };
  MEnableItem(m, 6);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(lastAssertion(), "MEnableItem: 6 out of range [1..5]");
  MDisableItem(m, -2);
  EXPECT_EQ(lastAssertion(), "MDisableItem: -2 out of range [1..5]");
  // Item 4 is where -2 would land if it counted back from the end. It also shows that enabling -1
  // touched the last item and not its neighbour.
  MGetItemInfo(m, 4, &info);
  EXPECT_EQ(+info.enabled, 0);
  // The third refused number after 6 and -2. The count below stays 5, so an item out of range
  // removes nothing.
  MDeleteItem(m, 9);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 3);
  EXPECT_EQ(MCountItems(m), 5);
  // A null menu is a consistency failure, not a crash.
  EXPECT_EQ(MCountItems(nullptr), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 4);
}

TEST_F(MenuTest, RecordsKeepTitleFontAndSize) {
  Menu m = List("Edit", 4, {"Undo", "Redo"});
  EXPECT_EQ(MGetMenuID(m), 4);
  // The record is kept at a multiple of 4 bytes although its title and item texts vary in length.
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(m)) % 4, 0);
  MCalcMenuSize(m);
  // Two rows of h plus 4 for the space above and below them. Row() in the tracking tests relies on
  // 2 of these 4 lying above the first row.
  EXPECT_EQ(RectHeight(&(**m).rect), 2 * h + 4);
  // width = widest text + check column 12 + 16
  EXPECT_EQ(RectWidth(&(**m).rect), 4 * 6 + 12 + 16);
  // A fixed width replaces the measured one, which was 24 + 12 + 16 = 52. The size has to be
  // calculated again before the rectangle shows it.
  MSetMenuFixedSize(m, 200, 0);
  MCalcMenuSize(m);
  EXPECT_EQ(RectWidth(&(**m).rect), 200);
  // A longer title moves the items along.
  ASSERT_EQ(MSetMenuTitle(m, P("A much longer title")), 0);
  uInt8 text[256];
  MGetItemText(m, 2, text);
  EXPECT_EQ(Text(text), "Redo");
  MenuInfo info;
  MGetMenuInfo(m, &info);
  EXPECT_EQ(Text(info.title), "A much longer title");
  // A font 60 high is taken at size 48.
  const FontID big = TNewFont(P("Fake Sans"), 60, 0, 400);
  MSetMenuFont(m, big);
  int16 size = 0;
  // The size is read from the font the menu holds, not from big, which was made at 60. The row
  // height follows the reduced size.
  TGetFontInfo((**m).font, nullptr, &size, nullptr, nullptr);
  EXPECT_EQ(size, 48);
  EXPECT_EQ((**m).itemHeight, 48);
  TDisposeFont(big);
  // A copy is its own record under the new id.
  Menu copy = m;
  // The handle is passed in and replaced: copy starts out equal to m and must be a different one
  // afterwards. The assert stops the test on failure, so a handle that may still be m is not
  // entered in made.
  ASSERT_EQ(MCopyMenu(&copy, 44), 0);
  made.push_back(copy);
  EXPECT_NE(copy, m);
  EXPECT_EQ(MGetMenuID(copy), 44);
  MGetItemText(copy, 1, text);
  EXPECT_EQ(Text(text), "Undo");
}

TEST_F(MenuTest, AMenuThatCannotGrowAnswersTwoAndStaysAsItWas) {
  Menu m = List("M", 5, {"one", "two"});
  // The size is kept to show that a failed insertion leaves the record as long as before, without
  // half an item at its end.
  const int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(m));
  // With 0 the very next allocation from the pool fails, and -1 switches the failing off again. It
  // is switched off before the checks, so that they and the later steps can allocate normally.
  PoolFailAfter(PoolDefault(), 0);
  const MgErr err = MInsertItem(m, P("three"), nullptr, 0, nullptr, 0, -1, 0);
  PoolFailAfter(PoolDefault(), -1);
  EXPECT_EQ(err, mFullErr);
  EXPECT_EQ(MCountItems(m), 2);
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(m)), size);
  uInt8 text[256];
  MGetItemText(m, 2, text);
  EXPECT_EQ(Text(text), "two");
  // The same failure while a menu is being created. The caller's handle must stay null, so there
  // is nothing to dispose of.
  PoolFailAfter(PoolDefault(), 0);
  Menu none = nullptr;
  EXPECT_EQ(MNewListMenu(&none, P("x"), 1), mFullErr);
  PoolFailAfter(PoolDefault(), -1);
  EXPECT_EQ(none, nullptr);
}

TEST_F(MenuTest, GroupsTakeInsertionsAfterThemAndGoAsAWhole) {
  Menu m = List("G", 6, {"a", "b", "c", "d", "e"});
  // Items 2 to 4 become one group. Its size is known at the first item only, and item 3 answers 0.
  // As an entry the group counts once, so a, the group and e make 3.
  MMakeGroup(m, 2, 3, P("grp"));
  EXPECT_EQ(MGroupSize(m, 2), 3);
  EXPECT_EQ(MGroupSize(m, 3), 0);
  EXPECT_EQ(MCountEntries(m), 3);
  // After the group's first item: after its third.
  ASSERT_EQ(MInsertItem(m, P("new"), nullptr, 0, nullptr, 0, 2, 0), 0);
  uInt8 text[256];
  MGetItemText(m, 5, text);
  EXPECT_EQ(Text(text), "new");
  Menu found = nullptr;
  int32 item = 0;
  // The tag was given as "grp" and is looked up as "GRP", so tags are compared without regard to
  // case. The tag of a group leads to its first item.
  EXPECT_EQ(MFindTagItem(m, P("GRP"), &found, &item, 0), 1);
  EXPECT_EQ(item, 2);
  // Deleting a member deletes the group.
  MDeleteItem(m, 3);
  EXPECT_EQ(MCountItems(m), 3);
  const char *left[] = {"a", "new", "e"};
  for (int i = 0; i < 3; ++i) {
    MGetItemText(m, i + 1, text);
    EXPECT_EQ(Text(text), left[i]);
  }
  // Sorted insertion compares texts without a leading "__".
  Menu s = List("S", 7, {"apple", "cherry"});
  int32 pos = 0;
  ASSERT_EQ(MInsertSortedItem(s, P("__banana"), nullptr, 0, nullptr, 0, 0, 0, 2, 0, &pos), 0);
  EXPECT_EQ(pos, 2);
  MGetItemText(s, 2, text);
  EXPECT_EQ(Text(text), "banana");
  // Private data: at most the asked bytes, and how many.
  const char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Position -1 appends. The menu holds apple, banana and cherry by now, so the new item is number
  // 4.
  ASSERT_EQ(MInsertItem(s, P("data"), nullptr, 0, data, 8, -1, 0), 0);
  // The buffer starts as zeros, so got[3] staying 0 shows that nothing was written past the three
  // bytes asked for. A null buffer with length 0 asks for the full length, here 8, without
  // copying.
  char got[8] = {};
  EXPECT_EQ(MGetItemData(s, 4, got, 3), 3);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(MGetItemData(s, 4, nullptr, 0), 8);
}

TEST_F(MenuTest, LinkedItemsAndCopiesFindTheirSources) {
  Menu src = List("Src", 50, {"_Alpha:alpha", "Beta:beta:Ctrl+B", "Gamma:gamma"});
  MCheckItem(src, 2, 1);
  MDisableItem(src, 3);
  Menu dst = List("Dst", 51, {"x", "y"});
  // Linked with its look: text, mnemonic, check, shortcut, enabled state.
  ASSERT_EQ(MLinkItem(dst, 1, src, 2, 1), 1);
  uInt8 text[256];
  MGetItemText(dst, 1, text);
  EXPECT_EQ(Text(text), "Beta");
  MenuItemInfo info;
  MGetItemInfo(dst, 1, &info);
  const int32 checked = info.checked, code = info.keyCode, command = info.command;
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(code, vkAscii);
  EXPECT_EQ(command, 5101);  // the item keeps its own command
  Menu found = nullptr;
  int32 item = 0;
  // The link leads back to the source menu and item, not just to a copy of the look.
  ASSERT_EQ(MGetLinkedItem(dst, 1, &found, &item), 1);
  EXPECT_EQ(found, src);
  EXPECT_EQ(item, 2);
  // Copies keep text, mnemonic, shortcut and state, and can form a group.
  ASSERT_EQ(MCopyMenuItems(dst, P("copies"), 2, 0, src, 1, 5), 0);
  EXPECT_EQ(MCountItems(dst), 5);
  EXPECT_EQ(MGroupSize(dst, 3), 3);
  MGetItemText(dst, 3, text);
  EXPECT_EQ(Text(text), "Alpha");
  // The item record holds the mnemonic as an upper-case character, unlike MParseItemText, which
  // answers with its position.
  EXPECT_EQ((*MListItem(dst, 3)).mnemonic, 'A');
  EXPECT_EQ((*MListItem(dst, 5)).enabled, 0);
  // Starting at 9 in a menu of three items leaves nothing to copy, and the answer is 1 instead of
  // 0.
  EXPECT_EQ(MCopyMenuItems(dst, nullptr, -1, 0, src, 9, 1), 1);  // nothing to copy
}

TEST_F(MenuTest, TextMenusShowAFontAndTurnChoicesIntoSamples) {
  Menu fonts = List("Font", 60, {"Apply"});
  // The item "old" is there to be replaced. After the setup item 1 of this menu stands for size 9,
  // whereas "Apply" stays in the font menu because the setup is told to keep item 1.
  Menu sizes = List("Size", 61, {"old"});
  Menu styles = List("Style", 62, {});
  const FontID font = TNewFont(P("Fake Sans"), 14, kFontItalic, 700);
  int32 mixed = -1;
  TextMenuChoice name{}, size{}, weight{}, style{};
  ASSERT_EQ(TSetupMenus(fonts, 1, sizes, styles, font, 0, &mixed, &name, &size, &weight, &style), 0);
  EXPECT_EQ(mixed, 0);
  // Face names after item 1, the font's own checked.
  ASSERT_EQ(MCountItems(fonts), 3);
  uInt8 text[256];
  MGetItemText(fonts, 3, text);
  EXPECT_EQ(Text(text), "Fake Sans");
  EXPECT_EQ(name.common, 1);
  EXPECT_EQ(name.item, 3);
  MenuItemInfo info;
  MGetItemInfo(fonts, 3, &info);
  EXPECT_EQ(+info.checked, 1);
  // Sizes, a separator, Smaller (Ctrl+-) and Larger (Ctrl+=).
  ASSERT_EQ(MCountItems(sizes), 9);
  EXPECT_EQ(size.item, 3);  // "14"
  EXPECT_EQ(size.value, 14);
  MGetItemText(sizes, 8, text);
  EXPECT_EQ(Text(text), "Smaller");
  int32 id = 0, item = 0, cmd = 0;
  EXPECT_EQ(MFindShortcut(sizes, kModControl, '=', vkAscii, 0, &id, &item, &cmd), 1);
  EXPECT_EQ(item, 9);
  // Styles: Bold for the weight, Italic for the style bit.
  const int32 checked[] = {0, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    MGetItemInfo(styles, i + 1, &info);
    EXPECT_EQ(+info.checked, checked[i]) << i;
  }
  // These cases depend on the check marks left by the setup above. Bold and Italic are both
  // checked but answer differently: Bold gives a sample with weight 0, while Italic gives one that
  // still has kFontItalic set. The flags have to be read together with the sample.
  struct Case {
    Menu menu;
    int32 item;
    int32 flags;
    int32 size, style, weight;  // -1: not checked
  } const cases[] = {
      {sizes, 1, 0x04, 9, -1, -1},    {sizes, 8, 0x10, -1, -1, -1}, {styles, 1, 0x88, -1, 0, 0},
      {styles, 2, 0x08, -1, -1, 0},  // Bold is checked: the sample's weight is 0
      {styles, 3, 0x22, -1, kFontItalic, -1},
  };
  for (const Case &c : cases) {
    FontID sample = -1;
    int32 flags = -1;
    TProcessMenus(fonts, sizes, styles, MGetMenuID(c.menu), c.item, &sample, &flags);
    EXPECT_EQ(flags, c.flags) << c.item;
    int16 sz = 0, st = 0, wt = 0;
    TGetFontInfo(sample, nullptr, &sz, &st, &wt);
    // A row checks just the fields its choice is about. -1 cannot be a real size, style or weight
    // here, so it marks the others.
    if (c.size >= 0) {
      EXPECT_EQ(sz, c.size) << c.item;
    }
    if (c.style >= 0) {
      EXPECT_EQ(st, c.style) << c.item;
    }
    if (c.weight >= 0) {
      EXPECT_EQ(wt, c.weight) << c.item;
    }
    // Every choice hands out a sample font, and the caller has to dispose of it before asking for
    // the next.
    TDisposeFont(sample);
  }
  FontID sample = -1;
  int32 flags = -1;
  // No menu has the id 99. The call must still set both outputs: flags 0 for no change, and the
  // application font as the sample.
  TProcessMenus(fonts, sizes, styles, 99, 1, &sample, &flags);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(sample, gAppFont);
  TDisposeFont(sample);
  TDisposeFont(font);
}

// --- Tracking ----------------------------------------------------------------------------------

class TrackTest : public MenuTest {
 protected:
  // The centre of row `item` of a pop-up shown at `anchor` (document
  // coordinates) without scrolling.
  POINT Row(POINT anchor, int item, int dx = 20) const {
    // Rows count from 1. The frame takes 1 and the space above the first row 2, so the centre of
    // row 2 is at anchor.y + 3 + h + h / 2. The same sums give x without the top space, and dx
    // moves the point along the row.
    return POINT{anchor.x + 1 + dx, anchor.y + 1 + 2 + (item - 1) * h + h / 2};
  }
  // Runs one pop-up from opening to closing. Script times count from the call, so the script is
  // taken by value and shifted by Now(), which leaves the const tables of the tests unchanged.
  int32 PopUp(Menu m, POINT local, std::vector<InputEvent> script, int32 *id, int32 *item, int32 first = 0) {
    for (InputEvent &e : script) e.timeMs += Now();
    // The script must be queued before MPopUpMenu, since that call tracks the menu itself and
    // returns only when tracking is over.
    QueueInput(script);
    Wind saved = nullptr;
    WSetup(doc, &saved);
    // An empty rectangle at the point, with top equal to bottom and left equal to right, so the
    // menu opens at exactly that spot. WSetup has made doc current, which makes these document
    // coordinates.
    const Rect r{static_cast<int16>(local.y), static_cast<int16>(local.x), static_cast<int16>(local.y),
                 static_cast<int16>(local.x)};
    const int32 result = MPopUpMenu(m, &r, id, item, 0, first, 0);
    WRestore(saved);
    return result;
  }
};

TEST_F(TrackTest, PopUpsAnswerWhatTheScriptChooses) {
  RunClock();
  Menu m = List("P", 11, {"One", "Two", "Three", "Four", "Five"});
  (**m).owner = doc;
  MDisableItem(m, 3);
  const POINT a = Screen(20, 20), outside = Screen(300, 300);
  struct Case {
    const char *name;
    std::vector<InputEvent> script;
    int32 result, item;
  };
  // The pointer scripts choose by a release alone, without a press before it. In the keyboard
  // scripts nothing is highlighted at first: Down goes to item 1, and three Downs go 1, 2, 4
  // because item 3 is disabled.
  const Case cases[] = {
      {"release on Two", {MoveAt(10, Row(a, 2).x, Row(a, 2).y), ButtonAt(20, 1, false, Row(a, 2).x, Row(a, 2).y)},
       1, 2},
      {"release outside", {MoveAt(10, outside.x, outside.y), ButtonAt(20, 1, false, outside.x, outside.y)}, 0, 0},
      {"release on a disabled item",
       {MoveAt(10, Row(a, 3).x, Row(a, 3).y), ButtonAt(20, 1, false, Row(a, 3).x, Row(a, 3).y)}, 0, 0},
      {"a press outside", {MoveAt(10, Row(a, 2).x, Row(a, 2).y), ButtonAt(20, 1, true, outside.x, outside.y)}, 0, 0},
      {"Down Down Enter", {KeyDownAt(10, VK_DOWN), KeyDownAt(20, VK_DOWN), KeyDownAt(30, VK_RETURN)}, 1, 2},
      {"Down skips the disabled item", {KeyDownAt(10, VK_DOWN), KeyDownAt(11, VK_DOWN), KeyDownAt(12, VK_DOWN),
                                         KeyDownAt(13, VK_RETURN)}, 1, 4},
      {"Up from nothing is the last", {KeyDownAt(10, VK_UP), KeyDownAt(20, VK_RETURN)}, 1, 5},
      {"Down on the last wraps", {KeyDownAt(10, VK_END), KeyDownAt(11, VK_DOWN), KeyDownAt(12, VK_RETURN)}, 1, 1},
      {"Escape", {KeyDownAt(10, VK_DOWN), KeyDownAt(20, VK_ESCAPE)}, 0, 0},
      {"mnemonic-less letter beeps", {KeyDownAt(10, 'X'), KeyDownAt(20, VK_ESCAPE)}, 0, 0},
  };
  // All cases use the same menu and clock. A window left open or an event left in the queue would
  // spoil the next case, so a non-empty queue ends the test.
  for (const Case &c : cases) {
    int32 id = -1, item = -1;
    EXPECT_EQ(PopUp(m, POINT{20, 20}, c.script, &id, &item), c.result) << c.name;
    EXPECT_EQ(item, c.item) << c.name;
    EXPECT_EQ(id, c.result ? 11 : 0) << c.name;
    EXPECT_EQ((**m).window, nullptr) << c.name;  // closed
    ASSERT_EQ(PendingInputCount(), 0u) << c.name;
  }
  // One beep over all cases, from the letter X. Releases outside or on the disabled item, and the
  // Escapes, are silent.
  EXPECT_EQ(BeepCount(), 1);
}

TEST_F(TrackTest, ASubmenuOpensAfterTheRestAndTheCorridorKeepsItOpen) {
  RunClock();
  Menu sub = List("Sub", 12, {"s1", "s2", "s3", "s4", "s5", "s6"});
  Menu m = List("P", 11, {"Alpha", "Beta with a long name", "Gamma", "Delta", "Epsilon", "Zeta"});
  MSetItemSubmenu(m, 2, sub);
  (**m).owner = doc;
  (**sub).owner = doc;
  const POINT a = Screen(20, 20);
  // The menu has not been shown yet, so its width has to be calculated before the points below can
  // be derived from it.
  MCalcMenuSize(m);
  const int width = RectWidth(&(**m).rect);
  // This point is 30 short of the right end of the row. From here s1 is 46 further right and 1
  // lower, which puts it outside the parent menu, so it hits something only when the submenu is
  // open.
  const POINT beta = Row(a, 2, width - 30);
  // The submenu's first row: it opens at the item's right - 5, 2 above it.
  const POINT s1{a.x + 1 + width - 5 + 1 + 20, a.y + 1 + 2 + h - 2 + 1 + 2 + h / 2};
  const POINT s3{s1.x, s1.y + 2 * h};
  struct Case {
    const char *name;
    std::vector<InputEvent> script;
    int32 id, item;
  };
  // The pointer rests on Beta for 590 ms in the first case and 290 ms in the second, so the
  // opening delay lies between the two. On the diagonal the moves are 60 ms apart and keep heading
  // for the submenu, which stays open over Gamma and Delta. In the last case the pointer stays on
  // Gamma for 400 ms, and the release then chooses Gamma.
  const Case cases[] = {
      {"rest 500 ms, then into the submenu",
       {MoveAt(10, beta.x, beta.y), MoveAt(600, s1.x, s1.y), ButtonAt(620, 1, false, s1.x, s1.y)}, 12, 1},
      {"rest 300 ms only: the submenu is not open",
       {MoveAt(10, beta.x, beta.y), MoveAt(300, s1.x, s1.y), ButtonAt(320, 1, false, s1.x, s1.y)}, 0, 0},
      {"diagonally across Gamma and Delta, fast",
       {MoveAt(10, beta.x, beta.y), MoveAt(600, beta.x + 6, beta.y + h), MoveAt(660, beta.x + 12, beta.y + 2 * h),
        MoveAt(720, beta.x + 18, beta.y + 2 * h + 6), MoveAt(780, s3.x, s3.y), ButtonAt(800, 1, false, s3.x, s3.y)},
       12, 3},
      {"stopping on Gamma gives the corridor up",
       {MoveAt(10, beta.x, beta.y), MoveAt(600, beta.x + 6, beta.y + h), ButtonAt(1000, 1, false, beta.x + 6, beta.y + h)},
       11, 3},
  };
  for (const Case &c : cases) {
    int32 id = -1, item = -1;
    PopUp(m, POINT{20, 20}, c.script, &id, &item);
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(item, c.item) << c.name;
    // The submenu must be closed along with its parent in each case, including those where the
    // choice came from the parent.
    EXPECT_EQ((**sub).window, nullptr) << c.name;
  }
}

TEST_F(TrackTest, AStickyReleaseOnASubmenuItemGoesOnByKeysInTheSubmenu) {
  RunClock();
  Menu sub = List("Sub", 12, {"s1", "s2", "s3"});
  Menu m = List("P", 11, {"Alpha", "Beta", "Gamma"});
  MSetItemSubmenu(m, 2, sub);
  (**m).owner = doc;
  (**sub).owner = doc;
  const POINT beta = Row(Screen(20, 20), 2);
  struct Case {
    const char *name;
    bool sticky;
    std::vector<InputEvent> script;
    int32 id, item;
  };
  // What the keys reach depends on how the submenu was opened. Opened by the release, it starts
  // with its first item highlighted, so Enter takes 1 and Down then Enter takes 2. Opened by
  // resting, it starts without a highlight, and the first Down goes to 1.
  const Case cases[] = {
      {"release, Enter: the submenu's first item", true,
       {MoveAt(10, beta.x, beta.y), ButtonAt(20, 1, false, beta.x, beta.y), KeyDownAt(30, VK_RETURN)}, 12, 1},
      {"release, a long rest, Down, Enter", true,
       {MoveAt(10, beta.x, beta.y), ButtonAt(20, 1, false, beta.x, beta.y), KeyDownAt(1500, VK_DOWN),
        KeyDownAt(1510, VK_RETURN)},
       12, 2},
      // Once open, the submenu is the tracked menu (its parent item counts as
      // in it) and has no highlight: the menus stay open, the keys go on.
      {"release after the submenu opened by resting, Down, Enter", true,
       {MoveAt(10, beta.x, beta.y), ButtonAt(600, 1, false, beta.x, beta.y), KeyDownAt(610, VK_DOWN),
        KeyDownAt(620, VK_RETURN)},
       12, 1},
      {"release, then a press on Gamma", true,
       {MoveAt(10, beta.x, beta.y), ButtonAt(20, 1, false, beta.x, beta.y), MoveAt(30, beta.x, beta.y + h),
        ButtonAt(500, 1, true, beta.x, beta.y + h), ButtonAt(510, 1, false, beta.x, beta.y + h)},
       11, 3},
      {"not sticky: nothing", false, {MoveAt(10, beta.x, beta.y), ButtonAt(20, 1, false, beta.x, beta.y)}, 0, 0},
  };
  for (const Case &c : cases) {
    // Set per case, because the same release on Beta keeps the menus open with the setting on and
    // ends tracking without a choice when it is off.
    MSys().stickyMenus = c.sticky;
    int32 id = -1, item = -1;
    PopUp(m, POINT{20, 20}, c.script, &id, &item);
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(item, c.item) << c.name;
    EXPECT_EQ((**sub).window, nullptr) << c.name;
    ASSERT_EQ(PendingInputCount(), 0u) << c.name;
  }
  // The setting is shared with the other tests, which expect releases to end tracking.
  MSys().stickyMenus = false;
}

TEST_F(TrackTest, APressOutsideClicksThroughToTheDocumentUnderIt) {
  RunClock();
  Menu m = List("P", 15, {"One", "Two"});
  // The second window is far to the right of the pop-up, so a press in it is outside the menu.
  Wind other = Make(kWDocFrame | kWCloseable | kWMinimisable, Rect{100, 700, 300, 900});
  Pump();
  // The document is made the active window again, so that finding the other one active at the end
  // proves the press did it. Pumping and clearing then leave out the events caused by this setup.
  WSelect(doc, true);
  Pump();
  SeenEvents().clear();
  Point inside{50, 50};
  // Scripts use screen coordinates, so the point 50, 50 of the window is converted. The event
  // later has to arrive with the local 50, 50 again.
  WLocalToGlobal(other, &inside);
  MSys().clickThrough = true;
  int32 id = -1, item = -1;
  // The answer is 0 even though the press goes on to the window: for the menu it is just a cancel.
  EXPECT_EQ(PopUp(m, POINT{20, 20}, {ButtonAt(10, 1, true, inside.h, inside.v)}, &id, &item), 0);
  Pump();
  bool pressed = false;
  for (const Seen &s : SeenEvents())
    if (s.window == other && s.kind == weMouseDown && s.data[0] == kx::PointToInt32(Point{50, 50})) pressed = true;
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(WIsActive(other));
  // Without click-through the press stays with the menu.
  MSys().clickThrough = false;
  SeenEvents().clear();
  PopUp(m, POINT{20, 20}, {ButtonAt(10, 1, true, inside.h, inside.v)}, &id, &item);
  Pump();
  for (const Seen &s : SeenEvents()) EXPECT_FALSE(s.window == other && s.kind == weMouseDown);
}

TEST_F(TrackTest, LongPopUpsScrollByWheelAndByTheirArrowRows) {
  RunClock();
  std::vector<std::string> items;
  for (int i = 1; i <= 100; ++i) items.push_back("Item " + std::to_string(i));
  Menu m = List("Long", 13, items);
  const POINT a = Screen(20, 20);
  // The menu moves up to the work area's top and shows whole rows.
  int32 id = 0, item = 0;
  // Opened and cancelled at once, so that the layout is worked out. The values rows and
  // firstVisible stay readable after the menu has closed.
  PopUp(m, POINT{20, 20}, {KeyDownAt(10, VK_ESCAPE)}, &id, &item);
  const int32 rows = (**m).rows;
  EXPECT_EQ(rows, (768 - kTaskBarHeight - 4) / h);
  EXPECT_EQ((**m).firstVisible, 1);
  // Three notches down, then a release on the fifth visible row.
  const POINT top{a.x + 21, 0 + 1 + 2 + h / 2};  // the menu's window is at the screen's top
  const POINT fifth{top.x, top.y + 4 * h};
  // A wheel notch is 120, so -360 is three notches down. The test does not fix how many items a
  // notch moves, but compares the chosen item with the first visible one: the fifth row is
  // firstVisible + 4.
  PopUp(m, POINT{20, 20},
        {MoveAt(10, top.x, top.y + h), WheelAt(20, -360, top.x, top.y), MoveAt(30, fifth.x, fifth.y),
         ButtonAt(40, 1, false, fifth.x, fifth.y)},
        &id, &item);
  EXPECT_GT((**m).firstVisible, 1);
  EXPECT_EQ(item, (**m).firstVisible + 4);
  // Resting on the down-arrow row scrolls on in steps; the last item is reached.
  const POINT arrow{top.x, top.y + (rows - 1) * h};
  const POINT last{top.x, top.y + (rows - 2) * h};
  PopUp(m, POINT{20, 20},
        {MoveAt(10, arrow.x, arrow.y), MoveAt(9000, last.x, last.y), ButtonAt(9010, 1, false, last.x, last.y)}, &id,
        &item);
  // At the end item 100 takes the bottom row, so the first visible item is 100 - rows + 1. The
  // release is one row higher and gives 99.
  EXPECT_EQ((**m).firstVisible, 100 - rows + 1);
  EXPECT_EQ(item, 99);
}

TEST_F(TrackTest, APullDownTooLongForTheScreenScrollsWithItsBar) {
  RunClock();
  std::vector<std::string> items;
  for (int i = 1; i <= 100; ++i) items.push_back("Entry " + std::to_string(i));
  Menu big = List("Big", 14, items);
  Menu bar = List("bar", 9, {"_Big"});
  MSetItemSubmenu(bar, 1, big);
  Wind saved = nullptr;
  WSetup(doc, &saved);
  const Rect barRect{0, 0, 20, 400};
  // The cell is in document coordinates but the menu is placed on the screen, so both corners are
  // converted first.
  const Rect cell = MBarTitleRect(bar, &barRect, 1);
  Point tl{cell.top, cell.left}, br{cell.bottom, cell.right};
  WLocalToGlobal(doc, &tl);
  WLocalToGlobal(doc, &br);
  const Rect screenCell{tl.v, tl.h, br.v, br.h};
  // Where the pull-down will hang: placed as the bar places it.
  (**big).pullDown = 1;
  Rect work, place;
  WGetWorkAreaRect(tl, &work);
  // Placing the menu here, with pullDown already set, gives the rectangle that tracking should
  // use. Without it the test could not know where to press.
  MPlaceMenu(big, &screenCell, 8, &work, 0, &place);
  ASSERT_LT((**big).rows, 100);
  const Rect r = (**big).rect;
  // The bar's down arrow: the bottom of the strip at the menu's right.
  const POINT arrow{place.left + 1 + r.right - 2 - 8, place.top + 1 + r.bottom - 2 - 8};
  // A press and release on the arrow scrolls by one item and must neither choose nor close. The
  // Escape ends the tracking, which would otherwise go on.
  std::vector<InputEvent> script{ButtonAt(10, 1, true, arrow.x, arrow.y), ButtonAt(20, 1, false, arrow.x, arrow.y),
                                 KeyDownAt(30, VK_ESCAPE)};
  for (InputEvent &e : script) e.timeMs += Now();
  QueueInput(script);
  int32 id = -1, item = -1, command = -1;
  EXPECT_EQ(MMenuSelect(bar, &barRect, Point{static_cast<int16>(cell.top + 2), static_cast<int16>(cell.left + 2)},
                        &id, &item, &command),
            0);
  WRestore(saved);
  EXPECT_EQ((**big).firstVisible, 2);
  EXPECT_EQ(id, 0);
  EXPECT_EQ((**big).window, nullptr);
}

TEST_F(TrackTest, ABarTitleWithAnEmptyMenuIsAPlainButton) {
  RunClock();
  Menu file = List("File", 21, {"Alpha", "Beta"});
  Menu help = List("Help", 22, {});
  Menu bar = List("bar", 9, {"_File", "_Help"});
  MSetItemSubmenu(bar, 1, file);
  MSetItemSubmenu(bar, 2, help);
  // Gives the title a command of its own. A title used as a button reports the bar's id 9, its
  // number 2 and this command, as there is no item below it to report.
  MSetItemCmd(bar, 2, 77);
  Wind saved = nullptr;
  WSetup(doc, &saved);
  const Rect barRect{0, 0, 20, 400};
  // Centre of a title, counted from 1, as a screen point for the scripts.
  auto centre = [&](int32 title) {
    const Rect c = MBarTitleRect(bar, &barRect, title);
    Point p{static_cast<int16>((c.top + c.bottom) / 2), static_cast<int16>((c.left + c.right) / 2)};
    WLocalToGlobal(doc, &p);
    return p;
  };
  const Point helpAt = centre(2), fileAt = centre(1);
  const int32 betaCommand = MListItem(file, 2)->command;
  // 200 below the title in the same column, well off the bar, which is 20 high.
  const Point below{static_cast<int16>(helpAt.v + 200), helpAt.h};
  struct Case {
    const char *name;
    bool enabled;
    std::vector<InputEvent> script;
    int32 answer, id, item, command;
  };
  const Case cases[] = {
      {"released on the title: chosen", true, {ButtonAt(10, 1, false, helpAt.h, helpAt.v)}, 1, 9, 2, 77},
      {"moved off and released: nothing", true,
       {MoveAt(10, below.h, below.v), ButtonAt(20, 1, false, below.h, below.v)}, 0, 0, 0, 0},
      {"moved off and back, released: chosen", true,
       {MoveAt(10, below.h, below.v), MoveAt(20, helpAt.h, helpAt.v), ButtonAt(30, 1, false, helpAt.h, helpAt.v)},
       1, 9, 2, 77},
      {"Escape: nothing", true, {KeyDownAt(10, VK_ESCAPE)}, 0, 0, 0, 0},
      {"a disabled title: nothing", false, {ButtonAt(10, 1, false, helpAt.h, helpAt.v)}, 0, 0, 0, 0},
      {"over File its menu pulls down and is tracked", true,
       {MoveAt(10, fileAt.h, fileAt.v), KeyDownAt(20, VK_DOWN), KeyDownAt(30, VK_DOWN), KeyDownAt(40, VK_RETURN)}, 1,
       21, 2, betaCommand},
  };
  for (const Case &c : cases) {
    // The enabled state lives in the bar and carries over from case to case, so it is set both
    // ways before each one.
    if (c.enabled) MEnableItem(bar, 2);
    else MDisableItem(bar, 2);
    std::vector<InputEvent> script = c.script;
    for (InputEvent &e : script) e.timeMs += Now();
    QueueInput(script);
    int32 id = -1, item = -1, command = -1;
    const Rect cell = MBarTitleRect(bar, &barRect, 2);
    // Tracking starts from a point on Help in all cases, also in the one that then moves to File.
    // There the pull-down of File takes over, and two Downs and Enter answer with that menu's id
    // 21 and its item 2.
    EXPECT_EQ(MMenuSelect(bar, &barRect, Point{static_cast<int16>(cell.top + 2), static_cast<int16>(cell.left + 2)},
                          &id, &item, &command),
              c.answer)
        << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(item, c.item) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
    // The bar must not be left with a title marked as current, whichever way tracking ended.
    EXPECT_EQ((**bar).current, 0) << c.name;
    ASSERT_EQ(PendingInputCount(), 0u) << c.name;
  }
  WRestore(saved);
}

TEST_F(MenuTest, AMenuBarWithAnOpenPullDownIsDrawn) {
  // Text is shut down and started again after the font backend is changed, and the menus are
  // initialised after that, so the menus built below are measured with the fonts they are drawn
  // with.
  kxplat::SetFontBackend(nullptr);
  TXFinishText();
  ASSERT_EQ(TXInitText(), mgNoErr);
  MInitMenus();
  Menu file = List("File", 1, {"_New:new:Ctrl+N", "_Open...:open:Ctrl+O", "-", "Save:save:Ctrl+S",
                               "Save _As...:saveas:Shift+S", "-", "Recent", "_Quit:quit:Q"});
  Menu recent = List("Recent", 3, {"one.vi", "two.vi"});
  MSetItemSubmenu(file, 7, recent);
  MDisableItem(file, 4);
  MCheckItem(file, 2, 1);
  Menu edit = List("Edit", 2, {"Undo:undo:Ctrl+Z", "Cut:cut:Ctrl+X"});
  Menu bar = List("bar", 9, {"_File", "_Edit", "_Help"});
  MSetItemSubmenu(bar, 1, file);
  MSetItemSubmenu(bar, 2, edit);
  MDisableItem(bar, 3);
  Wind saved = nullptr;
  WSetup(doc, &saved);
  DSelectNormPen(kDColorWhite, kDColorWhite);
  const Rect all{0, 0, 400, 500};
  // The area is painted white first, so that the picture does not depend on what was there before.
  DPaintRect(&all);
  const Rect barRect{0, 0, 24, 500};
  (**bar).current = 1;
  MDrawMenuBar(bar, &barRect);
  const Rect cell = MBarTitleRect(bar, &barRect, 1);
  Point tl{cell.top, cell.left}, br{cell.bottom, cell.right};
  WLocalToGlobal(doc, &tl);
  WLocalToGlobal(doc, &br);
  const Rect screenCell{tl.v, tl.h, br.v, br.h};
  (**file).barPullDown = 1;
  // Opens the pull-down directly, without tracking, so no input script is needed. Nothing closes
  // it automatically either, which is why the test does so at the end.
  MOpenSubmenu(bar, &screenCell, file, true);
  WRestore(saved);
  // An assert, since the window is used right below and a null one would crash the test.
  ASSERT_NE((**file).window, nullptr);
  MListHighlight(file, 2);
  // Lets the waiting events be handled before the screen is put together, so that the new window
  // has its contents.
  Pump();
  Image screen = ComposeScreen();
  // The pull-down hangs below its title: its frame starts under the bar.
  Rect pull;
  WGetGlobalRect((**file).window, &pull);
  EXPECT_GE(pull.top, tl.v + 20);
  EXPECT_EQ(pull.left, tl.h + 1);
  // The highlighted row is in the highlight colour.
  const std::uint32_t hi = static_cast<std::uint32_t>(MSys().highlight);
  int lit = 0;
  // Counts highlighted pixels along one line, 3 to 5 pixels into the second row: past the frame,
  // the top space and one itemHeight. More than 20 is enough, as text or edges may break the line.
  for (int x = pull.left; x < pull.right; ++x) lit += screen.At(x, pull.top + 2 + (**file).itemHeight + 2 + 3) == hi;
  EXPECT_GT(lit, 20);
  kxtest::TempFolder folder("menus");
  const char *keep = std::getenv("KX_MENU_PNG_DIR");
  // The picture normally goes to a temporary folder. Setting KX_MENU_PNG_DIR keeps it in a folder
  // of choice, and an empty value counts as not set.
  const std::string file1 = (keep && *keep ? std::string(keep) : folder.Path()) + "/issue-27-menubar.png";
  EXPECT_TRUE(SaveScreenPng(file1));
  // A rough check that the file has real contents; the picture itself is not compared.
  EXPECT_GT(std::filesystem::file_size(file1), 1000u);
  MCloseMenuWindows(file, bar);
}

}  // namespace
