// The tokenizer: the next token of a string, split by delimiter strings (or
// white space) and by operator strings, where an operator may hold number
// and identifier codes ("%d", "%x", "%o", "%b", "%e", "%f", "%g", "%s").
//
// A call site may keep a TokenizeCache: the operators and delimiters sorted
// once with first-byte tables, so that each position tries only the strings
// that begin with its byte (and the operators holding a code). The choice
// among the operators that match is made by (end, length, array position),
// never by the order they were tried in, so the cache changes the cost of a
// call and never its tokens.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kxrtstring.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

constexpr NumType kInt32Type = 3;
constexpr NumType kFloat64Type = 10;

struct Piece {
  const uInt8 *p = nullptr;
  int32 n = 0;
  bool percent = false;
};

// The strings of a string array handle (int32 count, then LStrHandles; null
// elements are empty).
std::vector<Piece> Pieces(UHandle array) {
  std::vector<Piece> out;
  if (!array || !*array) return out;
  int32 count;
  std::memcpy(&count, *array, 4);
  if (count <= 0) return out;
  out.resize(size_t(count));
  const LStrHandle *h = reinterpret_cast<const LStrHandle *>(*array + 4);
  for (int32 i = 0; i < count; ++i)
    if (h[i] && *h[i]) {
      out[i].p = (*h[i])->str;
      out[i].n = (*h[i])->cnt < 0 ? 0 : (*h[i])->cnt;
      out[i].percent = out[i].n && std::memchr(out[i].p, '%', size_t(out[i].n));
    }
  return out;
}

