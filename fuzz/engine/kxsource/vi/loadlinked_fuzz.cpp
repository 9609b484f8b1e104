// A VI hierarchy loaded by name from a folder tree: the top VI refers to a
// subVI (in its recorded place, on the search path, or nowhere), a code
// module in a file beside it and a library function whose name the input
// gives; the subVI may refer back to the top VI. The subVI's file is
// damaged as the input says.
//
// Input: one byte of choices (bit 0 the subVI extern, bit 1 the subVI on
// the search path instead of beside the top VI, bit 2 the library function,
// bit 3 the code module, bit 4 the subVI refers to the top VI, bit 5 no
// subVI file at all), one byte giving the length of the function's name and
// the name's bytes, then edits of five bytes each to the subVI's file (an
// operation, the resource, a 16-bit offset and a value) as in loadinstr_fuzz.
// The code of the VIs and of the module is never edited: loaded code runs.
//
// Whatever the files hold, LoadVIWithSubVIs answers 0 or 1 with a VI in the
// loaded-VI list; once every VI is disposed nothing is left in the linker,
// the loaded-VI list, the progress slot or the loading context.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxprogress.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;
using vibuild::QuietCode;
using vibuild::VIBuilder;

// The header block and four int32 saved as default data.
Bytes DataSpaceTD() {
  Bytes td = {0x1E, 0, 0x50, 0, 5, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0};
  for (int i = 0; i < 4; ++i) td.insert(td.end(), {4, 0, 3, 0x20});
  return td;
}

// A code module of interface version 4 whose every procedure returns 0.
Bytes ModuleImage() {
  Bytes img(96, 0);
  std::memcpy(&img[8], "CIN ", 4);
  kx::StoreBE<int32>(&img[12], 4);
  auto put32 = [&](size_t at, int32 v) { std::memcpy(&img[at], &v, 4); };
  put32(16, 48);
  for (int32 i = 0; i < 8; ++i) put32(size_t(48 + 4 * i), 80);
  const uInt8 ret0[] = {0x31, 0xC0, 0xC3};
  std::memcpy(&img[80], ret0, 3);
  std::vector<uInt32> relocs = {16};
  for (int32 i = 0; i < 8; ++i) relocs.push_back(uInt32(48 + 4 * i));
  Bytes b(32, 0);
  b[0] = 'M';
  b[1] = 'Q';
  auto put16 = [&](size_t at, int16 v) { std::memcpy(&b[at], &v, 2); };
  put16(2, int16(32 + img.size()));
  put16(4, 1);
  put16(6, int16(relocs.size()));
  put16(8, 2);
  put16(10, 1);
  const int32 entry = 48;
  std::memcpy(&b[20], &entry, 4);
  put16(24, int16(32 + img.size()));
  b.insert(b.end(), img.begin(), img.end());
  for (uInt32 r : relocs) {
    r |= 0x80000000u;
    b.resize(b.size() + 4);
    std::memcpy(&b[b.size() - 4], &r, 4);
  }
  return b;
}

const int32 kTypes[] = {vibuild::kKXIN, vibuild::kCPTM, vibuild::kLIvi, vibuild::kLIds, vibuild::kDSTM,
                        vibuild::kDFDS, vibuild::kRSID};

void Start() {
  static const bool started = [] {
    kxfuzz::StartForVIFiles();
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(0); };
    LoadNeighbourHooks().alert = [](ConstPStr) {};
    std::error_code ec;
    std::filesystem::create_directories(std::string(kxfuzz::MemoryTempFolder()) + "/top", ec);
    std::filesystem::create_directories(std::string(kxfuzz::MemoryTempFolder()) + "/search", ec);
    // The settings' VI search path: the one folder.
    Settings().searchPath = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
    Settings().foundVIIndex = -1;
    Check(Settings().searchPath &&
          HObjListInsert(Settings().searchPath, 0x7FFFFFFF,
                         kxfuzz::EnginePath(std::string(kxfuzz::MemoryTempFolder()) + "/search")) == mgNoErr);
    return true;
  }();
  (void)started;
}

