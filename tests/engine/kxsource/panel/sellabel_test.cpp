// The selection label of a Tag on a real panel: the best match as a table,
// completion while typing (case folding, Backspace after a completion,
// free text, a text that matches nothing), the pop-up list's rows and
// items, and the list tracked from an input script under the test clock.
#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxsellabel.h"
#include "listmenu.h"
#include "menu.h"
#include "mgstring.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "winput.h"
#include "winserver.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

std::vector<std::string> gNames;
std::vector<int32> gSymbols;

int32 Accessor(OHeap, int32, int32, const uInt8 **text, int32 *extra, int32 index) {
  if (index < 0) return static_cast<int32>(gNames.size());
  if (index >= static_cast<int32>(gNames.size())) return 0;
  if (text) *text = reinterpret_cast<const uInt8 *>(gNames[size_t(index)].data());
  if (extra) *extra = size_t(index) < gSymbols.size() ? gSymbols[size_t(index)] : 0;
  return static_cast<int32>(gNames[size_t(index)].size());
}

class SelLabel : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    MInitMenus();
    gNames = {"Alpha", "alphabet", "Beta"};
    gSymbols.clear();
  }
  void TearDown() override {
    kxplat::RunTestClockWhenIdle(false);
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    MExitMenus();
    PanelFixture::TearDown();
  }
  // A Tag with its selection label (part 11) and frame (part 9).
  int32 MakeTag(panelheap::Panel &p, int32 options, int32 visItems = 5) {
    tag = p.Control(kClassTag, Rect{20, 10, 40, 110});
    W(p.heap, tag, kTagOptions) = options;
    W(p.heap, tag, kTagItemProc) = static_cast<int32>(reinterpret_cast<uintptr_t>(&Accessor));
    p.RectPart(tag, kPartFrame, Rect{20, 10, 40, 110});
    label = p.Label(Rect{22, 12, 38, 108}, "", kClassSelLabel);
    p.Part(tag, label, kPartText);
    Hdr(p.heap, label).flags |= kSLFlagCompleting | kSLFlagArrowsOpen;
    W(p.heap, label, kSelLabelVisItems) = visItems;
    return label;
  }
  static TRec Te(panelheap::Panel &p, int32 l) { return reinterpret_cast<TRec>(W(p.heap, l, kLabelText)); }
  static std::string Text(panelheap::Panel &p, int32 l) {
    LStrHandle t = TGetText(Te(p, l));
    return std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt));
  }
  static void SetText(panelheap::Panel &p, int32 l, const std::string &s) {
    TSetTextBytes(Te(p, l), reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
  }
  // Completion after a typed key: the label's own text handling is done
  // (the text is as given); the Tag passes the whole text as the range.
  int32 Typed(panelheap::Panel &p, const std::string &now, int32 ch) {
    SetText(p, label, now);
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = vkAscii;
    e.data[kEvWordChar] = ch;
    HitReply r{};
    r.event = &e;
    r.selStart = 0;
    r.selEnd = 0x7FFFFFFF;
    return SelLabelODoitMethod(p.heap, label, nullptr, 15, &r);
  }
  int32 Options(panelheap::Panel &p) { return W(p.heap, tag, kTagOptions); }
  int32 tag = 0, label = 0;
};

