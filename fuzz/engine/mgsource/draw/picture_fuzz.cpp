// Stored pictures ('DSIM', the current and the older head) from outside:
// a head that does not hold its records is refused, allocating nothing; a
// picture that loads plays into a pixmap at its own size and scaled, and
// stores back to the same bytes of records. Damaged records only end the
// playing.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "../textedit/fontfuzz.h"
#include "../window/portwindow_fuzz.h"
#include "drawport.h"
#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "picture.h"

using namespace kx::draw;

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "picture_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

constexpr int kSide = 64;

// The port: a 64 x 64 pixmap opened inside a shown document window, as the
// engine draws into images (the colour tables of the main resource file
// loaded), and the text drawing installed for text records.
void StartPort() {
  StartFontsForFuzzing();
  portwindow::Start(kSide, KX_MAIN_RSC);
  TXInstallTextDrawing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    StartPort();
    return true;
  }();
  (void)started;
  if (size > 1 << 16) return 0;
  KXPicture pict;
  const MgErr err = PictFromDSIM(data, static_cast<int32>(size), &pict);
  Check(err == mgNoErr || err == mCorruptErr || err == mFullErr);
  Check((err == mgNoErr) == (pict.stream != nullptr));
  if (pict.stream) {
    const Rect whole{0, 0, kSide, kSide}, scaled{5, 7, 40, 23};
    PictDraw(pict, &whole);
    PictDraw(pict, &scaled);
    // The records store back as they were read, less the records of live
    // objects; what is stored reads back and stores the same again.
    UHandle stored = nullptr, storedAgain = nullptr;
    Check(PictToDSIM(pict, &stored) == mgNoErr);
    Check(AZGetHandleSize(stored) <= AZGetHandleSize(pict.stream) + 12);
    KXPicture again;
    Check(PictFromDSIM(reinterpret_cast<const uInt8 *>(*stored), AZGetHandleSize(stored), &again) == mgNoErr);
    Check(PictToDSIM(again, &storedAgain) == mgNoErr);
    Check(AZGetHandleSize(storedAgain) == AZGetHandleSize(stored));
    Check(std::memcmp(*storedAgain, *stored, AZGetHandleSize(stored)) == 0);
    PictDispose(&again);
    AZDisposeHandle(stored);
    AZDisposeHandle(storedAgain);
    PictDispose(&pict);
  }
  Check(gPort.procs == &gHostProcs && gPort.clipRect.right == kSide && gPort.clipRect.bottom == kSide);
  kx::ClearRaisedFailures();
  return 0;
}
