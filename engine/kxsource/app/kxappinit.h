// Engine start-up after the manager layer: the main resource chain ("kestrix.rsc"
// in the program's "resource" folder and the further files its 'PTH#' 101 names)
// and the start of the subsystems that live on it.
#pragma once

#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// The program's folder followed by "resource".
extern "C" MgErr GetResourceDirPath(Path path);
// The resource folder plus "kestrix.rsc", unless the configuration key
// "appResFilePath" names another file (in the engine's path form or the
// host's, a relative host path taken from the working folder); the first
// error of the steps.
MgErr GetMainResFilePath(Path path);
// Opens the main file read-only into table[0] and the further files of its
// 'PTH#' 101 (resolved against its folder) into the next slots, stopping at
// the first that cannot be opened. *count: the table's capacity on entry, the
// files opened on return. An error opening the main file is returned.
MgErr OpenAppResFiles(ResFileRefNum *table, int32 *count);
// The engine's own table of five and the main resource chain built on it.
MgErr OpenEngineResFiles();
void CloseEngineResFiles();
// The main resource chain; 0 before OpenEngineResFiles.
ResFileRefNum MainResChain();
// Item n of string list listId of the main resource chain (empty on failure).
MgErr GetMainResString(int32 listId, int32 n, PStr out);
// Reads 'CLR#' 1000 (an int32 count and the colours, big-endian) into the
// colour table of type codes; a missing list is reported.
MgErr LoadTypeCodeColors();
// The float precision of TDMapNumCode from the integer key "floatPrecision"
// (0 float32, 1 float64, 2 extended); other values are ignored.
void ReadFloatPrecisionSetting();

// Opens the main resource chain, loads the type colours and the precision,
// starts the type manager and runs the descriptor alignment self-check.
MgErr StartEngineSubsystems();
void StopEngineSubsystems();
