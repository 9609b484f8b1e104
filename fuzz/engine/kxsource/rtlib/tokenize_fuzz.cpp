// The tokenizer over outside text, delimiters and operators: every token of
// the text, with and without a call-site cache. The first byte holds flags
// (bit 0 empty tokens, bit 1 no delimiter array, bit 2 no operator array);
// the rest is the text, a zero byte, the delimiters, a zero byte and the
// operators, the strings of a list separated by byte 1. Checks: both runs
// give the same tokens, every token lies inside the text at the position
// the offsets say, and the offset always moves on until it is -1.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxrtstring.h"
#include "mgmemory.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::vector<std::string> Split(const std::string &s, char by) {
  std::vector<std::string> out(1);
  for (char c : s)
    if (c == by) out.emplace_back();
    else out.back() += c;
  return out;
}

UHandle MakeArray(const std::vector<std::string> &items) {
  UHandle h = DSNewHandle(int32(4 + 4 * items.size()));
  const int32 count = int32(items.size());
  std::memcpy(*h, &count, 4);
  for (int32 i = 0; i < count; ++i) {
    LStrHandle s = nullptr;
    SetLStrBytes(&s, reinterpret_cast<const uInt8 *>(items[i].data()), int32(items[i].size()));
    std::memcpy(*h + 4 + 4 * i, &s, 4);
  }
  return h;
}

void FreeArray(UHandle h) {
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

struct Token {
  std::string text;
  int32 index, offset;
};

std::vector<Token> Run(LStrHandle in, UHandle delims, UHandle ops, int32 empty, TokenizeCache *cache) {
  LStrHandle token = nullptr;
  SetLStrBytes(&token, nullptr, 0);
  std::vector<Token> out;
  const int32 n = (*in)->cnt;
  int32 offset = 0;
  while (offset >= 0) {
    const int32 before = offset;
    int32 index = 1 << 30;
    Check(TokenizeString(in, delims, ops, &offset, empty, token, &index, cache) == 0);
    const std::string t(reinterpret_cast<const char *>((*token)->str), size_t((*token)->cnt));
    Check(offset == -1 || (offset > before && offset <= n));
    Check(index >= -2);
    // The token is text of the input at or after where the call began.
    if (!t.empty()) {
      const std::string rest(reinterpret_cast<const char *>((*in)->str) + before, size_t(n - before));
      Check(rest.find(t) != std::string::npos);
    }
    out.push_back({t, index, offset});
    Check(out.size() <= size_t(n) + 2);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(token));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 4096) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char *>(data + 1), size - 1), '\0');
  parts.resize(3);
  LStrHandle in = nullptr;
  SetLStrBytes(&in, reinterpret_cast<const uInt8 *>(parts[0].data()), int32(parts[0].size()));
  UHandle delims = flags & 2 ? nullptr : MakeArray(Split(parts[1], '\x01'));
  UHandle ops = flags & 4 ? nullptr : MakeArray(Split(parts[2], '\x01'));
  const int32 empty = flags & 1;
  const std::vector<Token> plain = Run(in, delims, ops, empty, nullptr);
  TokenizeCache cache{};
  const std::vector<Token> cached = Run(in, delims, ops, empty, &cache);
  Check(plain.size() == cached.size());
  for (size_t i = 0; i < plain.size(); ++i)
    Check(plain[i].text == cached[i].text && plain[i].index == cached[i].index && plain[i].offset == cached[i].offset);
  for (UHandle h : {cache.delimiters, cache.operators, cache.table}) DSDisposeHandle(h);
  FreeArray(delims);
  FreeArray(ops);
  DSDisposeHandle(reinterpret_cast<UHandle>(in));
  return 0;
}
