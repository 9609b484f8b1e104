// The evaluator of constant expressions and the symbol list.
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "kxcinclude.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumhelp.h"

namespace {

// How deep macros may refer to macros, and expressions nest, before the
// evaluation gives up on the text (no number).
constexpr int32 kMaxMacroDepth = 64;
// Counts open factors and open macro expansions together, across the nested evaluators, and so
// bounds the recursion.
constexpr int32 kMaxNesting = 256;
// How many macro values one evaluation may expand in all: macros that each
// use the next one twice would otherwise take exponential time.
constexpr int32 kMaxExpansions = 100000;

struct TwoCharOp {
  char text[3];
  int32 kind;
};
constexpr TwoCharOp kTwoCharOps[] = {{"==", kCTokEq}, {">=", kCTokGe}, {"<=", kCTokLe}, {"!=", kCTokNe},
                                     {"<<", kCTokShl}, {">>", kCTokShr}, {"&&", kCTokAnd}, {"||", kCTokOr}};

// The cast matters: the character functions are undefined for negative values, which a plain char
// above 127 can have.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A float64 as a 32-bit integer, saturating; not a number is 0.
int32 ToInt32(float64 v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast, since converting a float64 outside the int32 range is
  // undefined. Values within it are cut toward zero.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32>(v);
}

// What one evaluation may still spend, shared by the evaluations of the
// macros it expands.
struct EvalBudget {
  // This count only grows during an evaluation, while nesting goes up and down with the recursion.
  int32 expansions = 0;
  int32 nesting = 0;
  // A limit was reached: the text has no value.
  bool exhausted = false;
};

// A recursive descent parser with one token of lookahead. Next puts a token in tok_, Level joins
// operands with binary operators, and Factor reads signs, parentheses and single values. In 1+2*3,
// level 9 takes 1, sees "+", asks level 10 for its right operand, gets 6 and applies 7. Reading
// stops at the first token that can't continue the expression.
class Evaluator {
 public:
  Evaluator(const char *text, const CSymbolList *symbols, int32 depth, EvalBudget *budget)
      : p_(text), symbols_(symbols), depth_(depth), budget_(budget) {}

  CExprToken Evaluate() {
    // Level and Factor expect the current token in tok_ already, so the first one is read before
    // them.
    Next();
    return Level(1);
  }

 private:
  void SkipSpaceAndComments() {
    for (;;) {
      while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
      if (p_[0] == '/' && p_[1] == '/') {
        while (*p_ && *p_ != '\n' && *p_ != '\r') ++p_;
      } else if (p_[0] == '/' && p_[1] == '*') {
        const char *close = std::strstr(p_ + 2, "*/");
        // A comment that is never closed runs to the end of the text, leaving p_ on the NUL.
        p_ = close ? close + 2 : p_ + std::strlen(p_);
      } else {
        return;
      }
    }
  }

