// Points the engine at a main resource file for a test: a configuration file
// of the test's own (chosen as with "-pref") whose "appResFilePath" names it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostpath.h"
#include "mgconfig.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"

namespace rsctest {

// Memory zones, threads, the file manager and the resource manager, started
// once per test program.
class ResourceEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
  }
};

inline Path EnginePath(const std::string &host) {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(host, &text), kxplat::HostPathStatus::ok);
  Path p = nullptr;
  EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
  return p;
}

// Makes `ini` the configuration file.
inline void UseConfigFile(const std::string &ini) {
  std::vector<char> a(ini.begin(), ini.end());
  a.push_back(0);
  char pref[] = "-pref";
  char *argv[] = {pref, a.data()};
  CfgInit(2, argv);
}

// Names the main resource file in the configuration.
inline void UseMainFile(const std::string &host) {
  Path p = EnginePath(host);
  EXPECT_EQ(CfgWrite(kCfgPath, reinterpret_cast<ConstPStr>("\x0e" "appResFilePath"), &p), 0);
  FDisposePath(p);
}

}  // namespace rsctest
