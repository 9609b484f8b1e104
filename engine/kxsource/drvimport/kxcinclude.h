// A driver's C include file read for its constants, and the evaluator of
// the constant expressions that function panels give for defaults, ring
// items and binary states.
//
// The reader understands object-like "#define", "#include" and enumeration
// bodies; everything else in the file is passed over. Symbols form a list
// with the newest first, so a later definition of a name hides an earlier
// one; an index beside the list finds a name without walking it.
#pragma once

#include <string_view>
#include <unordered_map>

#include "mgnumbers.h"
#include "mgpath.h"
#include "mgtypes.h"

struct CSymbol {
  char *name = nullptr;   // zero-terminated, a block of its own
  char *value = nullptr;  // zero-terminated, a block of its own
  CSymbol *next = nullptr;
};

struct CSymbolList {
  CSymbol *first = nullptr;
  // The newest entry of each name.
  std::unordered_map<std::string_view, CSymbol *> index;
};

// The include names met while reading (for the class-file writer): a count
// and a handle of pointers to zero-terminated names, grown 5 at a time.
struct CIncludeList {
  int32 count = 0;
  char ***names = nullptr;
};

// Evaluator tokens: a character code for one-character operators, 0 at the
// end of the text, and these.
enum : int32 {
  kCTokNumber = 256,
  kCTokString = 257,
  kCTokUndefined = 258,
  kCTokEq = 259,
  kCTokGe = 260,
  kCTokLe = 261,
  kCTokNe = 262,
  kCTokShl = 263,
  kCTokShr = 264,
  kCTokAnd = 265,
  kCTokOr = 266,
};

struct CExprToken {
  int32 kind = 0;
  float64 value = 0;
  const char *start = nullptr;
  int32 length = 0;
};

// Defines the predefined symbols ("VI_ON", "ON", "VI_TRUE", "TRUE", "True",
// each "1"), finds the include file (the path; its folder's "include"; the
// instrument framework folder's "include") and reads it with the files it
// includes. 0 also when no file is found; another open error, or 2 when
// memory runs out.
MgErr ReadIncludeFile(Path path, CSymbolList *symbols, CIncludeList *includes);
MgErr DefineSymbol(CSymbolList *symbols, const char *name, const char *value);
// The newest definition of the name, else null.
const CSymbol *FindSymbol(const CSymbolList *symbols, std::string_view name);
void DisposeSymbols(CSymbolList *symbols);
// Appends a copy of a name to the include list (2 when memory runs out).
MgErr AddIncludeName(CIncludeList *includes, const char *name);
void DisposeIncludeList(CIncludeList *includes);

// Evaluates the text; a number is converted from float64 to `type` into
// dest and true returned. A null text, a string, or a text that yields no
// number return false and leave dest alone.
bool EvalConstExpr(const char *text, NumType type, void *dest, const CSymbolList *symbols);
// Evaluates the text; a string literal's contents, escapes decoded, become
// the handle's text (a new DS handle when *place is null) and true is
// returned; otherwise the handle is emptied and false returned.
bool EvalStringExpr(const char *text, LStrHandle *place, const CSymbolList *symbols);
