// The VI server's classes in the object manager of the started engine: the
// start-up builds them, hidden selectors are served but not listed, the
// listed names are the catalogue's, publishing twice changes nothing; the
// flag tests at the ends of each range; the error texts; and the class ids
// of refnum types of a VI's heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "kxappinit.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjmgr.h"
#include "kxserver.h"
#include "kxtypemgr.h"
#include "kxpanel.h"
#include "kxpopup.h"
#include "kxsettings.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgrsrc.h"
#include "shellneighbours.h"
#include "tdbuild.h"

namespace {

// Compares the classes that start-up publishes in the object manager with the server's catalogue
// tables, and checks the flag tests, error texts, refnum class ids and developer switch around
// them. SetUp clears the object manager and the server's publishing state before starting the
// engine, so AppInit has to build the classes anew for each test. TearDown cleans up and clears
// both again, so that nothing published here reaches a later test.
class ServerClasses : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    OMResetForTest();
    ServerForgetPublishedForTest();
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
  }
  void TearDown() override {
    AppCleanup();
    apptest::AppEnvTest::TearDown();
    OMResetForTest();
    ServerForgetPublishedForTest();
  }
  // Looks only through the list it is given, the class's own attributes, so an inherited one
  // doesn't count.
  static int32 Listed(const void *id, const std::vector<const OMAttrRec *> &attrs, int32 selector) {
    for (const OMAttrRec *a : attrs)
      if (a->id == selector) return 1;
    return 0;
  }
};

TEST_F(ServerClasses, StartUpPublishesTheCatalogueOnce) {
  // Nothing but the start-up has asked the object manager for a class yet.
  ASSERT_EQ(OMCountClasses(), 2);
  const void *app = OMStdId(kOMStdApp), *vi = OMStdId(kOMStdVI);
  // The loop below takes entry 0 of the catalogue for the application and entry 1 for the VI, so
  // that order is checked first.
  EXPECT_EQ(OMClassNameOf(OMGetIndClass(0)), "Application");
  EXPECT_EQ(OMClassNameOf(OMGetIndClass(1)), "VI");
  EXPECT_EQ(OMFindClassRec(app), OMGetIndClass(0));
  EXPECT_EQ(OMFindClassRec(vi), OMGetIndClass(1));
  for (int32 k = 0; k < kCatalogClassCount; ++k) {
    SCOPED_TRACE(k);
    const ServerClassDesc &c = ServerClassDescs()[k];
    const void *id = k ? vi : app;
    const auto &attrs = OMClassOwnAttrs(OMFindClassRec(id));
    int32 listed = 0;
    for (int32 i = 0; i < c.propCount; ++i) {
      const ServerAttrDesc &d = c.props[i];
      // A selector is the first ID plus the row, and hidden rows use up a number too: with a first
      // ID of 500, row 4 is 504 whether or not it is listed.
      const int32 sel = c.firstPropID + i;
      // A negative textListID marks a hidden row: the object manager must not have it, while
      // GetPropertyInfo must still answer for it.
      if (d.textListID < 0) {
        EXPECT_EQ(Listed(id, attrs, sel), 0) << sel;  // hidden, yet served
        EXPECT_NE(GetPropertyInfo(k, sel), nullptr);
        continue;
      }
      ++listed;
      const OMAttrRec *a = OMFindAttrById(id, sel);
      ASSERT_NE(a, nullptr) << sel;
      EXPECT_EQ(a->longName, d.name);
      EXPECT_EQ(a->type, ServerTypeTable(d.typeIndex));
      // The private mark is a different constant in the catalogue and in the object manager, so
      // both sides are reduced to a bool. The line after compares the access, held in the low
      // three bits.
      EXPECT_EQ((a->flags & kOMPrivate) != 0, (d.flags & kCatObjMgrMark) != 0) << sel;
      EXPECT_EQ(a->flags & 0x7, static_cast<int32>(d.access));
    }
    // The lookups above can't notice an attribute the catalogue doesn't have; comparing the totals
    // does.
    EXPECT_EQ(static_cast<int32>(attrs.size()), listed);
    int32 methods = 0;
    for (int32 i = 0; i < c.methodCount; ++i) {
      const ServerMethodDesc &d = c.methods[i];
      const int32 sel = c.firstMethodID + i;
      const OMMethodRec *m = OMFindMethodById(id, sel);
      if (d.textListID < 0) {
        EXPECT_EQ(m, nullptr) << sel;
        continue;
      }
      ++methods;
      ASSERT_NE(m, nullptr) << sel;
      EXPECT_EQ(m->name, d.name);
      EXPECT_EQ(static_cast<int32>(m->params.size()), d.paramCount);
      EXPECT_EQ(m->optionalCount, d.trailingCount);
      // Unlike the attributes' flags, these are compared whole, so a method may carry no bit
      // besides 1024.
      EXPECT_EQ(m->flags, (d.flags & kCatObjMgrMark) ? 1024 : 0);
      for (int32 j = 0; j < d.paramCount; ++j) {
        EXPECT_EQ(m->params[size_t(j)].type, ServerTypeTable(d.params[j].typeIndex));
        EXPECT_EQ(m->params[size_t(j)].direction, d.params[j].direction);
      }
    }
    EXPECT_EQ(static_cast<int32>(OMClassOwnMethods(OMFindClassRec(id)).size()), methods);
  }
  // The hidden selectors the tables name.
  for (int32 sel : {504, 519, 546, 547, 548}) EXPECT_EQ(OMFindAttrById(vi, sel), nullptr) << sel;
  EXPECT_EQ(OMFindAttrById(app, 35), nullptr);
  for (int32 sel : {1013, 1014, 1015, 1017}) EXPECT_EQ(OMFindMethodById(vi, sel), nullptr) << sel;
  EXPECT_EQ(OMFindMethodById(app, 2004), nullptr);
  // A second publishing changes nothing.
  const size_t before = OMClassOwnAttrs(OMFindClassRec(vi)).size();
  EXPECT_EQ(ServerPublishClasses(), mgNoErr);
  EXPECT_EQ(OMCountClasses(), 2);
  EXPECT_EQ(OMClassOwnAttrs(OMFindClassRec(vi)).size(), before);
  // Strictly typed VI classes unknown to the tables are cached under the
  // generic VI class and inherit its properties.
  const std::vector<uInt8> strict = {8, 0, 2, 0, 4, 0, 3, 0};
  // Asking for the class is what puts it in the cache, under a made-up name. Property 500 is then
  // found through its strict ID, although only the generic VI class lists it.
  EXPECT_EQ(OMClassNameOf(OMGetClass(strict.data())), "cached class 0");
  EXPECT_NE(OMFindAttrById(strict.data(), 500), nullptr);
  EXPECT_TRUE(OMIsSubclass(vi, strict.data()));
}

