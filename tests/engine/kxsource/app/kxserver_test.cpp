// The VI server's catalogue: the lookups at and past each class's ends, the
// placeholders, the parameter types, the class records as a whole, and the
// remote-access check with its setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "kxserver.h"
#include "mainrsc.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "testenv.h"

using namespace kxcat;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

// A placeholder has a null name, and a std::string can't be built from null, so it is shown as
// "(none)" in messages and comparisons.
std::string NameOf(const char *name) { return name ? name : "(none)"; }

TEST(Catalogue, LookupsAnswerNullOutsideEachClassAndFindEveryNumberInside) {
  // The rows stand on both edges of each number range and one step outside: properties 0 to 45 and
  // 500 to 568, methods 2000 to 2018 and 1000 to 1022. A null name means the lookup must fail,
  // while an empty one means it must succeed and give an entry without a name.
  struct Case {
    bool method;
    int32 cls, id;
    const char *name;  // nullptr: not found; "" a placeholder
  } cases[] = {
      {false, 0, -1, nullptr},
      {false, 0, 0, "Application:Name"},
      {false, 0, 35, ""},
      {false, 0, 45, "Application:Default File Dialog Path"},
      {false, 0, 46, nullptr},
      {false, 1, 499, nullptr},
      {false, 1, 500, "VI Name"},
      {false, 1, 504, ""},
      {false, 1, 568, "Block Diagram Window:Window Bounds"},
      {false, 1, 569, nullptr},
      {false, 2, 500, nullptr},
      {false, -1, 0, nullptr},
      {true, 0, 1999, nullptr},
      {true, 0, 2000, "Print Function To Printer"},
      {true, 0, 2004, ""},
      {true, 0, 2005, "Mass Compile"},  // the numbers after a gap keep their values
      {true, 0, 2018, "Convert Type and Data"},
      {true, 0, 2019, nullptr},
      {true, 1, 999, nullptr},
      {true, 1, 1000, "Export VI Strings"},
      {true, 1, 1017, ""},
      {true, 1, 1022, "Set Lock State"},
      {true, 1, 1023, nullptr},
      {true, 2, 1000, nullptr},
      {true, 1, 2000, nullptr},  // an application method asked of a VI
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.method ? "method " : "property ") << c.cls << "/" << c.id);
    const char *name = nullptr;
    bool found = false;
    if (c.method) {
      const MethodInfo *m = GetMethodInfo(c.cls, c.id);
      found = m != nullptr;
      if (m) name = m->name;
      // A method placeholder must also promise no parameter rows, so that code walking paramCount
      // never touches the null params.
      if (m && !m->name) {
        EXPECT_EQ(m->textListID, -1);
        EXPECT_EQ(m->paramCount, 0);
        EXPECT_EQ(m->params, nullptr);
      }
    } else {
      const PropInfo *p = GetPropertyInfo(c.cls, c.id);
      found = p != nullptr;
      if (p) name = p->name;
      if (p && !p->name) {
        EXPECT_EQ(p->textListID, -1);
      }
    }
    // Fatal on purpose: if an entry turned up where none is expected, the check below would
    // dereference the null c.name.
    ASSERT_EQ(found, c.name != nullptr);
    if (found) {
      EXPECT_EQ(NameOf(name), *c.name ? c.name : "(none)");
    }
  }
}

TEST(Catalogue, PlaceholdersAreExactlyTheGapsAndCarryTheirOwnFields) {
  // One set serves both classes because their number ranges don't overlap, so a number alone tells
  // which entry it is.
  std::set<int32> props, methods;
  for (int32 cls = 0; cls < kCatalogClassCount; ++cls) {
    const CatalogClass &c = CatalogClasses()[cls];
    for (int32 i = 0; i < c.propCount; ++i)
      if (!c.props[i].name) props.insert(c.firstPropID + i);
    for (int32 i = 0; i < c.methodCount; ++i)
      if (!c.methods[i].name) methods.insert(c.firstMethodID + i);
  }
  // Whole sets are compared, so a gap filled by mistake fails as surely as a new gap.
  EXPECT_EQ(props, (std::set<int32>{35, 504, 519, 546, 547, 548}));
  EXPECT_EQ(methods, (std::set<int32>{2004, 1013, 1014, 1015, 1017}));
  // The attribute set around a VI call: void, flags 0x21, read and write.
  const PropInfo *p504 = GetPropertyInfo(1, 504);
  EXPECT_EQ(p504->typeIndex, 0);
  EXPECT_EQ(p504->flags, 0x21u);
  EXPECT_EQ(p504->access, 1u);
  // Placeholders differ between rows: 35 has type index -1, while 504 above has the valid index 0.
  EXPECT_EQ(GetPropertyInfo(0, 35)->typeIndex, -1);
  EXPECT_EQ(GetPropertyType(0, 35), nullptr) << "a placeholder's -1 must not index the type table";
  EXPECT_EQ(GetMethodInfo(1, 1013)->flags, 0xc2u);
  EXPECT_EQ(GetMethodParamType(0, 2004, 0), nullptr);
}

