/*
 * Reads, writes and deletes registry values under one root key, opening and closing the key anew
 * in each operation so that no handle outlives a call. Both typed readers go through one raw read
 * that returns the value's type and bytes, and then accept or refuse the type. Deletion removes
 * either one value or, by recursion, a whole key.
 */
#include "cregistry.h"

#include <cstring>
#include <string>
#include <vector>

namespace kxnodefw {

namespace {

constexpr std::uint32_t kRegLink = 6, kRegDwordBigEndian = 5;
// Keys below keys below keys: deeper than any menu tree a product writes.
constexpr int kDeepestKey = 32;

}  // namespace

// Asks for the size first and then for the data. The buffer has at least one byte so that an empty
// value still gets a real pointer; with a null one the second call would be another size query.
bool CRegistry::Read(const char *key, const char *name, std::uint32_t *type, std::string *data) const {
  kxplat::RegKey k = 0;
  if (kxplat::RegOpenKeyEx(root_, key, 0, kxplat::kRegRead, &k) != kxplat::kRegSuccess) return false;
  std::uint32_t size = 0;
  bool ok = kxplat::RegQueryValueEx(k, name, type, nullptr, &size) == kxplat::kRegSuccess;
  if (ok) {
    std::vector<std::uint8_t> buffer(size ? size : 1);
    ok = kxplat::RegQueryValueEx(k, name, type, buffer.data(), &size) == kxplat::kRegSuccess;
    if (ok) data->assign(reinterpret_cast<const char *>(buffer.data()), size);
  }
  kxplat::RegCloseKey(k);
  return ok;
}

bool CRegistry::ReadString(const char *key, const char *name, kxmfc::CString *out) const {
  std::uint32_t type = 0;
  std::string data;
  if (!out || !Read(key, name, &type, &data)) return false;
  if (type != kxplat::kRegSz && type != kxplat::kRegExpandSz && type != kRegLink) return false;
  *out = kxmfc::CString(std::string(data.c_str()));  // up to the first zero
  return true;
}

bool CRegistry::ReadDword(const char *key, const char *name, std::uint32_t *out) const {
  std::uint32_t type = 0;
  std::string data;
  if (!out || !Read(key, name, &type, &data)) return false;
  if ((type != kxplat::kRegDword && type != kRegDwordBigEndian) || data.size() < 4) return false;
  std::memcpy(out, data.data(), 4);
  return true;
}

// The null test comes first, so a refused call creates no key. The stored size includes the
// terminator: "abc" takes 4 bytes.
bool CRegistry::WriteString(const char *key, const char *name, const char *value) const {
  kxplat::RegKey k = 0;
  if (!value || kxplat::RegCreateKeyEx(root_, key, kxplat::kRegWrite, &k, nullptr) != kxplat::kRegSuccess)
    return false;
  const bool ok = kxplat::RegSetValueEx(k, name, kxplat::kRegSz, reinterpret_cast<const std::uint8_t *>(value),
                                        static_cast<std::uint32_t>(std::strlen(value) + 1)) == kxplat::kRegSuccess;
  kxplat::RegCloseKey(k);
  return ok;
}

// Empties the key depth first, because RegDeleteKey refuses a key that still has subkeys. A
// failure part way, or nesting beyond kDeepestKey, returns false but does not bring back subkeys
// already deleted.
bool CRegistry::DeleteTree(kxplat::RegKey parent, const std::string &key, int depth) const {
  if (depth > kDeepestKey) return false;
  kxplat::RegKey k = 0;
  if (kxplat::RegOpenKeyEx(parent, key.c_str(), 0, kxplat::kRegAllAccess, &k) != kxplat::kRegSuccess) return false;
  bool ok = true;
  for (;;) {
    char name[261];
    std::uint32_t size = sizeof name;
    // The index stays 0 because each pass deletes the first subkey and the next one takes its
    // place; counting up would skip keys.
    if (kxplat::RegEnumKeyEx(k, 0, name, &size) != kxplat::kRegSuccess) break;
    if (!DeleteTree(k, name, depth + 1)) {
      ok = false;
      break;
    }
  }
  kxplat::RegCloseKey(k);
  return ok && kxplat::RegDeleteKey(parent, key.c_str()) == kxplat::kRegSuccess;
}

bool CRegistry::Delete(const char *key, const char *name) const {
  if (!key) return false;
  // A null name means the whole key, so a caller that wants to delete one value must make sure its
  // name is not null.
  if (!name) return DeleteTree(root_, key, 0);
  kxplat::RegKey k = 0;
  if (kxplat::RegOpenKeyEx(root_, key, 0, kxplat::kRegAllAccess, &k) != kxplat::kRegSuccess) return false;
  const bool ok = kxplat::RegDeleteValue(k, name) == kxplat::kRegSuccess;
  kxplat::RegCloseKey(k);
  return ok;
}

}  // namespace kxnodefw
