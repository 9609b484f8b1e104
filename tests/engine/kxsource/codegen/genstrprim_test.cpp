// The inline text primitives generated and run: String Subset, Split String,
// the element of a text array and the selection of a text, over handles,
// null handles and views, with offsets and lengths outside the text, and
// with bytes past a text's count that must never be read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "genprimtest.h"
#include "kxdata.h"
#include "kxgenprims.h"
#include "mgdate.h"
#include "rtroutines.h"

namespace {

using primtest::Image;
using primtest::NewStr;
using primtest::StrOf;

// The two install calls come before PrimInitTable, which has to return 0. ASSERT_EQ returns from
// the enclosing function on failure, so this function must stay void.
void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

// Shared helpers for the tests. The offsets in at_ describe the node made last, so an image has to
// be filled and read before the next Prim call, or the offsets copied first.
class StrPrims : public primtest::PrimNodes {
 protected:
  // The node's code, checked to have been made.
  std::unique_ptr<cgtest::Proc> Code(int32 node) {
    // EXPECT rather than ASSERT, because the function returns a value. A node with errors is
    // reported in hex and still handed back to the caller.
    auto p = Made(node);
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  // A text handle whose block goes on past its count with `after`.
  static LStrHandle WithTail(const std::string &s, const std::string &after) {
    // The block is allocated for both parts and only the count is lowered: "hello" with "XYZ"
    // gives 8 bytes and a count of 5. Code that trusts anything but the count shows the tail in
    // its result.
    LStrHandle h = NewStr(s + after);
    (*h)->cnt = int32(s.size());
    return h;
  }
  static void Free(UHandle h) {
    if (h) DSDisposeHandle(h);
  }
  // The pointer is followed only for a positive length, so an empty view may carry any address.
  // The view owns no bytes, so the text behind it must still be allocated here.
  static std::string ViewText(Image &m, int32 at) {
    const SubString v = m.Get<SubString>(at);
    return v.len > 0 ? std::string(reinterpret_cast<const char *>(v.ptr), size_t(v.len)) : std::string();
  }
};

// Each case runs twice on the same input values, once with a text handle as output and once with a
// view, and both must give the same characters.
TEST_F(StrPrims, SubsetKeepsWithinTheText) {
  struct Case {
    const char *text;  // null: no handle
    bool offWired, lenWired;
    int32 off, len;
    const char *want;
  };
  // An offset of -3 counts as 0 and does not shorten the length, so length 2 still gives "he". An
  // offset at or past the end and a negative length give an empty text, and a length of 100 stops
  // at the count.
  const std::vector<Case> cases = {
      {"hello", true, true, 1, 3, "ell"},  {"hello", true, false, 2, 0, "llo"}, {"hello", true, true, 9, 2, ""},
      {"hello", true, true, 5, 1, ""},     {"hello", true, true, -3, 2, "he"},  {"hello", true, true, 1, -2, ""},
      {"hello", false, false, 0, 0, "hello"}, {"hello", false, true, 0, 100, "hello"}, {nullptr, true, true, 0, 3, ""},
      {"", true, true, 0, 0, ""},
  };
  for (const Case &c : cases) {
    // Output and text are wired in every case, offset and length by choice. Wiring is an argument
    // of Prim, so each case needs a node of its own.
    std::vector<int32> wired = {0, 1};
    if (c.offWired) wired.push_back(2);
    if (c.lenWired) wired.push_back(3);
    const int32 node = Prim("$SUB", {"s", "s", "i32", "i32"}, wired);
    auto p = Code(node);
    // A tail past the count that a read beyond the text would take.
    for (bool viewOut : {false, true}) {
      Image m;
      MapInto(m);
      LStrHandle in = c.text ? WithTail(c.text, "XYZ") : nullptr;
      m.Put(at_[1], in);
      m.Put(at_[2], c.off);
      // Stored even when the terminal is unwired. The case with offset 2 has a length of 0 here
      // and still expects "llo", so an unwired length must mean the rest of the text, not the
      // value in the image.
      m.Put(at_[3], c.len);
      if (!viewOut) {
        p->Run(m.ptr());
        EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), c.want) << (c.text ? c.text : "null") << " " << c.off << " " << c.len;
        Free(m.Get<UHandle>(at_[0]));
      } else {
        // This call replaces the offsets in at_, so m is not touched again in this branch and the
        // inputs are stored anew in vm.
        const int32 vnode = Prim("$SUB", {"sv", "s", "i32", "i32"}, wired);
        auto v = Code(vnode);
        Image vm;
        MapInto(vm);
        vm.Put(at_[1], in);
        vm.Put(at_[2], c.off);
        vm.Put(at_[3], c.len);
        v->Run(vm.ptr());
        EXPECT_EQ(ViewText(vm, at_[0]), c.want) << "view " << (c.text ? c.text : "null") << " " << c.off;
        // Checked for every case, so an empty result and one from a null handle must carry this
        // kind too.
        EXPECT_EQ(vm.Get<SubString>(at_[0]).kind, 1);
      }
      // Freed only after the result has been compared, since a view holds just a pointer and a
      // length.
      Free(reinterpret_cast<UHandle>(in));
    }
  }
}

