// Shared set-up of the linker's and the VI manager's tests: the managers,
// a started linker per test, data spaces that own externs, and a check that
// the memory zones hold what they held before the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "failurelog.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxsettings.h"
#include "kxneighbours.h"
#include "memzone.h"
#include "hlist.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "mgtextedit.h"

namespace linktest {

class ManagersEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};

// A length-byte string kept in a buffer.
struct P {
  uInt8 s[256];
  P(const std::string &t) {
    s[0] = uInt8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
  operator ConstPStr() const { return s; }
  operator PStr() { return s; }
};
inline std::string S(ConstPStr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : ""; }

constexpr int32 kKXIN = kLinkCodeKXIN, kVIDS = kLinkCodeVIDS, kGENH = kLinkCodeGENH, kKXSB = kLinkCodeKXSB,
                kXFun = kLinkCodeXFun, kKXPR = kLinkCodeKXPR, kBDHP = kLinkCodeBDHP, kFPHP = kLinkCodeFPHP,
                kKXCC = kLinkCodeKXCC;

inline int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }
inline int Alerts() { return kx::CountRaised(kx::RaisedFailure::Alert); }

// A bare data space of `words` data words, as an owner or target of links.
inline UHandle NewBareDS(int32 words = 64) {
  UHandle h = DSNewHClr(kDataSpaceHeaderSize + 4 * words);
  DataSpace *ds = DSOf(h);
  ds->verifier = kDataSpaceTag;
  ds->dsHandle = h;
  return h;
}
inline int32 &DSWordAt(UHandle h, int32 offset) { return *reinterpret_cast<int32 *>(*h + offset); }

// A text-edit record that collects inserted text.
struct Text {
  TRec te;
  Text() {
    te = reinterpret_cast<TRec>(DSNewHClr(sizeof(TRecord)));
    (*te)->text = reinterpret_cast<LStrHandle>(AZNewHClr(4));
  }
  ~Text() {
    AZDisposeHandle(reinterpret_cast<UHandle>((*te)->text));
    DSDisposeHandle(reinterpret_cast<UHandle>(te));
  }
  std::string str() const {
    LStrHandle t = (*te)->text;
    return std::string(reinterpret_cast<const char *>((*t)->str), (*t)->cnt);
  }
};

// The settings' VI search path made of the given folders for a test (a null
// entry stands for "<foundvi>"); the paths become the setting's.
inline void ClearSettingsSearchPath();
inline void UseSettingsSearchPath(const std::vector<Path> &entries) {
  ClearSettingsSearchPath();
  StartupSettings &s = Settings();
  s.searchPath = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
  ASSERT_NE(s.searchPath, nullptr);
  for (Path p : entries) {
    if (!p) {
      s.foundVIIndex = kx::HObjListCount(s.searchPath);
      p = FMakePath(nullptr, kRelPath, reinterpret_cast<ConstPStr>("\x09<foundvi>"), nullptr);
    }
    ASSERT_EQ(HObjListInsert(s.searchPath, 0x7FFFFFFF, p), 0);
  }
}
// The setting emptied, and the loader's copies of its entries dropped.
inline void ClearSettingsSearchPath() {
  StartupSettings &s = Settings();
  if (HObjList list = s.searchPath) {
    for (int32 i = 0; i < kx::HObjListCount(list); ++i) FDisposePath(static_cast<Path>((*list)->entries[i]));
    AZDisposeHandle(reinterpret_cast<UHandle>(list));
  }
  s.searchPath = nullptr;
  s.foundVIIndex = -1;
  SearchPathCount();
}

// A started linker per test; the zones hold what they held before.
class LinkerTest : public testing::Test {
 protected:
  void SetUp() override {
    census_ = MemCensus::Take();
    ASSERT_EQ(InitLinker(), 0);
  }
  void TearDown() override {
    ExitLinker();
    ObjNeighbourHooks() = ObjNeighbours{};
    InstallClassMethods();  // the start-up's own slots again
    LinkNeighbourHooks() = LinkNeighbours{};
    EXPECT_TRUE(MemCensus::Take() == census_) << "the test left memory in the zones";
  }
  MemCensus census_;
};

}  // namespace linktest
