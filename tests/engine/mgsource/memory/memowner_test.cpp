#include <gtest/gtest.h>

#include <utility>

#include "managers.h"
#include "memowner.h"
#include "memzone.h"
#include "mgerrors.h"
#include "winmain.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override {
    ASSERT_TRUE(WRegisterWindowClasses(0));
    ASSERT_EQ(InitManagers(0, nullptr), mgNoErr);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// What the zones hold: handles exactly, pointers as the pool's live blocks.
struct Held {
  int32 handles, blocks;
  static Held Now() {
    const MemCensus c = MemCensus::Take();
    return {c.handles, c.blocks};
  }
};

// One kind of owner per row: how its values are made, and whether they are
// handles (counted by the zones) or pointers (counted by the pool).
template <typename O, typename T, T (*Make)(int32), bool IsHandle>
struct Kind {
  using Owner = O;
  static T New() { return Make(16); }
  // How many more values of this kind are held than in `before`.
  static int32 More(const Held &before) {
    const Held now = Held::Now();
    return IsHandle ? now.handles - before.handles : now.blocks - before.blocks;
  }
};
LStrHandle NewLStr(int32 size) { return reinterpret_cast<LStrHandle>(DSNewHClr(size)); }

using Kinds = testing::Types<Kind<DSHandleOwner, UHandle, DSNewHandle, true>,
                             Kind<AZHandleOwner, UHandle, AZNewHandle, true>,
                             Kind<DSHandleOwnerOf<LStrHandle>, LStrHandle, NewLStr, true>,
                             Kind<DSPtrOwner, UPtr, DSNewPtr, false>, Kind<AZPtrOwner, UPtr, AZNewPtr, false>>;

template <typename K>
class MemOwner : public testing::Test {};
TYPED_TEST_SUITE(MemOwner, Kinds);

TYPED_TEST(MemOwner, DisposesOnScopeExitAndNotAfterRelease) {
  using K = TypeParam;
  const Held before = Held::Now();
  {
    typename K::Owner o(K::New());
    ASSERT_TRUE(o);
    EXPECT_EQ(K::More(before), 1);
  }
  EXPECT_EQ(K::More(before), 0);

  auto value = [&] {
    typename K::Owner o(K::New());
    return o.release();
  }();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(K::More(before), 1) << "a released value is the receiver's";
  typename K::Owner taken(value);
  EXPECT_EQ(taken.get(), value);
  taken.reset();
  EXPECT_FALSE(taken);
  EXPECT_EQ(K::More(before), 0);

  { typename K::Owner empty; }  // nothing held, nothing disposed
  EXPECT_EQ(K::More(before), 0);
}

TYPED_TEST(MemOwner, ResetDisposesTheOldValueOnly) {
  using K = TypeParam;
  const Held before = Held::Now();
  {
    typename K::Owner o(K::New());
    const auto second = K::New();
    EXPECT_EQ(K::More(before), 2);
    o.reset(second);
    EXPECT_EQ(o.get(), second);
    EXPECT_EQ(K::More(before), 1);
    o.reset(o.get());  // the value held is kept, not disposed
    EXPECT_EQ(K::More(before), 1);
    *o.receive() = K::New();  // the slot's old value goes first
    EXPECT_NE(o.get(), nullptr);
    EXPECT_EQ(K::More(before), 1);
  }
  EXPECT_EQ(K::More(before), 0);
}

TYPED_TEST(MemOwner, MoveLeavesTheSourceEmpty) {
  using K = TypeParam;
  const Held before = Held::Now();
  {
    typename K::Owner a(K::New());
    const auto value = a.get();
    typename K::Owner b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), value);
    typename K::Owner c(K::New());
    c = std::move(b);  // c's own value goes, b's moves in
    EXPECT_FALSE(b);
    EXPECT_EQ(c.get(), value);
    EXPECT_EQ(K::More(before), 1);
  }
  EXPECT_EQ(K::More(before), 0);
}

}  // namespace
