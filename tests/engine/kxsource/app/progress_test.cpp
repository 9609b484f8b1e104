// The progress slot: the first claimant keeps it, a release answers its
// context, reports reach the procedure with their kind and arguments, and
// answer 1 with nothing installed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxprogress.h"
#include "mgmemory.h"

namespace {

// Sets up the memory zones once for all tests and lets execution go on after a raised failure,
// which the deliberate release of an empty slot needs. A test claims the slot with Record and its
// own Log as context, calls the report functions, and reads back what Record stored. The slot is
// shared by the whole process, so each test releases it before its Log goes out of scope.
struct Env : testing::Environment {
  void SetUp() override {
    kx::SetContinueAfterFailure(true);
    ASSERT_EQ(InitMemoryZones(), 0);
  }
};
// Registered during static initialisation, so SetUp runs before the first test; the framework owns
// the object and deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

struct Call {
  int32 kind;
  std::string name;
  bool path;
  int32 current, total, fileType;
};
struct Log {
  std::vector<Call> calls;
  int32 answer = kProgressGoOn;
};

// The name is a Pascal string, so its text starts at name + 1 and name[0] is its length; a null
// name is logged as "". Of the path only its presence is kept.
int32 Record(void *context, int32 kind, ConstPStr name, Path path, int32 current, int32 total, int32 fileType) {
  auto *log = static_cast<Log *>(context);
  log->calls.push_back({kind, name ? std::string(reinterpret_cast<const char *>(name + 1), name[0]) : "", path != nullptr,
                        current, total, fileType});
  return log->answer;
}
int32 Other(void *, int32, ConstPStr, Path, int32, int32, int32) { return 4; }

const uInt8 kName[] = {3, 'a', '.', 'v'};

TEST(Progress, TheFirstClaimantKeepsTheSlot) {
  Log log;
  EXPECT_FALSE(ProgressSlotClaimed());
  EXPECT_EQ(ProgressLoading(kName, nullptr, 0), kProgressGoOn);
  EXPECT_TRUE(ClaimProgressSlot(Record, &log));
  EXPECT_FALSE(ClaimProgressSlot(Other, nullptr));
  // Changed after the second claim was refused: getting this answer back shows that Record, with
  // this log, is still the one called.
  log.answer = kProgressCancel;
  EXPECT_EQ(ProgressCheck(nullptr), kProgressCancel);
  EXPECT_EQ(ReleaseProgressSlot(), &log);
  EXPECT_FALSE(ProgressSlotClaimed());
  // Releasing an empty slot is a consistency failure.
  int before = kx::CountRaised(kx::RaisedFailure::Assertion);
  EXPECT_EQ(ReleaseProgressSlot(), nullptr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), before + 1);
}

TEST(Progress, ReportsCarryTheirKindAndArguments) {
  Log log;
  ASSERT_TRUE(ClaimProgressSlot(Record, &log));
  // A zeroed record with just name, type and path filled in stands for a VI, without any load.
  InstrHandle vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
  auto *r = reinterpret_cast<InstrRec *>(*vi);
  std::memcpy(r->name, kName, 4);
  r->viType = kVITypeControl;
  Path own = FMakePath(nullptr, kAbsPath, kName, nullptr);
  r->viPath = own;
  ProgressLoading(kName, own, kx::FourCC("KXCC"));
  ProgressCannotFind(kName, nullptr, kx::FourCC("KXSB"));
  ProgressCompiling(vi, nullptr, 2, 9);
  ProgressCheck(own);
  ProgressSaving(vi, nullptr, 3, 4);
  // The rows follow the order of the calls above. Reports without counts carry -1 for both, and
  // compiling gives KXIN where saving the same VI gives KXCC.
  struct Row {
    int32 kind;
    const char *name;
    bool path;
    int32 current, total, fileType;
  } rows[] = {
      {kProgressLoading, "a.v", true, -1, -1, kx::FourCC("KXCC")},
      {kProgressCannotFind, "a.v", false, -1, -1, kx::FourCC("KXSB")},
      {kProgressCompiling, "a.v", false, 2, 9, kx::FourCC("KXIN")},
      {kProgressCheck, "", true, -1, -1, 0},
      // Saving with no path reports the VI's own.
      {kProgressSaving, "a.v", true, 3, 4, kx::FourCC("KXCC")},
  };
  ASSERT_EQ(log.calls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Call &c = log.calls[i];
    EXPECT_EQ(c.kind, rows[i].kind) << i;
    EXPECT_EQ(c.name, rows[i].name) << i;
    EXPECT_EQ(c.path, rows[i].path) << i;
    EXPECT_EQ(c.current, rows[i].current) << i;
    EXPECT_EQ(c.total, rows[i].total) << i;
    EXPECT_EQ(c.fileType, rows[i].fileType) << i;
  }
  ReleaseProgressSlot();
  // r->viPath is this same path, so it is disposed once, after the last report that could read it.
  FDisposePath(own);
  AZDisposeHandle(reinterpret_cast<UHandle>(vi));
}

}  // namespace