TEST_F(SelLabel, BestMatchTable) {
  auto names = [] {
    std::vector<SLName> v;
    for (const std::string &s : gNames) v.push_back({reinterpret_cast<const uInt8 *>(s.data()), int32(s.size())});
    return v;
  };
  struct Row {
    const char *text;
    bool caseSensitive;
    int32 match, index;
  } rows[] = {
      {"al", false, 2, 0},     {"alphab", false, 6, 1}, {"AL", false, 2, 0}, {"al", true, 2, 1},
      {"b", false, 1, 2},      {"zz", false, 0, 0},     {"", false, 0, 0},   {"alphabets", false, 8, 1},
  };
  for (const Row &r : rows) {
    int32 index = -2;
    EXPECT_EQ(BestMatchOf(names(), reinterpret_cast<const uInt8 *>(r.text), int32(std::strlen(r.text)),
                          r.caseSensitive, &index),
              r.match)
        << r.text;
    EXPECT_EQ(index, r.index) << r.text;
  }
  gNames.clear();
  int32 index = 0;
  EXPECT_EQ(BestMatchOf(names(), reinterpret_cast<const uInt8 *>("a"), 1, false, &index), 0);
  EXPECT_EQ(index, -1);
  // Through the label and its owner's accessor.
  gNames = {"Alpha", "alphabet", "Beta"};
  panelheap::Panel p;
  MakeTag(p, kSLComplete);
  const uInt8 *name = nullptr;
  int32 length = 0;
  EXPECT_EQ(SelLabelBestMatch(p.heap, label, reinterpret_cast<const uInt8 *>("alphab"), 6, &name, &length, &index), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), size_t(length)), "alphabet");
  EXPECT_EQ(SelLabelNameCount(p.heap, label), 3);
}

TEST_F(SelLabel, CompletionWhileTyping) {
  panelheap::Panel p;
  MakeTag(p, kSLComplete);
  // "al" completes to the first of the equal matches, the rest selected.
  EXPECT_NE(Typed(p, "al", 'l') & 0x40, 0);
  EXPECT_EQ(Text(p, label), "Alpha");
  EXPECT_EQ((*Te(p, label))->selStart, 2);
  EXPECT_EQ((*Te(p, label))->selEnd, 5);
  EXPECT_NE(Options(p) & kSLPending, 0);
  // "alphab" completes to alphabet.
  Typed(p, "alphab", 'b');
  EXPECT_EQ(Text(p, label), "alphabet");
  EXPECT_EQ((*Te(p, label))->selStart, 6);
  // Backspace right after a completion removes it and one typed character.
  Typed(p, "al", 'l');
  ASSERT_EQ(Text(p, label), "Alpha");
  ASSERT_NE(Options(p) & kSLPending, 0);
  Typed(p, "Al", 8);  // the label's own Backspace took the selected "pha"
  EXPECT_EQ(Text(p, label), "Alpha");
  EXPECT_EQ((*Te(p, label))->selStart, 1);
  EXPECT_EQ((*Te(p, label))->selEnd, 5);
  // Nothing matches, no free text: a beep and the best name.
  const auto beeps = kxplat::BeepCount();
  Typed(p, "zz", 'z');
  EXPECT_EQ(Text(p, label), "Alpha");
  EXPECT_EQ(kxplat::BeepCount(), beeps + 1);
  // With free text the typed text stays.
  W(p.heap, tag, kTagOptions) = kSLComplete | kSLFreeText;
  Typed(p, "zz", 'z');
  EXPECT_EQ(Text(p, label), "zz");
  // Escape ends completion.
  WEvent esc{};
  esc.kind = weKey;
  esc.data[kEvWordKey] = vkAscii;
  esc.data[kEvWordChar] = 27;
  HitReply r{};
  r.event = &esc;
  EXPECT_EQ(SelLabelODoitMethod(p.heap, label, nullptr, 15, &r), kSLReplyEnded);
  EXPECT_EQ(Hdr(p.heap, label).flags & kSLFlagCompleting, 0);
  Typed(p, "al", 'l');  // completion is off now
  EXPECT_EQ(Text(p, label), "al");
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(SelLabel, ListRowsAndItems) {
  panelheap::Panel p;
  struct Row {
    int32 options, names, rows;
  } rows[] = {{kSLComplete | kSLShrink, 2, 2}, {kSLComplete, 2, 5}, {kSLComplete | kSLShrink, 7, 5}};
  for (const Row &r : rows) {
    MakeTag(p, r.options, 5);
    int32 row = 0;
    const Rect list = SelLabelListRect(p.heap, label, r.names, &row);
    EXPECT_GT(row, kSLRowSpacing);
    EXPECT_EQ(list.bottom - list.top, r.rows * row + kSLListFrame) << r.options << " " << r.names;
    EXPECT_EQ(list.right - list.left, 100);  // the frame part's width
  }
  W(p.heap, label, kSelLabelListWidth) = 70;
  EXPECT_EQ(SelLabelListRect(p.heap, label, 2, nullptr).right, 70);

  // A 300-byte name is cut to 253 bytes; line breaks become blanks.
  gNames = {std::string(300, 'n'), "two\nlines"};
  int32 id = 0;
  Menu m = SelLabelBuildList(p.heap, label, &id);
  ASSERT_NE(m, nullptr);
  EXPECT_GE(id, kSLFirstMenuId);
  EXPECT_EQ(MCountItems(m), 2);
  uInt8 t[256];
  MGetItemText(m, 1, t);
  EXPECT_EQ(t[0], kSLNameMax);
  MGetItemText(m, 2, t);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(t + 1), t[0]), "two lines");
  int32 id2 = 0;
  Menu m2 = SelLabelBuildList(p.heap, label, &id2);
  EXPECT_NE(id2, id);  // an id in use is not handed out twice
  SelLabelDisposeList(m2, id2);
  SelLabelDisposeList(m, id);
  EXPECT_EQ(SelLabelItemText(reinterpret_cast<const uInt8 *>("a\rb"), 3), "__a b");
}

