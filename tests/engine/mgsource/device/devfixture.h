// Driver files for the device manager's tests: a library folder of the
// test's own into which builds of the test driver module are packed as
// 'KXSB' resources of 'KXSB' files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bigendian.h"
#include "hostpath.h"
#include "kxdevice.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "module.h"

namespace devtest {

namespace fs = std::filesystem;

inline std::vector<uint8> Slurp(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8>(std::istreambuf_iterator<char>(in), {});
}

// A PStr of a C text (four rotating buffers).
inline const uint8 *P(const char *s) {
  static uint8 buf[4][256];
  static int next = 0;
  uint8 *b = buf[next++ % 4];
  b[0] = uint8(std::strlen(s));
  std::memcpy(b + 1, s, b[0]);
  return b;
}

inline Path EnginePath(const fs::path &host) {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(host.string(), &text), kxplat::HostPathStatus::ok);
  Path p = nullptr;
  EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p), 0);
  return p;
}

// Writes a resource file `file` of `fileType` in `folder` holding one
// resource of `resType` named `resName` with these bytes.
inline void PackBytes(const fs::path &folder, const std::string &file, const std::vector<uint8> &bytes,
                      const char *resName, int32 fileType = kx::FourCC("KXSB"),
                      int32 resType = kx::FourCC("KXSB")) {
  Path p = EnginePath(folder / file);
  fs::remove(folder / file);
  ASSERT_EQ(RCreateFile(p, 0, kx::FourCC("KSTX"), fileType, 0666), 0);
  ResFileRefNum rfn = 0;
  ASSERT_EQ(ROpenFile(p, 0, &rfn, nullptr, nullptr), 0);
  UHandle h = AZNewHandle(int32(bytes.size()));
  ASSERT_NE(h, nullptr);
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  EXPECT_EQ(RAdd(h, rfn, resType, 128, P(resName)), 0);
  EXPECT_EQ(RCloseFile(rfn), 0);
  FDisposePath(p);
}

// A library folder of the test's own, made the device manager's.
class LibFolder {
 public:
  explicit LibFolder(const char *tag) {
    dir_ = fs::temp_directory_path() / ("devmgr_" + std::to_string(::getpid()) + "_" + tag);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Path p = EnginePath(dir_);
    SetLibDirPath(p);
    FDisposePath(p);
  }
  ~LibFolder() {
    SetLibDirPath(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path &dir() const { return dir_; }
  // Packs a built module as driver `name`.
  void Install(const char *name, const char *built) { PackBytes(dir_, name, Slurp(built), name); }

 private:
  fs::path dir_;
};

// The driver module's test exports, through the module the device uses.
inline void *ModuleSym(DevHandle device, const char *name) {
  auto *r = reinterpret_cast<DevRecord *>(*device);
  int err = 0;
  return r->driver ? kxplat::ModuleSymbol(r->driver->moduleHandle, name, &err) : nullptr;
}
// 0 opens, 1 closes, 2 requests, 3 services, 4 aborts, 5 entries.
inline int32 Stat(DevHandle device, int32 which) {
  auto fn = reinterpret_cast<int32 (*)(int32)>(ModuleSym(device, "drvr_stat"));
  return fn ? fn(which) : -1;
}
typedef void (*Poster)(int32 window, int32 message, int32 wParam, int32 lParam);
inline void SetPoster(DevHandle device, Poster post) {
  auto fn = reinterpret_cast<void (*)(Poster)>(ModuleSym(device, "drvr_set_poster"));
  ASSERT_NE(fn, nullptr);
  fn(post);
}

// The test driver's request block.
struct Block {
  DevParamBlock base;
  int32 services;
  int32 value;
};

}  // namespace devtest
