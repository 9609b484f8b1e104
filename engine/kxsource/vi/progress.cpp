// The progress slot and its five reports.
#include "bigendian.h"
#include "kxprogress.h"

#include "mgdebug.h"

namespace {

struct Slot {
  ProgressProc proc = nullptr;
  void *context = nullptr;
};
Slot gSlot;

// With the slot empty the answer is kProgressGoOn, so reports can be made unconditionally;
// otherwise the procedure's own answer goes back unchanged.
int32 Report(int32 kind, ConstPStr name, Path path, int32 current, int32 total, int32 fileType) {
  if (!gSlot.proc) return kProgressGoOn;
  return gSlot.proc(gSlot.context, kind, name, path, current, total, fileType);
}

// The result points into the VI's record and is no copy; a null or emptied handle gives null.
ConstPStr NameOf(InstrHandle vi) { return vi && *vi ? reinterpret_cast<InstrRec *>(*vi)->name : nullptr; }

}  // namespace

// The first claim holds: until a release, another one returns 0 and changes nothing, even with the
// same procedure.
Bool32 ClaimProgressSlot(ProgressProc proc, void *context) {
  if (gSlot.proc || !proc) return 0;
  gSlot = {proc, context};
  return 1;
}

void *ReleaseProgressSlot() {
  if (!gSlot.proc) {
    DBAssert(__FILE__, __LINE__, "ReleaseProgressSlot: no progress procedure is installed");
    return nullptr;
  }
  // Read before the slot is cleared, which would lose it.
  void *context = gSlot.context;
  gSlot = {};
  return context;
}

Bool32 ProgressSlotClaimed() { return gSlot.proc != nullptr; }

int32 ProgressLoading(ConstPStr name, Path path, int32 fileType) {
  return Report(kProgressLoading, name, path, -1, -1, fileType);
}

int32 ProgressCannotFind(ConstPStr name, Path path, int32 fileType) {
  return Report(kProgressCannotFind, name, path, -1, -1, fileType);
}

// The file type is fixed here, whatever the VI's type; ProgressSaving derives it.
int32 ProgressCompiling(InstrHandle vi, Path path, int32 current, int32 total) {
  return Report(kProgressCompiling, NameOf(vi), path, current, total, kx::FourCC("KXIN"));
}

int32 ProgressCheck(Path path) { return Report(kProgressCheck, nullptr, path, -1, -1, 0); }

int32 ProgressSaving(InstrHandle vi, Path path, int32 current, int32 total) {
  // A path given by the caller wins over the VI's own.
  if (!path && vi && *vi) path = reinterpret_cast<InstrRec *>(*vi)->viPath;
  int32 fileType = vi && *vi ? VITypeFileType(reinterpret_cast<InstrRec *>(*vi)->viType) : 0;
  return Report(kProgressSaving, NameOf(vi), path, current, total, fileType);
}
