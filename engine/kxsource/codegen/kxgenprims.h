// The code of primitive nodes: the registry of generator routines by
// primitive group, the lookup a Function node's GenCode goes through, the
// group dispatchers and the small services every primitive generator
// shares (the node's terminals by slot, the opening checks).
//
// A generator answers 0 when it is done (also when it had nothing to
// make: no output wired) and 1 when it left the node to the
// constant-folding procedure (pass 0 and a known output).
#pragma once

#include <vector>

#include "kxgensupp.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// A primitive generator: (heap, node, pass) -> 0 or 1.
using PrimGenProc = int32 (*)(OHeap heap, int32 node, int32 pass);
// A group's code dispatcher: (heap, node, number within the group, pass).
using PrimGroupGen = int32 (*)(OHeap heap, int32 node, int32 number, int32 pass);
// A group's procedure dispatcher: (heap, node, number, procedure mode).
using PrimGroupProcGen = int32 (*)(OHeap heap, int32 node, int32 number, int32 mode);

struct PrimGenGroup {
  PrimGroupGen code;      // slot 0
  PrimGroupProcGen proc;  // slot 1
};
// Row = group (0 to 6). A group whose generators are not built yet has a
// null code dispatcher: its nodes fail the compile rather than run without
// their code.
extern const PrimGenGroup PrimGenGroups[7];
constexpr int32 kMiscGenCount = 57, kArrayGenCount = 13, kIoGenCount = 98;
// Group 3 and group 5 by number within the group; null where the group has
// no generator for that number. Numbers 6, 7, 19, 20 and 21 of group 3
// make no code by design; the other null entries belong to generators not
// built yet and fail the compile.
extern const PrimGenProc MiscGenTable[kMiscGenCount];
extern const PrimGenProc ArrayGenTable[kArrayGenCount];
// Group 4 by number; a null entry (a generator not built yet) fails the
// compile. Numbers past the table have none either.
extern const PrimGenProc IoGenTable[kIoGenCount];

// The entry of PrimGenGroups for the primitive's group and the slot (0 or
// 1), the number within the group in *number (when given). An index outside
// the primitive table is a consistency failure ("prim" 2884) and answers
// null.
void *PrimGenLookup(int32 primIndex, int32 slot, uInt8 *number);

// The GenCode method (slot 58) of class Function.
int32 GenPrimCode(OHeap heap, int32 node, int32 pass);
// The procedure part (GenDefault) of a Function node for the procedure mode
// (0 INIT, 1 DISPOSE, 2 LOAD, 3 SAVE, 4 RESET, 5 REINIT): only INIT,
// DISPOSE and RESET reach a group's procedure dispatcher; 0 otherwise.
int32 GenPrimProc(OHeap heap, int32 node, int32 mode);

// The group dispatchers.
int32 GenMiscPrim(OHeap heap, int32 node, int32 number, int32 pass);
int32 GenArrayPrim(OHeap heap, int32 node, int32 number, int32 pass);
int32 GenMiscPrimProc(OHeap heap, int32 node, int32 number, int32 mode);
int32 GenIoPrim(OHeap heap, int32 node, int32 number, int32 pass);
int32 GenIoPrimProc(OHeap heap, int32 node, int32 number, int32 mode);