TEST(Catalogue, ClassRecordsNumbersNamesAndTextLists) {
  // Rows are in class order. The first property number plus the count gives the end, so 500 + 69
  // makes 568 the last property of class 1.
  struct Want {
    int32 typeIndex, props, firstProp, methods, firstMethod;
  } want[] = {{91, 46, 0, 19, 2000}, {114, 69, 500, 23, 1000}};
  for (int32 cls = 0; cls < kCatalogClassCount; ++cls) {
    SCOPED_TRACE(cls);
    const CatalogClass &c = CatalogClasses()[cls];
    EXPECT_EQ(c.classTypeIndex, want[cls].typeIndex);
    EXPECT_EQ(c.propCount, want[cls].props);
    EXPECT_EQ(c.firstPropID, want[cls].firstProp);
    EXPECT_EQ(c.methodCount, want[cls].methods);
    EXPECT_EQ(c.firstMethodID, want[cls].firstMethod);
    // Properties and methods of a class share this set, so a method may not reuse a property's
    // name either. It starts empty for each class.
    std::set<std::string> names;
    for (int32 i = 0; i < c.propCount; ++i) {
      const PropInfo &p = c.props[i];
      if (!p.name) continue;
      EXPECT_TRUE(names.insert(p.name).second) << p.name;
      EXPECT_NE(TDTableEntry(p.typeIndex), nullptr) << p.name;
      EXPECT_TRUE(p.access == 0 || p.access == 1 || p.access == 4) << p.name;
      // Application properties take list 20001 plus their number.
      if (cls == 0) {
        // The first property number here is 0, so i is the property number itself: number 45 has
        // text list 20046. The placeholder 35 was skipped above.
        EXPECT_EQ(p.textListID, 20001 + i) << p.name;
      }
    }
    for (int32 i = 0; i < c.methodCount; ++i) {
      const MethodInfo &m = c.methods[i];
      if (!m.name) continue;
      EXPECT_TRUE(names.insert(m.name).second) << m.name;
      // Stops the test before params[0] is read from a method without rows.
      ASSERT_GE(m.paramCount, 1) << m.name;
      EXPECT_EQ(m.params[0].direction, kParamOut) << m.name << ": row 0 is the result";
      // The comparison is strict because row 0 is the result and can't be one of the trailing
      // rows; "compare" in the next test has 9 of 12.
      EXPECT_LT(m.trailingCount, m.paramCount) << m.name;
      for (int32 r = 0; r < m.paramCount; ++r) EXPECT_NE(GetMethodParamType(cls, c.firstMethodID + i, r), nullptr);
    }
  }
  // Only "Connector Pane" is answered both ways as a VI reference.
  EXPECT_EQ(GetPropertyInfo(1, 554)->access, 4u);
  EXPECT_EQ(GetPropertyType(1, 554), TDTableEntry(TVIRef));
  EXPECT_EQ(GetPropertyInfo(1, 568)->flags, 0x3fu);
  EXPECT_EQ(GetPropertyInfo(1, 568)->textListID, 20364);
  EXPECT_EQ(GetPropertyType(1, 568), TDTableEntry(TRect));
}

TEST(Catalogue, MethodParameterRows) {
  // "Get Control Value": a string result, a string in, an int16 array out.
  EXPECT_EQ(GetMethodParamType(1, 1010, 0), TDTableEntry(TStr));
  EXPECT_EQ(GetMethodParamType(1, 1010, 1), TDTableEntry(TStr));
  EXPECT_EQ(GetMethodParamType(1, 1010, 2), TDTableEntry(TI16Array));
  // The method has three rows, 0 to 2, so 3 is the first number past the end and -1 the last
  // before the start.
  EXPECT_EQ(GetMethodParamType(1, 1010, 3), nullptr);
  EXPECT_EQ(GetMethodParamType(1, 1010, -1), nullptr);
  EXPECT_EQ(GetMethodParamType(1, 1009, 3), TDTableEntry(TStr));
  const MethodInfo *compare = GetMethodInfo(0, 2006);
  // Rows 4 to 6 are read below, so a shorter method must end the test here.
  ASSERT_EQ(compare->paramCount, 12);
  EXPECT_EQ(compare->trailingCount, 9);
  EXPECT_EQ(compare->params[4].direction, kParamOut);
  EXPECT_EQ(compare->params[5].typeIndex, TStr);
  EXPECT_EQ(compare->params[5].direction, kParamOut);
  EXPECT_EQ(compare->params[6].direction, kParamIn);
  // A method without parameters still has its result row.
  const MethodInfo *quit = GetMethodInfo(0, 2013);
  EXPECT_EQ(quit->paramCount, 1);
  EXPECT_EQ(quit->flags, 0x18u);
  EXPECT_EQ(GetMethodInfo(1, 1021)->params[0].typeIndex, TLockState);
}

