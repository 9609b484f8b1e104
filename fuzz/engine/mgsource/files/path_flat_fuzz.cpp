// Flattened paths from outside (VI files, resources, flattened data, the
// network) through both readers: the tagged 'PTH0' form and the older form.
//
// A read either fails (answers more than the bytes given and leaves the
// destination as it was) or gives a path of its exact size whose flattened
// form is exactly the bytes read ('PTH0') or reads back to the same path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void ReadInto(const uint8_t *data, int32 size, bool preset) {
  Path p = preset ? FEmptyPath(nullptr) : nullptr;
  Path before = p;
  int32 used = FUnFlattenPathMax(data, &p, size);
  if (used > size) {
    Check(p == before);
    if (p) Check(FIsEmptyPath(p));
  } else if (p) {
    Check(FIsAPathOrNotAPath(p));
    Check(AZGetHandleSize(reinterpret_cast<UHandle>(p)) == FPathSize(p));
    int32 flatSize = FFlattenPath(p, nullptr);
    std::string flat(flatSize, '\0');
    FFlattenPath(p, reinterpret_cast<UPtr>(flat.data()));
    if (size >= 4 && memcmp(data, "PTH0", 4) == 0) {
      Check(flatSize == used && memcmp(flat.data(), data, used) == 0);
    } else {
      Path again = nullptr;
      Check(FUnFlattenPathMax(reinterpret_cast<const uint8 *>(flat.data()), &again, flatSize) == flatSize);
      Check(FPathCmp(p, again) == 0);
      FDisposePath(again);
    }
  } else {
    Check(!preset);
  }
  if (p) FDisposePath(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == mgNoErr;
  }();
  Check(started);
  if (size > 1 << 20) return 0;
  ReadInto(data, int32(size), false);
  ReadInto(data, int32(size), true);
  kx::ClearRaisedFailures();
  return 0;
}
