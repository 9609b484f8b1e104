// The board record: the state of one board that every part of the driver
// shares, one per board index.
#pragma once

#include "acqregs.h"
#include "boardmap.h"
#include "colourregs.h"
#include "kernel.h"
#include "memctlregs.h"
#include "orvoregs.h"
#include "portregs.h"
#include "uartregs.h"
#include "videodecoderregs.h"
#include "zaroregs.h"

// The thirteen register blocks, in the order of the block table; where
// each lies is boardmap.h.
enum VyraBlock {
  BLOCK_ZARO,          // window 0
  BLOCK_ACQUISITION,
  BLOCK_DECODER_PORT,  // 2852
  BLOCK_LUT_PORT,      // 2851, 2852
  BLOCK_MEMORY_CONTROLLER,  // family B
  BLOCK_ORVO,          // family B
  BLOCK_FPGA_PORT,     // family B
  BLOCK_COLOUR,        // family B
  BLOCK_WINDOW0_200,   // family B
  BLOCK_SERIAL,        // family B
  BLOCK_ONBOARD_MEMORY,  // family B: window 1
  BLOCK_WINDOW0_3000,
  BLOCK_WINDOW1,       // window 1
  BLOCK_COUNT
};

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
constexpr ULONG kVyraOrvoLines = 4;
constexpr ULONG kVyraInternalLines = 8;

// One entry of the line-drive table: an external trigger line (bank 0) or
// a bus line (bank 1) that function 10 drives.
struct VYRA_LINE_DRIVE {
  ULONG inUse;
  ULONG orvoLine;  // bank 1: the timing-chip line reserved for it
  ULONG routed;
  ULONG internalLine;
};

// A status output: the trigger line that shows "acquisition done" or
// "acquisition in progress", and the byte that drives it.
struct VYRA_STATUS_OUTPUT {
  ULONG active;
  ULONG bank;
  ULONG line;
  ULONG driveByte;
  ULONG block;   // family A outputs: the register block ...
  ULONG offset;  // ... and the offset in it; otherwise the drive register
};

// What the driver keeps of one counter of the timing chip.
constexpr ULONG kVyraCounters = 10;
constexpr ULONG COUNTER_RESET = 0;
constexpr ULONG COUNTER_ARMED = 1;
constexpr ULONG COUNTER_DISARMED = 2;
struct VYRA_COUNTER_SHADOW {
  ULONG state;
  USHORT mode;
  USHORT command;
  USHORT select;
  USHORT extra;
  ULONG loadA;
  ULONG loadB;
  USHORT secondSelect;
};

// A counter that a set-up holds: the flag and the counter's number.
struct VYRA_HELD_COUNTER {
  ULONG held;
  ULONG counter;
};

// The pulse output a counter drives, kept by the board so that a release
// never takes its line and counter numbers from the caller's memory.
struct VYRA_PULSE_OUTPUT {
  ULONG active;
  ULONG outputLine;    // the line id of the pulse record
  LONG internalLine;   // -1: none (pulse modes other than 9 and 10)
  ULONG mode;
};

