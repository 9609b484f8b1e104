// The formula language of the Formula Box: the lexer, the table of reserved
// names, the variables of a node found by name, the check of their names,
// and the recursive-descent parser. The parser builds no tree: it reports
// what it recognises, in source order, as events to a callback, and leaves
// a single operand (a number or a variable) pending in the parse state for
// the next event to consume. Type propagation parses with a callback that
// does nothing, to learn the error code and offset and which variables are
// assigned; the code generator parses with its emitter.
//
// One parse state for the process: a parse is not reentrant and runs on
// the thread that edits and compiles diagrams.
#pragma once

#include <vector>

#include "mgobjheap.h"
#include "mgtypes.h"

// Parse results (a node's gErrCode).
enum FormulaCode : int32 {
  kFormulaOK = 0,
  kFormulaUsesRand = 30001,        // clean, but the text calls rand
  kFormulaNoOperand = 30002,       // the token cannot begin an operand
  kFormulaBadChar = 30003,         // an illegal character
  kFormulaNoStatement = 30004,     // a statement does not begin with a variable name
  kFormulaNotAVariable = 30005,    // the variable assigned is not one of the node's
  kFormulaUnknownName = 30006,     // a name that is neither a variable nor reserved
  kFormulaTooFewArgs = 30007,
  kFormulaTooManyArgs = 30008,
  kFormulaBadArgEnd = 30009,       // an argument not followed by ',' or ')'
  kFormulaNoParen = 30010,         // a function name not followed by '('
  kFormulaUnclosedParen = 30011,
  kFormulaNoColon = 30012,         // '?' without its ':'
  kFormulaNoSemicolon = 30013,
  kFormulaNoEquals = 30014,        // a statement's variable not followed by '='
  kFormulaOpenComment = 30015,     // '/*' not closed before the end
  kFormulaTypeName = 30016,        // a type name (byte, double, ...) used in an expression
  kFormulaTooDeep = 30017          // nesting deeper than kFormulaMaxNesting
};

// Parentheses, arguments, powers, branches and chained assignments nested
// deeper than this are refused: the parser recurses on each.
constexpr int32 kFormulaMaxNesting = 600;

// Token kinds; the operators' kinds are also their event numbers.
enum FormulaToken : int32 {
  kFTokBad = -1, kFTokEnd = 0, kFTokNumber = 1, kFTokVariable = 2, kFTokReserved = 3, kFTokSemicolon = 4,
  kFTokAssign = 5, kFTokPlus = 6, kFTokMinus = 7, kFTokTimes = 8, kFTokDivide = 9, kFTokPower = 10,
  kFTokOpen = 11, kFTokClose = 12, kFTokOpenBracket = 13, kFTokCloseBracket = 14, kFTokComma = 15,
  kFTokQuestion = 16, kFTokColon = 17, kFTokEqual = 18, kFTokNotEqual = 19, kFTokLessEqual = 20,
  kFTokGreaterEqual = 21, kFTokLess = 22, kFTokGreater = 23, kFTokNot = 24, kFTokAnd = 25, kFTokOr = 26,
  kFTokPeriod = 27
};

// Parse events (event, argument).
enum FormulaEvent : int32 {
  kFEvOperand = 0,       // a primary begins, or a further argument of a call
  kFEvFunction = 3,      // the name index, after its arguments
  kFEvAssign = 5,        // the target FormulaBoxDCO, or 0: store and keep the value
  kFEvNegate = 28,       // after the operand of a prefix '-'
  kFEvNot = 24,          // after the operand of a prefix '!'
  kFEvAndFalse = 25,     // the false value at the end of an && chain
  kFEvOrTrue = 26,       // the true value at the end of an || chain
  kFEvJumpTrue = 29,     // label
  kFEvJumpFalse = 30,    // label
  kFEvLabel = 31,        // label
  kFEvJump = 32,         // label
  kFEvUnassigned = 33    // an output read before the text assigned it (value 0)
};
// Events 6..10 and 18..23 are the operators' token kinds.

