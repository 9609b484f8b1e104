// The VI server's TCP message readers over arbitrary data: the first byte
// picks the reader (parameter vectors of every code, on the server's side
// and against a client's own request; open requests and replies; call
// parameters and results), the rest is the message's data. Nothing may be
// read past the data, a reader that fails keeps nothing, and what one
// takes is freed without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxdata.h"
#include "kxserver.h"
#include "kxtcpmsg.h"
#include "mgerrors.h"
#include "mgmemory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > 65536) return 0;
  const int32 which = bytes[0];
  // The data alone in a block of its own size, so a read past it is caught.
  std::vector<uInt8> data(bytes + 1, bytes + size);
  const int32 length = int32(data.size());
  const uInt8 *p = data.empty() ? nullptr : data.data();
  if (which < 20) {
    SrvParamVector v;
    const MgErr err = SrvReadParamVector(which, p, length, &v, nullptr);
    if (err && !v.items.empty()) std::abort();
    SrvFreeParamVector(&v);
  } else if (which < 24) {
    // A client's own request of two properties (a string and a u32), and a
    // reply read against it.
    LStrHandle name = nullptr;
    uInt32 wrap = 7;
    SrvParamVector own;
    own.items = {{1, 9, &wrap}, {0, 1, &name}};
    SrvParamVector answered;
    const MgErr err = SrvReadParamVector(which < 22 ? kSrvAppPropertyReply : kSrvVIPropertyReply, p, length,
                                         &answered, &own);
    if (err && !answered.items.empty()) std::abort();
    if (name) DSDisposeHandle(reinterpret_cast<UHandle>(name));
  } else if (which < 28) {
    SrvOpenRequest r;
    if (SrvReadOpenRequest(p, length, &r) == mgNoErr && (r.options & ~3)) std::abort();
    SrvFreeOpenRequest(&r);
    int32 ref = 0;
    Bool32 reentrant = 0;
    SrvReadOpenReply(p, length, &ref, &reentrant);
  } else {
    int32 ref = 0;
    std::vector<SrvCallParam> params;
    const MgErr err = which & 1 ? SrvReadCallParams(p, length, &ref, &params) : SrvReadCallResults(p, length, &params);
    // Each value read as a server reads it: into a place of its callee's
    // own parameter type (here a few kinds a VI's pane may hold), which the
    // peer's descriptor must match.
    static const std::vector<std::vector<uInt8>> kCallee = {
        {4, 0, 0x03, 0},                                   // i32
        {8, 0, 0x30, 0, 0xFF, 0xFF, 0xFF, 0xFF},           // string
        {14, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0x0A, 0},  // [f64]
    };
    if (!err)
      for (const SrvCallParam &c : params) {
        if (c.valueOffset < 0 || c.valueLength < 0 || c.valueOffset + c.valueLength > length) std::abort();
        if (c.readType.empty()) continue;
        for (const std::vector<uInt8> &want : kCallee) {
          uInt8 place[16] = {};
          if (SrvUnflattenCallParam(p, c, want.data(), place) == mgNoErr)
            DeflateSubData(want.data(), place, place + DataSize(want.data()));
        }
      }
  }
  return 0;
}
