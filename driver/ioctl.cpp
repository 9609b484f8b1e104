// The device-control transport and the function switch.
#include "pcivyra.h"

namespace {

// What a function needs of the board's model beyond an initialised record.
constexpr ULONG NEEDS_NOTHING = 0;
constexpr ULONG NEEDS_FAMILY_A = 0x01;
constexpr ULONG NEEDS_FAMILY_B = 0x02;
constexpr ULONG NEEDS_SERIAL = 0x04;       // the serial-port registers
constexpr ULONG NEEDS_COLOUR = 0x08;       // the colour-space registers
constexpr ULONG NEEDS_MEMORY = 0x10;       // on-board memory (287x)

using FunctionRoutine = ULONG (*)(VYRA_BOARD *board, ULONG index, const UCHAR *input, ULONG inputLength,
                                  UCHAR *output);

struct FunctionEntry {
  bool board;        // needs a board record
  bool globalLock;   // runs with the driver's global spin lock held
  ULONG inputBytes;  // the shortest input record it reads
  ULONG needs;       // NEEDS_* of the board's model
  FunctionRoutine routine;  // null: refused
};

ULONG CountDevices(VYRA_BOARD *, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  const ULONG n = static_cast<ULONG>(VyraData.boardCount);
  RtlCopyMemory(output, &n, 4);
  return 0;
}

// Functions 32 and 33 were never given work: 32 always reports failure,
// 33 success.
ULONG Stub32(VYRA_BOARD *, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  const ULONG zero = 0;
  const USHORT failed = 0xFFFF;
  RtlCopyMemory(output + 8, &zero, 4);
  RtlCopyMemory(output + 12, &failed, 2);
  return 0;
}

ULONG Stub33(VYRA_BOARD *, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  const USHORT done = 0;
  RtlCopyMemory(output + 12, &done, 2);
  return 0;
}

ULONG BufferSlotCount(VYRA_BOARD *, ULONG, const UCHAR *, ULONG, UCHAR *output) {
  RtlCopyMemory(output, &VyraData.bufferSlotCount, 4);
  return 0;
}

// VyraDeviceControl: one row per function number. Rows without a routine
// are refused: the numbers that never had work, and those whose work is
// not part of the driver yet.
const FunctionEntry kFunctions[kVyraFunctionCount + 1] = {
    /* 0 */ {},
    /* 1 */ {false, false, 4, NEEDS_NOTHING, CountDevices},
    /* 2 */ {true, false, 16, NEEDS_NOTHING, BoardInformation},
    /* 3 */ {false, false, 24, NEEDS_NOTHING, LockBufferFunction},
    /* 4 */ {false, false, 16, NEEDS_NOTHING, UnlockBufferFunction},
    /* 5 */ {false, false, 44, NEEDS_NOTHING, LockRegion2Function},
    /* 6 */ {false, false, 40, NEEDS_NOTHING, UnlockRegion2Function},
    // Function 7 takes the global spin lock itself, once the caller's
    // records are copied in.
    /* 7 */ {true, false, sizeof(VYRA_FAMILY_A_SETUP), NEEDS_FAMILY_A, SetupFamilyAFunction},
    /* 8 */ {true, false, sizeof(VYRA_FAMILY_A_START), NEEDS_FAMILY_A, StartFamilyAFunction},
    /* 9 */ {},
    /* 10 */ {true, false, 8, NEEDS_NOTHING, AttributeRequest},
    /* 11 */ {true, false, 12, NEEDS_NOTHING, LoadMemoryFpga},
    // Functions 12, 30 and 31 take the global spin lock themselves, once
    // the caller's records are copied in.
    /* 12 */ {true, false, sizeof(VYRA_FAMILY_B_CONFIG), NEEDS_FAMILY_B, ConfigureFamilyBFunction},
    /* 13 */ {true, false, 44, NEEDS_FAMILY_B, StartFamilyBFunction},
    /* 14 */ {},
    /* 15 */ {true, false, 12, NEEDS_NOTHING, LockMemorySlotFunction},
    /* 16 */ {true, false, 16, NEEDS_NOTHING, UnlockMemorySlotFunction},
    /* 17 */ {true, false, sizeof(VYRA_REGISTER_ACCESS), NEEDS_NOTHING, RegisterWrite},
    /* 18 */ {true, false, 16, NEEDS_NOTHING, RegisterRead},
    /* 19 */ {},
    /* 20 */ {},
    /* 21 */ {true, false, sizeof(VYRA_SERIAL_SETTINGS), NEEDS_SERIAL, SerialOpen},
    /* 22 */ {true, false, 4, NEEDS_SERIAL, SerialClose},
    /* 23 */ {true, false, 12, NEEDS_SERIAL, SerialWrite},
    /* 24 */ {true, false, 12, NEEDS_SERIAL, SerialRead},
    /* 25 */ {true, false, 4, NEEDS_SERIAL, SerialStatus},
    /* 26 */ {true, false, 4, NEEDS_SERIAL, SerialAbort},
    /* 27 */ {true, false, 4, NEEDS_SERIAL, SerialFlush},
    /* 28 */ {true, false, 36, NEEDS_MEMORY, ReadFrameFunction},
    /* 29 */ {true, false, 36, NEEDS_MEMORY, ReadRectangleFunction},
    /* 30 */ {true, false, sizeof(VYRA_FAMILY_B_CONFIG), NEEDS_FAMILY_B, ReconfigureFamilyBFunction},
    /* 31 */ {true, false, sizeof(VYRA_FAMILY_B_CONFIG), NEEDS_FAMILY_B, ReconfigureFamilyBFunction},
    /* 32 */ {false, false, 8, NEEDS_NOTHING, Stub32},
    /* 33 */ {false, false, 12, NEEDS_NOTHING, Stub33},
    /* 34 */ {},
    /* 35 */ {},
    /* 36 */ {},
    /* 37 */ {true, false, 18, NEEDS_COLOUR, LoadDecoder},
    /* 38 */ {true, false, 12, NEEDS_NOTHING, LoadColourFpga},
    /* 39 */ {true, false, 4, NEEDS_NOTHING, ConfigMemoryFunction},
    /* 40 */ {false, false, 4, NEEDS_NOTHING, BufferSlotCount},
    /* 41 */ {},  // served by the transport
    /* 42 */ {},
};

// A function that uses a register block the model does not have is
// refused, rather than writing through a null block.
bool ModelHas(const VYRA_BOARD *board, ULONG needs) {
  const bool familyB = IsFamilyB(board->modelCode);
  if ((needs & NEEDS_FAMILY_A) && familyB) return false;
  if ((needs & NEEDS_FAMILY_B) && !familyB) return false;
  if ((needs & NEEDS_SERIAL) && !board->blocks[BLOCK_SERIAL]) return false;
  if ((needs & NEEDS_COLOUR) && !board->blocks[BLOCK_COLOUR]) return false;
  if ((needs & NEEDS_MEMORY) && !Is287x(board->modelCode)) return false;
  return true;
}

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Ends the process's oldest watch request as its cancellation would: the
// clean-up runs and the request completes as cancelled. Found and taken
// under the cancel spin lock, so that the system cannot cancel and free it
// in between; a request the system is cancelling already is left to it.
void CancelWatchRequest(ULONG processId) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP watch = nullptr;
  if (!NT_SUCCESS(FindWatchRequest(VyraData.driverObject, processId, &watch)) || !IoSetCancelRoutine(watch, nullptr)) {
    IoReleaseCancelSpinLock(irql);
    return;
  }
  ULONG owner = 0;
  RemoveWatchRequest(VyraData.driverObject, watch, &owner);
  IoReleaseCancelSpinLock(irql);
  CleanupProcess(owner);
  Finish(watch, STATUS_CANCELLED, 0);
}

