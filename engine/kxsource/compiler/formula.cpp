// The formula language: lexer, reserved names, variables by name and the
// recursive-descent parser (kxformula.h).
#include "kxformula.h"

#include <cstring>

#include "kxformularec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgstring.h"
#include "mgtextedit.h"

using kxtp::W;

// Turns formula text into a stream of events in one pass, without building a tree. FormulaParse
// copies a node's text for FormulaParseText, which resets the shared state and runs Program; each
// grammar level calls the next tighter one, from Assign down to Primary, and emits a binary
// operator after both its operands. FormulaScanToken keeps one current token in that state, and a
// grammar routine that succeeds leaves the token after its construct current. Numbers and readable
// variables wait in the state's pending fields, open to the callback through FormulaState. The
// first error ends the parse.
const FormulaName kFormulaNameTable[kFormulaNameCount] = {
    {"abs", 24, 1},      {"acos", 28, 1},    {"acosh", 138, 1},  {"asin", 12, 1},     {"asinh", 137, 1},
    {"atan", 10, 1},     {"atanh", 13, 1},   {"ceil", 129, 1},   {"cos", 29, 1},      {"cosh", 25, 1},
    {"cot", 136, 1},     {"csc", 134, 1},    {"exp", 16, 1},     {"expm1", 8, 1},     {"floor", 128, 1},
    {"getexp", 30, 1},   {"getman", 31, 1},  {"int", 1, 1},      {"intrz", 3, 1},     {"ln", 20, 1},
    {"lnp1", 6, 1},      {"log", 21, 1},     {"log2", 22, 1},    {"max", 145, 2},     {"min", 146, 2},
    {"mod", 33, 2},      {"pi", 77, -2},     {"rand", 68, 0},    {"rem", 37, 2},      {"sec", 135, 1},
    {"sign", 130, 1},    {"sin", 14, 1},     {"sinc", 139, 1},   {"sinh", 2, 1},      {"sqrt", 4, 1},
    {"tan", 15, 1},      {"tanh", 9, 1},     {"byte", 78, -3},   {"word", 79, -3},    {"long", 80, -3},
    {"quad", 81, -3},    {"ubyte", 82, -3},  {"uword", 83, -3},  {"ulong", 84, -3},   {"uquad", 85, -3},
    {"single", 86, -3},  {"double", 87, -3}, {"ext", 88, -3},    {"csingle", 86, -3}, {"cdouble", 87, -3},
    {"cext", 88, -3}};