// Every test gets a settings file holding only the section line, so the risky-methods key is
// absent until Allow writes it.
class RemoteAccess : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from sharing one settings file.
    ini_ = kxtest::TempRoot() + "/kxserver" + std::to_string(getpid()) + ".ini";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the configuration is pointed at it.
    std::ofstream(ini_, std::ios::trunc) << "[Kestrix]\n";
    rsctest::UseConfigFile(ini_);
  }
  void TearDown() override { std::remove(ini_.c_str()); }
  // A failed ASSERT in a helper leaves only the helper; the calling test is marked failed but goes
  // on.
  void Allow(Bool32 on) { ASSERT_EQ(CfgWrite(kCfgBoolean, kRemoteRiskyMethodsKey, &on), 0); }
  std::string ini_;
};

TEST_F(RemoteAccess, PathWritingMethodsAndTheLockAreRefusedRemotelyUnlessTheSettingAllowsThem) {
  // The methods that write at a caller's path, and "Set Lock State".
  const std::set<int32> optIn = {2001, 2002, 2003, 2005, 2007, 2015, 2016, 2017, 1000, 1002, 1006, 1007, 1008, 1022};
  // The refused pass has to come first: the setting is written once, for the second pass, and is
  // not taken back in this test.
  for (bool allowed : {false, true}) {
    if (allowed) Allow(1);
    for (int32 cls = 0; cls < kCatalogClassCount; ++cls) {
      const CatalogClass &c = CatalogClasses()[cls];
      for (int32 i = 0; i < c.methodCount; ++i) {
        const int32 id = c.firstMethodID + i;
        const MethodInfo &m = c.methods[i];
        SCOPED_TRACE(testing::Message() << id << " " << NameOf(m.name) << (allowed ? " allowed" : ""));
        // The flag is checked in both passes, as the setting must not alter the catalogue rows
        // themselves.
        EXPECT_EQ((m.flags & kCatRemoteOptIn) != 0, optIn.count(id) == 1);
        EXPECT_EQ(CheckRemoteMethodAccess(cls, id, 0), mgNoErr) << "local callers are never refused";
        // The never-remote flag wins over the setting: 2012 is refused in both passes, while a
        // method with only the opt-in flag is refused just in the first.
        const bool refused = (m.flags & kCatNeverRemote) || (optIn.count(id) && !allowed);
        EXPECT_EQ(CheckRemoteMethodAccess(cls, id, 1), refused ? kRefusedToRemote : mgNoErr);
      }
    }
  }
  // Everything else of the rows stays: "Set Lock State" keeps flags 0xc0.
  EXPECT_EQ(GetMethodInfo(1, 1022)->flags & 0xFF, 0xc0u);
  EXPECT_EQ(GetMethodInfo(0, 2005)->flags & 0xFF, 0x0u);
}

TEST_F(RemoteAccess, NeverRemoteEntriesStayRefusedAndUnknownEntriesAreArgumentErrors) {
  // With the setting on, a refusal in the table can't come from a missing opt-in. The rows with an
  // unknown class or number show that the argument error comes for local callers as well as remote
  // ones.
  Allow(1);
  struct Case {
    bool method;
    int32 cls, id;
    Bool32 remote;
    MgErr want;
  } cases[] = {
      {false, 0, 26, 1, kRefusedToRemote},  // the access lists
      {false, 0, 26, 0, mgNoErr},
      {false, 0, 0, 1, mgNoErr},
      {true, 0, 2012, 1, kRefusedToRemote},  // never remote, whatever the setting
      {true, 0, 2013, 1, kRefusedToRemote},
      {false, 0, 46, 1, mgArgErr},
      {true, 2, 1000, 0, mgArgErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << "/" << c.id << " remote " << c.remote);
    EXPECT_EQ(c.method ? CheckRemoteMethodAccess(c.cls, c.id, c.remote) : CheckRemotePropertyAccess(c.cls, c.id, c.remote),
              c.want);
  }
  Allow(0);
  EXPECT_EQ(CheckRemoteMethodAccess(1, 1022, 1), kRefusedToRemote) << "turning the setting off takes effect at once";
}

}  // namespace
