// The hooks through which the object system reaches later subsystems, and
// the neutral answers it uses while a hook is empty.
#include "kxneighbours.h"

#include <cstring>

#include "kxobjmsg.h"
#include "mgstring.h"

ObjNeighbours &ObjNeighbourHooks() {
  static ObjNeighbours hooks;
  return hooks;
}

ObjDataNeighbours &ObjDataHooks() {
  static ObjDataNeighbours hooks;
  return hooks;
}

Bool32 ClassIndexByName(ConstPStr name, int32 linkClass, int32 *index) {
  int32 i = ObjClassIndexOfName(name);
  if (i) {
    *index = i;
    return 1;
  }
  auto *linker = ObjNeighbourHooks().linkerClassIndex;
  return linker ? linker(name, linkClass, index) : 0;
}

void ObjHeapVIName(OHeap heap, uInt8 *out) {
  int32 kind = OHeapKind(heap);
  int32 root = OHeapRoot(heap);
  auto *viName = ObjNeighbourHooks().viName;
  if ((kind == kOHeapKindFPHP || kind == kOHeapKindBDHP) && root && viName && GetOHeapObjSize(heap, root) >= 8) {
    // Word 1 of the root object: the VI record.
    UHandle vi = reinterpret_cast<UHandle>(kx::OHeapWord(heap, root + 4));
    if (vi) {
      viName(vi, out);
      return;
    }
  }
  out[0] = 2;
  out[1] = out[2] = '?';
}

void ObjClassDisplayName(OHeap heap, int32 obj, uInt8 *out) {
  if (auto *hook = ObjNeighbourHooks().classDisplayName) {
    hook(heap, obj, out);
    return;
  }
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  if (!rec) {
    out[0] = 0;
    return;
  }
  std::memcpy(out, rec->name, rec->name[0] + 1);
}
