/*
 * Exercises the text primitives: character classes, zero-terminated, length-byte and counted
 * strings, packed lists of strings, line-break conversion, wildcard matching and a few numeric
 * helpers. Small builders put text into fixed buffers or zone handles, the calls work on them, and
 * readers turn the result back into std::string for comparison. The memory zones have to be up
 * before a handle is made, so a global environment starts them ahead of the tests. Handle tests
 * look at the size as well as the text, because trimming and growing are part of the expected
 * behaviour. Deliberate misuse is checked twice: by the returned code and by the number of
 * failures recorded in the log.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"

using kx::RaisedFailure;

namespace {

class MemoryZones : public testing::Environment {
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), mgNoErr); }
};
// The pointer is kept only so that its initializer runs before main and registers the environment.
// googletest takes ownership of the object and deletes it.
const auto *const kZones = testing::AddGlobalTestEnvironment(new MemoryZones);

// A length-byte string built from text (cut at 255 as a buffer would be).
struct P {
  // One length byte plus at most 255 characters. Bytes past the length stay uninitialized, so a
  // comparison has to stop at b[0].
  uint8 b[256];
  explicit P(const std::string &s) {
    b[0] = uint8(s.size() > 255 ? 255 : s.size());
    memcpy(b + 1, s.data(), b[0]);
  }
  // Hands out the object's own buffer. A temporary such as P("abc") lives until the end of the
  // full expression, long enough for the call it is passed to, but the pointer must not be kept
  // after that.
  operator PStr() { return b; }
  std::string str() const { return std::string(reinterpret_cast<const char *>(b + 1), b[0]); }
};

// The length comes from the first byte, not from a terminator, so zero bytes inside the text
// survive.
std::string PText(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// A long string in an AZ handle.
LStrHandle NewLStr(const std::string &s) {
  // The 4 extra bytes hold the count in front of the text. No terminator is stored, so "abc" takes
  // 7 bytes and an empty string 4.
  auto h = reinterpret_cast<LStrHandle>(AZNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  memcpy((*h)->str, s.data(), s.size());
  return h;
}

// Trusts cnt and ignores the handle size, so it reads correctly from a handle that has slack after
// the text. Size checks have to be made separately.
std::string LText(LStrHandle h) {
  return std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt));
}

// Raw bytes in a handle of either zone.
UHandle NewBytes(const std::string &s, bool az) {
  // The two zones have separate calls, so the same az value must be used again for reading the
  // size and for disposal.
  UHandle h = az ? AZNewHandle(int32(s.size())) : DSNewHandle(int32(s.size()));
  memcpy(*h, s.data(), s.size());
  return h;
}

// Takes the length from the handle itself, so a wrong final size shows up as a text mismatch.
std::string Bytes(UHandle h, bool az) {
  int32 n = az ? AZGetHandleSize(h) : DSGetHandleSize(h);
  return std::string(reinterpret_cast<const char *>(*h), size_t(n));
}

// Reduces a comparison result to -1, 0 or 1 for tables that fix only the order and not the
// magnitude.
int Sign(int32 v) { return (v > 0) - (v < 0); }

// ---- Characters ----

TEST(Chars, ClassesAndCaseOfTheCodePage) {
  struct Row {
    int32 c;
    // Compared for equality, so the predicates have to yield exactly 0 or 1 and not just some
    // nonzero value.
    int digit, alpha, punct, lower, upper;
    int32 toLower, toUpper;
  } rows[] = {
      {'a', 0, 1, 0, 1, 0, 'a', 'A'},
      {'Z', 0, 1, 0, 0, 1, 'z', 'Z'},
      {'5', 1, 0, 0, 0, 0, '5', '5'},
      {'!', 0, 0, 1, 0, 0, '!', '!'},
      {'@', 0, 0, 1, 0, 0, '@', '@'},
      {'`', 0, 0, 1, 0, 0, '`', '`'},
      {'~', 0, 0, 1, 0, 0, '~', '~'},
      {' ', 0, 0, 0, 0, 0, ' ', ' '},
      {0x7F, 0, 0, 0, 0, 0, 0x7F, 0x7F},
      {0xC4, 0, 0, 0, 0, 1, 0xE4, 0xC4},  // A with diaeresis: a letter, not ASCII
      {0xE4, 0, 0, 0, 1, 0, 0xE4, 0xC4},
      {0xD7, 0, 0, 0, 0, 0, 0xD7, 0xD7},  // multiplication sign
      {0xDF, 0, 0, 0, 0, 0, 0xDF, 0xDF},  // sharp s has no capital here
      {0x8A, 0, 0, 0, 0, 1, 0x9A, 0x8A},
      {0xFF, 0, 0, 0, 1, 0, 0xFF, 0x9F},
      {0x100 + '7', 1, 0, 0, 0, 0, 0x100 + '7', 0x100 + '7'},  // only the low byte counts
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.c);
    EXPECT_EQ(IsDigit(r.c), r.digit);
    EXPECT_EQ(IsAlpha(r.c), r.alpha);
    EXPECT_EQ(IsPunct(r.c), r.punct);
    EXPECT_EQ(IsLower(r.c), r.lower);
    EXPECT_EQ(IsUpper(r.c), r.upper);
    EXPECT_EQ(ToLower(r.c), r.toLower);
    EXPECT_EQ(ToUpper(r.c), r.toUpper);
  }
  // The low byte is 'A', yet the value comes back unchanged: case mapping does not strip high bits
  // to find a letter.
  EXPECT_EQ(ToLower(0x10041), 0x10041);  // not a character
  EXPECT_EQ(ToUpper(0x10061), 0x10061);
  // 0xC4 as a signed byte is -60 and 0xE4 is -28, so the result must be sign-extended like the
  // input.
  EXPECT_EQ(ToLower(int32(int8(0xC4))), int32(int8(0xE4)));  // a sign-extended byte stays so
}

// ---- Zero-terminated strings ----

TEST(CStrings, Comparisons) {
  struct Row {
    const char *a, *b;
    int32 n;  // for the bounded forms
    // Exact values, not signs. When a ends first the result is minus the next byte of b: "ab"
    // against "abc" gives -'c'. When b ends first the plain forms give 1, but the caseless ones
    // give the remaining byte, 'c'. A bound of 0 compares nothing and counts as equal.
    int32 cmp, ncmp, caseCmp, nCaseCmp;
  } rows[] = {
      {"ab", "abc", 9, -'c', -'c', -'c', -'c'},
      {"abc", "ab", 9, 1, 1, 'c', 'c'},
      {"", "", 9, 0, 0, 0, 0},
      {"abd", "abc", 9, 1, 1, 1, 1},
      {"abcX", "abcY", 3, 'X' - 'Y', 0, 'x' - 'y', 0},
      {"ABC", "abd", 9, 'A' - 'a', 'A' - 'a', 'c' - 'd', 'c' - 'd'},
      {"HELLO", "help", 3, 'H' - 'h', 'H' - 'h', 'l' - 'p', 0},
      {"\xE9", "a", 9, 0xE9 - 'a', 0xE9 - 'a', 0xE9 - 'a', 0xE9 - 'a'},  // unsigned bytes
      {"x", "y", 0, 'x' - 'y', 0, 'x' - 'y', 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(StrCmp(r.a, r.b), r.cmp);
    EXPECT_EQ(StrNCmp(r.a, r.b, r.n), r.ncmp);
    EXPECT_EQ(StrCaseCmp(r.a, r.b), r.caseCmp);
    EXPECT_EQ(StrNCaseCmp(r.a, r.b, r.n), r.nCaseCmp);
    // The equality forms must agree with a zero result of the matching comparison, including where
    // the bound cuts off the difference.
    EXPECT_EQ(StrEqual(r.a, r.b), r.cmp == 0);
    EXPECT_EQ(StrNEqual(r.a, r.b, r.n), r.ncmp == 0);
    EXPECT_EQ(StrNCaseEqual(r.a, r.b, r.n), r.nCaseCmp == 0);
  }
  EXPECT_EQ(BlockCmp("ab\0x", "ab\0y", 4), 'x' - 'y');  // zeros do not stop a block
  EXPECT_EQ(BlockCmp("a\xF0", "a\x10", 2), 0xF0 - 0x10);
  EXPECT_EQ(BlockCmp("abc", "abd", 2), 0);
}

TEST(CStrings, CopyAndAppend) {
  char buf[8];
  // The '#' filler makes every byte that the copy writes, or leaves alone, visible afterwards.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(StrNCpy(buf, "abcdef", 4), buf);
  EXPECT_EQ(std::string(buf, 5), "abcd#");  // no terminator written
  memset(buf, '#', sizeof buf);
  // A source shorter than the count is padded with zeros up to the count: two letters, two zeros,
  // and the fifth byte untouched.
  StrNCpy(buf, "ab", 4);
  EXPECT_EQ(std::string(buf, 5), std::string("ab\0\0#", 5));

  char s[16];
  EXPECT_EQ(StrCpy(s, "abc"), s);
  // The result is the new total length, 3 + 2 = 5, not the number of bytes added.
  EXPECT_EQ(StrCat(s, "de"), 5);
  EXPECT_STREQ(s, "abcde");
  EXPECT_EQ(StrLen(s), 5);
  EXPECT_EQ(StrCat(s, ""), 5);
}

// ---- Length-byte strings ----

TEST(PStrings, CopyCutAndAppend) {
  P a(std::string(200, 'a')), b(std::string(200, 'b'));
  // 200 + 200 does not fit a length byte, so only 255 - 200 = 55 bytes of b are appended. The
  // destination needs the full 256-byte buffer that P provides.
  EXPECT_EQ(PStrCat(a, b), 255);
  EXPECT_EQ(a.str(), std::string(200, 'a') + std::string(55, 'b'));

  uint8 out[256];
  EXPECT_EQ(CToPStr(std::string(300, 'x').c_str(), out), 255);
  EXPECT_EQ(PText(out), std::string(255, 'x'));

  P hello("hello");
  memset(out, '#', sizeof out);
  // The last argument is the room in bytes including the length byte: 4 leaves space for 3
  // characters, so "hel" fills out[0] to out[3] and out[4] keeps its filler.
  EXPECT_EQ(PStrNCpy(out, hello, 4), out);
  EXPECT_EQ(PText(out), "hel");
  EXPECT_EQ(out[4], '#');
  PStrNCpy(out, hello, 100);
  EXPECT_EQ(PText(out), "hello");
  // Room for the length byte alone gives a valid empty string.
  PStrNCpy(out, hello, 1);
  EXPECT_EQ(out[0], 0);
  // A marker other than 0 or 5, so that writing either an empty string or the full "hello" would
  // be noticed.
  out[0] = 7;
  PStrNCpy(out, hello, 0);  // no room even for the length byte: nothing written
  EXPECT_EQ(out[0], 7);

  EXPECT_EQ(PText(PStrCpy(out, hello)), "hello");
}

TEST(PStrings, Comparisons) {
  struct Row {
    const char *a, *b;
    // The two orders can disagree: "Abd" sorts before "abC" because 'A' is less than 'a', but
    // without case the third letter decides and 'd' comes after 'c'. The 0xC4 and 0xE4 row shows
    // that folding covers the code page beyond ASCII.
    int cmp, caseCmp;  // signs
  } rows[] = {
      {"abc", "abc", 0, 0},   {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},    {"ABC", "abc", -1, 0},  {"Abd", "abC", -1, 1},
      {"", "", 0, 0},         {"\xC4x", "\xE4X", -1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    P a(r.a), b(r.b);
    EXPECT_EQ(Sign(PStrCmp(a, b)), r.cmp);
    EXPECT_EQ(Sign(PStrCaseCmp(a, b)), r.caseCmp);
    EXPECT_EQ(PStrEqual(a, b), r.cmp == 0);
    EXPECT_EQ(PStrCaseEqual(a, b), r.caseCmp == 0);
    // The PPStr forms take the addresses of string pointers, the shape a sort callback receives
    // for an array of such pointers. They must order exactly as the direct forms do.
    ConstPStr pa = a, pb = b;
    EXPECT_EQ(Sign(PPStrCmp(&pa, &pb)), r.cmp);
    EXPECT_EQ(Sign(PPStrCaseCmp(&pa, &pb)), r.caseCmp);
  }
  P x("same");
  EXPECT_EQ(PStrCmp(x, x), 0);
  EXPECT_EQ(PStrCmp(P("ab"), P("abcd")), -2);  // the length difference
}

TEST(PStrings, HashAndSuffix) {
  EXPECT_EQ(PStrHash(P(""), 0), 0u);
  EXPECT_EQ(PStrHash(nullptr, 1), 0u);
  // Multiplying the hash so far by 16 and adding the next byte gives this value: 97 * 16 + 98 =
  // 1650, then 1650 * 16 + 99 = 26499.
  EXPECT_EQ(PStrHash(P("abc"), 0), 26499u);
  EXPECT_EQ(PStrHash(P("printf"), 0), 0x077905A6u);  // long enough to fold the top bits
  EXPECT_EQ(PStrHash(P("A"), 1), PStrHash(P("a"), 1));
  // The caseless hash of the mixed text equals the plain hash of its capitals, so folding goes to
  // upper case and includes the high codes. Strings that are equal without case therefore land on
  // the same hash.
  EXPECT_EQ(PStrHash(P("Mixed\xE4"), 1), PStrHash(P("MIXED\xC4"), 0));
  EXPECT_NE(PStrHash(P("A"), 0), PStrHash(P("a"), 0));

  EXPECT_TRUE(PStrHasSuffix(P("Main.VI"), ".vi"));
  EXPECT_TRUE(PStrHasSuffix(P(".vi"), ".vi"));
  // A string shorter than the suffix has to be refused before looking back from its end.
  EXPECT_FALSE(PStrHasSuffix(P("vi"), ".vi"));
  EXPECT_FALSE(PStrHasSuffix(P("main.vit"), ".vi"));
  EXPECT_TRUE(PStrHasSuffix(P("x"), ""));
}

// ---- Conversions and long strings ----

TEST(Conversions, BetweenTheForms) {
  // Sized for the longest case here, 300 characters and the terminator.
  char c[301];
  EXPECT_EQ(PToCStr(P("abc"), c), 3);
  EXPECT_STREQ(c, "abc");

  LStrHandle l = NewLStr(std::string(300, 'q'));
  uint8 p[256];
  // Only the length-byte form cuts, at 255; the zero-terminated copy of the same string keeps all
  // 300 characters.
  EXPECT_EQ(LToPStr(*l, p), 255);
  EXPECT_EQ(PText(p), std::string(255, 'q'));
  EXPECT_EQ(LToCStr(*l, c), 300);
  EXPECT_EQ(strlen(c), 300u);

  // The call gets the dereferenced pointer, so it cannot resize the handle. The caller must have
  // made enough room beforehand; here the 304 bytes of the old text are ample.
  EXPECT_EQ(PToLStr(P("xy"), *l), 2);
  EXPECT_EQ(LText(l), "xy");
  AZDisposeHandle(reinterpret_cast<UHandle>(l));

  // The result lives in a shared buffer and is valid only until the next call, so callers must use
  // or copy it first.
  PStr t = TempCToPStr("first");
  EXPECT_EQ(PText(t), "first");
  EXPECT_EQ(TempCToPStr("second"), t);  // one buffer, overwritten
  EXPECT_EQ(PText(t), "second");
}

TEST(LStrings, ComparisonsAndAppend) {
  LStrHandle a = NewLStr("abc"), b = NewLStr("ABCD"), e = NewLStr("");
  EXPECT_EQ(LStrCmp(*a, *a), 0);
  // The first differing byte decides before the counts do: 'a' - 'A' is 32 although *b is the
  // longer string.
  EXPECT_EQ(LStrCmp(*a, *b), 'a' - 'A');
  EXPECT_EQ(LStrCaseCmp(*a, *b), -1);  // equal over 3 bytes, then the counts
  // With no bytes in common the result is the difference of the counts, 0 - 3.
  EXPECT_EQ(LStrCmp(*e, *a), -3);
  EXPECT_FALSE(LStrEqual(*a, *b));
  EXPECT_EQ(PStrLStrCmp(P("abc"), *a), 0);
  EXPECT_GT(PStrLStrCmp(P("abc"), *b), 0);
  EXPECT_EQ(PStrLStrCaseCmp(P("abcd"), *b), 0);

  // Appending grows the handle but never shrinks it; LStrCat trims it.
  ASSERT_EQ(AZSetHandleSize(reinterpret_cast<UHandle>(a), 64), mgNoErr);
  EXPECT_EQ(LStrAppend(a, *b), mgNoErr);
  EXPECT_EQ(LText(a), "abcABCD");
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(a)), 64);
  // Appending an empty string changes no text but still trims the 64-byte handle to 4 + 7 = 11.
  EXPECT_EQ(LStrCat(a, *e), mgNoErr);
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(a)), 4 + 7);
  // A string appended to itself, across a resize that may move it.
  EXPECT_EQ(LStrCat(a, *a), mgNoErr);
  EXPECT_EQ(LText(a), "abcABCDabcABCD");
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(a)), 4 + 14);

  EXPECT_EQ(LStrAppend(nullptr, *b), mgArgErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  for (LStrHandle h : {a, b, e}) AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

// ---- Counted lists of length-byte strings ----

class CPStrList : public testing::Test {
 protected:
  void SetUp() override {
    // Four zeroed bytes are a complete empty list: a count of 0 and no strings after it.
    list_ = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override { AZDisposeHandle(reinterpret_cast<UHandle>(list_)); }
  // Copies the strings out at once, because CPStrIndex returns pointers into the handle, which a
  // later insert or remove may move or overwrite.
  std::vector<std::string> Items() {
    std::vector<std::string> v;
    for (int32 i = 0; i < (*list_)->cnt; i++) v.push_back(PText(CPStrIndex(list_, i)));
    return v;
  }
  int32 HandleSize() { return AZGetHandleSize(reinterpret_cast<UHandle>(list_)); }
  CPStrHandle list_;
};

TEST_F(CPStrList, InsertClampsTheIndexAndSizesTheHandle) {
  EXPECT_EQ(CPStrInsert(list_, P("mid"), 0), mgNoErr);
  // A negative index goes to the front and one past the count goes to the end, so the steps yield
  // mid; front, mid; front, mid, end; then "" last; and "two" lands at 2.
  EXPECT_EQ(CPStrInsert(list_, P("front"), -5), mgNoErr);
  EXPECT_EQ(CPStrInsert(list_, P("end"), 99), mgNoErr);
  EXPECT_EQ(CPStrInsert(list_, P(""), 0x7FFFFFFF), mgNoErr);
  EXPECT_EQ(CPStrInsert(list_, P("two"), 2), mgNoErr);
  EXPECT_EQ(Items(), (std::vector<std::string>{"front", "mid", "two", "end", ""}));
  // The count, then a length byte plus the text for each string: "front" takes 6, the three-letter
  // ones 4 and the empty one 1, making 23 bytes.
  int32 size = 4 + 6 + 4 + 4 + 4 + 1;
  EXPECT_EQ(CPStrSize(*list_), size);
  EXPECT_EQ(HandleSize(), size);
  // The index of CPStrIndex is clamped too.
  EXPECT_EQ(PText(CPStrIndex(list_, -3)), "front");
  EXPECT_EQ(PText(CPStrIndex(list_, 40)), "");
  // Inserting a string of the list itself.
  EXPECT_EQ(CPStrInsert(list_, CPStrIndex(list_, 0), 1), mgNoErr);
  EXPECT_EQ(Items()[1], "front");
}

TEST_F(CPStrList, InsertExGrowsOnlyWhenTooSmall) {
  ASSERT_EQ(AZSetHandleSize(reinterpret_cast<UHandle>(list_), 100), mgNoErr);
  // With a last argument of 0 the spare room is kept: 8 bytes are used and the handle stays at
  // 100. The insert below passes 1 and trims it to the exact 10.
  EXPECT_EQ(CPStrInsertEx(list_, P("abc"), 0, 0), mgNoErr);
  EXPECT_EQ(HandleSize(), 100);
  EXPECT_EQ(CPStrInsertEx(list_, P("d"), 5, 1), mgNoErr);
  EXPECT_EQ(HandleSize(), 4 + 4 + 2);
  EXPECT_EQ(Items(), (std::vector<std::string>{"abc", "d"}));
}

TEST_F(CPStrList, RemoveReplaceClearAndDuplicates) {
  for (const char *s : {"a", "bb", "ccc", "bb"}) CPStrInsert(list_, P(s), 99);
  // The result is the zero-based index of the later twin, here the second "bb". Since a later twin
  // is never at 0, a result of 0 can mean that there is none.
  EXPECT_EQ(CPStrFindDuplicate(*list_), 3);

  EXPECT_EQ(CPStrReplace(list_, P("a much longer one"), 1), mgNoErr);
  EXPECT_EQ(Items(), (std::vector<std::string>{"a", "a much longer one", "ccc", "bb"}));
  EXPECT_EQ(HandleSize(), CPStrSize(*list_));
  // Replace clamps its index like insert does: -1 means the first string and 100 the last. Nothing
  // is added to the list.
  EXPECT_EQ(CPStrReplace(list_, P(""), -1), mgNoErr);
  EXPECT_EQ(CPStrReplace(list_, P("z"), 100), mgNoErr);
  EXPECT_EQ(Items(), (std::vector<std::string>{"", "a much longer one", "ccc", "z"}));
  EXPECT_EQ(HandleSize(), CPStrSize(*list_));
  EXPECT_EQ(CPStrFindDuplicate(*list_), 0);

  // Success returns the list pointer rather than an error code, which leaves null to signal
  // refusal on an empty list.
  EXPECT_EQ(CPStrRemove(list_, 1), *list_);
  EXPECT_EQ(CPStrRemove(list_, 50), *list_);  // the last one
  EXPECT_EQ(Items(), (std::vector<std::string>{"", "ccc"}));
  EXPECT_EQ(HandleSize(), 4 + 1 + 4);

  // Clearing leaves one empty string, not an empty list: a count of 1 and a single zero length
  // byte, 5 bytes in all.
  EXPECT_EQ(CPStrClear(list_), mgNoErr);
  EXPECT_EQ(Items(), std::vector<std::string>{""});
  EXPECT_EQ(HandleSize(), 5);

  // An empty list has no string to address: the calls refuse.
  CPStrRemove(list_, 0);
  ASSERT_EQ((*list_)->cnt, 0);
  EXPECT_EQ(CPStrIndex(list_, 0), nullptr);
  EXPECT_EQ(CPStrRemove(list_, 0), nullptr);
  EXPECT_EQ(CPStrReplace(list_, P("x"), 0), mgArgErr);
  EXPECT_EQ(HandleSize(), 4);
  // Addressing an empty list is an ordinary refusal. It is told by the result alone and must not
  // be logged as a failure.
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(CPStrList, CompareLists) {
  CPStrHandle other = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  for (const char *s : {"a", "b"}) CPStrInsert(list_, P(s), 99);
  for (const char *s : {"a", "b", "c"}) CPStrInsert(other, P(s), 99);
  EXPECT_EQ(CPStrCmp(*list_, *other), -1);  // equal over two, then the counts
  EXPECT_FALSE(CPStrEqual(*list_, *other));
  CPStrRemove(other, 2);
  EXPECT_TRUE(CPStrEqual(*list_, *other));
  // 'b' is 98 and 'B' is 66, so the lists differ by case alone and the comparison is
  // case-sensitive.
  CPStrReplace(other, P("B"), 1);
  EXPECT_GT(CPStrCmp(*list_, *other), 0);
  AZDisposeHandle(reinterpret_cast<UHandle>(other));
}

TEST_F(CPStrList, BadListsAreConsistencyFailures) {
  EXPECT_EQ(CPStrInsert(nullptr, P("x"), 0), mgArgErr);
  EXPECT_EQ(CPStrInsert(list_, nullptr, 0), mgArgErr);
  EXPECT_EQ(CPStrIndex(nullptr, 0), nullptr);
  EXPECT_EQ(CPStrSize(nullptr), 0);
  EXPECT_EQ(CPStrClear(nullptr), mgArgErr);
  // One failure for each of the five calls above, so none of them may stay silent or report twice.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 5);

  // A count that runs past the handle is reported, not read past.
  kx::ClearRaisedFailures();
  (*list_)->cnt = 3;
  // The handle holds only its 4 count bytes, so a count of 3 promises strings that have no storage
  // at all.
  EXPECT_EQ(CPStrIndex(list_, 2), nullptr);
  EXPECT_EQ(CPStrInsert(list_, P("x"), 0), mgArgErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  (*list_)->cnt = 0;

  // A handle that is not live is a bad handle.
  kx::ClearRaisedFailures();
  // Has the shape of a handle, a pointer to a data pointer, but was never allocated by a zone. The
  // failure is therefore a manager error and not an assertion.
  uint8 *fake[1] = {nullptr};
  EXPECT_EQ(CPStrInsert(reinterpret_cast<CPStrHandle>(fake), P("x"), 0), mZoneErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::ManagerError, mZoneErr), 1);
}

// ---- Lists of long strings ----

std::vector<std::string> LEntries(UHandle h) {
  std::vector<std::string> v;
  int32 count;
  // Copies the count out of the raw bytes. The entries vary in length, so the loop reaches them
  // through LStrListIndex instead of a fixed stride.
  memcpy(&count, *h, 4);
  for (int32 i = 0; i < count; i++) {
    LStrPtr e = LStrListIndex(*h, i);
    v.emplace_back(reinterpret_cast<const char *>(e->str), size_t(e->cnt));
  }
  return v;
}

TEST(LStrLists, InsertIndexAndSize) {
  // The list code takes the zone as an argument, so the same steps run once in each zone.
  for (bool az : {true, false}) {
    SCOPED_TRACE(az);
    UHandle h = az ? AZNewHClr(4) : DSNewHClr(4);
    LStrHandle a = NewLStr("hello"), b = NewLStr(""), c = NewLStr("abcd");
    EXPECT_EQ(LStrListInsert(h, *a, 0, az, 1), mgNoErr);
    EXPECT_EQ(LStrListInsert(h, *b, 7, az, 1), mgNoErr);
    EXPECT_EQ(LStrListInsert(h, *c, -2, az, 1), mgNoErr);
    EXPECT_EQ(LEntries(h), (std::vector<std::string>{"abcd", "hello", ""}));
    // The count, then "abcd" as 4 + 4, "hello" as 4 + 8 and the empty entry as a bare 4-byte
    // count: 28 bytes. Padding counts towards the size but not towards an entry's cnt.
    int32 size = 4 + (4 + 4) + (4 + 8) + 4;
    EXPECT_EQ(LStrListSize(*h), size);
    EXPECT_EQ(az ? AZGetHandleSize(h) : DSGetHandleSize(h), size);
    // "hello" is padded with zeros to 8 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(*h) + 12 + 4, 8), std::string("hello\0\0\0", 8));
    EXPECT_EQ(LStrListIndex(*h, 99)->cnt, 0);
    EXPECT_EQ(LStrListIndex(*h, -1)->cnt, 4);
    // An entry of the list itself, inserted in front of it.
    EXPECT_EQ(LStrListInsert(h, LStrListIndex(*h, 1), 0, az, 0), mgNoErr);
    EXPECT_EQ(LEntries(h), (std::vector<std::string>{"hello", "abcd", "hello", ""}));
    for (LStrHandle x : {a, b, c}) AZDisposeHandle(reinterpret_cast<UHandle>(x));
    az ? AZDisposeHandle(h) : DSDisposeHandle(h);
  }
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST(LStrLists, SwapTurnsTheListAroundBothWays) {
  UHandle h = AZNewHClr(4);
  LStrHandle a = NewLStr("ab"), b = NewLStr(std::string(300, 'z'));
  LStrListInsert(h, *a, 9, 1, 1);
  LStrListInsert(h, *b, 9, 1, 1);
  std::string native = Bytes(h, true);

  // Reverses the byte order of the list count and of the entry counts, but not the text. Until it
  // is swapped back the list cannot be walked with LStrListIndex.
  ASSERT_EQ(LStrListSwap(h), mgNoErr);
  std::string stored = Bytes(h, true);
  EXPECT_EQ(stored.substr(0, 8), std::string("\0\0\0\2\0\0\0\2", 8));
  // The second entry starts at 4 + 4 + 4 = 12, since "ab" is padded to 4 bytes. Its count of 300
  // is 0x012C, high byte first.
  EXPECT_EQ(stored.substr(12, 4), std::string("\0\0\x01\x2C", 4));  // 300
  ASSERT_EQ(LStrListSwap(h), mgNoErr);
  EXPECT_EQ(Bytes(h, true), native);

  // Entries that do not fill the handle exactly: reported, left as they are.
  AZSetHandleSize(h, AZGetHandleSize(h) + 4);
  // Taken after the handle has grown, so the comparison proves that a refused swap changes no
  // count before it finds the mismatch.
  std::string padded = Bytes(h, true);
  EXPECT_EQ(LStrListSwap(h), mCorruptErr);
  EXPECT_EQ(Bytes(h, true), padded);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  for (LStrHandle x : {a, b}) AZDisposeHandle(reinterpret_cast<UHandle>(x));
  AZDisposeHandle(h);
}

// ---- Line breaks ----

TEST(LineBreaks, ConvertBothWays) {
  struct Row {
    // The engine form uses a single LF for a break and the native form CR LF. Converting back does
    // not restore the original input: a CR or an LF CR pair also ends up as LF.
    std::string engine, native;  // FromNative(native) == engine
    std::string in;              // given to ToNative
  } rows[] = {
      // A single CR or LF grows to CR LF; a CR LF or LF CR pair stays two
      // bytes: two singles make the text two bytes longer.
      {"a\nb\nc\nd\ne", "a\r\nb\r\nc\r\nd\r\ne", "a\rb\nc\r\nd\n\re"},
      {"\n\n", "\r\n\r\n", "\r\r"},
      {"\n\n", "\r\n\r\n", "\n\n"},
      {"x\n\ny", "x\r\n\r\ny", "x\r\n\ry"},
      {"end\n", "end\r\n", "end\r"},
      {"plain", "plain", "plain"},
      {"", "", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    for (bool az : {true, false}) {
      // The 5 bytes of "head\r" lie before the start offset. Their CR would grow if the conversion
      // began too early.
      UHandle h = NewBytes("head\r" + r.in, az);
      ASSERT_EQ(StrHConvertToNative(h, 5, az), mgNoErr);
      EXPECT_EQ(Bytes(h, az), "head\r" + r.native);  // bytes before the start untouched
      ASSERT_EQ(StrHConvertFromNative(h, 5, az), mgNoErr);
      EXPECT_EQ(Bytes(h, az), "head\r" + r.engine);
      az ? AZDisposeHandle(h) : DSDisposeHandle(h);
    }
  }
  UHandle h = NewBytes("a\rb\nc\r\nd\n\re", true);
  ASSERT_EQ(StrHConvertToNative(h, 0, 1), mgNoErr);
  // The 11 bytes hold two single breaks and two pairs. Only the singles grow, by one byte each,
  // giving 13.
  EXPECT_EQ(AZGetHandleSize(h), 11 + 2);
  AZDisposeHandle(h);
}

TEST(LineBreaks, BadArguments) {
  UHandle h = NewBytes("a\nb", true);
  // The text has 3 bytes, so offset 4 is out of range, while offset 3, checked below, is the end
  // itself and a legal empty range.
  EXPECT_EQ(StrHConvertToNative(h, 4, 1), mgArgErr);
  EXPECT_EQ(StrHConvertFromNative(h, -1, 1), mgArgErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  EXPECT_EQ(StrHConvertToNative(h, 3, 1), mgNoErr);  // an empty range
  EXPECT_EQ(Bytes(h, true), "a\nb");
  // An AZ handle is no DS handle.
  EXPECT_EQ(StrHConvertToNative(h, 0, 0), mZoneErr);
  EXPECT_EQ(StrHConvertFromNative(nullptr, 0, 1), mZoneErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::ManagerError, mZoneErr), 2);
  AZDisposeHandle(h);
}

// ---- Wildcards ----

int32 CaseSensitive(ConstCStr a, ConstCStr b, int32 n) { return StrNCmp(a, b, n); }

TEST(Wildcards, Matching) {
  struct Row {
    const char *pattern, *name;
    // The character that '?' and a single star may not cross; 0 means there is none. A double star
    // may cross it. For "**b*c" on "b\bc", taking the first b leaves the single star stuck at the
    // backslash, so the double star has to move on to the second b.
    char stop;
    bool match;
  } rows[] = {
      {"*.VI", "x.vi", 0, true},
      {"a?c", "abc", 0, true},
      {"a?c", "ac", 0, false},
      {"a`*", "a*", 0, true},
      {"a`*", "ab", 0, false},
      {"a`B", "ab", 0, false},  // the escaped character needs the same case
      {"a`b", "Ab", 0, true},
      {"`??", "?x", 0, true},
      {"`", "`", 0, true},      // a final escape stands for itself
      {"abc", "ABC", 0, true},
      {"abc", "abcd", 0, false},
      {"", "", 0, true},
      {"*", "", 0, true},
      {"?", "", 0, false},
      {"*b*", "abc", 0, true},
      {"*b*", "acd", 0, false},
      {"a*b*c", "axxbyybzzc", 0, true},
      {"a*", "a", 0, true},
      {"a*x", "a", 0, false},
      {"*.*", "name.", 0, true},
      {"a*b", "a\\b", '\\', false},
      {"a**b", "a\\b", '\\', true},
      {"a?b", "a\\b", '\\', false},
      {"a*", "ax\\y", '\\', false},
      {"a**", "ax\\y", '\\', true},
      {"*\\*.vi", "dir\\x.vi", '\\', true},  // the rest tried at the stop character
      {"*.vi", "dir\\x.vi", '\\', false},
      {"**.vi", "dir\\x.vi", '\\', true},
      {"**b*c", "b\\bc", '\\', true},  // the double star must move past an early b
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " / " + r.name);
    // A null compare procedure selects matching without case, and an escape of 0 selects the
    // back-quote.
    EXPECT_EQ(WildcardMatch(reinterpret_cast<const uint8 *>(r.pattern),
                            reinterpret_cast<const uint8 *>(r.name), int32(strlen(r.pattern)),
                            int32(strlen(r.name)), nullptr, 0, r.stop),
              r.match);
  }
  auto match = [](const char *p, const char *n, StrNCompareProc cmp, int32 esc) {
    return WildcardMatch(reinterpret_cast<const uint8 *>(p), reinterpret_cast<const uint8 *>(n),
                         int32(strlen(p)), int32(strlen(n)), cmp, esc, 0);
  };
  EXPECT_FALSE(match("*.VI", "x.vi", CaseSensitive, 0));
  EXPECT_TRUE(match("*.vi", "x.vi", CaseSensitive, 0));
  EXPECT_TRUE(match("a\\*", "a*", nullptr, '\\'));
  EXPECT_FALSE(match("a\\*", "ab", nullptr, '\\'));
  EXPECT_TRUE(match("a`*", "a`bc", nullptr, '\\'));  // the back-quote is no escape then
  // Lengths are explicit: bytes beyond them do not count.
  EXPECT_TRUE(WildcardMatch(reinterpret_cast<const uint8 *>("a?xyz"),
                            reinterpret_cast<const uint8 *>("ab!!"), 2, 2, nullptr, 0, 0));
}

TEST(Wildcards, ManyStarsStayCheap) {
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern += "*a";
  // The name is all 'a' at first, so the last star cannot succeed. A matcher that retried every
  // earlier star would face an astronomical number of ways to place 40 of them among 400 letters.
  pattern += "*b";
  std::string name(400, 'a');
  EXPECT_FALSE(WildcardMatch(reinterpret_cast<const uint8 *>(pattern.data()),
                             reinterpret_cast<const uint8 *>(name.data()), int32(pattern.size()),
                             int32(name.size()), nullptr, 0, 0));
  // The same pattern now has a match, so the quick refusal above did not come from giving up
  // early.
  name += "b";
  EXPECT_TRUE(WildcardMatch(reinterpret_cast<const uint8 *>(pattern.data()),
                            reinterpret_cast<const uint8 *>(name.data()), int32(pattern.size()),
                            int32(name.size()), nullptr, 0, 0));
}

// The matching steps read literally, recursing at every wildcard: slow, but
// plainly right, to check the matcher's bookkeeping against.
bool ReferenceMatch(const std::string &p, const std::string &n, char stop) {
  // Everything before the first special character is literal, so it can be compared in one piece
  // and cut off. Each recursion gets a shorter pattern, which guarantees an end.
  size_t w = p.find_first_of("*?`");
  if (w == std::string::npos)
    return p.size() == n.size() && StrNCaseCmp(p.data(), n.data(), int32(p.size())) == 0;
  if (n.size() < w || StrNCaseCmp(p.data(), n.data(), int32(w)) != 0) return false;
  std::string restName = n.substr(w);
  if (p[w] == '?')
    return !restName.empty() && restName[0] != stop &&
           ReferenceMatch(p.substr(w + 1), restName.substr(1), stop);
  if (p[w] == '`') {
    // A back-quote at the very end of the pattern has nothing to escape and is matched as itself.
    // The comparison is exact, unlike that of unescaped text.
    size_t lit = w + 1 < p.size() ? w + 1 : w;
    return !restName.empty() && restName[0] == p[lit] &&
           ReferenceMatch(p.substr(lit + 1), restName.substr(1), stop);
  }
  bool dbl = w + 1 < p.size() && p[w + 1] == '*';
  std::string restPat = p.substr(w + (dbl ? 2 : 1));
  // A star that ends the pattern takes the whole rest of the name, but a single one only if no
  // stop character is in it.
  if (restPat.empty()) return dbl || restName.find(stop) == std::string::npos;
  // Reaches only when pattern is left after the star, and then needs at least one name byte: "***"
  // does not match an empty name.
  for (size_t t = 0; t < restName.size(); t++) {
    if (ReferenceMatch(restPat, restName.substr(t), stop)) return true;
    if (!dbl && restName[t] == stop) return false;
  }
  return false;
}

TEST(Wildcards, AgreesWithTheStepsReadLiterally) {
  // A fixed seed gives the same 3000 cases in every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Uses the high half of the state because the low bits of such a generator repeat with short
    // periods.
    return (seed >> 16) % n;
  };
  // Few distinct characters make matches likely. The 7 and 6 passed to next below are the lengths
  // of these two sets and must change with them.
  const char patternChars[] = "aAb/*?`", nameChars[] = "aAb/`*";
  int matches = 0;
  for (int i = 0; i < 3000; i++) {
    std::string p, n;
    for (uint32_t k = next(9); k > 0; k--) p += patternChars[next(7)];
    for (uint32_t k = next(9); k > 0; k--) n += nameChars[next(6)];
    char stop = next(2) ? '/' : 0;
    bool expected = ReferenceMatch(p, n, stop);
    matches += expected;
    ASSERT_EQ(WildcardMatch(reinterpret_cast<const uint8 *>(p.data()),
                            reinterpret_cast<const uint8 *>(n.data()), int32(p.size()),
                            int32(n.size()), nullptr, 0, stop),
              expected)
        << "pattern " << p << " name " << n << " stop " << int(stop);
  }
  EXPECT_GT(matches, 100);  // the cases are not all failures
}

TEST(Wildcards, FindWildcard) {
  const uint8 *t = reinterpret_cast<const uint8 *>("ab?c*d`e|f");
  struct Row {
    int32 from, length, escape;
    bool found;
    int32 at;
  } rows[] = {
      {0, 10, '`', true, 2}, {3, 10, '`', true, 4}, {5, 10, '`', true, 6},
      {7, 10, '`', false, 10}, {7, 10, '|', true, 8}, {0, 2, '`', false, 2},
  };
  for (const Row &r : rows) {
    // The position is both input and output: the search starts there and leaves it at the hit, or
    // at the length when nothing is found.
    int32 pos = r.from;
    EXPECT_EQ(FindWildcard(t, &pos, r.length, r.escape), r.found);
    EXPECT_EQ(pos, r.at);
  }
  int32 pos = 5;
  // Takes no escape argument and stops at the back-quote at index 6.
  EXPECT_TRUE(FFindMatchCh(t, &pos, 10));
  EXPECT_EQ(pos, 6);
}

// ---- Numeric helpers ----

TEST(NumberHelpers, IntegerHelpers) {
  EXPECT_EQ(Abs(-7), 7);
  EXPECT_EQ(Abs(7), 7);
  // The positive counterpart of INT32_MIN does not fit in 32 bits, so the value comes back
  // unchanged and still negative.
  EXPECT_EQ(Abs(INT32_MIN), INT32_MIN);
  EXPECT_EQ(Min(-2, 3), -2);
  EXPECT_EQ(Max(-2, 3), 3);
  // The result lies between 0 and |n| - 1 whatever the signs: -7 is -3 * 3 + 2, hence 2. A divisor
  // of 0 gives 0. INT32_MIN with -1 needs care because the plain C++ remainder overflows there.
  struct Row {
    int32 x, n, r;
  } rows[] = {{7, 3, 1}, {-7, 3, 2}, {7, -3, 1}, {-7, -3, 2}, {-6, 3, 0},
              {5, 0, 0}, {INT32_MIN, -1, 0}, {INT32_MIN, 7, 5}, {INT32_MIN, INT32_MIN, 0}};
  for (const Row &r : rows) EXPECT_EQ(ModPositive(r.x, r.n), r.r) << r.x << " mod " << r.n;
}

TEST(NumberHelpers, FloatingHelpers) {
  double s, c;
  SinCos(M_PI / 6, &s, &c);
  // M_PI / 6 is itself rounded, so the comparison allows a few units in the last place instead of
  // demanding equality.
  EXPECT_DOUBLE_EQ(s, 0.5);
  EXPECT_DOUBLE_EQ(c, sqrt(3.0) / 2);

  EXPECT_TRUE(IsZeroOrNaN(0.0));
  EXPECT_TRUE(IsZeroOrNaN(-0.0));
  EXPECT_TRUE(IsZeroOrNaN(NAN));
  EXPECT_FALSE(IsZeroOrNaN(1e-300));
  EXPECT_FALSE(IsZeroOrNaN(-INFINITY));
  EXPECT_TRUE(IsNaNDouble(NAN));
  EXPECT_FALSE(IsNaNDouble(INFINITY));
  EXPECT_FALSE(IsNaNDouble(0.0));

  EXPECT_EQ(Log1p(1e-20), 1e-20);  // 1 + x rounds to 1
  // For small x the logarithm is close to x - x * x / 2, here 1e-10 - 5e-21. Adding 1 first would
  // lose most of those digits.
  EXPECT_DOUBLE_EQ(Log1p(1e-10), 9.9999999995e-11);
  EXPECT_DOUBLE_EQ(Log1p(0.5), log(1.5));
  EXPECT_DOUBLE_EQ(Log1p(1.0), M_LN2);
  EXPECT_DOUBLE_EQ(Log1p(-0.5), -M_LN2);
  EXPECT_EQ(Log1p(-1.0), -INFINITY);
}

}  // namespace
