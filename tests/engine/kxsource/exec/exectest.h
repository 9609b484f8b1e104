// Shared set-up of the execution engine's tests: the managers it runs on
// (with the event queue its user events go through),
// configuration keys from a table, a chosen processor count, and data
// spaces with C++ clumps as their code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bigendian.h"
#include "clock.h"
#include "execneighbours.h"
#include "failurelog.h"
#include "kxcode.h"
#include "kxdataspace.h"
#include "kxdevmgr.h"
#include "kxexec.h"
#include "mainchain.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "wevent.h"

namespace exectest {

class ManagersEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(WEventQueueCreate(1), 0);
  }
  void TearDown() override {
    WEventQueueCreate(0);
    ExitOccurrences();
    ExitMemoryZones();
  }
};

// Configuration keys by name; the hooks read this table.
inline std::map<std::string, int32> &Keys() {
  static std::map<std::string, int32> keys;
  return keys;
}
inline int32 &Processors() {
  static int32 p = 1;
  return p;
}

inline void InstallConfigHooks() {
  ExecNeighbours &n = ExecNeighboursOf();
  n.readIntKey = [](const char *key, int32 *value) -> Bool32 {
    auto it = Keys().find(key);
    if (it == Keys().end()) return 0;
    *value = it->second;
    return 1;
  };
  n.readBoolKey = [](const char *key, Bool32 *value) -> Bool32 {
    auto it = Keys().find(key);
    if (it == Keys().end()) return 0;
    *value = it->second;
    return 1;
  };
  n.writeIntKey = [](const char *key, int32 value) -> MgErr {
    Keys()[key] = value;
    return 0;
  };
  n.removeKey = [](const char *key) -> MgErr {
    Keys().erase(key);
    return 0;
  };
  n.processorCount = [] { return Processors(); };
}

inline std::string SlotKey(int32 slot) {
  char key[128];
  ExecCfgKeyName(141 + slot, key, sizeof key);
  return key;
}

// Runs InitExec with the given master value (absent when -2) and per-slot
// counts, and FinishExec at the end.
struct EngineRun {
  MgErr err = 0;
  EngineRun(int32 master, const std::map<int32, int32> &slots = {}, int32 processors = 1) {
    Keys().clear();
    if (master != -2) Keys()[SlotKey(0)] = master;
    for (auto [slot, n] : slots) Keys()[SlotKey(slot)] = n;
    Processors() = processors;
    InstallConfigHooks();
    err = InitExec();
  }
  ~EngineRun() { FinishExec(); }
};

// The main resource chain over a resource file made in memory that holds
// these string lists (items from 1), for as long as it lives.
class MainStrings {
 public:
  explicit MainStrings(const std::map<int32, std::vector<std::string>> &lists) {
    EXPECT_EQ(InitResourceManager(), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(RCreateMemoryFile(kx::FourCC("KXTS"), kx::FourCC("KXRS"), &rf), 0);
    for (const auto &[id, items] : lists) {
      std::vector<uInt8> list = {uInt8(items.size() >> 8), uInt8(items.size())};
      for (const std::string &item : items) {
        list.push_back(uInt8(item.size()));
        list.insert(list.end(), item.begin(), item.end());
      }
      UHandle h = AZNewHandle(int32(list.size()));
      std::memcpy(*h, list.data(), list.size());
      EXPECT_EQ(RAdd(h, rf, kx::FourCC("STR#"), id, nullptr), 0);
    }
    UHandle image = nullptr;
    EXPECT_EQ(RCloseFileImage(rf, &image), 0);
    EXPECT_EQ(OpenEngineResImage(image), 0);
  }
  ~MainStrings() { CloseEngineResFiles(); }
  MainStrings(const MainStrings &) = delete;
  MainStrings &operator=(const MainStrings &) = delete;
};

// A data space for hand-made code: the header, then `words` int32 of data.
struct TestDS {
  std::vector<int32> block;
  explicit TestDS(int16 priority = 1, int32 words = 8, EClass eClass = -1) {
    block.assign(size_t(kDataSpaceHeaderSize / 4 + words), 0);
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->priority = priority;
    d->viPriority = priority;
    d->dsPrefEClass = eClass;
    d->dsExecSystemIndex = ExecSlotIndex(priority, eClass);
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  int32 *data() { return reinterpret_cast<int32 *>(DSData(ds())); }
  QElement *go() { return &ds()->goElement; }
};

}  // namespace exectest