uInt8 P(const char *text, uInt8 out[256]) {
  out[0] = uInt8(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
  return out[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 2 || size > 2 + 64 + 5 * 48) return 0;
  const uInt8 choice = data[0];
  const size_t nameLength = data[1] % 64;
  if (size < 2 + nameLength) return 0;
  uInt8 function[256] = {0};
  function[0] = uInt8(nameLength);
  std::memcpy(function + 1, data + 2, nameLength);
  Check(InitLinker() == 0);
  const std::string top = std::string(kxfuzz::MemoryTempFolder()) + "/top/top.vi", beside = std::string(kxfuzz::MemoryTempFolder()) + "/top/sub.vi",
                    searched = std::string(kxfuzz::MemoryTempFolder()) + "/search/sub.vi", module = std::string(kxfuzz::MemoryTempFolder()) + "/top/mod.ksb";
  Path topPath = kxfuzz::EnginePath(top);
  for (const std::string &f : {top, beside, searched, module}) std::filesystem::remove(f);
  // The subVI, damaged.
  VIBuilder sub("sub.vi");
  sub.Types().Code(QuietCode()).DataSpace(DataSpaceTD());
  if (choice & 0x10) sub.Extern(kLinkCodeKXIN, "top.vi", {60});
  vibuild::ApplyEdits(sub, data + 2 + nameLength, size - 2 - nameLength, kTypes, sizeof kTypes / sizeof kTypes[0]);
  // The top VI.
  VIBuilder head("top.vi");
  head.Types().Code(QuietCode()).DataSpace(DataSpaceTD());
  Path recorded = FMakePath(nullptr, kRelPath, reinterpret_cast<const uInt8 *>("\x00"),
                            reinterpret_cast<const uInt8 *>("\x06sub.vi"), nullptr);
  if (choice & 0x01) head.Extern(kLinkCodeKXIN, "sub.vi", {60}, recorded);
  if ((choice & 0x04) && nameLength)
    head.DSExtern(kLinkCodeXFun, std::string(reinterpret_cast<char *>(function + 1), nameLength), {528});
  if (choice & 0x08) head.DSExtern(kLinkCodeKXSB, "mod", {536});
  // The files are written with no load procedure installed: the builder's
  // externs must not load anything.
  LinkNeighbours saved = LinkNeighbourHooks();
  LinkNeighbourHooks() = LinkNeighbours{};
  bool written = head.Write(topPath) == 0;
  if (!(choice & 0x20)) {
    Path subPath = kxfuzz::EnginePath((choice & 0x02) ? searched : beside);
    sub.Write(subPath);
    FDisposePath(subPath);
  }
  LinkNeighbourHooks() = saved;
  if (written && (choice & 0x08)) {
    Path m = kxfuzz::EnginePath(module);
    ResFileRefNum rf = 0;
    if (RCreateFile(m, 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666) == 0 &&
        ROpenFile(m, openReadWrite, &rf, nullptr, nullptr) == 0) {
      uInt8 name[256];
      P("mod", name);
      UHandle plat = AZNewHandle(4);
      std::memcpy(*plat, "i386", 4);
      if (RAdd(plat, rf, kx::FourCC("PLAT"), 128, name)) AZDisposeHandle(plat);
      const Bytes image = ModuleImage();
      UHandle code = AZNewHandle(int32(image.size()));
      std::memcpy(*code, image.data(), image.size());
      if (RAdd(code, rf, kx::FourCC("KXSB"), 128, name)) AZDisposeHandle(code);
      RCloseFile(rf);
    }
    FDisposePath(m);
  }
  const int32 freeLinks = LinkFreeCount();
  if (written) {
    InstrHandle vi = nullptr;
    uInt8 name[256];
    P("top.vi", name);
    const int32 result = LoadVIWithSubVIs(name, topPath, &vi, 0);
    Check(result == 0 || result == 1);
    Check((result == 1) == (vi != nullptr));
    if (vi) Check(IsVIInList(vi));
    Check(!ProgressSlotClaimed());
    Check(LoadingContextFile() == 0);
    while (InstrHandle v = FirstVIInList()) DisposeVI(v, 1);
    Check(LinkFreeCount() == freeLinks);
  }
  FDisposePath(recorded);
  FDisposePath(topPath);
  SetTopVIFolder(nullptr);
  ClearLoadFailedMark();
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}
