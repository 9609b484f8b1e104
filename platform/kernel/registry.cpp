/*
 * Serves the kernel's registry calls from the platform's registry store. ZwOpenKey maps a kernel
 * path to a hive and a subkey, opens it and records the key in a slot table; the handle it returns
 * encodes the slot and a generation number. ZwQueryValueKey and ZwClose turn the handle back into
 * the key through FindSlot, which refuses closed or outdated handles. The table has its own lock,
 * which is not held during calls that read values or open keys in the store.
 */
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kirql.h"
#include "kregistry.h"
#include "registry.h"
#include "sync.h"

namespace {

struct Slot {
  // Starts at 1 and skips 0 when it wraps. It changes at each close, so an old handle doesn't
  // match the slot's next user.
  USHORT generation = 1;
  kxplat::RegKey key = 0;
  bool open = false;
};

struct Handles {
  kxplat::PlainMutex lock;
  std::vector<Slot> slots KX_GUARDED_BY(lock);
};

Handles &H() {
  static Handles *h = new Handles;  // lives until the process ends
  return *h;
}

// Kernel handles have the top bit set.
HANDLE MakeHandle(ULONG slot, USHORT generation) {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x80000000u | static_cast<ULONG>(generation) << 12 | slot));
}

bool FindSlot(HANDLE h, ULONG *slot) KX_REQUIRES(H().lock) {
  const auto v = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h));
  const ULONG s = v & 0xFFF;
  if (!(v & 0x80000000u) || s >= H().slots.size()) return false;
  const Slot &x = H().slots[s];
  // Rebuilding the handle and comparing it whole checks the generation and also any stray bits the
  // mask dropped.
  if (!x.open || MakeHandle(s, x.generation) != h) return false;
  *slot = s;
  return true;
}

// UTF-16 to the store's narrow names; false for text beyond ASCII.
bool Narrow(PCUNICODE_STRING s, std::string *out) {
  out->clear();
  // A missing string counts as an empty name, not as an error.
  if (!s || !s->Buffer) return true;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    if (s->Buffer[i] == 0 || s->Buffer[i] > 127) return false;
    *out += static_cast<char>(s->Buffer[i]);
  }
  return true;
}

bool StartsWithNoCase(const std::string &s, const char *prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
  *keyHandle = nullptr;
  kxkernel::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
  std::string name;
  if (!objectAttributes || !Narrow(objectAttributes->ObjectName, &name)) return STATUS_OBJECT_NAME_INVALID;
  kxplat::RegKey hive;
  std::string rest;
  if (StartsWithNoCase(name, "\\Registry\\Machine\\")) {
    hive = kxplat::kRegLocalMachine;
    // 18 is the length of the matched prefix, just as 15 is for the user prefix below. The final
    // backslash is part of the match, so a bare hive path without it is not found.
    rest = name.substr(18);
  } else if (StartsWithNoCase(name, "\\Registry\\User\\")) {
    hive = kxplat::kRegUsers;
    rest = name.substr(15);
  } else {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  kxplat::RegKey key;
  const std::int32_t r = kxplat::RegOpenKeyEx(hive, rest.c_str(), 0, kxplat::kRegRead, &key);
  if (r == kxplat::kRegNotFound) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (r != kxplat::kRegSuccess) return STATUS_UNSUCCESSFUL;
  kxplat::PlainLock g(H().lock);
  ULONG slot = 0;
  while (slot < H().slots.size() && H().slots[slot].open) ++slot;
  if (slot == H().slots.size()) {
    // A handle has room for 12 bits of slot, so 4096 keys can be open at once. The key just opened
    // is closed here because no handle will ever refer to it.
    if (slot >= 0x1000) {
      kxplat::RegCloseKey(key);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    H().slots.emplace_back();
  }
  Slot &s = H().slots[slot];
  s.key = key;
  s.open = true;
  *keyHandle = MakeHandle(slot, s.generation);
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID keyValueInformation, ULONG length, PULONG resultLength) {
  *resultLength = 0;
  kxkernel::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
  if (infoClass != KeyValueFullInformation && infoClass != KeyValuePartialInformation)
    return STATUS_INVALID_PARAMETER;
  std::string name;
  if (!Narrow(valueName, &name)) return STATUS_OBJECT_NAME_NOT_FOUND;
  kxplat::RegKey key;
  {
    kxplat::PlainLock g(H().lock);
    ULONG slot;
    if (!FindSlot(keyHandle, &slot)) return STATUS_INVALID_HANDLE;
    key = H().slots[slot].key;
  }
  std::uint32_t type = 0, size = 0;
  // The first call asks only for the size, and the second fetches the data into a buffer of that
  // size.
  std::int32_t r = kxplat::RegQueryValueEx(key, name.c_str(), &type, nullptr, &size);
  if (r == kxplat::kRegNotFound) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (r != kxplat::kRegSuccess) return STATUS_UNSUCCESSFUL;
  std::vector<std::uint8_t> data(size);
  r = kxplat::RegQueryValueEx(key, name.c_str(), &type, data.data(), &size);
  if (r != kxplat::kRegSuccess) return STATUS_UNSUCCESSFUL;
  data.resize(size);

  auto *out = static_cast<UCHAR *>(keyValueInformation);
  ULONG fixed, needed, dataOffset;
  if (infoClass == KeyValueFullInformation) {
    fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
    const ULONG nameBytes = static_cast<ULONG>(valueName->Length);
    // Rounds the data's offset up to a multiple of 8. With the name at offset 20 and 10 bytes
    // long, 30 becomes 32.
    dataOffset = (fixed + nameBytes + 7) & ~7u;
    needed = dataOffset + size;
  } else {
    fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    dataOffset = fixed;
    needed = fixed + size;
  }
  *resultLength = needed;
  // The needed length is already reported at this point. A buffer shorter than the fixed part is
  // left untouched; one that holds the fixed part but not the rest gets those fields and
  // STATUS_BUFFER_OVERFLOW, without name or data.
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  if (infoClass == KeyValueFullInformation) {
    auto *full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(out);
    full->TitleIndex = 0;
    full->Type = type;
    full->DataOffset = dataOffset;
    full->DataLength = size;
    full->NameLength = valueName->Length;
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(full->Name, valueName->Buffer, valueName->Length);
  } else {
    auto *partial = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(out);
    partial->TitleIndex = 0;
    partial->Type = type;
    partial->DataLength = size;
    if (length < needed) return STATUS_BUFFER_OVERFLOW;
  }
  if (size) std::memcpy(out + dataOffset, data.data(), size);
  return STATUS_SUCCESS;
}

// The slot is closed and its generation moved on under the lock, so a second close of the same
// handle finds no match and the store's key is closed once.
NTSTATUS ZwClose(HANDLE handle) {
  kxplat::RegKey key;
  {
    kxplat::PlainLock g(H().lock);
    ULONG slot;
    if (!FindSlot(handle, &slot)) return STATUS_INVALID_HANDLE;
    Slot &s = H().slots[slot];
    key = s.key;
    s.open = false;
    s.generation = static_cast<USHORT>((s.generation + 1) & 0xFFFF) ? static_cast<USHORT>(s.generation + 1) : 1;
  }
  kxplat::RegCloseKey(key);
  return STATUS_SUCCESS;
}

namespace kxkernel {

// Closed slots stay in the table for reuse, so the open flags are summed rather than the slots
// counted.
LONG OpenRegistryHandles() {
  kxplat::PlainLock g(H().lock);
  LONG n = 0;
  for (const Slot &s : H().slots) n += s.open;
  return n;
}

}  // namespace kxkernel
