// The colour tables of the main resource file as the drawing manager loads
// them ('PALT', 'CLR#', '4BCT', '8BCT', '4BIT', '8BIT').
//
// The input is cut into the nine tables, each a big-endian 16-bit length and
// that many bytes (a length of 0xFFFF leaves the table out); they go into a
// resource file image that the loader reads. Whatever it accepts, every
// lookup over every index and a spread of colours must stay inside the
// tables and give indexes of the documented ranges.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "colortables.h"
#include "failurelog.h"
#include "mgbyteorder.h"
#include "mgcolor.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "rsrcfile.h"
#include "winserver.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "colortables_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

struct Table {
  const char *type;
  int32 id;
};
constexpr Table kTables[] = {{"PALT", 1001}, {"PALT", 2000}, {"CLR#", 1003}, {"4BCT", 401}, {"8BCT", 800},
                             {"4BIT", 401},  {"8BIT", 800},  {"4BIT", 410},  {"8BIT", 810}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    kxplat::ResetWindowServer();
    return true;
  }();
  (void)started;
  if (size > 1 << 16) return 0;

  kx::rsrc::FileContents file;
  size_t at = 0;
  for (const Table &t : kTables) {
    if (at + 2 > size) break;
    const size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n == 0xFFFF) continue;
    kx::rsrc::Resource r;
    r.type = static_cast<uInt32>(kx::LoadBE<int32>(t.type));
    r.id = t.id;
    const size_t take = n < size - at ? n : size - at;
    r.data.assign(data + at, data + at + take);
    at += take;
    file.resources.push_back(std::move(r));
  }
  std::vector<uint8> bytes;
  if (kx::rsrc::WriteFile(file, &bytes) != mgNoErr) return 0;
  UHandle image = AZNewHandle(static_cast<int32>(bytes.size()));
  if (!image) return 0;
  std::memcpy(*image, bytes.data(), bytes.size());
  ResFileRefNum rfn = 0;
  if (ROpenImage(image, &rfn, nullptr, nullptr) != mgNoErr) {
    AZDisposeHandle(image);
    return 0;
  }
  kx::draw::DLoadColorTables(rfn);
  Check(RCloseFile(rfn) == mgNoErr);

  for (int32 depth : {1, 4, 8, 32}) {
    for (int32 i = -2; i < 300; ++i) {
      (void)DIndexToColor(i, depth);
      (void)MIndexToDColor(i, depth);
      const int32 app = MIndexToIndex(i, depth);
      Check(app >= 0 && app <= 255);
    }
    for (uInt32 c = 0; c <= 0xFFFFFF; c += 0x0F0F0F / 3 + 1) {
      const int32 index = DColorToIndex(static_cast<DColor>(c), depth, nullptr);
      Check(index >= 0 && index <= 220);
      const int32 standard = DColorToMIndex(static_cast<DColor>(c), depth);
      Check(standard >= 0 && standard <= 255);
      (void)kx::draw::DColorToDevice(static_cast<DColor>(c));
    }
  }
  kx::draw::DUnloadColorTables();
  kx::draw::DeleteAppPalette();
  kx::ClearRaisedFailures();
  return 0;
}
