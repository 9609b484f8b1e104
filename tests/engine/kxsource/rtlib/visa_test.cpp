// The VISA manager and I/O operations over the VISA library of our own
// (found on the library path by its bare name): sessions and their GPIB
// boards, the asynchronous read and write protocol on simulated resources
// and the loopback instrument, forced time-outs on the test clock, mapped
// windows, locks, buffers, finding and events, checked against the
// library's call log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "kxexec.h"
#include "kxgpib.h"
#include "kxvisa.h"
#include "mgmemory.h"
#include "visa32test.h"
#include "lstrtest.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

using visatest::Calls;
using visatest::Switch;

using lstrtest::Str;

class Visa : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(visatest::Lib().lib, nullptr) << "the VISA library is not on the library path";
    Switch("reset", 1);
    ASSERT_EQ(VisaMgrInit(), 0);
    ASSERT_EQ(VLoadVisaLib(), 0);
  }
  void TearDown() override {
    kxplat::ClearFakeClock();
    VisaMgrShutdown();
    Switch("reset", 1);
  }
  int32 Open(const std::string &name) {
    Str n(name);
    int32 ref = 0;
    EXPECT_EQ(VisaOpen(n.h, 0, 0, nullptr, &ref), 0) << name;
    return ref;
  }
  // One whole transfer through the polling protocol.
  MgErr Transfer(bool read, int32 ref, Str &s, uInt32 count, uInt32 *got, VisaAsyncState &st) {
    st = {};
    st.phase = kVisaPhaseAsync;
    MgErr err = read ? VisaRead(ref, s.h, count, got, &st) : VisaWrite(ref, s.h, got, &st);
    st.phase = kVisaPhasePoll;
    visatest::PollUntil([&] {
      if (!st.pending || err) return false;
      err = read ? VisaRead(ref, s.h, count, got, &st) : VisaWrite(ref, s.h, got, &st);
      return true;
    });
    return err;
  }
};

TEST_F(Visa, IdentityThroughTheAsynchronousProtocol) {
  for (const std::string &name : {std::string("ASRL1::INSTR"), visatest::Loopback()}) {
    SCOPED_TRACE(name);
    const int32 ref = Open(name);
    ASSERT_NE(ref, 0);
    Switch("log", 1);
    Str idn("*IDN?\n"), reply;
    VisaAsyncState st{};
    uInt32 got = 0;
    ASSERT_EQ(Transfer(false, ref, idn, 0, &got, st), 0);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(got, 6u);
    std::string calls = Calls();
    EXPECT_EQ(calls.rfind("viDiscardEvents viGetAttribute viEnableEvent viWriteAsync", 0), 0u) << calls;
    ASSERT_EQ(Transfer(true, ref, reply, 100, &got, st), 0);
    EXPECT_EQ(st.status, 0);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(reply.text(), "KX Instruments,Loopback,0,1.0\n");
    EXPECT_EQ(got, reply.text().size());
    calls = Calls();
    EXPECT_EQ(calls.rfind("viDiscardEvents viGetAttribute viEnableEvent viReadAsync", 0), 0u) << calls.substr(0, 200);
    EXPECT_EQ(VisaClose(ref), 0);
    EXPECT_EQ(uInt32(VisaClose(ref)), kViErrorInvObject);
  }
}

TEST_F(Visa, GPIBSessionsCarryTheirBoard) {
  const struct {
    const char *name;
    int32 board;
  } cases[] = {{"GPIB0::5::INSTR", 0}, {"GPIB2::7::INSTR", 2}, {"GPIB-VXI0::3::INSTR", 0}, {"ASRL1::INSTR", -1},
               {"VXI0::1::INSTR", -1}};
  for (const auto &c : cases) {
    const int32 ref = Open(c.name);
    int32 board = 99;
    EXPECT_EQ(VisaGetAttribute(ref, kVisaAttrGPIBBoard, &board, 3), 0) << c.name;
    EXPECT_EQ(board, c.board) << c.name;
    EXPECT_EQ(VSesnGPIBBoard(ref, &board), 0);
    EXPECT_EQ(board, c.board) << c.name;
  }
  // Every session is listed, and a dead refnum is refused.
  UHandle list = DSNewHandle(4);
  ASSERT_EQ(VGetAllOpenSessions(list), 0);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*list), 5);
  EXPECT_EQ(DSGetHandleSize(list), 4 + 4 * 5);
  DSDisposeHandle(list);
  uInt32 session = 77;
  EXPECT_EQ(VCookieToSesn(0, &session), 1);
  EXPECT_EQ(session, 77u);
  int32 board = 0;
  EXPECT_EQ(uInt32(VSesnGPIBBoard(12345, &board)), kViErrorInvObject);
  EXPECT_EQ(uInt32(VisaClear(12345)), kViErrorInvObject);
}

