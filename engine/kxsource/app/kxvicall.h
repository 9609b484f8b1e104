// Calling a VI given by path with named inputs and outputs (the plug-in VIs
// of the menus, the wizards and the panel pop-ups use it), and the VI
// references it goes through: a reference opened by path, two attributes
// read and set through it, and a call started on it that ends in a
// completion procedure.
//
// A call runs the VI at top level on its own data space: each input is
// copied into the control that the connector pane's element stands for
// (the front-panel data controller of that connector number), the VI runs,
// and when it has finished each output is copied out of its indicator.
#pragma once

#include "hooktable.h"

#include "kxdatatype.h"
#include "kxviserver.h"
#include "mgpath.h"
#include "mgtypes.h"

// One parameter of a call: its name (a length-byte string), its type and
// where its data is (read for inputs, written for outputs).
struct CallParam {
  ConstPStr name;
  ConstTDPtr type;
  void *data;
};

// Errors of the VI references.
enum : MgErr {
  kVIRefInvalid = kSrvBadVIRefnum,  // not a reference this server handed out
  kCallReset = 1024                 // the VI was reset before its call finished
};
// Attributes the call uses: 504 the reference's reservation, 547 the
// connector pane's cluster type.
enum : int32 { kVIAttrCallMode = 504, kVIAttrConnPane = 547 };
// The calls by path open their references as a local caller.
constexpr int32 kOpenVIRefOptions = kSrvLocalCaller;

// Opens a reference to the VI `name` of the file at `path` through the VI
// server (the VI of that name in memory, or the file loaded): 0 or the
// server's error. The references themselves (VIRefRelease, VIRefVI) are
// the server's (kxviserver.h).
MgErr OpenVIRefByPath(Path path, ConstPStr name, int32 options, VIRefNum *refOut);
// A property through the reference as a local caller (547 is a ConstTDPtr
// into the VI's connector-pane type, read only).
MgErr GetVIAttribute(VIRefNum ref, int32 id, void *value);
MgErr SetVIAttribute(VIRefNum ref, int32 id, const void *value);

// A call record: one slot per element of the connector pane; the server
// reads the set ones before the run and fills every slot after it.
struct VICallSlot {
  Bool32 set;
  UPtr data;  // the element's data (DataSize of its type), owned by the record
};
// Completion states.
enum : int32 { kCallRunning = 1, kCallFinished = 2, kCallAborted = 3, kCallWasReset = 4 };
struct VICallRec;
typedef void (*VICallCompletion)(VICallRec *call);
struct VICallRec {
  ConstTDPtr connPane;  // the cluster type of the connector pane
  int32 count;
  VICallSlot *slots;
  int32 state;
  MgErr result;
  VICallCompletion completion;
  void *context;
};
// A record with a zeroed slot per element of the cluster type; null when
// memory runs out. Disposed with its slots' data.
VICallRec *NewVICallRec(ConstTDPtr connPane);
void DisposeVICallRec(VICallRec *call);
// Starts the VI with the set slots as inputs; the completion runs once the
// VI has finished (or was reset). 0, or the run's refusal.
MgErr CallVIAsync(VIRefNum ref, VICallRec *call);

// Runs the VI at `path` synchronously: outputs and inputs by name (their
// counts first). markPanel sets bit 0 of the panel root's flag word for the
// call. 0, the VI server's error, 1 for a VI that cannot be found by name or
// a parameter that does not fit (with its debug line).
MgErr CallVIByPath(Path path, Bool32 markPanel, int32 outCount, const CallParam *outParams, int32 inCount,
                   const CallParam *inParams);
// The call proper on a reference.
MgErr CallInstrument(VIRefNum viRef, int32 outCount, const CallParam *outParams, int32 inCount,
                     const CallParam *inParams);

// A plug-in VI of the application's menus: called by path with no inputs
// and one Boolean output of that name, whose value is passed back.
MgErr CallPluginVI(Path vi, ConstPStr outputName, Bool32 *output);

// What a call waits in: the nested main loop of the window layer, ended by
// the completion's event 48. Tests that drive the execution engine
// themselves install their own loop. Empty: the window layer's loop.
struct VICallNeighbours {
  void (*runNestedLoop)(const VICallRec *call) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("runNestedLoop", kxplat::kHookOptional, runNestedLoop);
  }
};
VICallNeighbours &VICallHooks();
// Joins the calls to the execution engine's end-of-run report and lets the
// menus call their plug-in VIs (CallPluginVI).
void InstallVICallWiring();