bool IsSpace(uInt8 c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsIdentStart(uInt8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentByte(uInt8 c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

bool LessBytes(const Piece &a, const Piece &b) {
  const int r = std::memcmp(a.p, b.p, size_t(std::min(a.n, b.n)));
  return r ? r < 0 : a.n < b.n;
}

class Tokenizer {
 public:
  Tokenizer(const uInt8 *s, int32 n, UHandle delimiters, UHandle operators)
      : s_(s), n_(n), delims_(Pieces(delimiters)), ops_(Pieces(operators)) {
    for (const Piece &op : ops_)
      if (op.n == 1 && op.p[0] == '-') minusOp_ = true;
      else if (op.n == 1 && op.p[0] == '+') plusOp_ = true;
  }

  // Builds the cache on its first use. 0 or the memory error, the cache then
  // left empty.
  MgErr Fill(TokenizeCache *cache) {
    if (cache->table && *cache->table && DSGetHandleSize(cache->table) >= 4 &&
        reinterpret_cast<const int32 *>(*cache->table)[0] != 0)
      return mgNoErr;
    std::vector<int32> ops, delims;
    for (int32 i = 0; i < int32(ops_.size()); ++i)
      if (ops_[i].n) ops.push_back(i);
    for (int32 i = 0; i < int32(delims_.size()); ++i)
      if (delims_[i].n) delims.push_back(i);
    std::stable_sort(ops.begin(), ops.end(), [&](int32 a, int32 b) {
      if (ops_[a].percent != ops_[b].percent) return ops_[a].percent;
      return LessBytes(ops_[a], ops_[b]);
    });
    std::stable_sort(delims.begin(), delims.end(), [&](int32 a, int32 b) { return LessBytes(delims_[a], delims_[b]); });
    int32 percent = 0;
    while (percent < int32(ops.size()) && ops_[ops[percent]].percent) ++percent;
    std::vector<int32> table(513, 0);
    table[0] = 512;
    for (int32 k = int32(ops.size()) - 1; k >= percent; --k) table[1 + ops_[ops[k]].p[0]] = k + 1;
    for (int32 k = int32(delims.size()) - 1; k >= 0; --k) table[1 + 256 + delims_[delims[k]].p[0]] = k + 1;
    MgErr err = Store(&cache->delimiters, delims, true);
    if (!err) err = Store(&cache->operators, ops, true);
    if (!err) err = Store(&cache->table, table, false);
    if (err) {
      for (UHandle *h : {&cache->delimiters, &cache->operators, &cache->table})
        if (*h && **h) std::memset(**h, 0, 4);
      return err;
    }
    cache->percentOperators = percent;
    return mgNoErr;
  }

  void Use(const TokenizeCache *cache) {
    if (!cache->table || !*cache->table || DSGetHandleSize(cache->table) < 4 * 513) return;
    cache_ = cache;
    sortedOps_ = Indices(cache->operators, int32(ops_.size()));
    sortedDelims_ = Indices(cache->delimiters, int32(delims_.size()));
    const int32 *t = reinterpret_cast<const int32 *>(*cache->table);
    table_.assign(t + 1, t + 513);
    percent_ = std::clamp(cache->percentOperators, int32(0), int32(sortedOps_.size()));
  }

  // The length of the longest delimiter at pos (one white-space byte when
  // there is no delimiter array), 0 when none.
  int32 DelimiterAt(int32 pos) const {
    if (pos >= n_) return 0;
    if (delims_.empty()) return IsSpace(s_[pos]) ? 1 : 0;
    int32 best = 0;
    auto tryOne = [&](int32 i) {
      const Piece &d = delims_[i];
      if (d.n > best && d.n <= n_ - pos && std::memcmp(s_ + pos, d.p, size_t(d.n)) == 0) best = d.n;
    };
    if (cache_) {
      const uInt8 c = s_[pos];
      for (int32 k = table_[256 + c] - 1; k >= 0 && k < int32(sortedDelims_.size()); ++k) {
        const int32 i = sortedDelims_[k];
        if (i < 0 || !delims_[i].n || delims_[i].p[0] != c) break;
        tryOne(i);
      }
    } else {
      for (int32 i = 0; i < int32(delims_.size()); ++i) tryOne(i);
    }
    return best;
  }

  // The operator that matches best at pos: *end receives where its match
  // ends. -1 when none matches.
  int32 OperatorAt(int32 pos, int32 *end) const {
    int32 best = -1, bestEnd = -1;
    auto tryOne = [&](int32 i) {
      const int32 e = Match(ops_[i], pos);
      if (e < 0) return;
      if (e > bestEnd || (e == bestEnd && (ops_[i].n > ops_[best].n || (ops_[i].n == ops_[best].n && i < best)))) {
        best = i;
        bestEnd = e;
      }
    };
    if (cache_) {
      for (int32 k = 0; k < percent_; ++k)
        if (sortedOps_[k] >= 0) tryOne(sortedOps_[k]);
      const uInt8 c = s_[pos];
      for (int32 k = table_[c] - 1; k >= percent_ && k < int32(sortedOps_.size()); ++k) {
        const int32 i = sortedOps_[k];
        if (i < 0 || !ops_[i].n || ops_[i].p[0] != c) break;
        if (!ops_[i].percent) tryOne(i);
      }
    } else {
      for (int32 i = 0; i < int32(ops_.size()); ++i)
        if (ops_[i].n) tryOne(i);
    }
    *end = bestEnd;
    return best;
  }

 private:
  template <class V>
  static MgErr Store(UHandle *h, const V &values, bool counted) {
    const int32 size = int32(4 * (values.size() + (counted ? 1 : 0)));
    if (!*h) {
      if (!(*h = DSNewHandle(size))) return mFullErr;
    } else if (const MgErr err = DSSetHandleSize(*h, size)) {
      return err;
    }
    int32 *w = reinterpret_cast<int32 *>(**h);
    if (counted) *w++ = int32(values.size());
    if (!values.empty()) std::memcpy(w, values.data(), 4 * values.size());
    return mgNoErr;
  }

  // The cached indices, each checked against the array it indexes (-1 for
  // one that no longer fits it).
  static std::vector<int32> Indices(UHandle h, int32 limit) {
    std::vector<int32> out;
    if (!h || !*h) return out;
    const int32 size = DSGetHandleSize(h);
    const int32 *w = reinterpret_cast<const int32 *>(*h);
    const int32 count = size >= 4 ? std::clamp(w[0], int32(0), size / 4 - 1) : 0;
    for (int32 k = 0; k < count; ++k) out.push_back(w[1 + k] >= 0 && w[1 + k] < limit ? w[1 + k] : -1);
    return out;
  }

  // Where the operator's whole text, matched from pos, ends; -1 when it does
  // not match.
  int32 Match(const Piece &op, int32 pos) const {
    const int32 start = pos;
    for (int32 i = 0; i < op.n;) {
      const uInt8 c = op.p[i];
      if (c != '%' || i + 1 >= op.n) {
        if (pos >= n_ || s_[pos] != c) return -1;
        ++pos, ++i;
        continue;
      }
      const uInt8 code = op.p[i + 1];
      i += 2;
      switch (code) {
        case 'd': case 'D': case 'x': case 'X': case 'o': case 'O': case 'b': case 'B':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
          if (pos >= n_ || s_[pos] == ' ') return -1;
          if ((s_[pos] == '-' || s_[pos] == '+') && (pos + 1 >= n_ || s_[pos + 1] == ' ')) return -1;
          const uInt8 *cur = s_ + pos;
          const int32 avail = n_ - pos;
          switch (code | 0x20) {
            case 'd': DecStrToNum(&cur, avail, kInt32Type); break;
            case 'x': HexStrToNum(&cur, avail, kInt32Type); break;
            case 'o': OctStrToNum(&cur, avail, kInt32Type); break;
            case 'b': BinStrToNum(&cur, avail, kInt32Type); break;
            default: {
              float64 v;
              if (!SciStrToNum(&cur, avail, kFloat64Type, &v, '.')) return -1;
            }
          }
          if (cur <= s_ + pos) return -1;
          pos = int32(cur - s_);
          break;
        }
        case 's':
          if (pos >= n_ || !IsIdentStart(s_[pos])) return -1;
          while (++pos < n_ && IsIdentByte(s_[pos])) {
          }
          break;
        case '%':
          if (pos >= n_ || s_[pos] != '%') return -1;
          ++pos;
          break;
        default:
          if (n_ - pos < 2 || s_[pos] != '%' || s_[pos + 1] != code) return -1;
          pos += 2;
          break;
      }
    }
    // A code's number does not take a sign that is an operator of its own.
    if (op.p[0] == '%' && pos > start &&
        ((s_[start] == '-' && minusOp_) || (s_[start] == '+' && plusOp_)))
      return -1;
    return pos;
  }

  const uInt8 *s_;
  int32 n_;
  std::vector<Piece> delims_, ops_;
  bool minusOp_ = false, plusOp_ = false;
  const TokenizeCache *cache_ = nullptr;
  std::vector<int32> sortedOps_, sortedDelims_, table_;
  int32 percent_ = 0;
};

}  // namespace

extern "C" MgErr TokenizeString(LStrHandle in, UHandle delimiters, UHandle operators, int32 *offset,
                                int32 emptyTokens, LStrHandle token, int32 *tokenIndex, TokenizeCache *cache) {
  const int32 n = in && *in && (*in)->cnt > 0 ? (*in)->cnt : 0;
  // The token may be written into the input's own handle: read from a copy.
  std::string copy;
  const uInt8 *s = n ? (*in)->str : nullptr;
  if (token && token == in) {
    copy.assign(reinterpret_cast<const char *>(s), size_t(n));
    s = reinterpret_cast<const uInt8 *>(copy.data());
  }
  Tokenizer t(s, n, delimiters, operators);
  if (cache) {
    if (const MgErr err = t.Fill(cache)) return err;
    t.Use(cache);
  }

  const int32 given = offset ? *offset : 0;
  int32 cursor = given < 0 || given > n ? n : given;
  int32 index = -1, tokStart = cursor, tokEnd = cursor;
  bool followed = false;

  bool skipped = false;
  while (const int32 d = t.DelimiterAt(cursor)) {
    cursor += d;
    skipped = true;
    if (emptyTokens) break;
  }
  if (emptyTokens && skipped) {
    // An empty token between two delimiters.
    tokStart = tokEnd = cursor;
    followed = true;
  } else if (cursor == n) {
    tokStart = tokEnd = n;
    index = emptyTokens && given >= 0 ? -1 : -2;
  } else {
    tokStart = cursor;
    for (int32 pos = cursor;; ++pos) {
      if (pos == n) {
        tokEnd = cursor = n;
        break;
      }
      int32 opEnd;
      const int32 op = t.OperatorAt(pos, &opEnd);
      if (op >= 0) {
        if (pos > tokStart) {
          tokEnd = cursor = pos;
          followed = true;
        } else {
          index = op;
          tokEnd = cursor = opEnd;
          const int32 d = t.DelimiterAt(cursor);
          cursor += d;
          followed = d > 0;
        }
        break;
      }
      if (const int32 d = t.DelimiterAt(pos)) {
        tokEnd = pos;
        cursor = pos + d;
        followed = true;
        break;
      }
    }
    if (tokEnd == tokStart && !emptyTokens) index = -2;
  }

  MgErr err = mgNoErr;
  if (token) {
    err = SetLStrHandleBytes(token, s + tokStart, tokEnd - tokStart);
    if (err && *token) (*token)->cnt = 0;
  }
  if (tokenIndex) *tokenIndex = index;
  if (offset) *offset = index == -2 || (cursor == n && !followed) ? -1 : cursor;
  return err;
}
