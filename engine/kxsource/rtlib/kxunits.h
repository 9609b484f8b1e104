// Physical units: the unit table (nine base units and 95 units defined from
// earlier ones), the parser of unit texts, their text forms and the
// conversion of values between a unit and the base units.
//
// A unit vector is an int16 count followed by that many {int16 code, int16
// exponent} pairs, sorted by code, no exponent 0. Codes 0 to 8 are the base
// units rad, sr, s, m, kg, A, K, mol, cd; 9 marks an invalid unit; -1 to -9
// are the placeholders $1 to $9 (-11 to -19 while a call's are resolved).
// Values are held in base units: a value x in a unit is factor x (x + offset)
// in base units.
#pragma once

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

struct UnitPair {
  int16 code;
  int16 exponent;
};

constexpr int32 kBaseUnitCount = 9;
constexpr int32 kUnitRecordCount = 104;
constexpr int16 kInvalidUnitCode = 9;

struct CompiledUnit {
  float64 offset;
  float64 factor;
  int16 count;
  UnitPair pairs[kBaseUnitCount];
};
static_assert(sizeof(CompiledUnit) == 56, "two float64, a count and nine pairs, float64-aligned");

// Parse results.
enum : int32 {
  kUnitOffsetPower = 1,  // a unit with an offset raised to a power
  kUnitNumberExpected = 2,
  kUnitTextEnds = 3,     // the text ends where a unit is expected
  kUnitBadExponent = 4,  // "^" without a number
  kUnitUnknown = 5,      // unknown unit, a prefixed "kg", or too many terms
  kUnitBadPlaceholder = 6,
  kUnitNotAllowed = 7  // a number or operator where none is allowed
};

// Parses the C string at *cursor into *out; numbers ("*", "/", "+", "-"
// with a number, and "pi") only when numbersAllowed. 0 or 1 to 7, with the
// cursor at the error.
int32 ParseUnitText(const char **cursor, CompiledUnit *out, int16 numbersAllowed);

// The vector in text form: prefix and symbol per pair ("$n" for a
// placeholder, "??" for an unknown code), "^n" for exponents other than 1,
// pairs separated by one space. Writes a C string into the buffer (null:
// only measures); the length.
int32 UnitsToString(const void *vector, char *buffer);
// The symbol of the first defined unit with exactly this vector, factor 1
// and offset 0, else the UnitsToString text.
int32 UnitDisplayText(const void *vector, char *buffer);
// Parses a unit written in a format (no numbers): 1 with its offset and
// factor when it has the vector of the value's unit descriptor, else 0 with
// both 0. Reads the table only: any thread may call it.
int32 ParseFormatUnit(const char *text, float64 *offset, float64 *factor, ConstTDPtr td);

// Converts one value of the numeric type code (a unit code's base is used)
// to base units (toBase) or from them; complex values part by part.
void UnitConvertValue(const void *value, int16 toBase, void *out, int16 code, float64 offset, float64 factor);

// Whether two unit vectors are the same.
bool UnitVectorsEqual(const void *a, const void *b);

// The table's records: symbol, definition ("" for a base unit), compiled
// unit, and the unit and quantity names (empty until InitUnits).
struct UnitRecord {
  const char *symbol;
  const char *definition;
  const CompiledUnit *unit;
  const char *name;
  const char *quantity;
};
const UnitRecord &UnitAt(int32 index);
// Prefix 1 to 16 ("a" 10^-18 to "E" 10^18): false outside.
bool UnitPrefixAt(int32 index, const char **text, int32 *power);

// Builds the table: the compiled units (an error in a built-in definition
// is a consistency failure) and the unit and quantity names from string
// lists 320 and 321 of the main resource file, which must hold as many
// strings each. Sets the engine's unit count. 0, or the resource error.
MgErr InitUnits();
// The same with the strings from `get` (list id, 1-based item, PStr out; 0
// or an error past the last item).
MgErr InitUnitsFrom(MgErr (*get)(int32 listId, int32 n, PStr out));

// ---- Polymorphic units ($1 to $9 in the terminals of a called VI) ----

constexpr int32 kUnitEquationColumns = 39;
constexpr int32 kMaxUnitEquations = 7;
// Results of solving and resolving.
enum : int32 {
  kUnitsUnresolved = -1,  // no unique solution: the types stay as they are
  kUnitsNotWhole = 1,     // a placeholder would get a fractional exponent
  kUnitsContradict = 2,   // the equations contradict each other
  kUnitsTooComplex = 3    // more equations than the solver takes
};

// Walks an actual and a formal descriptor in step (arrays, clusters,
// wrappers). Without a formal, shifts the actual's placeholders by -10 in
// place (a called VI's copy). Mode 0 compares: a numeric without a unit
// against one with a unit, or two units with different vectors, give 2048;
// a unit beginning with a placeholder accepts any. Mode 1 adds one equation
// per numeric whose formal unit holds placeholders to the equations being
// collected: 0, or 3 past seven equations. The counts of rows, of unknowns
// and the highest placeholder are updated.
int32 MatchUnitTypes(TDPtr first, ConstTDPtr second, int16 mode, int16 *rowCount, int16 *unknownCount, int16 *highest);
void ClearUnitEquations();
int32 UnitEquationCount();
// Solves the collected equations for the unknowns by elimination with
// partial pivoting (entries cut to four decimals): solution[n] is the row
// (39 columns: 10 to 19 base codes 0 to 9, 20 to 28 the caller's $1 to $9,
// 30 to 38 codes -11 to -19) of $n, empty for unknowns that do not occur.
// 0, or kUnitsUnresolved, kUnitsNotWhole, kUnitsContradict.
int32 SolveUnitEquations(std::vector<std::vector<float32>> *solution);
// The output types of a call from its wired inputs: equations from each
// (actual, formal) input pair, solved, and every output descriptor rebuilt
// with its placeholders replaced (a unit that cancels out leaves a plain
// numeric). More than seven equations alert "<VI name> :- Polymorphic unit
// expression too complex". 0 with `resolved` filled, or a result above.
int32 ResolveUnitPlaceholders(ConstPStr viName, const ConstTDPtr *actual, const ConstTDPtr *formal, int32 inputs,
                              const ConstTDPtr *outputs, int32 outputCount, std::vector<std::vector<uInt8>> *resolved);