TEST_F(SelLabel, ListTrackedFromAnInputScript) {
  panelheap::Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  MakeTag(p, kSLComplete);
  SetText(p, label, "Alpha");
  kxplat::StartTestClock(1000);
  kxplat::RunTestClockWhenIdle(true);
  const std::int64_t t = kxplat::TickCountMs();
  struct Case {
    std::vector<kxplat::InputEvent> script;
    int32 reply;
    const char *text;
    bool completing;
  } cases[] = {
      // Down twice from Alpha, then Escape: the last highlighted name stays.
      {{kxplat::KeyDownAt(t + 50, 0x28), kxplat::KeyUpAt(t + 60, 0x28), kxplat::KeyDownAt(t + 150, 0x28),
        kxplat::KeyUpAt(t + 160, 0x28), kxplat::KeyDownAt(t + 250, 0x1B)},
       kSLReplyEnded, "Beta", false},
      // Up once from Beta, then Enter commits the text.
      {{kxplat::KeyDownAt(t + 1000, 0x26), kxplat::KeyUpAt(t + 1010, 0x26), kxplat::KeyDownAt(t + 1100, 0x0D)},
       0, "alphabet", true},
  };
  for (const Case &c : cases) {
    kxplat::QueueInput(c.script);
    WEvent down{};
    down.kind = weKey;
    down.data[kEvWordKey] = vkDown;
    HitReply r{};
    r.event = &down;
    Hdr(p.heap, label).flags |= kSLFlagCompleting;
    EXPECT_EQ(SelLabelODoitMethod(p.heap, label, nullptr, 15, &r), c.reply) << c.text;
    EXPECT_EQ(Text(p, label), c.text);
    EXPECT_EQ((Hdr(p.heap, label).flags & kSLFlagCompleting) != 0, c.completing) << c.text;
  }
  // A click on the third row picks Beta: completion ends, the text is set.
  int32 row = 0;
  SelLabelListRect(p.heap, label, 3, &row);
  const Rect &lb = Hdr(p.heap, label).bounds;
  Point at{static_cast<int16>(lb.bottom + kSLListFrame / 2 + 2 * row + row / 2), static_cast<int16>(lb.left + 20)};
  WLocalToGlobal(window, &at);
  const std::int64_t t2 = kxplat::TickCountMs();
  kxplat::QueueInput({kxplat::ButtonAt(t2 + 50, 1, true, at.h, at.v), kxplat::ButtonAt(t2 + 60, 1, false, at.h, at.v)});
  WEvent down{};
  down.kind = weKey;
  down.data[kEvWordKey] = vkDown;
  HitReply r{};
  r.event = &down;
  SetText(p, label, "al");
  Hdr(p.heap, label).flags |= kSLFlagCompleting;
  EXPECT_EQ(SelLabelODoitMethod(p.heap, label, nullptr, 15, &r) & kSLReplyText, kSLReplyText);
  EXPECT_EQ(Text(p, label), "Beta");
  EXPECT_EQ(Hdr(p.heap, label).flags & kSLFlagCompleting, 0);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

namespace {

// A key through the Tag's own action while its label holds the focus: the
// Tag passes the whole text as the range, so the label completes it.
TEST_F(SelLabel, TheTagsActionPassesKeysToItsFocusedLabel) {
  panelheap::Panel p;
  InstallPanelWiring();
  MakeTag(p, kSLComplete);
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = label;
  SetText(p, label, "al");
  WEvent e{};
  e.kind = weKey;
  e.data[kEvWordKey] = vkAscii;
  e.data[kEvWordChar] = 'l';
  HitReply r{};
  r.event = &e;
  ObjPathStep path[2] = {{tag, kx::FourCC("DDO "), kSelf, 0}, {}};
  ObjSendDoit(p.heap, tag, 15, path, &r);
  EXPECT_EQ(r.selStart, 0);
  EXPECT_EQ(r.selEnd, 0x7fffffff);
  EXPECT_EQ(Text(p, label).substr(0, 5), "Alpha");
  EXPECT_NE(Options(p) & kSLPending, 0);
}

}  // namespace

namespace {

// Each list item shows the symbol of its name's extra value: the standard
// symbols from the glyph table, 1000 + k from the start-up's custom table,
// none for 0 or a value of neither kind.
TEST_F(SelLabel, ListItemsCarryTheirSymbols) {
  ObjQueryHooks().glyphImage = [](int32 n) { return n >= 2000 && n < 2100 ? 50000 + n : 0; };
  GlyphTablesSetup(1);
  PanelHooks().listboxCustomSymbol = [](int32 k) -> ImageID { return k == 2 ? 777 : 0; };
  panelheap::Panel p;
  MakeTag(p, kSLComplete);
  struct Row {
    int32 symbol;
    ImageID image;
  } rows[] = {{0, 0}, {1, 52019}, {36, 52091}, {37, 0}, {1002, 777}, {1005, 0}, {-1, 0}};
  gNames.clear();
  for (const Row &r : rows) {
    gNames.push_back("n" + std::to_string(r.symbol));
    gSymbols.push_back(r.symbol);
  }
  int32 id = 0;
  Menu m = SelLabelBuildList(p.heap, label, &id);
  ASSERT_NE(m, nullptr);
  for (int32 i = 0; i < int32(std::size(rows)); ++i) {
    EXPECT_EQ(MListItem(m, i + 1)->markImage, rows[i].image) << rows[i].symbol;
    EXPECT_EQ(MListItem(m, i + 1)->checked != 0, rows[i].image != 0) << rows[i].symbol;
  }
  SelLabelDisposeList(m, id);
}

// While the list is up: the owner's list button shows pressed while the
// mouse is down on it and up again after; a press in the label goes to the
// label and the list stays; a typed key measures a label that sizes to its
// text again.
struct Seen {
  static inline std::vector<std::pair<uInt16, uInt16>> button;
  static inline std::vector<int32> labelEvents;
};

TEST_F(SelLabel, ListButtonLabelPressesAndSizing) {
  panelheap::Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  MakeTag(p, kSLComplete);
  const int32 button = p.RectPart(tag, kPartSelListButton, Rect{22, 110, 38, 126});
  Seen::button.clear();
  Seen::labelEvents.clear();
  ObjEditHooks().displayValNoBkup = [](OHeap, int32, const void *from, const void *to) {
    Seen::button.push_back({*static_cast<const uInt16 *>(from), *static_cast<const uInt16 *>(to)});
    return 0;
  };
  PanelHooks().doTransaction = [](OHeap heap, ObjPathStep *path, int32 action, HitReply *r, Bool32) {
    Seen::labelEvents.push_back(r->event->kind);
    return ObjSendDoit(heap, path[0].obj, action, path, r);
  };
  SetText(p, label, "Alpha");
  kxplat::StartTestClock(1000);
  kxplat::RunTestClockWhenIdle(true);
  auto global = [&](Rect r) {
    Point at{static_cast<int16>((r.top + r.bottom) / 2), static_cast<int16>((r.left + r.right) / 2)};
    WLocalToGlobal(window, &at);
    return at;
  };
  const Point b = global(Hdr(p.heap, button).bounds), l = global(Hdr(p.heap, label).bounds);
  const std::int64_t t = kxplat::TickCountMs();
  kxplat::QueueInput({kxplat::ButtonAt(t + 50, 1, true, b.h, b.v), kxplat::ButtonAt(t + 60, 1, false, b.h, b.v),
                      kxplat::ButtonAt(t + 150, 1, true, l.h, l.v), kxplat::ButtonAt(t + 160, 1, false, l.h, l.v),
                      kxplat::KeyDownAt(t + 250, 0x1B)});
  WEvent down{};
  down.kind = weKey;
  down.data[kEvWordKey] = vkDown;
  HitReply r{};
  r.event = &down;
  EXPECT_EQ(SelLabelODoitMethod(p.heap, label, nullptr, 15, &r), kSLReplyEnded);
  ASSERT_EQ(Seen::button.size(), 2u);
  EXPECT_EQ(Seen::button[0], std::make_pair(uInt16(0), uInt16(1)));
  EXPECT_EQ(Seen::button[1], std::make_pair(uInt16(1), uInt16(0)));
  ASSERT_FALSE(Seen::labelEvents.empty());
  EXPECT_EQ(Seen::labelEvents[0], weMouseDown);
  EXPECT_EQ(Options(p) & kSLTracking, 0);  // the press ended with the list

  // A label that sizes itself to its text: measured again after each key.
  Hdr(p.heap, label).flags |= 0x20000;
  const Rect before = Hdr(p.heap, label).bounds;
  SetText(p, label, "Beta");
  const std::int64_t t2 = kxplat::TickCountMs();
  kxplat::QueueInput({kxplat::CharAt(t2 + 50, 'z'), kxplat::KeyDownAt(t2 + 150, 0x1B)});
  W(p.heap, tag, kTagOptions) = kSLComplete | kSLFreeText;
  Hdr(p.heap, label).flags |= kSLFlagCompleting;
  SelLabelODoitMethod(p.heap, label, nullptr, 15, &r);
  const Rect after = Hdr(p.heap, label).bounds;
  Point size{};
  const std::string now = Text(p, label);
  TTextSize(reinterpret_cast<const uInt8 *>(now.data()), int32(now.size()), TGetFont(Te(p, label)), &size);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right - after.left, size.h + 3) << now;
  EXPECT_EQ(after.bottom - after.top, size.v + 2) << now;
  // A label that keeps its size is left alone.
  Hdr(p.heap, label).flags &= ~0x60000;
  Hdr(p.heap, label).bounds = before;
  EXPECT_FALSE(SelLabelFitToText(p.heap, label));
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, label).bounds, before));
  ObjEditHooks().displayValNoBkup = nullptr;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

