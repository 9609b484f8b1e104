// Pictures recorded from drawing calls and played back into a shown window
// whose pixels are read back: scaling, tools, text padding, colour codes,
// damaged and hostile streams, and the stored form.
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bigendian.h"
#include "debugger.h"
#include "drawfixture.h"
#include "failurelog.h"
#include "font.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "picture.h"

using namespace drawfix;
using namespace kx::draw;
using kx::LoadBE;
using kx::StoreBE;

namespace {

// The initializer runs before main, so the environment is registered before the tests start. The
// pointer is kept just to give that call a place at namespace scope; googletest owns and deletes
// the Env.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

constexpr std::uint32_t kWhitePixel = 0xFFFFFF;
using PixelSet = std::set<std::pair<int, int>>;

// Pairs are (x, y), horizontal first, the same order Fill and Ring insert, so the sets compare
// directly. A pixel counts as marked when it differs from white, so the window must be white
// before the drawing under test.
PixelSet Marked(const kxplat::Image &img) {
  PixelSet out;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.At(x, y) != kWhitePixel) out.insert({x, y});
  return out;
}
// Rect lists top, left, bottom, right, and bottom and right are exclusive: {50, 50, 60, 60} gives
// the 100 pixels with both coordinates from 50 to 59.
PixelSet Fill(const Rect &r) {
  PixelSet out;
  for (int v = r.top; v < r.bottom; ++v)
    for (int h = r.left; h < r.right; ++h) out.insert({h, v});
  return out;
}
// The outline lies inside the rectangle and is one pixel thick. For {30, 40, 35, 80}, 5 rows by 40
// columns, that is two full rows of 40 plus 2 pixels in each of the 3 rows between, 86 in all.
PixelSet Ring(const Rect &r) {
  PixelSet out;
  for (int v = r.top; v < r.bottom; ++v)
    for (int h = r.left; h < r.right; ++h)
      if (h == r.left || h == r.right - 1 || v == r.top || v == r.bottom - 1) out.insert({h, v});
  return out;
}

// Leaves the white pen selected. Pictures played afterwards without a pen record still have to
// mark pixels, so the tests also show that playing does not inherit the caller's pen.
void Clear() {
  DSelectNormPen(kDColorWhite, kDColorWhite);
  const Rect all{0, 0, 150, 200};
  DPaintRect(&all);
}

// The context is the vector handed over with the sink; each text is copied into a string of its
// own, so the view need not outlive the call.
void CaptureText(std::string_view text, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(text);
}

