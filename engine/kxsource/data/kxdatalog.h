// Datalog files: files of type 'KXDL' whose records all have one type, and
// the run-time routines that create, open, read and write them through
// datalog refnums. The front-panel logging of a VI on top of them is in
// kxvidatalog.h.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bigendian.h"
#include "kxdatatype.h"
#include "mgbyteorder.h"
#include "mgcookie.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgtypes.h"

// ---- Datalog file routines ----
//
// File layout (all numbers big-endian): a 16-byte head "DTLG", int32
// version (3 written; 2 and 3 read), int32 record count N, int32 offset of
// the root index block (0 while there is none, and always for fixed-size
// records); the record type descriptor in standard byte order (its int16
// size word L first); then the records in flattened form. Records of a type
// without handles lie one after another (record k at 16 + L + k x S);
// otherwise 512-byte index blocks of 128 int32 offsets, appended with the
// records, form a tree whose level-0 blocks hold the records' offsets.
constexpr int32 kDatalogFileType = kx::FourCC("KXDL");
constexpr int32 kDatalogHeaderSize = 16;
// Not a datalog, or one of another record type.
constexpr MgErr kDatalogWrongType = 71;
// Opened, but version 2: convert (DatalogConvertV2) before use.
constexpr MgErr kDatalogOldVersion = -1;

typedef MagicCookie LVRefNum;

extern "C" {
// Creates the file (replacing it when `always` is set; else 10 when it
// exists), writes the head and the record type, and opens it. A new file
// whose head cannot be written is removed.
MgErr CreateDatalogFile(Path path, int32 permissions, UHandle typeH, int32 typeOffset, LVRefNum *out,
                        Bool32 always);
// Opens an existing datalog file; its record type must equal `recordTD`
// when given (71 otherwise). 0, -1 for a version-2 file (the refnum is
// made; convert it), or the file error.
MgErr OpenDatalogFile(Path path, ConstTDPtr recordTD, int32 openMode, LVRefNum *out);
}

// CreateDatalogFile and OpenDatalogFile with the record type given directly
// and the deny mode chosen by the caller.
MgErr DatalogCreate(Path path, int32 permissions, ConstTDPtr recordTD, int32 denyMode, Bool32 always,
                    LVRefNum *out);
MgErr DatalogOpen(Path path, ConstTDPtr recordTD, int32 openMode, int32 denyMode, LVRefNum *out);
// Appends one record (data of the record type) or an array of records.
MgErr FPDatalogWrite(LVRefNum refnum, ConstTDPtr dataTD, const void *datum);
// Reads record `index` (from 0) into the datum; 4 beyond the last record.
MgErr FPDatalogReadAt(LVRefNum refnum, int32 index, ConstTDPtr recordTD, void *datum);
// The number of records in the file.
MgErr FPRecordCount(LVRefNum refnum, int32 *count);
// Closes the file of any file refnum and disposes of the refnum and its
// path; the clean-up procedure of file refnums.
MgErr FPCloseRefnum(LVRefNum refnum);
// 0, or 4 after seeking to the end when fewer than `needed` bytes remain.
MgErr FileBytesLeftCheck(LVRefNum refnum, int32 needed);

// ---- The file-refnum jar ----
// Datalog and byte-stream refnums share one jar; a refnum's info is its
// path, its open file and its current record (datalogs only). Every call
// through a refnum holds the refnum's lock from positioning to transfer.

