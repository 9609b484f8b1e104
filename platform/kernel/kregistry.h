// The registry as kernel code reads it: keys opened by their full object
// name ("\Registry\Machine\..." for the local machine, "\Registry\User\..."
// for the users' hive), values queried in the kernel's information
// records. Over the platform's registry store (platform/registry), so what
// a test writes there is what the driver reads.
#pragma once

#include "ktypes.h"

using ACCESS_MASK = ULONG;
using PHANDLE = HANDLE *;

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_READ = 0x20019;

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES *;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes, HANDLE root,
                                       PVOID security) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = root;
  p->ObjectName = name;
  p->Attributes = attributes;
  p->SecurityDescriptor = security;
  p->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation, KeyValueFullInformation, KeyValuePartialInformation };

// Name (NameLength bytes of UTF-16) follows at offset 20, the data at
// DataOffset from the record's start.
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
};

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};

// STATUS_OBJECT_NAME_NOT_FOUND for a key that is not there.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// STATUS_OBJECT_NAME_NOT_FOUND for a missing value; a record that does not
// fit gives STATUS_BUFFER_OVERFLOW with the fixed part filled when that
// fits, else STATUS_BUFFER_TOO_SMALL; *resultLength is the size needed.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID keyValueInformation, ULONG length, PULONG resultLength);
NTSTATUS ZwClose(HANDLE handle);

namespace kxkernel {

// Registry key handles open now.
LONG OpenRegistryHandles();

}  // namespace kxkernel