// A completion that comes after the deadline is a time-out, and does not
// end the next transfer; a session without a time-out is never forced.
TEST_F(Visa, DeadlinesOnTheTestClock) {
  kxplat::SetFakeClock(5'000'000'000, 0);
  const int32 ref = Open("ASRL1::INSTR");
  Str idn("*IDN?");
  VisaAsyncState st{};
  uInt32 got = 0;
  ASSERT_EQ(Transfer(false, ref, idn, 0, &got, st), 0);

  Switch("delay", 300);
  ASSERT_EQ(VisaSetAttribute(ref, kViAttrTmoValue, 0), 0);
  Str reply;
  st = {};
  st.phase = kVisaPhaseStart;
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  ASSERT_EQ(st.pending, 1);
  st.phase = kVisaPhasePoll;
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  EXPECT_EQ(st.pending, 1) << "the tick has not moved on";
  kxplat::AdvanceFakeClock(2000);
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_EQ(uInt32(st.status), kViErrorTmo);
  EXPECT_EQ(reply.text(), "") << "nothing arrived";

  // The next read gets the answer the aborted one left, not the aborted
  // one's completion.
  Switch("delay", 0);
  ASSERT_EQ(VisaSetAttribute(ref, kViAttrTmoValue, kViTmoInfinite), 0);
  ASSERT_EQ(Transfer(true, ref, reply, 100, &got, st), 0);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(reply.text(), "KX Instruments,Loopback,0,1.0\n");

  // No time-out: never forced, however far the clock runs; then aborted.
  Switch("delay", 5000);
  st = {};
  st.phase = kVisaPhaseStart;
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  st.phase = kVisaPhasePoll;
  kxplat::AdvanceFakeClock(int64_t(1) << 40);
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  EXPECT_EQ(st.pending, 1);
  st.phase = kVisaPhaseAbort;
  Switch("log", 1);
  ASSERT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  EXPECT_EQ(st.pending, 0);
  EXPECT_NE(Calls().find("viTerminate"), std::string::npos);
  // Another phase does nothing but clear the status and the count.
  st.phase = 5;
  st.status = 42;
  got = 9;
  EXPECT_EQ(VisaRead(ref, reply.h, 100, &got, &st), 0);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(Visa, RegistersWindowsAndBounds) {
  const int32 ref = Open("VXI0::1::INSTR");
  ASSERT_EQ(VisaOut32(ref, 1, 8, 0xA1B2C3D4), 0);
  uInt32 v = 0;
  ASSERT_EQ(VisaIn32(ref, 1, 8, &v), 0);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  // Peeks and pokes before a map, and outside the window, are refused.
  EXPECT_EQ(uInt32(VisaPeek32(ref, 0, &v)), kViErrorInvOffset);
  ASSERT_EQ(VisaMapAddress(ref, 1, 0, 16, 0, nullptr), 0);
  ASSERT_EQ(VisaPeek32(ref, 8, &v), 0);
  EXPECT_EQ(v, 0xA1B2C3D4u);
  ASSERT_EQ(VisaPoke16(ref, 14, 0x1234), 0);
  uInt16 w = 0;
  ASSERT_EQ(VisaIn16(ref, 1, 14, &w), 0);
  EXPECT_EQ(w, 0x1234);
  const struct {
    uInt32 offset;
    int width;
  } outside[] = {{16, 1}, {15, 2}, {13, 4}, {0xFFFFFFFF, 4}, {0xFFFFFFFE, 2}};
  for (const auto &o : outside) {
    uInt8 b = 0;
    const MgErr err = o.width == 1   ? VisaPeek8(ref, o.offset, &b)
                      : o.width == 2 ? VisaPoke16(ref, o.offset, 1)
                                     : VisaPoke32(ref, o.offset, 1);
    EXPECT_EQ(uInt32(err), kViErrorInvOffset) << o.offset;
  }
  ASSERT_EQ(VisaUnmapAddress(ref), 0);
  EXPECT_EQ(uInt32(VisaPeek8(ref, 0, nullptr)), kViErrorInvOffset);
  // Block moves: a count of 0 gives an empty array; an error empties it.
  UHandle a = nullptr;
  EXPECT_EQ(VisaMIn16(ref, 1, 0, 0, &a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*a), 0);
  EXPECT_EQ(VisaMIn32(ref, 1, 8, 2, &a), 0);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*a), 2);
  EXPECT_EQ(reinterpret_cast<uInt32 *>(*a + 4)[0], 0xA1B2C3D4u);
  EXPECT_LT(VisaMIn32(ref, 1, 4090, 8, &a), 0);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*a), 0);
  DSDisposeHandle(a);
}

