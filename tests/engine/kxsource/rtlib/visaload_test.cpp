// Loading the VISA library: without it on the library path every routine
// answers 0xBFFF009E and the next call tries again; once a library of that
// name is in the process the next call loads it. The library used here
// lacks the asynchronous transfers, so reads and writes are synchronous.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxvisa.h"
#include "mgmemory.h"
#include "module.h"
#include "visalib.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

LStrHandle NewStr(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}

TEST(VisaLoad, MissingThenInstalledAndSynchronous) {
  ASSERT_EQ(VisaMgrInit(), 0);
  LStrHandle name = NewStr("ASRL1::INSTR");
  int32 ref = -1;
  EXPECT_EQ(uInt32(VLoadVisaLib()), kViErrorLibraryNFound);
  EXPECT_EQ(uInt32(VisaOpen(name, 0, 0, nullptr, &ref)), kViErrorLibraryNFound);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(uInt32(VLoadVisaLib()), kViErrorLibraryNFound) << "tried again";

  // The library arrives (loaded by its path, it answers to its name).
  int err = 0;
  void *lib = kxplat::ModuleLoad(KX_VISA32_SYNC, &err);
  ASSERT_NE(lib, nullptr) << err;
  ASSERT_EQ(VLoadVisaLib(), 0);
  EXPECT_TRUE(VisaIsSynchronous());
  ASSERT_EQ(VisaOpen(name, 0, 0, nullptr, &ref), 0);

  LStrHandle idn = NewStr("*IDN?"), reply = NewStr("");
  VisaAsyncState st{};
  uInt32 got = 0;
  st.phase = kVisaPhaseAsync;
  ASSERT_EQ(VisaWrite(ref, idn, &got, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(got, 5u);
  st = {};
  st.phase = kVisaPhaseAsync;
  ASSERT_EQ(VisaRead(ref, reply, 100, &got, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*reply)->str), size_t((*reply)->cnt)),
            "KX Instruments,Loopback,0,1.0\n");
  // A read with nothing to answer leaves an empty string.
  ASSERT_EQ(VisaRead(ref, reply, 100, &got, &st), 0);
  EXPECT_EQ(uInt32(st.status), kViErrorTmo);
  EXPECT_EQ((*reply)->cnt, 0);

  EXPECT_EQ(VisaSessionCount(), 1);
  VisaMgrShutdown();
  EXPECT_FALSE(VIsASesn(uInt32(ref)));
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  DSDisposeHandle(reinterpret_cast<UHandle>(idn));
  DSDisposeHandle(reinterpret_cast<UHandle>(reply));
  kxplat::ModuleFree(lib, nullptr);
}

// A library that claims more bytes than were asked for, and a string that
// was longer before: the read hands back nothing rather than bytes that
// were never written.
int32 __attribute__((stdcall)) Overclaim(uInt32, uInt8 *buf, uInt32 count, uInt32 *ret) {
  std::memset(buf, 'x', count < 3 ? count : 3);
  *ret = count == 10 ? 1000 : 3;
  return 0;
}

TEST(VisaLoad, AReadNeverClaimsWhatDidNotArrive) {
  ASSERT_EQ(VisaMgrInit(), 0);
  visa::Fn fn{};
  fn.viRead = Overclaim;
  visa::UseFunctionsForTest(fn);
  int32 ref = 0;
  ASSERT_EQ(VNewSesn(reinterpret_cast<ConstPStr>("\x03" "DEV"), nullptr, 5, &ref), 0);
  LStrHandle s = NewStr(std::string(100, 'o'));
  VisaAsyncState st{};
  uInt32 got = 77;
  ASSERT_EQ(VisaRead(ref, s, 10, &got, &st), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ((*s)->cnt, 0);
  ASSERT_EQ(VisaRead(ref, s, 20, &got, &st), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*s)->str), size_t((*s)->cnt)), "xxx");
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  VisaMgrShutdown();
}

}  // namespace