// A record as bytes: big-endian head and data.
struct Bytes {
  std::vector<uInt8> b;
  // Keeps the low 16 bits of the value. Returning the object lets a record be written as one chain
  // in stream order.
  Bytes &I16(int32 v) {
    uInt8 x[2];
    StoreBE<int16>(x, static_cast<int16>(v));
    b.insert(b.end(), x, x + 2);
    return *this;
  }
  Bytes &I32(int32 v) {
    uInt8 x[4];
    StoreBE<int32>(x, v);
    b.insert(b.end(), x, x + 4);
    return *this;
  }
  // Eight bytes, in the order top, left, bottom, right.
  Bytes &R(const Rect &r) { return I16(r.top).I16(r.left).I16(r.bottom).I16(r.right); }
  Bytes &Raw(const std::vector<uInt8> &more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};
// Builds a 6-byte head, a 2-byte opcode and a 4-byte size, followed by the data. A size below
// zero, such as the default, is replaced by the data's real length; a size such as 5000 is written
// as given, which makes a head that disagrees with its data.
Bytes Rec(int32 opcode, const Bytes &data, int32 size = -1) {
  Bytes r;
  r.I16(opcode).I32(size < 0 ? static_cast<int32>(data.b.size()) : size);
  return r.Raw(data.b);
}
// 14 bytes in all, 6 of head and 8 of rectangle; the size checks further down count on this.
Bytes PaintRec(const Rect &r) { return Rec(kPictPaintRect, Bytes().R(r)); }

// Adds a scripted font backend, captured debug output and one picture to the shown window. Tests
// fill pict_ either by recording between PictOpen and PictClose or by writing raw records with
// Make.
class PictureTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    ASSERT_EQ(TXInitText(), mgNoErr);
    kxplat::SetDebugOutputSink(CaptureText, &debug_);
    kx::SetDebugging(true);
  }
  void TearDown() override {
    // Some tests never create a picture, so this also runs on a default-constructed one.
    PictDispose(&pict_);
    kx::SetDebugging(false);
    // The sink holds the address of debug_, a member of this fixture, so it must be detached
    // before the fixture is destroyed.
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    DrawTest::TearDown();
  }
  // A picture of the frame holding exactly these records.
  void Make(const Rect &frame, const std::vector<Bytes> &records, int32 tools = 0) {
    // Frees the picture of an earlier call, so a test can call Make repeatedly, once for each
    // case.
    PictDispose(&pict_);
    ASSERT_EQ(PictNew(frame, 8, &pict_), 0);
    std::vector<uInt8> all;
    for (const Bytes &r : records) all.insert(all.end(), r.b.begin(), r.b.end());
    const int32 n = static_cast<int32>(all.size());
    // The stream is a 4-byte length followed by the records, and the length does not count itself.
    ASSERT_EQ(AZSetHandleSize(pict_.stream, 4 + n), 0);
    // The length is copied in processor order, unlike the records after it, which are big-endian.
    // Writing it with StoreBE would break Stream and the playing on a little-endian machine.
    std::memcpy(*pict_.stream, &n, 4);
    if (n) std::memcpy(reinterpret_cast<uInt8 *>(*pict_.stream) + 4, all.data(), n);
    // The count is taken as given and not derived from the records, so a test can make the two
    // disagree.
    pict_.frame.tools = tools;
  }
  // Returns the records without the length word, ready to compare with bytes built by Rec.
  std::vector<uInt8> Stream() const {
    int32 n;
    std::memcpy(&n, *pict_.stream, 4);
    const uInt8 *p = reinterpret_cast<const uInt8 *>(*pict_.stream) + 4;
    return std::vector<uInt8>(p, p + n);
  }
  // Matches the beginning of a captured text, so a message may go on with details. Texts pile up
  // over the whole test unless debug_ is cleared.
  bool Said(const std::string &start) const {
    for (const auto &line : debug_)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }
  KXPicture pict_;
  std::vector<std::string> debug_;
};

TEST_F(PictureTest, AFrameRecordScalesIntoItsDestination) {
  ASSERT_EQ(PictNew(Rect{0, 0, 10, 10}, 8, &pict_), 0);
  ASSERT_EQ(PictOpen(&pict_), 0);
  const Rect r{0, 0, 10, 10};
  DFrameRect(&r);
  PictClose(&pict_);
  EXPECT_EQ(Stream(), Rec(kPictFrameRect, Bytes().R(r)).b);
  EXPECT_TRUE(Marked(Pixels()).empty()) << "recording draws nothing";
  // The recorded frame is 10 by 10. The second case squeezes it to 5 rows and stretches it to 40
  // columns, and the outline must stay one pixel thick: the rectangle is scaled, not the pen.
  struct Case {
    Rect dest, ring;
  } cases[] = {
      {{0, 0, 20, 20}, {0, 0, 20, 20}},
      {{30, 40, 35, 80}, {30, 40, 35, 80}},
      {{50, 10, 80, 25}, {50, 10, 80, 25}},
  };
  for (const Case &c : cases) {
    Clear();
    PictDraw(pict_, &c.dest);
    EXPECT_EQ(Marked(Pixels()), Ring(c.ring)) << c.dest.top << "," << c.dest.left;
  }
}

