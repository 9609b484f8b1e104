/*
 * Stores version records by module name and serves them as one flat byte block.
 * DeclareModuleVersion encodes the record at once, so later changes to the caller's copy have no
 * effect until it is declared again. A caller asks for the size, has the block copied into its own
 * buffer and then queries that buffer; VerQueryValueA works on the buffer alone, without the table
 * or its lock. Names are folded to lower case for lookup, while the declared spelling is kept for
 * GetModuleFileNameA.
 */
#include "version.h"

#include <cstring>
#include <map>

#include "loaded.h"
#include "module.h"
#include "sync.h"

namespace kxplat {
namespace {

// The block: "KXVR", u32 total size, the fixed information, u32 string
// count, then per string u16 path length, the path ("StringFileInfo\" block
// "\" name) and a zero, u16 value length, the value and a zero.
constexpr char kMagic[4] = {'K', 'X', 'V', 'R'};
// The fixed information takes bytes 8 to 59 and the string count 60 to 63, so the first string
// starts at 64.
constexpr std::size_t kFixedAt = 8, kStringsAt = kFixedAt + sizeof(VS_FIXEDFILEINFO) + 4;
constexpr std::size_t kLongestString = 0xFFFF;

std::string Lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Records {
  PlainMutex lock;
  std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> byName KX_GUARDED_BY(lock);  // lower name
};
Records &R() {
  static Records r;
  return r;
}

// Appends, whereas Put32 overwrites four bytes that must already exist. Values above 0xFFFF would
// lose their high bits here; DeclareModuleVersion refuses such strings beforehand.
void Put16(std::vector<std::uint8_t> &b, std::size_t n) {
  b.push_back(static_cast<std::uint8_t>(n));
  b.push_back(static_cast<std::uint8_t>(n >> 8));
}
void Put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get16(const std::uint8_t *p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t *p) { return Get16(p) | Get16(p + 2) << 16; }

std::vector<std::uint8_t> Encode(const VersionRecord &r) {
  std::vector<std::uint8_t> b(kStringsAt, 0);
  std::memcpy(b.data(), kMagic, 4);
  VS_FIXEDFILEINFO f{};
  f.dwSignature = VS_FFI_SIGNATURE;
  f.dwStrucVersion = 0x00010000;
  // The cast widens the number before the shift; version 2.5 gives 0x00020005.
  f.dwFileVersionMS = static_cast<DWORD>(r.major) << 16 | r.minor;
  f.dwFileVersionLS = static_cast<DWORD>(r.build) << 16 | r.revision;
  f.dwProductVersionMS = f.dwFileVersionMS;
  f.dwProductVersionLS = f.dwFileVersionLS;
  f.dwFileFlagsMask = 0x3F;
  f.dwFileFlags = r.fileFlags;
  f.dwFileOS = 0x00040004;  // NT, 32-bit
  f.dwFileType = 2;         // a library
  std::memcpy(b.data() + kFixedAt, &f, sizeof f);
  Put32(b, kFixedAt + sizeof f, static_cast<std::uint32_t>(r.strings.size()));
  for (const VersionString &s : r.strings) {
    const std::string path = "StringFileInfo\\" + s.block + "\\" + s.name;
    Put16(b, path.size());
    b.insert(b.end(), path.begin(), path.end());
    b.push_back(0);
    Put16(b, s.value.size());
    b.insert(b.end(), s.value.begin(), s.value.end());
    b.push_back(0);
  }
  // The total is known only now, so it is filled in last. Each string adds its path, its value and
  // 6 bytes: a 33-byte path with a 2-byte value takes 41, making a block of 105.
  Put32(b, 4, static_cast<std::uint32_t>(b.size()));
  return b;
}

bool SameNoCase(const char *a, std::size_t an, const char *b, std::size_t bn) {
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool DeclareModuleVersion(const char *moduleName, const VersionRecord &record) {
  if (!moduleName || !*moduleName) return false;
  // The 16 covers what Encode puts around block and name: the 15 characters of "StringFileInfo\"
  // and one more backslash. All strings are checked before the table changes, so a refusal keeps
  // the earlier record.
  for (const VersionString &s : record.strings)
    if (s.value.size() > kLongestString || s.name.size() + s.block.size() + 16 > kLongestString) return false;
  PlainLock g(R().lock);
  R().byName[Lower(moduleName)] = {moduleName, Encode(record)};
  return true;
}

void ForgetModuleVersion(const char *moduleName) {
  if (!moduleName) return;
  PlainLock g(R().lock);
  R().byName.erase(Lower(moduleName));
}

DWORD GetModuleFileNameA(void *module, char *out, DWORD size) {
  if (!module || !out || size == 0) return 0;
  std::string name;
  {
    PlainLock g(R().lock);
    // The table holds no handles, so each declared name is looked up and its handle compared with
    // the one given.
    for (const auto &[lower, entry] : R().byName)
      if (GetModuleHandleA(entry.first.c_str()) == module) name = entry.first;
  }
  // Registered modules have odd handles (loaded.h); a loaded file's handle
  // is an address the module layer knows.
  if (name.empty() && (reinterpret_cast<std::uintptr_t>(module) & 1) == 0) name = ModuleFileName(module);
  if (name.empty()) return 0;
  // One byte is kept for the zero: "abcdef" with a size of 5 gives "abcd" and returns 4.
  const std::size_t n = std::min<std::size_t>(name.size(), size - 1);
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

DWORD GetFileVersionInfoSizeA(const char *file, DWORD *handle) {
  if (handle) *handle = 0;
  if (!file) return 0;
  PlainLock g(R().lock);
  const auto it = R().byName.find(Lower(file));
  return it == R().byName.end() ? 0 : static_cast<DWORD>(it->second.second.size());
}

BOOL GetFileVersionInfoA(const char *file, DWORD, DWORD size, void *data) {
  if (!file || !data) return FALSE;
  PlainLock g(R().lock);
  const auto it = R().byName.find(Lower(file));
  // The size is checked again here, since the record may have been replaced by a longer one after
  // the caller asked for it.
  if (it == R().byName.end() || size < it->second.second.size()) return FALSE;
  std::memcpy(data, it->second.second.data(), it->second.second.size());
  return TRUE;
}

BOOL VerQueryValueA(const void *block, const char *subBlock, void **out, UINT *length) {
  if (!block || !subBlock || !out || !length) return FALSE;
  const auto *b = static_cast<const std::uint8_t *>(block);
  if (std::memcmp(b, kMagic, 4) != 0) return FALSE;
  // No buffer size is passed in, so the block's own total is the limit for the walk, and the
  // caller's memory must hold that many bytes. A total below kStringsAt could not contain the
  // fixed information and the count.
  const std::size_t total = Get32(b + 4);
  if (total < kStringsAt) return FALSE;
  if (std::strcmp(subBlock, "\\") == 0) {
    *out = const_cast<std::uint8_t *>(b + kFixedAt);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  const char *want = subBlock[0] == '\\' ? subBlock + 1 : subBlock;
  const std::size_t wantLength = std::strlen(want);
  std::size_t at = kStringsAt;
  const std::uint32_t count = Get32(b + kFixedAt + sizeof(VS_FIXEDFILEINFO));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each round proves that its string ends within total before moving at, so these unsigned
    // subtractions do not wrap.
    if (total - at < 2) return FALSE;
    const std::size_t pathLength = Get16(b + at);
    // Room for the path, its zero and the two bytes of the value's length, which are read next.
    if (total - at - 2 < pathLength + 1 + 2) return FALSE;
    const char *path = reinterpret_cast<const char *>(b + at + 2);
    const std::size_t valueAt = at + 2 + pathLength + 1;
    const std::size_t valueLength = Get16(b + valueAt);
    if (total - valueAt - 2 < valueLength + 1) return FALSE;
    // The first match wins if a path was declared twice. The result points into the caller's block
    // and lasts as long as that does.
    if (SameNoCase(path, pathLength, want, wantLength)) {
      *out = const_cast<std::uint8_t *>(b + valueAt + 2);
      *length = static_cast<UINT>(valueLength + 1);
      return TRUE;
    }
    at = valueAt + 2 + valueLength + 1;
  }
  return FALSE;
}

}  // namespace kxplat
