// The front-panel logging of a VI: its datalog record, the record type
// built from its panel's logged controls, and writing, reading and purging
// its records through a datalog file (kxdatalog.h).
#pragma once

#include <string>

#include "kxdatalog.h"
#include "kxinstrrec.h"

// The datalog record of a VI.
struct DataLogRec {
  Path logPath;       // not-a-path when none is chosen
  LVRefNum refNum;    // the open datalog file, when open
  UHandle fptd;       // AZ: refnum kind 1 descriptor of the record type
  UHandle fpData;     // AZ: one record datum, DataSize of the record type
  int32 numLogs;      // records in the file
  int32 unused;
  UHandle conPaneMap; // AZ: int16 count, then int16 entries
};
static_assert(sizeof(DataLogRec) == 28, "the datalog record is seven words");

// What logging needs from the VI, its panel and the user interface; the
// VI layer supplies one per VI. Hooks left empty do the neutral thing
// named beside them.
struct DatalogVI {
  DataLogRec *dataLog = nullptr;
  std::string name;
  // The panel's control list: count, each control's type (with its name),
  // its log index (-1: not logged), the pane's control count.
  int32 (*controlCount)(DatalogVI *vi) = nullptr;
  ConstTDPtr (*controlType)(DatalogVI *vi, int32 j) = nullptr;
  int16 (*controlLogIndex)(DatalogVI *vi, int32 j) = nullptr;
  int32 (*paneControlCount)(DatalogVI *vi) = nullptr;  // empty: controlCount
  // Whether the panel is in memory; loading it (LoadFPHeap); a control's
  // data through its data pointer; a control's value from the data space.
  bool panelInMemory = true;
  MgErr (*loadPanel)(DatalogVI *vi) = nullptr;
  const void *(*controlData)(DatalogVI *vi, int32 j) = nullptr;
  MgErr (*copyControlValue)(DatalogVI *vi, int32 j, void *dst) = nullptr;
  // Opens the datalog file (empty: OpenDatalogFile on logPath, creating it).
  MgErr (*openDatalog)(DatalogVI *vi) = nullptr;
  // Brings numLogs up to date (empty: the file's record count).
  void (*updateRecordCount)(DatalogVI *vi) = nullptr;
  // The file dialog: 0 with *chosen, or cancelError.
  MgErr (*fileDialog)(DatalogVI *vi, const std::string &prompt, Path start, const std::string &defName,
                      int32 options, int32 typeFilter, Path *chosen) = nullptr;
  // A two-button question: true for the first button. Empty: true.
  bool (*ask)(DatalogVI *vi, const std::string &text, const std::string &yes, const std::string &no) = nullptr;
  // Marks the VI modified (VIDocMod).
  void (*docMod)(DatalogVI *vi, uInt32 flags) = nullptr;
  // Retrieval state: one byte per record (non-zero marked for deletion)
  // and whether it names a valid current record; refreshed after a purge.
  UHandle marks = nullptr;
  bool currentRecordValid = false;
  void (*refreshRetrieval)(DatalogVI *vi) = nullptr;
  void *user = nullptr;
};

MgErr DatalogBuildRecordType(DatalogVI *vi, int32 *changeBits);
// Rebuilds the record type, record datum and control map of a VI's datalog
// record from the controls of its loaded panel (the controllers of the
// panel's list in order, each control's type as its type ID gives it, its
// connector terminal as its log index). *changed: the named comparison of
// the old and the new record type, 0 when they are alike. 0 (nothing done
// for a VI without a datalog record or without its panel in memory), 2 when
// memory runs out (the old record type stays), or 1 for a panel whose
// controls cannot be read.
MgErr DatalogRebuildType(InstrHandle vi, int32 *changed);
MgErr DatalogWriteRecord(DatalogVI *vi, Bool32 keepOpen);
MgErr CheckDatalogPath(DatalogVI *vi, Bool32 forceChoice, Bool32 mustExist, Bool32 replaceFlag, Bool32 mayAsk);
MgErr PurgeData(DatalogVI *vi);

// The time stamp of a record: whole seconds since 1904 and the rounded
// milliseconds of the remaining fraction.
void DatalogTimeStamp(float64 secs, uInt32 *whole, uInt16 *millis);

// Texts of the string lists 701 and 14535 used by logging.
std::string DatalogString(int32 list, int32 index);
