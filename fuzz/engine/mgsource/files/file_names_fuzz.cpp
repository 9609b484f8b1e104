// File names and path texts from outside (folder listings, dropped files,
// the command line, configuration values, extension tables read from the
// main resource file) through the file manager's name rules and the host
// path layer.
//
// Nothing may crash or read out of bounds; a name the check accepts never
// holds a forbidden character; stripping an extension never grows a name;
// command-line text always has an engine form or a clear refusal.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "failurelog.h"
#include "hostpath.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::string Piece(const uint8_t *&data, size_t &size) {
  size_t n = size ? data[0] : 0;
  if (size) {
    ++data;
    --size;
  }
  if (n > size) n = size;
  std::string s(reinterpret_cast<const char *>(data), n);
  data += n;
  size -= n;
  return s;
}

void PStrFrom(const std::string &s, uint8 *p) {
  p[0] = static_cast<uint8>(s.size() > 255 ? 255 : s.size());
  std::memcpy(p + 1, s.data(), p[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == mgNoErr && InitFileManager() == mgNoErr;
  }();
  Check(started);
  if (size > 4096) return 0;
  const std::string name = Piece(data, size), pattern = Piece(data, size), table = Piece(data, size);
  const std::string rest(reinterpret_cast<const char *>(data), size);

  uint8 pname[256], bad[256] = {0};
  PStrFrom(name, pname);
  int32 count = 0;
  const int32 flags = FValidateName(pname, nullptr, 0, bad, &count);
  if (flags == 0)
    for (size_t i = 1; i <= pname[0]; ++i) Check(!std::strchr(":\"<>|*?/\\", pname[i]) || pname[i] == 0);
  Check(count == bad[0] || (count > 255 && bad[0] == 255));

  (void)FStrFitsPat(reinterpret_cast<const uInt8 *>(pattern.data()), reinterpret_cast<const uInt8 *>(name.data()),
                    static_cast<int32>(pattern.size()), static_cast<int32>(name.size()));
  int32 pos = 0;
  (void)FFindMatchCh(reinterpret_cast<const uInt8 *>(pattern.data()), &pos, static_cast<int32>(pattern.size()));
  Check(pos >= 0 && pos <= static_cast<int32>(pattern.size()));

  // An extension table from the input, its count possibly larger than the
  // entries that follow it.
  UHandle h = AZNewHClr(static_cast<int32>(4 + table.size()));
  Check(h != nullptr);
  std::memcpy(*h + 4, table.data(), table.size());
  reinterpret_cast<RezExtTable *>(*h)->count = table.empty() ? 0 : table[0] % 64;
  FSetResExt(reinterpret_cast<RezExtTableHandle>(h), nullptr);
  const int32 type = PStrHasRezExt(pname);
  uint8 copy[256];
  std::memcpy(copy, pname, 256);
  const int32 removed = PStrStripRezExt(copy, type);
  Check(removed >= 0 && removed <= pname[0] && copy[0] == pname[0] - removed);
  std::memcpy(copy, pname, 256);
  if (PStrAppendRezExt(copy, type) == mgNoErr) Check(copy[0] > pname[0]);
  FSetResExt(nullptr, nullptr);
  AZDisposeHandle(h);

  // Text from outside as a path: the host layer only looks, never changes.
  std::string text;
  if (kxplat::CommandLinePathText(rest, &text) == kxplat::HostPathStatus::ok) {
    Path p = nullptr;
    if (FTextToPath(reinterpret_cast<const uint8 *>(text.data()), static_cast<int32>(text.size()), &p) == mgNoErr) {
      const int32 exists = FExists(p);
      Check(exists >= 0 && exists <= 2);
      FileInfo info;
      (void)FGetInfo(p, &info);
    }
    if (p) FDisposePath(p);
  }
  return 0;
}
