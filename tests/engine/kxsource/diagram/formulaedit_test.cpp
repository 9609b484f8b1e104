// The Formula Box on the diagram: a new node and its variables, their
// boxes kept on the border and the text area kept clear of them, the
// smallest size, the popup items of the node and of a variable, the colour,
// resize and name edits of Doit, offsets, copies and the dump; and the node
// with an input and an output drawn into a shown window, its pixels read
// back and kept as a PNG.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "draw/drawfixture.h"
#include "failurelog.h"
#include "font.h"
#include "mgerrors.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxformulabox.h"
#include "kxformularec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "panelbuild.h"
#include "png.h"
#include "testenv.h"

namespace {

// Drives the formula box and its variable boxes through their class messages on a real object
// heap, then checks the records, texts and pixels that result. The fixture brings up types, text
// and class methods and then the heap; each test makes nodes there through NewBox, adds variables
// through Add and reads the records afresh through R and V after each message. Nodes from NewBox
// are remembered and disposed before the heap and the text manager go. An assertion raised
// anywhere in a test or in that disposal fails the test at teardown.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class FormulaEdit : public drawfix::DrawTest {
 protected:
  // The managers and class methods come up before the heap that uses them. Failures are cleared
  // last, so those raised during setup are not charged to the test.
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_EQ(TMInit(), 0);
    // The text manager on the TrueType fonts, so that names have widths and
    // the formula has ink.
    kxplat::SetFontBackend(nullptr);
    ASSERT_EQ(TXInitText(), mgNoErr);
    InstallClassMethods();
    vi_ = std::make_unique<paneltest::VI>();
    v_.bd = vi_->bd;
    kx::ClearRaisedFailures();
  }
  // The nodes go first, while their heap and the text manager still exist, because a node's text
  // is a text manager record named by a word in the heap object. The raised failures are read
  // after that, so an assertion during disposal counts too.
  void TearDown() override {
    for (auto [heap, node] : made_) ObjSendDispose(heap, node);
    made_.clear();
    vi_.reset();
    TXFinishText();
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    TMExit();
    DrawTest::TearDown();
  }
  // A new node of the diagram, made by its Init.
  int32 NewBox(OHeap heap, const Rect *bounds, Point where = {0, 0}) {
    const int32 node = paneltest::VI::NewOf(heap, kClassFormulaBox);
    EXPECT_EQ(ObjSendInit(heap, node, bounds, &where, 0), 0);
    // Remembered for TearDown, so the heap passed in has to live until then. A node in a heap
    // local to a test needs its own disposal instead.
    made_.push_back({heap, node});
    return node;
  }
  // The reference points into the heap block, which an allocation may move. Use it at once, and
  // copy out a value that is needed after another message. A null heap means the fixture's own.
  const FormulaBoxRec &R(int32 node, OHeap heap = nullptr) { return *kx::ObjRec<FormulaBoxRec>(heap ? heap : v_.bd, node); }
  const FormulaBoxDCORec &V(int32 dco, OHeap heap = nullptr) {
    return *kx::ObjRec<FormulaBoxDCORec>(heap ? heap : v_.bd, dco);
  }
  // The record keeps its text as a plain word that is cast back to a TRec. A zero word, a null
  // handle or an empty one all give "", so a missing text fails the comparison instead of
  // crashing.
  static std::string Text(int32 word) {
    auto te = reinterpret_cast<TRec>(word);
    LStrHandle t = te ? TGetText(te) : nullptr;
    return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt)) : "";
  }
  static void SetText(int32 word, const std::string &s) {
    TSetTextBytes(reinterpret_cast<TRec>(word), reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
  }
  int32 Add(int32 node, Point where, bool input) {
    int32 dco = 0;
    EXPECT_EQ(FormulaBoxAddVariable(v_.bd, node, where, input, &dco), 1);
    return dco;
  }
  // The centre is halved in integers, so a box from 15 to 26 has its centre at 20 and the exact
  // side can be missed by one; hence the tolerance of 1 around each side line.
  static bool OnBorder(const Rect &b, const Rect &box) {
    const Point c{int16((box.top + box.bottom) / 2), int16((box.left + box.right) / 2)};
    return c.v == b.top || c.v == b.bottom || c.h == b.left || c.h == b.right ||
           std::abs(c.v - b.top) <= 1 || std::abs(c.v - b.bottom) <= 1 || std::abs(c.h - b.left) <= 1 ||
           std::abs(c.h - b.right) <= 1;
  }
  static Point Centre(const Rect &r) { return Point{int16((r.top + r.bottom) / 2), int16((r.left + r.right) / 2)}; }
  // The same popup message lists items or carries one out: a default FormulaPopup comes back with
  // its items filled, while kPopupChosen with an item id performs that item.
  static FormulaPopup Chosen(int32 item, Point where = {0, 0}) {
    FormulaPopup p;
    p.mode = kPopupChosen;
    p.chosen = item;
    p.where = where;
    return p;
  }
  static bool Clear(const Rect &a, const Rect &b) {
    Rect x;
    return !DSectRect(&a, &b, &x);
  }

  // Owns the heap that v_.bd merely borrows, so it is reset only after the nodes in made_ are
  // disposed.
  std::unique_ptr<paneltest::VI> vi_;
  struct {
    OHeap bd = nullptr;
  } v_;
  std::vector<std::pair<OHeap, int32>> made_;
};

