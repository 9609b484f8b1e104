// Values of controls kept in a test buffer: every front-panel controller's
// datum lies at one offset of it, without a compiled VI.
#pragma once

#include <cstring>

#include "kxneighbours.h"

namespace ctldata {

constexpr int32 kAt = 16;
alignas(8) inline uInt8 gData[64];

class Hooks {
 public:
  Hooks() {
    keep_ = ObjDataHooks().currentDataSpace;
    keepTransfer_ = ObjDataHooks().dcoTransfer;
    ObjDataHooks().currentDataSpace = [](OHeap) -> UPtr { return gData; };
    ObjDataHooks().dcoTransfer = [](OHeap, int32, const uInt8 *) { return kAt; };
    std::memset(gData, 0, sizeof gData);
  }
  ~Hooks() {
    ObjDataHooks().currentDataSpace = keep_;
    ObjDataHooks().dcoTransfer = keepTransfer_;
  }
  Hooks(const Hooks &) = delete;
  Hooks &operator=(const Hooks &) = delete;

 private:
  UPtr (*keep_)(OHeap) = nullptr;
  int32 (*keepTransfer_)(OHeap, int32, const uInt8 *) = nullptr;
};

}  // namespace ctldata
