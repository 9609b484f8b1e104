// The array and string nodes in the engine as a program wires it (kxrun):
// every one of their classes understands GenCode, and a Build Array and a
// Concatenate Strings generated in the started engine run against its
// run-time routine table (the array resize, MoveBlock and ClearMem rows
// among them).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appenv.h"
#include "codegen/arraynodes.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxenginewiring.h"
#include "mglowlevel.h"
#include "shellneighbours.h"

namespace {

using namespace arraytest;

class ArrayWiring : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
  }
};

TEST_F(ArrayWiring, TheStartedEngineGeneratesAndRunsTheArrayNodes) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  for (int32 cls : {kClassBuildArray, kClassIndexArray, kClassArraySubset, kClassReplaceArrayElement,
                    kClassInterleave1DArrays, kClassDecimate1DArray, kClassBuildClusterArray,
                    kClassConcatenateStrings})
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgGenCode)) << cls;
  for (int32 index : {317, 319, 713, 731, 881, 882, 1644, 1645, 1646, 1678})
    EXPECT_NE(KXRTRoutine(index), KXRTRoutine(-1)) << index;
  EXPECT_EQ(KXRTRoutine(317), reinterpret_cast<void *>(&ClearMem));
  EXPECT_EQ(KXRTRoutine(319), reinterpret_cast<void *>(&MoveBlock));
  {
    // The compilation the node generators' tests make, on the started
    // engine's own class methods and routines.
    struct Started : ArrayNodes {
      using ArrayNodes::At, ArrayNodes::Dco, ArrayNodes::Free, ArrayNodes::Gen, ArrayNodes::NewImage,
          ArrayNodes::Node, ArrayNodes::Run, ArrayNodes::v_;
      void TestBody() override {}
      void Begin() { SetUp(); }
      void End() { TearDown(); }
    } t;
    t.Begin();
    const int32 sum = t.Dco(TD("[1]i32")), a = t.Dco(TD("[1]i32"), true, kClassABuildDCO, kDCORowsWhole);
    const int32 e = t.Dco(TD("i32"), true, kClassABuildDCO);
    const int32 text = t.Dco(TD("s")), x = t.Dco(TD("s")), y = t.Dco(TD("[1]s"));
    const int32 build = t.Node(kClassBuildArray, {a, e}, sum);
    const int32 concat = t.Node(kClassConcatenateStrings, {x, y}, text);
    auto p = t.Gen([&] {
      EXPECT_EQ(ObjSendGenCode(t.v_.bd, build, 0, 0, 0), 0);
      EXPECT_EQ(ObjSendGenCode(t.v_.bd, concat, 0, 0, 0), 0);
    });
    Image img = t.NewImage();
    img.H(t.At(a)) = I32s({1, 2});
    img.I32(t.At(e)) = 3;
    img.H(t.At(x)) = reinterpret_cast<UHandle>(Str("ab"));
    img.H(t.At(y)) = Strs({"c", "de"});
    ASSERT_EQ(t.Run(*p, img), 0);
    EXPECT_EQ(I32sOf(img.H(t.At(sum))), (std::vector<int32>{1, 2, 3}));
    EXPECT_EQ(StrOf(img.H(t.At(text))), "abcde");
    for (int32 d : {sum, a, text, x, y}) t.Free(img, d);
    p.reset();
    t.End();
  }
  AppCleanup();
}

}  // namespace