TEST_F(ServerClasses, FlagTestsAtTheEndsOfEachRange) {
  // The mask 0xFF asks for any of the low eight flags, so a selector past either end, such as 499
  // or 569 for the VI's properties, must answer false even to that. Class 2 lies beyond the two
  // classes. The three rows for 504 show that bits are tested singly: 0x20 and 0x01 are set, 0x02
  // is not.
  const struct {
    bool method;
    int32 cls, selector;
    uInt32 bit;
    bool expected;
  } kCases[] = {
      {false, 1, 499, 0xFF, false}, {false, 1, 504, 0x20, true}, {false, 1, 504, 0x01, true},
      {false, 1, 504, 0x02, false}, {false, 1, 569, 0xFF, false}, {false, 0, -1, 0xFF, false},
      {false, 0, 26, 0x08, true},   {false, 0, 46, 0xFF, false}, {false, 2, 500, 0xFF, false},
      {true, 0, 1999, 0xFF, false}, {true, 0, 2012, 0x08, true}, {true, 0, 2019, 0xFF, false},
      {true, 1, 999, 0xFF, false},  {true, 1, 1000, 0x80, true}, {true, 1, 1023, 0xFF, false},
      {true, 1, 1015, 0x02, true},
  };
  for (const auto &c : kCases) {
    const Bool32 got = c.method ? MethodHasFlag(c.cls, c.selector, c.bit) : AttrHasFlag(c.cls, c.selector, c.bit);
    EXPECT_EQ(got != 0, c.expected) << c.method << " " << c.cls << "/" << c.selector;
  }
}