namespace {

// There is one state for all parses, so a callback must not start another: FormulaParseText would
// overwrite the position and pending operand of the parse in progress.
FormulaParseState gState;
FormulaParseState &S() { return gState; }

void Emit(int32 event, int32 argument) {
  if (S().callback) S().callback(event, argument);
}

// And and Or use 0 for "no label yet", so a caller's label source must return nonzero numbers. The
// built-in count steps before it is used.
int32 NewLabel() { return S().newLabel ? S().newLabel() : ++S().labels; }

bool IsBlank(uInt8 c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool IsLetter(uInt8 c) { return IsAlpha(c) != 0; }
bool IsDigitChar(uInt8 c) { return c >= '0' && c <= '9'; }

// The text of a text-edit record.
std::vector<uInt8> TextOf(int32 word) {
  auto te = reinterpret_cast<TRec>(word);
  if (!te || !DSIsValidHandle(reinterpret_cast<UHandle>(te))) return {};
  LStrHandle t = TGetText(te);
  if (!t || !*t || (*t)->cnt <= 0) return {};
  // The bytes are copied, so the result stays valid when the handle later moves or changes.
  return std::vector<uInt8>((*t)->str, (*t)->str + (*t)->cnt);
}

bool IsFormulaVariable(OHeap heap, int32 dco) {
  // The size is tested first, so the class is asked only of an object whose body can hold the
  // record.
  return kx::ObjBodyFits(heap, dco, int32(sizeof(FormulaBoxDCORec))) && OHeapObjClass(heap, dco) == kClassFormulaBoxDCO;
}

// Reads the record without a check of its own; the controller must already have passed
// IsFormulaVariable.
int32 VarFlags(OHeap heap, int32 dco) { return kx::ObjRec<FormulaBoxDCORec>(heap, dco)->dco.flags; }
void SetVarFlags(OHeap heap, int32 dco, int32 set, int32 clear) {
  int32 &f = kx::ObjRec<FormulaBoxDCORec>(heap, dco)->dco.flags;
  f = (f & ~clear) | set;
}

// An assignment marks its target: an output is assigned from here on, an
// input is one the formula writes.
void MarkAssigned(int32 dco) {
  if (!dco || !IsFormulaVariable(S().heap, dco)) return;
  // Clearing the flag also changes later lookups: from now on mode 2 of FormulaFindVariable finds
  // this output, ahead of an input with the same name.
  if (VarFlags(S().heap, dco) & kFVarOutput)
    SetVarFlags(S().heap, dco, 0, kFVarUnassigned);
  else
    SetVarFlags(S().heap, dco, kFVarInputAssigned, 0);
}

int32 Find(int32 mode) { return FormulaFindVariable(S().tokenStart, S().tokenValue, S().heap, S().variables, mode); }

// Nesting is counted on every road that recurses.
struct Nest {
  Nest() { ++S().depth; }
  ~Nest() { --S().depth; }
  Nest(const Nest &) = delete;
  Nest &operator=(const Nest &) = delete;
  // The constructor has already counted this level when the limit is tested, and the destructor
  // takes it back on every return, error returns included.
  int32 Check() const { return S().depth > kFormulaMaxNesting ? FormulaSetError(kFormulaTooDeep) : 0; }
};

// The lexer's position, kept to look one token ahead.
struct Mark {
  const uInt8 *cursor, *tokenStart;
  int32 kind, value;
};
// The token's start and value are kept along with the cursor because Find reads the variable's
// name from them.
Mark Here() { return Mark{S().cursor, S().tokenStart, S().tokenKind, S().tokenValue}; }
void Back(const Mark &m) {
  S().cursor = m.cursor;
  S().tokenStart = m.tokenStart;
  S().tokenKind = m.kind;
  S().tokenValue = m.value;
}

int32 Assign(int32 target);
int32 Unary();

// Starts at the token after the opening parenthesis and leaves the closing one current for
// Primary. A positive n must be met exactly: with n = 2, `max(a)` fails at the parenthesis and
// `max(a, b, c)` at the second comma. Zero allows no argument.
int32 Arguments(int32 n) {
  if (S().tokenKind == kFTokClose) return n > 0 ? FormulaSetError(kFormulaTooFewArgs) : 0;
  if (n == 0) return FormulaSetError(kFormulaTooManyArgs);
  Nest nest;
  if (int32 e = nest.Check()) return e;
  if (int32 e = Assign(0)) return e;
  int32 count = 1;
  while (S().tokenKind == kFTokComma) {
    if (n > 0 && count == n) return FormulaSetError(kFormulaTooManyArgs);
    Emit(kFEvOperand, 0);
    FormulaScanToken();
    if (int32 e = Assign(0)) return e;
    ++count;
  }
  if (S().tokenKind != kFTokClose) return FormulaSetError(kFormulaBadArgEnd);
  if (count < n) return FormulaSetError(kFormulaTooFewArgs);
  return 0;
}

int32 Primary() {
  // Sent before the pending fields are replaced, so the callback can still deal with the operand
  // that was waiting there.
  Emit(kFEvOperand, 0);
  FormulaParseState &s = S();
  switch (s.tokenKind) {
    case kFTokNumber:
      // Saved before the next scan, which overwrites both the token's start and its length.
      s.pendingNumber = s.tokenStart;
      s.pendingLength = s.tokenValue;
      FormulaScanToken();
      return 0;
    case kFTokVariable: {
      // Mode 2 passes over outputs that are still unassigned; only then does mode 3 look for such
      // an output, so an input of the same name is preferred until the assignment.
      if (const int32 v = Find(2)) {
        s.pendingVariable = v;
      } else {
        const int32 out = Find(3);
        if (!out) return FormulaSetError(kFormulaUnknownName);
        // An output read before the text assigns it reads 0; nothing of it
        // stays pending.
        Emit(kFEvUnassigned, out);
      }
      FormulaScanToken();
      return 0;
    }
    case kFTokReserved: {
      // Kept in a local because scanning the parenthesis resets the token value.
      const int32 index = s.tokenValue;
      const FormulaName &name = kFormulaNameTable[index];
      // In the table's third column -3 marks a type name, reserved but not usable as a value, and
      // -2 a constant written without parentheses, such as `pi`. The rest are argument counts.
      if (name.args == -3) return FormulaSetError(kFormulaTypeName);
      if (name.args == -2) {
        Emit(kFEvFunction, index);
        FormulaScanToken();
        return 0;
      }
      if (FormulaScanToken() != kFTokOpen) return FormulaSetError(kFormulaNoParen);
      FormulaScanToken();
      if (int32 e = Arguments(name.args)) return e;
      Emit(kFEvFunction, index);
      // FormulaParseText reports this as its result code once the text has parsed without error.
      if (name.code == kFormulaCodeRand) s.usesRand = 1;
      FormulaScanToken();
      return 0;
    }
    case kFTokOpen: {
      Nest nest;
      if (int32 e = nest.Check()) return e;
      FormulaScanToken();
      if (int32 e = Assign(0)) return e;
      if (s.tokenKind != kFTokClose) return FormulaSetError(kFormulaUnclosedParen);
      FormulaScanToken();
      return 0;
    }
    case kFTokBad: return FormulaSetError(kFormulaBadChar);
    default: return FormulaSetError(kFormulaNoOperand);
  }
}

// The right operand goes through Unary, which comes back here, so powers group to the right:
// `a^b^c` is a^(b^c). It also admits a sign there, as in `a^-b`.
int32 Power() {
  if (int32 e = Primary()) return e;
  while (S().tokenKind == kFTokPower) {
    Nest nest;
    if (int32 e = nest.Check()) return e;
    FormulaScanToken();
    if (int32 e = Unary()) return e;
    Emit(kFTokPower, 0);
  }
  return 0;
}

// The sign applies to the whole power, so `-a^2` negates the square. Only one prefix is taken: in
// `--a` the second minus reaches Primary, which reports a missing operand. A plus emits nothing.
int32 Unary() {
  const int32 prefix = S().tokenKind;
  const bool has = prefix == kFTokPlus || prefix == kFTokMinus || prefix == kFTokNot;
  if (has) FormulaScanToken();
  if (int32 e = Power()) return e;
  if (prefix == kFTokMinus) Emit(kFEvNegate, 0);
  else if (prefix == kFTokNot) Emit(kFEvNot, 0);
  return 0;
}

int32 Product() {
  if (int32 e = Unary()) return e;
  while (S().tokenKind == kFTokTimes || S().tokenKind == kFTokDivide) {
    // The operator is kept because parsing the right operand replaces the current token. Emitting
    // inside the loop groups to the left: `a/b/c` is (a/b)/c.
    const int32 op = S().tokenKind;
    FormulaScanToken();
    if (int32 e = Unary()) return e;
    Emit(op, 0);
  }
  return 0;
}

int32 Sum() {
  if (int32 e = Product()) return e;
  while (S().tokenKind == kFTokPlus || S().tokenKind == kFTokMinus) {
    const int32 op = S().tokenKind;
    FormulaScanToken();
    if (int32 e = Product()) return e;
    Emit(op, 0);
  }
  return 0;
}

// At most one comparison: `a < b < c` stops after `a < b`.
int32 Relation() {
  if (int32 e = Sum()) return e;
  const int32 op = S().tokenKind;
  // Relies on the four ordering tokens having adjacent values, with kFTokLessEqual lowest and
  // kFTokGreater highest.
  if (op >= kFTokLessEqual && op <= kFTokGreater) {
    FormulaScanToken();
    if (int32 e = Sum()) return e;
    Emit(op, 0);
  }
  return 0;
}

int32 Equality() {
  if (int32 e = Relation()) return e;
  while (S().tokenKind == kFTokEqual || S().tokenKind == kFTokNotEqual) {
    const int32 op = S().tokenKind;
    FormulaScanToken();
    if (int32 e = Relation()) return e;
    Emit(op, 0);
  }
  return 0;
}

int32 And() {
  if (int32 e = Equality()) return e;
  int32 f = 0;
  while (S().tokenKind == kFTokAnd) {
    // All operands of one chain share a single false label, made only when a first `&&` appears.
    // `a && b && c` jumps to it after a and after b, so the rest is skipped once one is false.
    if (!f) f = NewLabel();
    Emit(kFEvJumpFalse, f);
    FormulaScanToken();
    if (int32 e = Equality()) return e;
  }
  if (f) {
    // A true last operand jumps over the false result to d. A false one falls through into label
    // f, where the earlier jumps also arrive.
    const int32 d = NewLabel();
    Emit(kFEvJumpTrue, d);
    Emit(kFEvLabel, f);
    Emit(kFEvAndFalse, 0);
    Emit(kFEvLabel, d);
    S().pendingBoolean = 1;
  }
  return 0;
}

int32 Or() {
  if (int32 e = And()) return e;
  int32 t = 0;
  while (S().tokenKind == kFTokOr) {
    if (!t) t = NewLabel();
    Emit(kFEvJumpTrue, t);
    FormulaScanToken();
    if (int32 e = And()) return e;
  }
  if (t) {
    // The mirror image of And: a false last operand jumps past the true result, and a true one
    // falls into label t with the earlier jumps.
    const int32 d = NewLabel();
    Emit(kFEvJumpFalse, d);
    Emit(kFEvLabel, t);
    Emit(kFEvOrTrue, 0);
    Emit(kFEvLabel, d);
    S().pendingBoolean = 1;
  }
  return 0;
}

// Right-associative: `a ? b : c ? d : e` groups to the right.
int32 Conditional() {
  if (int32 e = Or()) return e;
  if (S().tokenKind != kFTokQuestion) return 0;
  Nest nest;
  if (int32 e = nest.Check()) return e;
  // Both labels are locals of this call, so a conditional nested in either branch gets its own
  // pair.
  const int32 f = NewLabel(), end = NewLabel();
  Emit(kFEvJumpFalse, f);
  FormulaScanToken();
  // The branches are parsed below Assign, so an assignment in a branch needs parentheses: `a ? b =
  // 1 : c` stops at the equals sign with the missing-colon error.
  if (int32 e = Conditional()) return e;
  if (S().tokenKind != kFTokColon) return FormulaSetError(kFormulaNoColon);
  Emit(kFEvJump, end);
  Emit(kFEvLabel, f);
  FormulaScanToken();
  if (int32 e = Conditional()) return e;
  Emit(kFEvLabel, end);
  return 0;
}

// `a = b = c + 1;` stores into b and then into a.
int32 Assign(int32 target) {
  // A variable may start an assignment or a plain expression, and only the next token tells which.
  // The lexer is stepped back in both cases.
  if (S().tokenKind == kFTokVariable) {
    const Mark name = Here();
    if (FormulaScanToken() == kFTokAssign) {
      const Mark after = Here();
      // Find needs the name as the current token, and an error raised here then points at the name
      // and not at the equals sign.
      Back(name);
      const int32 v = Find(3);
      if (!v) return FormulaSetError(kFormulaNotAVariable);
      Back(after);
      Nest nest;
      if (int32 e = nest.Check()) return e;
      FormulaScanToken();
      if (int32 e = Assign(v)) return e;
      // Marked only after the right side is parsed, so in `a = y = y + 1` the y on the right still
      // counts as not yet assigned.
      MarkAssigned(v);
      // The inner call has stored into v; this passes the same value on to the outer target.
      // Target 0, used for arguments and parentheses, names no variable.
      Emit(kFEvAssign, target);
      return 0;
    }
    Back(name);
  }
  if (int32 e = Conditional()) return e;
  Emit(kFEvAssign, target);
  return 0;
}

int32 Statement() {
  FormulaParseState &s = S();
  if (s.tokenKind == kFTokBad) return FormulaSetError(kFormulaBadChar);
  if (s.tokenKind != kFTokVariable) return FormulaSetError(kFormulaNoStatement);
  // Looked up before the next scan, while the token still holds the name.
  const int32 target = Find(3);
  if (!target) return FormulaSetError(kFormulaNotAVariable);
  if (FormulaScanToken() != kFTokAssign) return FormulaSetError(kFormulaNoEquals);
  FormulaScanToken();
  if (int32 e = Assign(target)) return e;
  // Required after the last statement too; the end of the text does not replace it.
  if (s.tokenKind != kFTokSemicolon) return FormulaSetError(kFormulaNoSemicolon);
  MarkAssigned(target);
  FormulaScanToken();
  return 0;
}

// Text that is empty or holds only blanks and closed comments has no statements and succeeds.
int32 Program(FormulaStatementProc statementDone) {
  FormulaScanToken();
  while (S().tokenKind != kFTokEnd) {
    if (int32 e = Statement()) return e;
    if (statementDone) statementDone();
  }
  // An unclosed comment ends the text as the end token does.
  return S().errorCode;
}

}  // namespace

FormulaParseState &FormulaState() { return gState; }

// Returns the index in the table, not the code beside the name, or -1. The match is exact and
// case-sensitive, and comparing lengths first keeps `sin` from matching `sinh`.
int32 FormulaLookupName(const uInt8 *text, int32 length) {
  if (!text || length <= 0) return -1;
  for (int32 i = 0; i < kFormulaNameCount; ++i) {
    const char *n = kFormulaNameTable[i].name;
    if (int32(std::strlen(n)) == length && std::memcmp(n, text, size_t(length)) == 0) return i;
  }
  return -1;
}

int32 FormulaScanToken() {
  FormulaParseState &s = S();
  const uInt8 *&p = s.cursor;
  // What the value means depends on the kind: a length for numbers and variables, a table index
  // for reserved names, and 0 otherwise.
  s.tokenValue = 0;
  for (;;) {
    while (p < s.end && IsBlank(*p)) ++p;
    if (p + 1 < s.end && p[0] == '/' && p[1] == '*') {
      const uInt8 *c = p + 2;
      while (c + 1 < s.end && !(c[0] == '*' && c[1] == '/')) ++c;
      if (c + 1 >= s.end) {
        p = s.end;
        s.tokenStart = p;
        if (!s.errorCode) s.errorCode = kFormulaOpenComment;
        return s.tokenKind = kFTokEnd;
      }
      p = c + 2;
      continue;
    }
    break;
  }
  s.tokenStart = p;
  if (p >= s.end) return s.tokenKind = kFTokEnd;
  const uInt8 c = *p;
  const bool twoEq = p + 1 < s.end && p[1] == '=';
  auto one = [&](int32 kind) {
    ++p;
    return s.tokenKind = kind;
  };
  auto two = [&](int32 kind) {
    p += 2;
    return s.tokenKind = kind;
  };
  switch (c) {
    case ';': return one(kFTokSemicolon);
    case '+': return one(kFTokPlus);
    case '-': return one(kFTokMinus);
    case '*': return one(kFTokTimes);
    case '/': return one(kFTokDivide);
    case '^': return one(kFTokPower);
    case '(': return one(kFTokOpen);
    case ')': return one(kFTokClose);
    case '[': return one(kFTokOpenBracket);
    case ']': return one(kFTokCloseBracket);
    case ',': return one(kFTokComma);
    case '?': return one(kFTokQuestion);
    case ':': return one(kFTokColon);
    case '.': return one(kFTokPeriod);
    case '=': return twoEq ? two(kFTokEqual) : one(kFTokAssign);
    case '!': return twoEq ? two(kFTokNotEqual) : one(kFTokNot);
    case '<': return twoEq ? two(kFTokLessEqual) : one(kFTokLess);
    case '>': return twoEq ? two(kFTokGreaterEqual) : one(kFTokGreater);
    case '&':
      if (p + 1 < s.end && p[1] == '&') return two(kFTokAnd);
      // The cursor does not move for a bad token, so scanning again gives the same one; callers
      // have to stop at it.
      return s.tokenKind = kFTokBad;
    case '|':
      if (p + 1 < s.end && p[1] == '|') return two(kFTokOr);
      return s.tokenKind = kFTokBad;
    default: break;
  }
  if (IsDigitChar(c)) {
    // Only a digit starts a number: `.5` gives a period token first. If the scanner returns no
    // usable end, one character is taken so that the cursor still advances.
    const uInt8 *after = ScanNumEngine(p, int32(s.end - p), '.');
    if (!after || after <= p || after > s.end) after = p + 1;
    s.tokenValue = int32(after - p);
    p = after;
    return s.tokenKind = kFTokNumber;
  }
  if (IsLetter(c)) {
    const uInt8 *q = p + 1;
    while (q < s.end && (IsLetter(*q) || IsDigitChar(*q))) ++q;
    // Variable names may hold '_', formula names may not: the underscore
    // is an illegal character where it stands.
    if (q < s.end && *q == '_') {
      p = q;
      s.tokenStart = q;
      return s.tokenKind = kFTokBad;
    }
    const int32 length = int32(q - p);
    p = q;
    // Reserved names are tried first, so a variable called `sin` could never be reached from the
    // text. FormulaCheckNames flags such names.
    const int32 index = FormulaLookupName(s.tokenStart, length);
    if (index >= 0) {
      s.tokenValue = index;
      return s.tokenKind = kFTokReserved;
    }
    s.tokenValue = length;
    return s.tokenKind = kFTokVariable;
  }
  // Any other character: the cursor stays on it.
  return s.tokenKind = kFTokBad;
}

// Returns the error that stands, which may be an earlier one: after an unclosed comment, the
// missing semicolon that follows does not replace the comment's code.
int32 FormulaSetError(int32 code) {
  FormulaParseState &s = S();
  DBPrintf("gErrCode in backup is %d", int(s.errorCode));
  // A stray character where a token is required is reported as what it is.
  if (s.tokenKind == kFTokBad) code = kFormulaBadChar;
  // Moves the cursor back to the start of the offending token, since FormulaParseText derives the
  // error offset from it. At the end token it stays at the end of the text.
  if (s.tokenKind != kFTokEnd && s.tokenStart) s.cursor = s.tokenStart;
  if (!s.errorCode) s.errorCode = code;
  return s.errorCode;
}

std::vector<uInt8> FormulaVariableName(OHeap heap, int32 dco) {
  if (!IsFormulaVariable(heap, dco)) return {};
  return TextOf(kx::ObjRec<FormulaBoxDCORec>(heap, dco)->vblName);
}

// Keeps the order of the terminal list and leaves out terminals whose controller is not a formula
// variable.
std::vector<int32> FormulaVariables(OHeap heap, int32 node) {
  std::vector<int32> out;
  const int32 list = kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))) ? W(heap, node, kNodeTermList) : 0;
  for (int32 term : kxtp::List(heap, list)) {
    const int32 dco = W(heap, term, offsetof(TerminalRec, dco));
    if (IsFormulaVariable(heap, dco)) out.push_back(dco);
  }
  return out;
}