TEST_F(FormulaEdit, ANewNodeIsCentredOnItsClickWithItsTextAreaAndColours) {
  const int32 node = NewBox(v_.bd, nullptr, Point{100, 200});
  // Rects run top, left, bottom, right and points v, h. The default size is 84 high by 160 wide:
  // 100 - 42 = 58 and 200 - 80 = 120.
  const Rect centred{58, 120, 142, 280};
  EXPECT_TRUE(DEqualRect(&R(node).bounds, &centred));
  // The text area lies 8 inside the bounds on each side while there are no variables: 58 + 8 = 66,
  // 280 - 8 = 272.
  const Rect area{66, 128, 134, 272};
  EXPECT_TRUE(DEqualRect(&R(node).contRect, &area));
  EXPECT_EQ(R(node).fg, 0x7F7F7Fu);
  EXPECT_EQ(R(node).bg, 0xFFFFFFu);
  ASSERT_NE(R(node).text, 0);
  EXPECT_EQ(TGetMode(reinterpret_cast<TRec>(R(node).text)), kFBoxTextMode);
  EXPECT_EQ(ObjListCount(v_.bd, R(node).termList), 0);
  const Rect given{10, 10, 70, 90};
  const int32 placed = NewBox(v_.bd, &given);
  EXPECT_TRUE(DEqualRect(&R(placed).bounds, &given));
}

