/*
 * Builds, reads, byte-swaps, compares and describes automation ids packed into bytes. An id starts
 * with a 16-bit 7, a length byte that counts what follows it, and a format byte; a library id goes
 * on with a size word, an optional class part and a library part with index and version. The
 * readers find their part through one search by kind, and comparison and description build on
 * those readers. Apart from the swap, the functions get no buffer size, so the caller must supply
 * all the bytes that the length byte announces.
 */
#include "kxautoid.h"

#include <cstdio>
#include <cstring>

#include "mgerrors.h"
#include "oleaut.h"

using kx::TDGet16;
using kx::TDGet32;
using kx::TDPut16;
using kx::TDPut32;

namespace {

constexpr int32 kPartBytes = 20;  // int32 kind + 16-byte GUID

int32 LengthOf(const uInt8 *id) { return id[2]; }
int32 FormatOf(const uInt8 *id) { return LengthOf(id) >= 1 ? id[3] : 0; }

// The offset of the part of `kind`, or -1.
int32 PartAt(const uInt8 *id, int32 kind) {
  // A library part sits at offset 8 in an id without a class, and at 28, behind the 20-byte class
  // part, in an id with one.
  if (FormatOf(id) != kAutoIdFormatLibrary) return -1;
  const int32 length = LengthOf(id);
  if (length != kAutoIdLengthWithClass && length != kAutoIdLengthLibrary) return -1;
  const int32 words = TDGet32(id + 4);
  if (TDGet32(id + 8) == kind) return 8;
  if (TDGet32(id + 8) != kAutoPartClass || length != kAutoIdLengthWithClass) return -1;
  // The second position exists only in an id long enough for both parts.
  if (words >= 2 && words <= 21) return -1;
  return TDGet32(id + 8 + kPartBytes) == kind ? 8 + kPartBytes : -1;
}

// Swaps bytes from both ends inwards; a second call restores the field.
void Reverse(uInt8 *p, int32 bytes) {
  for (int32 i = 0; i < bytes / 2; ++i) std::swap(p[i], p[bytes - 1 - i]);
}

std::string GuidText(const uInt8 *bytes) {
  kxplat::GUID g;
  std::memcpy(&g, bytes, 16);
  // StringFromGUID2 writes 38 characters, braces included, and a terminating null. The loop leaves
  // the null out, and the text is plain ASCII, so narrowing loses nothing.
  kxplat::OLECHAR wide[39];
  kxplat::StringFromGUID2(g, wide, 39);
  std::string out;
  for (int i = 0; i < 38; ++i) out.push_back(static_cast<char>(wide[i]));
  return out;
}

}  // namespace

// A null classGuid gives the shorter form. The fields written need 8 + 32 = 40 bytes then, and 60
// with the class part.
std::vector<uInt8> OleAutoMakeIdBytes(const AutoGuid *classGuid, const AutoGuid &library, int32 index, int32 major,
                                      int32 minor) {
  const int32 length = classGuid ? kAutoIdLengthWithClass : kAutoIdLengthLibrary;
  std::vector<uInt8> id(size_t(3 + length), 0);
  TDPut16(id.data(), 7);
  id[2] = uInt8(length);
  id[3] = kAutoIdFormatLibrary;
  // Counts 16-bit words from offset 4 to the end, this field included: the id has 3 + length
  // bytes, of which length - 1 lie there.
  TDPut32(id.data() + 4, (length - 1) / 2);
  int32 at = 8;
  if (classGuid) {
    TDPut32(id.data() + at, kAutoPartClass);
    std::memcpy(id.data() + at + 4, classGuid->bytes, 16);
    at += kPartBytes;
  }
  TDPut32(id.data() + at, kAutoPartLibrary);
  std::memcpy(id.data() + at + 4, library.bytes, 16);
  TDPut32(id.data() + at + 20, index);
  TDPut32(id.data() + at + 24, major);
  TDPut32(id.data() + at + 28, minor);
  return id;
}

std::vector<uInt8> OleAutoDynamicId() { return {7, 0, uInt8(kAutoIdLengthDynamic), uInt8(kAutoIdFormatDynamic)}; }

MgErr OleAutoIdClass(const void *id, AutoGuid *out) {
  const auto *p = static_cast<const uInt8 *>(id);
  if (!p || !out) return kAutoErrNoPart;
  const int32 at = PartAt(p, kAutoPartClass);
  if (at < 0) return kAutoErrNoPart;
  std::memcpy(out->bytes, p + at + 4, 16);
  return mgNoErr;
}

