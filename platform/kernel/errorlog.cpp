/*
 * Gives drivers error-log entries to fill in, and turns a written entry into a stored record. A
 * head in front of the driver's memory carries the size, the I/O object and a mark that is checked
 * before an entry is taken back. An entry goes back through either the write or the free call, and
 * both end in Release. The records gather under one lock, for EventLog to copy and ClearEventLog
 * to drop.
 */
#include <cstring>
#include <memory>
#include <mutex>

#include "kerrorlog.h"
#include "kio.h"
#include "kio_internal.h"
#include "kirql.h"
#include "kviolation.h"
#include "sync.h"

namespace {

// Kept before each entry the layer hands out.
struct alignas(8) EntryHead {
  ULONG magic;
  UCHAR size;
  PVOID ioObject;
};

constexpr ULONG kEntryMagic = 0x474F4C45;

struct Log {
  kxplat::PlainMutex lock;
  std::vector<kxkernel::EventLogEntry> entries KX_GUARDED_BY(lock);
};

Log &L() {
  static Log *l = new Log;  // lives until the process ends
  return *l;
}

EntryHead *HeadOf(PVOID entry) { return static_cast<EntryHead *>(entry) - 1; }

bool CheckEntry(PVOID entry, const char *what) {
  if (!entry || HeadOf(entry)->magic != kEntryMagic) {
    kxkernel::ReportFault(kxkernel::Fault::Object, "%s of %p, which is no event-log entry", what, entry);
    return false;
  }
  return true;
}

void Release(PVOID entry) {
  HeadOf(entry)->magic = 0;
  // Back from the driver: owned here again, and so freed.
  std::unique_ptr<std::byte[]> memory(reinterpret_cast<std::byte *>(HeadOf(entry)));
}

}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize) {
  kxkernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
  // The size counts the packet and its strings but not the head; both limits are themselves
  // allowed.
  if (!ioObject || entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  auto memory = kxkernel::TryMakeUnique<std::byte[]>(sizeof(EntryHead) + entrySize);
  if (!memory) return nullptr;
  // The driver's until it writes or frees the entry.
  auto *head = reinterpret_cast<EntryHead *>(memory.release());
  head->magic = kEntryMagic;
  head->size = entrySize;
  head->ioObject = ioObject;
  return head + 1;
}

void IoWriteErrorLogEntry(PVOID entry) {
  if (!CheckEntry(entry, "IoWriteErrorLogEntry")) return;
  const EntryHead *head = HeadOf(entry);
  const auto *packet = static_cast<const IO_ERROR_LOG_PACKET *>(entry);
  kxkernel::EventLogEntry e;
  // The type field leads both kinds of object. Another type leaves the source unset, and the entry
  // is still recorded.
  const CSHORT type = *static_cast<const CSHORT *>(head->ioObject);
  PDRIVER_OBJECT driver = type == kxkernel::kIoTypeDriver ? static_cast<PDRIVER_OBJECT>(head->ioObject)
                          : type == kxkernel::kIoTypeDevice ? static_cast<PDEVICE_OBJECT>(head->ioObject)->DriverObject
                                                            : nullptr;
  if (driver) e.source = kxkernel::DriverService(driver);
  e.errorCode = packet->ErrorCode;
  e.finalStatus = packet->FinalStatus;
  e.uniqueErrorValue = packet->UniqueErrorValue;
  // Insertion strings: zero-terminated, all within the entry.
  const auto *bytes = static_cast<const UCHAR *>(entry);
  ULONG at = packet->StringOffset;
  for (USHORT i = 0; i < packet->NumberOfStrings; ++i) {
    std::u16string s;
    bool ended = false;
    // Strings lie back to back, so reading goes on behind the last terminator. A character must
    // fit whole: at size 48, one at offset 46 is read and one at 47 is not.
    while (at + sizeof(WCHAR) <= head->size) {
      WCHAR c;
      std::memcpy(&c, bytes + at, sizeof c);
      at += sizeof(WCHAR);
      if (c == 0) {
        ended = true;
        break;
      }
      s += c;
    }
    if (!ended) {
      // The strings already read stay in the record, which is stored without this one and those
      // after it.
      kxkernel::ReportFault(kxkernel::Fault::Object, "event-log entry string %u runs past the entry's end", i);
      break;
    }
    e.strings.push_back(s);
  }
  // The memory goes here, so what the record needs from the packet has been copied by now.
  Release(entry);
  kxplat::PlainLock g(L().lock);
  L().entries.push_back(std::move(e));
}

void IoFreeErrorLogEntry(PVOID entry) {
  if (CheckEntry(entry, "IoFreeErrorLogEntry")) Release(entry);
}

namespace kxkernel {

std::vector<EventLogEntry> EventLog() {
  kxplat::PlainLock g(L().lock);
  return L().entries;
}

void ClearEventLog() {
  kxplat::PlainLock g(L().lock);
  L().entries.clear();
}

}  // namespace kxkernel