TEST_F(FormulaEdit, VariablesSitOnTheBorderAndTheTextKeepsClearOfThem) {
  const Rect b{20, 20, 100, 180};
  const int32 node = NewBox(v_.bd, &b);
  // Each click is slightly inside a side: 2 from the left, 2 from the right, 1 from the top. The
  // boxes must be moved onto the border, not just centred on the click.
  const int32 in = Add(node, Point{60, 22}, true), out = Add(node, Point{55, 178}, false), top = Add(node, Point{21, 90}, true);
  for (int32 dco : {in, out, top}) {
    EXPECT_TRUE(OnBorder(R(node).bounds, V(dco).termBounds));
    EXPECT_TRUE(Clear(V(dco).termBounds, R(node).contRect)) << "the text area keeps clear of the boxes";
    EXPECT_EQ(Text(V(dco).vblName), "  ");
    const int32 term = ObjListEntry(v_.bd, V(dco).dco.termList, 0);
    EXPECT_EQ(kx::ObjRec<TerminalRec>(v_.bd, term)->flags, kFVarTermFlag);
    EXPECT_EQ(kx::ObjRec<TerminalRec>(v_.bd, term)->owner, node);
    ConstTDPtr td = TMGetTypeDesc(v_.bd, V(dco).dco.typeDesc);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(TDCode(td), kFormulaFloatType);
  }
  EXPECT_EQ(V(in).dco.flags & kFVarOutput, 0);
  EXPECT_EQ(V(out).dco.flags & kFVarOutput, kFVarOutput);
  EXPECT_EQ(ObjListCount(v_.bd, R(node).termList), 3);
  // Clicks: in the text area the formula, in a box its name; a wiring
  // query answers the box.
  FormulaBoxHit hit;
  // One hit record serves all the queries, so only the kind and place that differ are set before
  // each. The answer 15 is the same for formula and name; hit.text tells which text was hit.
  hit.kind = kFBoxHitClick;
  hit.where = Centre(R(node).contRect);
  EXPECT_EQ(ObjSendHitTest(v_.bd, node, &hit), 15);
  EXPECT_EQ(hit.text, R(node).text);
  hit.where = Centre(V(in).termBounds);
  EXPECT_EQ(ObjSendHitTest(v_.bd, in, &hit), 15);
  EXPECT_EQ(hit.text, V(in).vblName);
  hit.kind = kFBoxHitWiring;
  EXPECT_EQ(ObjSendHitTest(v_.bd, in, &hit), 11);
  EXPECT_TRUE(DEqualRect(&hit.bounds, &V(in).termBounds));
  hit.kind = kFBoxHitColours;
  // This is v 22, h 100: below the top frame at 20 and above the text area, so the click lands in
  // the coloured band.
  hit.where = Point{int16(b.top + 2), int16(b.left + 80)};
  EXPECT_EQ(ObjSendHitTest(v_.bd, node, &hit), 0x600);
  EXPECT_EQ(hit.fg, 0x7F7F7Fu);
  // Slid along its side, a box stays on the border and the text clear of it.
  const Rect was = V(in).termBounds;
  // The slide is 10 down and 5 across, but a box on the left side may only move along it, so just
  // the 10 takes effect.
  const Point slide{10, 5};
  ObjSendSelectInRect(v_.bd, in, &slide);
  EXPECT_EQ(V(in).termBounds.top, was.top + 10);
  EXPECT_EQ(V(in).termBounds.left, was.left) << "kept on the left side";
  EXPECT_TRUE(Clear(V(in).termBounds, R(node).contRect));
  // The box follows its side when the node grows; the node never shrinks
  // below 41 x 41 and its largest box.
  const Rect wider{20, 20, 100, 220};
  ObjSendSetBounds(v_.bd, node, &wider);
  EXPECT_EQ((V(out).termBounds.left + V(out).termBounds.right) / 2, 220);
  EXPECT_TRUE(Clear(V(out).termBounds, R(node).contRect));
  // A 5 by 5 request is raised to the minimum. The checks allow more than the minimum because the
  // largest variable box can demand it.
  const Rect tiny{20, 20, 25, 25};
  ObjSendSetBounds(v_.bd, node, &tiny);
  EXPECT_GE(R(node).bounds.right - R(node).bounds.left, kFBoxMinSize);
  EXPECT_GE(R(node).bounds.bottom - R(node).bounds.top, kFBoxMinSize);
}

