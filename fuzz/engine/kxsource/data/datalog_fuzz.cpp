// Datalog files as they come from disk: the head, the record type, the
// index blocks and the records. The input is written to a file, opened as a
// datalog of whatever record type it holds, walked record by record and in
// one read of many, positioned, appended to (one more record of the type)
// and, for version 2, converted. Every step must end in a result code,
// never a crash, a hang or a leak; the record count the head gives must
// grow by one with the append, and for records of one size every record
// read before the append reads the same after it, and the new one as it
// was written.
//
// The same input is then played as the life of a log whose writers crash:
// each byte appends a record or leaves a torn tail (the bytes a writer
// killed between its records and its head leaves); at the end every record
// reads back as it was written.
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
#include "kxdatatype.h"
#include "mgmemory.h"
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

using Bytes = std::vector<uInt8>;

Bytes Td(std::initializer_list<uInt8> head, const std::vector<Bytes> &elems = {}) {
  Bytes b(head);
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// A log of records (an int32 and a double) or of strings played from the
// input: a byte below 200 appends the next record, the others leave a torn
// tail of 1 to 40 bytes at the end of the file. Every record then reads
// back as written.
void PlayCrashingWriters(Path path, const std::string &host, const uint8_t *data, size_t size) {
  if (size == 0) return;
  const bool fixed = data[0] & 1;
  Bytes rec = fixed ? Td({0, 0, kTDCluster, 0, 2, 0}, {Td({0, 0, kTDI32, 0}), Td({0, 0, kTDF64, 0})})
                    : Td({0, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  UHandle typeH = DSNewHandle(int32(rec.size()));
  Check(typeH != nullptr);
  std::memcpy(*typeH, rec.data(), rec.size());
  std::remove(host.c_str());
  LVRefNum r = 0;
  Check(CreateDatalogFile(path, 0666, typeH, 0, &r, 0) == mgNoErr);
  ConstTDPtr td = rec.data();
  const int32 esize = DataSize(td);
  std::vector<uInt8> d(size_t(esize) + 8);
  InflateDefData(td, d.data());
  const int32 f64At = AlignDatum(Td({0, 0, kTDF64, 0}).data(), 4);
  // Record i's datum, and a datum as the text compared.
  auto fill = [&](int32 i, uint8_t b) {
    if (fixed) {
      const double v = i + b / 256.0;
      std::memcpy(d.data(), &i, 4);
      std::memcpy(d.data() + f64At, &v, 8);
      return;
    }
    LStrHandle s = nullptr;
    std::memcpy(&s, d.data(), sizeof s);
    const std::string t = std::to_string(i) + ":" + std::string(b % 17, char('a' + b % 26));
    Check(DSSetHandleSize(reinterpret_cast<UHandle>(s), int32(4 + t.size())) == mgNoErr);
    (*s)->cnt = int32(t.size());
    std::memcpy((*s)->str, t.data(), t.size());
  };
  auto text = [&]() {
    if (fixed) return std::string(reinterpret_cast<const char *>(d.data()), 4) +
                      std::string(reinterpret_cast<const char *>(d.data() + f64At), 8);
    LStrHandle s = nullptr;
    std::memcpy(&s, d.data(), sizeof s);
    return std::string(reinterpret_cast<const char *>((*s)->str), size_t((*s)->cnt));
  };
  std::vector<std::string> written;
  for (size_t i = 1; i < size && i < 300; ++i) {
    if (data[i] < 200) {
      fill(int32(written.size()), data[i]);
      int32 n = 0;
      Check(FPDatalogAppend(r, td, d.data(), &n) == mgNoErr);
      written.push_back(text());
      Check(n == int32(written.size()));
    } else {
      FILE *f = std::fopen(host.c_str(), "ab");
      Check(f != nullptr);
      const std::string torn(size_t(data[i] - 200) % 40 + 1, char(data[i]));
      Check(std::fwrite(torn.data(), 1, torn.size(), f) == torn.size());
      std::fclose(f);
    }
  }
  int32 n = 0, pos = 0;
  Check(FPDatalogEOF(r, &n) == mgNoErr && n == int32(written.size()));
  for (int32 k = 0; k < n; ++k) {
    Check(FPDatalogRead(r, 0, k, td, d.data(), &pos) == mgNoErr);
    Check(text() == written[size_t(k)]);
  }
  DeflateData(td, d.data(), d.data() + esize);
  FPCloseRefnum(r);
  DSDisposeHandle(typeH);
}

// The input as a datalog file of its own record type: read, positioned
// and appended to.
void UseAsFile(Path path, const uint8_t *data, size_t size) {
  Check(!DatalogGetTypeID(nullptr, path, nullptr) || size >= 18);  // a head and a type length
  LVRefNum r = 0;
  MgErr err = OpenDatalogFile(path, nullptr, openReadWrite, &r);
  if (err != mgNoErr && err != kDatalogOldVersion) {
    Check(r == 0);
    return;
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
      return;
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
      // Records of one size hold no handles: their datums compare as bytes.
      const bool plain = DataShape(rec) == 0;
      std::vector<std::vector<uInt8>> before;
      for (int32 k = 0; plain && k < many; ++k) {
        std::vector<uInt8> b(esize, 0);
        if (FPDatalogRead(r, 0, k, rec, b.data(), &pos) != mgNoErr) b.clear();
        before.push_back(std::move(b));
      }
      // One more record: the count grows by one or the append fails.
      std::vector<uInt8> one(esize);
      InflateDefData(rec, one.data());
      int32 after = 0;
      if (FPDatalogAppend(r, rec, one.data(), &after) == mgNoErr) {
        Check(after == n + 1);
        std::vector<uInt8> b(esize, 0);
        for (int32 k = 0; k < int32(before.size()); ++k) {
          if (before[size_t(k)].empty()) continue;
          std::fill(b.begin(), b.end(), 0);
          Check(FPDatalogRead(r, 0, k, rec, b.data(), &pos) == mgNoErr && b == before[size_t(k)]);
        }
        if (plain) {
          std::fill(b.begin(), b.end(), 0);
          std::vector<uInt8> want(esize, 0);
          std::memcpy(want.data(), one.data(), size_t(esize));
          Check(FPDatalogRead(r, 0, n, rec, b.data(), &pos) == mgNoErr && b == want);
        }
      }
      DeflateData(rec, one.data(), one.data() + esize);
    }
  }
  FPCloseRefnum(r);
  // Asked once nothing holds the file for writing (a deny-write open fails
  // while a writer has it): the file is a log of its own record type.
  Check(DatalogIsOfType(path, rec));
}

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
  UseAsFile(path, data, size);
  PlayCrashingWriters(path, host, data, size);
  return 0;
}
