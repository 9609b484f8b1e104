// An existing application file as a rebuild reads it before it writes the
// new one: the trailer, the resource part it points at (copied into a file
// of its own in the temporary folder), string lists 25000 and 25001 and the
// flags; then the check of the strings before any registration is removed.
//
// Input: one byte choosing the base (0 the input itself is the file, else a
// built application with a server), then for a built base edits of four
// bytes each: an operation (set a byte, cut short, set a trailer number, set
// a byte near the end), a 16-bit offset and a value.
//
// Whatever the file holds, the reader succeeds or fails with an error,
// leaves nothing in the temporary folder and no memory in the zones; the
// strings it reads are at most 255.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "enginepath.h"
#include "hostpath.h"
#include "kxarchive.h"
#include "kxbuildapp.h"
#include "memzone.h"
#include "mgfile.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace {

using Bytes = std::vector<uInt8>;

void Check(bool ok) {
  if (!ok) abort();
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  Check(kxsupport::EnginePathOf(host, &p) == 0);
  return p;
}

std::string gTemp;

Bytes StrList(const std::vector<std::string> &strings) {
  Bytes b = {uInt8(strings.size() >> 8), uInt8(strings.size())};
  for (const std::string &s : strings) {
    b.push_back(uInt8(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

// A stub, a resource file with a server's registration, the trailer.
Bytes BuiltApplication() {
  const std::string host = std::string(kxfuzz::MemoryTempFolder()) + "/base.rsc";
  Path p = EnginePath(host);
  Check(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXAP"), 0666) == 0);
  ResFileRefNum rf = 0;
  Check(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr) == 0);
  auto add = [&](const char *type, int32 id, const Bytes &b) {
    UHandle h = AZNewHandle(int32(b.size()));
    std::memcpy(*h, b.data(), b.size());
    Check(RAdd(h, rf, kx::LoadBE<int32>(reinterpret_cast<const uInt8 *>(type)), id, reinterpret_cast<ConstPStr>("")) == 0);
  };
  add("STR#", 25000, StrList({"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", "x", "{0FEDCBA9-8765-4321-0FED-CBA987654321}",
                              "Demo.Application", "Demo.Application.1"}));
  add("STR#", 25001, StrList({"Demo"}));
  add("FLAG", 1500, {1});
  add("FLAG", 1501, {5});
  add("FLAG", 1502, {0});
  Check(RCloseFile(rf) == 0);
  FDisposePath(p);
  std::ifstream in(host, std::ios::binary);
  Bytes rsc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(host.c_str());
  Bytes app = {'S', 'T', 'U', 'B', 0, 1, 2, 3};
  const int32 offset = int32(app.size());
  app.insert(app.end(), rsc.begin(), rsc.end());
  AppTrailer t;
  t.memory = 6144000;
  t.flags = kAppHasServer;
  t.rsrcOffset = offset;
  uInt8 trailer[kAppTrailerSize];
  AppTrailerBytes(t, trailer);
  app.insert(app.end(), trailer, trailer + kAppTrailerSize);
  return app;
}

const Bytes &Base() {
  static const Bytes base = BuiltApplication();
  return base;
}

void Start() {
  static const bool started = [] {
    StartEngineForFuzzing();
    InitThreads();
    InitFileManager();
    InitResourceManager();
    gTemp = std::string(kxfuzz::MemoryTempFolder()) + "/temp";
    std::filesystem::create_directories(gTemp);
    SetVITempFolderProc([](Path out) {
      Path p = EnginePath(gTemp);
      MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    });
    Base();
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 1 || size > 1 << 16) return 0;
  Bytes file;
  if (data[0] == 0) {
    file.assign(data + 1, data + size);
  } else {
    file = Base();
    for (size_t at = 1; at + 4 <= size && !file.empty(); at += 4) {
      const size_t offset = size_t(data[at + 1] | data[at + 2] << 8);
      const uInt8 value = data[at + 3];
      switch (data[at] % 4) {
        case 0: file[offset % file.size()] = value; break;
        case 1: file.resize(offset % file.size()); break;
        case 2: {
          // One byte of a trailer number (version, memory, flags, offset).
          const size_t where = file.size() >= 20 ? file.size() - 16 + offset % 16 : 0;
          if (where < file.size()) file[where] = value;
          break;
        }
        default: file[file.size() - 1 - offset % file.size()] = value; break;
      }
    }
  }
  const MemCensus before = MemCensus::Take();
  const std::string host = std::string(kxfuzz::MemoryTempFolder()) + "/app.exe";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
  }
  Path path = EnginePath(host);
  OldAppInfo info;
  if (ReadOldApplication(path, &info) == 0 && info.haveStrings) {
    Check(info.hasServer);
    Check(info.registration.size() <= 255 && info.serverName.size() <= 255);
    for (const std::string &s : info.registration) Check(s.size() <= 255);
    OldServerStringsAreSafe(info);
  }
  FDisposePath(path);
  std::remove(host.c_str());
  Check(std::filesystem::is_empty(gTemp));
  info = OldAppInfo{};
  Check(MemCensus::Take() == before);
  return 0;
}