// The file primitives with an error cluster (genfileio.cpp).
int32 GenFileOpen(OHeap heap, int32 node, int32 pass);
int32 GenFileNew(OHeap heap, int32 node, int32 pass);
int32 GenFileClose(OHeap heap, int32 node, int32 pass);
int32 GenFileFlush(OHeap heap, int32 node, int32 pass);
int32 GenFileRead(OHeap heap, int32 node, int32 pass);
int32 GenFileWrite(OHeap heap, int32 node, int32 pass);
int32 GenFileSeek(OHeap heap, int32 node, int32 pass);
int32 GenFileEOF(OHeap heap, int32 node, int32 pass);
int32 GenFileLock(OHeap heap, int32 node, int32 pass);
int32 GenFileInfo(OHeap heap, int32 node, int32 pass);
int32 GenAccessRights(OHeap heap, int32 node, int32 pass);
int32 GenTypeAndCreator(OHeap heap, int32 node, int32 pass);
int32 GenVolumeInfo(OHeap heap, int32 node, int32 pass);
int32 GenListFolder(OHeap heap, int32 node, int32 pass);
int32 GenFileMove(OHeap heap, int32 node, int32 pass);
int32 GenFileCopy(OHeap heap, int32 node, int32 pass);
int32 GenFileDelete(OHeap heap, int32 node, int32 pass);
int32 GenNewFolder(OHeap heap, int32 node, int32 pass);

// The path utilities and folders (genfileio.cpp).
int32 GenBuildPath(OHeap heap, int32 node, int32 pass);
int32 GenStripPath(OHeap heap, int32 node, int32 pass);
int32 GenPathType(OHeap heap, int32 node, int32 pass);
int32 GenArrToPath(OHeap heap, int32 node, int32 pass);
int32 GenPathToArr(OHeap heap, int32 node, int32 pass);
int32 GenVILibFolder(OHeap heap, int32 node, int32 pass);
int32 GenVIPathFolder(OHeap heap, int32 node, int32 pass);
int32 GenDefaultFolder(OHeap heap, int32 node, int32 pass);
int32 GenTempFolder(OHeap heap, int32 node, int32 pass);

// The device primitives (gendevice.cpp): Device Open, Read, Write and
// Control/Status through the device manager.
int32 GenDeviceOpen(OHeap heap, int32 node, int32 pass);
int32 GenDeviceRead(OHeap heap, int32 node, int32 pass);
int32 GenDeviceWrite(OHeap heap, int32 node, int32 pass);
int32 GenDeviceCtrlStat(OHeap heap, int32 node, int32 pass);

// The millisecond waits (genwait.cpp): Wait (ms) and Wait Until Next ms
// Multiple.
int32 GenWaitMs(OHeap heap, int32 node, int32 pass);
int32 GenWaitNextMultiple(OHeap heap, int32 node, int32 pass);

// The occurrence primitives and Call Chain (genoccur.cpp). Generate
// Occurrence makes its occurrence in the VI's INIT procedure and frees it
// in DISPOSE (GenNewOccurrenceProc, modes 0 and 1).
int32 GenNewOccurrence(OHeap heap, int32 node, int32 pass);
void GenNewOccurrenceProc(OHeap heap, int32 node, int32 mode);
int32 GenWaitOnOccurrence(OHeap heap, int32 node, int32 pass);
int32 GenSetOccurrence(OHeap heap, int32 node, int32 pass);
int32 GenCallChainPrim(OHeap heap, int32 node, int32 pass);

// The help, variant and run-time menu primitives (genuiprims.cpp).
int32 GenSetHelpPath(OHeap heap, int32 node, int32 pass);
int32 GenGetHelpPath(OHeap heap, int32 node, int32 pass);
int32 GenControlOnlineHelp(OHeap heap, int32 node, int32 pass);
int32 GenToVariant(OHeap heap, int32 node, int32 pass);
int32 GenVariantToData(OHeap heap, int32 node, int32 pass);
int32 GenCurrentMenubar(OHeap heap, int32 node, int32 pass);
int32 GenGetMenuSelection(OHeap heap, int32 node, int32 pass);
int32 GenEnableMenuTracking(OHeap heap, int32 node, int32 pass);
int32 GenInsertMenuItems(OHeap heap, int32 node, int32 pass);
int32 GenDeleteMenuItems(OHeap heap, int32 node, int32 pass);
int32 GenGetMenuItemInfo(OHeap heap, int32 node, int32 pass);
int32 GenSetMenuItemInfo(OHeap heap, int32 node, int32 pass);
int32 GenGetMenuShortcutInfo(OHeap heap, int32 node, int32 pass);

