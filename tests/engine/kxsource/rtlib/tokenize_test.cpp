// The tokenizer: sequences of tokens for delimiters, white space, operators
// with number and identifier codes, the empty-tokens flag, and the same
// tokens with and without the call site's cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxrtstring.h"
#include "mgmemory.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

const uInt8 *Bytes(const std::string &s) { return reinterpret_cast<const uInt8 *>(s.data()); }
std::string Text(LStrHandle h) { return std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt); }

// A string array handle that frees itself and its strings; null for "none".
struct StrArray {
  UHandle h = nullptr;
  explicit StrArray(const std::vector<std::string> *items) {
    if (!items) return;
    h = DSNewHandle(int32(4 + 4 * items->size()));
    const int32 count = int32(items->size());
    std::memcpy(*h, &count, 4);
    for (int32 i = 0; i < count; ++i) {
      LStrHandle s = nullptr;
      SetLStrBytes(&s, Bytes((*items)[i]), int32((*items)[i].size()));
      std::memcpy(*h + 4 + 4 * i, &s, 4);
    }
  }
  ~StrArray() {
    if (!h) return;
    int32 count;
    std::memcpy(&count, *h, 4);
    for (int32 i = 0; i < count; ++i) {
      UHandle s;
      std::memcpy(&s, *h + 4 + 4 * i, 4);
      DSDisposeHandle(s);
    }
    DSDisposeHandle(h);
  }
};

struct Token {
  std::string text;
  int32 index, offset;
  bool operator==(const Token &o) const { return text == o.text && index == o.index && offset == o.offset; }
};
std::ostream &operator<<(std::ostream &os, const Token &t) {
  return os << "{'" << t.text << "', " << t.index << ", " << t.offset << "}";
}

// Calls the tokenizer from offset 0 until the offset becomes -1.
std::vector<Token> Tokens(const std::string &text, const std::vector<std::string> *delims,
                          const std::vector<std::string> *ops, bool emptyTokens, TokenizeCache *cache) {
  StrArray d(delims), o(ops);
  LStrHandle in = nullptr, token = nullptr;
  SetLStrBytes(&in, Bytes(text), int32(text.size()));
  SetLStrBytes(&token, nullptr, 0);
  std::vector<Token> out;
  int32 offset = 0;
  for (int guard = 0; offset >= 0 && guard < 64; ++guard) {
    int32 index = 99;
    EXPECT_EQ(TokenizeString(in, d.h, o.h, &offset, emptyTokens, token, &index, cache), 0);
    out.push_back({Text(token), index, offset});
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(in));
  DSDisposeHandle(reinterpret_cast<UHandle>(token));
  return out;
}

using Strings = std::vector<std::string>;

TEST(TokenizeString, SequencesWithAndWithoutCache) {
  const Strings comma{","}, plusInt{"+", "%d"}, minusInt{"-", "%d"}, onlyInt{"%d"}, compare{"<", "<=", "%d"},
      call{"%s(", "("}, percents{"%%", "%q"}, real{"%f"}, hex{"%x"}, multi{", ", ",", ";"};
  struct Case {
    std::string text;
    const Strings *delims, *ops;
    bool empty;
    std::vector<Token> want;
  } cases[] = {
      {"a+b", nullptr, &plusInt, false, {{"a", -1, 1}, {"+", 0, 2}, {"b", -1, -1}}},
      {"-12", nullptr, &minusInt, false, {{"-", 0, 1}, {"12", 1, -1}}},
      {"+5", nullptr, &onlyInt, false, {{"+5", 0, -1}}},
      {"+5", nullptr, &plusInt, false, {{"+", 0, 1}, {"5", 1, -1}}},
      {"- 5", nullptr, &onlyInt, false, {{"-", -1, 2}, {"5", 0, -1}}},
      {"a,,b", &comma, nullptr, true, {{"a", -1, 2}, {"", -1, 3}, {"b", -1, -1}}},
      {"a,,b", &comma, nullptr, false, {{"a", -1, 2}, {"b", -1, -1}}},
      {"a,", &comma, nullptr, true, {{"a", -1, 2}, {"", -1, -1}}},
      {"a,", &comma, nullptr, false, {{"a", -1, 2}, {"", -2, -1}}},
      {"  x  y ", nullptr, nullptr, false, {{"x", -1, 4}, {"y", -1, 7}, {"", -2, -1}}},
      {"x<=3", nullptr, &compare, false, {{"x", -1, 1}, {"<=", 1, 3}, {"3", 2, -1}}},
      {"f(x)", nullptr, &call, false, {{"f(", 0, 2}, {"x)", -1, -1}}},
      {"a%b%q", nullptr, &percents, false, {{"a", -1, 1}, {"%", 0, 2}, {"b", -1, 3}, {"%q", 1, -1}}},
      {"1.5e3x", nullptr, &real, false, {{"1.5e3", 0, 5}, {"x", -1, -1}}},
      {"ff g", nullptr, &hex, false, {{"ff", 0, 3}, {"g", -1, -1}}},
      {"a, b;c", &multi, nullptr, false, {{"a", -1, 3}, {"b", -1, 5}, {"c", -1, -1}}},
      {"", nullptr, nullptr, false, {{"", -2, -1}}},
      {"", nullptr, nullptr, true, {{"", -1, -1}}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Tokens(c.text, c.delims, c.ops, c.empty, nullptr), c.want) << c.text;
    TokenizeCache cache{};
    EXPECT_EQ(Tokens(c.text, c.delims, c.ops, c.empty, &cache), c.want) << c.text << " (cached)";
    ASSERT_NE(cache.table, nullptr);
    EXPECT_EQ(reinterpret_cast<const int32 *>(*cache.table)[0], 512);
    for (UHandle h : {cache.delimiters, cache.operators, cache.table}) DSDisposeHandle(h);
  }
}