// The same cases run with handle outputs and with view outputs; the searched text is a handle in
// both.
TEST_F(StrPrims, SplitTestsTheCountBeforeEachByte) {
  struct Case {
    const char *text, *search;  // null: no handle
    int32 off;
    const char *before, *rest;
    int32 at;
  };
  // The search starts at the offset, but the first part starts at the text's beginning: from
  // offset 2 the comma at 3 is found, giving "a,b" and ",c". The search text is a set of
  // characters, so ",x" stops at a comma. Without a match the whole text is the first part and the
  // position is -1.
  const std::vector<Case> cases = {
      {"a,b,c", ",", 0, "a", ",b,c", 1},   {"a,b,c", ",", 2, "a,b", ",c", 3}, {"a,b,c", ",x", -4, "a", ",b,c", 1},
      {"a,b,c", "", 0, "a,b,c", "", -1},   {"a,b,c", nullptr, 1, "a,b,c", "", -1},
      {"a,b,c", "x", 0, "a,b,c", "", -1},  {"a,b,c", ",", 5, "a,b,c", "", -1}, {"a,b,c", ",", 99, "a,b,c", "", -1},
      {nullptr, ",", 0, "", "", -1},       {"", ",", 0, "", "", -1},
  };
  for (const char *view : {"s", "sv"}) {
    const int32 node = Prim("$SPL", {view, view, "i32", "s", "s", "i32"}, {0, 1, 2, 3, 4, 5});
    auto p = Code(node);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << view << " " << (c.text ? c.text : "null") << " / "
                                      << (c.search ? c.search : "null") << " @" << c.off);
      Image m;
      MapInto(m);
      // The byte past the count is the character searched for.
      LStrHandle text = c.text ? WithTail(c.text, ",") : nullptr, search = c.search ? NewStr(c.search) : nullptr;
      m.Put(at_[3], text);
      m.Put(at_[4], search);
      m.Put(at_[5], c.off);
      p->Run(m.ptr());
      // With offset 5 the planted comma sits exactly at index 5, so a byte read before the count
      // is tested would give 5 here instead of -1.
      EXPECT_EQ(m.Get<int32_t>(at_[2]), c.at);
      // Handle outputs belong to the test and are freed; views own nothing and are only read,
      // before the input is freed below.
      if (std::string(view) == "s") {
        EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), c.before);
        EXPECT_EQ(StrOf(m.Get<UHandle>(at_[1])), c.rest);
        Free(m.Get<UHandle>(at_[0]));
        Free(m.Get<UHandle>(at_[1]));
      } else {
        EXPECT_EQ(ViewText(m, at_[0]), c.before);
        EXPECT_EQ(ViewText(m, at_[1]), c.rest);
      }
      Free(reinterpret_cast<UHandle>(text));
      Free(reinterpret_cast<UHandle>(search));
    }
  }
}

TEST_F(StrPrims, SplitOfATextViewReadsOnlyTheView) {
  // The offset, terminal 5, is left unwired, so the search has to begin at the start of the view.
  const int32 node = Prim("$SPL", {"s", "s", "i32", "sv", "s", "i32"}, {0, 1, 2, 3, 4});
  auto p = Code(node);
  const char bytes[] = "abc;def";
  Image m;
  MapInto(m);
  m.Put(at_[3], SubString{reinterpret_cast<const uInt8 *>(bytes), 3, 1});  // "abc", then ';'
  LStrHandle search = NewStr(";");
  m.Put(at_[4], search);
  p->Run(m.ptr());
  EXPECT_EQ(m.Get<int32_t>(at_[2]), -1);
  EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), "abc");
  // An empty view with a pointer that must not be read.
  Image e;
  MapInto(e);
  // Address 16 is no readable memory, so a single byte fetched before the length test would fault.
  e.Put(at_[3], SubString{reinterpret_cast<const uInt8 *>(16), 0, 1});
  e.Put(at_[4], search);
  p->Run(e.ptr());
  EXPECT_EQ(e.Get<int32_t>(at_[2]), -1);
  EXPECT_EQ(StrOf(e.Get<UHandle>(at_[0])), "");
  // The comma operator keeps both calls inside the loop, so both outputs of both runs are freed.
  // The search text served both runs and is freed once, after them.
  for (Image *i : {&m, &e}) Free(i->Get<UHandle>(at_[0])), Free(i->Get<UHandle>(at_[1]));
  Free(reinterpret_cast<UHandle>(search));
}