TEST_F(Visa, MasksLocksFindAndEvents) {
  const int32 ref = Open("ASRL1::INSTR");
  Switch("log", 1);
  const struct {
    bool flush;
    uInt16 mask;
    bool passed;
  } masks[] = {{false, 0x10, true}, {false, 0x30, true}, {false, 0x40, false}, {true, 0x90, true},
               {true, 0x60, true},  {true, 0x40, false}, {true, 0x80, false}};
  for (const auto &m : masks) {
    const MgErr err = m.flush ? VisaFlush(ref, m.mask) : VisaSetBuf(ref, m.mask, 4096);
    EXPECT_EQ(err, m.passed ? 0 : MgErr(kViErrorInvMask)) << m.mask;
    EXPECT_EQ(Calls(), m.passed ? (m.flush ? "viFlush" : "viSetBuf") : "") << m.mask;
  }

  // Shared locks carry keys; exclusive ones pass none and leave the key.
  Str key("bench"), access("untouched");
  ASSERT_EQ(VisaLock(ref, 2, 0, key.h, &access.h), 0);
  EXPECT_EQ(access.text(), "bench");
  ASSERT_EQ(VisaUnlock(ref), 0);
  Str other("untouched");
  ASSERT_EQ(VisaLock(ref, 1, 0, key.h, &other.h), 0);
  EXPECT_EQ(other.text(), "untouched");
  ASSERT_EQ(VisaUnlock(ref), 0);
  Str huge(std::string(300, 'k'));
  Calls();
  EXPECT_EQ(uInt32(VisaLock(ref, 2, 0, huge.h, &access.h)), kViErrorInvLockKey);
  EXPECT_EQ(Calls(), "");

  // Finding: all names, then none (the library's status and an empty array).
  Str all("?*INSTR"), none("nothing");
  UHandle names = nullptr;
  uInt32 count = 0;
  ASSERT_EQ(VisaFindRsrc(all.h, &names, &count), 0);
  ASSERT_EQ(count, 5u);
  ASSERT_EQ(*reinterpret_cast<int32 *>(*names), 5);
  auto entry = [&](int i) {
    LStrHandle s = reinterpret_cast<LStrHandle *>(*names + 4)[i];
    return std::string(reinterpret_cast<const char *>((*s)->str), size_t((*s)->cnt));
  };
  EXPECT_EQ(entry(0), "ASRL1::INSTR");
  EXPECT_EQ(entry(4), "VXI0::1::INSTR");
  count = 9;
  EXPECT_EQ(uInt32(VisaFindRsrc(none.h, &names, &count)), kViErrorRsrcNFound);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*names), 0);
  DSDisposeHandle(names);

  // All events: the three kinds in order, unsupported ones ignored.
  Calls();
  EXPECT_EQ(VisaDisableEvent(ref, kViEventAll), 0);
  EXPECT_EQ(Calls(), "viDisableEvent viDisableEvent viDisableEvent");
  EXPECT_EQ(VisaEnableEvent(ref, kViEventSrq), 0);
  uInt32 type = 0;
  int32 context = -1;
  EXPECT_EQ(uInt32(VisaWaitOnEvent(ref, kViEventAll, 0, nullptr, &type, &context)), kViErrorTmo);
  EXPECT_EQ(context, 0);
  EXPECT_EQ(VisaDiscardEvents(ref, kViEventAll), 0);

  // A trigger event's context becomes a session of its own.
  const int32 vxi = Open("VXI0::1::INSTR");
  ASSERT_EQ(VisaEnableEvent(vxi, kViEventTrig), 0);
  ASSERT_EQ(VisaAssertTrigger(vxi, 0), 0);
  ASSERT_EQ(VisaWaitOnEvent(vxi, kViEventAll, 0, nullptr, &type, &context), 0);
  EXPECT_EQ(type, uInt32(kViEventTrig));
  ASSERT_NE(context, 0);
  uInt32 session = 0;
  EXPECT_EQ(VCookieToSesn(context, &session), 0);
  EXPECT_NE(session, 0u);
  EXPECT_EQ(VisaClose(context), 0);
  EXPECT_EQ(uInt32(VisaWaitOnEvent(vxi, kViEventTrig, 0, nullptr, &type, &context)), kViErrorTmo);
  EXPECT_EQ(uInt32(VisaEnableEvent(ref, kViEventVxiSignal)), kViErrorInvEvent);
}

