// Match patterns: a small regular-expression-like language compiled into a
// byte form (MakePattern) and searched for with a backtracking matcher
// (MatchPattern).
//
// The matcher never recurses: quantified elements push a frame on an
// explicit stack (at most one per quantified element, since the element
// index grows along the stack), so a long run-time pattern cannot exhaust
// the thread's stack. Whether the rest of a pattern matches from a position
// depends only on the element and the position, so every (quantified
// element, position) pair that failed is remembered and never tried again:
// a whole search costs at most string length x pattern length steps, where
// plain backtracking is exponential for patterns like 'a*a*a*a*b'.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kxarrays.h"
#include "kxrtstring.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumhelp.h"

namespace {

// Operation bytes of the compiled form, and quantifier bits.
enum : uInt8 {
  kOpEnd = 0x00,
  kOpEndOfString = 0x20,
  kOpAny = 0x28,
  kOpSet = 0x30,
  kOpAnchor = 0x58,
  kOpLiteral = 0x60,
  kQuantMask = 0x07,
  kZeroOrMore = 1,
  kOneOrMore = 2,
  kZeroOrOne = 4,
};

// The largest set whose length byte (members + 1) still fits in a byte.
constexpr int32 kMaxSetMembers = 254;

// ---- Compiling ----

MgErr CompilePattern(int32 length, const uInt8 *pattern, LStrHandle *compiled) {
  if (length < 0 || !pattern) length = 0;
  const int64 room = 2 * int64(length) + 10;
  if (room > (int64(1) << 30)) return mFullErr;
  if (const MgErr err = LStrResize(compiled, int32(room))) return err;
  uInt8 *out = (**compiled)->str;
  int32 n = 0;
  int32 previous = -1;  // offset of the element a quantifier applies to
  const uInt8 *p = pattern, *end = pattern + length;
  auto literal = [&](uInt8 c) {
    previous = n;
    out[n++] = kOpLiteral;
    out[n++] = c;
  };
  while (p < end) {
    const uInt8 c = *p;
    if (c == '*' || c == '+' || c == '?') {
      ++p;
      if (previous < 0) {
        literal(c);  // a second quantifier in a row, or nothing to quantify
      } else {
        out[previous] |= c == '*' ? kZeroOrMore : c == '+' ? kOneOrMore : kZeroOrOne;
        previous = -1;
      }
    } else if (c == '.') {
      ++p;
      previous = n;
      out[n++] = kOpAny;
    } else if (c == '[') {
      const uInt8 *open = p++;
      const int32 start = n;
      out[n++] = kOpSet;
      out[n++] = 0;
      int32 members = 0;
      while (p < end && *p != ']') {
        out[n++] = uInt8(ScanForBackslash(&p, end));
        ++members;
      }
      if (p < end) ++p;  // the closing bracket
      if (members <= kMaxSetMembers) {
        out[start + 1] = uInt8(members + 1);
        previous = start;
      } else {
        // Too many members for the length byte: the bracket and everything
        // up to its closing bracket stand for themselves.
        n = start;
        for (const uInt8 *q = open; q < p; ++q) literal(*q);
      }
    } else if (c == '^' && p == pattern) {
      ++p;
      out[n++] = kOpAnchor;
      previous = -1;  // a quantifier right after the anchor is a literal
    } else if (c == '$' && p + 1 == end) {
      ++p;
      previous = n;
      out[n++] = kOpEndOfString;
    } else {
      literal(uInt8(ScanForBackslash(&p, end)));
    }
  }
  out[n++] = kOpEnd;
  (**compiled)->cnt = n;
  return mgNoErr;
}

// ---- The compiled form, read within its count ----

enum class Kind : uInt8 { kByte, kEndOfString, kEnd, kBad };

struct Element {
  Kind kind;
  uInt8 quant;      // 0, kZeroOrMore, kOneOrMore or kZeroOrOne
  int32 memoIndex;  // quantified elements: their row in the memo
  uInt32 fits[8];   // the bytes a kByte element takes, one bit each
  bool Fits(uInt8 c) const { return fits[c >> 5] >> (c & 31) & 1; }
  void Take(int32 c) { fits[c >> 5] |= uInt32(1) << (c & 31); }
};

bool InSet(const uInt8 *m, int32 count, uInt8 c) {
  bool negated = false, caret = false;
  if (count > 0 && (m[0] == '^' || m[0] == '~')) {
    negated = true;
    caret = m[0] == '^';
    ++m;
    --count;
  }
  if (caret && c < 32) return false;
  bool member = false;
  for (int32 i = 0; i < count && !member;) {
    const int32 cls = LexClass(m[i]);
    if (i + 2 < count && m[i + 1] == '-' && m[i + 2] >= m[i] && cls >= 3 && cls <= 5 && LexClass(m[i + 2]) == cls) {
      member = c >= m[i] && c <= m[i + 2];
      i += 3;
    } else {
      member = c == m[i];
      ++i;
    }
  }
  return member != negated;
}

struct Program {
  bool anchored = false;
  std::vector<Element> elements;  // always ends with a kEnd or kBad element
  int32 quantified = 0;
};

// Reads the compiled bytes into elements. An element that runs past the
// count, or that no compiler makes, fails wherever it is reached; the end of
// the count ends the pattern.
void ReadProgram(const uInt8 *b, int32 count, Program *prog) {
  int32 i = 0;
  if (count > 0 && b[0] == kOpAnchor) {
    prog->anchored = true;
    i = 1;
  }
  for (;;) {
    Element e{};
    e.memoIndex = -1;
    if (i >= count) {
      e.kind = Kind::kEnd;
      prog->elements.push_back(e);
      return;
    }
    const uInt8 op = b[i];
    const uInt8 quant = op & kQuantMask;
    const bool quantOk = quant == 0 || quant == kZeroOrMore || quant == kOneOrMore || quant == kZeroOrOne;
    switch (op & ~kQuantMask) {
      case kOpEnd:
      case kOpEndOfString:
        e.kind = op == kOpEnd ? Kind::kEnd : op == kOpEndOfString ? Kind::kEndOfString : Kind::kBad;
        ++i;
        break;
      case kOpLiteral:
        if (i + 1 < count) {
          e.kind = Kind::kByte;
          e.Take(b[i + 1]);
        } else {
          e.kind = Kind::kBad;
        }
        i += 2;
        break;
      case kOpAny:
        e.kind = Kind::kByte;
        for (uInt32 &w : e.fits) w = ~uInt32(0);
        ++i;
        break;
      case kOpSet: {
        const int32 len = i + 1 < count ? b[i + 1] : 0;
        if (len == 0 || i + 1 + len > count) {
          e.kind = Kind::kBad;
          i = count;
          break;
        }
        e.kind = Kind::kByte;
        for (int32 c = 0; c < 256; ++c)
          if (InSet(b + i + 2, len - 1, uInt8(c))) e.Take(c);
        i += 1 + len;
        break;
      }
      default:
        e.kind = Kind::kBad;
        i = count;
        break;
    }
    if (e.kind == Kind::kByte) {
      if (!quantOk) {
        e.kind = Kind::kBad;
      } else if (quant) {
        e.quant = quant;
        e.memoIndex = prog->quantified++;
      }
    }
    prog->elements.push_back(e);
    if (e.kind == Kind::kEnd || e.kind == Kind::kBad) return;
  }
}

// ---- Matching ----

// Failed (quantified element, position) pairs, one bit each, in pages that
// are made when first needed. Without memory for a page the pairs of that
// page are simply not remembered.
class FailMemo {
 public:
  FailMemo(int32 rows, int32 positions) : rows_(rows), pagesPerRow_((positions >> kPageShift) + 1) {
    pages_.resize(size_t(rows_) * size_t(pagesPerRow_));
  }
  bool Failed(int32 row, int32 pos) const {
    const uInt64 *page = pages_[Slot(row, pos)].get();
    const int32 bit = pos & kPageMask;
    return page && (page[bit >> 6] >> (bit & 63) & 1);
  }
  void MarkFailed(int32 row, int32 first, int32 last) {
    for (int32 pos = first; pos <= last; ++pos) {
      std::unique_ptr<uInt64[]> &page = pages_[Slot(row, pos)];
      if (!page) page.reset(new (std::nothrow) uInt64[kPageWords]());
      if (!page) continue;
      const int32 bit = pos & kPageMask;
      page[bit >> 6] |= uInt64(1) << (bit & 63);
    }
  }