using FormulaEventProc = void (*)(int32 event, int32 argument);
using FormulaStatementProc = void (*)();
using FormulaLabelProc = int32 (*)();

// The reserved names, searched in this order: an operation code of the
// float code generator and an argument count (-2: used without
// parentheses, -3: a type name).
struct FormulaName {
  const char *name;
  int16 code;
  int16 args;
};
constexpr int32 kFormulaNameCount = 51;
extern const FormulaName kFormulaNameTable[kFormulaNameCount];
enum : int32 { kFormulaCodeRand = 68, kFormulaCodePi = 77 };

struct FormulaParseState {
  FormulaEventProc callback = nullptr;
  FormulaLabelProc newLabel = nullptr;
  OHeap heap = nullptr;
  int32 variables = 0;          // the node's terminal list
  const uInt8 *begin = nullptr;  // the text's first character
  const uInt8 *cursor = nullptr;
  const uInt8 *end = nullptr;
  const uInt8 *tokenStart = nullptr;
  int32 tokenValue = 0;  // length of a number or name; the table index of a reserved name
  int32 tokenKind = 0;
  int32 errorCode = 0;
  const uInt8 *pendingNumber = nullptr;
  int32 pendingLength = 0;
  int32 pendingVariable = 0;
  int32 pendingBoolean = 0;
  int32 usesRand = 0;
  int32 depth = 0;
  int32 labels = 0;  // labels handed out without a label allocator
};
FormulaParseState &FormulaState();

// The index of the reserved name of exactly these bytes (case-sensitive),
// else -1.
int32 FormulaLookupName(const uInt8 *text, int32 length);
// Scans the next token: its kind, start and value; the cursor moves past it.
int32 FormulaScanToken();
// Records an error at the current token (the cursor goes back to its start
// unless it is the end); the first code recorded stays. The code recorded.
int32 FormulaSetError(int32 code);

// The node's variable named by these bytes: mode 0 outputs only, 1 inputs
// only, 2 every variable but an output not yet assigned, 3 every variable.
// Among several, an output wins. 0 when none.
int32 FormulaFindVariable(const uInt8 *name, int32 length, OHeap heap, int32 terminalList, int32 mode);
// The name of a variable (its bytes; empty when it has none).
std::vector<uInt8> FormulaVariableName(OHeap heap, int32 dco);
// The node's variables (their FormulaBoxDCOs) in terminal order.
std::vector<int32> FormulaVariables(OHeap heap, int32 node);

// Whether a name is not an identifier: after leading blanks a letter, then
// letters, digits and '_' only.
bool FormulaBadIdentifier(const uInt8 *name, int32 length);
// Sets each variable's name bits (and 0x4 with any): the number of bad
// variables.
int32 FormulaCheckNames(OHeap heap, int32 node);

// Parses the node's formula: the callback gets the events, statementDone
// is called after each statement; labels come from newLabel (null: a count
// of the parse's own). The error offset (bytes from the first character)
// goes to errOffset when given. The code: 0, 30001 for a clean text that
// calls rand, or the first error.
int32 FormulaParse(OHeap heap, int32 node, int32 *errOffset, FormulaEventProc callback,
                   FormulaStatementProc statementDone, FormulaLabelProc newLabel = nullptr);
// The same over a text given apart from the node, with the variables of a
// terminal list.
int32 FormulaParseText(OHeap heap, int32 terminalList, const uInt8 *text, int32 length, int32 *errOffset,
                       FormulaEventProc callback, FormulaStatementProc statementDone,
                       FormulaLabelProc newLabel = nullptr);
// The callback that does nothing (a parse that only checks).
void FormulaNullEvent(int32 event, int32 argument);
// The text of a node's formula (empty when it has none).
std::vector<uInt8> FormulaText(OHeap heap, int32 node);

// The node's slot-45 and slot-51 methods and the typing rules of its
// variables (formulabox.cpp).
void RegisterFormulaBoxTyping();
