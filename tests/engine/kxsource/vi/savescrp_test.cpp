// Save scripts: where the header puts the entry count, how records round,
// the record converters, a panel scripted and loaded into an empty heap,
// the older class names of stored scripts, stored scripts that do not hold
// together failing the load instead of stopping the engine, and records
// fetched from the main resource file by type and id.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxobjlist.h"
#include "kxsavescrp.h"
#include "mgfont.h"
#include "mgrsrc.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "panelbuild.h"

// Rectangles compared and printed by the checks.
inline bool operator==(const Rect &a, const Rect &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// gtest prints a Rect through this when a comparison fails. Both operators stand outside the
// unnamed namespace so that argument-dependent lookup from gtest's templates finds them for Rect.
inline std::ostream &operator<<(std::ostream &o, const Rect &r) {
  return o << "(" << r.top << "," << r.left << "," << r.bottom << "," << r.right << ")";
}

namespace {

using paneltest::VI;
using paneltest::Word;
// The pointer exists for its initializer: the environment has to be registered before the tests
// start, and gtest then owns and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using Bytes = std::vector<uInt8>;

// Handed out by the getTitle hook whenever a script is built. SetUp does not reset it, so a test
// that depends on the title sets it before calling Build.
std::string gTitle;
// Returned by the panelWord hook. The load test finds it again in the word at byte 48 of the new
// panel's top object.
int32 gPanelWord = 0;

// A VI whose panel heap has a Front Panel at its top, and what the test
// made in it freed at the end.
struct Panel {
  VI vi;
  int32 top = 0;
  Panel() {
    top = VI::New(vi.fp, "Front Panel");
    // Clearing the object makes the element list word at byte 44 zero, which AddElement takes to
    // mean that no list has been made yet.
    std::memset(*vi.fp + top, 0, 76);
    // Word takes a byte offset while kRootTopWord counts words, hence the factor of four.
    Word(vi.fp, OHeapRoot(vi.fp), 4 * kRootTopWord) = top;
  }
  // The destructor's body runs before the member vi is destroyed, so the heap is still there for
  // FreeTexts to walk.
  ~Panel() { FreeTexts(); }
  int32 Elements() const { return Word(vi.fp, top, 44); }
  // Gives an empty vector when there is no valid list, so a test can also ask a panel whose load
  // failed.
  std::vector<int32> ElementList() const {
    std::vector<int32> v;
    for (int32 i = 0, n = ObjListIsValid(vi.fp, Elements()) ? ObjListCount(vi.fp, Elements()) : 0; i < n; ++i)
      v.push_back(ObjListEntry(vi.fp, Elements(), i));
    return v;
  }
  // Appends at the end, making the list on first use. The ASSERT returns from this function only,
  // not from the test that called it.
  void AddElement(int32 obj) {
    int32 list = Elements();
    if (!list) {
      list = NewOHeapObj(vi.fp, 4, kClassList);
      Word(vi.fp, list, 0) = 0;
    }
    // The insert gets the address of the local offset and may change it, so the list word of the
    // top object is written again afterwards.
    ASSERT_EQ(ObjListInsert(vi.fp, &list, obj, ObjListCount(vi.fp, list)), 0);
    Word(vi.fp, top, 44) = list;
  }
  // Texts, string lists and table rows are handles of their own, kept as plain words in the heap
  // objects, so each kind is disposed by its class. The word is zeroed afterwards so that nothing
  // finds a disposed handle there.
  void FreeTexts() {
    IterOHeapObjs(vi.fp, [](OHeap h, int32 obj) -> int32 {
      const int32 cls = OHeapObjClass(h, obj);
      if (cls == kClassLabel || cls == kClassSelLabel) {
        if (TRec te = reinterpret_cast<TRec>(Word(h, obj, kLabelText))) TDispose(te);
        Word(h, obj, kLabelText) = 0;
      } else if (cls == kClassMultiLabel) {
        if (UHandle l = reinterpret_cast<UHandle>(Word(h, obj, kMLabelBuf))) AZDisposeHandle(l);
        Word(h, obj, kMLabelBuf) = 0;
      } else if (cls == kClassTable) {
        if (UHandle rows = reinterpret_cast<UHandle>(Word(h, obj, 72))) AZDisposeHandle(rows);
        Word(h, obj, 72) = 0;
      }
      return 0;
    });
  }
};

// The order is top, left, bottom, right, not position and size: R(5, 10, 18, 60) is 13 high and 50
// wide.
Rect R(int16 t, int16 l, int16 b, int16 r) { return Rect{t, l, b, r}; }


// With owner 0 the object is left free and id is not used; the caller then puts it in the panel's
// element list itself. Objects are passed around as heap offsets, and addresses are taken only for
// the single store that needs them.
int32 AddCosmetic(OHeap h, int32 owner, int32 id, Rect bounds, uInt32 fg, uInt32 bg) {
  const int32 c = VI::New(h, "Cosmetic");
  if (owner) VI::AddPart(h, owner, c, id);
  kx::PartHdr(h, c)->bounds = bounds;
  Word(h, c, kCosmFgColor) = static_cast<int32>(fg);
  Word(h, c, kCosmBgColor) = static_cast<int32>(bg);
  return c;
}

// The text record is made outside the object heap and its handle is stored in a 32-bit word, so
// this builds only where pointers have 32 bits. Panel::FreeTexts disposes the record.
int32 AddLabel(OHeap h, int32 owner, Rect bounds, const std::string &text) {
  const int32 l = VI::New(h, "Label");
  VI::AddPart(h, owner, l, kPartLabel);
  kx::PartHdr(h, l)->bounds = bounds;
  TRec te = TNew(&bounds, 0, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), gAppFont, 0, 0xFFFFFF);
  Word(h, l, kLabelText) = reinterpret_cast<int32>(te);
  return l;
}

std::string LabelText(OHeap h, int32 label) {
  TRec te = reinterpret_cast<TRec>(Word(h, label, kLabelText));
  if (!te) return "<none>";
  LStrHandle t = (*te)->text;
  return std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt));
}