// The TCP primitives (gentcp.cpp), I/O numbers 75 to 87. The flattened
// read and write, the flush of reads and writes and the wait on activity
// fail the compile with their "not implemented" texts.
int32 GenTCPIPToString(OHeap heap, int32 node, int32 pass);
int32 GenTCPStringToIP(OHeap heap, int32 node, int32 pass);
int32 GenTCPWaitOnListener(OHeap heap, int32 node, int32 pass);
int32 GenTCPCloseConnection(OHeap heap, int32 node, int32 pass);
int32 GenTCPWrite(OHeap heap, int32 node, int32 pass);
int32 GenTCPOpenConnection(OHeap heap, int32 node, int32 pass);
int32 GenTCPRead(OHeap heap, int32 node, int32 pass);
int32 GenTCPCreateListener(OHeap heap, int32 node, int32 pass);
int32 GenTCPFlatRead(OHeap heap, int32 node, int32 pass);
int32 GenTCPFlatWrite(OHeap heap, int32 node, int32 pass);
int32 GenTCPFlexRead(OHeap heap, int32 node, int32 pass);
int32 GenTCPFlexWrite(OHeap heap, int32 node, int32 pass);
int32 GenTCPWaitActivity(OHeap heap, int32 node, int32 pass);

// Open Connection and Close Connection of VI-server references
// (genasync.cpp): the request posted to the user-interface thread, the
// clump resumed by the call's occurrence.
int32 GenOpenVIRef(OHeap heap, int32 node, int32 pass);
int32 GenCloseRef(OHeap heap, int32 node, int32 pass);
// The GPIB primitives of group 6 (gengpib.cpp): the generator of each
// number, then a null entry; the group's code and procedure dispatchers.
constexpr int32 kGpibGenCount = 41;
extern const PrimGroupGen GpibGenTable[kGpibGenCount + 1];
int32 GpibGenDispatch(OHeap heap, int32 node, int32 number, int32 pass);
int32 GpibProcDispatch(OHeap heap, int32 node, int32 number, int32 mode);

// The instrument-session primitives of group 4, numbers 36 to 96
// (genvisa.cpp): -1 for a number without a generator; the procedure part
// of those that keep entries.
int32 GenVisaPrim(OHeap heap, int32 node, int32 number, int32 pass);
int32 GenVisaPrimProc(int32 node, int32 number, int32 mode);

// ---- Services of the primitive generators ----

// One connector slot of a primitive node: its terminal, controller and
// whether a wire is connected (all 0 for a slot without a terminal).
struct PrimTerm {
  int32 term = 0, dco = 0;
  bool wired = false;
};
// The node's terminals by slot of its row in the primitive table (the
// order the typing reads them in).
std::vector<PrimTerm> PrimTerms(OHeap heap, int32 node);
// The slot's datum (operand, displacement, type-map offset and its
// descriptor with the names stripped); a slot without a controller gives
// a location with a null descriptor.
TypedLocation PrimSlotLocation(OHeap heap, const std::vector<PrimTerm> &terms, int32 slot);
// Whether the controller's value is known while compiling (its data word
// carries the constant mark).
bool DCOIsConstant(OHeap heap, int32 dco);
// The opening check of a generator over the node's output slots: 0 when
// none of them is wired (nothing to make), 1 in pass 0 when the first
// wired one is constant (left to the constant-folding procedure), -1 when
// the generator goes on.
int32 GenPrimSkips(OHeap heap, const std::vector<PrimTerm> &terms, std::initializer_list<int32> outputs, int32 pass);

// The GenCode methods of the operator nodes and of Format Into String and
// Scan From String, and the Function node's dispatch, into the class
// table. The engine's compiler wiring calls it once.
void InstallPrimitiveCode();
