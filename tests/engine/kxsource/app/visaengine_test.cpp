// The VISA routines in the started engine, with the VISA library of our
// own on the library path: the run-time routine table carries them, start-up
// makes the manager, "*IDN?" written to the loopback instrument through the
// table is answered through the table's read, and shut-down closes every
// session and unloads the library.
#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxenginewiring.h"
#include "kxexec.h"
#include "kxfileio.h"
#include "kxmain.h"
#include "kxobjmgr.h"
#include "kxprim.h"
#include "kxvisa.h"
#include "listmenu.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "panelbuild.h"
#include "mgmemory.h"
#include "visa32test.h"
#include "lstrtest.h"

namespace {

using visatest::Calls;
using visatest::Switch;

using lstrtest::Str;

using OpenFn = MgErr (*)(LStrHandle, uInt32, uInt32, ConstTDPtr, int32 *);
using WriteFn = MgErr (*)(int32, LStrHandle, uInt32 *, VisaAsyncState *);
using ReadFn = MgErr (*)(int32, LStrHandle, uInt32, uInt32 *, VisaAsyncState *);

class VisaEngine : public apptest::WiredAppEnvTest {
 protected:
  void SetUp() override {
    WiredAppEnvTest::SetUp();
    ASSERT_NE(visatest::Lib().lib, nullptr) << "the VISA library is not on the library path";
    Switch("reset", 1);
  }
  void TearDown() override {
    Switch("reset", 1);
    WiredAppEnvTest::TearDown();
  }
};

TEST_F(VisaEngine, IdentityOfTheLoopbackInstrumentThroughTheRoutineTable) {
  Config(KX_MAIN_RSC, "ESys.threads=0\n");
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_TRUE(ExecStarted());

  const struct {
    int32 index;
    void *routine;
  } slots[] = {
      {1516, reinterpret_cast<void *>(&VisaOpen)},       {1519, reinterpret_cast<void *>(&VisaClose)},
      {1529, reinterpret_cast<void *>(&VisaRead)},       {1530, reinterpret_cast<void *>(&VisaWrite)},
      {1562, reinterpret_cast<void *>(&VisaAccess)},     {1588, reinterpret_cast<void *>(&VGetAllOpenSessions)},
      {1619, reinterpret_cast<void *>(&VNewRMSesn)},     {1675, reinterpret_cast<void *>(&VisaMove)},
  };
  for (const auto &s : slots) EXPECT_EQ(KXRTRoutine(s.index), s.routine) << s.index;

  auto open = reinterpret_cast<OpenFn>(KXRTRoutine(kVisaOpenIndex));
  auto write = reinterpret_cast<WriteFn>(KXRTRoutine(kVisaWriteIndex));
  auto read = reinterpret_cast<ReadFn>(KXRTRoutine(kVisaReadIndex));
  Str name(visatest::Loopback());
  int32 ref = 0;
  ASSERT_EQ(open(name.h, 0, 0, nullptr, &ref), 0);
  ASSERT_NE(ref, 0);
  // The file routines know the session as a VISA refnum.
  EXPECT_TRUE(FPIsARefnum(ref, kRefVisa, 0));

  Switch("log", 1);
  Str idn("*IDN?\n"), reply;
  VisaAsyncState st{};
  uInt32 got = 0;
  st.phase = kVisaPhaseAsync;
  ASSERT_EQ(write(ref, idn.h, &got, &st), 0);
  EXPECT_EQ(st.pending, 1);
  EXPECT_EQ(Calls(), "viDiscardEvents viGetAttribute viEnableEvent viWriteAsync");
  st.phase = kVisaPhasePoll;
  ASSERT_TRUE(visatest::PollUntil([&] { return st.pending && write(ref, idn.h, &got, &st) == 0; }));
  EXPECT_EQ(st.status, 0);
  st = {};
  st.phase = kVisaPhaseAsync;
  Calls();
  ASSERT_EQ(read(ref, reply.h, 256, &got, &st), 0);
  EXPECT_EQ(Calls(), "viDiscardEvents viGetAttribute viEnableEvent viReadAsync");
  st.phase = kVisaPhasePoll;
  ASSERT_TRUE(visatest::PollUntil([&] { return st.pending && read(ref, reply.h, 256, &got, &st) == 0; }));
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(reply.text(), "KX Instruments,Loopback,0,1.0\n");
  EXPECT_EQ(got, 30u);

  // Shut-down closes the session and the resource manager.
  AppCleanup();
  EXPECT_EQ(Switch("sessions", 0), 0);
  EXPECT_FALSE(FPIsARefnum(ref, kRefVisa, 0));
}

// With automatic closing on, every session a VI opens (not only GPIB
// ones) is closed when the VI that opened it stops.
TEST_F(VisaEngine, AutomaticClosingClosesEverySession) {
  Config(KX_MAIN_RSC, "ESys.threads=0\nvisaAutoClose=True\n");
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  int32 refs[3] = {};
  const char *names[3] = {"ASRL1::INSTR", "GPIB0::5::INSTR", "VXI0::1::INSTR"};
  for (int i = 0; i < 3; ++i) {
    Str name(names[i]);
    ASSERT_EQ(VisaOpen(name.h, 0, 0, nullptr, &refs[i]), 0) << names[i];
  }
  EXPECT_EQ(Switch("sessions", 0), 4) << "three and the resource manager";
  RTRunCleanupProcs(nullptr);  // what stopping the opening VI runs
  for (int32 ref : refs) EXPECT_FALSE(FPIsARefnum(ref, kRefVisa, 0));
  EXPECT_EQ(Switch("sessions", 0), 1);
  AppCleanup();
  EXPECT_EQ(Switch("sessions", 0), 0);
}

// After start-up the session terminals' checks are the VISA type
// propagation; the session menu lists every live session with its class,
// the current one checked and other classes disabled; a class's operation
// is named by text 1 of a string list of the main resource file.
TEST_F(VisaEngine, EditTimeHelpersAfterStartUp) {
  Config(KX_MAIN_RSC, "ESys.threads=0\n");
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  EXPECT_EQ(PrimHooks().instrCheck, &VisaRefnumTypeProp);
  EXPECT_EQ(PrimHooks().iviCheck, &VisaOrIviRefnumTypeProp);

  auto pstr = [](const std::string &t) {
    std::vector<uInt8> b(1, uInt8(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  void *instr = OMIdNew(kOMIdVisa, pstr("Instr").data());
  void *serial = OMIdNew(kOMIdVisa, pstr("Serial Instr").data());
  ASSERT_TRUE(instr && serial);
  const struct {
    const char *name;
    void *cls;
  } sessions[] = {{"GPIB0::5::INSTR", instr}, {"ASRL1::INSTR", serial}, {"My_Scope", instr}};
  int32 refs[3] = {};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(VNewSesn(pstr(sessions[i].name).data(), sessions[i].cls, uInt32(100 + i), &refs[i]), 0);

  Menu menu = nullptr;
  ASSERT_EQ(MNewListMenu(&menu, pstr("Sessions").data(), 77), 0);
  EXPECT_EQ(VBuildSessionMenu(9, menu, refs[2], pstr("Instr").data()), 0);
  ASSERT_EQ(MCountItems(menu), 3);
  const struct {
    const char *text;
    int32 checked, enabled;
  } items[] = {{"GPIB0::5::INSTR(Instr)", 0, 1}, {"ASRL1::INSTR(Serial Instr)", 0, 0}, {"My_Scope(Instr)", 1, 1}};
  for (int32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(items[i].text);
    uInt8 text[256] = {};
    MGetItemText(menu, i + 1, text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), items[i].text);
    MenuItemInfo info{};
    MGetItemInfo(menu, i + 1, &info);
    EXPECT_EQ(info.checked, items[i].checked);
    EXPECT_EQ(info.enabled, items[i].enabled);
    const int32 command = info.command;  // a packed record's field
    EXPECT_EQ(command, 9);
    int32 value = 0;
    MGetItemData(menu, i + 1, &value, 4);
    EXPECT_EQ(value, refs[i]);
  }
  MDisposeMenu(menu);

  // The operation: text 1 of the pop-up strings, offered by class Instr only.
  uInt8 op[256] = {};
  ASSERT_EQ(RGetIndString(MainResChain(), op, 300, 1), 0);
  ASSERT_GT(op[0], 0);
  ASSERT_EQ(OMAddClass(instr, pstr("Instr").data(), 0), 0);
  ASSERT_EQ(OMAddClass(serial, pstr("Serial Instr").data(), 0), 0);
  const std::vector<uInt8> ret = pstr("return");
  const ConstPStr names[] = {ret.data()};
  const ConstTDPtr types[] = {OMTypeKeyword("void")};
  const int32 dirs[] = {kOMParamOut};
  ASSERT_EQ(OMAddMethod(instr, op, nullptr, 0, 0x20, 0, 1, names, types, dirs, "", 0), 0);
  paneltest::VI vi;
  const struct {
    const char *type;
    int32 list;
    Bool32 has;
  } ops[] = {{"r6<Instr>", 300, 1}, {"r6<Serial Instr>", 300, 0}, {"r6<Instr>", 31999, 0}, {"r2", 300, 0}};
  for (const auto &c : ops) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(VisaClassHasOperation(vi.fp, vi.Type(c.type), c.list), c.has);
  }
  for (int32 ref : refs) EXPECT_EQ(VDisposeSesn(ref), 0);
  OMIdDispose(instr);
  OMIdDispose(serial);
  AppCleanup();
}

}  // namespace