// Keeps the order of the parts list. The load test counts on this when it takes part 0 of the
// numeric as its frame and part 1 as its label.
std::vector<int32> PartsOf(OHeap h, int32 obj) {
  std::vector<int32> v;
  const int32 list = kx::ObjPartsList(h, obj);
  for (int32 i = 0, n = list ? ObjListCount(h, list) : 0; i < n; ++i) v.push_back(ObjListEntry(h, list, i));
  return v;
}

// Reads at a byte offset in a finished script, whose words are big-endian whatever the host's
// order is.
int32 ScriptWord(UHandle s, int32 at) { return kx::LoadBE<int32>(*s + at); }

// The hooks and the failure log are shared by the whole program, so each test starts with both
// cleared and leaves the hooks empty. Scripts put in scripts_ are disposed in TearDown, even when
// an ASSERT ends the test early.
class SaveScripts : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    auto &h = SaveScriptNeighbourHooks();
    h = {};
    // The hook reads gTitle when it is called, so one test can build several scripts under
    // different titles.
    h.getTitle = [](OHeap, PStr t) {
      // A length byte followed by the characters. The length has to fit one byte, so a test title
      // can have at most 255 characters.
      t[0] = uInt8(gTitle.size());
      std::memcpy(t + 1, gTitle.data(), gTitle.size());
    };
    h.panelWord = [] { return gPanelWord; };
  }
  void TearDown() override {
    SaveScriptNeighbourHooks() = {};
    for (UHandle s : scripts_) AZDisposeHandle(s);
  }
  // A failed build is reported here but does not stop the test, so callers check the result for
  // null before reading it.
  UHandle Build(Panel &p) {
    UHandle s = nullptr;
    EXPECT_EQ(BuildSaveScript(p.vi.fp, &s), 0);
    if (s) scripts_.push_back(s);
    return s;
  }
  std::vector<UHandle> scripts_;
};

TEST_F(SaveScripts, TheCountFollowsTheTitleOnAWordBoundary) {
  struct Case {
    std::string title;
    int32 countAt;
  };
  // The title's length byte is at 32 and its text starts at 33; the count takes the next multiple
  // of four. Length 4 ends at 37 and gives 40, length 7 ends exactly at 40, and length 8 ends at
  // 41 and gives 44.
  for (const Case &c : std::vector<Case>{{"", 36}, {"abcd", 40}, {"abcde", 40}, {"abcdefg", 40}, {"abcdefgh", 44}}) {
    SCOPED_TRACE(c.title);
    gTitle = c.title;
    EXPECT_EQ(ScriptCountOffset(int32(c.title.size())), c.countAt);
    Panel p;
    UHandle s = Build(p);
    ASSERT_NE(s, nullptr);
    // An empty panel: count 0, an empty order list, then the control table
    // with every slot empty.
    EXPECT_EQ(AZGetHandleSize(s), c.countAt + 4 + 4 + 4 * 56);
    EXPECT_EQ(ScriptWord(s, 0), 1);
    EXPECT_EQ(ScriptWord(s, kScriptKindAt), 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(*s + 33), (*s)[32]), c.title);
    EXPECT_EQ(ScriptWord(s, c.countAt), 0);
    EXPECT_EQ(ScriptWord(s, c.countAt + 4), 0);
    // The table is its slot count followed by that many words, 56 words or 224 bytes together.
    // With an empty title the whole script is 36 + 4 + 4 + 224 = 268 bytes.
    EXPECT_EQ(ScriptWord(s, c.countAt + 8), 55);
    for (int32 slot = 1; slot <= 55; ++slot) EXPECT_EQ(ScriptWord(s, c.countAt + 8 + 4 * slot), -1);
  }
}

