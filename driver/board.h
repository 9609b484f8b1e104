// The board record: the state of one board that every part of the driver
// shares, one per board index.
#pragma once

#include "kernel.h"

// The thirteen register blocks, in the order of the block table.
enum VyraBlock {
  BLOCK_ZARO,          // window 0 + 0
  BLOCK_ACQUISITION,   // window 0 + 0x2000
  BLOCK_DECODER_PORT,  // 2852: window 0 + 0x2200
  BLOCK_LUT_PORT,      // 2852: + 0x2100; 2851: + 0x2280
  BLOCK_MEMORY_CONTROLLER,  // family B: + 0x2400
  BLOCK_ORVO,          // family B: + 0x2800
  BLOCK_FPGA_PORT,     // family B: + 0x2300
  BLOCK_COLOUR,        // family B: + 0x2600
  BLOCK_WINDOW0_200,   // family B: + 0x200
  BLOCK_SERIAL,        // family B: + 0x2280
  BLOCK_ONBOARD_MEMORY,  // family B: window 1
  BLOCK_WINDOW0_3000,  // + 0x3000
  BLOCK_WINDOW1,       // window 1
  BLOCK_COUNT
};

constexpr ULONG kWindow0Length = 0x4000;
constexpr ULONG kWindow1Length = 0x10000;

// Model codes: the model number as four hexadecimal digits.
constexpr ULONG MODEL_2851 = 0x2851;
constexpr ULONG MODEL_2852 = 0x2852;
constexpr ULONG MODEL_2853 = 0x2853;
constexpr ULONG MODEL_2861 = 0x2861;
constexpr ULONG MODEL_2863 = 0x2863;
constexpr ULONG MODEL_2872 = 0x2872;
constexpr ULONG MODEL_2874 = 0x2874;

inline bool IsFamilyB(ULONG model) {
  return model == MODEL_2861 || model == MODEL_2863 || model == MODEL_2872 || model == MODEL_2874;
}
inline bool Is287x(ULONG model) { return model == MODEL_2872 || model == MODEL_2874; }

struct VYRA_WINDOW {
  PUCHAR address;  // the system mapping
  ULONG physical;  // low word of the physical address
  ULONG length;
};

// A range of a process's memory locked and mapped into system space.
struct VYRA_VIEW {
  ULONG userAddress;
  ULONG length;
  PMDL mdl;             // null while nothing is mapped
  PUCHAR systemAddress;
};
static_assert(sizeof(VYRA_VIEW) == 16, "a view is 16 bytes");

// A non-cached block and the descriptor of its pages.
struct VYRA_NONCACHED_BLOCK {
  PVOID address;
  PMDL mdl;
  ULONG length;
  ULONG allocated;
};

// A memory slot: a region of a process's memory locked for the board and
// mapped into system space; 50 per board.
constexpr ULONG kVyraMemorySlots = 50;

struct VYRA_MEMORY_SLOT {
  ULONG inUse;          // 1 from the claim to the unlock
  ULONG address;        // while locking the user address; once locked the system address of the second page
  ULONG length;
  ULONG firstPhysical;  // physical address of the region's first page
  ULONG pageCount;      // length >> 12
  VYRA_VIEW view;
  VYRA_NONCACHED_BLOCK sgDescriptor;
  PMDL mdl;
  ULONG owner;          // process id; 0 while the lock is being made
  PULONG pageList;
  PUCHAR sgBlock;
};

// The camera serial port's state (zeroed at open and close).
struct VYRA_SERIAL_STATE {
  UCHAR rxRing[256];
  ULONG rxRead;
  ULONG rxWrite;
  UCHAR rxOverflow;
  UCHAR readActive;
  UCHAR readPending;   // the interrupt service goes on filling the caller's buffer
  UCHAR writeActive;
  UCHAR writeSending;  // the interrupt service goes on sending
  PUCHAR transferBuffer;
  ULONG transferCount;
  ULONG transferLength;
  UCHAR terminator[8];
  ULONG terminatorLength;
  ULONG transferOwner;  // the process whose buffer the running transfer maps
  VYRA_VIEW readView;
  VYRA_VIEW writeView;
  UCHAR modemControl;
};
static_assert(sizeof(VYRA_SERIAL_STATE) == 336, "the serial-port state is 336 bytes");

// One of the four lines between the acquisition logic and the Orvo chip.
struct VYRA_ORVO_LINE {
  ULONG useCount;
  ULONG busLine;  // kVyraNoBusLine while free
  ULONG direction;
  ULONG polarity;
};
constexpr ULONG kVyraNoBusLine = 0xDEADDEAD;

struct VYRA_BOARD {
  ULONG initialized;  // 0: the record is free; requests for it are refused
  ULONG serialNumber;
  ULONG zaroGeneration;
  ULONG reserved;
  ULONG interruptConnected;
  ULONG recordIndex;
  ULONG revision;
  ULONG modelCode;
  ULONG pciId;
  ULONG configA;
  ULONG configB;
  ULONG configC;
  ULONG configD;
  ULONG configMemory[256];
  UCHAR acqIdByte;
  VYRA_WINDOW window0;
  VYRA_WINDOW window1;
  ULONG window1PhysicalAgain;
  PUCHAR blocks[BLOCK_COUNT];
  ULONG orvoPresent;

  // Acquisition state (set and read by the acquisition paths).
  ULONG acqRunning;
  ULONG acqDone;
  LONG lastFrame;
  ULONG acqOwner;

  ULONG memoryFpgaLoaded;
  ULONG colourFpgaLoaded;
  ULONG familyAWord64;
  // Acquisition register 0x08 as last written.
  UCHAR intEnableShadow;

  // Work blocks of the acquisition paths, allocated when the device starts:
  // two arrays of one word per buffer slot and one of 4000 bytes.
  PULONG acqWorkA;
  PULONG acqWorkB;
  PUCHAR acqWork4000;

  VYRA_MEMORY_SLOT memorySlots[kVyraMemorySlots];
  ULONG lastMemorySlot;  // the memory slot locked last

  VYRA_SERIAL_STATE serial;
  // Held by each serial-port request path (a synchronisation event, set
  // while free), so that they run one at a time.
  KEVENT serialGate;

  // The connected interrupt, from the translated interrupt resource.
  UCHAR interruptLevel;
  KAFFINITY interruptAffinity;
  PKINTERRUPT interruptObject;
  ULONG interruptVector;

  // Trigger lines and counters (family B).
  ULONG firstLine;  // the first internal routing line (acquisition register 0x8C bits 5-7)
  ULONG lineCount;
  UCHAR lineUse[8];
  VYRA_ORVO_LINE orvoLines[4];
  ULONG counterClass[3][2];
  LONG triggerSetupLine;  // -1: none

  UCHAR acqReg14Shadow;
  UCHAR colourReg130Shadow;
};
