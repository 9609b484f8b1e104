// Panel data allocation and relocation. Front-panel controls and diagram
// constants own data that outlives a compilation: AllocPass2 (slot 55)
// gives such an object its data the first time; AllocPass3 (slot 56) moves
// every existing datum into the fresh data space that the allocation pass
// builds, keeping its value. Each object keeps the offsets of its data (its
// data pair: data-space offset and type-map offset) in its own fields.
#pragma once

#include <vector>

#include "kxcompctx.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The static descriptors the panel objects keep their private data in.
enum PanelStaticTD : int32 {
  kTDSelectTable,   // a Select's selector table
  kTDListboxData,   // a Listbox's items
  kTDRingItems,     // a Ring's item flags
  kTDScaleData,     // a Scale's mapping
  kTDGraphAttrs,    // a graph's attributes
  kTDGraphColors,   // the intensity record of graphs of kinds 3, 4, 104-106
  kTDTableAttrs,    // a table's attributes (inside MakeTableDataTD)
  kPanelStaticTDCount
};
ConstTDPtr PanelStaticDescriptor(int32 which);

// The least data sizes the objects' data must reach.
constexpr int32 kListboxMinData = 8, kRingMinData = 4, kScaleMinData = 96, kTableAttrData = 60;

// One entry of the relocation table: the old pair and the new one.
struct RelocEntry {
  int32 oldTm, oldDs, newTm, newDs;
};
static_assert(sizeof(RelocEntry) == 16, "a relocation entry is 16 bytes");
constexpr int32 kRelocGrowth = 100;
// RelocateDatum's answer for a pair whose old datum cannot be trusted (it
// lies outside the old data space or type map, or its size is not the one
// its owner expects): the owner forgets its pair and takes a default datum.
constexpr int32 kRelocDropped = -2;

// The relocation of one allocation pass: opened by AllocateVI before its
// sweeps and closed when the pass ends. While it is open the pairs the
// objects give up are remembered, so that a failed pass puts every value
// and every pair back.
MgErr RelocationBegin(CompileContext &c);
// Sweep 0 collects the old pairs, sweep 1 moves them: 0, or nonzero when
// the sweep failed (the pass error).
int32 RelocationSweep(CompileContext &c, int32 sweep);
// Ends the relocation; with `failed` the moved values go back to the old
// data space and every changed pair to its object.
void RelocationEnd(CompileContext &c, bool failed);

// The index of the entry whose new pair the caller stores, -1 when nothing
// is to be stored, kRelocDropped when the caller must clear its pair.
int32 RelocateDatum(int32 oldTm, int32 oldDs);
const RelocEntry *RelocEntryAt(int32 index);

// Marks a type-map entry and every element of it to be kept (flag 0x10).
void MarkTDKeep(CompileContext &c, int32 tmOffset);

// Fills slots 55 and 56 of the classes.
void InstallPanelAllocation();
