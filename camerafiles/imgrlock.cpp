// The interface lock table: which process holds which interface, kept in
// memory that every process of the machine shares and serialised by the
// named mutex "QVIMGR32InterfaceLock", so that a second process is told that
// another holds the interface. Entries of processes that have ended are
// dropped at the next access.
#include <cstdint>
#include <cstring>

#include "imgr.h"
#include "imgrstate.h"

namespace {

constexpr std::uint32_t kTableMagic = 0x4C4B5431;  // layout version of the shared table
constexpr int kEntries = 128;

struct LockEntry {
  std::uint32_t inUse;
  std::uint32_t serialNumber;
  std::uint32_t processId;
  std::uint32_t record;  // the locking record, meaningful in its owner's process only
  std::uint32_t count;
  std::uint32_t interfaceType;
  char name[260];
};

struct LockTable {
  std::uint32_t magic;
  std::uint32_t inUse;
  LockEntry entries[kEntries];
};

// The key of an interface: its type and serial number. A digital board has
// no analog block; its record's own serial number stands in.
std::uint32_t KeySerial(const PCI_VYRA_INTERFACE *record) {
  return record->AnalogData ? record->AnalogData->SerialNumber : record->SerialNumber;
}

std::uint32_t RecordId(const PCI_VYRA_INTERFACE *record) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record));
}

// Holds the mutex and gives the table, swept of dead owners.
class TableAccess {
 public:
  TableAccess() : state_(ImgrAttached()) {
    if (!state_) return;
    state_->mutex->Lock();
    table_ = static_cast<LockTable *>(state_->locks->Data());
    if (table_->magic != kTableMagic) {
      std::memset(table_, 0, sizeof *table_);
      table_->magic = kTableMagic;
    }
    for (LockEntry &e : table_->entries) {
      if (e.inUse && !kxplat::ProcessAlive(e.processId)) Clear(e);
    }
  }
  ~TableAccess() {
    if (state_) state_->mutex->Unlock();
  }
  TableAccess(const TableAccess &) = delete;
  TableAccess &operator=(const TableAccess &) = delete;

  LockTable *table() const { return table_; }

  LockEntry *Find(const PCI_VYRA_INTERFACE *record) {
    const std::uint32_t serial = KeySerial(record);
    for (LockEntry &e : table_->entries)
      if (e.inUse && e.interfaceType == record->Type && e.serialNumber == serial) return &e;
    return nullptr;
  }

  void Clear(LockEntry &e) {
    std::memset(&e, 0, sizeof e);
    if (table_->inUse) --table_->inUse;
  }

 private:
  ImgrState *state_;
  LockTable *table_ = nullptr;
};

}  // namespace

std::size_t ImgrLockTableSize() { return sizeof(LockTable); }

VyraStatusCode LockInterface(PCI_VYRA_INTERFACE *record) {
  if (!record) return kVyraArg1;
  TableAccess access;
  if (!access.table()) return kVyraNotSupported;
  const std::uint32_t me = kxplat::CurrentProcessId();
  if (LockEntry *e = access.Find(record)) {
    if (e->processId != me) return kVyraLockedElsewhere;
    ++e->count;
    return kVyraLockedHere;
  }
  for (LockEntry &e : access.table()->entries) {
    if (e.inUse) continue;
    e.inUse = 1;
    e.serialNumber = KeySerial(record);
    e.processId = me;
    e.record = RecordId(record);
    e.count = 1;
    e.interfaceType = record->Type;
    std::memset(e.name, 0, sizeof e.name);
    std::memcpy(e.name, record->InterfaceName, strnlen(record->InterfaceName, sizeof record->InterfaceName - 1));
    ++access.table()->inUse;
    return 0;
  }
  return kVyraNotSupported;  // all 128 entries in use
}

VyraStatusCode UnlockInterface(PCI_VYRA_INTERFACE *record) {
  if (!record) return kVyraArg1;
  TableAccess access;
  if (!access.table()) return kVyraNotSupported;
  LockEntry *e = access.Find(record);
  if (!e) return 0;
  if (e->processId != kxplat::CurrentProcessId()) return kVyraLockedElsewhere;
  if (--e->count == 0) {
    access.Clear(*e);
    return 0;
  }
  return kVyraLockedHere;
}

std::uint32_t IsInterfaceLocked(PCI_VYRA_INTERFACE *record) {
  if (!record) return 0;
  TableAccess access;
  if (!access.table()) return 0;
  return access.Find(record) ? 1 : 0;
}

VyraStatusCode ReleaseInterfaceLocks(PCI_VYRA_INTERFACE *record) {
  if (!record) return 0;
  TableAccess access;
  if (!access.table()) return 0;
  const std::uint32_t me = kxplat::CurrentProcessId();
  for (LockEntry &e : access.table()->entries) {
    if (e.inUse && e.interfaceType == record->Type && e.processId == me && e.record == RecordId(record)) {
      access.Clear(e);
      break;
    }
  }
  return 0;
}