TEST_F(SaveScripts, RecordsRoundTheirDataToFourBytes) {
  // Eight bytes of record header plus the data rounded up: 5 bytes become 8 and give 16, 61 become
  // 64 and give 72.
  for (auto [data, record] : std::vector<std::pair<int32, int32>>{{0, 8}, {1, 12}, {4, 12}, {5, 16}, {36, 44}, {61, 72}})
    EXPECT_EQ(ScriptRecordSize(data), record) << data;
  // A size word, the name with its length byte rounded up to four, and a record count word. Length
  // 3 fills one word and gives 4 + 4 + 4 = 12; length 4 needs five bytes, so two words, and gives
  // 16.
  for (auto [name, header] : std::vector<std::pair<int32, int32>>{{0, 12}, {3, 12}, {4, 16}, {7, 16}, {8, 20}})
    EXPECT_EQ(ScriptEntryHeaderSize(name), header) << name;
  // A label whose text is 5 bytes: 65 bytes of data in a record of 76.
  gTitle = "p";
  Panel p;
  const int32 deco = AddCosmetic(p.vi.fp, 0, 0, R(0, 0, 10, 10), 0, 0);
  p.AddElement(deco);
  const int32 ctl = p.vi.Control("Boolean", 0);
  AddLabel(p.vi.fp, ctl, R(0, 0, 12, 40), "Hello");
  p.AddElement(ctl);
  UHandle s = Build(p);
  ASSERT_NE(s, nullptr);
  // Entries are written from the last element: the Boolean first.
  const int32 entry = ScriptCountOffset(1) + 4;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(*s + entry + 5), (*s)[entry + 4]), "Boolean");
  // For the seven letters of "Boolean" the header is 16 bytes, and its last word, at entry + 12,
  // holds the record count.
  const int32 header = ScriptEntryHeaderSize(7);
  EXPECT_EQ(ScriptWord(s, entry + header - 4), 2);  // DDOD and the label's Labl
  const int32 ddod = entry + header;
  EXPECT_EQ(kx::LoadBE<int32>(*s + ddod + 4), kScrDDOD);
  // Record header, the fixed part of DDOD, and 8 bytes for the control's one part, the label.
  EXPECT_EQ(ScriptWord(s, ddod), 8 + 12 + 8);
  const int32 labl = ddod + 28;
  EXPECT_EQ(kx::LoadBE<int32>(*s + labl + 4), kScrLabl);
  // The text's length is at 56 of the data and its characters start at 60, so 65 bytes are padded
  // to 68 and the header makes 76.
  EXPECT_EQ(ScriptWord(s, labl), 76);
  EXPECT_EQ(ScriptWord(s, labl + 8 + 56), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(*s + labl + 8 + 60), 5), "Hello");
  // An entry's size word counts its own header as well: 16 + 28 + 76 = 120.
  EXPECT_EQ(ScriptWord(s, entry), header + 28 + 76);
}