// Each output may be null if the caller doesn't want it; on an error none is written.
MgErr OleAutoIdLibrary(const void *id, AutoGuid *library, int32 *index, int32 *major, int32 *minor) {
  const auto *p = static_cast<const uInt8 *>(id);
  if (!p) return kAutoErrNoPart;
  const int32 at = PartAt(p, kAutoPartLibrary);
  if (at < 0) return kAutoErrNoPart;
  if (library) std::memcpy(library->bytes, p + at + 4, 16);
  if (index) *index = TDGet32(p + at + 20);
  if (major) *major = TDGet32(p + at + 24);
  if (minor) *minor = TDGet32(p + at + 28);
  return mgNoErr;
}

Bool32 OleAutoIsCreatable(const void *id) {
  AutoGuid g;
  return OleAutoIdClass(id, &g) == mgNoErr;
}

// td holds two 16-bit fields and then the id, so 7 bytes reach just to the length byte. All checks
// come before the first reversal, so mgArgErr leaves the data unchanged.
MgErr OleAutoSwapId(TDPtr td, int32 available, Bool32 whole, Bool32 toNative) {
  if (!td || available < 7) return mgArgErr;
  uInt8 *id = td + 4;
  const int32 length = id[2];
  // The length byte is one byte: it can be checked before anything turns.
  if (length != kAutoIdLengthDynamic && length != kAutoIdLengthLibrary && length != kAutoIdLengthWithClass)
    return mgArgErr;
  if (4 + 3 + length > available) return mgArgErr;
  // Without whole, the two leading fields and the id's first 16 bits keep their order.
  if (whole) {
    Reverse(td, 2);
    Reverse(td + 2, 2);
    Reverse(id, 2);
  }
  (void)toNative;  // every field is reversed in place: the same both ways
  if (length < 2) return mgNoErr;
  Reverse(id + 4, 4);
  const int32 parts = length == kAutoIdLengthWithClass ? 2 : 1;
  int32 at = 8;
  for (int32 i = 0; i < parts; ++i, at += kPartBytes) {
    // The part's kind and the GUID's first three fields are numbers and get turned. The GUID's
    // last eight bytes are single bytes and stay.
    Reverse(id + at, 4);
    Reverse(id + at + 4, 4);
    Reverse(id + at + 8, 2);
    Reverse(id + at + 10, 2);
  }
  // at now lies behind the last GUID, at 28 or 48, where index, major and minor follow.
  for (int32 i = 0; i < 3; ++i) Reverse(id + at + 4 * i, 4);
  return mgNoErr;
}

// 0 means equal, but other results give no sort order: differing libraries yield 1 whichever comes
// first. Class parts are not compared. Neither pointer may be null.
int32 OleAutoCompareIds(const void *a, const void *b) {
  const auto *p = static_cast<const uInt8 *>(a), *q = static_cast<const uInt8 *>(b);
  const int32 fa = FormatOf(p), fb = FormatOf(q);
  if (fa != fb) return fa - fb;
  if (fa == kAutoIdFormatLibrary) {
    AutoGuid ga, gb;
    int32 ia, ma, na, ib, mb, nb;
    if (OleAutoIdLibrary(p, &ga, &ia, &ma, &na) || OleAutoIdLibrary(q, &gb, &ib, &mb, &nb)) return 1;
    return std::memcmp(ga.bytes, gb.bytes, 16) == 0 && ia == ib && ma == mb && na == nb ? 0 : 1;
  }
  if (fa == 0x01) {
    // Lengths are compared first so that memcmp covers the same span in both ids.
    if (LengthOf(p) != LengthOf(q)) return LengthOf(p) - LengthOf(q);
    return std::memcmp(p + 3, q + 3, size_t(LengthOf(p))) == 0 ? 0 : 1;
  }
  return 0;
}

std::string OleAutoDescribeId(const void *id) {
  const auto *p = static_cast<const uInt8 *>(id);
  AutoGuid lib;
  int32 index = 0, major = 0, minor = 0;
  // A null id, or one without a readable library part, gets this text too.
  if (!p || OleAutoIdLibrary(p, &lib, &index, &major, &minor)) return "Dynamic Type";
  char buf[256];
  AutoGuid cls;
  if (OleAutoIdClass(p, &cls) == mgNoErr)
    std::snprintf(buf, sizeof buf, "OMId Size %d TypeLibCLSID %s Ver %ld.%ld  DISPID %ld  \nClassCLSID %s",
                  LengthOf(p), GuidText(lib.bytes).c_str(), long(major), long(minor), long(index),
                  GuidText(cls.bytes).c_str());
  else
    std::snprintf(buf, sizeof buf, "OMId Size %d TypeLibCLSID %s Ver %ld.%ld DISPID %ld", LengthOf(p),
                  GuidText(lib.bytes).c_str(), long(major), long(minor), long(index));
  return buf;
}