 private:
  static constexpr int32 kPageShift = 15;
  static constexpr int32 kPageMask = (1 << kPageShift) - 1;
  static constexpr int32 kPageWords = (1 << kPageShift) / 64;
  size_t Slot(int32 row, int32 pos) const { return size_t(row) * size_t(pagesPerRow_) + size_t(pos >> kPageShift); }
  int32 rows_;
  int32 pagesPerRow_;
  std::vector<std::unique_ptr<uInt64[]>> pages_;
};

struct Frame {
  int32 element;
  int32 pos;   // where the element began
  int32 next;  // the next end of its run to try, counting down
  int32 low;   // the lowest end of its run to try
  int32 last;  // the last position marked failed when the frame fails
};

class Matcher {
 public:
  Matcher(const Program &prog, const uInt8 *s, int32 n)
      : el_(prog.elements.data()), s_(s), n_(n), memo_(prog.quantified, n) {
    stack_.reserve(size_t(prog.quantified));
  }

  // The end of the match of the pattern from element 0 at `pos`, or -1.
  int32 Run(int32 pos) {
    int32 e = 0;
    stack_.clear();
    for (;;) {
      // Forward: take elements while they fit.
      bool failed = false;
      for (;;) {
        const Element &x = el_[e];
        if (x.kind == Kind::kEnd) return pos;
        if (x.kind == Kind::kEndOfString) {
          if (pos == n_) return pos;
          failed = true;
          break;
        }
        if (x.kind == Kind::kBad) {
          failed = true;
          break;
        }
        if (!x.quant) {
          if (pos < n_ && x.Fits(s_[pos])) {
            ++pos;
            ++e;
            continue;
          }
          failed = true;
          break;
        }
        if (memo_.Failed(x.memoIndex, pos)) {
          failed = true;
          break;
        }
        stack_.push_back(Open(x, e, pos));
        break;
      }
      (void)failed;
      // Backward: the innermost open run gives back its next end.
      for (;;) {
        if (stack_.empty()) return -1;
        Frame &f = stack_.back();
        if (f.next >= f.low) {
          pos = f.next--;
          e = f.element + 1;
          break;
        }
        memo_.MarkFailed(el_[f.element].memoIndex, f.pos, f.last);
        stack_.pop_back();
      }
    }
  }