// Index 2 is in range but holds a null handle, while 3 is the first index past the end. Both must
// give an empty text, as must negative indexes down to INT32_MIN.
TEST_F(StrPrims, IndexedTextOutOfRangeGivesNothing) {
  const int32 node = Prim("IDXC", {"s", "[1]s", "i32"}, {0, 1, 2});
  auto p = Code(node);
  LStrHandle x = NewStr("x"), yz = NewStr("yz");
  const std::vector<LStrHandle> elems = {x, yz, nullptr};
  UHandle arr = primtest::NewArray<LStrHandle>(elems);
  struct Case {
    int32 index;
    const char *want;
  };
  for (const Case &c : std::vector<Case>{{0, "x"}, {1, "yz"}, {2, ""}, {3, ""}, {-1, ""}, {INT32_MIN, ""}}) {
    Image m;
    MapInto(m);
    m.Put(at_[1], arr);
    m.Put(at_[2], c.index);
    p->Run(m.ptr());
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), c.want) << c.index;
    // The result is freed while the array still holds its element, and "x" is fetched again
    // through the view below. The output therefore has to be a block of its own, not the element's
    // handle.
    Free(m.Get<UHandle>(at_[0]));
  }
  // A null array; a view of every second element.
  Image m;
  MapInto(m);
  // Index 0 would be valid in any array with elements, so the empty result comes from the null
  // array alone.
  m.Put(at_[2], 0);
  p->Run(m.ptr());
  EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), "");
  Free(m.Get<UHandle>(at_[0]));
  const int32 vnode = Prim("IDXC", {"s", "view:[1]s", "i32"}, {0, 1, 2});
  auto v = Code(vnode);
  // Laid out as the generated code reads a view terminal: pointer, count, stride. The order and
  // sizes of these fields must not change.
  struct View {
    const void *ptr;
    int32 count, stride;
  };
  // Points straight into the array's block, so arr must not be resized or freed while the views
  // are in use.
  const LStrHandle *first = reinterpret_cast<const LStrHandle *>(*arr + primtest::FirstOf<LStrHandle>());
  for (int32 i : {0, 1, 2}) {
    Image vm;
    MapInto(vm);
    // The stride is in bytes: with 4-byte handles, 8 skips one element, so the view holds "x" and
    // the null handle. Index 1 would give "yz" if the stride were ignored, and index 2 lies past
    // the count although the array itself has three elements.
    vm.Put(at_[1], View{first, 2, 8});
    vm.Put(at_[2], i);
    v->Run(vm.ptr());
    EXPECT_EQ(StrOf(vm.Get<UHandle>(at_[0])), i == 0 ? "x" : "") << i;
    Free(vm.Get<UHandle>(at_[0]));
  }
  // Disposing of the array releases only its own block, so the element texts are freed separately.
  Free(arr);
  Free(reinterpret_cast<UHandle>(x));
  Free(reinterpret_cast<UHandle>(yz));
}

