// Calls of sub-VIs in generated code: the SubVI node's code (its parameter
// block, the callee's data-space slot, the call through the callee's run
// slot and the abort check after it), and the parts the sub-VI family,
// variables, external code and the VI-server and named-bundle nodes add to
// the VI procedures INIT, DISPOSE, LOAD, SAVE, RESET and REINIT.
#pragma once

#include "kxcodegen.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Words of a SubVICore node (and of the classes below it): the data-space
// slot holding the callee's data-space handle, the callee's connector
// type, and the node's parameter block (or a global's record).
enum : int32 { kSubVICallOffset = 36, kSubVIConnectorTM = 40, kSubVIParamTable = 44 };
// A Code Interface Node's data word (its instance slot).
enum : int32 { kCINDsOffset = 44 };
// A parameter block: the link to the next block of the VI, the request
// word, the node's debug number, the tag, a call by reference's record
// word, and from 136 one 8-byte entry per connector slot (the datum's
// address and the wired word).
enum : int32 {
  kPBRefRecord = 112, kPBNext = 116, kPBRequests = 120, kPBDebugNumber = 124, kPBTag = 128,
  kPBEntries = 136, kPBEntrySize = 8
};
// A global variable's record: the calling VI's name word, the variable's
// index, the link to the data space's previous record, the tag.
enum : int32 { kGPRFVIName = 56, kGPRFIndex = 60, kGPRFNext = 64, kGPRFTag = 68, kGPRFSize = 72 };
// Request bits the parameter block's header starts with, by node flag.
enum : uInt32 {
  kPBOptions = 0xFFFF, kPBOpenFP = 0x80000000u, kPBCloseFP = 0x400000, kPBSuspend = 0x10000000,
  kPBNoDebug = 0x4000000, kPBReInit = 0x8000000
};

// The entries of the node's parameter block, terminals from `firstTerm`
// on. With `build` the block is laid out (its offset stored in the node)
// and the entries of data the code reaches through a pointer are stored
// each time the code runs; without, the entries of data in the data space
// and every entry's wired word are stored (INIT). A block never laid out
// sets error bit 2 and emits nothing. Answers the block's offset (0 none).
int32 GenSubVIParamTable(OHeap heap, int32 node, int32 firstTerm, bool build);

// Registers GenCode (slot 58) of the Global Variable node (genvars.cpp).
void RegisterVariableCode();

// Registers GenCode (slot 58) of the SubVI node and the procedure parts
// (GenDefault) of SubVICore, SubVI, Call By Reference, Global Variable,
// Code Interface Node, the named bundlers and the VI-server nodes.
void RegisterSubVICode();
