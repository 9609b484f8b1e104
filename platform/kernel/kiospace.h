// Device register windows. A simulated PCI function (PciFunction) offers
// memory windows (BARs) that the bus places at physical addresses; a driver
// maps a window with MmMapIoSpace and reaches its registers only through
// READ_REGISTER_* and WRITE_REGISTER_*, which call the function's read and
// write. The mapped address itself is inaccessible memory, so a driver
// that dereferences it directly crashes at once. An access outside every
// mapped window, or a window unmapped while an access on it is in
// progress, is an I/O-space fault.
#pragma once

#include "kmdl.h"
#include "ktypes.h"

namespace kxkernel {

class InterruptLine;

// The hardware side of a PCI function: its windows and its interrupt pin.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // The length of window `bar` (0 to 5), 0 when the function has none.
  virtual ULONG BarLength(int bar) const = 0;
  // One access of 1, 2 or 4 bytes at a byte offset in a window.
  virtual ULONG MmioRead(int bar, ULONG offset, int width) = 0;
  virtual void MmioWrite(int bar, ULONG offset, int width, ULONG value) = 0;

  // The level-triggered interrupt pin: the model drives it from its state.
  void SetInterruptLevel(bool asserted);
  bool InterruptAsserted() const { return asserted_; }

  // Wiring by the bus (kpnp.h).
  void WireInterrupt(InterruptLine *line);

 private:
  InterruptLine *line_ = nullptr;
  bool asserted_ = false;
};

// Placing windows on the physical bus (by the bus driver).
void PlaceWindow(PciFunction *function, int bar, ULONGLONG physical, ULONG length);
void RemoveWindows(PciFunction *function);
// Mappings of the function's windows that are still in place.
LONG MappedWindowCount(const PciFunction *function);

}  // namespace kxkernel

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR *reg);
USHORT READ_REGISTER_USHORT(volatile USHORT *reg);
ULONG READ_REGISTER_ULONG(volatile ULONG *reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR *reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT *reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG *reg, ULONG value);
