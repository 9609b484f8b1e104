// The dispatch entries: one function per message and per second meaning of
// a slot, each the common dispatch body for its slot.
#include "kxobjmsg.h"

// The digit in a macro's name counts the ObjArg parameters after heap and obj. KX_OBJSEND_0(Foo,
// 5) would define ObjSendFoo(heap, obj), which returns whatever ObjDispatch<5> returns. The slot
// is a template argument, so it must be a compile-time constant.
#define KX_OBJSEND_0(name, slot) \
  int32 ObjSend##name(OHeap heap, int32 obj) { return kx::ObjDispatch<slot>(heap, obj); }
#define KX_OBJSEND_1(name, slot) \
  int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1) { return kx::ObjDispatch<slot>(heap, obj, a1); }
#define KX_OBJSEND_2(name, slot)                                   \
  int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1, ObjArg a2) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2);                 \
  }
#define KX_OBJSEND_3(name, slot)                                              \
  int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3);                        \
  }
#define KX_OBJSEND_4(name, slot)                                                         \
  int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3, ObjArg a4) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3, a4);                               \
  }
// Arguments go on in the order received. All six macros must be defined before the include below,
// whose rows expand into the functions; a row with more arguments needs a further macro here.
#define KX_OBJSEND_5(name, slot)                                                                    \
  int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1, ObjArg a2, ObjArg a3, ObjArg a4, ObjArg a5) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3, a4, a5);                                      \
  }
#include "kxobjsend.inc"