 private:
  bool Fits(const Element &x, int32 pos) const { return pos < n_ && x.Fits(s_[pos]); }

  // The run ends a quantified element at `pos` has to try, longest first.
  // A later start inside the same run that already failed has tried every
  // end from there on with the same rest of the pattern, so those ends are
  // left out.
  Frame Open(const Element &x, int32 e, int32 pos) {
    Frame f{e, pos, pos, pos, pos};
    const int32 row = x.memoIndex;
    if (x.quant == kZeroOrOne) {
      f.next = Fits(x, pos) ? pos + 1 : pos;
    } else if (x.quant == kZeroOrMore) {
      int32 q = pos;
      while (Fits(x, q) && !memo_.Failed(row, q + 1)) ++q;
      f.next = f.last = q;
    } else {  // one or more
      if (!Fits(x, pos)) {
        f.low = pos + 1;  // nothing to try
        return f;
      }
      int32 q = pos + 1;
      while (Fits(x, q) && !memo_.Failed(row, q)) ++q;
      f.low = pos + 1;
      f.next = q;
      f.last = q;
    }
    return f;
  }

  const Element *el_;
  const uInt8 *s_;
  int32 n_;
  FailMemo memo_;
  std::vector<Frame> stack_;
};

// Outputs may hold the very bytes being searched: those are copied first.
bool Overlaps(const LStrHandle *hp, const uInt8 *s, int32 n) {
  if (!hp || !*hp || !**hp || n <= 0) return false;
  const uInt8 *block = reinterpret_cast<const uInt8 *>(**hp);
  const int32 size = DSGetHandleSize(reinterpret_cast<UHandle>(*hp));
  return s < block + size && block < s + n;
}

}  // namespace

extern "C" MgErr MakePattern(int32 length, const uInt8 *pattern, LStrHandle *compiled) {
  if (!compiled) {
    DBAssert(__FILE__, __LINE__, "MakePattern: no compiled-pattern handle");
    return mgArgErr;
  }
  return CompilePattern(length, pattern, compiled);
}

extern "C" MgErr MatchPattern(LStrHandle compiled, int32 length, const uInt8 *string, int32 offset,
                              LStrHandle *before, LStrHandle *match, LStrHandle *after, int32 *past) {
  if (length < 0 || !string) length = 0;
  std::string copy;
  if (Overlaps(before, string, length) || Overlaps(match, string, length) || Overlaps(after, string, length)) {
    copy.assign(reinterpret_cast<const char *>(string), size_t(length));
    string = reinterpret_cast<const uInt8 *>(copy.data());
  }

  Program prog;
  if (compiled && *compiled) ReadProgram((*compiled)->str, (*compiled)->cnt, &prog);
  else ReadProgram(nullptr, 0, &prog);

  int32 found = -1, end = -1;
  const int32 start = offset < 0 ? 0 : offset;
  Matcher m(prog, string, length);
  const Element &first = prog.elements.front();
  if (prog.anchored) {
    if (start <= length && (end = m.Run(start)) >= 0) found = start;
  } else if (first.kind == Kind::kByte && (!first.quant || first.quant == kOneOrMore)) {
    // The first element needs a byte: tried only where one fits.
    int32 lit = -1, bits = 0;
    for (int32 c = 0; c < 256; ++c)
      if (first.Fits(uInt8(c))) lit = c, ++bits;
    for (int32 pos = start; pos < length; ++pos) {
      if (bits == 1) {
        const void *hit = std::memchr(string + pos, lit, size_t(length - pos));
        if (!hit) break;
        pos = int32(static_cast<const uInt8 *>(hit) - string);
      } else {
        while (pos < length && !first.Fits(string[pos])) ++pos;
        if (pos == length) break;
      }
      if ((end = m.Run(pos)) >= 0) {
        found = pos;
        break;
      }
    }
  } else {
    for (int32 pos = start; pos < length; ++pos)
      if ((end = m.Run(pos)) >= 0) {
        found = pos;
        break;
      }
  }

  MgErr err = mgNoErr;
  auto set = [&](LStrHandle *hp, int32 from, int32 to) {
    if (!hp) return;
    const MgErr e = SetLStrBytes(hp, string + from, to - from);
    if (!err) err = e;
  };
  if (found < 0) {
    set(before, 0, length);
    set(match, 0, 0);
    set(after, 0, 0);
    if (past) *past = -1;
  } else {
    set(before, 0, found);
    set(match, found, end);
    set(after, end, length);
    if (past) *past = end;
  }
  return err;
}