  void ReadNumber() {
    const char *s = p_;
    tok_ = {kCTokNumber, 0, s, 0};
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      const char *q = s + 2;
      float64 v = 0;
      while (std::isxdigit(static_cast<unsigned char>(*q))) {
        const char c = *q++;
        // 0x1F gives 1 * 16 + 15 = 31. The sum is a float64, so 0xFFFFFFFF stays 4294967295 and
        // does not turn negative.
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
      }
      tok_.value = v;
      p_ = q;
    } else {
      const char *q = s;
      bool real = false;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      if (*q == '.') {
        real = true;
        ++q;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      }
      // The exponent is taken only when a digit follows it; otherwise q stays put and the "e" is
      // left for the next token.
      if (*q == 'e' || *q == 'E') {
        const char *e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
          real = true;
          q = e;
          while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        }
      }
      // Marks the end of the digits before a suffix, so the conversions below never see the "f".
      const char *numberEnd = q;
      if (*q == 'f' || *q == 'F') real = true, ++q;
      float64 v = 0;
      // Octal needs a leading 0, a second digit and no 8 or 9: 017 is 15, but 019 is read as
      // decimal 19. An "f" suffix makes the number real, so 010f is 10.
      const bool octal = !real && s[0] == '0' && numberEnd - s > 1 &&
                         std::strspn(s, "01234567") >= static_cast<size_t>(numberEnd - s);
      if (octal) {
        for (const char *d = s; d < numberEnd; ++d) v = v * 8 + (*d - '0');
      } else if (!real) {
        for (const char *d = s; d < numberEnd; ++d) v = v * 10 + (*d - '0');
      } else {
        std::from_chars(s, numberEnd, v);
      }
      tok_.value = v;
      p_ = q;
    }
    if (*p_ == 'L' || *p_ == 'l' || *p_ == 'U' || *p_ == 'u') ++p_;
    tok_.length = static_cast<int32>(p_ - s);
  }

  // The next token; a defined name stands for its value's result.
  void Next() {
    SkipSpaceAndComments();
    const char *s = p_;
    // p_ is not moved at the end of the text, so further calls keep giving kind 0; the loop that
    // passes over a cast relies on that to stop.
    if (!*s) {
      tok_ = {0, 0, s, 0};
      return;
    }
    if (IsNameStart(*s)) {
      const char *q = s;
      while (IsNameChar(*q)) ++q;
      p_ = q;
      const CSymbol *sym = FindSymbol(symbols_, std::string_view(s, static_cast<size_t>(q - s)));
      if (!sym) {
        tok_ = {kCTokUndefined, 0, s, static_cast<int32>(q - s)};
      } else if (depth_ >= kMaxMacroDepth || ++budget_->expansions > kMaxExpansions ||
                 budget_->nesting >= kMaxNesting) {
        budget_->exhausted = true;
        tok_ = {0, 0, s, static_cast<int32>(q - s)};
      } else {
        ++budget_->nesting;
        // The value is evaluated by itself and arrives as one token: with A defined as 1+2, A*2
        // gives 6. A macro that refers to itself ends at the depth limit. For a string, the
        // token's start points into the symbol's value, not into this text.
        tok_ = Evaluator(sym->value, symbols_, depth_ + 1, budget_).Evaluate();
        --budget_->nesting;
      }
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(*s))) {
      ReadNumber();
      return;
    }
    if (*s == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // A backslash right before the NUL counts as one, which keeps q inside the text.
      const char *q = s + 1;
      while (*q && *q != '"') q += q[0] == '\\' && q[1] ? 2 : 1;
      // The token covers the bytes between the quotes, with escapes still as written;
      // DecodeEscapes handles them later.
      tok_ = {kCTokString, 0, s + 1, static_cast<int32>(q - s - 1)};
      p_ = *q ? q + 1 : q;
      return;
    }
    // Pairs are tried before single characters, or "<=" would be read as "<" and "=".
    for (const TwoCharOp &op : kTwoCharOps) {
      if (s[0] == op.text[0] && s[1] == op.text[1]) {
        tok_ = {op.kind, 0, s, 2};
        p_ = s + 2;
        return;
      }
    }
    // Other characters are their own token kind, which is why the parser compares kinds with '('
    // or '+'.
    tok_ = {static_cast<unsigned char>(*s), 0, s, 1};
    p_ = s + 1;
  }

  // The lower the level, the looser the operator binds: 1 is "||" and 10 holds "*", "/" and "%".
  static bool AtLevel(int32 level, int32 kind) {
    switch (level) {
      case 1: return kind == kCTokOr;
      case 2: return kind == kCTokAnd;
      case 3: return kind == '|';
      case 4: return kind == '^';
      case 5: return kind == '&';
      case 6: return kind == kCTokEq || kind == kCTokNe;
      case 7: return kind == '<' || kind == '>' || kind == kCTokGe || kind == kCTokLe;
      case 8: return kind == kCTokShl || kind == kCTokShr;
      case 9: return kind == '+' || kind == '-';
      default: return kind == '*' || kind == '/' || kind == '%';
    }
  }

  // The result keeps the left operand's kind; a remainder that has no
  // value has no number.
  static CExprToken Apply(int32 op, CExprToken left, const CExprToken &right) {
    const float64 a = left.value, b = right.value;
    // Logical, bitwise, shift and remainder operators work on these integers, the comparisons and
    // the other arithmetic on the float64 values: 7.9 % 4 is 7 % 4 = 3.
    const int32 ia = ToInt32(a), ib = ToInt32(b);
    float64 r = 0;
    switch (op) {
      case kCTokOr: r = ia || ib; break;
      case kCTokAnd: r = ia && ib; break;
      case '|': r = ia | ib; break;
      case '^': r = ia ^ ib; break;
      case '&': r = ia & ib; break;
      case kCTokEq: r = a == b; break;
      case kCTokNe: r = a != b; break;
      case '<': r = a < b; break;
      case '>': r = a > b; break;
      case kCTokGe: r = a >= b; break;
      case kCTokLe: r = a <= b; break;
      // Shifting as unsigned avoids undefined results for negative values, and the mask keeps the
      // count within 0 to 31: 1 << 33 is 1 << 1 = 2.
      case kCTokShl: r = static_cast<int32>(static_cast<uInt32>(ia) << (static_cast<uInt32>(ib) & 31)); break;
      case kCTokShr: r = ia >> (static_cast<uInt32>(ib) & 31); break;
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case '*': r = a * b; break;
      case '/': r = a / b; break;
      case '%':
        // Both cases are undefined in C++ and can stop the program on common processors, so they
        // are caught before the remainder is taken.
        if (ib == 0 || (ia == INT32_MIN && ib == -1)) {
          left.kind = 0;
          left.value = 0;
          return left;
        }
        r = ia % ib;
        break;
    }
    left.value = r;
    return left;
  }

  CExprToken Level(int32 level) {
    if (level > 10) return Factor();
    CExprToken left = Level(level + 1);
    while (AtLevel(level, tok_.kind)) {
      // Saved first, because Next overwrites tok_.
      const int32 op = tok_.kind;
      Next();
      // The right operand is read one level up, so operators of equal rank group from the left:
      // 10-4-3 is (10-4)-3 = 3.
      const CExprToken right = Level(level + 1);
      left = Apply(op, left, right);
    }
    return left;
  }

  CExprToken Factor() {
    // Parentheses, signs and casts all recurse through here, so this one test limits them. The
    // token is not consumed; the flag makes the final result count as no value.
    if (budget_->nesting >= kMaxNesting) {
      budget_->exhausted = true;
      return {0, 0, p_, 0};
    }
    ++budget_->nesting;
    CExprToken f = FactorBody();
    --budget_->nesting;
    return f;
  }

  CExprToken FactorBody() {
    switch (tok_.kind) {
      case '(': {
        Next();
        // An undefined name right after "(" is taken for a type: in (long)5 the tokens up to ")"
        // are dropped and 5 is the result. A name that is defined goes the normal way, as its
        // value.
        if (tok_.kind == kCTokUndefined) {
          // A cast: passed over up to its ")".
          while (tok_.kind != ')' && tok_.kind != 0) Next();
          if (tok_.kind == ')') Next();
          // The cast covers one factor only, and operators after it are left to the calling Level.
          return Factor();
        }
        CExprToken v = Level(1);
        // A missing ")" is only logged; the value read so far still counts.
        if (tok_.kind != ')') {
          DBPrintf("zvkfnpan: mismatched parens");
        } else {
          Next();
        }
        return v;
      }
      case '+':
      case '-': {
        const bool negate = tok_.kind == '-';
        Next();
        // A sign takes just the next factor, so -2+5 is 3, and signs may follow one another.
        CExprToken f = Factor();
        if (negate) f.value = -f.value;
        return f;
      }
      case kCTokNumber:
      case kCTokString:
      case kCTokUndefined: {
        CExprToken f = tok_;
        Next();
        return f;
      }
      default: {
        DBPrintf("zvkfnpan: bad factor token %d", tok_.kind);
        // The bad token is stepped over so that parsing moves on; at the end of the text there is
        // nothing to step over.
        if (tok_.kind != 0) Next();
        return {0, 0, p_, 0};
      }
    }
  }

  const char *p_;
  const CSymbolList *symbols_;
  int32 depth_;
  EvalBudget *budget_;
  // The lookahead: the first token read but not yet used.
  CExprToken tok_;
};