// IVI attributes through the driver library the binding text names, bound
// on first use and kept with the session.
TEST_F(Visa, IviAttributesByKind) {
  int32 ref = 0;
  ASSERT_EQ(VNewSesn(reinterpret_cast<ConstPStr>("\x04" "DMM1"), nullptr, 7, &ref), 0);
  static const char kBinding[] = "DMM\0ivi.dll\0Ivi_GetAttribute\0Ivi_SetAttribute";
  Str ch1("CH1"), ch9("CH9");

  double range = 2.5, back = 0;
  ASSERT_EQ(IVISetAttribute(ref, ch1.h, kBinding, 1250001, &range, kVisaKindDouble), 0);
  ASSERT_EQ(IVIGetAttribute(ref, ch1.h, kBinding, 1250001, &back, kVisaKindDouble), 0);
  EXPECT_EQ(back, 2.5);
  ASSERT_EQ(IVIGetAttribute(ref, nullptr, kBinding, 1250001, &back, kVisaKindDouble), 0);
  EXPECT_EQ(back, 10.0) << "the instrument's own value is apart from the channel's";

  int32 count = 7, gotCount = 0;
  ASSERT_EQ(IVISetAttribute(ref, ch1.h, kBinding, 1250002, &count, 3), 0);
  ASSERT_EQ(IVIGetAttribute(ref, ch1.h, kBinding, 1250002, &gotCount, 3), 0);
  EXPECT_EQ(gotCount, 7);

  uInt8 off = 0, on = 9;
  ASSERT_EQ(IVISetAttribute(ref, ch1.h, kBinding, 1250003, &off, kVisaKindBoolean), 0);
  ASSERT_EQ(IVIGetAttribute(ref, ch1.h, kBinding, 1250003, &on, kVisaKindBoolean), 0);
  EXPECT_EQ(on, 0);

  Str model("KX-9"), text("old");
  ASSERT_EQ(IVISetAttribute(ref, ch1.h, kBinding, 1250004, &model.h, kVisaKindString), 0);
  ASSERT_EQ(IVIGetAttribute(ref, ch1.h, kBinding, 1250004, &text.h, kVisaKindString), 0);
  EXPECT_EQ(text.text(), "KX-9");
  // A failed size call leaves an empty string.
  EXPECT_EQ(uInt32(IVIGetAttribute(ref, ch9.h, kBinding, 1250004, &text.h, kVisaKindString)), 0xBFFA0008u);
  EXPECT_EQ(text.text(), "");
  EXPECT_EQ(uInt32(IVIGetAttribute(ref, ch1.h, kBinding, 999, &gotCount, 3)), 0xBFFA000Cu);

  // Dead refnums and driver names with a folder are refused.
  EXPECT_EQ(IVIGetAttribute(12345, ch1.h, kBinding, 1250002, &gotCount, 3), 1);
  int32 other = 0;
  ASSERT_EQ(VNewSesn(reinterpret_cast<ConstPStr>("\x04" "DMM2"), nullptr, 8, &other), 0);
  static const char kFolder[] = "DMM\0/tmp/ivi.dll\0Ivi_GetAttribute\0Ivi_SetAttribute";
  static const char kUp[] = "DMM\0..\0Ivi_GetAttribute\0Ivi_SetAttribute";
  static const char kMissing[] = "DMM\0ivi.dll\0Ivi_GetAttribute\0NoSuchSet";
  EXPECT_EQ(IVIGetAttribute(other, ch1.h, kFolder, 1250002, &gotCount, 3), 1);
  EXPECT_EQ(IVIGetAttribute(other, ch1.h, kUp, 1250002, &gotCount, 3), 1);
  EXPECT_EQ(IVIGetAttribute(other, ch1.h, kMissing, 1250002, &gotCount, 3), 15);
  EXPECT_EQ(VDisposeSesn(ref), 0);
  EXPECT_EQ(VDisposeSesn(other), 0);
}

