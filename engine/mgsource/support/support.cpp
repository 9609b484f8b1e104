// The engine-wide constants of the support library, the user's name and
// version texts.
#include "mgsupport.h"

#include <pwd.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgerrors.h"
#include "mgmath.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "supportconsts.h"

namespace {

// Keeps one process-wide set of constants in gValues and builds two length-byte texts, the user's
// name and a version. StartSupportConstants fills the set, and the getters at the end hand out the
// stored handles, paths and float table without copying, so gValues stays the owner. Handles and
// paths obtained earlier go stale once StopSupportConstants or another start releases them. Before
// the first start the getters yield null or zeros.
struct SupportValues {
  LStrHandle strings[5] = {};
  Path emptyPath = nullptr;
  Path notAPath = nullptr;
  SpecialFloats floats = {};
  int32 processNumber = 0;
};

SupportValues gValues;

// Each slot is nulled after disposal, so a repeated call, or one after a partly failed start,
// frees nothing twice.
void ReleaseConstants() {
  for (LStrHandle &h : gValues.strings) {
    if (h) AZDisposeHandle(reinterpret_cast<UHandle>(h));
    h = nullptr;
  }
  if (gValues.emptyPath) FDisposePath(gValues.emptyPath);
  if (gValues.notAPath) FDisposePath(gValues.notAPath);
  gValues.emptyPath = gValues.notAPath = nullptr;
}

// Allocates the 4-byte count plus the bytes, with no terminator: "\r\n" takes 6 bytes and has cnt
// 2.
LStrHandle MakeConstant(const char *bytes, int32 n) {
  auto h = reinterpret_cast<LStrHandle>(AZNewHandle(4 + n));
  if (!h) return nullptr;
  (*h)->cnt = n;
  std::memcpy((*h)->str, bytes, n);
  return h;
}

template <typename T, typename Bits>
T FromBits(Bits bits) {
  static_assert(sizeof(T) == sizeof(Bits));
  T v;
  // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules, as a
  // pointer cast would.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

extern "C" {

PStr GetUserNamePStr(PStr out) {
  if (!out) return out;
  std::string name;
  for (const char *var : {"USER", "LOGNAME"}) {
    const char *v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  // If this lookup fails too, the result is an empty string. pw_name points into buf, so it is
  // copied before buf goes out of scope.
  if (name.empty()) {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
      name = found->pw_name;
  }
  // Longer names are cut, so out needs at most 255 bytes, length byte included.
  const size_t n = name.size() < 254 ? name.size() : 254;
  out[0] = static_cast<uint8>(n);
  std::memcpy(out + 1, name.data(), n);
  return out;
}

// Example: 0x08604002 gives "8.6a2"; the zero top and third digits are dropped, and stage 0x40
// gives 'a'.
PStr FormatVersionPStr(int32 version, PStr out) {
  if (!out) return out;
  const uInt32 v = static_cast<uInt32>(version);
  auto digit = [&](int shift) { return static_cast<char>(HexChar((v >> shift) & 15)); };
  std::string text;
  if ((v >> 28) & 15) text += digit(28);
  text += digit(24);
  text += '.';
  text += digit(20);
  if ((v >> 16) & 15) {
    text += '.';
    text += digit(16);
  }
  const uInt32 stage = (v >> 8) & 0xFF;
  // With another stage value the low byte is ignored.
  const char letter = stage == 0x20 ? 'd' : stage == 0x40 ? 'a' : stage == 0x60 ? 'b' : 0;
  if (letter) {
    text += letter;
    if ((v >> 4) & 15) text += digit(4);
    if (v & 0xFF) text += digit(0);
  }
  out[0] = static_cast<uint8>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
  return out;
}

}  // extern "C"

namespace kx {

MgErr StartSupportConstants() {
  gValues.processNumber = static_cast<int32>(getpid() % 10000);
  // Lets a second start replace the old constants instead of leaking them.
  ReleaseConstants();
  static const struct {
    const char *bytes;
    int32 n;
  } kStrings[5] = {{"\r", 1}, {"\n", 1}, {"\r\n", 2}, {"\t", 1}, {"", 0}};
  for (int i = 0; i < 5; ++i) {
    gValues.strings[i] = MakeConstant(kStrings[i].bytes, kStrings[i].n);
    // Constants made so far stay in gValues until the next release.
    if (!gValues.strings[i]) return mFullErr;
  }
  gValues.emptyPath = FEmptyPath(nullptr);
  gValues.notAPath = FNotAPath(nullptr);
  if (!gValues.emptyPath || !gValues.notAPath) return mFullErr;

  gValues.floats.plusInf32 = FromBits<float32>(0x7F800000u);
  gValues.floats.minusInf32 = FromBits<float32>(0xFF800000u);
  gValues.floats.plusInf64 = FromBits<float64>(0x7FF0000000000000ull);
  gValues.floats.minusInf64 = FromBits<float64>(0xFFF0000000000000ull);
  gValues.floats.nan64 = FromBits<float64>(0xFFFFFFFFFFFFFFFFull);
  return mgNoErr;
}

void StopSupportConstants() { ReleaseConstants(); }

}  // namespace kx

extern "C" {

int32 ProcessNumber(void) { return gValues.processNumber; }

// Indexes follow kStrings: 0 is CR, 1 LF, 2 CR LF, 3 tab, 4 empty; others give null.
LStrHandle ConstLStr(int32 which) {
  return which >= 0 && which < 5 ? gValues.strings[which] : nullptr;
}

Path ConstEmptyPath(void) { return gValues.emptyPath; }
Path ConstNotAPath(void) { return gValues.notAPath; }

const SpecialFloats *GetSpecialFloats(void) { return &gValues.floats; }

}  // extern "C"