// Mode 0 looks at outputs only, mode 1 at inputs only, mode 2 at inputs and assigned outputs, and
// any other mode at both. Returns 0 when no name matches.
int32 FormulaFindVariable(const uInt8 *name, int32 length, OHeap heap, int32 terminalList, int32 mode) {
  int32 found = 0;
  for (int32 term : kxtp::List(heap, terminalList)) {
    const int32 dco = W(heap, term, offsetof(TerminalRec, dco));
    if (!IsFormulaVariable(heap, dco)) continue;
    const int32 flags = VarFlags(heap, dco);
    const bool output = flags & kFVarOutput;
    if ((mode == 0 && !output) || (mode == 1 && output) || (mode == 2 && output && (flags & kFVarUnassigned)))
      continue;
    const std::vector<uInt8> n = FormulaVariableName(heap, dco);
    if (int32(n.size()) != length || (length > 0 && std::memcmp(n.data(), name, size_t(length)) != 0)) continue;
    // An output replaces an input already found. With x as both input and output, mode 2 gives the
    // input before x is assigned and the output afterwards.
    if (!found || output) found = dco;
  }
  return found;
}

// Blanks are accepted before the name but not after it, so a trailing space makes it bad, as does
// an empty name.
bool FormulaBadIdentifier(const uInt8 *name, int32 length) {
  int32 i = 0;
  while (i < length && (name[i] == 9 || name[i] == 10 || name[i] == 12 || name[i] == 13 || name[i] == 32)) ++i;
  if (i >= length || !IsLetter(name[i])) return true;
  for (++i; i < length; ++i)
    if (!IsLetter(name[i]) && !IsDigitChar(name[i]) && name[i] != '_') return true;
  return false;
}

