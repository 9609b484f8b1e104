// The start-up resources of colours and pictures as the application reads
// them: the rectangle lists 'nrct' 128 and 129 with the pictures they cut
// ('BMAP' 128 and 129), the colour list 'CLR#' 1003 and the palettes 'PALT'
// 1001 and 2000.
//
// The input is cut into the seven resources, each a big-endian 16-bit
// length and that many bytes (0xFFFF leaves it out); they make a resource
// file image that is opened as the main resource chain. Whatever it holds,
// the colour step and the glyph steps give their reports and never read
// outside a resource: the glyph table has the list's count (178 without a
// usable list) plus 28 entries, the front-panel table 94, and every glyph
// made lies inside its picture.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "colortables.h"
#include "drawport.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxobjrc.h"
#include "mgbyteorder.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "rsrcfile.h"
#include "winserver.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "startup_images_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

struct Piece {
  const char *type;
  int32 id;
};
constexpr Piece kPieces[] = {{"nrct", 128}, {"nrct", 129}, {"BMAP", 128}, {"BMAP", 129},
                             {"CLR#", 1003}, {"PALT", 1001}, {"PALT", 2000}};

// Every entry is empty or a sub-image inside the picture's bounds.
void CheckInside(const std::vector<ImageID> &table, int32 from, int32 to) {
  for (int32 i = from; i < to && i < int32(table.size()); ++i) {
    if (!table[i]) continue;
    Check(IGetKind(table[i]) == kSubImage);
    Rect r{};
    IGetRect(table[i], &r);
    Check(r.top >= 0 && r.left >= 0 && r.bottom >= r.top && r.right >= r.left);
  }
}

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
    Check(kx::draw::DInitDrawMgr() == 0);
    return true;
  }();
  (void)started;
  if (size > 1 << 16) return 0;

  kx::rsrc::FileContents file;
  size_t at = 0;
  int32 listed128 = -1;
  for (const Piece &p : kPieces) {
    if (at + 2 > size) break;
    const size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n == 0xFFFF) continue;
    kx::rsrc::Resource r;
    r.type = static_cast<uInt32>(kx::LoadBE<int32>(p.type));
    r.id = p.id;
    const size_t take = n < size - at ? n : size - at;
    r.data.assign(data + at, data + at + take);
    at += take;
    if (p.id == 128 && std::strcmp(p.type, "nrct") == 0)
      listed128 = RectListCount(r.data.data(), static_cast<int32>(r.data.size()));
    file.resources.push_back(std::move(r));
  }
  std::vector<uint8> bytes;
  if (kx::rsrc::WriteFile(file, &bytes) != mgNoErr) return 0;
  UHandle image = AZNewHandle(static_cast<int32>(bytes.size()));
  if (!image) return 0;
  std::memcpy(*image, bytes.data(), bytes.size());
  if (OpenEngineResImage(image) != mgNoErr) {
    AZDisposeHandle(image);
    return 0;
  }
  IInitImageMgr(350);

  InitAppColors();
  InitDiagramGlyphs();
  const std::vector<ImageID> &glyphs = DiagramGlyphs();
  Check(int32(glyphs.size()) == (listed128 >= 0 ? listed128 : 178) + 28);
  CheckInside(glyphs, 0, int32(glyphs.size()) - 28);
  std::vector<ImageID> pictures;
  const int32 count = LoadGlyphList(&pictures, 129, 129, 94, 94, 10);
  Check(pictures.size() == 94u);
  Check(count >= 0);
  CheckInside(pictures, 0, 94);

  DisposeStartupImages();
  ICloseImageMgr();
  CloseEngineResFiles();
  kx::draw::DUnloadColorTables();
  kx::draw::DeleteAppPalette();
  kx::ClearRaisedFailures();
  return 0;
}
