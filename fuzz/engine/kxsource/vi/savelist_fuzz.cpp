// A VI file as a save with options reads and rewrites it: a VI made by the
// test VI builder (its own, data-space and heap link information naming a
// sub-VI, a code module and a library function, a run-time menu and a help
// path), its resources damaged as the input says, scanned for the files it
// names (ScanFileDependencies through AddFileToList, which also opens and
// scans those files when they exist), then its link information rewritten
// to the copies' places (RelinkFileLinkInfo).
//
// Input: one byte choosing the VI, then edits of five bytes each: an
// operation (change a byte, cut short, drop), the resource, a 16-bit offset
// and a value.
//
// Whatever the file holds, the scan and the rewrite succeed or fail with an
// error; the list holds entries whose dependencies name entries of the list;
// nothing is left in the linker or the memory zones.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "memzone.h"
#include "mgfile.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;
using vibuild::VIBuilder;

constexpr int32 kRTMP = kx::FourCC("RTMP"), kHLPP = kx::FourCC("HLPP");

Bytes FlatPath(const char *text) {
  Path p = nullptr;
  FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &p);
  Bytes out(size_t(FFlattenPath(p, nullptr)));
  FFlattenPath(p, out.data());
  FDisposePath(p);
  return out;
}

VIBuilder Base(uInt8 choice) {
  VIBuilder b("fuzz.vi");
  const Bytes ds = {0x16, 0, 0x50, 0, 3, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0, 4, 0, 3, 0x20, 4, 0, 3, 0};
  switch (choice % 3) {
    case 0:
      break;
    case 1:
      b.Panel().Diagram().DataSpace(ds).DSExtern(kLinkCodeKXSB, "filter", {528}).DSExtern(kLinkCodeVIDS, "sub.vi", {532});
      break;
    default:
      b.Kind(kVITypeControl).Panel();
      break;
  }
  b.Add(kRTMP, 0, FlatPath("menus\\run.rtm")).Add(kHLPP, 0, FlatPath("C:\\help\\fuzz.hlp"));
  return b;
}

const int32 kTypes[] = {vibuild::kKXIN, vibuild::kLIvi, vibuild::kLIfp, vibuild::kLIbd, vibuild::kLIds,
                        vibuild::kRSID, kRTMP, kHLPP};

void Start() {
  static const bool started = [] {
    kxfuzz::StartForVIFiles();
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1 || size > 5 * 64 + 1) return 0;
  const MemCensus before = MemCensus::Take();
  Check(InitLinker() == 0);
  VIBuilder b = Base(data[0]);
  for (size_t at = 1; at + 5 <= size; at += 5) {
    const int32 type = kTypes[data[at + 1] % (sizeof kTypes / sizeof kTypes[0])];
    const int32 offset = data[at + 2] | data[at + 3] << 8;
    switch (data[at] % 3) {
      case 0: b.FlipByte(type, offset % 512, data[at + 4] ? data[at + 4] : 1); break;
      case 1: b.Truncate(type, offset % 64); break;
      default: b.Drop(type); break;
    }
  }
  const std::string host = std::string(kxfuzz::MemoryTempFolder()) + "/fuzz.vi";
  Path path = kxfuzz::EnginePath(host);
  const bool control = data[0] % 3 == 2;
  if (b.Write(path) == 0) {
    ResFileRefNum rf = 0;
    if (ROpenFile(path, openReadWrite, &rf, nullptr, nullptr) == 0) {
      SaveFileList list;
      // The file itself is the list's first entry; the scan follows.
      Check(AddFileToList(path, control ? 1 : 0, -1, &list) == 0);
      list.scanning = 1;
      const int32 fileType = control ? kx::FourCC("KXCC") : kx::FourCC("KXIN");
      uInt8 name[256] = {7, 'f', 'u', 'z', 'z', '.', 'v', 'i'};
      ScanFileDependencies(rf, name, 0, fileType, &list);
      const int32 n = kx::OHeapWord(list.entries, 0);
      Check(n >= 1);
      for (int32 i = 0; i < n; ++i) {
        const auto *e = reinterpret_cast<const SaveFileEntry *>(*list.entries + 4) + i;
        Check(e->path && e->deps);
        const int32 k = kx::OHeapWord(e->deps, 0);
        for (int32 d = 0; d < k; ++d) {
          const int32 dep = kx::OHeapWord(e->deps, 4 + 4 * d);
          Check(dep >= 0 && dep < n);
        }
      }
      RelinkFileLinkInfo(rf, 0, fileType, &list);
      RCloseFile(rf);
      DisposeSaveFileList(&list);
    }
  }
  FDisposePath(path);
  std::remove(host.c_str());
  ExitLinker();
  Check(MemCensus::Take() == before);
  return 0;
}