NTSTATUS PendWatchRequest(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, WatchCancelRoutine);
  const NTSTATUS added = AddWatchRequest(VyraData.driverObject, irp, CurrentProcessId());
  if (added == STATUS_NO_MEMORY) {
    // No entry to hold it: the request ends at once.
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    return Finish(irp, STATUS_NO_MEMORY, 0);
  }
  IoReleaseCancelSpinLock(irql);
  IoMarkIrpPending(irp);
  return STATUS_PENDING;
}

}  // namespace

ULONG ExecuteDeviceFunction(ULONG function, const UCHAR *input, ULONG inputLength, UCHAR *output) {
  if (function == 0 || function > kVyraFunctionCount) return 1;
  const FunctionEntry &f = kFunctions[function];
  if (!f.routine) return 1;
  // Every input record starts with the board index.
  if (inputLength < 4 || inputLength < f.inputBytes) return 1;
  ULONG index;
  RtlCopyMemory(&index, input, 4);
  VYRA_BOARD *board = nullptr;
  if (index != kVyraNoBoard) {
    if (index >= kVyraBoards || !VyraData.boards[index].initialized) return 1;
    board = &VyraData.boards[index];
  }
  if (f.board && !board) return 1;
  if (board && !ModelHas(board, f.needs)) return 1;
  ULONG refused;
  if (f.globalLock) {
    KIRQL old;
    KeAcquireSpinLock(&VyraData.globalLock, &old);
    refused = f.routine(board, index, input, inputLength, output);
    KeReleaseSpinLock(&VyraData.globalLock, old);
  } else {
    refused = f.routine(board, index, input, inputLength, output);
  }
  return refused;
}

