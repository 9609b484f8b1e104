// A link-information resource as the loader hands it to the linker: the
// data space of a VI re-created with its externs from the resource.
//
// Input: the resource bytes. Whatever they hold, the reader answers a load
// result or the damaged mark; a resource it accepts writes back to bytes
// that read again to the same bytes; the renamer, the lister and the
// redirector refuse or rewrite it without reading past it; and nothing is
// left allocated once the public is removed.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxdataspace.h"
#include "kxlinker.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::vector<uInt8> Bytes(UHandle h) { return h ? std::vector<uInt8>(*h, *h + AZGetHandleSize(h)) : std::vector<uInt8>{}; }

UHandle HandleOf(const uint8_t *data, size_t size) {
  UHandle h = AZNewHandle(int32(size));
  Check(h != nullptr);
  if (size) std::memcpy(*h, data, size);
  return h;
}

// Each file comes with the file-type number of a file a link can name: a
// VI, a custom control, a code module (of a code module) or a library.
int32 Lister(Path path, int32 typeNumber, void *) {
  Check(typeNumber >= 0 && typeNumber <= 4);
  return FIsAPath(path) ? 1 : 0;
}

const uInt8 kName[] = {6, 'o', 'w', 'n', 'e', 'r', '2'};

// The public's name from the resource (after tag and class), when it fits.
bool PublicName(const std::vector<uInt8> &b, uInt8 *name) {
  if (b.size() < 7 || b[6] == 0 || b.size() < 7u + b[6]) return false;
  std::memcpy(name, &b[6], 1 + b[6]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > (1 << 16)) return 0;
  Check(InitLinker() == 0);
  UHandle ds = DSNewHClr(kDataSpaceHeaderSize + 4 * 64);
  Check(ds != nullptr);
  DSOf(ds)->verifier = kDataSpaceTag;
  DSOf(ds)->dsHandle = ds;

  UHandle info = HandleOf(data, size);
  int32 r = LinkReadInfo(int32(reinterpret_cast<intptr_t>(ds)), info, nullptr, kLinkCodeVIDS);
  Check(r == kLinkInfoDamaged || (r >= 0 && r <= 6));
  uInt8 name[256];
  if (r != kLinkInfoDamaged) {
    Check(PublicName(Bytes(info), name));
    UHandle written = nullptr;
    Check(LinkWriteInfo(name, kLinkCodeVIDS, &written) == 0 && written);
    LinkRemovePublic(name, kLinkCodeVIDS);
    // What was written reads back and writes the same bytes.
    Check(LinkReadInfo(int32(reinterpret_cast<intptr_t>(ds)), written, nullptr, kLinkCodeVIDS) != kLinkInfoDamaged);
    UHandle again = nullptr;
    Check(LinkWriteInfo(name, kLinkCodeVIDS, &again) == 0 && again);
    Check(Bytes(again) == Bytes(written));
    LinkRemovePublic(name, kLinkCodeVIDS);
    AZDisposeHandle(written);
    AZDisposeHandle(again);
  }

  LinkListInfoFiles(info, nullptr, Lister);
  Path owner = FMakePath(nullptr, kAbsPath, "\x04" "disk", "\x03" "top", nullptr);
  Path target = FMakePath(nullptr, kAbsPath, "\x04" "disk", "\x03" "lib", "\x05" "x.dat", nullptr);
  LinkRenameEntry table[] = {{reinterpret_cast<ConstPStr>("\x01" "a"), target}};
  Bool32 changed = 0;
  int32 redirected = LinkRedirectInfo(info, owner, table, 1, &changed);
  Check(redirected == kLinkInfoDamaged || redirected == 0);
  int32 renamed = LinkRenameInfo(info, kName);
  // A resource the reader took is whole: it renames, and still reads.
  if (r != kLinkInfoDamaged) Check(redirected == 0 && renamed == 0);
  if (renamed == 0) {
    int32 again = LinkReadInfo(int32(reinterpret_cast<intptr_t>(ds)), info, nullptr, kLinkCodeVIDS);
    if (r != kLinkInfoDamaged) Check(again != kLinkInfoDamaged);
    if (again != kLinkInfoDamaged) LinkRemovePublic(kName, kLinkCodeVIDS);
  }
  FDisposePath(owner);
  FDisposePath(target);
  AZDisposeHandle(info);
  DSDisposeHandle(ds);
  ExitLinker();
  return 0;
}
