// Byte-stream files as they come from disk, read through the file
// routines: lines (with and without a limit), counted bytes with and
// without end-of-line conversion, typed reads of a count of elements (fixed
// and variable flat sizes, one and two dimensions, all the rest) and one
// flattened value. The first two bytes choose the element type and a count;
// the rest is the file. Every read must end in a result code, never a crash,
// a hang or a leak; lines read one after another must give back the file.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datawalk.h"
#include "enginefuzz.h"
#include "hostpath.h"
#include "kxdata.h"
#include "kxfileio.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "../../../fuzztemp.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fileio_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

using Bytes = std::vector<uInt8>;
Bytes Num(int32 code) { return {4, 0, uInt8(code), 0}; }
Bytes Str() { return {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF}; }
Bytes Fix(Bytes b) {
  b[0] = uInt8(b.size());
  b[1] = uInt8(b.size() >> 8);
  return b;
}
Bytes Arr(int32 dims, const Bytes &e) {
  Bytes b = {0, 0, kTDArray, 0, uInt8(dims), 0};
  for (int32 i = 0; i < dims; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  b.insert(b.end(), e.begin(), e.end());
  return Fix(b);
}
Bytes Clu(const std::vector<Bytes> &es) {
  Bytes b = {0, 0, kTDCluster, 0, uInt8(es.size()), 0};
  for (const Bytes &e : es) b.insert(b.end(), e.begin(), e.end());
  return Fix(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Path path = [] {
    StartEngineForFuzzing();
    Check(InitFileManager() == 0);
    const std::string host = std::string(kxfuzz::TempFolder()) + "/in.bin";
    std::string text;
    Check(kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok);
    Path p = nullptr;
    Check(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &p) == 0);
    return p;
  }();
  if (size < 2 || size > (1 << 16)) return 0;
  const uInt8 choice = data[0];
  const int32 count = int8(data[1]);
  const std::string host = std::string(kxfuzz::TempFolder()) + "/in.bin";
  {
    FILE *f = std::fopen(host.c_str(), "wb");
    Check(f != nullptr);
    if (size > 2) Check(std::fwrite(data + 2, 1, size - 2, f) == size - 2);
    std::fclose(f);
  }
  const std::string file(reinterpret_cast<const char *>(data + 2), size - 2);
  LVRefNum r = 0;
  Check(RTFPOpen(path, openReadOnly, denyNeither, nullptr, nullptr, &r, 0) == mgNoErr);
  const Bytes i32 = Num(kTDI32), str = Str();
  int32 pos = 0;

  // Lines, one after another, give back the file (with a limit as well).
  for (int32 limit : {0, 1 + (count & 31)}) {
    Check(FPSeek(r, nullptr, nullptr, 0, 0, &pos) == mgNoErr);
    std::string all;
    for (int32 n = 0; n <= int32(file.size()) + 1; ++n) {
      LStrHandle s = nullptr;
      int32 c = limit;
      const MgErr err = FPRead(r, nullptr, 2, 0, nullptr, 0, &c, 1, &pos, &s, str.data(), i32.data(), 0);
      Check(err == mgNoErr || err == fEOF);
      const int32 got = s ? (*s)->cnt : 0;
      if (s) all.append(reinterpret_cast<const char *>((*s)->str), size_t(got));
      if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
      Check(limit == 0 || got <= limit);
      Check(pos == int32(all.size()));
      if (err == fEOF || got == 0) break;
    }
    Check(all == file);
  }

  // Counted bytes, with end-of-line conversion when the choice says so.
  Check(FPSeek(r, nullptr, nullptr, 0, 0, &pos) == mgNoErr);
  {
    LStrHandle s = nullptr;
    int32 c = count < 0 ? -count : count;
    const MgErr err = FPRead(r, nullptr, 0, choice & 7, nullptr, choice & 1, &c, 0, &pos, &s, str.data(),
                             i32.data(), 0);
    Check(err == mgNoErr || err == fEOF || err == fIOErr || err == mgArgErr);
    if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }

  // Typed reads of a count of elements of one of several types.
  const Bytes elems[] = {Num(kTDI16), Num(kTDF64), str, Clu({i32, str}), Num(kTDBool), Arr(1, Num(kTDU8))};
  const Bytes &elem = elems[(choice >> 3) % 6];
  const bool twoDims = choice & 0x80;
  const bool oldForm = choice & 0x40;
  const Bytes arr = Arr(twoDims ? 2 : 1, elem);
  const Bytes countTD = twoDims ? Clu({i32, i32}) : i32;
  const int32 counts[2] = {count, (count & 3) + 1};
  Check(FPSeek(r, nullptr, nullptr, 0, 0, &pos) == mgNoErr);
  {
    UHandle h = nullptr;
    const MgErr err = FPRead(r, nullptr, 0, 0, elem.data(), 0, counts, 0, &pos, &h, arr.data(), countTD.data(),
                             oldForm);
    Check(err == mgNoErr || err == fEOF || err == mFullErr || err == fIOErr || err == mgArgErr);
    DeflateData(arr.data(), &h, &h + 1);
  }
  // One flattened value of the element type.
  Check(FPSeek(r, nullptr, nullptr, 0, 0, &pos) == mgNoErr);
  {
    std::vector<uInt8> d(size_t(DataSize(elem.data())) + 8, 0);
    InflateDefData(elem.data(), d.data());
    FPRead(r, nullptr, 0, 0, elem.data(), 0, nullptr, 0, &pos, d.data(), elem.data(), nullptr, oldForm);
    DeflateData(elem.data(), d.data(), d.data() + DataSize(elem.data()));
  }
  Check(RTFPClose(r) == mgNoErr);
  return 0;
}
