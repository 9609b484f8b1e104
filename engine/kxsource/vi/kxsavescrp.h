// Save scripts: a compact, byte-order-independent description of a front
// panel. A script is one handle: a header (version, the panel's window
// origin and two points of the heap's root, the kind, the panel word and the
// window title), one entry per panel element naming its class and carrying
// typed records of its settings, the order of the panel's elements and the
// panel's control table. Building walks a panel heap and has every object
// add its records (message SaveScript); loading makes each object again by
// class name and has its Init method read the records back.
//
// Scripts kept in files are outside input: every size, count and record is
// checked against the script before it is followed, and a script that does
// not hold together fails the load with mCorruptErr instead of stopping the
// engine.
#pragma once

#include "hooktable.h"

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgobjheap.h"
#include "mgrect.h"
#include "mgtypes.h"

// ---- Layout ----

constexpr int32 kScriptVersion = 1, kScriptKind = 13, kScriptControlSlots = 55;
// Header offsets: origin, point 1 and point 2 are (vertical, horizontal)
// pairs of 16-bit words; the title is a length-byte string.
enum : int32 {
  kScriptVersionAt = 0, kScriptOriginAt = 8, kScriptPoint1At = 12, kScriptPoint2At = 16, kScriptKindAt = 20,
  kScriptPanelWordAt = 28, kScriptTitleAt = 32
};
// The entry count follows the title, on a 4-byte boundary at or before it
// ends: byte 40 for titles of 4 to 7 characters, 44 for 8 to 11.
constexpr int32 ScriptCountOffset(int32 titleLength) { return (36 + titleLength) & ~3; }
// An entry's size word, class name and record count.
constexpr int32 ScriptEntryHeaderSize(int32 nameLength) { return (nameLength + 12) & ~3; }
// A record's size word and type, then its data padded to 4 bytes.
constexpr int32 ScriptRecordSize(int32 dataSize) { return (dataSize + 11) & ~3; }
constexpr int32 kScriptRecordHeader = 8;

// The record types.
constexpr int32 kScrDDOD = kx::FourCC("DDOD"), kScrTabl = kx::FourCC("Tabl"), kScrSNUM = kx::FourCC("SNUM"),
                kScrSLBX = kx::FourCC("SLBX"), kScrCosm = kx::FourCC("Cosm"), kScrMCos = kx::FourCC("MCos"),
                kScrBCos = kx::FourCC("BCos"), kScrLabl = kx::FourCC("Labl"), kScrMLbl = kx::FourCC("MLbl"),
                kScrScal = kx::FourCC("Scal"), kScrGraf = kx::FourCC("Graf"), kScrRefN = kx::FourCC("RefN"),
                kScrSLbO = kx::FourCC("SLbO"), kScrSLbl = kx::FourCC("SLbl");

// ---- Building and loading ----

// A new script of the panel heap in *script: 0, or mFullErr when memory ran
// out (no script then).
MgErr BuildSaveScript(OHeap panelHeap, UHandle *script);
// Converts the script to native order and builds its objects into the
// panel heap (whose top object is the Front Panel). 0; mCorruptErr for a
// script that does not hold together (a record of another type than the
// reader asks for, a bad control table, an unknown class, a size or count
// outside the script); mFullErr when memory ran out.
MgErr LoadSaveScript(OHeap panelHeap, UHandle script);

// With id -1 the data of the next record of the script being loaded, which
// must be of the type (null otherwise, and the load fails); with another id
// the data of the main resource file's resource of that type and id (null
// when absent). Id 0 is refused with a consistency failure.
UPtr ScriptGetRsrc(int32 type, int32 id);
// The size in bytes of data obtained from ScriptGetRsrc; 0 when unknown.
int32 ScriptRsrcSize(UPtr data);
// Releases data from ScriptGetRsrc unless it lies inside the script being
// loaded.
void ScriptReleaseRsrc(UPtr data);
// Adds a record to the entry being written: its zero-filled data, good
// until the next record is added; null when memory ran out.
UPtr AddScriptRecord(int32 type, int32 dataSize);
// Writes one object entry (a FrontPanelDataController as the display object
// it controls): 0, or mFullErr.
MgErr SaveScriptObject(OHeap heap, int32 obj);

// ---- Conversion ----

// A record's data between standard (big-endian) and native order
// (direction 1 to standard, 0 from). mCorruptErr, with the data left as it
// was, when a count or length does not fit `size` bytes or the type is not
// a script record.
MgErr ScriptRecordStandardize(int32 type, void *data, int32 size, int32 direction);
// The container: header, entry sizes and record counts, record size words,
// order list and control table (record contents are the records'
// converters' business). mCorruptErr when it does not hold together
// (nothing is converted then).
MgErr SaveScriptStandardize(UHandle script, int32 direction);

// The class a script's class name stands for: the names of the class table,
// and the older names StdBoolDisp ... StdKnobDisp of stored scripts. -1 when
// there is none.
int32 ScriptClassIndex(ConstPStr name);

// Fills the SaveScript (9) and Init (5) slots of the panel classes that
// have none. Called once while the class table is built.
void RegisterSaveScriptMethods();

// ---- Neighbours ----

struct SaveScriptNeighbours {
  // The engine's current panel word, given to the loaded panel. Empty: 0.
  int32 (*panelWord)() = nullptr;
  // The window title of a panel heap, read when building and set when
  // loading. Empty: the title is empty / not set.
  void (*getTitle)(OHeap heap, PStr title) = nullptr;
  void (*setTitle)(OHeap heap, ConstPStr title) = nullptr;
  // Moves and sizes the panel's window to the bounds (already shifted by the
  // origin). Empty: nothing.
  void (*placeWindow)(OHeap heap, const Rect *bounds) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("panelWord", kxplat::kHookOptional, panelWord);
    v("getTitle", kxplat::kHookOptional, getTitle);
    v("setTitle", kxplat::kHookOptional, setTitle);
    v("placeWindow", kxplat::kHookOptional, placeWindow);
  }
};
SaveScriptNeighbours &SaveScriptNeighbourHooks();
