// FixLinks methods that belong to later subsystems (undo, diagram nodes, the
// VI server, controls), standing in until those subsystems register their
// own: the decoration classes forward their owner; the Compound Arithmetic family, Call By Reference
// Node and Container forward the words of their families. The owning
// subsystem replaces the registration below with its own when it arrives.
#include <initializer_list>

#include "kxfixlinks.h"
#include "kxobjmsg.h"

namespace {

void Fwd(OHeap h, int32 o, std::initializer_list<int> words) {
  for (int w : words) kx::ForwardBodyWord(h, o, w);
}

int32 FixOwnerLink(OHeap h, int32 o) { return Fwd(h, o, {1}), 1; }
int32 CpdArithFixLinks(OHeap h, int32 o) { return Fwd(h, o, {11, 9, 10, 1, 2, 3}), 1; }
int32 CallByRefFixLinks(OHeap h, int32 o) { return Fwd(h, o, {12, 1, 2, 3}), 1; }
int32 ContainerFixLinks(OHeap h, int32 o) { return Fwd(h, o, {1, 6}), 1; }

}  // namespace

void RegisterFixLinkStandIns() {
  for (int32 c : {kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                  kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgFixLinks>(c, FixOwnerLink);
  for (int32 c : {kClassCompoundArithmeticNode, kClassPropertyNode, kClassScanFromString, kClassFormatIntoString,
                  kClassHGrowNode, kClassInvokeNode})
    ObjSetMethod<kMsgFixLinks>(c, CpdArithFixLinks);
  ObjSetMethod<kMsgFixLinks>(kClassCallByReferenceNode, CallByRefFixLinks);
  ObjSetMethod<kMsgFixLinks>(kClassContainer, ContainerFixLinks);
}
