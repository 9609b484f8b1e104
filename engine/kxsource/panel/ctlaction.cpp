// Shared pieces of the control action methods.
#include <cstdint>

#include "kxctlaction.h"

// Asks a control's owner for the address of the control's data, and calls the Doit or HitTest
// method of a class picked by index; a missing header, class or method gives null or 0.
void *CtlValuePtr(OHeap heap, int32 ctl) {
  if (!kx::panel::HasHdr(heap, ctl)) return nullptr;
  const int32 owner = kx::PartHdr(heap, ctl)->owner;
  if (!kx::panel::HasHdr(heap, owner) || ObjSlotIsErrorMethod(kx::panel::ClassOf(heap, owner), kMsgGetDataPtr))
    return nullptr;
  // The answer passes through uInt32 so that an address with its top bit set is not sign-extended.
  return reinterpret_cast<void *>(
      static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, ctl, 0, nullptr))));
}

int32 ClassDoit(int32 classIndex, OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  if (!rec || !rec->methods[kMsgDoit]) return 0;
  return reinterpret_cast<ObjMethodFor<kMsgDoit>>(rec->methods[kMsgDoit])(heap, obj, action, step, param);
}

int32 ClassHitTest(int32 classIndex, OHeap heap, int32 obj, ObjArg msg, ObjArg step, ObjArg reply) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  if (!rec || !rec->methods[kMsgHitTest]) return 0;
  return reinterpret_cast<ObjMethodFor<kMsgHitTest>>(rec->methods[kMsgHitTest])(heap, obj, msg, step, reply);
}
