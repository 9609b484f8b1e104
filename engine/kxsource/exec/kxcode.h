// Compiled code as the execution engine sees it: the run-time routine table
// that code calls by index, the code segment with its relocation list, the
// patcher that fills the relocated fields, and the one way into code.
#pragma once

#include "kxexec.h"
#include "mgtypes.h"

// ---- The run-time routine table ----

enum : int32 { kKXRTNumRoutines = 1707 };
// The lexical order of paths (the comparison of path values): an index of
// this engine's own, the last of the table.
enum : int32 { kKXRTFPathCmpLexical = 1706 };
// Special relocation indices.
enum : int32 { kKXRTEngineAnchor = -6, kKXRTRoutineArray = -4, kKXRTOccurFlags = -2 };

// Two header words (a pointer to the table itself and to the engine's
// version text), then one routine address per index.
struct KXRTTable {
  void *self;
  const char *versionText;
  void *routine[kKXRTNumRoutines];
};
KXRTTable *KXRTTbl();
// The routine at an index; the stub for an index outside the table.
void *KXRTRoutine(int32 index);
// Installs the routine of an index (the owners of routines do this when
// they start; the execution engine's own are installed from the start).
void KXRTSetRoutine(int32 index, void *routine);
// Every index that names no routine leads here: a debug line and a
// consistency failure.
extern "C" void NoSuchRoutine();

// ---- Relocation ----

struct KXRTPatch {
  int32 offset;  // of the 4-byte field from the start of the code block; 0 ends a list
  int32 kxrtIndex;
};
static_assert(sizeof(KXRTPatch) == 8, "a relocation record is two words");

// Fills every field a list names; non-zero when any record failed (each is
// reported and skipped). A record whose field does not lie wholly inside
// the block is refused.
int32 PatchKXRTRefs(const KXRTPatch *patches, UPtr code, int32 codeSize);
// The same over a list of at most `listBytes` bytes: a list that does not
// end inside them fails after the records that fit.
int32 PatchKXRTRefsBounded(const KXRTPatch *patches, int32 listBytes, UPtr code, int32 codeSize);
// Makes freshly written code executable; nothing to do on this processor.
void FlushCaches(UPtr address, int32 size);
// Retired entries of the table: 626 leads to a stub, 627 to 651 to the
// routine that reports a call of a routine that does not exist.
enum : int32 { kKXRTFirstRetired = 626, kKXRTLastRetired = 651 };
// 1 when a record of the list (up to the one whose offset is 0) names a
// retired entry, else 0. The bounded form reads at most listBytes bytes.
int32 KXRTListUsesRetired(const KXRTPatch *patches);
int32 KXRTListUsesRetiredBounded(const KXRTPatch *patches, int32 listBytes);

// ---- Code segments ----

// Header offsets of a VI's code segment.
enum : int32 {
  kCodeSegInitCodePtrs = 0,  // int32: offset of the procedure that fills the slots
  kCodeSegArch = 4,          // "i386"
  kCodeSegRelocList = 8,     // int32: offset of the relocation list, 0 when none
  kCodeSegMark = 20,         // "code"
  kCodeSegHeaderSize = 32
};

// A code segment lives in executable memory that never moves, so that
// resume addresses held by queue elements stay good. Its handle is a
// locked handle: *cs is the code.
// The code is written once here and is then executable and read-only.
// With `sealed` false the segment stays writable and not executable until
// its first CodeSegmentPatch closes (or SealCodeSegment): a segment that is
// patched once it is installed changes its protection once.
MgErr NewCodeSegment(const void *bytes, int32 size, UHandle *cs, bool sealed = true);
// Makes a segment left writable executable and read-only; a sealed one is
// left as it is. False when the protection could not be changed.
bool SealCodeSegment(UHandle cs);
void DisposeCodeSegment(UHandle cs);
// Every write into a segment's code after NewCodeSegment (the patching of
// run-time references) happens while one of these is open: its pages are
// writable and not executable meanwhile, executable and read-only again
// when it closes. ok() is false when the pages could not be made writable
// (nothing may be written then). A segment over a caller's block is the
// caller's memory and is left alone.
class CodeSegmentPatch {
 public:
  explicit CodeSegmentPatch(UHandle cs);
  ~CodeSegmentPatch();
  CodeSegmentPatch(const CodeSegmentPatch &) = delete;
  CodeSegmentPatch &operator=(const CodeSegmentPatch &) = delete;
  bool ok() const { return open_; }

 private:
  UHandle cs_;
  bool open_ = false;
};
// A code-segment handle over a block the caller owns (a segment read into
// a buffer to be checked); DisposeCodeSegmentHandle frees the handle only.
MgErr WrapCodeBlock(UPtr code, int32 size, UHandle *cs);
void DisposeCodeSegmentHandle(UHandle cs);
int32 CodeSegmentSize(UHandle cs);
// The offset of a segment's relocation list: 0 when it has none, -1 when
// the header word puts it outside the block or off a word boundary (the
// one check of every reader of a stored segment).
int32 CodeSegRelocListOffset(const uInt8 *code, int32 size);
// Whether a segment's relocation list names a retired entry (a segment
// whose list is bad answers 0: the list check refuses it on its own).
Bool32 CodeSegmentUsesRetired(UHandle cs);

// ---- Entering code ----

// Saves EBX, ESI, EDI, ECX and EBP, loads EBP with the data space and EAX
// with the first argument, passes (data space, a, b, c) on the stack as
// well, calls the entry and returns what it leaves in EAX.
extern "C" uintptr_t CallGeneratedCode(CodeAddr entry, DataSpace *ds, intptr_t a, intptr_t b, intptr_t c);
// Runs an element from pc: the resume address, or 0 when it has finished.
CodeAddr RunElementCode(QElement *qe, DataSpace *ds, CodeAddr pc);
