// Save scripts stored in files, loaded into the empty panel of a VI: the
// load either builds its objects or fails with an error and leaves the panel
// as it was, never stopping on a consistency check. A script that loads is
// built again from the panel, and that script loads into a second panel with
// the same number of elements.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxsavescrp.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// A VI with an empty panel heap whose top object is a Front Panel.
struct Panel {
  InstrHandle vi = nullptr;
  OHeap fp = nullptr;
  int32 top = 0;
  Panel() {
    vi = AZNewHClr(kInstrRecSizeBytes);
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
    Check(vi && fp);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
    Check(TMNewVI(vi) == 0);
    top = ObjNew(fp, reinterpret_cast<ConstPStr>("\x0b" "Front Panel"), 0);
    Check(top != 0);
    std::memset(*fp + top, 0, 76);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = top;
  }
  ~Panel() {
    IterOHeapObjs(fp, [](OHeap h, int32 obj) -> int32 {
      const int32 cls = OHeapObjClass(h, obj);
      if ((cls == kClassLabel || cls == kClassSelLabel) && kx::OHeapWord(h, obj + kLabelText))
        TDispose(reinterpret_cast<TRec>(kx::OHeapWord(h, obj + kLabelText))), kx::OHeapWord(h, obj + kLabelText) = 0;
      if (cls == kClassMultiLabel && kx::OHeapWord(h, obj + kMLabelBuf))
        AZDisposeHandle(reinterpret_cast<UHandle>(kx::OHeapWord(h, obj + kMLabelBuf))), kx::OHeapWord(h, obj + kMLabelBuf) = 0;
      if (cls == kClassTable && kx::OHeapWord(h, obj + 72))
        AZDisposeHandle(reinterpret_cast<UHandle>(kx::OHeapWord(h, obj + 72))), kx::OHeapWord(h, obj + 72) = 0;
      return 0;
    });
    TMDisposeVI(vi);
    DisposeOHeap(fp);
    AZDisposeHandle(vi);
  }
  int32 Elements() const {
    const int32 list = kx::OHeapWord(fp, top + 44);
    return ObjListIsValid(fp, list) ? ObjListCount(fp, list) : 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    StartEngineForFuzzing();
    Check(TMInit() == 0);
    return true;
  }();
  (void)started;
  if (size > (1u << 16)) return 0;
  kx::ClearRaisedFailures();
  UHandle script = AZNewHandle(static_cast<int32>(size));
  Check(script != nullptr);
  if (size) std::memcpy(*script, data, size);
  {
    Panel p;
    const MgErr err = LoadSaveScript(p.fp, script);
    Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
    if (err) {
      Check(p.Elements() == 0);
    } else {
      UHandle again = nullptr;
      if (BuildSaveScript(p.fp, &again) == 0) {
        Panel q;
        Check(LoadSaveScript(q.fp, again) == 0);
        Check(q.Elements() == p.Elements());
        AZDisposeHandle(again);
      }
    }
  }
  AZDisposeHandle(script);
  return 0;
}