// The bytes of a string literal with its escapes decoded.
std::string DecodeEscapes(const char *s, int32 length) {
  std::string out;
  const auto *p = reinterpret_cast<const uInt8 *>(s);
  const uInt8 *end = p + length;
  while (p < end) {
    // A backslash as the very last byte has nothing to escape and is copied as it is.
    if (*p != '\\' || p + 1 >= end) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    const uInt8 c = p[1];
    if (c == 'x' || c == 'X') {
      p += 2;
      int32 v = 0;
      // At most two hex digits belong to the escape: \x41B gives the byte 65 and then a plain "B".
      for (int i = 0; i < 2 && p < end && std::isxdigit(*p); ++i, ++p)
        v = v * 16 + (std::isdigit(*p) ? *p - '0' : std::tolower(*p) - 'a' + 10);
      out.push_back(static_cast<char>(v));
    } else if (c >= '0' && c <= '7') {
      // Only the backslash is skipped, because the character after it is already the first octal
      // digit: \101 gives 65.
      p += 1;
      int32 v = 0;
      for (int i = 0; i < 3 && p < end && *p >= '0' && *p <= '7'; ++i, ++p) v = v * 8 + (*p - '0');
      out.push_back(static_cast<char>(v));
    } else {
      // p still points at the backslash here and is passed by address; the loop counts on the call
      // to move it on.
      out.push_back(static_cast<char>(ScanForBackslash(&p, end)));
    }
  }
  return out;
}

