// The register map of the ZARO bus-interface chip: the first 8 KB of window
// 0, 32-bit registers (a few are written a byte at a time). The driver
// programs the chip by these names and the board model answers them, so
// that the two cannot disagree about where a register lies.
#pragma once

#include <cstdint>

namespace zaro {

constexpr std::uint32_t kLength = 0x2000;

// --- interrupts ---

// Local inputs (bits 24 and 25) that raise the board's interrupt, and the
// levels they have.
constexpr std::uint32_t kLocalEnable = 0x08;
constexpr std::uint32_t kLocalInputs = 0x0C;
constexpr std::uint32_t kLocalInterruptInput = 0x01000000;  // bit 24: the acquisition logic's software interrupt
constexpr std::uint32_t kAcquisitionInput = 0x02000000;     // bit 25: the acquisition logic's interrupt
constexpr std::uint32_t kLocalInputMask = kAcquisitionInput | kLocalInterruptInput;

// The chip's own sources: control register 0x10 enables them, status
// register 0x14 holds those pending.
constexpr std::uint32_t kIntControl = 0x10;
constexpr std::uint32_t kIntStatus = 0x14;
// Control: the board's interrupt at all; status: an interrupt of this
// board is pending.
constexpr std::uint32_t kIntMaster = 0x80000000;
constexpr std::uint32_t kIntDisable = 0x40000000;      // control: every enable off
constexpr std::uint32_t kIntAckChannel1 = 0x00010000;  // control: clears kChainEndSource
constexpr std::uint32_t kIntAckChannel3 = 0x00100000;  // control: clears kChannel3Source
constexpr std::uint32_t kChainEndSource = 0x00020000;  // bit 17: channel 1 ended its chain or met a hold word
constexpr std::uint32_t kChannel3Source = 0x00200000;  // bit 21: channel 3 stopped
constexpr std::uint32_t kSourceEnables = kChainEndSource | kChannel3Source;

// --- the windows and the chip's set-up ---

constexpr std::uint32_t kControl24 = 0x24;
constexpr std::uint32_t kControl24Bit8 = 0x100;  // cleared when the board starts
constexpr std::uint32_t kConfig28 = 0x28;
constexpr std::uint32_t kWindow0Base = 0xC0;
constexpr std::uint32_t kWindow1Base = 0xC4;
constexpr std::uint32_t kWindow1Paged = 0x0F;  // set in the base while window 1 pages the look-up table memory
// Bits 16-17: the 64 KB page of the look-up table memory window 1 shows.
constexpr std::uint32_t kPageSelect = 0xD4;
constexpr std::uint32_t kPageShift = 16;
// Bit 0: window 1 shows the configuration memory (else board memory).
constexpr std::uint32_t kWindowSelect = 0xF4;
constexpr std::uint32_t kShowConfigMemory = 0x01;
// What pages the look-up table memory into window 1 (with the acquisition
// logic's kLutShown).
constexpr std::uint32_t kShowPagedTable = 0x40000001;
constexpr std::uint32_t kPciId = 0x300;
constexpr std::uint32_t kPciCommand = 0x304;
constexpr std::uint32_t kByte30D = 0x30D;
// Bits 4-7 set: a chip of the first generation.
constexpr std::uint32_t kSignature = 0x460;
constexpr std::uint32_t kFirstGeneration = 0xF0;
constexpr std::uint32_t kConfig470 = 0x470;
// Set in it for the DMA channels; its other bits keep what the board's
// start put there.
constexpr std::uint32_t kConfig470Dma = 0x0123;
constexpr std::uint32_t kLocalBusSetup = 0x4F0;

// --- DMA channels ---
//
// Channel n has its registers from 0x400 + 0x100 n: command (+0x00), mode
// (+0x04), set-up words (+0x0C, +0x14, +0x1C), link (+0x20) and status
// (+0x3C). Channel 1 follows the chain into host memory, or reads on-board
// memory into its FIFO; channel 2 keeps the frame FIFO; channel 3 follows
// the copy chain.
constexpr std::uint32_t kChannel1Command = 0x500;
constexpr std::uint32_t kChannel1Mode = 0x504;
constexpr std::uint32_t kChannel1Count = 0x508;   // the FIFO reader's byte count
constexpr std::uint32_t kChannel1Setup0C = 0x50C;
constexpr std::uint32_t kChannel1Setup14 = 0x514;
constexpr std::uint32_t kChannel1Tag = 0x518;     // the tag of the descriptor it works on
constexpr std::uint32_t kChannel1Setup1C = 0x51C;
constexpr std::uint32_t kChannel1Link = 0x520;
constexpr std::uint32_t kChannel1Status = 0x53C;
constexpr std::uint32_t kReaderWaiting = 0x540;   // bytes waiting in the FIFO reader
constexpr std::uint32_t kReaderData = 0x580;      // the FIFO reader's bytes, four a read
constexpr std::uint32_t kChannel2Command = 0x600;
constexpr std::uint32_t kFifoStatus = 0x63C;      // channel 2's status: the frame FIFO
constexpr std::uint32_t kFifoCount = 0x640;
constexpr std::uint32_t kFifoData = 0x680;        // the frame FIFO's oldest byte
constexpr std::uint32_t kChannel3Command = 0x700;
constexpr std::uint32_t kChannel3Mode = 0x704;
constexpr std::uint32_t kChannel3Setup0C = 0x70C;
constexpr std::uint32_t kChannel3Setup14 = 0x714;
constexpr std::uint32_t kChannel3Count = 0x718;   // data descriptors passed since last read
constexpr std::uint32_t kChannel3Setup1C = 0x71C;
constexpr std::uint32_t kChannel3Link = 0x720;
constexpr std::uint32_t kChannel3Current = 0x724;  // the descriptor it is at
constexpr std::uint32_t kChannel3Status = 0x73C;

// Command bits.
constexpr std::uint32_t kStart = 0x01;    // at the link address
constexpr std::uint32_t kAbort = 0x08;
constexpr std::uint32_t kReset = 0x10;    // clears the error; channel 2: empties the frame FIFO
constexpr std::uint32_t kResume = 0x100;  // a paused channel, at the link address
constexpr std::uint32_t kPause = 0x200;
constexpr std::uint32_t kStopCommands = kAbort | kReset;
// Status bits.
constexpr std::uint32_t kIdle = 0x20000000;     // bit 29: the channel moves nothing
constexpr std::uint32_t kStopped = 0x02000000;  // bit 25
constexpr std::uint32_t kError = 0x00008000;    // bit 15
constexpr std::uint32_t kBetween = 0x00000040;  // bit 6: no data descriptor half done
constexpr std::uint32_t kFifoOverflow = 0x0C00;  // frame FIFO status, bits 10-11
// Mode bits, and the mode the chain channels run in.
constexpr std::uint32_t kTaggedDescriptors = 0x01;   // data descriptors of four words
constexpr std::uint32_t kFifoReader = 0x40000000;    // channel 1 reads on-board memory
constexpr std::uint32_t kChannelMode = 0x8200405C;

// --- what the channels follow ---
//
// A data descriptor is {byte count, physical address, link}, or with tags
// {byte count, physical address, tag, link}; the tag holds the buffer in
// bits 31-20 and the line in bits 19-0. A register-list descriptor is
// {kListMark, list address | kListFlags, link}; its list is {command, data}
// pairs up to kListMark, a command being kind << 24 | offset.
constexpr std::uint32_t kUntaggedDescriptorBytes = 12;
constexpr std::uint32_t kTaggedDescriptorBytes = 16;
constexpr std::uint32_t kListMark = 0xFFFFFFFFu;
constexpr std::uint32_t kListFlags = 3;
constexpr std::uint32_t kTagBufferShift = 20;
constexpr std::uint32_t kTagLineMask = 0xFFFFF;
constexpr std::uint32_t kTagBufferMask = 0xFFF;

// Kinds of a list command, and what its offset counts from.
constexpr std::uint32_t kListZaroByte = 0x01;         // a ZARO byte register
constexpr std::uint32_t kListAcquisitionByte = 0x05;  // a byte register of the acquisition logic
constexpr std::uint32_t kListOrvo16 = 0x06;           // 16 bits of the timing chip, at its window 0 offset
constexpr std::uint32_t kListMemory32 = 0x07;         // 32 bits of the memory controller, at its offset in the logic
constexpr std::uint32_t kListOrvo32 = 0x0F;           // 32 bits of the timing chip, at its window 0 offset
constexpr std::uint32_t kListFifoWord = 0x13;         // 32 bits into the frame FIFO
constexpr std::uint32_t kListKindShift = 24;
constexpr std::uint32_t kListOffsetMask = 0xFFFFFF;
constexpr std::uint32_t ListCommand(std::uint32_t kind, std::uint32_t offset) { return kind << kListKindShift | offset; }

}  // namespace zaro
