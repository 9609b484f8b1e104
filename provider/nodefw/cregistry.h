// CRegistry: string and 32-bit values of one root key (the classes root
// unless given), as the framework's menus and the provider read and write
// them. Every operation answers true or false.
#pragma once

#include <cstdint>

#include "afxcoll.h"
#include "registry.h"  // the platform's registry

namespace kxnodefw {

class CRegistry {
 public:
  explicit CRegistry(kxplat::RegKey root = kxplat::kRegClassesRoot) : root_(root) {}
  virtual ~CRegistry() = default;
  virtual int Reserved1(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
  virtual int Reserved2(std::uint32_t) { return 0; }

  // A string value (types 1, 2 and 6).
  bool ReadString(const char *key, const char *name, kxmfc::CString *out) const;
  // A 32-bit value (types 4 and 5), taken as stored.
  bool ReadDword(const char *key, const char *name, std::uint32_t *out) const;
  // Creates the key when needed and stores a string value (type 1).
  bool WriteString(const char *key, const char *name, const char *value) const;
  // Deletes the value, or with no name the key with every key below it.
  bool Delete(const char *key, const char *name) const;

 private:
  bool Read(const char *key, const char *name, std::uint32_t *type, std::string *data) const;
  bool DeleteTree(kxplat::RegKey parent, const std::string &key, int depth) const;
  kxplat::RegKey root_;
};

}  // namespace kxnodefw
