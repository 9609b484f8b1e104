// Terminal directions of a block diagram: which terminal drives each wire,
// which way data flows through each tunnel, which nodes lie on a cycle of
// the data flow and how many wired inputs each node waits for. The type
// propagation driver runs, on a diagram root, FixDirections (reset, then
// resolve), SetNodeDirs and CountTermDirs; DiagramDirectionPass does the
// four in that order. Also the wire appearance code of a terminal.
#pragma once

#include "kxobjmsg.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// GetTermDir requests: only ask; reset a tunnel to undetermined; the outer
// side drives; the outer side is driven; conflict.
enum : int32 { kDirAsk = 4, kDirReset = 0, kDirOuterDrives = 1, kDirOuterDriven = 2, kDirMarkConflict = 3 };
// GetTermDir answers: source, sink, conflict (a tunnel) or unwired source
// (a terminal), undetermined (a tunnel) or unwired sink (a terminal).
enum : int32 { kDirSource = 1, kDirSink = 2, kDirConflict = 3, kDirNone = 0 };
// FixDirections modes.
enum : int32 { kFixDirReset = 0, kFixDirResolve = 1 };
// Tunnel flags: data flows out (the inner side drives), a conflict, not
// yet determined.
enum : int32 { kTunnelFlagOut = 0x1, kTunnelFlagConflict = 0x10000, kTunnelFlagUndetermined = 0x20000 };
// Wire state: the direction bits (1 one source, 2 unresolved, 3 several
// sources), the cycle bit, the bit that survives a reset, the bits that
// show the wire broken.
enum : int32 {
  kWireDirMask = 0x3, kWireResolved = 0x1, kWireUnresolved = 0x2, kWireSeveral = 0x3, kWireCycle = 0x4,
  kWireKept = 0x8, kWireBroken = 0x7FC6
};
// A terminal reports the opposite of its controller's direction.
enum : int32 { kTermFlagInverted = 0x20000 };
// A node on a cycle of the data flow.
enum : int32 { kNodeFlagCycle = 0x2 };

// The search state of SetNodeDirs within one diagram, passed to a node's
// method as its first argument.
struct NodeDirSearch;

// FixDirections 0 and 1, SetNodeDirs and CountTermDirs on a diagram and
// everything inside it.
void DiagramDirectionPass(OHeap heap, int32 diagram);
// GetTermDir with request 4.
int32 TermDirection(OHeap heap, int32 terminal);
// Whether a wire counts as resolved: its low three state bits are exactly 1.
bool WireIsResolved(OHeap heap, int32 signal);
// The wire appearance code of the type of a terminal's data; 0x100 when the
// terminal has no type.
int32 GetTermWireStyle(OHeap heap, int32 terminal);

void RegisterTermDirMethods();