TEST_F(FormulaEdit, PopupItemsOfTheNodeAndOfAVariable) {
  const Rect b{20, 20, 100, 180};
  const int32 node = NewBox(v_.bd, &b);
  FormulaPopup inText;
  inText.where = Point{60, 100};
  ObjSendPopup(v_.bd, node, &inText);
  ASSERT_EQ(inText.items.size(), 1u);
  EXPECT_EQ(inText.items[0].id, kFBoxItemScrollBar);
  EXPECT_FALSE(inText.items[0].checked);
  FormulaPopup onBorder;
  // One pixel inside the top side counts as the border, where variables can be added; the earlier
  // point, the middle of the node, is in the text area.
  onBorder.where = Point{21, 100};
  ObjSendPopup(v_.bd, node, &onBorder);
  ASSERT_EQ(onBorder.items.size(), 3u);
  EXPECT_EQ(onBorder.items[0].id, 0) << "a separator";
  EXPECT_EQ(onBorder.items[1].id, kFBoxItemAddInput);
  EXPECT_EQ(onBorder.items[2].id, kFBoxItemAddOutput);
  // The scroll bar item toggles the text's mode.
  FormulaPopup bar = Chosen(kFBoxItemScrollBar, Point{60, 100});
  EXPECT_EQ(ObjSendPopup(v_.bd, node, &bar), 1);
  EXPECT_NE(TGetMode(reinterpret_cast<TRec>(R(node).text)) & kTextModeScrollBar, 0);
  // Adding an output at the right side.
  FormulaPopup add = Chosen(kFBoxItemAddOutput, Point{60, 179});
  EXPECT_EQ(ObjSendPopup(v_.bd, node, &add), 1);
  ASSERT_NE(add.added, 0);
  const int32 out = add.added;
  EXPECT_EQ(V(out).dco.flags & kFVarOutput, kFVarOutput);
  FormulaPopup offer;
  ObjSendPopup(v_.bd, out, &offer);
  ASSERT_EQ(offer.items.size(), 2u);
  EXPECT_EQ(offer.items[0].id, kFVarItemToInput);
  EXPECT_EQ(offer.items[1].id, kFVarItemRemove);
  // The variable is turned in place: the same object loses its output flag and then offers the
  // opposite item.
  FormulaPopup turn = Chosen(kFVarItemToInput);
  EXPECT_EQ(ObjSendPopup(v_.bd, out, &turn), 1);
  EXPECT_EQ(V(out).dco.flags & kFVarOutput, 0);
  FormulaPopup offerIn;
  ObjSendPopup(v_.bd, out, &offerIn);
  EXPECT_EQ(offerIn.items[0].id, kFVarItemToOutput);
  FormulaPopup remove = Chosen(kFVarItemRemove);
  // The answer differs from the usual 1 because the object itself is gone. Its offset must not be
  // used afterwards, so the result is checked through the node's terminal list.
  EXPECT_EQ(ObjSendPopup(v_.bd, out, &remove), kTrackDeleted);
  EXPECT_EQ(ObjListCount(v_.bd, R(node).termList), 0);
}

TEST_F(FormulaEdit, DoitPicksAndSetsColoursResizesAndFiltersNames) {
  const Rect b{20, 20, 100, 180};
  const int32 node = NewBox(v_.bd, &b);
  FormulaDoit pick;
  EXPECT_EQ(ObjSendDoit(v_.bd, node, 0, kFBoxDoColourPick, &pick), 0x600);
  EXPECT_EQ(pick.fg, 0x7F7F7Fu);
  EXPECT_EQ(pick.bg, 0xFFFFFFu);
  FormulaDoit set;
  // The which value selects the colour to set: 0x200 reaches bg and 0x100 reaches fg.
  set.which = 0x200;
  set.colour = 0xFFFFCC;
  EXPECT_EQ(ObjSendDoit(v_.bd, node, 0, kFBoxDoColourSet, &set), 256);
  EXPECT_EQ(R(node).bg, 0xFFFFCCu);
  set.which = 0x100;
  set.colour = 0x336699;
  EXPECT_EQ(ObjSendDoit(v_.bd, node, 0, kFBoxDoColourSet, &set), 256);
  EXPECT_EQ(R(node).fg, 0x336699u);
  FormulaDoit resize;
  resize.rect = Rect{20, 20, 120, 220};
  EXPECT_EQ(ObjSendDoit(v_.bd, node, 0, kFBoxDoResize, &resize), 128);
  EXPECT_TRUE(DEqualRect(&R(node).bounds, &resize.rect));
  // A name edited and left: only letters, underscores and later digits stay.
  const int32 in = Add(node, Point{60, 21}, true);
  // Set directly, the name bypasses the key check, so leaving the text has to filter it. The
  // leading 1, the space and the dash go; the 2 stays because letters precede it.
  SetText(V(in).vblName, "1a b-c_2");
  FormulaDoit leave;
  leave.textEvent = kTextDeactivate;
  ObjSendDoit(v_.bd, in, 0, kFBoxDoText, &leave);
  EXPECT_EQ(Text(V(in).vblName), "abc_2");
  EXPECT_TRUE(OnBorder(R(node).bounds, V(in).termBounds)) << "the box fits its new name on the border";
  EXPECT_GT(V(in).termBounds.right - V(in).termBounds.left, 2 * kFVarMargin + 2);
  EXPECT_TRUE(Clear(V(in).termBounds, R(node).contRect));
  struct KeyCase {
    int32 key, character;
    bool allowed;
  };
  // The key check sees no position in the name, so it lets '7' through; a digit at the front is
  // removed by the filter when the text is left.
  for (const KeyCase &k : {KeyCase{0, 'a', true}, {0, 'Z', true}, {0, '7', true}, {0, '_', true}, {8, 0, true},
                           {127, 0, true}, {5, 0, true}, {0, ' ', false}, {0, '+', false}, {0, '.', false}})
    EXPECT_EQ(FormulaKeyAllowed(k.key, k.character), k.allowed) << k.key << " " << k.character;
  EXPECT_EQ(FormulaFilterName("9lives"), "lives");
  EXPECT_EQ(FormulaFilterName("x1_y2"), "x1_y2");
}