TEST_F(StrPrims, SelectedTextAndEmptyTextsMakeNoCopy) {
  const int32 node = Prim("SELC", {"s", "b", "s", "s"}, {0, 1, 2, 3});
  auto p = Code(node);
  LStrHandle t = NewStr("true text"), f = NewStr("no");
  // The selector is a whole byte, and 7 checks that any nonzero value selects the first text, not
  // just 1.
  for (uint8_t s : {uint8_t(0), uint8_t(1), uint8_t(7)}) {
    Image m;
    MapInto(m);
    m.Put(at_[1], s);
    m.Put(at_[2], t);
    m.Put(at_[3], f);
    p->Run(m.ptr());
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), s ? "true text" : "no");
    // Both inputs are used again in the next round, so the output must not be one of their
    // handles.
    Free(m.Get<UHandle>(at_[0]));
  }
  // Two empty texts (a null one among them): a text of length 0, and an
  // output that already holds that length keeps its block.
  Image m;
  MapInto(m);
  m.Put(at_[1], uint8_t(0));
  m.Put<LStrHandle>(at_[3], nullptr);
  LStrHandle out = NewStr("");
  // The output terminal starts with a handle already in it, which the equal-length case must leave
  // in place.
  m.Put(at_[0], out);
  p->Run(m.ptr());
  EXPECT_EQ(m.Get<LStrHandle>(at_[0]), out);
  EXPECT_EQ((*out)->cnt, 0);
  // The output terminal holds this same handle, so it is freed once, through out.
  Free(reinterpret_cast<UHandle>(out));
  Free(reinterpret_cast<UHandle>(t));
  Free(reinterpret_cast<UHandle>(f));
}

TEST_F(StrPrims, RunTimeTextFamiliesAgreeWithTheirRoutines) {
  auto text = [](const std::string &v) { return NewStr(v); };
  auto str = [](LStrHandle h) { return StrOf(reinterpret_cast<UHandle>(h)); };
  // Format Into Text: the initial text, then the number.
  const int32 fmt = Prim("FMTC", {"s", "s", "s", "f64"}, {0, 1, 2, 3});
  auto f = Code(fmt);
  {
    Image m;
    MapInto(m);
    LStrHandle format = text("%.2f"), initial = text("x=");
    m.Put(at_[1], format), m.Put(at_[2], initial), m.Put(at_[3], 3.14159);
    f->Run(m.ptr());
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), "x=3.14");
    for (UHandle h : {m.Get<UHandle>(at_[0]), reinterpret_cast<UHandle>(format), reinterpret_cast<UHandle>(initial)})
      Free(h);
  }
  // Pick Line.
  const int32 line = Prim("LINC", {"s", "s", "i32"}, {0, 1, 2});
  auto l = Code(line);
  for (auto [index, want] : std::vector<std::pair<int32_t, std::string>>{{0, "a"}, {1, "b"}, {2, "c"}, {3, ""}, {-1, ""}}) {
    Image m;
    MapInto(m);
    LStrHandle lines = text("a\nb\r\nc");
    m.Put(at_[1], lines), m.Put(at_[2], index);
    l->Run(m.ptr());
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), want) << index;
    Free(m.Get<UHandle>(at_[0])), Free(reinterpret_cast<UHandle>(lines));
  }
  // Format Date/Time String against the routine.
  const int32 date = Prim("FDTS", {"s", "s", "u32"}, {0, 1, 2});
  auto d = Code(date);
  {
    Image m;
    MapInto(m);
    LStrHandle format = text("%Y-%m-%d %H:%M"), want = text("");
    // The value is above INT32_MAX, so code that treated the seconds as signed would see a
    // negative time.
    m.Put(at_[1], format), m.Put(at_[2], 3000000000u);
    d->Run(m.ptr());
    // The expected text comes from the routine itself, called with the same format and time,
    // rather than from a literal.
    ASSERT_EQ(FormatDateTimeString(format, 3000000000u, want), 0);
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), str(want));
    for (UHandle h : {m.Get<UHandle>(at_[0]), reinterpret_cast<UHandle>(format), reinterpret_cast<UHandle>(want)})
      Free(h);
  }
  // Match Pattern: before, match, after, the offset past.
  const int32 match = Prim("MATC", {"s", "s", "s", "i32", "s", "s", "i32"}, {0, 1, 2, 3, 4, 5, 6});
  auto mp = Code(match);
  // Offsets count from the start of the subject: in "abab" from offset 2 the match is at 3, so the
  // part before is "aba" and the offset past is 4. Without a match the whole subject is the part
  // before and the offset is -1.
  for (auto [subject, regex, offset, before, matched, after, past] :
       std::vector<std::tuple<std::string, std::string, int32_t, std::string, std::string, std::string, int32_t>>{
           {"aabbbc", "b+", 0, "aa", "bbb", "c", 5}, {"abc", "x", 0, "abc", "", "", -1}, {"abab", "b", 2, "aba", "b", "", 4}}) {
    Image m;
    MapInto(m);
    LStrHandle s = text(subject), r = text(regex);
    m.Put(at_[4], s), m.Put(at_[5], r), m.Put(at_[6], offset);
    // Twice: the second run compiles into the block the first one kept.
    mp->Run(m.ptr());
    // The outputs are freed and set to null between the runs, or the second run would find
    // dangling handles in its output terminals.
    for (int32 k : {0, 1, 2}) Free(m.Get<UHandle>(at_[size_t(k)])), m.Put<UHandle>(at_[size_t(k)], nullptr);
    mp->Run(m.ptr());
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), before) << subject << " " << regex;
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[1])), matched) << subject << " " << regex;
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[2])), after) << subject << " " << regex;
    EXPECT_EQ(m.Get<int32_t>(at_[3]), past) << subject << " " << regex;
    for (int32 k : {0, 1, 2}) Free(m.Get<UHandle>(at_[size_t(k)]));
    Free(reinterpret_cast<UHandle>(s)), Free(reinterpret_cast<UHandle>(r));
  }
}