// Flags each variable with at most one reason, tried in the order bad identifier, reserved name,
// duplicate, and returns how many were flagged.
int32 FormulaCheckNames(OHeap heap, int32 node) {
  const std::vector<int32> vars = FormulaVariables(heap, node);
  std::vector<std::vector<uInt8>> names;
  for (int32 v : vars) names.push_back(FormulaVariableName(heap, v));
  int32 bad = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    SetVarFlags(heap, vars[i], 0, kFVarNameBits);
    const std::vector<uInt8> &n = names[i];
    int32 bit = 0;
    if (FormulaBadIdentifier(n.data(), int32(n.size()))) {
      bit = kFVarNotIdentifier;
    } else if (FormulaLookupName(n.data(), int32(n.size())) >= 0) {
      bit = kFVarReserved;
    } else {
      const bool out = VarFlags(heap, vars[i]) & kFVarOutput;
      // Only variables of the same direction clash, so an input and an output may share a name.
      // Each is compared with all the others, which flags both members of a pair.
      for (size_t j = 0; j < vars.size() && !bit; ++j)
        if (j != i && bool(VarFlags(heap, vars[j]) & kFVarOutput) == out && names[j] == n) bit = kFVarDuplicate;
    }
    if (bit) {
      SetVarFlags(heap, vars[i], bit | kFVarBad, 0);
      ++bad;
    }
  }
  return bad;
}