TEST_F(SaveScripts, RecordConvertersSwapTheirFieldsAndRefuseCountsPastTheEnd) {
  // DDOD with two parts: every word big-endian after the conversion.
  Bytes d(28);
  // Four different bytes, so a word left unswapped or swapped by halves cannot pass.
  const int32 flags = 0x01020304, cls0 = 9, cls1 = 10;
  const int16 words[4] = {1, 2, 3, 2};
  // The fixed part is a word and four 16-bit values, the last of which, at offset 10, is the
  // number of parts. Each part adds 8 bytes starting with its class, so two parts make 12 + 16 =
  // 28.
  std::memcpy(d.data(), &flags, 4);
  std::memcpy(d.data() + 4, words, 8);
  std::memcpy(d.data() + 12, &cls0, 4);
  std::memcpy(d.data() + 20, &cls1, 4);
  // The last argument is the direction: 1 goes from native to standard order, 0 goes back.
  ASSERT_EQ(ScriptRecordStandardize(kScrDDOD, d.data(), 28, 1), 0);
  EXPECT_EQ(kx::LoadBE<int32>(d.data()), flags);
  EXPECT_EQ(kx::LoadBE<int16>(d.data() + 10), 2);
  EXPECT_EQ(kx::LoadBE<int32>(d.data() + 20), cls1);
  ASSERT_EQ(ScriptRecordStandardize(kScrDDOD, d.data(), 28, 0), 0);
  EXPECT_EQ(std::memcmp(d.data() + 12, &cls0, 4), 0);

  struct Case {
    const char *what;
    int32 type;
    Bytes bytes;  // standard order
  };
  // Takes the bytes by value and returns the changed copy, which lets a case be written in one
  // expression. The offset must lie within the buffer.
  auto be32 = [](Bytes b, int32 at, int32 v) {
    kx::StoreBE<int32>(b.data() + at, v);
    return b;
  };
  auto be16 = [](Bytes b, int32 at, int16 v) {
    kx::StoreBE<int16>(b.data() + at, v);
    return b;
  };
  // Most of these sit just past a limit. A DDOD of 20 bytes has room for one part but claims two,
  // which need 28. A Labl of 64 bytes has four bytes after offset 60 but claims five. Two MLbl
  // strings need at least a length byte each, so 61 bytes are one too few.
  const std::vector<Case> refused = {
      {"DDOD count past the end", kScrDDOD, be16(Bytes(20), 10, 2)},
      {"Tabl rows past the end", kScrTabl, be32(Bytes(72), 32, 2)},
      {"MCos count past the end", kScrMCos, be32(Bytes(40), 28, 2)},
      {"BCos negative count", kScrBCos, be32(Bytes(16), 12, -1)},
      {"Scal short", kScrScal, Bytes(100)},
      {"Labl text past the end", kScrLabl, be32(Bytes(64), 56, 5)},
      {"MLbl string past the end", kScrMLbl, be32(Bytes(61), 56, 2)},
      {"SNUM block past the end", kScrSNUM, be32(Bytes(20), 4, 16)},
      {"Graf entries past the end", kScrGraf, be32(Bytes(48), 20, 1)},
      {"unknown type", kx::FourCC("XXXX"), Bytes(64)},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    // The converter works in place, so it gets a copy and the case keeps the bytes to compare
    // with.
    Bytes b = c.bytes;
    EXPECT_EQ(ScriptRecordStandardize(c.type, b.data(), int32(b.size()), 0), mCorruptErr);
    EXPECT_EQ(b, c.bytes);  // left as it was
  }
  // The same types with room for what they claim: a Labl of 64 bytes holds a text of 4, and an
  // MLbl of 62 holds two empty strings. Each is converted to native order and back and must end up
  // as it began.
  const std::vector<Case> taken = {
      {"Tabl two rows", kScrTabl, be32(Bytes(108), 32, 2)},
      {"Labl text of 4", kScrLabl, be32(Bytes(64), 56, 4)},
      {"MLbl two strings", kScrMLbl, be32(Bytes(62), 56, 2)},
      {"SNUM empty blocks", kScrSNUM, Bytes(20)},
      {"Graf one entry", kScrGraf, be32(Bytes(96), 20, 1)},
      {"RefN", kScrRefN, Bytes(2)},
      {"SLbO", kScrSLbO, Bytes(4)},
      {"SLbl", kScrSLbl, Bytes(8)},
  };
  for (const Case &c : taken) {
    SCOPED_TRACE(c.what);
    Bytes b = c.bytes;
    ASSERT_EQ(ScriptRecordStandardize(c.type, b.data(), int32(b.size()), 0), 0);
    ASSERT_EQ(ScriptRecordStandardize(c.type, b.data(), int32(b.size()), 1), 0);
    EXPECT_EQ(b, c.bytes);
  }
}