TEST_F(ServerClasses, ErrorTextsIncludeTheProtocolLevel) {
  uInt8 text[256];
  // The strings are counted from 1 and the codes from 1000, so code 1000 asks for string 1.
  ASSERT_EQ(RGetIndString(MainResChain(), text, kServerErrorTexts, kSrvBadProtocol - 999), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Bad protocol level");
  for (MgErr e : {kSrvBadState, kSrvBadPropSelector, kSrvBadMethodSelector, kSrvLocked}) {
    ASSERT_EQ(RGetIndString(MainResChain(), text, kServerErrorTexts, e - 999), mgNoErr) << e;
    EXPECT_GT(text[0], 0) << e;
  }
}

TEST_F(ServerClasses, RefnumTypesOfAHeapCarryClassIds) {
  InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x07" "Refs.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  OHeap heap = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  const TypeID visa = TMAddTypeDesc(heap, tdtest::TD("r6<Instr>").data());
  const TypeID number = TMAddTypeDesc(heap, tdtest::TD("i32").data());
  EXPECT_EQ(OMIdCmp(TypeIdGetOMId(heap, visa), OMStdId(kOMStdVisa)), 0);
  EXPECT_EQ(TypeIdGetOMId(heap, number), nullptr);
  // A new class for the refnum keeps its name; other types stay.
  std::vector<uInt8> named = tdtest::TD("r6<Instr>\"my ref\"");
  const TypeID namedId = TMAddTypeDesc(heap, named.data());
  // The literal is split because D is a hex digit and would be drawn into the escape. The ID
  // belongs to the test, which disposes it after its last use below.
  void *dmm = OMIdNew(kOMIdVisa, reinterpret_cast<ConstPStr>("\x03" "DMM"));
  ASSERT_EQ(OMSetRefnumClass(heap, namedId, dmm), 0);
  // Fetched again by its ID after the change, so the checks see the descriptor as the heap now
  // holds it.
  ConstTDPtr td = TMGetTypeDesc(heap, namedId);
  EXPECT_EQ(OMIdCmp(TDGetOMId(td), dmm), 0);
  ASSERT_NE(TDName(td), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(TDName(td) + 1), TDName(td)[0]), "my ref");
  EXPECT_EQ(CheckTDSane(td), 0);
  // A number is no refnum, so the call answers 1 where it answered 0 for the refnum.
  EXPECT_EQ(OMSetRefnumClass(heap, number, dmm), 1);
  OMIdDispose(dmm);
  DisposeVI(vi, 1);
}

}  // namespace

namespace {

// The started engine offers the engine classes' private attributes (and
// methods) to menus only when the start-up settings switch developer mode on.
TEST_F(ServerClasses, PrivateItemsFollowTheDeveloperSwitch) {
  ASSERT_NE(ObjMgrHooks().developerMode, nullptr);
  // The picture menu of strict VI classes draws panes and reads texts
  // through the panel's own routines.
  EXPECT_EQ(ObjMgrHooks().drawConnectorPane, &DrawConPanePattern);
  EXPECT_EQ(ObjMgrHooks().popupString, &GetPopupStr);
  const void *vi = OMStdId(kOMStdVI);
  int32 priv = 0;
  for (const OMAttrRec *a : OMClassOwnAttrs(OMFindClassRec(vi))) priv += (a->flags & kOMPrivate) != 0;
  for (const OMMethodRec *m : OMClassOwnMethods(OMFindClassRec(vi))) priv += (m->flags & kOMPrivate) != 0;
  // With no private items both settings would offer the same number, and the comparisons below
  // would prove nothing.
  ASSERT_GT(priv, 0) << "the catalogue marks some VI items private";
  // Counts what a menu would offer at the moment of the call, so the same lambda serves under both
  // settings.
  auto offered = [&] {
    std::vector<const OMAttrRec *> attrs;
    std::vector<const OMMethodRec *> methods;
    OMCollectOfferedAttrs(vi, attrs);
    OMCollectOfferedMethods(vi, methods);
    return static_cast<int32>(attrs.size() + methods.size());
  };
  const int32 all = static_cast<int32>(OMClassOwnAttrs(OMFindClassRec(vi)).size() +
                                       OMClassOwnMethods(OMFindClassRec(vi)).size());
  // The settings outlive this block, so the old value is put back at the end. The checks between
  // are EXPECTs, which don't return early and skip that.
  const int32 saved = Settings().hiddenToolsDeveloperMode;
  Settings().hiddenToolsDeveloperMode = 0;
  EXPECT_EQ(offered(), all - priv);
  Settings().hiddenToolsDeveloperMode = 1;
  EXPECT_EQ(offered(), all);
  Settings().hiddenToolsDeveloperMode = saved;
}

}  // namespace
