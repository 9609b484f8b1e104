// VI libraries as the library code reads them: the directory 'ADir', packed
// members 'CPRF', the palette menus ('PLM2', the older 'PALM', 'CPST') and
// whole library files.
//
// Input: one selector byte, then the bytes. A directory, palette or title
// list that is accepted must be written and read again to the same thing;
// a packed member that is accepted must unpack, pack and unpack again to
// the same bytes. A library file is opened from memory, listed in every sort mode,
// and each member is unpacked and opened as a resource file in its turn.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "failurelog.h"
#include "kxarchive.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

bool SameEntries(const std::vector<ArchiveDirEntry> &a, const std::vector<ArchiveDirEntry> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].type != b[i].type || a[i].version != b[i].version || a[i].flags != b[i].flags ||
        a[i].word16 != b[i].word16 || a[i].word20 != b[i].word20 || a[i].mdate != b[i].mdate ||
        a[i].cdate != b[i].cdate || std::memcmp(a[i].name, b[i].name, 1 + a[i].name[0]) != 0)
      return false;
  return true;
}

bool SamePalette(const ArchivePalette &a, const ArchivePalette &b) {
  if (a.columns != b.columns || a.items.size() != b.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    const ArchivePaletteItem &x = a.items[i], &y = b.items[i];
    if (x.id != y.id || x.bits != y.bits || x.kind != y.kind || x.ref != y.ref ||
        std::memcmp(x.proc, y.proc, 1 + x.proc[0]) != 0)
      return false;
  }
  return true;
}

void Directory(const uInt8 *p, int32 n) {
  std::vector<ArchiveDirEntry> e, again;
  if (ArchiveParseDirectory(p, n, &e) != mgNoErr) return;
  std::vector<uInt8> bytes;
  ArchiveWriteDirectory(e, &bytes);
  Check(ArchiveParseDirectory(bytes.data(), static_cast<int32>(bytes.size()), &again) == mgNoErr);
  Check(SameEntries(e, again));
}

void Packed(const uInt8 *p, int32 n) {
  int32 length = 0;
  UHandle out = nullptr;
  const MgErr checked = ArchiveCheckPacked(p, n, &length);
  const MgErr err = ArchiveUnpackBytes(p, n, &out);
  Check(checked == err || err == mFullErr);
  if (err) return;
  Check(AZGetHandleSize(out) == length);
  // Packing again gives the packed form of the same bytes (a literal that
  // is a zero byte unpacks, but packing writes it as a zero bit).
  UHandle again = nullptr, back = nullptr;
  Check(ArchivePackBytes(*out, length, &again) == mgNoErr);
  Check(AZGetHandleSize(again) <= n);
  Check(ArchiveUnpackBytes(*again, AZGetHandleSize(again), &back) == mgNoErr);
  Check(AZGetHandleSize(back) == length && std::memcmp(*back, *out, static_cast<size_t>(length)) == 0);
  AZDisposeHandle(out);
  AZDisposeHandle(again);
  AZDisposeHandle(back);
}

void Palette(const uInt8 *p, int32 n, bool old) {
  ArchivePalette pal, again;
  if (ArchiveParsePaletteItems(p, n, old, &pal) == mgNoErr && !old) {
    std::vector<uInt8> bytes;
    ArchiveWritePaletteItems(pal, &bytes);
    Check(ArchiveParsePaletteItems(bytes.data(), static_cast<int32>(bytes.size()), false, &again) == mgNoErr);
    Check(SamePalette(pal, again));
  }
  if (ArchiveParsePaletteTitles(p, n, &pal) == mgNoErr) {
    std::vector<uInt8> bytes;
    ArchiveWritePaletteTitles(pal, &bytes);
    Check(ArchiveParsePaletteTitles(bytes.data(), static_cast<int32>(bytes.size()), &again) == mgNoErr);
    Check(pal.titles == again.titles);
  }
}

void LibraryFile(const uInt8 *p, int32 n) {
  UHandle image = AZNewHandle(n);
  Check(image != nullptr);
  if (n) std::memcpy(*image, p, static_cast<size_t>(n));
  ResFileRefNum rf = 0;
  if (ROpenImage(image, &rf, nullptr, nullptr) != mgNoErr) {
    AZDisposeHandle(image);
    return;
  }
  UHandle names = AZNewHandle(0), info = AZNewHandle(0), versions = AZNewHandle(0);
  ArchiveListOut out;
  out.names = names;
  out.info = info;
  out.versions = versions;
  for (int32 mode = 0; mode <= 3; ++mode) {
    if (ArchiveListEntries(rf, mode, mode & 1, out) != mgNoErr) break;
    int32 count = 0;
    std::memcpy(&count, *names, 4);
    Check(AZGetHandleSize(info) == 12 * count && AZGetHandleSize(versions) == 4 * count);
    if (mode) continue;
    const uInt8 *name = *names + 4;
    for (int32 i = 0; i < count; ++i, name += 1 + name[0]) {
      int32 type = 0, id = 0;
      Check(ArchiveFindEntry(rf, name, &type, &id, nullptr) == mgNoErr);
      UHandle packed = nullptr, member = nullptr;
      if (RGet(rf, kx::FourCC("CPRF"), id, &packed) != mgNoErr) continue;
      if (ArchiveUnpackBytes(*packed, AZGetHandleSize(packed), &member) != mgNoErr) continue;
      ResFileRefNum mf = 0;
      if (ROpenImage(member, &mf, nullptr, nullptr) == mgNoErr) {
        int32 types = 0;
        RCountTypes(mf, &types);
        RCloseFile(mf);
      } else {
        AZDisposeHandle(member);
      }
    }
  }
  for (int32 menu : {kPaletteVIs, kPaletteControls}) {
    ArchivePalette pal;
    ArchiveReadPalette(rf, menu, &pal);
  }
  AZDisposeHandle(names);
  AZDisposeHandle(info);
  AZDisposeHandle(versions);
  RCloseFile(rf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    StartEngineForFuzzing();
    Check(InitThreads() == mgNoErr);
    Check(InitResourceManager() == mgNoErr);
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1 << 18)) return 0;
  kx::ClearRaisedFailures();
  const uInt8 *p = data + 1;
  const int32 n = static_cast<int32>(size - 1);
  switch (data[0] % 5) {
    case 0: Directory(p, n); break;
    case 1: Packed(p, n); break;
    case 2: Palette(p, n, false); break;
    case 3: Palette(p, n, true); break;
    default: LibraryFile(p, n);
  }
  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  return 0;
}