TEST_F(PictureTest, OnePenSelectedTwiceIsOneTool) {
  PenState s{};
  s.width = 3;
  s.fore = 0x0000FF;
  const int32 pen = DNewPen(-1, kPenWidth | kPenFore, &s);
  ASSERT_GT(pen, 2);
  ASSERT_EQ(PictNew(Rect{0, 0, 40, 40}, 8, &pict_), 0);
  ASSERT_EQ(PictOpen(&pict_), 0);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  const Rect r{0, 0, 40, 40};
  DFrameRect(&r);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  // The tool table exists while the picture is open and is released by PictClose; the count in the
  // frame is what remains.
  ASSERT_NE(pict_.toolTable, nullptr);
  PictClose(&pict_);
  EXPECT_EQ(pict_.toolTable, nullptr);
  EXPECT_EQ(pict_.frame.tools, 1);
  // The definition carries the complete pen state, not just the width and colour set above, so the
  // expected bytes are built from the pen as the table holds it.
  PenState def{};
  ASSERT_EQ(DGetPenState(pen, kPenAllFields, &def), 0);
  Bytes penDef;
  penDef.I32(def.fore).I32(def.back).Raw(std::vector<uInt8>(def.pattern, def.pattern + 8));
  // The fields add up to 28 bytes: two colours of 4, a pattern of 8, width and mode of 2 each,
  // line style and fill rule of 4 each.
  penDef.I16(def.width).I16(def.mode).I32(def.lineStyle).I32(def.fillRule);
  Bytes want = Rec(kPictNewPen, penDef);
  // The first value is the tool's index in the picture, 0 for the first definition, not the pen
  // number of this run. Both selections therefore give identical records.
  const Bytes select = Rec(kPictSelectPen, Bytes().I32(0).I32(kDColorBlack).I32(kDColorWhite));
  want.Raw(select.b).Raw(Rec(kPictFrameRect, Bytes().R(r)).b).Raw(select.b);
  EXPECT_EQ(Stream(), want.b);
  // The pen is gone before the picture is played, so the drawing can depend on nothing but the
  // recorded definition.
  DDestroyPen(pen);
  // Played, the definition makes a pen of its own: a 3-wide blue frame.
  const Rect dest{10, 10, 50, 50};
  PictDraw(pict_, &dest);
  const kxplat::Image img = Pixels();
  // The destination is as large as the frame, so nothing is scaled. The left side starts at column
  // 10 and covers 10, 11 and 12; column 13 is the first one inside it.
  EXPECT_EQ(img.At(12, 30), 0x0000FFu);
  EXPECT_EQ(img.At(13, 30), kWhitePixel);
}

