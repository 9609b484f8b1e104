// Match patterns: the compiled byte form, the search with its outputs, sets
// and ranges, the bound on sets, the bound on backtracking, and compiled
// forms that no compiler made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxrtstring.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

const uInt8 *Bytes(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }

std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : ""; }

// A handle that frees itself.
struct Str {
  LStrHandle h = nullptr;
  Str() = default;
  explicit Str(const std::string &s) { EXPECT_EQ(SetLStrBytes(&h, Bytes(s), int32(s.size())), 0); }
  ~Str() {
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  Str(const Str &) = delete;
  Str &operator=(const Str &) = delete;
};

std::string Compile(const std::string &pattern) {
  Str c;
  EXPECT_EQ(MakePattern(int32(pattern.size()), Bytes(pattern), &c.h), 0);
  return Text(c.h);
}

struct Found {
  std::string before, match, after;
  int32 past;
};

Found Search(LStrHandle compiled, const std::string &text, int32 offset) {
  Str before, match, after;
  int32 past = -7;
  EXPECT_EQ(MatchPattern(compiled, int32(text.size()), Bytes(text), offset, &before.h, &match.h, &after.h, &past), 0);
  return {Text(before.h), Text(match.h), Text(after.h), past};
}

Found Search(const std::string &pattern, const std::string &text, int32 offset = 0) {
  Str c;
  EXPECT_EQ(MakePattern(int32(pattern.size()), Bytes(pattern), &c.h), 0);
  return Search(c.h, text, offset);
}

TEST(MakePattern, CompiledForm) {
  struct Case {
    std::string pattern, compiled;
  } cases[] = {
      {"a*b", std::string("\x61" "a" "\x60" "b", 4) + '\0'},
      {".+", std::string("\x2A") + '\0'},
      {"[a-c]?", std::string("\x34\x04" "a-c") + '\0'},
      {"^x$", std::string("\x58\x60" "x" "\x20") + '\0'},
      {"$x", std::string("\x60$\x60x") + '\0'},
      {"x^", std::string("\x60x\x60^") + '\0'},
      // A quantifier with nothing to quantify, or a second one, is a literal.
      {"*a", std::string("\x60*\x60" "a") + '\0'},
      {"a**", std::string("\x61" "a" "\x60*") + '\0'},
      {"^*", std::string("\x58\x60*") + '\0'},
      // Escapes: outside a set a literal, inside the only way to hold "]".
      {"\\t\\*", std::string("\x60\t\x60*") + '\0'},
      {"[\\]x]", std::string("\x30\x03]x") + '\0'},
      {"[ab", std::string("\x30\x03" "ab") + '\0'},
      {"", std::string(1, '\0')},
  };
  for (const Case &c : cases) EXPECT_EQ(Compile(c.pattern), c.compiled) << c.pattern;
}

TEST(MakePattern, HandleReusedAndNullPointerRefused) {
  Str c;
  ASSERT_EQ(MakePattern(3, Bytes("abc"), &c.h), 0);
  const LStrHandle first = c.h;
  ASSERT_EQ(MakePattern(1, Bytes("x"), &c.h), 0);
  EXPECT_EQ(c.h, first);
  EXPECT_EQ(Text(c.h), std::string("\x60x") + '\0');
  EXPECT_NE(MakePattern(1, Bytes("x"), nullptr), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

TEST(MatchPattern, Table) {
  struct Case {
    std::string pattern, text;
    int32 offset;
    Found want;
  } cases[] = {
      {"a*b", "xxaab", 0, {"xx", "aab", "", 5}},
      {"b*", "abc", 0, {"", "", "abc", 0}},
      {"^abc", "xabc", 0, {"xabc", "", "", -1}},
      {"^abc", "xabc", 1, {"x", "abc", "", 4}},
      {"c$", "abcc", 0, {"abc", "c", "", 4}},
      {"a$b", "xa$b", 0, {"x", "a$b", "", 4}},
      {"[0-9]+", "ab123c", 0, {"ab", "123", "c", 5}},
      {"[~a-z]", "a\x01", 0, {"a", "\x01", "", 2}},
      {"[^a-z]", "a\x01", 0, {"a\x01", "", "", -1}},
      {"[^a-z]", "a\x01" "1", 0, {"a\x01", "1", "", 3}},
      {"[A-z]", "QRz-", 0, {"QR", "z", "-", 3}},
      {"[A-z]", "Q-", 0, {"Q", "-", "", 2}},
      {"[a-]", "x-", 0, {"x", "-", "", 2}},
      {"[z-a]", "m-", 0, {"m", "-", "", 2}},
      {"*a", "xa*a", 0, {"xa", "*a", "", 4}},
      {"a**", "baa*", 0, {"b", "aa*", "", 4}},
      {"x?y", "zy", 0, {"z", "y", "", 2}},
      {"x?y", "zxy", 0, {"z", "xy", "", 3}},
      {".+", "ab", 1, {"a", "b", "", 2}},
      {".+", "ab", -5, {"", "ab", "", 2}},
      {"a", "ab", 7, {"ab", "", "", -1}},
      // Nothing matches the empty string, nor at the end, without the anchor.
      {"", "abc", 0, {"", "", "abc", 0}},
      {"", "", 0, {"", "", "", -1}},
      {"x*", "ab", 2, {"ab", "", "", -1}},
      {"^$", "", 0, {"", "", "", 0}},
      {"^$", "a", 0, {"a", "", "", -1}},
      {"^a*", "aab", 0, {"", "aa", "b", 2}},
      {"^*a", "x*a", 1, {"x", "*a", "", 3}},
      {"a*a*b", "aaab", 0, {"", "aaab", "", 4}},
      {"a+a+", "aaa", 0, {"", "aaa", "", 3}},
      {"\\t+", "a\t\tb", 0, {"a", "\t\t", "b", 3}},
  };
  for (const Case &c : cases) {
    const Found got = Search(c.pattern, c.text, c.offset);
    EXPECT_EQ(got.before, c.want.before) << c.pattern << " on " << c.text;
    EXPECT_EQ(got.match, c.want.match) << c.pattern << " on " << c.text;
    EXPECT_EQ(got.after, c.want.after) << c.pattern << " on " << c.text;
    EXPECT_EQ(got.past, c.want.past) << c.pattern << " on " << c.text;
  }
}

TEST(MatchPattern, SetOfTooManyMembersIsLiteralText) {
  const std::string members254(254, 'a'), members255(255, 'a');
  // 254 members still fit their length byte: a set.
  EXPECT_EQ(Search("[" + members254 + "]", "xa").match, "a");
  // 255 would wrap it: the whole bracket is literal text.
  const std::string literal = "[" + members255 + "]";
  EXPECT_EQ(Search(literal, "xa").past, -1);
  const Found f = Search(literal, "x" + literal + "y");
  EXPECT_EQ(f.match, literal);
  EXPECT_EQ(f.before, "x");
  EXPECT_EQ(Compile(literal).size(), 2 * literal.size() + 1);
}

TEST(MatchPattern, BacktrackingStaysPolynomial) {
  // Plain backtracking takes exponential time on these; remembered failures
  // make each a few million steps at most.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "a*";
  const std::string as(4000, 'a');
  EXPECT_EQ(Search(many + "b", as).past, -1);
  EXPECT_EQ(Search(many + "b", as + "b").match, as + "b");
  EXPECT_EQ(Search("(.*)*.*.*.*x", std::string(3000, '(') + ")").past, -1);
  EXPECT_EQ(Search("[a-z]+[a-z]+[a-z]+[a-z]+1", std::string(3000, 'q')).past, -1);
  EXPECT_EQ(Search("a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?b", std::string(3000, 'a')).past, -1);
}

TEST(MatchPattern, ForeignCompiledFormsStayInside) {
  // Bytes no compiler makes, cut short, or with a length byte running past
  // the count: nothing is read beyond the count and nothing crashes.
  const std::string forms[] = {
      std::string("\x30\xFF" "ab", 4), std::string("\x30\x00", 2), std::string("\x60", 1), std::string("\x63x", 2),
      std::string("\x60x\x58", 3),     std::string("\x07", 1),     std::string("\x21", 1), std::string("\x60x", 2),
  };
  for (const std::string &form : forms) {
    Str c(form);
    const Found f = Search(c.h, "xab", 0);
    EXPECT_EQ(f.before.size() + f.match.size() + f.after.size(), 3u);
  }
  // Without its terminator the count ends the pattern.
  Str c(std::string("\x60x", 2));
  EXPECT_EQ(Search(c.h, "axb", 0).past, 2);
  // A null compiled handle is the empty pattern.
  EXPECT_EQ(Search(nullptr, "ab", 1).past, 1);
}

TEST(MatchPattern, NullOutputsAndOutputHoldingTheText) {
  Str c;
  ASSERT_EQ(MakePattern(2, Bytes("b+"), &c.h), 0);
  int32 past = 0;
  EXPECT_EQ(MatchPattern(c.h, 4, Bytes("abbc"), 0, nullptr, nullptr, nullptr, &past), 0);
  EXPECT_EQ(past, 3);
  // The text lives in the handle that receives "after".
  Str text("xxabbbbbbbbbbc");
  EXPECT_EQ(MatchPattern(c.h, (*text.h)->cnt, (*text.h)->str, 0, nullptr, nullptr, &text.h, &past), 0);
  EXPECT_EQ(Text(text.h), "c");
}

TEST(StringRoutines, LexClassAndTableRows) {
  struct Case {
    int32 c, cls;
  } cases[] = {{0, 1},   {8, 1},   {9, 2},   {13, 2},  {14, 1},   {31, 1},  {' ', 2},   {'!', 6}, {'0', 3},
               {'9', 3}, {'@', 6}, {'A', 4}, {'Z', 4}, {'[', 6},  {'a', 5}, {'z', 5},   {'~', 6}, {127, 1},
               {128, 0}, {255, 0}, {-1, 0},  {'_', 6}, {'`', 6}, {'{', 6}};
  for (const Case &c : cases) EXPECT_EQ(LexClass(c.c), c.cls) << c.c;
  struct Row {
    int32 index;
    const char *name;
    void *address;
  } rows[] = {{725, "MakePattern", reinterpret_cast<void *>(&MakePattern)},
              {810, "LexClass", reinterpret_cast<void *>(&LexClass)},
              {811, "MatchPattern", reinterpret_cast<void *>(&MatchPattern)}};
  for (const Row &r : rows) {
    const RTRoutine *got = RTLibRoutineAt(r.index);
    ASSERT_NE(got, nullptr) << r.name;
    EXPECT_STREQ(got->name, r.name);
    EXPECT_EQ(got->address, r.address);
  }
}

}  // namespace