std::vector<uInt8> FormulaText(OHeap heap, int32 node) {
  if (!kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec)))) return {};
  return TextOf(kx::ObjRec<FormulaBoxRec>(heap, node)->text);
}

// Serves as a callback when only the result code and the changes to the variables' flags are
// wanted.
void FormulaNullEvent(int32, int32) {}

int32 FormulaParseText(OHeap heap, int32 terminalList, const uInt8 *text, int32 length, int32 *errOffset,
                       FormulaEventProc callback, FormulaStatementProc statementDone, FormulaLabelProc newLabel) {
  FormulaParseState &s = S();
  // Wipes what the previous parse left, so its results must be read before the next one starts.
  s = FormulaParseState{};
  s.callback = callback;
  s.newLabel = newLabel;
  s.heap = heap;
  s.variables = terminalList;
  s.begin = s.cursor = s.tokenStart = text;
  s.end = text + (length > 0 ? length : 0);
  int32 code = Program(statementDone);
  // Taken before the pointers are cleared below. After success it is the offset of the end of the
  // text.
  if (errOffset) *errOffset = int32(s.cursor - s.begin);
  // A nonzero result is therefore not always a failure: this code means that the text parsed and
  // calls the random function.
  if (code == 0 && s.usesRand) code = s.errorCode = kFormulaUsesRand;
  // Nothing of the text is read after the parse.
  s.callback = nullptr;
  s.newLabel = nullptr;
  s.begin = s.cursor = s.end = s.tokenStart = s.pendingNumber = nullptr;
  return code;
}

int32 FormulaParse(OHeap heap, int32 node, int32 *errOffset, FormulaEventProc callback,
                   FormulaStatementProc statementDone, FormulaLabelProc newLabel) {
  // The parse reads a copy: emitting code may move handles.
  const std::vector<uInt8> text = FormulaText(heap, node);
  const int32 list = kx::ObjBodyFits(heap, node, int32(sizeof(FormulaBoxRec))) ? W(heap, node, kNodeTermList) : 0;
  // An empty vector may have a null data pointer; this byte gives the parser a real address to
  // start and end at.
  static const uInt8 kNone = 0;
  return FormulaParseText(heap, list, text.empty() ? &kNone : text.data(), int32(text.size()), errOffset, callback,
                          statementDone, newLabel);
}
