// Folder-menu texts as the menus read them from disk: the description file
// beside an entry ("<name>.txt") and a VI's window title ('TITL' 0).
//
// The input is a big-endian 16-bit length, that many bytes of description
// (clamped to what is there), and the rest as the title resource's bytes.
// A folder gets "A.vi" with that title, "B.vi" with that description beside
// it, and "_C.vi" that must never show. Whatever the bytes, the folder menu
// has exactly the two items, each with the text the readers give (or the
// file's name with "..." when they give none), at most 200 bytes of it, and
// carrying its path.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bigendian.h"
#include "failurelog.h"
#include "font.h"
#include "hostpath.h"
#include "kxappmenus.h"
#include "listmenu.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "foldermenu_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }
constexpr int32 kFuzzMenu = 200;

Path gFolder = nullptr;

Path Child(ConstPStr name) {
  Path p = FEmptyPath(nullptr);
  Check(p && FPathCpy(p, gFolder) == 0 && FAppendName(p, name) == 0);
  return p;
}

void MakeVI(ConstPStr name, const uint8_t *title, size_t n, bool withTitle) {
  Path p = Child(name);
  Check(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666) == 0);
  ResFileRefNum rf = 0;
  Check(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr) == 0);
  if (withTitle) {
    UHandle h = AZNewHandle(static_cast<int32>(n));
    Check(h != nullptr);
    if (n) std::memcpy(*h, title, n);
    Check(RAdd(h, rf, kx::FourCC("TITL"), 0, nullptr) == 0);
  }
  Check(RCloseFile(rf) == 0);
  FDisposePath(p);
}

void WriteText(ConstPStr name, const uint8_t *bytes, size_t n) {
  Path p = Child(name);
  FileDesc fd = nullptr;
  Check(FCreateAlways(&fd, p, 0666, openWriteOnly, denyNeither, nullptr) == 0);
  int32 written = 0;
  if (n) Check(FMWrite(fd, static_cast<int32>(n), &written, bytes) == 0);
  FMClose(fd);
  FDisposePath(p);
}

std::string Shown(Menu m, int32 item) {
  uInt8 t[256] = {};
  MGetItemText(m, item, t);
  return std::string(reinterpret_cast<const char *>(t + 1), t[0]);
}

std::string Expected(Bool32 ok, const uInt8 *text, const char *fallback) {
  if (!ok) return fallback;
  Check(text[0] >= 3 && text[0] <= 202 && text[1] == '_' && text[2] == '_');
  const uInt8 last = text[text[0]];
  Check(last > ' ' && last != 0x7F);
  return std::string(reinterpret_cast<const char *>(text + 3), text[0] - 2u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    if (InitMemoryZones() || InitThreads() || InitOccurrences() || InitFileManager() || InitResourceManager())
      return false;
    TXInitFonts();
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/foldermenuXXXXXX";
    if (!mkdtemp(folder.data())) return false;
    std::string engine;
    if (kxplat::HostToEngineText(folder, &engine) != kxplat::HostPathStatus::ok) return false;
    return FTextToPath(reinterpret_cast<const uInt8 *>(engine.data()), static_cast<int32>(engine.size()),
                       &gFolder) == 0;
  }();
  Check(started);
  if (size > 1 << 14) return 0;
  size_t descLength = size >= 2 ? size_t(data[0]) << 8 | data[1] : 0;
  const uint8_t *desc = data + (size >= 2 ? 2 : size);
  const size_t rest = size >= 2 ? size - 2 : 0;
  if (descLength > rest) descLength = rest;
  const uint8_t *title = desc + descLength;
  const size_t titleLength = rest - descLength;

  MakeVI(P("\x04" "A.vi"), title, titleLength, true);
  MakeVI(P("\x04" "B.vi"), nullptr, 0, false);
  MakeVI(P("\x05" "_C.vi"), title, titleLength, true);
  WriteText(P("\x05" "B.txt"), desc, descLength);

  uInt8 a[256] = {}, b[256] = {};
  const Bool32 titled = FolderTitleText(title, static_cast<int32>(titleLength), a);
  const Bool32 described = FolderDescriptionText(desc, static_cast<int32>(descLength), b);

  Menu m = nullptr;
  Check(MNewListMenu(&m, P("\x01 "), kFuzzMenu) == 0);
  SetAppMenu(kFuzzMenu, m);
  Check(BuildFolderMenu(gFolder, m, 0, -1, nullptr) == 1);
  Check(MCountItems(m) == 2);
  Check(Shown(m, 1) == Expected(titled, a, "A..."));
  Check(Shown(m, 2) == Expected(described, b, "B..."));
  for (int32 i = 1; i <= 2; ++i) {
    Path p = FolderItemPath(m, i);
    Check(p != nullptr);
    uInt8 name[256];
    FNamePtr(p, name);
    Check(name[0] == 4 && name[1] == (i == 1 ? 'A' : 'B'));
    FDisposePath(p);
  }
  DisposeAppMenus();
  kx::ClearRaisedFailures();
  return 0;
}