// What the board keeps of each buffer of its family A chain, by buffer
// number: the chain lives in memory of the driver's own, so the addresses a
// channel is started at and the hold words are the driver's, never the
// caller's.
struct VYRA_CHAIN_BUFFER {
  ULONG slot;           // the buffer slot the buffer's lines go to
  ULONG entry;          // its entry in the list
  ULONG chainStartPhys;
  ULONG endBlockPhys;   // 0: no end block
  PULONG holdWord;      // the end block's first word; null: none
  ULONG held = 0;       // function 10 holds the buffer: the hold word is 0
  ULONG heldValue = 0;  // and this is what it held before
};
constexpr ULONG kVyraHistory = 1000;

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

  // Acquisition state (set and read by the acquisition paths and the
  // interrupt routine; single words).
  ULONG acqRunning;
  ULONG acqDone;
  LONG lastFrame;
  ULONG acqOwner;
  ULONG chainEnded;
  ULONG frameLatch;
  ULONG bufferLatch;
  ULONG statusLatch;
  ULONG dmaPaused;
  ULONG historyCount;
  UCHAR controlByte;
  UCHAR intControlShadow;
  ULONG rotateChannels;
  ULONG frameSeen;
  ULONG endSeen;
  ULONG holdFlag;
  ULONG lockCheck;
  ULONG channelsDiffer;
  // Bounded busy polls that reached their bound.
  ULONG pollBounds;

  // The family A chain. The block is the driver's non-cached memory; the
  // chain stands (chainBuilt) from a function 7 that succeeded until the
  // next one, until its owner ends, or until a buffer it runs into is
  // unlocked. Function 7 and 8 run one at a time per board (chainGate, a
  // synchronisation event, set while free).
  VYRA_NONCACHED_BLOCK chainBlock;
  PULONG chainPages;  // physical address of each page of the block
  ULONG chainBuilt;
  ULONG chainOwner;
  VYRA_CHAIN_BUFFER *chainBuffers;  // buffer-slot count entries
  KEVENT chainGate;

  ULONG memoryFpgaLoaded;
  ULONG colourFpgaLoaded;
  ULONG familyAWord64;
  // Acquisition register 0x08 as last written.
  UCHAR intEnableShadow;
  // The look-up tables function 7 last wrote into the banks of the table
  // port (a bit per bank in lutKnown), so that the same table is not
  // written again; any other write that can reach the port forgets them.
  // Under the global spin lock.
  UCHAR lutKnown;
  UCHAR lutTables[4][256];

  // Work blocks of the acquisition paths, allocated when the device starts:
  // two arrays of one word per buffer slot and one of 4000 bytes, which are
  // the chain's buffer starts (chainStart), each buffer's video input
  // (bufferChannel) and the frame history.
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

  // Trigger lines and routing.
  ULONG firstLine;  // the first internal routing line (acquisition register 0x8C bits 5-7)
  ULONG lineCount;
  UCHAR lineUse[kVyraInternalLines];  // routes on each internal line, at most 2
  VYRA_ORVO_LINE orvoLines[kVyraOrvoLines];
  UCHAR busRouteShadow[8];   // the bus-line fields of the timing chip (bus lines 0-6)
  UCHAR orvoRouteShadow[kVyraOrvoLines];  // the timing-chip-line fields
  VYRA_LINE_DRIVE lineDrive[2][8];
  VYRA_STATUS_OUTPUT statusDone;
  VYRA_STATUS_OUTPUT statusInProgress;
  LONG triggerSetupLine;  // the per-buffer trigger's internal line; -1: none
  UCHAR triggerSetupSelect;
  UCHAR triggerSetupCode;

  // What the acquisition set-up of family B hands the trigger and counter
  // set-up: the trigger state, the buffer count of the chain, the per-buffer
  // trigger chosen from the first buffer, and the tap layout's scales.
  ULONG triggeredStart;
  ULONG triggerMode;
  ULONG endKind;  // 1 loop, 2 stop
  ULONG bufferCount;
  ULONG perBufferTrigger;
  ULONG perBufferGroupA;
  ULONG perBufferGroupB;
  ULONG perBufferPulseSource;
  ULONG perBufferPulseSecond;
  ULONG counterScaleA;
  ULONG counterScaleB;
  UCHAR acqReg7CShadow;

  // Counters of the timing chip (287x; no counter on the other models).
  ULONG counterClass[3][2];
  ULONG counterClassLength;  // 2 on the 287x, else 0
  UCHAR counterInUse[kVyraCounters];
  VYRA_COUNTER_SHADOW counters[kVyraCounters];
  VYRA_HELD_COUNTER triggerProgram;  // the step counter of the trigger program
  ULONG triggerIdleWord;
  ULONG triggerSetupNeeded;
  ULONG triggerReleaseAtStop;
  VYRA_HELD_COUNTER frameCounter1;
  VYRA_HELD_COUNTER frameCounter2;
  VYRA_HELD_COUNTER triggerPulse;
  VYRA_HELD_COUNTER startCounter15;  // armed by function 13
  VYRA_HELD_COUNTER startCounter8;   // armed at the end of the chain
  VYRA_PULSE_OUTPUT pulses[kVyraCounters];  // by counter

  UCHAR acqReg14Shadow;
  UCHAR colourReg130Shadow;

  // Family B acquisition (functions 12, 13, 30, 31): the mode, the chains'
  // geometry from the tap layout, the memory controller's tap start words,
  // the transfer list the interrupt routine writes line counts into, and
  // the copy ring over the copy chain's hold words.
  ULONG memoryMode;
  ULONG copyRingOff;
  ULONG tagged;
  ULONG fpgaVerified;  // the memory controller's signature was seen
  ULONG configWord80;
  ULONG linesPerFrame;
  ULONG lineBytesB;
  ULONG frameBytes;
  ULONG memoryBank;
  ULONG tapStart[4];
  ULONG useTransferList;
  VYRA_VIEW transferList;  // the caller's buffer list mapped into system space
  ULONG transferEntries;   // entries the mapping holds
  LONG transferCount;
  ULONG restartCount;
  PULONG *ringSlots;  // ringSize + 1 hold-word addresses
  PULONG copyStart;   // ringSize + 1 physical block addresses
  ULONG ringSize;
  ULONG ringStart;
  ULONG ringHead;
  ULONG ringTail;
  ULONG copyBlocks;   // blocks the copy chain holds (entries of ringSlots in use)
  // The copy chain, in non-cached memory of the driver's own.
  VYRA_NONCACHED_BLOCK copyBlock;
  PULONG copyPages;
  // Whether the chains stand and whose they are (functions 12 and 13).
  ULONG familyBBuilt;

  // The on-board memory as measured once (bytes, 8 or 9 bits per lane) and
  // the configuration word last written to the memory controller.
  ULONG memorySize;
  ULONG memoryWidth;
  ULONG memoryConfig;
};
