// Shortcuts in paths: a path that names a shortcut file, or passes through
// one, stands for its target.
#include <cstring>
#include <string>

#include "mgfile.h"
#include "shortcut.h"

namespace {

constexpr size_t kPathBufferSize = 260;
// Room for a path whose folders were replaced by longer targets.
constexpr size_t kWorkSize = 520;

bool EndsWithLnk(const char *text, size_t n) {
  if (n < 4) return false;
  const char *tail = text + n - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'l' && (tail[2] | 0x20) == 'n' &&
         (tail[3] | 0x20) == 'k';
}

}  // namespace

extern "C" {

Bool32 ResolveShortcut(CStr path) {
  if (!path) return false;
  const size_t n = strnlen(path, kPathBufferSize);
  if (n >= kPathBufferSize || !EndsWithLnk(path, n)) return false;
  std::string target;
  if (kxplat::ResolveShortcutFile(std::string_view(path, n), &target) != kxplat::ShortcutStatus::ok)
    return false;
  if (target.empty() || target.size() >= kPathBufferSize) return false;
  std::memcpy(path, target.c_str(), target.size() + 1);
  return true;
}

Bool32 ResolvePathShortcuts(CStr path) {
  if (!path) return false;
  const size_t length = strnlen(path, kPathBufferSize);
  if (length >= kPathBufferSize) return false;
  char work[kWorkSize];
  std::memcpy(work, path, length + 1);
  size_t workLen = length;
  bool replaced = false;

  // Every folder, from the left: the text before each backslash.
  size_t from = 0;
  while (const char *bs = static_cast<const char *>(std::memchr(work + from, '\\', workLen - from))) {
    const size_t at = static_cast<size_t>(bs - work);
    if (at >= kPathBufferSize) break;
    char one[kPathBufferSize];
    std::memcpy(one, work, at);
    one[at] = 0;
    if (!ResolveShortcut(one)) {
      from = at + 1;
      continue;
    }
    size_t targetLen = std::strlen(one);
    if (targetLen && one[targetLen - 1] == '\\') --targetLen;
    const size_t rest = workLen - at;  // from the backslash on
    // A text that outgrows the work buffer could never be kept: it is far
    // beyond the 259 characters a result may have.
    if (targetLen + rest >= kWorkSize) return false;
    std::memmove(work + targetLen, work + at, rest + 1);
    std::memcpy(work, one, targetLen);
    workLen = targetLen + rest;
    replaced = true;
    from = targetLen + 1;
    if (from > workLen) break;
  }
  // Then the whole path.
  if (workLen < kPathBufferSize) {
    char one[kPathBufferSize];
    std::memcpy(one, work, workLen + 1);
    if (ResolveShortcut(one)) {
      workLen = std::strlen(one);
      std::memcpy(work, one, workLen + 1);
      replaced = true;
    }
  }
  if (!replaced || workLen >= kPathBufferSize) return false;
  std::memcpy(path, work, workLen + 1);
  return true;
}

}  // extern "C"
