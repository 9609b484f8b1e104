/*
 * Extracts one bitmap from a library file by reading its bytes. ModuleBitmapResource turns a name
 * into a path, ReadWhole brings the file into memory, and BitmapResourceOf goes from the ELF
 * header through the section table and section names to the bitmap section and its records.
 * Offsets from the file are compared with the buffer or section size before they are followed, and
 * dib is written only when the record is found.
 */
#include "libres.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "module.h"

namespace kxplat {
namespace {

constexpr std::size_t kLargestLibrary = 256u << 20;

std::uint32_t LE16(const std::uint8_t *p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t LE32(const std::uint8_t *p) { return LE16(p) | LE16(p + 2) << 16; }

bool ReadWhole(const std::string &path, std::vector<std::uint8_t> *out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kLargestLibrary;
  if (ok) {
    out->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so the loop goes on from done. Reaching the end
    // before the size fstat gave counts as failure.
    while (ok && done < out->size()) {
      const ssize_t r = ::read(fd, out->data() + done, out->size() - done);
      if (r <= 0) ok = false;
      else done += static_cast<std::size_t>(r);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

LibraryResourceStatus BitmapResourceOf(const std::uint8_t *f, std::size_t size, std::int32_t id,
                                       std::vector<std::uint8_t> *dib) {
  // The ELF header: 32-bit, little-endian.
  if (!f || size < 52 || std::memcmp(f, "\x7f" "ELF", 4) != 0 || f[4] != 1 || f[5] != 1)
    return LibraryResourceStatus::notALibrary;
  const std::uint64_t shoff = LE32(f + 0x20), entry = LE16(f + 0x2E), count = LE16(f + 0x30),
                      names = LE16(f + 0x32);
  // The fields are held in 64 bits so that count * entry cannot wrap, and size - shoff is taken
  // only once shoff is known to be no larger. A count of 0 fails here too, through names >= count.
  if (entry < 40 || names >= count || shoff > size || count * entry > size - shoff)
    return LibraryResourceStatus::notALibrary;
  auto section = [&](std::uint64_t i) { return f + shoff + i * entry; };
  const std::uint64_t namesAt = LE32(section(names) + 16), namesSize = LE32(section(names) + 20);
  if (namesAt > size || namesSize > size - namesAt) return LibraryResourceStatus::notALibrary;
  static const char kName[] = ".kxbitmaps";
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t *s = section(i);
    const std::uint64_t name = LE32(s), type = LE32(s + 4), at = LE32(s + 16), length = LE32(s + 20);
    // sizeof kName is 11 with its ending zero, so only whole names match: a section called
    // .kxbitmaps2 is passed over.
    if (name >= namesSize || namesSize - name < sizeof kName) continue;
    if (std::memcmp(f + namesAt + name, kName, sizeof kName) != 0) continue;
    if (type == 8 /* no bits in the file */ || at > size || length > size - at) return LibraryResourceStatus::notALibrary;
    // Padding may carry r past the end: a last record of 5 bytes in a 13-byte section moves r to
    // 16. Testing r <= length first keeps length - r from wrapping.
    for (std::uint64_t r = 0; r <= length && length - r >= 8;) {
      const std::uint32_t rid = LE32(f + at + r), bytes = LE32(f + at + r + 4);
      if (bytes > length - r - 8) return LibraryResourceStatus::notALibrary;
      if (static_cast<std::int32_t>(rid) == id) {
        dib->assign(f + at + r + 8, f + at + r + 8 + bytes);
        return LibraryResourceStatus::ok;
      }
      r += 8 + ((static_cast<std::uint64_t>(bytes) + 3) & ~std::uint64_t(3));
    }
    return LibraryResourceStatus::notFound;
  }
  return LibraryResourceStatus::notFound;
}

LibraryResourceStatus ModuleBitmapResource(const std::string &name, std::int32_t id, std::vector<std::uint8_t> *dib) {
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    path.clear();
    for (const std::string &folder : ModuleSearchFolders()) {
      const std::string candidate = folder + "/" + name;
      // The first folder holding the name settles the search; if that file then proves unreadable
      // or no library, later folders are not tried.
      if (::access(candidate.c_str(), F_OK) == 0) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) return LibraryResourceStatus::fileNotFound;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(path, &bytes)) return LibraryResourceStatus::fileNotFound;
  return BitmapResourceOf(bytes.data(), bytes.size(), id, dib);
}

}  // namespace kxplat