TEST_F(SaveScripts, APanelLoadsIntoAnEmptyHeapWithTheSameObjectsInOrder) {
  gTitle = "Dialog";
  Panel p;
  OHeap fp = p.vi.fp;
  // A numeric with a frame and a label, a free decoration, a Boolean with a
  // label, and a multi-label decoration; the control table names the
  // numeric in slot 3 and the Boolean in slot 40.
  int32 numDco = 0, boolDco = 0;
  const TypeID i32 = p.vi.Type("i32");
  // The third argument receives the control's data controller, which is what the control table
  // stores in place of the control itself.
  const int32 num = p.vi.Control("Numeric", i32, &numDco);
  AddCosmetic(fp, num, kPartFrame, R(20, 10, 40, 80), 0x112233, 0x445566);
  AddLabel(fp, num, R(5, 10, 18, 60), "Speed");
  kx::PartHdr(fp, num)->bounds = R(5, 10, 40, 80);
  const int32 deco = AddCosmetic(fp, 0, 0, R(100, 100, 150, 200), 0xABCDEF, 0x123456);
  const int32 boo = p.vi.Control("Boolean", 0, &boolDco);
  AddLabel(fp, boo, R(60, 10, 72, 70), "Stop");
  kx::PartHdr(fp, boo)->bounds = R(60, 10, 72, 70);
  const int32 ml = VI::New(fp, "MultiLabel");
  kx::PartHdr(fp, ml)->bounds = R(200, 0, 220, 100);
  {
    // Four cleared bytes make a string list with a count of zero. The strings carry their length
    // in front; the escape \x03 ends there only because the next letter is not a hex digit.
    auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    CPStrInsert(list, reinterpret_cast<ConstPStr>("\x03one"), 0);
    CPStrInsert(list, reinterpret_cast<ConstPStr>("\x03two"), 1);
    Word(fp, ml, kMLabelBuf) = reinterpret_cast<int32>(list);
  }
  for (int32 e : {num, deco, boo, ml}) p.AddElement(e);
  // 224 bytes are the slot count and 55 slots. As word 0 holds the count, slot n lies at byte 4 *
  // n.
  const int32 table = NewOHeapObj(fp, 224, kClassGenericObject);
  std::memset(*fp + table, 0, 224);
  Word(fp, table, 0) = 55;
  Word(fp, table, 4 * 3) = numDco;
  Word(fp, table, 4 * 40) = boolDco;
  Word(fp, p.top, 68) = table;
  // The window origin: vertical 7, horizontal 9.
  reinterpret_cast<int16 *>(*fp + OHeapRoot(fp) + 84)[0] = 7;
  reinterpret_cast<int16 *>(*fp + OHeapRoot(fp) + 84)[1] = 9;

  UHandle s = Build(p);
  ASSERT_NE(s, nullptr);

  Panel q;
  // Any value but zero would do: the Panel constructor clears the word it ends up in, so finding
  // it there shows the load stored it.
  gPanelWord = 0x5A;
  // Static, so that the hooks below can reach them without a capture. The expected placement is
  // the box around all four elements: top 5 from the numeric, left 0 and bottom 220 from the
  // multi-label, right 200 from the decoration. Less the origin (7, 9) that is (-2, -9, 213, 191).
  static Rect placed;
  static std::string setTitle;
  SaveScriptNeighbourHooks().setTitle = [](OHeap, ConstPStr t) { setTitle.assign(reinterpret_cast<const char *>(t + 1), t[0]); };
  SaveScriptNeighbourHooks().placeWindow = [](OHeap, const Rect *r) { placed = *r; };
  ASSERT_EQ(LoadSaveScript(q.vi.fp, s), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  OHeap g = q.vi.fp;
  EXPECT_EQ(setTitle, "Dialog");
  EXPECT_EQ(Word(g, q.top, 48), 0x5A);

  // Offsets in the two heaps have nothing to do with one another, so the elements are matched by
  // position and compared by class, bounds and parts.
  const std::vector<int32> before = p.ElementList(), after = q.ElementList();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OHeapObjClass(g, after[i]), OHeapObjClass(fp, before[i]));
    EXPECT_EQ(kx::PartHdr(g, after[i])->bounds, kx::PartHdr(fp, before[i])->bounds);
    const auto pa = PartsOf(fp, before[i]), pb = PartsOf(g, after[i]);
    ASSERT_EQ(pb.size(), pa.size());
    for (size_t k = 0; k < pa.size(); ++k) {
      EXPECT_EQ(OHeapObjClass(g, pb[k]), OHeapObjClass(fp, pa[k]));
      EXPECT_EQ(kx::PartHdr(g, pb[k])->bounds, kx::PartHdr(fp, pa[k])->bounds);
      EXPECT_EQ(kx::PartHdr(g, pb[k])->partID, kx::PartHdr(fp, pa[k])->partID);
      // The owner has to be the new element in this heap, not an offset carried over from the old
      // one.
      EXPECT_EQ(kx::PartHdr(g, pb[k])->owner, after[i]);
    }
  }
  // Parts' own settings: the frame's colours and the labels' texts.
  EXPECT_EQ(Word(g, PartsOf(g, after[0])[0], kCosmFgColor), 0x112233);
  EXPECT_EQ(Word(g, PartsOf(g, after[0])[0], kCosmBgColor), 0x445566);
  EXPECT_EQ(LabelText(g, PartsOf(g, after[0])[1]), "Speed");
  EXPECT_EQ(LabelText(g, PartsOf(g, after[2])[0]), "Stop");
  EXPECT_EQ(Word(g, after[1], kCosmFgColor), 0xABCDEF);
  auto mlist = reinterpret_cast<CPStrHandle>(Word(g, after[3], kMLabelBuf));
  ASSERT_NE(mlist, nullptr);
  ASSERT_EQ((*mlist)->cnt, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(CPStrIndex(mlist, 1) + 1), 3), "two");
  // Controls have controllers of their own; decorations belong to the panel.
  const int32 numCtl = kx::PartHdr(g, after[0])->owner, boolCtl = kx::PartHdr(g, after[2])->owner;
  EXPECT_EQ(OHeapObjClass(g, numCtl), kClassFPDataController);
  // The link goes both ways: the control's owner is its controller, and the controller's ddo is
  // the control.
  EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(g, numCtl)->ddo, after[0]);
  EXPECT_EQ(kx::PartHdr(g, after[1])->owner, q.top);
  // The numeric's descriptor was carried through the standard list.
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(g, after[0])->typeDesc;
  ASSERT_NE(id, 0);
  // The type is looked up in the new heap and compared by its code, since its id need not be the
  // one it had in the old heap.
  EXPECT_EQ(TDCode(TMGetTypeDesc(g, id)), kTDI32);
  // The control table names the same elements.
  const int32 t = Word(g, q.top, 68);
  ASSERT_NE(t, 0);
  EXPECT_EQ(Word(g, t, 0), 55);
  EXPECT_EQ(Word(g, t, 4 * 3), numCtl);
  EXPECT_EQ(Word(g, t, 4 * 40), boolCtl);
  // A slot holding -1 in the script becomes 0 in the loaded table.
  EXPECT_EQ(Word(g, t, 4 * 4), 0);
  // The window: the panel's bounds less the origin (vertical 7, horizontal 9).
  EXPECT_EQ(placed, R(int16(5 - 0x7), int16(0 - 0x9), int16(220 - 0x7), int16(200 - 0x9)));
}