TEST_F(PictureTest, TextRecordsPadOddLengths) {
  ASSERT_EQ(PictNew(Rect{0, 0, 20, 100}, 8, &pict_), 0);
  ASSERT_EQ(PictOpen(&pict_), 0);
  const Rect r{0, 0, 20, 100};
  for (const char *text : {"abc", "ab"})
    TBox(&r, 0, reinterpret_cast<const uInt8 *>(text), static_cast<int32>(std::strlen(text)), gAppFont,
         kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  PictClose(&pict_);
  auto body = [&](const char *text, int32 n) {
    Bytes b;
    b.I32(n).R(r).I32(0).Raw(std::vector<uInt8>(text, text + n));
    // One zero byte brings an odd text to an even length, so the fields after it stay at even
    // offsets. The length written before the text stays 3, without the padding.
    if (n & 1) b.Raw({0});
    // The application font is written as its number less 100, while a font that has a definition
    // is written as its tool index, as the second half of the test checks.
    return b.I32(gAppFont - 100).I32(kDColorBlack).I32(kDColorWhite).I32(kDColorBlack).I32(kDColorWhite);
  };
  const Bytes odd = Rec(kPictTBox, body("abc", 3)), even = Rec(kPictTBox, body("ab", 2));
  // The 36 bytes are the length (4), the rectangle (8), two 4-byte fields and four colours (16).
  // "abc" takes 4 bytes with its padding, which gives 40.
  EXPECT_EQ(LoadBE<int32>(odd.b.data() + 2), 40);  // even(3) + 36
  EXPECT_EQ(LoadBE<int32>(even.b.data() + 2), 38);
  EXPECT_EQ(Stream(), Bytes(odd).Raw(even.b).b);
  EXPECT_EQ(pict_.frame.tools, 0) << "the application font needs no definition";
  EXPECT_NE(gAppFont, -1);

  // Another font is carried as one definition however often it is used,
  // and the text is drawn with it, scaled into the destination.
  const FontID font = TNewFont(reinterpret_cast<ConstPStr>("\x05Serif"), 20, 0, 700);
  // Opening the same picture again starts an empty recording: the stream checked below begins with
  // the font definition, not with the two earlier text records.
  ASSERT_EQ(PictOpen(&pict_), 0);
  for (int k = 0; k < 2; ++k)
    TBox(&r, 0, reinterpret_cast<const uInt8 *>("WWW"), 3, font, kDColorBlack, kDColorTransparent, kDColorBlack,
         kDColorWhite);
  PictClose(&pict_);
  // Disposed before playing, so the text has to be drawn from the definition in the stream.
  TDisposeFont(font);
  EXPECT_EQ(pict_.frame.tools, 1);
  const std::vector<uInt8> stream = Stream();
  ASSERT_GT(stream.size(), 6u);
  EXPECT_EQ(LoadBE<int16>(stream.data()), kPictNewFont);
  const int32 defSize = LoadBE<int32>(stream.data() + 2);
  EXPECT_EQ(defSize % 2, 0);
  const uInt8 *first = stream.data() + 6 + defSize;
  EXPECT_EQ(LoadBE<int16>(first), kPictTBox);
  // Steps over the head (6), the text length (4), the rectangle (8), one 4-byte field and "WWW"
  // with its padding (4) to reach the font field at offset 26.
  EXPECT_EQ(LoadBE<int32>(first + 6 + 4 + 8 + 4 + 4), 0) << "tool index 0";
  // Twice the recorded size, 20 by 100 becoming 40 by 200.
  const Rect dest{40, 10, 80, 210};
  PictDraw(pict_, &dest);
  const PixelSet marked = Marked(Pixels());
  EXPECT_FALSE(marked.empty());
  for (const auto &[h, v] : marked) {
    ASSERT_TRUE(h >= dest.left && h < dest.right && v >= dest.top && v < dest.bottom) << h << "," << v;
  }
}

TEST_F(PictureTest, ThePreviousColourCodeStartsBlack) {
  const Rect r{0, 0, 10, 10};
  // The very first record asks for the last used colour, before any colour was chosen; both codes
  // must then come out black.
  Make(r, {Rec(kPictSelectNormPen, Bytes().I32(kDColorLastUsed).I32(kDColorLastUsed)), PaintRec(r)});
  PictDraw(pict_, &r);
  EXPECT_EQ(Pixels().At(5, 5), 0x000000u);
  // The 2 by 2 square is painted last and covers the pixel read below, so the final pen decides
  // the result, not the grey-out or the colours before it.
  Make(r, {Rec(kPictSelectNormPen, Bytes().I32(0x00FF00).I32(kDColorBlack)),
           Rec(kPictSelectNormPen, Bytes().I32(0x123456).I32(kDColorBlack)),
           Rec(kPictGrayOutRect, Bytes().R(r).I32(kDColorLastUsed)),
           Rec(kPictSelectNormPen, Bytes().I32(0x2000000).I32(kDColorBlack)), PaintRec(Rect{0, 0, 2, 2})});
  Clear();
  PictDraw(pict_, &r);
  EXPECT_EQ(Pixels().At(0, 0), 0x000000u) << "a colour above the codes is black";
}

// A picture may begin with a grey-out, with no pen chosen yet: it greys its
// rectangle without a consistency failure, and a line after it still starts
// at the destination's corner.
TEST_F(PictureTest, AGreyOutFirstNeedsNoPenRecord) {
  const Rect r{0, 0, 10, 10};
  // The grey starts at column 2, which leaves column 0 to the line and column 1 untouched as a
  // white gap between them.
  const Rect grey{0, 2, 10, 10};
  Make(r, {Rec(kPictGrayOutRect, Bytes().R(grey).I32(kDColorBlack)), Rec(kPictLineTo, Bytes().I16(9).I16(0))});
  Clear();
  // Must follow Clear, which selects a pen; otherwise the picture would not start with no pen
  // chosen.
  DForgetPen();
  kx::ClearRaisedFailures();
  PictDraw(pict_, &r);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  const kxplat::Image img = Pixels();
  for (int y = 0; y < 10; ++y) EXPECT_EQ(img.At(0, y) & 0xFFFFFF, 0x000000u) << "the line from the corner, row " << y;
  EXPECT_EQ(img.At(1, 5) & 0xFFFFFF, 0xFFFFFFu) << "outside the grey";
  int black = 0, white = 0;
  // Row 5 has 8 greyed columns, 2 to 9. Black and white are counted and not located, so the test
  // does not depend on which column the pattern starts with.
  for (int x = 2; x < 10; ++x) ((img.At(x, 5) & 0xFFFFFF) == 0 ? black : white) += 1;
  EXPECT_EQ(black, 4) << "greyed: every other pixel";
  EXPECT_EQ(white, 4);
}

// A record that its size does not hold, or that names a tool it has no
// definition for, ends the playing: the records before it stay drawn and
// those after it are not played.
TEST_F(PictureTest, DamagedRecordsStopThePlaying) {
  const Rect frame{0, 0, 100, 100}, before{0, 0, 5, 5}, after{50, 50, 60, 60};
  struct Case {
    const char *what;
    // Played between two good paint records, one that must show and one that must not.
    Bytes bad;
    // The tool count given to the picture. Index 7 is out of range for a count of 3, and with a
    // count of 0 even index 0 has no tool behind it.
    int32 tools;
    // Unknown opcodes are reported with a message of their own; the other rows expect the one
    // about the data size. In the row with 0x40000000 points, 4 bytes a point make 2^32, which
    // wraps to 0 in 32 bits, so a check on the plain product would let it through.
    const char *message;
  } cases[] = {
      {"size past the end", Rec(kPictFrameRect, Bytes().R(before), 5000), 0, "IDrawPicture: opcode's datasize"},
      {"negative size", Rec(kPictFrameRect, Bytes(), -8), 0, "IDrawPicture: opcode's datasize"},
      {"rect in 6 bytes", Rec(kPictPaintRect, Bytes().I16(0).I16(0).I16(9)), 0, "IDrawPicture: opcode's datasize"},
      {"rect with extra bytes", Rec(kPictPaintRect, Bytes().R(after).I16(0)), 0,
       "IDrawPicture: opcode's datasize"},
      {"pen tool never defined", Rec(kPictSelectPen, Bytes().I32(0).I32(0).I32(0)), 0,
       "IDrawPicture: opcode's datasize"},
      {"pen tool past the table", Rec(kPictSelectPen, Bytes().I32(7).I32(0).I32(0)), 3,
       "IDrawPicture: opcode's datasize"},
      {"definition beyond the count", Rec(kPictNewText, Bytes()), 0, "IDrawPicture: opcode's datasize"},
      {"poly count past the data", Rec(kPictPolyLine, Bytes().I32(0x40000000).I16(1).I16(1).I16(2).I16(2)), 0,
       "IDrawPicture: opcode's datasize"},
      {"text length past the data", Rec(kPictTBox, Bytes().I32(1000).R(after).I32(0)), 0,
       "IDrawPicture: opcode's datasize"},
      {"bit rows not whole",
       Rec(kPictCopyBits, Bytes().I32(7).R(Rect{0, 0, 2, 8}).I16(1).I32(0).I32(0xFFFFFF).I16(0).Raw({1, 2, 3, 4, 5, 6, 7})),
       0, "IDrawPicture: opcode's datasize"},
      {"bits wider than their rows",
       Rec(kPictCopyBits, Bytes().I32(2).R(Rect{0, 0, 2, 9}).I16(1).I32(0).I32(0xFFFFFF).I16(0).Raw({1, 2})), 0,
       "IDrawPicture: opcode's datasize"},
      {"flattened font too short", Rec(kPictNewFont, Bytes().I16(0x4000)), 1, "IDrawPicture: opcode's datasize"},
      {"mask bits short", Rec(kPictMaskBits, Bytes().Raw(std::vector<uInt8>(128, 0xFF))), 0,
       "IDrawPicture: opcode's datasize"},
      {"opcode 0", Rec(0, Bytes()), 0, "IDrawPicture: invalid opcode"},
      {"opcode 28", Rec(28, Bytes()), 0, "IDrawPicture: invalid opcode"},
      {"opcode 37", Rec(37, Bytes()), 0, "IDrawPicture: invalid opcode"},
  };
  for (Case &c : cases) {
    Make(frame, {PaintRec(before), c.bad, PaintRec(after)}, c.tools);
    // Cleared for each case, so that a message from an earlier one cannot satisfy the check.
    debug_.clear();
    Clear();
    PictDraw(pict_, &frame);
    // Exact equality covers three things at once: the first record stays, the bad one draws
    // nothing and the last one is not reached.
    EXPECT_EQ(Marked(Pixels()), Fill(before)) << c.what;
    EXPECT_TRUE(Said(c.message)) << c.what;
  }
}

// Text, image and region records hold objects of the run that made them: a
// region is recorded as a copy the picture owns, played moved on a copy of
// that copy (so that every playing starts from the recorded place); values
// that merely came with a stream are never followed.
TEST_F(PictureTest, LiveObjectRecordsAreNeverFollowed) {
  const Rect frame{0, 0, 100, 100}, after{50, 50, 60, 60};
  ASSERT_EQ(PictNew(frame, 8, &pict_), 0);
  ASSERT_EQ(PictOpen(&pict_), 0);
  const DRgnHandle rgn = DRectRgn(&after);
  DPaintRgn(rgn);
  PictClose(&pict_);
  DDestroyRgn(rgn);  // the picture keeps its own copy
  // A 6-byte head and a 4-byte reference to the region; its shape is not in the stream.
  EXPECT_EQ(Stream().size(), 10u);
  const Rect moved{10, 20, 110, 120};
  // The destination lies 10 lower and 20 further right, so {50, 50, 60, 60} lands on {60, 70, 70,
  // 80}. Had the first round moved the recorded region itself, the second would land on {70, 90,
  // 80, 100}.
  for (int round = 0; round < 2; ++round) {
    Clear();
    PictDraw(pict_, &moved);
    EXPECT_EQ(Marked(Pixels()), Fill(Rect{60, 70, 70, 80})) << round;
  }
  // Stored, the region record is left out.
  UHandle stored = nullptr;
  ASSERT_EQ(PictToDSIM(pict_, &stored), 0);
  // Just the head: frame 8, depth 2, tool count 2 and records' length 4, with no records after it.
  EXPECT_EQ(AZGetHandleSize(stored), 16);
  AZDisposeHandle(stored);
  // None of these values refers to an object of this run. Such records are passed over and do not
  // end the playing, unlike damaged ones, so the final paint must still appear.
  Make(frame, {Rec(kPictTDraw, Bytes().I32(0x1234)), Rec(kPictIDraw, Bytes().I32(0x5678).Raw(std::vector<uInt8>(32, 0))),
               Rec(kPictPaintRgn, Bytes().I32(0x7777)), Rec(kPictFrameRgn, Bytes().I32(-1)),
               Rec(kPictMaskBits, Bytes().Raw(std::vector<uInt8>(128, 0)).R(after)), PaintRec(after)});
  Clear();
  PictDraw(pict_, &frame);
  EXPECT_EQ(Marked(Pixels()), Fill(after));
}

TEST_F(PictureTest, PlayingEveryShapeStaysInsideTheDestination) {
  const Rect frame{0, 0, 40, 40}, dest{20, 30, 100, 110};
  ASSERT_EQ(PictNew(frame, 8, &pict_), 0);
  ASSERT_EQ(PictOpen(&pict_), 0);
  PenState s{};
  s.width = 2;
  const int32 pen = DNewPen(-1, kPenWidth, &s);
  DSelectPen(pen, kDColorBlack, kDColorWhite);
  // Changing a pen that the picture already holds adds no second definition; the count checked
  // after closing is still 1.
  s.width = 1;
  s.fore = 0xFF0000;
  DSetPenState(pen, kPenWidth | kPenFore, &s);
  // Starts 10 pixels outside the frame's top left and runs past its bottom right, so playing has
  // to clip it for the bounds below to hold.
  DMoveTo(-10, -10);
  DLine(80, 80);
  const Rect r{2, 2, 38, 38};
  DFrameOval(&r);
  DPaintArc(&r, 0, 90);
  DFrameRoundRect(&r, 6, 6);
  const Point pts[3] = {{0, 0}, {39, 20}, {0, 39}};
  DPaintPoly(pts, 2, 0);
  DPolyLine(pts, 2);
  DMHLineTo(5, 30, 1);
  // The frame's last pixel. At twice the size it covers columns 108 and 109 and rows 98 and 99 of
  // the window, which the final check reads at its far corner.
  DSetPixel(39, 39);
  PictClose(&pict_);
  DDestroyPen(pen);
  EXPECT_EQ(pict_.frame.tools, 1);
  PictDraw(pict_, &dest);
  const PixelSet marked = Marked(Pixels());
  EXPECT_FALSE(marked.empty());
  for (const auto &[h, v] : marked) {
    ASSERT_GE(h, dest.left);
    ASSERT_LT(h, dest.right);
    ASSERT_GE(v, dest.top);
    ASSERT_LT(v, dest.bottom);
  }
  EXPECT_EQ(Pixels().At(dest.right - 1, dest.bottom - 1) != kWhitePixel, true) << "the last pixel, scaled";
}

TEST_F(PictureTest, TheStoredFormRoundTripsAndItsOlderHeadIsRead) {
  const Rect frame{0, 0, 10, 10};
  Make(frame, {Rec(kPictNewText, Bytes()), PaintRec(frame)}, 1);
  UHandle stored = nullptr;
  ASSERT_EQ(PictToDSIM(pict_, &stored), 0);
  // Head 16, the empty text definition 6, the paint record 14; the records alone are the 20 stored
  // at offset 12.
  ASSERT_EQ(AZGetHandleSize(stored), 16 + 6 + 14);
  const uInt8 *s = reinterpret_cast<const uInt8 *>(*stored);
  EXPECT_EQ(LoadBE<int16>(s + 4), 10);
  EXPECT_EQ(LoadBE<int16>(s + 8), 8);
  EXPECT_EQ(LoadBE<int16>(s + 10), 1);
  EXPECT_EQ(LoadBE<int32>(s + 12), 20);
  KXPicture loaded;
  ASSERT_EQ(PictFromDSIM(s, 36, &loaded), 0);
  EXPECT_EQ(loaded.frame.tools, 1);
  EXPECT_EQ(AZGetHandleSize(loaded.stream), 24);
  // The stored length is big-endian, so loading has to convert it for the two streams to match
  // byte for byte.
  EXPECT_EQ(std::memcmp(*loaded.stream, *pict_.stream, 24), 0) << "the length word in processor order";
  PictDispose(&loaded);

  // The older head: frame, depth, 4 bytes, a zero word, records at 18.
  std::vector<uInt8> old(s, s + 10);
  // Read as the newer head, offset 12 would give a length of 0x12340000, far more than the data
  // holds. The loader has to recognise the older layout and ignore the four arbitrary bytes.
  old.insert(old.end(), {0xAB, 0xCD, 0x12, 0x34, 0, 0, 0, 0});
  const Bytes rect = PaintRec(frame);
  old.insert(old.end(), rect.b.begin(), rect.b.end());
  ASSERT_EQ(PictFromDSIM(old.data(), static_cast<int32>(old.size()), &loaded), 0);
  EXPECT_EQ(AZGetHandleSize(loaded.stream), 4 + 14);
  PictDraw(loaded, &frame);
  EXPECT_EQ(Marked(Pixels()), Fill(frame));
  PictDispose(&loaded);

  // Heads that do not hold their records, and a count the records deny.
  std::vector<uInt8> bad(s, s + 36);
  // s points into this handle, so the bytes are copied into bad first and s must not be used from
  // here on.
  AZDisposeHandle(stored);
  struct Case {
    const char *what;
    // Each case damages one thing: 21 is one more than the 20 bytes of records present, while the
    // short head keeps a correct length and cuts the size to 11, less than the 16-byte head.
    int32 at, value, size;
  } cases[] = {
      {"length past the end", 12, 21, 36},
      {"negative length", 12, -1, 36},
      {"short head", 12, 20, 11},
      {"count the records deny", 10, 2 << 16 | 0, 36},
  };
  for (const Case &c : cases) {
    std::vector<uInt8> b = bad;
    // The tool count is two bytes wide; a 4-byte store here would also overwrite the start of the
    // length at offset 12. A count of 2 is refused because the intact records define one tool.
    if (c.at == 10)
      StoreBE<int16>(b.data() + 10, 2);
    else
      StoreBE<int32>(b.data() + c.at, c.value);
    EXPECT_EQ(PictFromDSIM(b.data(), c.size, &loaded), mCorruptErr) << c.what;
    // A refused load leaves no stream behind, so loaded can serve the next case without being
    // disposed.
    EXPECT_EQ(loaded.stream, nullptr) << c.what;
  }
}

// A record that runs past the records' end loads: playing draws what comes
// before it and stops there, and the picture stores back without it.
TEST_F(PictureTest, AStoredPictureWithAnOverlongRecordLoadsAndDrawsUpToIt) {
  const Rect frame{0, 0, 10, 10}, half{0, 0, 5, 10};
  struct Case {
    const char *what;
    // With a damaged end, a stored count above the definitions that can be reached is lowered to
    // their number, 2 becoming 1. When the records are intact, the same mismatch is refused, as in
    // the test before this one.
    int32 storedCount, loadedCount;
  } cases[] = {
      {"the count of the definitions before it", 1, 1},
      {"a count that also holds a definition past it", 2, 1},
  };
  for (const Case &c : cases) {
    Bytes records = Rec(kPictNewText, Bytes());
    // The last record claims 40 bytes of data and has 8. It would fill the whole frame, so any
    // playing of it would show below the half already painted.
    records.Raw(PaintRec(half).b).Raw(Rec(kPictPaintRect, Bytes().R(frame), 40).b);
    Bytes dsim;
    dsim.I16(frame.top).I16(frame.left).I16(frame.bottom).I16(frame.right).I16(8).I16(static_cast<int16>(c.storedCount));
    dsim.I32(static_cast<int32>(records.b.size())).Raw(records.b);
    KXPicture loaded;
    ASSERT_EQ(PictFromDSIM(dsim.b.data(), static_cast<int32>(dsim.b.size()), &loaded), 0) << c.what;
    EXPECT_EQ(loaded.frame.tools, c.loadedCount) << c.what;
    Clear();
    PictDraw(loaded, &frame);
    EXPECT_EQ(Marked(Pixels()), Fill(half)) << c.what;
    EXPECT_TRUE(Said("IDrawPicture: opcode's datasize larger than the picture's data")) << c.what;
    UHandle stored = nullptr;
    ASSERT_EQ(PictToDSIM(loaded, &stored), 0);
    KXPicture again;
    // Storing drops the overlong record, so the result must load again without an error.
    EXPECT_EQ(PictFromDSIM(reinterpret_cast<const uInt8 *>(*stored), AZGetHandleSize(stored), &again), 0) << c.what;
    PictDispose(&again);
    AZDisposeHandle(stored);
    PictDispose(&loaded);
  }
  // More definitions before the damage than the stored count: refused.
  Bytes records = Rec(kPictNewText, Bytes());
  // Two definitions come before the damage but the head admits one. Lowering the count cannot
  // repair that, so the load fails.
  records.Raw(Rec(kPictNewImage, Bytes()).b).Raw(Rec(kPictPaintRect, Bytes().R(frame), 40).b);
  Bytes dsim;
  dsim.I16(0).I16(0).I16(10).I16(10).I16(8).I16(1).I32(static_cast<int32>(records.b.size())).Raw(records.b);
  KXPicture loaded;
  EXPECT_EQ(PictFromDSIM(dsim.b.data(), static_cast<int32>(dsim.b.size()), &loaded), mCorruptErr);
  EXPECT_EQ(loaded.stream, nullptr);
}

TEST_F(PictureTest, CountingDefinitionsStopsAtABadSize) {
  // 28 bytes is the length of a full pen definition, though the counting here looks at zeros.
  Bytes records = Rec(kPictNewPen, Bytes().Raw(std::vector<uInt8>(28, 0)));
  records.Raw(Rec(kPictNewImage, Bytes()).b).Raw(PaintRec(Rect{0, 0, 1, 1}).b);
  // Starts at a value no count can have, so the 2 must have been written by the call.
  int32 count = -1;
  EXPECT_TRUE(PictCountDefinitions(records.b.data(), static_cast<int32>(records.b.size()), &count));
  EXPECT_EQ(count, 2);
  // Claims 40 bytes with none following. The walk gets past the three good records, then returns
  // false and reports the opcode and size, the +6 being the record's head.
  records.Raw(Rec(kPictNewText, Bytes(), 40).b);
  EXPECT_FALSE(PictCountDefinitions(records.b.data(), static_cast<int32>(records.b.size()), &count));
  EXPECT_TRUE(Said("ICreatePict: pictDataSize<0...  opcode=32 dataSize=40(+6)"));
}

}  // namespace
