// The linker and the VI manager joined to the application layer.
#include "kxclose.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxmasscomp.h"
#include "kxsave.h"
#include "kxviwiring.h"

#include <cstring>

#include "kxkeynav.h"
#include "kxrunctl.h"
#include "kxundo.h"
#include "mgdebug.h"
#include "wport.h"

void VIManagerUserEvent(const WEvent *event) {
  switch (event->data[0]) {
    case kUEVIMgrWakeUp: PurgeVIs(0); return;
    case kUERevertVI:
      if (Path path = reinterpret_cast<Path>(event->data[1]))
        for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
          Path own = reinterpret_cast<InstrRec *>(*vi)->viPath;
          if (own && FPathCmp(own, path) == 0) {
            VIRevert(vi, 0);
            break;
          }
        }
      return;
    case kUEWindowTitles: {
      InstrHandle vi = reinterpret_cast<InstrHandle>(event->data[1]);
      if (vi && IsVIInList(vi))
        VIUpdateWindowTitles(vi);
      else
        DBPrintf("window titles of a VI that is no longer loaded");
      return;
    }
    default: return;
  }
}

int32 VIWindowEventProc(WEvent *event, int32 refCon) {
  const OHeap heap = reinterpret_cast<OHeap>(refCon);
  // Only the window the heap shows is its heap's: a window made with
  // another reference is left to the default handling.
  if (!heap || !event || HeapWindow(heap) != event->window) return WDefEventProc(event, refCon);
  switch (event->kind) {
    case weWindDraw: {
      // A panel is drawn with its data: one whose data space is not made
      // yet (its VI not compiled) draws when it has one. Diagrams are not
      // drawn here.
      if (OHeapKind(heap) != kOHeapKindFPHP || !ExecPanelDS(reinterpret_cast<UHandle>(heap))) return 0;
      Rect update;
      std::memcpy(&update, &event->data[0], sizeof update);
      Wind saved = nullptr;
      WSetup(event->window, &saved);
      WClipSave clip{};
      WLimitClip(&update, &clip);
      DrawHeapNoBkup(heap);
      WRestoreClip(&clip);
      WRestore(saved);
      return 0;
    }
    case weKey:
      if (HeapKeyEvent(event, heap)) return 0;
      break;
    default:
      break;
  }
  return WDefEventProc(event, refCon);
}

void InstallVIManagerWiring() {
  // Panel and diagram windows draw their heaps and take keys.
  VIManagerHooks().viWindowProc = VIWindowEventProc;
  // The loader and saver see a running mass compile and its folder; the
  // application zone keeps the memory-full procedure.
  SaveNeighbourHooks().massCompiling = MassCompileRunning;
  LoadNeighbourHooks().massCompileRunning = MassCompileRunning;
  LoadNeighbourHooks().massCompileQuiet = MassCompileRunning;
  LoadNeighbourHooks().massCompileFolder = MassCompileFolder;
}
