// RestoreLinks of diagram terminals: a terminal flashes exactly when the
// state an undo or redo step brought back says so. The flash is a periodic
// callback of the registry, which is not part of the object.
#include "kxcallbacks.h"
#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxobjmsg.h"
#include "kxtermundo.h"

namespace {

constexpr int32 kFlashMs = 500;

int32 TerminalRestoreLinks(OHeap heap, int32 live, ObjArg copy) {
  const int32 c = copy.Int();
  if (GetOHeapObjSize(heap, live) < 4 || GetOHeapObjSize(heap, c) < 4) return 0;
  const int32 now = kx::OHeapWord(heap, live), was = kx::OHeapWord(heap, c);
  if (!((now ^ was) & kx::bd::kTermFlagFlash)) return 0;
  if (now & kx::bd::kTermFlagFlash) CBRegister(heap, live, kFlashMs);
  else CBUnregister(heap, live);
  return 0;
}

}  // namespace

void RegisterTerminalUndoMethods() {
  for (int32 cls : {kClassTerminal, kClassFPTerminal}) ObjSetMethod<kMsgRestoreLinks>(cls, TerminalRestoreLinks);
}
