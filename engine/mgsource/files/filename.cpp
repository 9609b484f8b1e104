// File names: the name check, wildcard patterns, default permissions and
// the resource-file extension tables.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fileimpl.h"
#include "hostfile.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"

namespace kx::file {

namespace {

// The active extension tables, set once at start-up and then only read.
RezExtTableHandle gTables[2] = {nullptr, nullptr};

char AsciiUpper(uint8 c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

bool ExtEqual(const RezExtEntry &e, const uint8 *ext, size_t n) {
  size_t len = 0;
  while (len < 4 && e.ext[len]) ++len;
  if (len != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (AsciiUpper(e.ext[i]) != AsciiUpper(ext[i])) return false;
  return true;
}

// Calls visit(entry) for every entry of the first table, then the second,
// until it returns true.
template <typename Visit>
const RezExtEntry *FindEntry(Visit visit) {
  for (RezExtTableHandle t : gTables) {
    if (!t || !*t) continue;
    const int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(t));
    int32 count = (*t)->count;
    // A table shorter than its count says is read only as far as it goes.
    const int32 room = size < 4 ? 0 : (size - 4) / static_cast<int32>(sizeof(RezExtEntry));
    if (count > room) count = room;
    for (int32 i = 0; i < count; ++i)
      if (visit((*t)->entries[i])) return &(*t)->entries[i];
  }
  return nullptr;
}

// The extension of a name: the text after its last period when that period
// is among the last five characters. False when there is none.
bool ExtensionOf(const uint8 *name, size_t n, size_t *period) {
  for (size_t back = 1; back <= 5 && back <= n; ++back) {
    if (name[n - back] == '.') {
      *period = n - back;
      return true;
    }
  }
  return false;
}

bool IsReservedName(const uint8 *name, size_t n) {
  static const char *const kNames[] = {"AUX", "CLOCK$", "CON", "NUL", "PRN"};
  auto equal = [&](const char *word, size_t len) {
    if (len != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (AsciiUpper(name[i]) != word[i]) return false;
    return true;
  };
  for (const char *w : kNames)
    if (equal(w, std::strlen(w))) return true;
  if (n == 4 && name[3] >= '0' && name[3] <= '9') {
    const std::string head{AsciiUpper(name[0]), AsciiUpper(name[1]), AsciiUpper(name[2])};
    return head == "COM" || head == "LPT";
  }
  return false;
}

}  // namespace

int32 ExtensionType(const uint8 *name, size_t n) {
  size_t period = 0;
  if (!ExtensionOf(name, n, &period)) return 0;
  const size_t len = n - period - 1;
  if (len < 1 || len > 4) return 0;
  const RezExtEntry *e =
      FindEntry([&](const RezExtEntry &x) { return ExtEqual(x, name + period + 1, len); });
  return e ? e->type : 0;
}

}  // namespace kx::file

using kx::file::gTables;

extern "C" {

int32 FValidateName(ConstPStr name, Path /*path*/, Bool32 skip, PStr badChars, int32 *badCount) {
  if (badCount) *badCount = 0;
  if (!name || name[0] == 0) return kNameEmpty;
  if (skip) return 0;
  static const char kForbidden[] = ":\"<>|*?/\\";
  const uint8 *s = name + 1;
  const size_t n = name[0];
  int32 flags = 0;
  if (s[n - 1] == '.') flags |= kNameEndsWithPeriod;
  // From the last character to the first; only ASCII characters that are
  // neither letters nor digits can be forbidden.
  for (size_t i = n; i-- > 0;) {
    const uint8 c = s[i];
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) continue;
    if (c == 0 || !std::strchr(kForbidden, c)) continue;
    flags |= kNameBadChar;
    if (badCount) ++*badCount;
    if (badChars && badChars[0] < 255) badChars[++badChars[0]] = c;
  }
  if (kx::file::IsReservedName(s, n)) flags |= kNameReserved;
  return flags;
}

Bool32 FStrFitsPat(const uInt8 *pattern, const uInt8 *name, int32 patternLength, int32 nameLength) {
  if ((!pattern && patternLength > 0) || (!name && nameLength > 0)) return 0;
  std::string p(patternLength > 0 ? reinterpret_cast<const char *>(pattern) : "",
                patternLength > 0 ? static_cast<size_t>(patternLength) : 0);
  std::string n(nameLength > 0 ? reinterpret_cast<const char *>(name) : "",
                nameLength > 0 ? static_cast<size_t>(nameLength) : 0);
  // So that "*" also matches a name without an extension.
  if (p.find('.') == std::string::npos) p += ".*";
  if (n.find('.') == std::string::npos) n += ".";
  return WildcardMatch(reinterpret_cast<const uint8 *>(p.data()), reinterpret_cast<const uint8 *>(n.data()),
                       static_cast<int32>(p.size()), static_cast<int32>(n.size()), nullptr, '`', 0)
             ? 1
             : 0;
}

Bool32 FFindMatchCh(const uInt8 *text, int32 *position, int32 length) {
  return FindWildcard(text, position, length, '`');
}

int32 FGetDefPerm(int32 permissions) {
  // Reading the mask means setting it: the mutex keeps two readers from
  // seeing each other's temporary zero.
  MgMutex *held = kx::file::LockFileManager();
  const mode_t mask = umask(0);
  umask(mask);
  kx::file::UnlockFileManager(held);
  return permissions & ~static_cast<int32>(mask);
}

LStrHandle FGetDefGroup(LStrHandle group) {
  UHandle h = reinterpret_cast<UHandle>(group);
  if (!h) {
    h = AZNewHandle(4);
    if (!h) return nullptr;
  } else if (AZSetHandleSize(h, 4)) {
    return nullptr;
  }
  reinterpret_cast<LStrHandle>(h)[0]->cnt = 0;
  return reinterpret_cast<LStrHandle>(h);
}

int32 FNameRoomLeft(int32 length) { return 254 - length; }

void FSetResExt(RezExtTableHandle first, RezExtTableHandle second) {
  gTables[0] = first;
  gTables[1] = second;
}

int32 PStrHasRezExt(ConstPStr name) {
  if (!name) return 0;
  return kx::file::ExtensionType(name + 1, name[0]);
}

int32 HasRezExt(Path path) {
  DBASSERT(FIsAbsPath(path));
  if (!gTables[0] && !gTables[1]) return 0;
  uInt8 last[256];
  if (FNamePtr(path, last)) return 0;
  return PStrHasRezExt(last);
}

MgErr PStrAppendRezExt(PStr name, int32 type) {
  if (!name) return mgArgErr;
  const RezExtEntry *e = kx::file::FindEntry([&](const RezExtEntry &x) { return x.type == type && x.ext[0]; });
  if (!e) return rNotFound;
  size_t len = 0;
  while (len < 4 && e->ext[len]) ++len;
  if (name[0] + 1 + len > 255) return mgArgErr;
  name[++name[0]] = '.';
  for (size_t i = 0; i < len; ++i) name[++name[0]] = e->ext[i];
  return mgNoErr;
}

int32 PStrStripRezExt(PStr name, int32 type) {
  if (!name) return 0;
  size_t period = 0;
  const size_t n = name[0];
  if (!kx::file::ExtensionOf(name + 1, n, &period)) return 0;
  if (type != 0) {
    const uint8 *ext = name + 1 + period + 1;
    const size_t len = n - period - 1;
    if (!kx::file::FindEntry(
            [&](const RezExtEntry &x) { return x.type == type && kx::file::ExtEqual(x, ext, len); }))
      return 0;
  }
  name[0] = static_cast<uint8>(period);
  return static_cast<int32>(n - period);
}

}  // extern "C"
