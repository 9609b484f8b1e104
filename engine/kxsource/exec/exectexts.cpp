// The engine's texts in the main resource file (see kxexectexts.h).
#include "kxexectexts.h"

#include <cstring>

#include "mainchain.h"
#include "mgerrors.h"
#include "mgrsrc.h"

namespace {

// A length-prefixed text as a C string cut to `size`; false when empty.
Bool32 CopyPStr(const uInt8 *p, int32 length, char *out, int32 size) {
  if (size <= 0) return 0;
  const int32 n = length < size - 1 ? length : size - 1;
  std::memcpy(out, p, n > 0 ? size_t(n) : 0);
  out[n > 0 ? n : 0] = 0;
  return n > 0;
}

}  // namespace

Bool32 ExecListString(int32 listId, int32 item, char *out, int32 size) {
  uInt8 text[256];
  if (GetMainResString(listId, item, text) != mgNoErr) {
    if (size > 0) out[0] = 0;
    return 0;
  }
  return CopyPStr(text + 1, text[0], out, size);
}

Bool32 ExecStrResource(int32 id, char *out, int32 size) {
  if (size > 0) out[0] = 0;
  UHandle h = nullptr;
  if (!MainResChain() || RGetString(MainResChain(), id, &h) != mgNoErr || !h) return 0;
  int32 bytes = 0;
  Bool32 got = 0;
  if (RSize(h, &bytes) == mgNoErr && bytes > 0) {
    const uInt8 *p = *h;
    const int32 length = p[0] < bytes - 1 ? p[0] : bytes - 1;
    got = CopyPStr(p + 1, length, out, size);
  }
  RRelease(h);
  return got;
}
