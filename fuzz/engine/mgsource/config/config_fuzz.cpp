// Configuration files from outside (edited by hand, written by other
// programs) through the reader of every value kind and the writer.
//
// The input is the whole file. Every kind is read under the key "k"; a
// value written afterwards must read back, and writing or removing one key
// must leave the value of another key as it was. A batch of reads, which
// looks keys up in one reading of the file, must answer as reads of the
// file for each key do.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "confighooks.h"
#include "failurelog.h"
#include "fuzztemp.h"
#include "hlist.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgsort.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

const uInt8 kKey[] = "\x01k";
const uInt8 kWritten[] = "\x01w";
const uInt8 kOther[] = "\x01o";

std::string FilePath() {
  static const std::string path = std::string(kxfuzz::TempFolder()) + "/kx.ini";
  return path;
}

void Setup() {
  static bool done = [] {
    kx::SetContinueAfterFailure(true);
    Check(InitMemoryZones() == mgNoErr);
    std::string path = FilePath();
    char pref[] = "-pref";
    char *argv[] = {pref, path.data()};
    CfgInit(2, argv);
    return true;
  }();
  (void)done;
}

void ReadEveryKind() {
  union {
    int32 i;
    Rect r;
    float32 f;
    UHandle h;
    Path p;
    HObjList list;
  } v;
  for (int32 kind = 0; kind < kCfgNumKinds; ++kind) {
    std::memset(&v, 0, sizeof v);
    const MgErr err = CfgGetDefault(kind, kKey, &v);
    Check(err == mgNoErr || (err >= cfgTokenNotFound && err <= cfgAllocError) || err == mFullErr);
    switch (kind) {
      case kCfgString:
      case kCfgStringList:
        if (v.h) AZDisposeHandle(v.h);
        break;
      case kCfgPath:
        if (v.p) FDisposePath(v.p);
        break;
      case kCfgPathList:
        if (v.list) {
          while (kx::HObjListCount(v.list) > 0) FDisposePath(static_cast<Path>(HObjListDelete(v.list, 0)));
          AZDisposeHandle(reinterpret_cast<UHandle>(v.list));
        }
        break;
      case kCfgFont:
        if (err == mgNoErr) TDisposeFont(v.i);
        break;
      default:
        break;
    }
  }
}

// Keys of one, two and three bytes that inputs hit easily, in both cases.
void CompareBatchWithSingleReads() {
  static const uInt8 *const kKeys[] = {kKey, kOther, reinterpret_cast<const uInt8 *>("\x01K"),
                                       reinterpret_cast<const uInt8 *>("\x02ka"),
                                       reinterpret_cast<const uInt8 *>("\x03k k")};
  std::string single[5], batched[5];
  MgErr singleErr[5], batchedErr[5];
  for (int i = 0; i < 5; ++i) singleErr[i] = kx::CfgGetText(kKeys[i], &single[i]);
  {
    kx::CfgReadBatch batch;
    for (int i = 0; i < 5; ++i) batchedErr[i] = kx::CfgGetText(kKeys[i], &batched[i]);
  }
  for (int i = 0; i < 5; ++i) Check(singleErr[i] == batchedErr[i] && (singleErr[i] || single[i] == batched[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup();
  FILE *f = fopen(FilePath().c_str(), "wb");
  Check(f != nullptr);
  Check(size == 0 || fwrite(data, 1, size, f) == size);
  fclose(f);

  CompareBatchWithSingleReads();
  ReadEveryKind();
  int32 before = 0;
  const MgErr otherErr = CfgGetDefault(kCfgInteger, kOther, &before);

  const int32 value = static_cast<int32>(size) * 7 - 3;
  Check(CfgWrite(kCfgInteger, kWritten, &value) == mgNoErr);
  int32 back = 0;
  Check(CfgGetDefault(kCfgInteger, kWritten, &back) == mgNoErr && back == value);
  Check(CfgRemove(kCfgInteger, kKey) == mgNoErr);
  int32 gone = 0;
  Check(CfgGetDefault(kCfgInteger, kKey, &gone) == cfgTokenNotFound);

  int32 after = 0;
  Check(CfgGetDefault(kCfgInteger, kOther, &after) == otherErr && after == before);
  ReadEveryKind();
  kx::ClearRaisedFailures();
  return 0;
}
