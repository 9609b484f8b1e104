// The type propagation of instrument and driver session terminals: a wired
// refnum of the accepted kinds gives the terminal its type, anything else is
// refused and leaves the terminal as it was.
#include <gtest/gtest.h>

#include <string>

#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "kxvisa.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelbuild.h"
#include "tdbuild.h"
#include "wevent.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(TMInit(), 0);
    ASSERT_EQ(WEventQueueCreate(1), 0);
  }
};
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

using Prop = int32 (*)(OHeap, TypeID, OHeap, TypeID);

TEST(VisaTypes, SessionTerminalsTakeTheWiredSessionOrRefuseIt) {
  struct Case {
    const char *name;
    Prop prop;
    const char *wire;  // null: no type at all
    int32 result;
    const char *after;  // the terminal's type afterwards
  } const cases[] = {
      {"VISA from VISA", VisaRefnumTypeProp, "r6<Serial Instr>", 0, "r6<Serial Instr>"},
      {"VISA from IVI", VisaRefnumTypeProp, "r10<DMM>", 0x100, "r6<Instr>"},
      {"VISA from byte stream", VisaRefnumTypeProp, "r2", 0x100, "r6<Instr>"},
      {"VISA from string", VisaRefnumTypeProp, "s", 0x100, "r6<Instr>"},
      {"VISA from nothing", VisaRefnumTypeProp, nullptr, 0x100, "r6<Instr>"},
      {"either from VISA", VisaOrIviRefnumTypeProp, "r6<GPIB Instr>", 0, "r6<GPIB Instr>"},
      {"either from IVI", VisaOrIviRefnumTypeProp, "r10<DMM>", 0, "r10<DMM>"},
      {"either from automation", VisaOrIviRefnumTypeProp, "r7x0F", 0x100, "r6<Instr>"},
      {"either from number", VisaOrIviRefnumTypeProp, "i32", 0x100, "r6<Instr>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    paneltest::VI v;
    const TypeID terminal = v.Type("r6<Instr>");
    const TypeID wire = c.wire ? v.Type(c.wire) : 0;
    EXPECT_EQ(c.prop(v.bd, terminal, v.fp, wire), c.result);
    const tdtest::Bytes after = tdtest::TD(c.after);
    EXPECT_EQ(TDCompareNamed(TMGetTypeDesc(v.bd, terminal), after.data()), 0);
  }
}

}  // namespace
