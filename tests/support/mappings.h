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

// The first line of the kernel's list whose mapping the test accepts, given
// its address range and its "rwxp" letters ("" when none).
template <typename Accept>
std::string FirstMapping(Accept accept) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3) continue;
    if (accept(from, to, perms)) return line;
  }
  return "";
}

// "r-x", "rw-" and so on; "" when no mapping holds the address.
inline std::string MappingAccess(const void *address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string perms;
  FirstMapping([&](unsigned long long from, unsigned long long to, const char *p) {
    if (at < from || at >= to) return false;
    perms.assign(p, 3);
    return true;
  });
  return perms;
}

// The first mapping that is writable and executable ("" when none).
inline std::string WritableAndExecutableMapping() {
  return FirstMapping([](unsigned long long, unsigned long long, const char *p) { return p[1] == 'w' && p[2] == 'x'; });
}

}  // namespace kxtest