// A stored script written by hand: entries of (class name, records).
struct Rec {
  int32 type;
  Bytes data;  // native order; converted when the script is made
};
// Puts the script together in native order, except that record types and record data are already
// stored in standard order, and then converts the container as a whole. An empty tail gives a
// control table with 55 empty slots; any other tail takes the table's place and is given in native
// order. The caller disposes the handle.
UHandle MakeScript(const std::vector<std::pair<std::string, std::vector<Rec>>> &entries, Bytes tail = {}) {
  Bytes s(ScriptCountOffset(0) + 4);
  auto put = [&](int32 v) {
    const size_t at = s.size();
    s.resize(at + 4);
    std::memcpy(s.data() + at, &v, 4);
  };
  std::memcpy(s.data(), &kScriptVersion, 4);
  std::memcpy(s.data() + kScriptKindAt, &kScriptKind, 4);
  const int32 n = int32(entries.size());
  std::memcpy(s.data() + ScriptCountOffset(0), &n, 4);
  for (const auto &[name, records] : entries) {
    // An index rather than a pointer, because the vector may move each time it grows.
    const size_t start = s.size();
    s.resize(start + ScriptEntryHeaderSize(int32(name.size())));
    s[start + 4] = uInt8(name.size());
    std::memcpy(s.data() + start + 5, name.data(), name.size());
    const int32 count = int32(records.size());
    // The header has just been appended, so its last word is also the last word of the script so
    // far.
    std::memcpy(s.data() + s.size() - 4, &count, 4);
    for (const Rec &r : records) {
      // The size word includes the padding, while the converter below is given the unpadded length
      // of the data.
      const int32 size = ScriptRecordSize(int32(r.data.size()));
      const size_t at = s.size();
      s.resize(at + size);
      std::memcpy(s.data() + at, &size, 4);
      kx::StoreBE<int32>(s.data() + at + 4, r.type);
      std::memcpy(s.data() + at + 8, r.data.data(), r.data.size());
      EXPECT_EQ(ScriptRecordStandardize(r.type, s.data() + at + 8, int32(r.data.size()), 1), 0);
    }
    // The entry's size is known only once its records are in, so it is filled in last.
    const int32 size = int32(s.size() - start);
    std::memcpy(s.data() + start, &size, 4);
  }
  // The order list: its length, then the entries in the order they were written.
  put(n);
  for (int32 i = 0; i < n; ++i) put(i);
  if (tail.empty()) {
    put(55);
    for (int32 i = 0; i < 55; ++i) put(-1);
  } else {
    s.insert(s.end(), tail.begin(), tail.end());
  }
  UHandle h = AZNewHandle(int32(s.size()));
  std::memcpy(*h, s.data(), s.size());
  EXPECT_EQ(SaveScriptStandardize(h, 1), 0);
  return h;
}

