// Calls of external code in generated code: the call-library-function node
// (a function of a shared library, through its XFun slot) and the Code
// Interface Node (an entry of a 'KXSB' code module).
#pragma once

#include "kxcodegen.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The node's XFun slot in the data space: the function's address (0 while
// the library or the function is not found), then the address of the
// function's unit access record (0 none).
enum : int32 { kXFunAddress = 0, kXFunUnit = 4, kXFunSlotSize = 8 };
// The words of a prepared code module's header the generated code reads:
// its version, its entry table (version 4 and above) or single dispatcher,
// the unit access record of a module whose calls are serialised (0 none,
// set by the loader), and for a dispatcher the argument word and the entry
// selector it is handed.
enum : int32 {
  kKXSBArgWord = 0, kKXSBSelector = 4, kKXSBVersion = 12, kKXSBEntries = 16, kKXSBUnit = 24
};
// Entry selectors: byte offsets in a module's entry table.
enum : int32 { kKXSBInit = 0, kKXSBDispose = 4, kKXSBAbort = 8, kKXSBRun = 12 };
// Errors the generated code reports: the function or module is not there;
// a string could not be converted; a serialised module called from a
// subroutine VI, which cannot wait for it.
enum : int32 { kExtNotFound = 25, kExtConvertFailed = 2, kExtSubroutineSerial = 72 };

// The call of the node's function: 0 (the code is made), also when the
// generation failed (its error bits say why).
int32 GenCallExtFunc(OHeap heap, int32 node);
// The call of entry `selector` of the Code Interface Node's module: the
// data-space offset of the module reference, 0 when nothing was made.
int32 GenCallKXSB(OHeap heap, int32 node, int32 selector);

// Registers GenCode (slot 58) of the call-library-function node and the
// Code Interface Node, the RESET part of the former and the code-module
// call of the generator's hook table.
void RegisterExtCodeGen();