TEST_F(FormulaEdit, OffsetCopyDumpAndTheExtendedFormulaBox) {
  const Rect b{20, 20, 100, 180};
  const int32 node = NewBox(v_.bd, &b);
  SetText(R(node).text, "y = x;");
  const int32 in = Add(node, Point{60, 21}, true);
  SetText(V(in).vblName, "x");
  const Rect before = V(in).termBounds;
  const Point d{5, 10};  // v, h
  ObjSendOffset(v_.bd, node, &d);
  EXPECT_EQ(R(node).bounds.top, 25);
  EXPECT_EQ(R(node).bounds.left, 30);
  EXPECT_EQ(V(in).termBounds.left, before.left + 10);
  EXPECT_EQ(V(in).termHotPoint.v, (V(in).termBounds.top + V(in).termBounds.bottom) / 2);
  paneltest::VI other;
  // The copy is offset again from the node already moved, so its top is 25 + 5 = 30.
  const int32 copy = ObjSendCopy(v_.bd, node, other.bd, &d);
  ASSERT_NE(copy, 0);
  // Declared after the other heap and therefore destroyed before it, so the copy is disposed while
  // its heap still exists, even when an assertion ends the test early.
  struct Disposer {
    OHeap h;
    int32 n;
    ~Disposer() { ObjSendDispose(h, n); }
  } disposeCopy{other.bd, copy};
  EXPECT_EQ(R(copy, other.bd).bounds.top, 30);
  EXPECT_NE(R(copy, other.bd).text, R(node).text) << "the copy has a text of its own";
  EXPECT_EQ(Text(R(copy, other.bd).text), "y = x;");
  ASSERT_EQ(ObjListCount(other.bd, R(copy, other.bd).termList), 1);
  // The copy answers only the new node, so its variable is reached through the copied terminal
  // list and that terminal's dco.
  const int32 term = ObjListEntry(other.bd, R(copy, other.bd).termList, 0);
  const int32 copied = kx::ObjRec<TerminalRec>(other.bd, term)->dco;
  EXPECT_EQ(Text(V(copied, other.bd).vblName), "x");
  EXPECT_NE(V(copied, other.bd).vblName, V(in).vblName);
  std::string dump;
  ObjSendDump(v_.bd, node, &dump);
  EXPECT_NE(dump.find("contRect=("), std::string::npos) << dump;
  EXPECT_NE(dump.find("fg=0x7f7f7f, bg=0xffffff"), std::string::npos) << dump;
  EXPECT_NE(dump.find("gErrCode=0"), std::string::npos) << dump;
  for (int slot : {kMsgInit, kMsgDraw, kMsgPopup, kMsgPropType, kMsgGenCode, kMsgLoad})
    EXPECT_TRUE(ObjSlotIsErrorMethod(kClassExtendedFormulaBox, slot)) << slot;
}

