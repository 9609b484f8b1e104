// Path text from outside (configuration files, dropped files, the command
// line, VI text) through the path parser and back out.
//
// Every text must parse (or be refused as too deep) and give a path of its
// exact size; its printed text must parse back to the same path, and its
// flattened form must read back to the same path.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::string TextOf(Path p, bool slashes) {
  LStrHandle h = nullptr;
  Check((slashes ? FPathToSlashAZString(p, &h) : FPathToAZString(p, &h)) == mgNoErr);
  std::string s(reinterpret_cast<const char *>((*h)->str), (*h)->cnt);
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}

// Paths whose text does not read back as the same path: a network prefix
// with an empty server or share, and a relative path whose first name holds
// a colon (after folding, "a\..\b:c" is the relative path "b:c", whose
// text names the volume b).
bool TextIsAmbiguous(Path p) {
  if (FDepth(p) == 0) return false;
  uint8 first[256];
  Check(FGetComponent(p, 0, first) == mgNoErr);
  std::string s(reinterpret_cast<char *>(first + 1), first[0]);
  if (FIsAPathOfType(p, kRelPath)) return s.find(':') != std::string::npos;
  if (!FIsAPathOfType(p, kNetPath)) return false;
  size_t sep = s.find('\\', 2);
  return sep == 2 || sep == std::string::npos || sep + 1 == s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == mgNoErr;
  }();
  Check(started);
  if (size > 1 << 16) return 0;

  Path p = nullptr;
  MgErr err = FTextToPath(data, int32(size), &p);
  if (err == mgArgErr) {
    Check(p == nullptr);
    return 0;
  }
  Check(err == mgNoErr && FIsAPath(p));
  Check(AZGetHandleSize(reinterpret_cast<UHandle>(p)) == FPathSize(p));

  std::string text = TextOf(p, false);
  TextOf(p, true);
  if (!TextIsAmbiguous(p)) {
    Path again = nullptr;
    Check(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &again) == mgNoErr);
    Check(FPathCmp(p, again) == 0);
    FDisposePath(again);
  }

  int32 flatSize = FFlattenPath(p, nullptr);
  std::string flat(flatSize, '\0');
  Check(FFlattenPath(p, reinterpret_cast<UPtr>(flat.data())) == flatSize);
  Path back = nullptr;
  Check(FUnFlattenPathMax(reinterpret_cast<const uint8 *>(flat.data()), &back, flatSize) == flatSize);
  Check(FPathCmp(p, back) == 0);
  FDisposePath(back);

  if (FIsAbsPath(p)) {
    Path rel = FEmptyPath(nullptr);
    Check(FRelPath(p, p, rel) == mgNoErr && FIsEmptyPath(rel));
    FDisposePath(rel);
  }
  FDisposePath(p);
  kx::ClearRaisedFailures();
  return 0;
}
