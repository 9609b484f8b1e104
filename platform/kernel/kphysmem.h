// Simulated physical memory. A page gets a frame number when it is locked
// (or allocated as non-cached memory) and loses it when the last lock goes.
// Frame numbers are deliberately scattered over a 2 GB range above 256 MB,
// so neighbouring pages are never neighbouring frames and a driver that
// assumes contiguity is caught. A simulated DMA engine reaches memory only
// through frames; a transfer that touches a frame nobody holds is a
// physical-memory fault (the transfer then writes nothing and reads ones).
#pragma once

#include <cstdint>

#include "ktypes.h"

using PFN_NUMBER = ULONG;

namespace kxkernel {

// Frames live at and above this address; device windows lie far above.
constexpr ULONG kFirstFrame = 0x10000;  // 256 MB
constexpr ULONG kFrameCount = 0x80000;  // 2 GB of frames

// Takes one more hold on the page's frame (giving it a frame first when it
// has none) and returns the frame number; 0 when frames ran out.
PFN_NUMBER HoldFrame(void *hostPage);
// The same for `count` consecutive pages from `firstPage`, their frames into
// `frames` (may be null); false when frames ran out, and then no page keeps
// a hold taken here.
bool HoldFrames(void *firstPage, ULONG count, PFN_NUMBER *frames);
// Drops one hold; the last one retires the frame. A page without a frame
// is a locked-pages fault.
void DropFrame(void *hostPage);
// The same for `count` consecutive pages from `firstPage`.
void DropFrames(void *firstPage, ULONG count);
// The page's frame, 0 when it has none.
PFN_NUMBER FrameOfPage(const void *hostPage);
// Frames held now (for leak checks).
ULONG FramesHeld();

// Device-side access to physical memory (a DMA engine). The range may cross
// pages; each page must have a frame. False (and a fault) when one has none.
bool PhysicalRead(ULONGLONG address, void *data, ULONG length);
bool PhysicalWrite(ULONGLONG address, const void *data, ULONG length);

}  // namespace kxkernel