TEST(TokenizeString, CacheRecord) {
  const Strings ops{"b", "%d", "a", "x%s", "ab"}, delims{";", ",", ";;"};
  TokenizeCache cache{};
  Tokens("a", &delims, &ops, false, &cache);
  auto words = [](UHandle h) {
    const int32 *w = reinterpret_cast<const int32 *>(*h);
    return std::vector<int32>(w + 1, w + 1 + w[0]);
  };
  // Operators holding a code first, then by their bytes; delimiters by bytes.
  EXPECT_EQ(words(cache.operators), (std::vector<int32>{1, 3, 2, 4, 0}));
  EXPECT_EQ(words(cache.delimiters), (std::vector<int32>{1, 0, 2}));
  EXPECT_EQ(cache.percentOperators, 2);
  // The table's first 256 words by an operator's first byte, the next 256
  // by a delimiter's.
  const int32 *t = reinterpret_cast<const int32 *>(*cache.table) + 1;
  const auto operatorSlot = [t](unsigned char c) { return t[c]; };
  const auto delimiterSlot = [t](unsigned char c) { return t[256 + c]; };
  EXPECT_EQ(operatorSlot('a'), 3);
  EXPECT_EQ(operatorSlot('b'), 5);
  EXPECT_EQ(operatorSlot('x'), 0);  // only an operator with a code begins with it
  EXPECT_EQ(delimiterSlot(','), 1);
  EXPECT_EQ(delimiterSlot(';'), 2);
  // A cache made for longer arrays only points at strings that still exist.
  const Strings fewer{"b"};
  EXPECT_EQ(Tokens("ab", nullptr, &fewer, false, &cache), (std::vector<Token>{{"a", -1, 1}, {"b", 0, -1}}));
  for (UHandle h : {cache.delimiters, cache.operators, cache.table}) DSDisposeHandle(h);
}

TEST(TokenizeString, OffsetsAndOutputs) {
  LStrHandle in = nullptr;
  SetLStrBytes(&in, Bytes("ab cd"), 5);
  // A negative offset or one past the end starts at the end.
  for (int32 start : {-3, 6}) {
    int32 offset = start, index = 0;
    EXPECT_EQ(TokenizeString(in, nullptr, nullptr, &offset, 0, nullptr, &index, nullptr), 0);
    EXPECT_EQ(index, -2);
    EXPECT_EQ(offset, -1);
  }
  int32 offset = -3, index = 0;
  EXPECT_EQ(TokenizeString(in, nullptr, nullptr, &offset, 1, nullptr, &index, nullptr), 0);
  EXPECT_EQ(index, -2);  // a negative offset is no empty token
  // The token may go into the input's own handle.
  offset = 3;
  EXPECT_EQ(TokenizeString(in, nullptr, nullptr, &offset, 0, in, nullptr, nullptr), 0);
  EXPECT_EQ(Text(in), "cd");
  EXPECT_EQ(offset, -1);
  DSDisposeHandle(reinterpret_cast<UHandle>(in));
}

}  // namespace
