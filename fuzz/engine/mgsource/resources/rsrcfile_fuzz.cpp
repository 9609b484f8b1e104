// Resource files from outside (VIs, libraries, the main resource file) as
// the format reader and the resource manager read them.
//
// The input is the whole file. When the format reader accepts it, writing
// what it read and reading that again must give the same resources. The
// manager then opens the same bytes as a memory image and reads every
// resource and every string of every 'STR#' list; nothing may crash and
// every result must be one of the manager's codes.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "rsrcfile.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "rsrcfile_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// The writer groups resources by type in order of first appearance and
// sorts each group by id; both lists are put in that order to be compared.
std::vector<const kx::rsrc::Resource *> WrittenOrder(const kx::rsrc::FileContents &f,
                                                     const std::vector<uInt32> &types) {
  std::vector<const kx::rsrc::Resource *> out;
  for (const auto &r : f.resources) out.push_back(&r);
  auto rank = [&](uInt32 type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
  std::stable_sort(out.begin(), out.end(), [&](const kx::rsrc::Resource *x, const kx::rsrc::Resource *y) {
    const auto rx = rank(x->type), ry = rank(y->type);
    return rx != ry ? rx < ry : x->id < y->id;
  });
  return out;
}

bool SameResources(const kx::rsrc::FileContents &a, const kx::rsrc::FileContents &b) {
  // A file without resources is written without a map, so its attributes
  // word is not kept.
  if (a.fileType != b.fileType || a.creator != b.creator || a.resources.size() != b.resources.size() ||
      (!a.resources.empty() && a.fileAttrs != b.fileAttrs))
    return false;
  std::vector<uInt32> types;
  for (const auto &r : a.resources)
    if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
  const auto xs = WrittenOrder(a, types), ys = WrittenOrder(b, types);
  for (size_t i = 0; i < xs.size(); ++i) {
    const auto &x = *xs[i], &y = *ys[i];
    const bool xn = x.hasName && !x.name.empty(), yn = y.hasName && !y.name.empty();
    if (x.type != y.type || x.id != y.id || x.attrs != y.attrs || xn != yn ||
        (xn && x.name != y.name) || x.data != y.data)
      return false;
  }
  return true;
}

void Setup() {
  static bool done = [] {
    kx::SetContinueAfterFailure(true);
    Check(InitMemoryZones() == mgNoErr);
    Check(InitThreads() == mgNoErr);
    Check(InitResourceManager() == mgNoErr);
    return true;
  }();
  (void)done;
}

bool Known(MgErr err) {
  return err == mgNoErr || err == fEOF || err == rFNotFound || err == rNotFound ||
         err == mFullErr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup();
  kx::rsrc::FileContents fc;
  const MgErr err = kx::rsrc::ParseFile(data, size, &fc);
  Check(err == mgNoErr || err == rFNotFound || err == fEOF);
  if (err == mgNoErr) {
    // Duplicate ids of one type cannot be written back; everything else
    // must survive the round trip.
    std::vector<uint8> bytes;
    const MgErr w = kx::rsrc::WriteFile(fc, &bytes);
    if (!(w == mgNoErr || w == rAddFailed)) std::fprintf(stderr, "w=%d\n", int(w));
    Check(w == mgNoErr || w == rAddFailed);
    if (w == mgNoErr) {
      kx::rsrc::FileContents again;
      Check(kx::rsrc::ParseFile(bytes.data(), bytes.size(), &again) == mgNoErr);
      Check(SameResources(fc, again));
    }
  }

  if (size > 1 << 20) return 0;
  UHandle image = AZNewHandle(int32(size));
  if (!image) return 0;
  if (size) std::memcpy(*image, data, size);
  ResFileRefNum rfn = 0;
  const MgErr open = ROpenImage(image, &rfn, nullptr, nullptr);
  Check(open == err);  // the manager refuses exactly what the reader refuses
  if (open) {
    AZDisposeHandle(image);
    kx::ClearRaisedFailures();
    return 0;
  }
  int32 types = 0;
  Check(RCountTypes(rfn, &types) == mgNoErr);
  for (int32 t = 1; t <= types; ++t) {
    int32 type = 0, count = 0;
    Check(RGetIndType(rfn, &type, t) == mgNoErr);
    Check(RCount(rfn, type, &count) == mgNoErr);
    for (int32 n = 1; n <= count; ++n) {
      UHandle h = nullptr;
      Check(RGetInd(rfn, type, n, &h) == mgNoErr);
      int32 id = 0;
      Check(RGetInfo(h, &id, nullptr, nullptr) == mgNoErr);
      if (type == kx::FourCC("STR#")) {
        uint8 s[256];
        for (int32 i = 0; i <= 3; ++i) Check(Known(RGetIndString(rfn, s, id, i)));
      }
    }
  }
  Check(RCloseFile(rfn) == mgNoErr);
  kx::ClearRaisedFailures();
  return 0;
}
