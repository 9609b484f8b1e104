// Compiled GPIB and VISA nodes fed with arbitrary inputs in the started
// engine, against the GPIB driver and the VISA library of our own (found on
// the library path): three VIs compiled once, run once per input.
//
// The input's first byte picks the VI; the rest is split at zero bytes
// into fields:
//   0 GPIB write then read: write address, data, read address, count
//   1 VISA open, write, read, close: resource, data, count
//   2 VISA map, poke 32, peek 8 and 32 of the register-based device: map
//     size, poke offset, value, peek offset
// Numbers are read from their field's first four bytes (little-endian);
// counts are held below 64 KiB so that a run stays small.
//
// The run never crashes and never writes past the outputs' handles; every
// failure ends in the node's error cluster or stops the VI with its error.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxappinit.h"
#include "kxarrays.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxprim.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "startedapp.h"
#include "wevent.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

constexpr const char *kErr = "{b,i32,s}";

struct VIs {
  VIMaker gpib{"GPIB IO.vi"}, visa{"VISA IO.vi"}, memory{"VISA Memory.vi"};
  VIs() {
    {
      VIMaker &m = gpib;
      const int32 waddr = m.Control("s", "write address", false, {40, 40});
      const int32 data = m.Control("s", "data", false, {40, 80});
      const int32 raddr = m.Control("s", "read address", false, {40, 120});
      const int32 count = m.Control("i32", "count", false, {40, 160});
      const int32 out = m.Control("s", "read", true, {300, 40});
      const int32 err = m.Control(kErr, "error out", true, {300, 120});
      const int32 write = m.Prim("GWRT"), read = m.Prim("GRD ");
      m.Wire(waddr, {m.Term(write, 1)});
      m.Wire(data, {m.Term(write, 2)});
      m.Wire(m.Term(write, 0), {m.Term(read, 7)});
      m.Wire(raddr, {m.Term(read, 2)});
      m.Wire(count, {m.Term(read, 4)});
      m.Wire(m.Term(read, 0), {out});
      m.Wire(m.Term(read, 6), {err});
      Check(m.Compile() == 0);
    }
    {
      VIMaker &m = visa;
      const int32 res = m.Control("s", "resource", false, {40, 40});
      const int32 data = m.Control("s", "data", false, {40, 80});
      const int32 count = m.Control("i32", "count", false, {40, 120});
      const int32 buffer = m.Control("s", "buffer", true, {300, 40});
      const int32 err = m.Control(kErr, "error out", true, {300, 120});
      const int32 open = m.Prim("VOPN"), write = m.Prim("VWRT"), read = m.Prim("VRD "), close = m.Prim("VCLS");
      m.Wire(res, {m.Term(open, 2)});
      m.Wire(m.Term(open, 0), {m.Term(write, 3)});
      m.Wire(m.Term(open, 1), {m.Term(write, 5)});
      m.Wire(data, {m.Term(write, 4)});
      m.Wire(m.Term(write, 0), {m.Term(read, 4)});
      m.Wire(m.Term(write, 2), {m.Term(read, 6)});
      m.Wire(count, {m.Term(read, 5)});
      m.Wire(m.Term(read, 1), {buffer});
      m.Wire(m.Term(read, 0), {m.Term(close, 1)});
      m.Wire(m.Term(read, 3), {m.Term(close, 2)});
      m.Wire(m.Term(close, 0), {err});
      Check(m.Compile() == 0);
    }
    {
      VIMaker &m = memory;
      const int32 res = m.Control("s", "resource", false, {40, 40});
      const int32 size = m.Control("i32", "size", false, {40, 80});
      const int32 pokeAt = m.Control("i32", "poke offset", false, {40, 120});
      const int32 value = m.Control("i32", "value", false, {40, 160});
      const int32 peekAt = m.Control("i32", "peek offset", false, {40, 200});
      const int32 got8 = m.Control("i32", "peek 8", true, {300, 40});
      const int32 got32 = m.Control("i32", "peek 32", true, {300, 80});
      const int32 err = m.Control(kErr, "error out", true, {300, 120});
      const int32 open = m.Prim("VOPN"), map = m.Prim("VMAP"), poke = m.Prim("VOK3"), peek8 = m.Prim("VEK8"),
                  peek32 = m.Prim("VEK3"), close = m.Prim("VCLS");
      m.Wire(res, {m.Term(open, 2)});
      m.Wire(m.Term(open, 0), {m.Term(map, 3)});
      m.Wire(m.Term(open, 1), {m.Term(map, 7)});
      m.Wire(size, {m.Term(map, 6)});
      m.Wire(m.Term(map, 0), {m.Term(poke, 2)});
      m.Wire(m.Term(map, 2), {m.Term(poke, 3)});
      m.Wire(pokeAt, {m.Term(poke, 4)});
      m.Wire(value, {m.Term(poke, 5)});
      m.Wire(m.Term(poke, 0), {m.Term(peek8, 3)});
      m.Wire(m.Term(poke, 1), {m.Term(peek8, 4)});
      m.Wire(peekAt, {m.Term(peek8, 5), m.Term(peek32, 5)});
      m.Wire(m.Term(peek8, 2), {got8});
      m.Wire(m.Term(peek8, 0), {m.Term(peek32, 3)});
      m.Wire(m.Term(peek8, 1), {m.Term(peek32, 4)});
      m.Wire(m.Term(peek32, 2), {got32});
      m.Wire(m.Term(peek32, 0), {m.Term(close, 1)});
      m.Wire(m.Term(peek32, 1), {m.Term(close, 2)});
      m.Wire(m.Term(close, 0), {err});
      Check(m.Compile() == 0);
    }
  }
};

