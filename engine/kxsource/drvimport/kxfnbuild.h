// What the driver import decides for one function panel before it builds
// the panel's VI: the control kind and type tables, the checks of each
// parameter, the names of the VI and the function it calls, the connector
// pane to ask for, the legs of the wires to the call node, the icon rule,
// the items of ring, slide and binary controls and the values of their
// lookups. None of it touches a VI: the VI itself is built in the
// application area (kxfnpanelvi.h), over these answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kxcinclude.h"
#include "kxfnpanel.h"
#include "mgnumbers.h"
#include "mgtypes.h"

// ---- Tables ----

// One row per intrinsic data type 0 to 22: numeric-array flag, string
// flag, the descriptor code the call node is given for the type (for the
// arrays: the element's code, passed by pointer around a one-dimensional
// array) and the NumType of a numeric control for it (kNumNone: none).
struct FnTypeRow {
  bool array = false;
  bool string = false;
  uInt8 code = 0;
  NumType numType = kNumNone;
};
// The row of a type; types outside 0 to 22 answer the row of "long".
const FnTypeRow &FnTypeInfo(int32 type);
// The descriptor code of a numeric type: 1 int8 ... 10 float64.
enum : uInt8 { kFnCodeCString = 52, kFnCodeArray = 64, kFnCodeByPointer = 131 };

enum class FnSetter : uInt8 { none, numeric, string, ring, boolean };
struct FnKindRow {
  const char *className;
  int16 style;
  bool indicator;
  bool numericElement;
  bool lookup;
  FnSetter setter;
};
// The row of control kind 0 to 6 (null above), of the second set when the
// parameter's type is "char []", "uchar []" or "char *".
const FnKindRow *FnControlKinds(int32 kind, bool stringSet);
// The second set's types.
bool FnIsStringType(int32 type);

// The intrinsic type a user type's name gives: the first row of the
// user-type table whose text the name contains, case and blanks ignored;
// -1 when none does.
int32 FnUserTypeNames(std::string_view typeName);

// The icon of a VI name: the first rule all of whose words the name
// contains, case and blanks ignored; 4509 when none.
int32 FnIconRules(std::string_view viName);

// The representation-menu index (4 EXT ... 15 CSG) of a NumType; 0 for one
// the menu lacks.
int32 FnRepresentationIndex(NumType type);

// The display-format word of a control: 0 (unchanged), 66 hexadecimal, 67
// octal, 3 or -4.
int32 FnFormatWord(const FnControl &control);

// ---- The conversion ----

// The log of the conversion: its lines and the count of warnings.
struct FnLog {
  std::string text;
  int32 warnings = 0;
};
// Appends entry `entry` of the import's log texts with its arguments (each
// "%s" of the entry, in order, takes the next argument; the arguments are
// never read as formats) and a line end; a warning counts one.
void FnLogEntry(FnLog *log, int32 entry, const std::vector<std::string> &args, bool warning);

// Option bits of a conversion.
enum : int32 {
  kFnOptLeaveOpen = 0x1,
  kFnOptDiagram = 0x2,
  kFnOptCCall = 0x4,
  kFnOptErrorClusters = 0x8,
  kFnOptErrorVI = 0x10,
  kFnOptClassNames = 0x20,
  kFnOptPanelNames = 0x40,
  kFnOptPretty = 0x80,
  kFnOptLowerLabels = 0x100,
  kFnOptIcons = 0x200,
  kFnOptSizeControls = 0x400,
  kFnOptSessions = 0x1000,
  kFnOptPalettes = 0x2000,
  kFnOptIVI = 0x4000,
};

struct FnListEntry {
  int32 item = -1;           // index of the FnTreeItem in the panel info
  FnPanel *panel = nullptr;  // none for a heading
  std::string userName;      // the user's name for the entry, or empty
  uInt8 state = 0;           // 1 selected
};

// What a conversion run hands the building of each VI.
struct FnConversion {
  std::vector<FnListEntry> entries;
  std::string prefix;  // the instrument prefix, upper case
  FnPanelInfo *info = nullptr;
  std::string libraryHostPath;  // the driver's shared library
  std::string outputHostPath;   // the output VI library
  int32 options = 0;
  int32 defaultArraySize = 2048;
  FnLog log;
};

// The name the entry's VI gets before ".vi" and its prefix: the user's
// name, else the panel name (more than one panel, or panel names asked
// for), else the function's item name; empty for an entry without panel.
std::string FnEntryName(const FnConversion &conv, int32 entry);

struct FnNames {
  std::string vi;        // "AB12 Read Dc Volts.vi"
  std::string function;  // "ab12_read_dc_volts"
};
// The VI's and the called function's names. The VI name, taken from names
// of an outside file and used as a member name of the output library, has
// every character a file name may not hold, every separator and every ".."
// replaced by "_".
FnNames FnVIName(const FnConversion &conv, int32 entry);
// A file name made safe as above (the ".vi" ending is the caller's).
std::string FnSafeFileName(std::string name);

// Whether the entry makes a VI (selected, a panel with a name, not an
// attribute function of an IVI driver).
bool FnEntryWanted(const FnConversion &conv, int32 entry);

// ---- Panel survey ----

// A control that is a parameter (or the return value): kinds 0 to 6.
bool FnIsParameter(const FnControl &c);

// The type a parameter is built as, after the type check: the logged
// warnings counted; -1 when the parameter is skipped.
int32 FnCheckedType(const FnControl &c, FnLog *log);

// The connector-pane asks for total terminals and inputs, in order: the
// exact one, then the even-rounded fallback, then 20 with 10.
struct FnConnectorAsk {
  int32 total = 0, inputs = 0;
  bool operator==(const FnConnectorAsk &) const = default;
};
std::vector<FnConnectorAsk> ChooseFnConnector(int32 total, int32 inputs);

// A terminal of a connector pattern: its place in the 32 x 32 grid.
struct FnPaneTerm {
  int16 h = 0, v = 0;
};
// The terminal a control takes among the pattern's (occupied[i]: taken):
// controls the free one leftmost, indicators rightmost, the topmost among
// equals or the bottommost when `bottom`; with `displace` occupied ones
// count too. -1 when there is none.
int32 FnPickTerminal(const std::vector<FnPaneTerm> &terms, const std::vector<bool> &occupied, bool indicator,
                     bool bottom, bool displace);

// The vertical legs of the wires of call-node pair k (0 the return value)
// among n pairs.
struct FnWireLegs {
  int32 in = 0, out = 0;
  bool operator==(const FnWireLegs &) const = default;
};
FnWireLegs WireFnParameter(int32 n, int32 k);

// ---- Items and lookups ----

struct FnItem {
  std::string label, value;
};
// The items of a ring or slide: at most the count says, never past the
// block's end; a last text without its zero ends the walk.
std::vector<FnItem> FnItemsOf(const FnItemListData *data);
// The false and true states of a binary control (label and value each);
// a missing text is empty.
std::vector<FnItem> FnBinaryStates(const FnBinaryData *data);

// The values of a lookup: each item's value text evaluated into `type`
// (kNumNone: as a string), in item order; a value that does not evaluate
// is 0 (or empty). When more than one fails, log entry 7 is written.
struct FnLookupValues {
  std::vector<double> numbers;
  std::vector<std::string> texts;
  int32 failed = 0;
};
FnLookupValues FnEvalLookup(const std::vector<FnItem> &items, NumType type, const CSymbolList *symbols,
                            const char *label, FnLog *log);

// The label of a lookup array: the parameter's label cut at 123 characters
// and " arr".
std::string FnLookupLabel(const char *label);