NTSTATUS VYRADeviceIoControl(PDEVICE_OBJECT device, PIRP irp) {
  auto *ext = static_cast<VYRA_DEVICE_EXTENSION *>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Finish(irp, STATUS_NOT_IMPLEMENTED, 0);

  // Counted, so that a removal waits for the request before the board's
  // windows go.
  if (!AcquireIoIfStarted(ext)) return Finish(irp, STATUS_UNSUCCESSFUL, 0);

  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  NTSTATUS status;
  if (outputLength > kVyraMaxOutput) {
    VYRA_TRACE(DBG_IOCTL_SIZE, "IOCTL; buffer size error: %d\n", static_cast<int>(kVyraMaxOutput));
    status = Finish(irp, STATUS_NOT_IMPLEMENTED, 0);
  } else if ((code & 3) != METHOD_BUFFERED) {
    // The records travel only in the system buffer of the buffered method.
    // With a direct method that buffer holds the input alone, so the output
    // record copied into it would overrun the pool block; with neither
    // method there is no buffer. The device type and access bits carry
    // nothing the driver uses and are not looked at.
    status = Finish(irp, STATUS_NOT_IMPLEMENTED, 0);
  } else {
    const ULONG function = VyraFunctionOf(code);
    if (function == kVyraWatchProcess) {
      ReleaseIo(ext);
      return PendWatchRequest(irp);
    }
    if (function == kVyraCancelWatch) {
      CancelWatchRequest(CurrentProcessId());
      status = Finish(irp, STATUS_SUCCESS, 0);
    } else {
      UCHAR record[kVyraMaxOutput];
      RtlZeroMemory(record, sizeof record);
      const auto *input = static_cast<const UCHAR *>(irp->AssociatedIrp.SystemBuffer);
      if (ExecuteDeviceFunction(function, input, input ? inputLength : 0, record) != 0) {
        status = Finish(irp, STATUS_NOT_IMPLEMENTED, 0);
      } else {
        if (outputLength) RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, record, outputLength);
        status = Finish(irp, STATUS_SUCCESS, outputLength);
      }
    }
  }
  ReleaseIo(ext);
  return status;
}