// Only the number of parts and their classes can be chosen; flags and the other fixed values stay
// zero. DDOD(1, c) is 20 bytes long.
Bytes DDOD(int16 parts = 0, int32 partClass = 0) {
  Bytes d(12 + 8 * parts);
  std::memcpy(d.data() + 10, &parts, 2);
  for (int16 i = 0; i < parts; ++i) {
    std::memcpy(d.data() + 12 + 8 * i, &partClass, 4);
    // Both bytes of this 16-bit value are 0xFF, so it reads as -1 in either byte order.
    d[16 + 8 * i] = d[17 + 8 * i] = 0xFF;
  }
  return d;
}
Bytes Cosm(Rect bounds) {
  Bytes d(36);
  std::memcpy(d.data() + 12, &bounds, 8);
  return d;
}
// Everything after the index stays zero, which leaves the record's blocks empty.
Bytes SNUM(int16 index) {
  Bytes d(20);
  std::memcpy(d.data(), &index, 2);
  return d;
}

TEST_F(SaveScripts, OlderClassNamesOfStoredScriptsBuildTheirClasses) {
  struct Case {
    const char *name;
    int32 cls;
    std::vector<Rec> records;
  };
  // The first case also shows the order the loader expects: DDOD, then the control's own SNUM,
  // then the Cosm record of its one part.
  const std::vector<Case> cases = {
      {"StdKnobDisp", kClassKnob, {{kScrDDOD, DDOD(1, kClassCosmetic)}, {kScrSNUM, SNUM(0)}, {kScrCosm, Cosm(R(1, 2, 30, 40))}}},
      {"StdBoolDisp", kClassBoolean, {{kScrDDOD, DDOD()}}},
      {"StandardList", kClassListbox, {{kScrDDOD, DDOD()}, {kScrSLBX, Bytes(8)}}},
      {"StdRampDisp", kClassColorRamp, {{kScrDDOD, DDOD()}, {kScrSNUM, SNUM(0)}}},
      {"Knob", kClassKnob, {{kScrDDOD, DDOD()}, {kScrSNUM, SNUM(0)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    UHandle s = MakeScript({{c.name, c.records}});
    scripts_.push_back(s);
    ASSERT_EQ(LoadSaveScript(p.vi.fp, s), 0);
    const auto elements = p.ElementList();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(OHeapObjClass(p.vi.fp, elements[0]), c.cls);
    EXPECT_EQ(OHeapObjClass(p.vi.fp, kx::PartHdr(p.vi.fp, elements[0])->owner), kClassFPDataController);
  }
  // Names are looked up with their length in front, 0x0b being the 11 letters of StdKnobDisp. An
  // unknown name gives -1.
  EXPECT_EQ(ScriptClassIndex(reinterpret_cast<ConstPStr>("\x0bStdKnobDisp")), kClassKnob);
  EXPECT_EQ(ScriptClassIndex(reinterpret_cast<ConstPStr>("\x07Numeric")), kClassNumeric);
  EXPECT_EQ(ScriptClassIndex(reinterpret_cast<ConstPStr>("\x07NoClass")), -1);
}

TEST_F(SaveScripts, StoredScriptsThatDoNotHoldTogetherFailTheLoad) {
  auto words = [](std::vector<int32> w) {
    Bytes b(4 * w.size());
    std::memcpy(b.data(), w.data(), b.size());
    return b;
  };
  // A complete table: the slot count in word 0 and 55 slots. The script has a single entry, so 0
  // is the only index a filled slot may hold and the 1 in slot 5 is out of range.
  std::vector<int32> outOfRange(56, -1);
  outOfRange[0] = 55;
  outOfRange[5] = 1;  // one element only
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::vector<Rec>>> entries;
    Bytes tail;
  };
  const std::vector<Case> cases = {
      {"record of another type", {{"Boolean", {{kScrCosm, Cosm(R(0, 0, 1, 1))}}}}, {}},
      {"record missing", {{"Boolean", {}}}, {}},
      {"unknown class", {{"NoSuchClass", {{kScrDDOD, DDOD()}}}}, {}},
      {"the panel's own class", {{"Front Panel", {{kScrDDOD, DDOD()}}}}, {}},
      {"part of a class without records", {{"Boolean", {{kScrDDOD, DDOD(1, kClassFunction)}}}}, {}},
      {"control table word", {{"Boolean", {{kScrDDOD, DDOD()}}}}, words({7})},
      {"control table short", {{"Boolean", {{kScrDDOD, DDOD()}}}}, words({55, -1, -1})},
      {"control index out of range", {{"Boolean", {{kScrDDOD, DDOD()}}}}, words(outOfRange)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kx::ClearRaisedFailures();
    Panel p;
    UHandle s = nullptr;
    // The branch is chosen by the start of the description, so a new case with a malformed table
    // has to begin with these words. "control index out of range" does not, as its table has the
    // right shape and passes through the converter.
    if (std::string(c.what).rfind("control table", 0) == 0) {
      // Not a well-formed container: made by hand without the converter.
      s = MakeScript(c.entries, words({0}));
      // The script was made with a table of one word, zero slots. That last word is now replaced
      // by the case's tail: {7} leaves the size as it is, and {55, -1, -1} adds 8 bytes and
      // supplies two of the 55 slots.
      const int32 size = AZGetHandleSize(s);
      ASSERT_EQ(AZSetHandleSize(s, size - 4 + int32(c.tail.size())), 0);
      for (size_t i = 0; i < c.tail.size(); i += 4)
        kx::StoreBE<int32>(*s + size - 4 + i, *reinterpret_cast<const int32 *>(c.tail.data() + i));
    } else {
      s = MakeScript(c.entries, c.tail);
    }
    scripts_.push_back(s);
    EXPECT_EQ(LoadSaveScript(p.vi.fp, s), mCorruptErr);
    // A damaged script has to come back as an error code alone, without raising an assertion, and
    // with no element left in the panel.
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
    EXPECT_TRUE(p.ElementList().empty());
  }
  // A script cut short anywhere is refused before anything is made.
  UHandle whole = MakeScript({{"Boolean", {{kScrDDOD, DDOD(1, kClassCosmetic)}, {kScrCosm, Cosm(R(0, 0, 1, 1))}}}});
  scripts_.push_back(whole);
  const int32 size = AZGetHandleSize(whole);
  // The whole script is 360 bytes: 40 up to the first entry, 88 for the entry, 8 for the order
  // list and 224 for the table. The cuts run from 0 to 135, so each falls before the table; steps
  // of 3 land both on word boundaries and inside words.
  for (int32 cut = 0; cut < size - 4 * 56; cut += 3) {
    // A new panel for each cut, so that nothing made by one load can be mistaken for the work of
    // another.
    Panel p;
    UHandle s = AZNewHandle(cut);
    std::memcpy(*s, *whole, size_t(cut));
    scripts_.push_back(s);
    EXPECT_EQ(LoadSaveScript(p.vi.fp, s), mCorruptErr) << cut;
    EXPECT_TRUE(p.ElementList().empty());
  }
}

// ---- Records of the main resource file ----

TEST_F(SaveScripts, RecordsAreFetchedFromTheMainResourceFileByTypeAndIdAndReleased) {
  // Runs once per process, and uses the resource chain as it is if something has opened it
  // already.
  static const bool opened = [] {
    if (MainResChain()) return true;
    if (InitResourceManager() != 0) return false;
    std::ifstream in(KX_MAIN_RSC, std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    UHandle image = AZNewHandle(int32(bytes.size()));
    std::memcpy(*image, bytes.data(), bytes.size());
    return OpenEngineResImage(image) == 0;
  }();
  ASSERT_TRUE(opened);
  // The blank is part of the four-character type.
  const int32 kSTR = kx::FourCC("STR ");
  // What the resource itself holds.
  UHandle res = nullptr;
  ASSERT_EQ(RGet(MainResChain(), kSTR, 1100, &res), 0);
  // Copied out before RRelease, because the comparisons below come after the resource has been
  // given back.
  const std::vector<uInt8> want(*res, *res + AZGetHandleSize(res));
  RRelease(res);
  ASSERT_GT(want.size(), 1u);
  // Two fetches are two copies of their own, each released on its own.
  UPtr a = ScriptGetRsrc(kSTR, 1100), b = ScriptGetRsrc(kSTR, 1100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_EQ(ScriptRsrcSize(a), int32(want.size()));
  EXPECT_EQ(std::vector<uInt8>(a, a + want.size()), want);
  ScriptReleaseRsrc(a);
  // A released copy reports size 0, while b must still match the resource byte for byte.
  EXPECT_EQ(ScriptRsrcSize(a), 0) << "released";
  EXPECT_EQ(std::vector<uInt8>(b, b + want.size()), want) << "the other copy stays";
  ScriptReleaseRsrc(b);
  EXPECT_EQ(ScriptRsrcSize(b), 0);
  ScriptReleaseRsrc(nullptr);
  // A resource the file lacks, the next record outside a load, and id 0.
  EXPECT_EQ(ScriptGetRsrc(kSTR, 32000), nullptr);
  EXPECT_EQ(ScriptGetRsrc(kScrCosm, -1), nullptr);
  // Covers the null release and both failed fetches above: these return quietly, whereas id 0
  // below also gives null but raises one assertion.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  EXPECT_EQ(ScriptGetRsrc(kSTR, 0), nullptr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

}  // namespace
