// The main resource chain: "kestrix.rsc" in the program's "resource" folder
// (or the file the configuration key "appResFilePath" names) and the further
// files its 'PTH#' 101 names, opened once at start-up. Every subsystem reads
// its strings, menus and images from it.
#pragma once

#include "mgerrors.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

// The program's folder followed by "resource", unless SetResourceDirPath
// named another folder.
extern "C" MgErr GetResourceDirPath(Path path);
// Names the resource folder instead of the program's own (null: the
// program's own again).
MgErr SetResourceDirPath(Path folder);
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
// The main resource chain over one resource file image in memory (which the
// chain then owns); 1 while a chain is open.
MgErr OpenEngineResImage(UHandle image);
// The main resource chain; 0 before OpenEngineResFiles.
ResFileRefNum MainResChain();
// Where the main resource chain's refnum is kept (set once the files are
// open), for the platform's identity record.
const ResFileRefNum *MainResChainPlace();
// Item n of string list listId of the main resource chain (empty on failure).
MgErr GetMainResString(int32 listId, int32 n, PStr out);
