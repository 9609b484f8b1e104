// The registry: a tree of keys holding named, typed values, kept in files.
//
// The store's root folder is $KX_REGISTRY_ROOT when it is set (tests point it
// at a temporary folder), else ".kxregistry" in the user's home folder ($HOME,
// else the user database's entry). With no home folder known there is no
// store: every call that needs one is refused (RegistryProblem says why),
// never taken to a shared folder. The root is created with mode 0700 and
// used only when it is a real folder of this user with no access for group
// or others (the check of the user's runtime folder, runtimedir.h).
//
// Each key that exists is one file, "<root>/<hive>/<key path>.key", where the
// key path is the key's name in lower case (names are compared without regard
// to case, as the platform does) with every byte other than a letter, digit,
// '-', '_', '.' or blank written "%xx", so that "\" and "/" inside names
// stay in one file name. A key file holds one line per value:
// "<name in hex>\t<type>\t<data in hex>" (the value's name keeps its case).
// A change replaces the key's file whole by the platform's replace helper
// (replacefile.h), under a lock on "<root>/.lock", so that readers in other
// processes always see a whole file; only regular files of this user are
// read as keys, and the lock file is never reached through a link.
//
// The calls and their results are the platform's: 0 for success, else an
// error number (2 for a key or value that is not there, 5 when the store is
// refused, 6 for a bad handle, 87 for a bad argument, 234 when a buffer is
// too small). Handles are ids in a table checked by generation, so that a
// closed handle fails cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxplat {

using RegKey = std::uint32_t;

constexpr RegKey kRegClassesRoot = 0x80000000u;
constexpr RegKey kRegCurrentUser = 0x80000001u;
constexpr RegKey kRegLocalMachine = 0x80000002u;
constexpr RegKey kRegUsers = 0x80000003u;

constexpr std::int32_t kRegSuccess = 0;
constexpr std::int32_t kRegNotFound = 2;
constexpr std::int32_t kRegInvalidHandle = 6;
constexpr std::int32_t kRegInvalidParameter = 87;
constexpr std::int32_t kRegMoreData = 234;
constexpr std::int32_t kRegAccessDenied = 5;
constexpr std::int32_t kRegNoMoreItems = 259;

// Value types.
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

// Access rights are accepted and not enforced.
constexpr std::uint32_t kRegRead = 0x20019;
constexpr std::uint32_t kRegWrite = 0x20006;
constexpr std::uint32_t kRegAllAccess = 0xF003F;

// Opens an existing key below an open key or a hive.
std::int32_t RegOpenKeyEx(RegKey parent, const char *subKey, std::uint32_t options, std::uint32_t access,
                          RegKey *out);
// Opens a key, creating it (and every key above it that is missing) when it
// is not there; *created (may be null) says which happened.
std::int32_t RegCreateKeyEx(RegKey parent, const char *subKey, std::uint32_t access, RegKey *out, bool *created);
std::int32_t RegCloseKey(RegKey key);
// Reads a value. With data null only *type and *size are given. A buffer
// smaller than the value gives kRegMoreData and the size needed in *size.
// A string value is given with its terminating zero (one is added when the
// stored data lacks it).
std::int32_t RegQueryValueEx(RegKey key, const char *name, std::uint32_t *type, std::uint8_t *data,
                             std::uint32_t *size);
// Stores a value, replacing one of the same name (any case).
std::int32_t RegSetValueEx(RegKey key, const char *name, std::uint32_t type, const std::uint8_t *data,
                           std::uint32_t size);
// Stores a value in the key `subKey` below an open key or a hive, making the
// key (and every key above it) when it is missing: RegCreateKeyEx,
// RegSetValueEx and RegCloseKey in one call. A key that already holds the
// value as it is costs one reading of it.
std::int32_t RegSetKeyValue(RegKey parent, const char *subKey, const char *name, std::uint32_t type,
                            const std::uint8_t *data, std::uint32_t size);
// One value of a key below a parent, as RegSetKeyValue takes it.
struct RegKeyValue {
  const char *subKey;
  const char *name;
  std::uint32_t type;
  const std::uint8_t *data;
  std::uint32_t size;
};
// Whether every key below `parent` already holds its value as it is (so a
// RegSetKeyValue of each would change nothing): one look at the store's root
// for all of them and one reading of each key's file, up to the first that
// does not. Reads only; false for a bad handle or path and when the store
// cannot be read.
bool RegKeyValuesHeld(RegKey parent, const RegKeyValue *values, std::size_t count);
std::int32_t RegDeleteValue(RegKey key, const char *name);
// Removes a key with its values; keys below it are not touched.
std::int32_t RegDeleteKey(RegKey parent, const char *subKey);
// The name of the index-th key directly below an open key or a hive, in the
// byte order of the names. A key below which only deeper keys were created
// counts too, as the platform creates every step of a path. Names come back
// in lower case (the store keeps them so). *nameSize holds the buffer's size
// and receives the name's length without its terminating zero; a buffer too
// small gives kRegMoreData, an index past the last key kRegNoMoreItems.
std::int32_t RegEnumKeyEx(RegKey key, std::uint32_t index, char *name, std::uint32_t *nameSize);
// The name of the index-th value of an open key, in the order the values
// were first set (the name keeps its case). *nameSize holds the buffer's
// size and receives the name's length without its terminating zero; a
// buffer too small gives kRegMoreData, an index past the last value
// kRegNoMoreItems. The value's type goes to *type when that is not null.
std::int32_t RegEnumValue(RegKey key, std::uint32_t index, char *name, std::uint32_t *nameSize,
                          std::uint32_t *type);

// The root folder in use (the setting above, read at each call); empty when
// no home folder is known.
std::string RegistryRootFolder();
// Why the store is refused, for a person; empty when it can be used (or will
// be made by the first change).
std::string RegistryProblem();

}  // namespace kxplat
