// The Formula Box and its variables as they are stored: the node record
// with its formula text, text area, last parse result and colours, and the
// variable's data controller with its name text. Shared by the loader and
// saver, the diagram editing, the compiler's typing and the generator.
#pragma once

#include <cstddef>

#include "kxobjparts.h"
#include "mgtypes.h"

// Formula Box (node class 74): the StandardNode words, then its own.
struct FormulaBoxRec {
  int32 flags;
  int32 owner;
  int32 termList;  // one terminal per variable; each leads to a FormulaBoxDCO
  int32 label;
  Rect bounds;
  int16 fireCount, shortCount;
  int32 clumpNum;
  int32 description;
  int32 text;      // TRec of the formula; stored as a 'TRec' resource (1: present)
  Rect contRect;   // the text area
  int16 errOfst;   // where the last parse stopped, clamped to 32767
  int16 gErrCode;  // the last parse's code
  uInt32 fg;       // the border band's colour
  uInt32 bg;       // the text area's colour
  // The whole offset of the last parse's stop: the stored 16-bit field
  // cannot hold an offset past 32767 in a longer text.
  int32 errOfstLong;
};
static_assert(sizeof(FormulaBoxRec) == 64 && offsetof(FormulaBoxRec, text) == 36 &&
                  offsetof(FormulaBoxRec, contRect) == 40 && offsetof(FormulaBoxRec, errOfst) == 48 &&
                  offsetof(FormulaBoxRec, gErrCode) == 50 && offsetof(FormulaBoxRec, fg) == 52 &&
                  offsetof(FormulaBoxRec, bg) == 56 && offsetof(FormulaBoxRec, errOfstLong) == 60,
              "Formula Box offsets are a file format");

// FormulaBoxDCO (class 75): a diagram data controller and its name.
struct FormulaBoxDCORec {
  DataControllerRec dco;
  Rect termBounds;     // the variable box
  Point termHotPoint;  // where its wire ends
  int32 termBMPs;
  int32 vblName;       // TRec of the name; stored as a 'TRec' resource (1: present)
};
static_assert(sizeof(FormulaBoxDCORec) == 40 && offsetof(FormulaBoxDCORec, termBounds) == 20 &&
                  offsetof(FormulaBoxDCORec, termHotPoint) == 28 && offsetof(FormulaBoxDCORec, vblName) == 36,
              "FormulaBoxDCO offsets are a file format");

// Node flags.
enum : int32 { kFBoxBroken = 0x4, kFBoxUsesRand = 0x200, kFBoxParseError = 0x10000 };
// Variable flags.
enum : int32 {
  kFVarOutput = 0x1, kFVarBad = 0x4, kFVarUnassigned = 0x10000, kFVarNotIdentifier = 0x20000,
  kFVarReserved = 0x40000, kFVarDuplicate = 0x80000, kFVarInputAssigned = 0x100000,
  kFVarNameBits = kFVarNotIdentifier | kFVarReserved | kFVarDuplicate
};
// dsw bits: the value is known when the VI compiles; an input that shares
// its name with an output.
enum : int32 { kFVarConstant = 0x1000, kFVarSharesOutput = 0x800 };

// The numeric type of every formula variable and of the formula's
// arithmetic: float64. No preference of this engine selects another.
constexpr int32 kFormulaFloatType = 10;
inline int32 FormulaFloatType() { return kFormulaFloatType; }

// The VI version after which an output of another type than the formula's
// float type asks for the VI to be compiled again when it is loaded.
constexpr uInt32 kFormulaTypeCheckVersion = 0x03202013;
