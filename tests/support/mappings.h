// What the process's memory map says of an address: the read, write and
// execute letters of the mapping holding it, and whether any mapping of
// the process is writable and executable at once. Read from the kernel's
// list of the process's mappings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace kxtest {

// "r-x", "rw-" and so on; "" when no mapping holds the address.
inline std::string MappingAccess(const void *address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3) continue;
    if (at >= from && at < to) return std::string(perms, 3);
  }
  return "";
}

// The first mapping that is writable and executable ("" when none).
inline std::string WritableAndExecutableMapping() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3) continue;
    if (perms[1] == 'w' && perms[2] == 'x') return line;
  }
  return "";
}

}  // namespace kxtest
