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

// ---- Unit labels of panel objects (user-interface thread) ----

// The unit a control (or a scale of a graph or control) shows its values
// in: a scale of a graph or chart uses the graph's unit label of its axis
// (parts 18, 19, 68 to 71, 72, 73), as float64; otherwise the control's
// data (the element of an array, the first of a cluster) must have a unit,
// and its unit label (part 65 of the control or the nearest owner with one)
// must name a unit of the same dimension. 1 with the offset, factor, type
// code and the label's flags; 0 when the object shows no usable unit.
int32 GetUnitLabelConv(OHeap heap, int32 obj, float64 *offset, float64 *factor, int16 *code, int32 *labelFlags);
// Parses a unit label's text (or, with no label, the C string) without
// numbers: "?" marks of an earlier error are removed (and the cleaned text
// put back); on an error a "?" is inserted where it lies (while the text
// stays within 255 bytes) and 0 returned with offset and factor 0. Then,
// with a descriptor, 1 when the unit is the descriptor's; with a numeric
// type code, the type ID of a new descriptor of that code with the unit
// (0 for an empty unit); else 1. Offset and factor (either may be null)
// receive the unit's.
int32 ParseUnitLabel(OHeap heap, int32 label, int16 numericCode, float64 *offset, float64 *factor, ConstTDPtr td,
                     const char *text);
// A value converted to base units (toBase) or from them into the object's
// unit label: 1 when converted, 0 when the object has no usable label.
int32 UnitConvertForDisplay(OHeap heap, int32 obj, const void *value, int16 toBase, void *out);
// Keeps a copy of a label's non-empty text with its part id and order (the
// previous copy goes); ForgetLastUnitLabel drops it. LastUnitLabel gives
// the text when the keys are those of the copy.
void SaveLastUnitLabel(OHeap heap, int32 label);
void ForgetLastUnitLabel();
bool LastUnitLabel(int16 partId, int16 order, std::string *text);

// ---- Re-typing a control for its unit label, and its scale ----

// The unit fields of a scale's data at its data-space offset: the range
// (minimum, maximum, increment), two values adjusted only in mode 0, the
// multiplier and offset its labels are shown with, and the mode word.
struct ScaleUnitData {
  float64 minimum, maximum, increment;
  float64 further[2];
  float64 multiplier, offset;
  int16 mode;
};

// What the unit-label operations need from the panel objects, the data
// manager, the VI windows and the dialogs. Empty hooks give the answer
// beside them.
class UnitDialogBox;
struct UnitNeighbours {
  // Whether the VI's panel may change its types. Empty: while the VI is
  // neither reserved nor running.
  Bool32 (*panelMayChangeTypes)(UHandle vi) = nullptr;
  // The engine's floating-kind setting (0 float32, 1 float64, 2 extended).
  // Empty: 1.
  int32 (*floatKind)() = nullptr;
  // Marks the control for type propagation; rebuilds its data for a new
  // type (0 or an error). Empty: nothing to do.
  void (*markTypeProp)(OHeap heap, int32 obj) = nullptr;
  MgErr (*rebuildData)(OHeap heap, int32 obj) = nullptr;
  // The system beep. Empty: silent.
  void (*beep)() = nullptr;
  // Marks a terminal and its wire broken. Empty: nothing is marked.
  void (*markTermBroken)(OHeap heap, int32 terminal) = nullptr;
  // Runs dialog 6200's modal loop: item changes go to UnitDialogBox::Hit; true
  // when it ended with OK. Empty: cancelled.
  Bool32 (*runDialog)(UnitDialogBox *dialog) = nullptr;
};
UnitNeighbours &UnitNeighbourHooks();

// Rescales the object's scale (part 17) from the old label text to the new
// one (either may be null): the range back into base units with the old
// unit, then into the new unit; multiplier and offset follow. 0x10000.
int32 RescaleForUnitLabel(OHeap heap, int32 obj, LStrHandle newText, LStrHandle oldText);
// After the control's unit label (part 65) was edited: parses it (an error
// marks it with "?" and gives the invalid unit), re-types the control when
// its dimension changed (or sets the label back when the panel may not
// change types), else adjusts its scale. The flags of what changed (0x10000,
// 0x80000 when re-typed), 0 when the type could not be changed and the
// label was set back.
int32 ApplyUnitLabel(OHeap heap, int32 obj);
// Resolves the placeholders of a sub-VI node's output terminals from the
// types wired to its inputs. 0, 2 when memory runs out; the result of the
// resolution otherwise (inputs and wires are then marked broken).
int32 ResolvePolyUnits(OHeap heap, int32 node);

// Dialog 6200 over a unit text: 1 all units, 2 the units of the current
// dimension, 3 the prefixes, 4 the unit text, 5 OK, 6 Cancel, 7 the text in
// base units. Lists hold their lines and a selected line (-1 none).
class UnitDialogBox {
 public:
  explicit UnitDialogBox(const std::string &text);
  const std::vector<std::string> &List(int32 item) const;
  int32 Selected(int32 item) const;
  std::string Text(int32 item) const;
  void Select(int32 item, int32 line);
  // Item 4 edited: its new text and the key typed.
  void Edit(const std::string &text, int32 key);
  // 1 OK, 2 cancelled, else 0.
  int32 Hit(int32 item);

 private:
  void ShowUnit(int32 record);
  void ShowDimension(const CompiledUnit &u);
  std::vector<std::string> all_, same_, prefixes_;
  std::vector<int32> sameRecords_;
  int32 selected_[4] = {-1, -1, -1, -1};
  std::string text_, base_;
  bool invalid_ = false;
};
// Runs the dialog over the text (or "J"): 1 with the chosen text (at most
// 250 bytes) in `out` as a C string, 0 when cancelled.
int32 UnitDialog(LStrHandle text, char out[256]);
