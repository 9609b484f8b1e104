// Engine start-up: the main resource chain (the configured main file and the
// further files its 'PTH#' 101 names), the built main resource file's type
// colours and texts, and the float precision setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "hostpath.h"
#include "mgbyteorder.h"
#include "kxappinit.h"
#include "kxvidatalog.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "mainrsc.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace fs = std::filesystem;

namespace {

constexpr int32 kKXRS = kx::FourCC("KXRS"), kKSTX = kx::FourCC("KSTX");
constexpr int32 kSTRList = kx::FourCC("STR#"), kPTHList = kx::FourCC("PTH#");

// Registered while the program's globals are set up, before main runs any test. Googletest owns
// the environment object and deletes it, so nothing here does.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

Path EnginePath(const fs::path &host) { return rsctest::EnginePath(host.string()); }

// Byte 0 is the length, so the text needs no terminator and may hold zero bytes.
std::string PString(const uInt8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

class AppInit : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique, so that test processes running side
    // by side do not delete each other's files.
    dir_ = fs::temp_directory_path() / ("appinit_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    rsctest::UseConfigFile((dir_ / "kestrix.ini").string());
  }
  void TearDown() override {
    // The files are closed before their folder is removed, so that no chain is left open for the
    // next test.
    CloseEngineResFiles();
    fs::remove_all(dir_);
  }
  void UseMainFile(const fs::path &host) { rsctest::UseMainFile(host.string()); }
  // A resource file with one string list and, when given, a 'PTH#' 101 of
  // relative paths.
  void MakeFile(const fs::path &host, int32 listId, const char *text, const std::vector<std::string> &further) {
    Path p = EnginePath(host);
    ASSERT_EQ(RCreateFile(p, 1, kKSTX, kKXRS, 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    // A string list of one entry: a two-byte count with the high byte first, then a length byte
    // and the text. "main" gives 0, 1, 4, m, a, i, n. The single length byte limits the text to
    // 255 bytes.
    std::vector<uInt8> list = {0, 1, static_cast<uInt8>(std::strlen(text))};
    list.insert(list.end(), text, text + std::strlen(text));
    Add(rf, kSTRList, listId, list);
    if (!further.empty()) {
      // The count of paths takes four bytes, high byte first; only the last is filled in, which is
      // enough for 255 paths.
      std::vector<uInt8> pth(4, 0);
      pth[3] = static_cast<uInt8>(further.size());
      for (const std::string &name : further) {
        Path rel = nullptr;
        ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(name.data()), static_cast<int32>(name.size()), &rel), 0);
        int32 n = FFlattenPath(rel, nullptr);
        size_t at = pth.size();
        // The first FFlattenPath call, without a buffer, returns the size needed. Each path is
        // padded to a multiple of four bytes, so 10 bytes take 12, and resize leaves the padding
        // zero.
        pth.resize(at + ((n + 3) & ~3));
        FFlattenPath(rel, pth.data() + at);
        FDisposePath(rel);
      }
      Add(rf, kPTHList, 101, pth);
    }
    ASSERT_EQ(RCloseFile(rf), 0);
    FDisposePath(p);
  }
  static void Add(ResFileRefNum rf, int32 type, int32 id, const std::vector<uInt8> &bytes) {
    UHandle h = AZNewHandle(static_cast<int32>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    ASSERT_EQ(RAdd(h, rf, type, id, nullptr), 0);
  }
  static std::string MainString(int32 list, int32 n) {
    uInt8 s[256];
    // The call returns nonzero on failure, and then the buffer, which is not initialised, is not
    // read.
    return GetMainResString(list, n, s) ? "<missing>" : PString(s);
  }
  fs::path dir_;
};

TEST_F(AppInit, FurtherFilesJoinTheChainUntilOneCannotBeOpened) {
  // missing.rsc is never made. Opening still succeeds, but the chain ends there, so list 902 in
  // c.rsc stays out of reach although that file exists.
  MakeFile(dir_ / "main.rsc", 900, "main", {"b.rsc", "missing.rsc", "c.rsc"});
  MakeFile(dir_ / "b.rsc", 901, "from b", {});
  MakeFile(dir_ / "c.rsc", 902, "from c", {});
  UseMainFile(dir_ / "main.rsc");
  ASSERT_EQ(OpenEngineResFiles(), 0);
  ASSERT_NE(MainResChain(), 0);
  EXPECT_EQ(MainString(900, 1), "main");
  EXPECT_EQ(MainString(901, 1), "from b");
  EXPECT_EQ(MainString(902, 1), "<missing>");  // after the missing file
}

// Four further files fill the table of five; a resource that only the
// third one holds is found through the chain, searched in table order.
TEST_F(AppInit, AResourceOnlyInTheThirdFurtherFileIsFound) {
  fs::create_directory(dir_ / "sub");
  // Two ids occur twice to show the search order: main.rsc wins list 900 over b.rsc, and d.rsc
  // wins 903 over e.rsc.
  MakeFile(dir_ / "main.rsc", 900, "main", {"b.rsc", "sub\\c.rsc", "d.rsc", "e.rsc"});
  MakeFile(dir_ / "b.rsc", 900, "shadowed", {});
  MakeFile(dir_ / "sub" / "c.rsc", 901, "from c", {});
  MakeFile(dir_ / "d.rsc", 903, "only in d", {});
  MakeFile(dir_ / "e.rsc", 903, "later", {});
  UseMainFile(dir_ / "main.rsc");
  ASSERT_EQ(OpenEngineResFiles(), 0);
  EXPECT_EQ(MainString(900, 1), "main");
  EXPECT_EQ(MainString(901, 1), "from c");
  EXPECT_EQ(MainString(903, 1), "only in d");
}

TEST_F(AppInit, MainFileAloneAndMissingMainFile) {
  MakeFile(dir_ / "alone.rsc", 900, "alone", {});
  UseMainFile(dir_ / "alone.rsc");
  ASSERT_EQ(OpenEngineResFiles(), 0);
  EXPECT_EQ(MainString(900, 1), "alone");
  CloseEngineResFiles();
  EXPECT_EQ(MainResChain(), 0);
  EXPECT_EQ(MainString(900, 1), "<missing>");
  UseMainFile(dir_ / "nowhere.rsc");
  // A missing main file is an error, unlike a missing further file, and leaves no chain behind.
  EXPECT_NE(OpenEngineResFiles(), 0);
  EXPECT_EQ(MainResChain(), 0);
}

// The configured main file may be written in the engine's path form or the
// host's; a relative host path is taken from the working folder.
TEST_F(AppInit, TheMainFileMayBeNamedInTheHostsForm) {
  fs::create_directory(dir_ / "sub");
  MakeFile(dir_ / "sub" / "x.rsc", 900, "x", {});
  std::string engine;
  ASSERT_EQ(kxplat::HostToEngineText((dir_ / "sub" / "x.rsc").string(), &engine), kxplat::HostPathStatus::ok);
  const fs::path before = fs::current_path();
  // The two relative cases resolve only with dir_ as the working folder. The folder belongs to the
  // whole process, so the old one is put back at the end.
  fs::current_path(dir_);
  const std::string cases[] = {
      engine,                                 // C:\tmp\...\sub\x.rsc
      (dir_ / "sub" / "x.rsc").string(),     // /tmp/.../sub/x.rsc
      "\"" + (dir_ / "sub" / "x.rsc").string() + "\"",
      "sub/x.rsc",
      "./sub/../sub/x.rsc",
  };
  for (const std::string &written : cases) {
    SCOPED_TRACE(written);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the setting is read.
    std::ofstream(dir_ / "kestrix.ini", std::ios::trunc) << "[Kestrix]\r\nappResFilePath=" << written << "\r\n";
    Path got = FEmptyPath(nullptr);
    ASSERT_EQ(GetMainResFilePath(got), 0);
    Path want = EnginePath(dir_ / "sub" / "x.rsc");
    EXPECT_EQ(FPathCmp(got, want), 0);
    FDisposePath(want);
    FDisposePath(got);
    ASSERT_EQ(OpenEngineResFiles(), 0);
    EXPECT_EQ(MainString(900, 1), "x");
    CloseEngineResFiles();
  }
  fs::current_path(before);
}

TEST_F(AppInit, FloatPrecisionSetting) {
  // The length byte is a literal of its own because the f after it is a hex digit and would be
  // read as part of the escape.
  const auto key = reinterpret_cast<ConstPStr>("\x0e" "floatPrecision");
  // Values 0, 1 and 2 are taken as they are, while 7 and -1 end up as 0.
  struct Case {
    int32 value, want;
  } cases[] = {{1, 1}, {0, 0}, {7, 0}, {-1, 0}, {2, 2}};
  SetTDFloatPrecision(0);
  for (const Case &c : cases) {
    ASSERT_EQ(CfgWrite(kCfgInteger, key, &c.value), 0);
    ReadFloatPrecisionSetting();
    EXPECT_EQ(GetTDFloatPrecision(), c.want) << c.value;
  }
  // The last case left the precision at 2, under which the code stays as it is; only the next
  // setting, 1, changes it.
  EXPECT_EQ(TDMapNumCode(0x0B), 0x0B);
  SetTDFloatPrecision(1);
  EXPECT_EQ(TDMapNumCode(0x0B), 0x0A);  // extended shown as float64
}

}  // namespace