// A VISA GPIB session and the traditional GPIB routines take turns on one
// lock per board; any other session has a lock of its own.
TEST_F(Visa, AccessSharesTheBoardsLock) {
  QElement qe[4] = {};
  for (QElement &q : qe) {
    q.verifier = kQElementTag;
    q.priority = 1;
  }
  const int32 gpib = Open("GPIB0::5::INSTR"), serial = Open("ASRL1::INSTR");
  int32 access = -1;
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[0], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitOwned);
  ASSERT_EQ(VisaAccess(gpib, &access, &qe[1], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitYield) << "the board is taken by the traditional routine";
  ASSERT_EQ(VisaAccess(serial, &access, &qe[2], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitOwned);
  ASSERT_EQ(VisaAccess(serial, &access, &qe[3], kUnitAcquire), 0);
  EXPECT_EQ(access, kUnitYield);
  // Hand the waiters back and release.
  EXPECT_EQ(VisaAccess(gpib, &access, &qe[1], kUnitRemove), 0);
  EXPECT_EQ(VisaAccess(serial, &access, &qe[3], kUnitRemove), 0);
  ASSERT_EQ(GPIBUnitAccess(0, &access, &qe[0], kUnitRelease), 0);
  ASSERT_EQ(VisaAccess(serial, &access, &qe[2], kUnitRelease), 0);
  EXPECT_EQ(access, kUnitDone);
  EXPECT_EQ(uInt32(VisaAccess(12345, &access, &qe[0], kUnitAcquire)), kViErrorInvObject);
  EXPECT_EQ(access, kUnitDone);
}

// The loopback instrument over its socket: a reply slower than the
// session's time-out ends the read with the library's time-out; a close
// mid-reply ends it with what arrived.
TEST_F(Visa, SlowAndBrokenRepliesOfTheLoopbackInstrument) {
  const int32 ref = Open(visatest::Loopback());
  ASSERT_EQ(VisaSetAttribute(ref, kViAttrTmoValue, 50), 0);
  Str slow("SLOW 300 late\n"), reply;
  VisaAsyncState st{};
  uInt32 got = 0;
  ASSERT_EQ(Transfer(false, ref, slow, 0, &got, st), 0);
  ASSERT_EQ(Transfer(true, ref, reply, 100, &got, st), 0);
  EXPECT_EQ(uInt32(st.status), kViErrorTmo);
  EXPECT_EQ(reply.text(), "");
  EXPECT_EQ(VisaClose(ref), 0);

  const int32 other = Open(visatest::Loopback());
  ASSERT_EQ(VisaSetAttribute(other, kViAttrTmoValue, 5000), 0);
  Str close("CLOSE\n");
  ASSERT_EQ(Transfer(false, other, close, 0, &got, st), 0);
  ASSERT_EQ(Transfer(true, other, reply, 100, &got, st), 0);
  EXPECT_EQ(uInt32(st.status), 0xBFFF00A6u);
  EXPECT_EQ(reply.text(), "partial");
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(VisaClose(other), 0);
}

}  // namespace