char *CopyText(const char *text) {
  const size_t n = std::strlen(text);
  auto *copy = reinterpret_cast<char *>(AZNewPtr(static_cast<int32>(n + 1)));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

MgErr DefineSymbol(CSymbolList *symbols, const char *name, const char *value) {
  if (!symbols || !name || !value) return mgArgErr;
  auto *entry = reinterpret_cast<CSymbol *>(AZNewPClr(sizeof(CSymbol)));
  if (!entry) return mFullErr;
  entry->name = CopyText(name);
  entry->value = CopyText(value);
  // If either copy fails, whatever was allocated is freed and the list stays as it was.
  if (!entry->name || !entry->value) {
    if (entry->name) AZDisposePtr(reinterpret_cast<UPtr>(entry->name));
    if (entry->value) AZDisposePtr(reinterpret_cast<UPtr>(entry->value));
    AZDisposePtr(reinterpret_cast<UPtr>(entry));
    return mFullErr;
  }
  // Entries go to the front, and defining a name again leaves the earlier entry in the list. The
  // index then leads to the newer one, while DisposeSymbols still frees both.
  entry->next = symbols->first;
  symbols->first = entry;
  symbols->index[std::string_view(entry->name)] = entry;
  return mgNoErr;
}

const CSymbol *FindSymbol(const CSymbolList *symbols, std::string_view name) {
  if (!symbols) return nullptr;
  // The entry found belongs to the list and is valid until DisposeSymbols.
  const auto it = symbols->index.find(name);
  return it == symbols->index.end() ? nullptr : it->second;
}

void DisposeSymbols(CSymbolList *symbols) {
  if (!symbols) return;
  // The index points to the entries, so it is emptied before they are freed.
  symbols->index.clear();
  for (CSymbol *s = symbols->first; s;) {
    // Read before the entry that holds it is freed.
    CSymbol *next = s->next;
    AZDisposePtr(reinterpret_cast<UPtr>(s->name));
    AZDisposePtr(reinterpret_cast<UPtr>(s->value));
    AZDisposePtr(reinterpret_cast<UPtr>(s));
    s = next;
  }
  symbols->first = nullptr;
}

bool EvalConstExpr(const char *text, NumType type, void *dest, const CSymbolList *symbols) {
  if (!text || !dest) return false;
  EvalBudget budget;
  const CExprToken result = Evaluator(text, symbols, 0, &budget).Evaluate();
  // The flag needs its own test: Apply keeps the left operand's kind, so a number can come out
  // even when the right operand ran into a limit. On failure `dest` is not written.
  if (result.kind != kCTokNumber || budget.exhausted) return false;
  const float64 v = result.value;
  ConvertNum(kNumF64, &v, type, dest);
  return true;
}

// Unless memory runs out, `place` ends up with a valid string: the decoded bytes, or an empty one
// when the text gives no string. The result tells the two apart.
bool EvalStringExpr(const char *text, LStrHandle *place, const CSymbolList *symbols) {
  if (!place) return false;
  CExprToken result;
  EvalBudget budget;
  if (text) result = Evaluator(text, symbols, 0, &budget).Evaluate();
  std::string bytes;
  const bool isString = result.kind == kCTokString && !budget.exhausted;
  if (isString) bytes = DecodeEscapes(result.start, result.length);
  // The handle holds the int32 count followed by the bytes, with no closing NUL.
  const auto size = static_cast<int32>(sizeof(int32) + bytes.size());
  if (!*place) {
    *place = reinterpret_cast<LStrHandle>(DSNewHandle(size));
    if (!*place) return false;
  } else if (DSSetHandleSize(reinterpret_cast<UHandle>(*place), size) != mgNoErr) {
    return false;
  }
  (**place)->cnt = static_cast<int32>(bytes.size());
  if (!bytes.empty()) std::memcpy((**place)->str, bytes.data(), bytes.size());
  return isString;
}
