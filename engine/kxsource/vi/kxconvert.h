// VI conversion files: the files of the "vicnvrt" folder in the engine's
// "resource" folder extend the built-in tables of library VIs and control
// files that newer engines replace. A file begins "VMAP" (subVI
// conversions) or "TDEF" (control and type-definition conversions); every
// file of a kind is read, checked, and merged into one table sorted by old
// name ignoring case, which the load-time conversion searches.
//
// The files are outside input: every field is read through a cursor that
// refuses to run past the file, a type descriptor is converted and checked
// before it is kept, and a file with any bad entry contributes nothing.
#pragma once

#include "hooktable.h"

#include <vector>

#include "bigendian.h"
#include "kxdatatype.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgpath.h"
#include "mgtypes.h"

// One conversion: the VI or control file `oldName` becomes `newName` for
// VIs saved by engines older than `version`. The map holds the new
// terminal's old terminal per entry (native order); `type` is the expected
// connector type in native order, or null when the entry names none.
struct ConversionEntry {
  PStr oldName;
  PStr newName;
  int16 *map;
  int32 mapLength;
  TDPtr type;
  uInt32 version;
};
static_assert(sizeof(ConversionEntry) == 24, "a conversion entry is six words");

// An entry count, then the entries sorted by old name ignoring case.
struct ConversionTable {
  int32 count;
  ConversionEntry entries[1];
};

// The two kinds of conversion file and of table.
enum : int32 { kConversionVIs = 0, kConversionCtls = 1, kConversionKinds = 2 };
constexpr int32 kConversionMagic[kConversionKinds] = {kx::FourCC("VMAP"), kx::FourCC("TDEF")};

// String list of the file errors and the clash report, and the report's
// dialog: items 1 to 5 name the entry's failing field, 6 is the error
// alert (file, entry number, field text), 7 the extra-data alert, 8 and 9
// the report's heading, 10 to 12 the "VMAP" header, built-in and file
// lines, 13 to 16 the "TDEF" header, built-in, file and other lines.
constexpr int32 kConversionTextList = 30050, kConversionReportDialog = 7550;

// ---- Reading one file ----

// What parsing a file's bytes after its 8-byte header gave: 0 and the
// entries, or the failing field (1 old name, 2 new name, 3 terminal map,
// 4 type descriptor, 5 version word) and the entry number counted from 1,
// or 6 when bytes follow the last entry, or mFullErr in `err` when memory
// ran out. Entries of a failed parse are released.
struct ConversionParse {
  int32 code = 0;
  int32 entry = 0;
  MgErr err = mgNoErr;
};
enum : int32 { kConversionExtraData = 6 };
ConversionParse ParseConversionEntries(const uInt8 *data, int32 size, std::vector<ConversionEntry> *out);
// Releases what ParseConversionEntries made for one entry.
void DisposeConversionEntry(ConversionEntry *entry);

// ---- The tables ----

// Reads every file of the engine's "vicnvrt" folder and builds both
// tables, replacing tables built before; reports bad files and clashes.
// 0, mFullErr, or the error listing the folder (the tables stay absent).
MgErr LoadConversionTables();
// The same from another folder.
MgErr LoadConversionTablesFrom(Path folder);
// The table of a kind; null before it has been built.
const ConversionTable *ConversionTableOf(int32 kind);
// Binary search of a table by old name, ignoring case; null when absent.
const ConversionEntry *ConversionTableFind(const ConversionTable *table, ConstPStr oldName);
// The lookup of the load-time conversion: builds the tables from the
// engine's folder when they do not exist yet (trying again on each lookup
// until that succeeds), then searches the kind's table. Null when there is
// no table or no entry.
const ConversionEntry *FindConversion(int32 kind, ConstPStr oldName);
// Frees both tables (at shut-down, and between tests).
void DisposeConversionTables();

// Checks a table for clashes with the built-in conversions and between its
// files, and shows what it found. `origin[i]` is the index in `fileNames`
// of the file that sorted entry i came from.
void ReportConversionConflicts(const ConversionTable *table, int32 kind, const int32 *origin,
                               const std::vector<const uInt8 *> &fileNames);

// ---- Neighbours ----

// What the built-in conversion tables say about a name: 0 no row; 1 a row
// that is reported with the built-in line (every VI row, and a control row
// that names a class); 2 a control row that names a replacing control file,
// set in *replacement.
enum : int32 { kBuiltInNone = 0, kBuiltInRow = 1, kBuiltInFileRow = 2 };
struct ConversionNeighbours {
  // The built-in tables of the load-time conversion. Empty: none.
  int32 (*builtIn)(int32 kind, ConstPStr name, ConstPStr *replacement) = nullptr;
  // A one-button alert. Empty: the loader's alert.
  void (*alert)(ConstPStr text) = nullptr;
  // Dialog 7550 with its heading (item 2) and the collected lines (item 1),
  // until item 3 or Escape closes it. Empty: recorded as an alert.
  void (*report)(ConstPStr heading, const uInt8 *text, int32 length) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("builtIn", kxplat::kHookOptional, builtIn);
    v("alert", kxplat::kHookOptional, alert);
    v("report", kxplat::kHookOptional, report);
  }
};
ConversionNeighbours &ConversionNeighbourHooks();
