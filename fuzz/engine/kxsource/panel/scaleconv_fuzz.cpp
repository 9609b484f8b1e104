// Legacy scale parts converted into Scale objects over arbitrary old
// records, type maps, mapping data and a colour ramp's stored words: the
// conversion answers 0x80, 0 or 16, reads nothing outside the type map and
// the data space, takes a marker array only from a live handle it found
// itself, and leaves a Scale (or the part as it was) in the owner's list.
//
// Input: the owner (bit 0 of the first byte: a colour ramp), the legacy
// class (bit 1), the old flags (4 bytes), the legacy words (8), the type
// reference (2), the data offset (2), the ramp's three stored words (12),
// a type map's length (2) and bytes, then the data space's bytes.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgtextedit.h"
#include "panelheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr size_t kHead = 1 + 4 + 8 + 2 + 2 + 12 + 2;
constexpr int32 kDataRoom = 2048;

struct Reader {
  const uint8_t *p;
  template <class T>
  T Get() {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool ready = [] {
    TXInitText();
    RegisterPanelMethods();
    InstallPanelWiring();
    return true;
  }();
  (void)ready;
  if (size < kHead) return 0;
  Reader r{data};
  const uint8_t kind = r.Get<uint8_t>();
  const int32 flags = r.Get<int32>();
  uint8_t legacy[8];
  std::memcpy(legacy, r.p, 8);
  r.p += 8;
  const int32 typeRef = r.Get<uint16_t>(), dsOffset = r.Get<uint16_t>();
  int32 words[3];
  std::memcpy(words, r.p, 12);
  r.p += 12;
  const size_t mapLength = std::min<size_t>(r.Get<uint16_t>(), size - kHead);
  const uint8_t *map = r.p;
  const uint8_t *rest = map + mapLength;
  const size_t restLength = size - kHead - mapLength;

  // The data space: its header, then the input's bytes.
  const int32 at = static_cast<int32>((sizeof(DataSpace) + 15) & ~size_t(15));
  std::vector<uint8_t> block(static_cast<size_t>(at + kDataRoom), 0);
  std::memcpy(block.data() + at, rest, std::min<size_t>(restLength, kDataRoom));
  reinterpret_cast<DataSpace *>(block.data())->dsSize = static_cast<int32>(block.size());
  static int32 newAt = 0;
  newAt = at + kDataRoom - static_cast<int32>(sizeof(ScaleData)) - 8;
  PanelInitHooks().dsReallocObject = [](OHeap heap, int32 obj) -> MgErr {
    if (OHeapObjClass(heap, obj) == kClassScale) kx::ObjRec<ScaleRec>(heap, obj)->dsOffset = newAt;
    return mgNoErr;
  };

  {
    panelheap::Panel p;
    UHandle tm = AZNewHandle(static_cast<int32>(mapLength));
    Check(tm != nullptr || mapLength == 0);
    if (tm && mapLength) std::memcpy(*tm, map, mapLength);
    p.Rec()->dsTM = tm;
    p.Rec()->kxVers = 0x3000000;
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p.heap, 0);
    int32 dco = 0;
    const bool ramp = kind & 1;
    const int32 owner = p.Control(ramp ? kClassColorRamp : kClassNumeric, Rect{0, 0, 100, 60}, &dco);
    if (ramp) {
      std::memcpy(kx::ObjRec<ColorRampRec>(p.heap, owner)->spare, words, 12);
      auto *c = kx::ObjRec<FrontPanelDataControllerRec>(p.heap, dco);
      c->dsOffset = dsOffset;
      c->tdOffset = typeRef;
      p.RectPart(owner, kPartColorStrip, Rect{5, 40, 95, 50});
    }
    const int32 old = p.Label(Rect{5, 5, 17, 40}, "0", (kind & 2) ? kClassRotationalScale : kClassLinearScale, flags);
    p.Part(owner, old, kPartScale);
    auto *rec = kx::ObjRec<ScalePartRec>(p.heap, old);
    rec->dsOffset = dsOffset;
    rec->typeRef = typeRef;
    std::memcpy(&rec->unread[0], legacy, 8);

    const int32 reply = ConvertOldScale(p.heap, owner, kPartScale, 0, 30, nullptr);
    Check(reply == 0x80 || reply == 0 || reply == 16);
    const int32 now = ObjFindPart(p.heap, owner, kPartScale, 0);
    Check(now != 0);
    if (reply == 0x80) {
      Check(OHeapObjClass(p.heap, now) == kClassScale);
      const ScaleData *d = ScaleDataOf(p.heap, now);
      Check(d != nullptr);
      // A marker array only from a handle the conversion found live.
      Check(!d->List || ramp);
      const_cast<ScaleData *>(d)->List = nullptr;
    }
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    p.Rec()->dsTM = nullptr;
    if (tm) AZDisposeHandle(tm);
  }
  PanelInitHooks().dsReallocObject = nullptr;
  kx::ClearRaisedFailures();
  return 0;
}