namespace {

// The list lies under the owner's frame part, one pixel to the left. A key
// with Control is posted again for after the list and ends it, unless the
// menu bar takes it as one of a menu's editing items (4 to 6: cut, copy,
// paste), which stays with the label.
struct LabelKeys {
  static inline std::vector<int32> chars;
};

TEST_F(SelLabel, ListPlaceAndControlKeys) {
  panelheap::Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  MakeTag(p, kSLComplete);
  SetText(p, label, "Alpha");
  // The editing menu of the bar: Undo, Redo, a line, Cut, Copy, Paste, New.
  Menu edit = nullptr, bar = nullptr;
  ASSERT_EQ(MNewListMenu(&edit, reinterpret_cast<ConstPStr>("\4Edit"), 2), 0);
  ASSERT_EQ(MNewListMenu(&bar, reinterpret_cast<ConstPStr>("\3bar"), 9), 0);
  for (const char *line : {"Undo:undo:Ctrl+Z", "Redo:redo:Ctrl+Y", "-", "Cut:cut:Ctrl+X", "Copy:copy:Ctrl+C",
                           "Paste:paste:Ctrl+V", "New:new:Ctrl+N"}) {
    uInt8 text[256], name[256], tag[256];
    CToPStr(line, text);
    int32 ch = 0, code = 0, mods = 0;
    MParseItemSpec(text, name, tag, &ch, &code, &mods);
    if (name[0] == 1 && name[1] == '-')
      ASSERT_EQ(MInsertSeparator(edit, tag, -1, 0), 0);
    else
      ASSERT_EQ(MInsertItem(edit, name, tag, 0, nullptr, 0, -1, 0), 0);
    if (code) MSetItemKey(edit, MCountItems(edit), ch, code, mods);
  }
  ASSERT_EQ(MInsertItem(bar, reinterpret_cast<ConstPStr>("\4Edit"), nullptr, 0, nullptr, 0, -1, 0), 0);
  MSetItemSubmenu(bar, 1, edit);
  MSetCurrentMenuBar(bar);
  PanelHooks().doTransaction = [](OHeap heap, ObjPathStep *path, int32 action, HitReply *r, Bool32) {
    if (r->event && (r->event->kind == weKey || r->event->kind == weKeyRepeat)) LabelKeys::chars.push_back(r->event->data[kEvWordChar]);
    return ObjSendDoit(heap, path[0].obj, action, path, r);
  };
  kxplat::StartTestClock(1000);
  kxplat::RunTestClockWhenIdle(true);
  struct Row {
    int vk;  // with Control held; 0 none
    int32 result;
    bool toLabel;
  } rows[] = {{0, kSLTrackCancel, false}, {'N', kSLTrackReposted, false}, {'X', kSLTrackCancel, true}};
  for (const Row &r : rows) {
    LabelKeys::chars.clear();
    const std::int64_t t = kxplat::TickCountMs();
    std::vector<kxplat::InputEvent> script;
    if (r.vk)
      script = {kxplat::KeyDownAt(t + 40, 0x11), kxplat::KeyDownAt(t + 50, r.vk), kxplat::KeyUpAt(t + 60, r.vk),
                kxplat::KeyUpAt(t + 70, 0x11)};
    script.push_back(kxplat::KeyDownAt(t + 150, 0x1B));
    kxplat::QueueInput(script);
    int32 id = 0, value = -1, item = -1;
    Menu m = SelLabelBuildList(p.heap, label, &id);
    ASSERT_NE(m, nullptr);
    Rect at{};
    EXPECT_EQ(SelLabelTrackList(p.heap, label, m, &at, &value, &item, 0), r.result) << r.vk;
    SelLabelDisposeList(m, id);
    int32 row = 0;
    const Rect size = SelLabelListRect(p.heap, label, 3, &row);
    EXPECT_TRUE(panelfix::Same(at, Rect{40, 9, int16(40 + size.bottom), int16(9 + size.right)})) << r.vk;
    EXPECT_EQ(item, 0);
    EXPECT_EQ(!LabelKeys::chars.empty(), r.toLabel) << r.vk;
    WEvent left{};
    while (WGetQueuedEvent(&left)) {
    }
  }
  MSetCurrentMenuBar(nullptr);
  MDisposeMenu(bar);
  PanelHooks().doTransaction = nullptr;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace
