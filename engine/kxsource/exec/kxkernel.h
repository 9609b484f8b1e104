// The execution kernel's entry points: the routines compiled code calls when
// it enters and leaves a subVI, starts and finishes a subVI call, gives a
// clump an input, or asks for its thread's information word; and the set-up
// of the entry record that serialises a non-reentrant subVI's callers.
#pragma once

#include "kxdataspace.h"
#include "mgtypes.h"

// Fields of a caller's parameter table (the caller element's `parmPtr`).
enum : int32 {
  kVIParamVI = 112,           // the called VI
  kVIParamNext = 116,
  kVIParamCallFlags = 120,
  kVIParamCallChainNode = 124,  // debug index of the calling node
  kVIParamVerifier = 128,
  kVIParamKeepVI = 132,       // nonzero: `vi` is left as it is
  kVIParamTableSize = 136
};

// Bits of `callFlags`; the low 16 bits are the call's options.
enum : uInt32 {
  kCallOpenFP = 0x80000000u,
  kCallSubrBusy = 0x40000000u,
  kCallSuspend = 0x10000000u,
  kCallStep = 0x00800000u,
  kCallCloseFP = 0x00400000u,
  kCallOptionsMask = 0x0000FFFFu
};

// VIExit's answer when the thread must give up (besides an element, or 0
// for "run the subVI again at once").
inline QElement *const kVIExitGiveUp = reinterpret_cast<QElement *>(uintptr_t(1));

// User events of a subVI call's display (window -2).
enum : int32 { kExecUESubVICall = 10, kExecUESubVIFinish = 11 };

// ---- Entry records ----
MgErr InitVIEntryRec(VIEntryRec *entryRec, Bool32 withMessageLock, Bool32 subroutine);
void DisposeVIEntryRec(VIEntryRec *entryRec);
// The data space an entry record lies in.
inline DataSpace *DSOfEntry(VIEntryRec *entryRec) {
  return reinterpret_cast<DataSpace *>(reinterpret_cast<UPtr>(entryRec) - offsetof(DataSpace, entry));
}

// ---- Entry points of compiled code ----
// Compiled code calls with the stack as it happens to lie, not aligned as
// the C++ compiler assumes at its own calls: the entry points realign it.
#define KX_CODE_ENTRY __attribute__((force_align_arg_pointer))
extern "C" KX_CODE_ENTRY int32 VIEntrance(QElement *caller, VIEntryRec *entryRec);
extern "C" KX_CODE_ENTRY QElement *VIExit(VIEntryRec *entryRec);
extern "C" KX_CODE_ENTRY int32 SubrVIEntrance(QElement *caller, VIEntryRec *entryRec);
extern "C" KX_CODE_ENTRY QElement *SubrVIExit(VIEntryRec *entryRec);
extern "C" KX_CODE_ENTRY int32 RemQEVIEntry(QElement *qe, VIEntryRec *entryRec);
extern "C" KX_CODE_ENTRY void CondSchedClmp(QElement *qe, EClass eClass);
extern "C" KX_CODE_ENTRY void SubVIStartUp(DataSpace *ds);
extern "C" KX_CODE_ENTRY int32 SubVIFinish(DataSpace *ds);
extern "C" KX_CODE_ENTRY intptr_t GetSetKXInfo(int32 selector, intptr_t value);

// ---- The user-interface halves (-2/10 and -2/11) ----
void ExecSubVICallEvent(DataSpace *ds, DataSpace *callerDS, int32 node);
void ExecSubVIFinishEvent(DataSpace *ds, QElement *topElement);

// The engine-wide "shrink a subVI's data after each call" setting: -1
// reads it from the configuration (InitExec does this), 0 or 1 set it.
void ExecSetShrinkAllSetting(int32 value);