TEST_F(StrPrims, SpreadsheetTextRoundTrip) {
  const int32 toText = Prim("A2T ", {"s", "s", "[2]f64", "s"}, {0, 1, 2});
  auto a = Code(toText);
  // Kept because the next Prim call replaces at_, while both images are still needed at the end.
  const std::vector<int32> aat = at_;
  const int32 toArray = Prim("T2A ", {"[2]f64", "s", "s", "s", "[2]f64"}, {0, 1, 2});
  auto t = Code(toArray);
  const std::vector<int32> tat = at_;
  // Two int32 dimensions take 8 bytes, then four doubles follow, 40 bytes in all.
  UHandle matrix = DSNewHClr(8 + 4 * 8);
  reinterpret_cast<int32 *>(*matrix)[0] = 2, reinterpret_cast<int32 *>(*matrix)[1] = 2;
  // Each value is exact with three decimals, so printing with "%.3f" and reading back restores the
  // same bits and the byte comparison below can hold.
  const double values[4] = {1.5, -2, 0.25, 1e3};
  std::memcpy(*matrix + 8, values, sizeof values);
  LStrHandle format = NewStr("%.3f");
  Image m;
  MapInto(m);
  m.Put(aat[1], format), m.Put(aat[2], matrix);
  a->Run(m.ptr());
  const std::string table = StrOf(m.Get<UHandle>(aat[0]));
  EXPECT_EQ(table, "1.500\t-2.000\r\n0.250\t1000.000\r\n");
  Image n;
  MapInto(n);
  // The table made by the first node is lent to the second; m still owns it, and it is freed once
  // at the end.
  n.Put(tat[1], format), n.Put(tat[2], m.Get<UHandle>(aat[0]));
  t->Run(n.ptr());
  UHandle back = n.Get<UHandle>(tat[0]);
  // Must stop the test on null, as the lines below read through the handle.
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(reinterpret_cast<int32 *>(*back)[0], 2);
  EXPECT_EQ(reinterpret_cast<int32 *>(*back)[1], 2);
  EXPECT_EQ(std::memcmp(*back + 8, values, sizeof values), 0);
  Free(back), Free(m.Get<UHandle>(aat[0])), Free(matrix), Free(reinterpret_cast<UHandle>(format));
}

// The IDXs and SELs nodes are driven with the same terminal layouts as IDXC and SELC above and
// must give the same kind of result.
TEST_F(StrPrims, TheStringRowsWithAppendingTerminalsShareTheirCode) {
  LStrHandle a = NewStr("a"), b = NewStr("b");
  UHandle arr = primtest::NewArray<LStrHandle>({a, b});
  const int32 idx = Prim("IDXs", {"s", "[1]s", "i32"}, {0, 1, 2});
  auto ip = Code(idx);
  Image m;
  MapInto(m);
  m.Put(at_[1], arr), m.Put(at_[2], 1);
  ip->Run(m.ptr());
  EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), "b");
  Free(m.Get<UHandle>(at_[0]));
  const int32 sel = Prim("SELs", {"s", "b", "s", "s"}, {0, 1, 2, 3});
  auto sp = Code(sel);
  Image n;
  MapInto(n);
  // A selector of 0 takes the second text, "b". The texts are also elements of arr, and all three
  // handles are freed separately at the end.
  n.Put(at_[1], uint8_t(0)), n.Put(at_[2], a), n.Put(at_[3], b);
  sp->Run(n.ptr());
  EXPECT_EQ(StrOf(n.Get<UHandle>(at_[0])), "b");
  Free(n.Get<UHandle>(at_[0])), Free(arr), Free(reinterpret_cast<UHandle>(a)), Free(reinterpret_cast<UHandle>(b));
}

}  // namespace