// Makes and disposes of the jar (at start-up and shut-down); disposing
// closes every file still open.
MgErr FileRefnumJarStart();
void FileRefnumJarDispose();
// 0 for no file refnum, else kRefDatalog or kRefByteStream.
int32 FileRefKind(LVRefNum refnum);
// A byte-stream refnum of an open file (the path is copied); on failure the
// file stays open and is the caller's.
MgErr FileRefNew(Path path, FileDesc fd, LVRefNum *out);
// Bytes read ahead of the mark by line reads of a byte stream: while
// active, the file's own mark lies at `at` + `len`, and the refnum's mark is
// `at` + `pos`. Every other use of the file puts the file's mark back first.
struct FileReadAhead {
  std::vector<uInt8> buf;
  int32 at = 0;
  int32 pos = 0;
  int32 len = 0;
  bool active = false;
  std::vector<uInt8> line;  // the line being read, kept for its room
};
// A refnum's file with its lock held for as long as the hold lives.
struct FileRefHold {
  std::unique_lock<std::mutex> held;
  FileDesc fd = nullptr;
  FileReadAhead *ahead = nullptr;
  Path path = nullptr;
  bool datalog = false;
};
bool FileRefGet(LVRefNum refnum, FileRefHold *hold);
// Disposes of the refnum and its path but leaves its file open.
MgErr FileRefForget(LVRefNum refnum);

// Checks the head and record type of an open file: 0 for a datalog whose
// type has data (and equals `expected` when given), else 71, or a file
// error other than end of file. *version (when given) gets 2 or 3, or 0
// for no datalog. The file mark is put back.
MgErr DatalogCheckHead(FileDesc fd, ConstTDPtr expected, int32 *version);
// Rewrites the version-2 datalog of the refnum as version 3: the new file
// is written beside it and replaces it in one step, then it is opened
// again under the same refnum (open and deny modes given), at record 0.
MgErr DatalogConvertV2(LVRefNum refnum, int32 openMode, int32 denyMode);
// True when the file opens (read-only, deny write) as a datalog of the type.
Bool32 DatalogIsOfType(Path path, ConstTDPtr expected);
// True when the file's head is a datalog's (version 2 or 3, a type length
// of 4 or more). With a VI and a place for the type ID the record type is
// also read, checked, brought into native form and registered in the VI's
// type list, its type ID passed back; any failure there gives false. Used
// for files dragged onto panels and diagrams.
Bool32 DatalogGetTypeID(UHandle vi, Path path, int32 *typeID);
// As OpenDatalogFile, but a version-2 file is converted at once when `ask`
// agrees to the question (string 8 of list 701 with the path); 43 when it
// declines.
MgErr DatalogOpenAsking(Path path, int32 openMode, int32 denyMode, ConstTDPtr expected,
                        bool (*ask)(const std::string &text, void *arg), void *arg, LVRefNum *out);
// Moves to record base + offset (mode 0: base 0, 1: current record, 2: N);
// a target outside 0..N is clamped and gives 4. *pos gets the record.
MgErr FPDatalogSeek(LVRefNum refnum, int32 mode, int32 offset, int32 *pos);
// A copy of the record type of a datalog refnum as the file gives it, in
// native order and current form.
MgErr DatalogRecordType(LVRefNum refnum, std::vector<uInt8> *td);
// N, the number of records; the file is not changed.
MgErr FPDatalogEOF(LVRefNum refnum, int32 *count);
// Positions as FPDatalogSeek, then reads one record and advances.
MgErr FPDatalogRead(LVRefNum refnum, int32 mode, int32 offset, ConstTDPtr recordTD, void *datum, int32 *pos);
// Positions, then reads up to `count` records into consecutive datums of
// the record type (initialized by the caller); *read gets how many; 4 when
// the end came first.
MgErr FPDatalogReadMany(LVRefNum refnum, int32 mode, int32 offset, int32 count, ConstTDPtr recordTD, void *datums,
                        int32 *read, int32 *pos);
// Appends the data (one record, or an array of records) at the end; *count
// gets the new N, which is also the refnum's current record.
MgErr FPDatalogAppend(LVRefNum refnum, ConstTDPtr dataTD, const void *datum, int32 *count);

// CreateDatalogFile on a file the caller opened (read-write and empty, such
// as a replacement's temporary): the refnum writes through `fd`, and
// FPCloseRefnum closes it with FMClose. On failure `fd` is closed too.
MgErr CreateDatalogOnFile(FileDesc fd, UHandle typeH, int32 typeOffset, LVRefNum *out);
