// Text from outside through the string library: wildcard patterns and names,
// line-break conversion of clipboard and file text, long-string lists as
// stored in resource files, and counted string lists of any content.
//
// Input: byte 0 chooses the stop character (0 none) and byte 1 the escape
// (0 the default); byte 2 splits the rest into pattern and name. The whole
// input is also used as text, as a stored long-string list and as a counted
// string list.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "failurelog.h"
#include "mgmemory.h"
#include "mgstring.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

UHandle HandleOf(const uint8_t *data, size_t size, bool az) {
  UHandle h = az ? AZNewHandle(int32(size)) : DSNewHandle(int32(size));
  Check(h != nullptr);
  if (size) memcpy(*h, data, size);
  return h;
}

std::string Contents(UHandle h, bool az) {
  int32 n = az ? AZGetHandleSize(h) : DSGetHandleSize(h);
  return std::string(reinterpret_cast<const char *>(*h), size_t(n));
}

// The matching steps read literally, recursing at every wildcard: plainly
// right but exponential, so it only judges short inputs. An escape character
// that is also '*' or '?' acts as the escape, as in the matcher.
bool ReferenceMatch(const uint8 *p, int32 np, const uint8 *n, int32 nn, StrNCompareProc compare,
                    uint8 escape, int32 stop) {
  int32 w = 0;
  while (w < np && p[w] != '*' && p[w] != '?' && p[w] != escape) w++;
  auto same = [&](int32 len) {
    return len == 0 ||
           compare(reinterpret_cast<ConstCStr>(p), reinterpret_cast<ConstCStr>(n), len) == 0;
  };
  if (w == np) return np == nn && same(np);
  if (nn < w || !same(w)) return false;
  const uint8 *rn = n + w;
  int32 rnn = nn - w;
  auto isStop = [&](uint8 c) { return stop != 0 && c == uint8(stop); };
  if (p[w] == escape) {
    int32 lit = w + 1 < np ? w + 1 : w;
    return rnn > 0 && rn[0] == p[lit] &&
           ReferenceMatch(p + lit + 1, np - lit - 1, rn + 1, rnn - 1, compare, escape, stop);
  }
  if (p[w] == '?')
    return rnn > 0 && !isStop(rn[0]) &&
           ReferenceMatch(p + w + 1, np - w - 1, rn + 1, rnn - 1, compare, escape, stop);
  bool twice = w + 1 < np && p[w + 1] == '*';
  int32 rest = w + (twice ? 2 : 1);
  if (rest == np) {
    if (twice) return true;
    for (int32 t = 0; t < rnn; t++)
      if (isStop(rn[t])) return false;
    return true;
  }
  for (int32 t = 0; t < rnn; t++) {
    if (ReferenceMatch(p + rest, np - rest, rn + t, rnn - t, compare, escape, stop)) return true;
    if (!twice && isStop(rn[t])) return false;
  }
  return false;
}

void Wildcards(const uint8_t *data, size_t size) {
  if (size < 3) return;
  int32 stop = data[0], escape = data[1];
  size_t rest = size - 3, split = rest ? data[2] % (rest + 1) : 0;
  const uint8 *pattern = data + 3, *name = data + 3 + split;
  int32 np = int32(split), nn = int32(rest - split);
  bool folded = WildcardMatch(pattern, name, np, nn, nullptr, escape, stop);
  bool exact = WildcardMatch(pattern, name, np, nn, StrNCmp, 0, 0);
  if (np <= 8 && nn <= 16) {
    uint8 esc = escape ? uint8(escape) : uint8('`');
    Check(folded == ReferenceMatch(pattern, np, name, nn, StrNCaseCmp, esc, stop));
    Check(exact == ReferenceMatch(pattern, np, name, nn, StrNCmp, '`', 0));
  }
  int32 pos = 0;
  while (FFindMatchCh(pattern, &pos, int32(split))) pos++;
  Check(pos == int32(split));
}

// Every break, single or paired, stays one break: converting to the
// platform's form and back gives what converting back alone gives.
void LineBreaks(const uint8_t *data, size_t size) {
  UHandle direct = HandleOf(data, size, false), round = HandleOf(data, size, true);
  Check(StrHConvertFromNative(direct, 0, 0) == 0);
  Check(StrHConvertToNative(round, 0, 1) == 0);
  std::string native = Contents(round, true);
  for (size_t i = 0; i < native.size(); i++)
    if (native[i] == '\r') Check(i + 1 < native.size() && native[i + 1] == '\n');
  Check(StrHConvertFromNative(round, 0, 1) == 0);
  Check(Contents(direct, false) == Contents(round, true));
  DSDisposeHandle(direct);
  AZDisposeHandle(round);
}

// A list that can be turned around can be turned back.
void LongStringList(const uint8_t *data, size_t size) {
  UHandle h = HandleOf(data, size, true);
  if (LStrListSwap(h) == 0) {
    Check(LStrListSwap(h) == 0);
    Check(Contents(h, true) == std::string(reinterpret_cast<const char *>(data), size));
    LStrListIndex(*h, 1);
    LStrListInsert(h, reinterpret_cast<ConstLStrPtr>(*h), 1, 1, 0);
  }
  AZDisposeHandle(h);
}

void CountedList(const uint8_t *data, size_t size) {
  CPStrHandle h = reinterpret_cast<CPStrHandle>(HandleOf(data, size, true));
  if (PStr s = CPStrIndex(h, 2)) {
    CPStrFindDuplicate(*h);
    CPStrInsert(h, s, 1);
    CPStrReplace(h, CPStrIndex(h, 0), 3);
    CPStrRemove(h, 0);
  }
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == 0;
  }();
  Check(started);
  if (size > 0x10000) return 0;
  kx::ClearRaisedFailures();
  Wildcards(data, size);
  LineBreaks(data, size);
  LongStringList(data, size);
  CountedList(data, size);
  return 0;
}
