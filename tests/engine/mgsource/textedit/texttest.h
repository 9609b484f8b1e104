// Shared pieces of the font and text-edit tests: the managers these Parts
// stand on, a font table over the scripted fake back end, and resource files
// in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "font.h"
#include "hostpath.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "testenv.h"

namespace texttest {

class Managers : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
  }
};

// A length-byte string in a buffer of its own.
struct P {
  explicit P(const std::string &s) {
    bytes[0] = static_cast<uInt8>(s.size());
    std::memcpy(bytes + 1, s.data(), s.size());
  }
  operator ConstPStr() const { return bytes; }
  std::string str() const { return std::string(reinterpret_cast<const char *>(bytes + 1), bytes[0]); }
  uInt8 bytes[256];
};

inline std::string Str(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

inline const uInt8 *B(const char *s) { return reinterpret_cast<const uInt8 *>(s); }
inline int32 Len(const char *s) { return static_cast<int32>(std::strlen(s)); }

// Advances of 6 with 'W' 9 and 'i' 2, no kerning: fonts get width tables.
inline kxplat::FakeFontScript DefaultScript() {
  kxplat::FakeFontScript s;
  s.advances = {{'W', 9}, {'i', 2}, {'m', 8}};
  return s;
}

// The font table over the fake back end, started and finished per test.
class FontFixture : public testing::Test {
 protected:
  void StartFonts(const kxplat::FakeFontScript &script) {
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(script));
    TXInitFonts();
  }
  void SetUp() override { StartFonts(DefaultScript()); }
  void TearDown() override {
    TXFinishFonts();
    kxplat::SetFontBackend(nullptr);
    for (Path p : paths_) FDisposePath(p);
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }


  Path PathOf(const std::string &name) {
    if (folder_.empty()) folder_ = kxtest::MakeTempFolder("texttest");
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText(folder_ + "/" + name, &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
    paths_.push_back(p);
    return p;
  }
  ResFileRefNum NewResFile(const std::string &name) {
    EXPECT_EQ(RCreateFile(PathOf(name), 0, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666), 0);
    ResFileRefNum rfn = 0;
    EXPECT_EQ(ROpenFile(PathOf(name), 0, &rfn, nullptr, nullptr), 0);
    return rfn;
  }

  std::string folder_;
  std::vector<Path> paths_;
};

}  // namespace texttest
