// Datalog files as they come from disk: the head, the record type, the
// index blocks and the records. The input is written to a file, opened as a
// datalog of whatever record type it holds, walked record by record and in
// one read of many, positioned, appended to (one more record of the type)
// and, for version 2, converted. Every step must end in a result code,
// never a crash, a hang or a leak; the record count the head gives must
// grow by one with the append.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datawalk.h"
#include "enginefuzz.h"
#include "hostpath.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgpath.h"
#include "../../../fuzztemp.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "datalog_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// The bytes the default data of a type takes in handles and inline,
// stopping once past `budget`. A record type from a file may describe
// hundreds of megabytes of default data (fixed strings and arrays of them);
// a real log may hold such records, so the engine takes them as they are
// and answers a failed allocation with memory full, but the target only
// inflates what fits its budget, as every target bounds its work.
int64_t DefaultDataBytes(ConstTDPtr td, int64_t budget, int depth = 0) {
  using namespace kxdata;
  if (depth > kTDMaxDepth) return budget + 1;
  td = Strip(td);
  switch (TDCode(td)) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37: {
      const int32 w = Bound(td);
      return 4 + (IsVarWord(w) ? 0 : WordSize(w));
    }
    case kTDHandle:
    case kTDPath:
      return 16;
    case kTDArray: {
      const int32 count = FullCount(td);
      if (count == -2) return budget + 1;
      const int64_t n = count < 0 ? 0 : count;
      ConstTDPtr e = TDArrayElem(td);
      int64_t total = 4 * Dims(td) + n * DataSize(e);
      if (n > 0 && total <= budget && DataShape(e) != 0) total += n * DefaultDataBytes(e, budget, depth + 1);
      return total;
    }
    case kTDCluster: {
      int64_t total = DataSize(td);
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td) && total <= budget; ++i, e = NextElem(e))
        total += DefaultDataBytes(e, budget, depth + 1);
      return total;
    }
    case kTDUnion:
      return TDCount(td) > 0 ? DataSize(td) + DefaultDataBytes(FirstElem(td), budget, depth + 1) : 0;
    default:
      return DataSize(td);
  }
}

constexpr int64_t kDefaultDataBudget = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Path path = [] {
    StartEngineForFuzzing();
    Check(InitFileManager() == 0);
    const std::string host = std::string(kxfuzz::TempFolder()) + "/in.log";
    std::string text;
    Check(kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok);
    Path p = nullptr;
    Check(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &p) == 0);
    return p;
  }();
  const std::string host = std::string(kxfuzz::TempFolder()) + "/in.log";
  if (size > (1 << 20)) return 0;
  {
    FILE *f = std::fopen(host.c_str(), "wb");
    Check(f != nullptr);
    if (size) Check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
  }
  Check(!DatalogGetTypeID(nullptr, path, nullptr) || size >= 18);  // a head and a type length
  LVRefNum r = 0;
  MgErr err = OpenDatalogFile(path, nullptr, openReadWrite, &r);
  if (err != mgNoErr && err != kDatalogOldVersion) {
    Check(r == 0);
    return 0;
  }
  Check(r != 0);
  // The record type as the reader made it of the file's bytes.
  std::vector<uInt8> td;
  Check(DatalogRecordType(r, &td) == mgNoErr && !td.empty());
  ConstTDPtr rec = td.data();
  if (err == kDatalogOldVersion) {
    err = DatalogConvertV2(r, openReadWrite, denyNeither);
    if (err) {
      FPCloseRefnum(r);
      return 0;
    }
  }
  int32 n = 0, pos = 0, got = 0;
  if (FPDatalogEOF(r, &n) == mgNoErr) {
    const int32 esize = DataSize(rec);
    const int32 many = n < 64 ? n : 64;
    const int64_t each = DefaultDataBytes(rec, kDefaultDataBudget);
    if (esize > 0 && esize <= 4096 && each * (many + 2) <= kDefaultDataBudget) {
      std::vector<uInt8> datums(size_t(esize) * (many + 1));
      for (int32 i = 0; i <= many; ++i) InflateDefData(rec, datums.data() + size_t(i) * esize);
      FPDatalogReadMany(r, 0, 0, many, rec, datums.data(), &got, &pos);
      Check(got <= many);
      for (int32 k : {0, n / 2, n - 1, n}) FPDatalogRead(r, 0, k, rec, datums.data() + size_t(many) * esize, &pos);
      for (int32 i = 0; i <= many; ++i) {
        uInt8 *d = datums.data() + size_t(i) * esize;
        DeflateData(rec, d, d + esize);
      }
      for (int32 mode : {0, 1, 2}) FPDatalogSeek(r, mode, -1, &pos);
      // One more record: the count grows by one or the append fails.
      std::vector<uInt8> one(esize);
      InflateDefData(rec, one.data());
      int32 after = 0;
      if (FPDatalogAppend(r, rec, one.data(), &after) == mgNoErr) Check(after == n + 1);
      DeflateData(rec, one.data(), one.data() + esize);
    }
  }
  FPCloseRefnum(r);
  // Asked once nothing holds the file for writing (a deny-write open fails
  // while a writer has it): the file is a log of its own record type.
  Check(DatalogIsOfType(path, rec));
  return 0;
}