VIs &Made() {
  static VIs *v = [] {
    Check(StartAppForFuzzing());
    return new VIs;
  }();
  return *v;
}

void SetText(VIMaker &m, int32 k, const std::string &v) {
  LStrHandle text = nullptr;
  Check(NumericArrayResize(kTDU8, 1, reinterpret_cast<UHandle *>(&text), int32(v.size())) == 0);
  if (!v.empty()) std::memcpy((*text)->str, v.data(), v.size());
  (*text)->cnt = int32(v.size());
  FPWriteControlValue(m.Panel(), m.Controller(k), &text);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

void SetI32(VIMaker &m, int32 k, int32 v) { FPWriteControlValue(m.Panel(), m.Controller(k), &v); }

int32 Number(const std::string &field) {
  uint32_t v = 0;
  std::memcpy(&v, field.data(), field.size() < 4 ? field.size() : 4);
  return int32(v);
}

int32 Count(const std::string &field) { return Number(field) & 0xFFFF; }

void RunToIdle(InstrHandle vi) {
  if (DoRunCommand(vi, 0) != 0) return;
  for (int32 turns = 0; turns < 2000 && VIExecState(vi) != uInt32(viIdle); ++turns) {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  if (VIExecState(vi) != uInt32(viIdle)) {
    AbortVI(reinterpret_cast<UHandle>(vi));
    for (int32 turns = 0; turns < 200 && VIExecState(vi) != uInt32(viIdle); ++turns) WBackgroundSlice(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  VIs &v = Made();
  if (size < 1) return 0;
  std::vector<std::string> f(5);
  size_t k = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0 && k + 1 < f.size()) {
      ++k;
      continue;
    }
    f[k].push_back(char(data[i]));
  }
  switch (data[0] % 3) {
    case 0:
      SetText(v.gpib, 0, f[0]);
      SetText(v.gpib, 1, f[1]);
      SetText(v.gpib, 2, f[2]);
      SetI32(v.gpib, 3, Count(f[3]));
      RunToIdle(v.gpib.vi());
      break;
    case 1:
      SetText(v.visa, 0, f[0]);
      SetText(v.visa, 1, f[1]);
      SetI32(v.visa, 2, Count(f[2]));
      RunToIdle(v.visa.vi());
      break;
    default:
      SetText(v.memory, 0, "VXI0::1::INSTR");
      SetI32(v.memory, 1, Number(f[0]));
      SetI32(v.memory, 2, Number(f[1]));
      SetI32(v.memory, 3, Number(f[2]));
      SetI32(v.memory, 4, Number(f[3]));
      RunToIdle(v.memory.vi());
      break;
  }
  kx::ClearRaisedFailures();
  return 0;
}