TEST_F(FormulaEdit, TheNodeDrawsItsBandTextAreaFramesAndBoxes) {
  const Rect b{20, 20, 110, 180};
  const int32 node = NewBox(v_.bd, &b);
  SetText(R(node).text, "y = x * 2;");
  const int32 in = Add(node, Point{65, 21}, true), out = Add(node, Point{65, 179}, false);
  SetText(V(in).vblName, "x");
  SetText(V(out).vblName, "y");
  // The names were set behind the boxes' backs, so the boxes are sent their bounds again. The text
  // area is fitted last, since it has to keep clear of them.
  ObjSendSetBounds(v_.bd, in, nullptr);
  ObjSendSetBounds(v_.bd, out, nullptr);
  FormulaBoxFitText(v_.bd, node);
  const Rect all{0, 0, 150, 200};
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&all);
  ObjSendDraw(v_.bd, node);
  // A snapshot of the first drawing. The px checks and the PNG both use it, so the highlight drawn
  // later appears in neither.
  const kxplat::Image img = Pixels();
  auto px = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  // The band, the frames of the bounds and of the text area (inset 6), and
  // the white text area away from the text.
  EXPECT_EQ(px(b.left + 3, b.top + 3), 0x7F7F7Fu);
  EXPECT_EQ(px(b.right - 3, b.bottom - 3), 0x7F7F7Fu);
  EXPECT_EQ(px(b.left, 40), 0u);
  EXPECT_EQ(px(100, b.top), 0u);
  EXPECT_EQ(px(100, b.top + 6), 0u);
  // The right edge is exclusive: the last column is 179, and 6 inside it is 173, which is b.right
  // - 7. On the top side the same inset is simply b.top + 6.
  EXPECT_EQ(px(b.right - 7, 95), 0u);
  EXPECT_EQ(px(b.right - 20, b.bottom - 12), 0xFFFFFFu);
  // The text's ink lies in the text area.
  int ink = 0;
  const Rect area = R(node).contRect;
  // Only the first rows are searched, starting one pixel inside the area so that nothing on its
  // edge counts as ink.
  for (int y = area.top + 1; y < area.top + 16; ++y)
    for (int x = area.left + 1; x < area.right - 1; ++x) ink += px(x, y) == 0;
  EXPECT_GT(ink, 0) << "the formula's text";
  // An input has one frame, an output two.
  const Rect ib = V(in).termBounds, ob = V(out).termBounds;
  EXPECT_EQ(px((ib.left + ib.right) / 2, ib.top), 0u);
  EXPECT_EQ(px(ib.left + 1, ib.top + 1), 0xFFFFFFu) << "an input's single frame";
  EXPECT_EQ(px((ob.left + ob.right) / 2, ob.top), 0u);
  EXPECT_EQ(px(ob.left + 1, ob.top + 1), 0u) << "an output's second frame";
  EXPECT_EQ(px(ob.left + 2, ob.top + 2), 0xFFFFFFu);
  // A highlighted terminal's box is black.
  kx::ObjRec<TerminalRec>(v_.bd, ObjListEntry(v_.bd, V(in).dco.termList, 0))->flags |= kTermHighlighted;
  ObjSendDraw(v_.bd, node);
  EXPECT_EQ(Pixels().At(ib.left + 1, ib.top + 1) & 0xFFFFFF, 0u);
  kxtest::TempFolder folder("formulapng");
  // An unset or empty variable falls back to the temporary folder.
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/formula_box.png";
  EXPECT_TRUE(kxplat::WritePngFile(img, file)) << file;
}

}  // namespace
