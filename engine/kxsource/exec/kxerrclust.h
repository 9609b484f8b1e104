// The error cluster that run-time routines fill for the diagram (status,
// code and a source text), and the call chain: the names of the VIs from
// the one running on the calling thread up to its top-level VI.
#pragma once

#include "kxdataspace.h"
#include "kxkernel.h"
#include "mgtypes.h"

// As it lies in a data space: nine bytes, no gaps (standard type 80).
struct __attribute__((packed)) ErrorIOClust {
  uInt8 status;       // 0 or 1
  int32 code;
  LStrHandle source;  // always a handle; resized here
};
static_assert(sizeof(ErrorIOClust) == 9, "the error cluster is nine packed bytes");
static_assert(offsetof(ErrorIOClust, code) == 1 && offsetof(ErrorIOClust, source) == 5,
              "compiled code addresses the error cluster at fixed offsets");

// Kinds of the message handed to SetErrorIOClust.
enum : int16 { kErrMsgLStr = 48, kErrMsgCStr = 52, kErrMsgPStr = 53 };

// The standard descriptor of the error cluster.
constexpr int32 kStdTypeErrorIO = 80;

extern "C" {
// Status, code and source text (the message, then " in " and the call chain
// when a data space is given and its chain can be read). 0, or 2 when the
// source handle cannot grow: then it holds what of the message fit in its
// old length.
KX_CODE_ENTRY MgErr SetErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 code, int16 msgKind, const void *msg,
                      DataSpace *ds);
// The message is string 1 of a list of the main resource file (none when
// the list or string is missing).
KX_CODE_ENTRY MgErr SetErrorIOClustFromRsrc(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId, DataSpace *ds);
// The same with " (arg n)" appended to a found string when n is above 0.
KX_CODE_ENTRY MgErr SetErrorIOClustWithArg(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId, int32 argNum,
                             DataSpace *ds);
// The VI names of the chain from `ds` (which must be the data space running
// on the calling thread) into the 1-D string array in *arrayH. 0, 1 when not
// allowed (count 0), 2 when memory runs out.
KX_CODE_ENTRY MgErr GetCallChain(DataSpace *ds, UHandle *arrayH, int32 *count, int32 *totalLength);
// GetCallChain for the VI running on the calling thread; 1 when it runs no
// VI code.
KX_CODE_ENTRY MgErr CallChain(UHandle arrayH);
}

// The chain's names joined by "->" into *text (made or resized). 0, or the
// memory error of the text; a chain that cannot be read leaves *text as it
// is.
MgErr CallChainText(DataSpace *ds, LStrHandle *text);
