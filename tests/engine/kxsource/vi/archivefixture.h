// The library fixture shared by the VI library tests and the writer of the
// fuzz targets' seed corpora: libraries and members made in a folder of the
// program's own, with the built main resource file open.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "kxvirecord.h"
#include "mainrsc.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "stdtable.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uInt8>;

namespace archivetest {

constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"), kKXSB = kx::FourCC("KXSB"), kRMNU = kx::FourCC("RMNU");

// The length goes into one byte ahead of the text, so s may hold at most 255 bytes. "abc" becomes
// 3, 'a', 'b', 'c', and Text() reverses this.
inline Bytes PS(const std::string &s) {
  Bytes v(1 + s.size());
  v[0] = static_cast<uInt8>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}
inline std::string Text(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
inline Bytes HandleBytes(UHandle h) { return Bytes(*h, *h + AZGetHandleSize(h)); }

// A path owned by the test.
struct OwnedPath {
  Path p = nullptr;
  explicit OwnedPath(Path q) : p(q) {}
  ~OwnedPath() {
    if (p) FDisposePath(p);
  }
  // A copy would dispose of the same path twice, so the owner can be neither copied nor assigned.
  OwnedPath(const OwnedPath &) = delete;
  OwnedPath &operator=(const OwnedPath &) = delete;
  // Lends the path to engine calls; ownership stays here, so the result must not outlive this
  // object.
  operator Path() const { return p; }
};

// The same seed gives the same bytes on every run. With zeroPercent 80, draws 0 to 79 out of 100
// give a zero; the others take a second draw in the range 1 to 255, so zeros come only from the
// first choice.
inline Bytes RandomBytes(size_t n, uint32_t seed, int zeroPercent) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (uInt8 &c : b) c = static_cast<int>(gen() % 100) < zeroPercent ? 0 : static_cast<uInt8>(1 + gen() % 255);
  return b;
}

inline Bytes Pack(const Bytes &b) {
  UHandle h = nullptr;
  EXPECT_EQ(ArchivePackBytes(b.data(), static_cast<int32>(b.size()), &h), 0);
  Bytes out = HandleBytes(h);
  AZDisposeHandle(h);
  return out;
}

// ---- Libraries on disk ----

class Library : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs running at the same time out of each other's folders. A
    // folder left under a reused id is removed first.
    suite_ = fs::temp_directory_path() / ("archive_" + std::to_string(::getpid()));
    fs::remove_all(suite_);
    fs::create_directories(suite_);
    rsctest::UseConfigFile((suite_ / "kestrix.ini").string());
    rsctest::UseMainFile(KX_MAIN_RSC);
    ASSERT_EQ(OpenEngineResFiles(), 0);
  }
  static void TearDownTestSuite() {
    CloseEngineResFiles();
    fs::remove_all(suite_);
  }
  void SetUp() override {
    dir_ = suite_ / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "temp");
    temp_ = dir_ / "temp";
    // The lambda captures nothing and can still reach temp_ because that is static. It copies into
    // the path the caller supplies and disposes of its own.
    SetVITempFolderProc([](Path out) {
      Path p = rsctest::EnginePath(temp_.string());
      MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    });
    ArchiveHookTable() = ArchiveHooks{};
    alerts_.clear();
  }
  void TearDown() override {
    // Checked before CleanUpArchive(), and the temporary folder before remove_all(), which would
    // wipe out what the checks look for. EXPECT rather than ASSERT lets the rest of the teardown
    // run after a failure.
    EXPECT_FALSE(ArchiveAnyOpen());
    CleanUpArchive();
    EXPECT_TRUE(fs::is_empty(temp_)) << "temporary files are left";
    SetVITempFolderProc(nullptr);
    ArchiveHookTable() = ArchiveHooks{};
    fs::remove_all(dir_);
  }

  // The caller owns the returned path; the helpers below hand it to an OwnedPath.
  Path Engine(const fs::path &rel) { return rsctest::EnginePath((dir_ / rel).string()); }
  Bytes Read(const fs::path &rel) {
    std::ifstream f(dir_ / rel, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  void Write(const fs::path &rel, const Bytes &b) {
    std::ofstream f(dir_ / rel, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  // A VI, control or code module file: its header (with the version),
  // connector pane, icon and description at id 0, and a payload.
  void MakeMember(const fs::path &rel, int32 type, uInt32 version, size_t payload, bool withConPane = true,
                  const Bytes &icon = Bytes(128, 0x5A)) {
    OwnedPath p(Engine(rel));
    ASSERT_EQ(RCreateFile(p, 1, kKSTXCreator, type, 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    auto add = [&](const char *t, const Bytes &b) {
      UHandle h = AZNewHandle(static_cast<int32>(b.size()));
      // An empty vector may have a null data(), which memcpy must not be given even for zero
      // bytes.
      if (!b.empty()) std::memcpy(*h, b.data(), b.size());
      ASSERT_EQ(RAdd(h, rf, kx::LoadBE<int32>(t), 0, nullptr), 0);
    };
    // Other types get no header, icon or description, only the payload.
    if (type == kKXIN || type == kKXCC) {
      Bytes hdr(kInstrRecSizeBytes, 0);
      // All zero except for the version, stored big-endian at byte 96.
      kx::StoreBE<uInt32>(hdr.data() + 96, version);
      add("KXIN", hdr);
      if (withConPane) add("CPTM", {0, 0, 0, 1, 0, 0, 0, 2});
      add("ICON", icon);
      add("STRG", {0, 0, 0, 3, 'd', 'o', 'c'});
    }
    // The seed comes from size and type, so two members alike in both get identical payloads; vary
    // one of them when the contents must differ. About four bytes in five are zero.
    add("BDHP", RandomBytes(payload, static_cast<uint32_t>(payload + type), 80));
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  MgErr AddTo(const fs::path &lib, const fs::path &file, const std::string &name, int32 type, uInt32 version,
              int32 *id = nullptr) {
    OwnedPath l(Engine(lib)), f(Engine(file));
    ResFileRefNum rf = 0;
    if (MgErr err = ArchiveOpen(l, &rf, openReadWrite, nullptr, nullptr)) return err;
    MgErr err = ArchiveAddMember(rf, f, PS(name).data(), type, version, id, 0);
    // The library is closed even when adding failed, and the error from adding takes precedence
    // over one from closing.
    MgErr closed = ArchiveClose(rf);
    return err ? err : closed;
  }
  void Create(const fs::path &lib) {
    OwnedPath l(Engine(lib));
    ASSERT_EQ(ArchiveCreate(l, PS(lib.filename().string()).data(), 0), 0);
  }
  // A resource of a file, or empty when missing.
  Bytes Resource(const fs::path &rel, const char *type, int32 id) {
    OwnedPath p(Engine(rel));
    ResFileRefNum rf = 0;
    if (ROpenFile(p, openReadOnly, &rf, nullptr, nullptr)) return {};
    UHandle h = nullptr;
    Bytes out;
    // The bytes are copied while the file is still open. A resource of length zero also gives an
    // empty result; HasResource() tells it from a missing one.
    if (!RGet(rf, kx::LoadBE<int32>(type), id, &h)) out = HandleBytes(h);
    RCloseFile(rf);
    return out;
  }
  bool HasResource(const fs::path &rel, const char *type, int32 id) {
    OwnedPath p(Engine(rel));
    ResFileRefNum rf = 0;
    // A file that can't be opened counts as not having the resource.
    if (ROpenFile(p, openReadOnly, &rf, nullptr, nullptr)) return false;
    Bool32 there = 0;
    RHasResource(rf, kx::LoadBE<int32>(type), id, &there);
    RCloseFile(rf);
    return there;
  }
  uInt32 FileDate(const fs::path &rel) {
    OwnedPath p(Engine(rel));
    FileInfo info{};
    EXPECT_EQ(FGetInfo(p, &info), 0);
    return info.mdate;
  }
  std::vector<std::string> List(const fs::path &lib, int32 mode, std::vector<int32> *flags = nullptr) {
    OwnedPath l(Engine(lib));
    UHandle names = AZNewHandle(0), tf = AZNewHandle(0), ids = AZNewHandle(0);
    std::vector<std::string> out;
    EXPECT_EQ(ArchiveDirList(l, names, tf, mode, ids), 0);
    int32 n = 0;
    // The names start with a four-byte count in native byte order, followed by length-prefixed
    // strings without padding. For "ab" and "c" the count is 2, and p advances by 3, then by 2.
    std::memcpy(&n, *names, 4);
    const uInt8 *p = *names + 4;
    for (int32 i = 0; i < n; ++i, p += 1 + p[0]) out.push_back(Text(p));
    if (flags) {
      flags->clear();
      // Each member has two int32 values in tf and the first is taken, so member 1 reads index 2.
      for (int32 i = 0; i < n; ++i) flags->push_back(reinterpret_cast<int32 *>(*tf)[2 * i]);
    }
    for (UHandle h : {names, tf, ids}) AZDisposeHandle(h);
    return out;
  }

  // Static because the suite setup and the temporary folder callback use them without a fixture
  // object.
  static inline fs::path suite_, temp_;
  // The alerts the window manager recorded since the failure log was last
  // cleared (clear() clears it).
  struct Alerts {
    // Built anew from the failure log on each call, so alerts raised later show up without any
    // refresh.
    static std::vector<std::string> Texts() {
      std::vector<std::string> out;
      for (const auto &f : kx::RaisedFailures())
        if (f.kind == kx::RaisedFailure::Alert) out.push_back(f.text);
      return out;
    }
    std::size_t size() const { return Texts().size(); }
    bool empty() const { return Texts().empty(); }
    std::string operator[](std::size_t i) const { return Texts().at(i); }
    // Empties the whole failure log, including entries that are not alerts.
    void clear() { kx::ClearRaisedFailures(); }
  };
  static inline Alerts alerts_;
  fs::path dir_;
};

}  // namespace archivetest
