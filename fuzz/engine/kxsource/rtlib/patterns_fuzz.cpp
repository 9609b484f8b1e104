// Match patterns from outside text: a pattern compiled with MakePattern, or
// raw bytes taken as a compiled form, searched over a text from an offset.
// The first byte chooses the mode (bit 0: raw compiled form) and the offset
// (the other bits), the second the pattern's length; the rest is the pattern
// and then the text. Checks: the compiled form stays within its room, the
// three outputs put together give the text back, the offset past the match
// agrees with them, and for small inputs the result is the one a plain
// backtracking search over the compiled form gives.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "enginefuzz.h"
#include "kxrtstring.h"
#include "mgmemory.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : ""; }

int LexOf(int c) { return c >= '0' && c <= '9' ? 3 : c >= 'A' && c <= 'Z' ? 4 : c >= 'a' && c <= 'z' ? 5 : 0; }

bool Member(const uint8_t *m, int n, uint8_t c) {
  bool neg = false, caret = false;
  if (n > 0 && (m[0] == '^' || m[0] == '~')) neg = true, caret = m[0] == '^', ++m, --n;
  if (caret && c < 32) return false;
  for (int i = 0; i < n;) {
    if (i + 2 < n && m[i + 1] == '-' && m[i + 2] >= m[i] && LexOf(m[i]) && LexOf(m[i]) == LexOf(m[i + 2])) {
      if (c >= m[i] && c <= m[i + 2]) return !neg;
      i += 3;
    } else {
      if (c == m[i]) return !neg;
      ++i;
    }
  }
  return neg;
}

// Plain recursive backtracking over a compiled form made by MakePattern.
struct Reference {
  const uint8_t *p;
  int pn;
  const uint8_t *s;
  int n;
  bool Fits(int e, int pos) const {
    if (pos >= n) return false;
    const uint8_t op = p[e] & 0xF8;
    if (op == 0x28) return true;
    if (op == 0x60) return s[pos] == p[e + 1];
    return Member(p + e + 2, p[e + 1] - 1, s[pos]);
  }
  int Next(int e) const { return (p[e] & 0xF8) == 0x60 ? e + 2 : (p[e] & 0xF8) == 0x30 ? e + 1 + p[e + 1] : e + 1; }
  int Match(int e, int pos) const {
    if (e >= pn || p[e] == 0) return pos;
    if (p[e] == 0x20) return pos == n ? pos : -1;
    const int q = p[e] & 7, next = Next(e);
    if (q == 0) return Fits(e, pos) ? Match(next, pos + 1) : -1;
    if (q == 4) {
      if (Fits(e, pos)) {
        const int r = Match(next, pos + 1);
        if (r >= 0) return r;
      }
      return Match(next, pos);
    }
    int k = pos;
    while (Fits(e, k)) ++k;
    for (int j = k; j >= pos + (q == 2 ? 1 : 0); --j) {
      const int r = Match(next, j);
      if (r >= 0) return r;
    }
    return -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 2 || size > (1 << 16)) return 0;
  const bool raw = data[0] & 1;
  const int32 offset = int32(data[0] >> 1) - 8;
  const int32 plen = int32(data[1] < size - 2 ? data[1] : size - 2);
  const uint8_t *pattern = data + 2;
  const int32 tlen = int32(size - 2 - plen);
  const std::string text(reinterpret_cast<const char *>(pattern + plen), size_t(tlen));

  LStrHandle compiled = nullptr;
  if (raw) {
    Check(SetLStrBytes(&compiled, pattern, plen) == 0);
  } else {
    // An exact copy, so that reading past the pattern is caught.
    std::string copy(reinterpret_cast<const char *>(pattern), size_t(plen));
    Check(MakePattern(plen, reinterpret_cast<const uInt8 *>(copy.data()), &compiled) == 0);
    Check((*compiled)->cnt >= 1 && (*compiled)->cnt <= 2 * plen + 10);
    Check((*compiled)->str[(*compiled)->cnt - 1] == 0);
  }
  LStrHandle before = nullptr, match = nullptr, after = nullptr;
  int32 past = -2;
  Check(MatchPattern(compiled, tlen, reinterpret_cast<const uInt8 *>(text.data()), offset, &before, &match, &after,
                     &past) == 0);
  const std::string b = Text(before), m = Text(match), a = Text(after);
  Check(b + m + a == text);
  if (past < 0) {
    Check(past == -1 && m.empty() && a.empty());
  } else {
    Check(past == int32(b.size() + m.size()));
    Check(int32(b.size()) >= (offset < 0 ? 0 : offset));
  }

  if (!raw && plen <= 12 && tlen <= 48) {
    const Reference ref{(*compiled)->str, (*compiled)->cnt, reinterpret_cast<const uint8_t *>(text.data()), tlen};
    int32 want = -1, wantEnd = -1;
    const int32 start = offset < 0 ? 0 : offset;
    const bool anchored = (*compiled)->str[0] == 0x58;
    for (int32 pos = start; anchored ? pos == start && pos <= tlen : pos < tlen; ++pos) {
      const int r = ref.Match(anchored ? 1 : 0, pos);
      if (r >= 0) {
        want = pos;
        wantEnd = r;
        break;
      }
    }
    Check(past == wantEnd);
    if (want >= 0) Check(int32(b.size()) == want);
  }
  for (LStrHandle h : {compiled, before, match, after}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  return 0;
}
