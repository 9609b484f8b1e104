/*
 * Checks that a table of function pointers can list its own slots, so that required ones still
 * null are reported as "table.slot" and the listed ones can be counted.
 */
#include "hooktable.h"

#include <gtest/gtest.h>

namespace {

struct SampleHooks {
  int (*count)(int) = nullptr;
  void (*notify)() = nullptr;
  bool (*probe)(const char *) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    // The missing names come out in the order of these calls.
    v("count", kxplat::kHookRequired, count);
    v("notify", kxplat::kHookOptional, notify);
    v("probe", kxplat::kHookRequired, probe);
  }
};
KX_HOOK_TABLE_LISTED(SampleHooks);

int Twice(int x) { return 2 * x; }
bool Yes(const char *) { return true; }

TEST(HookTable, NamesEveryEmptyRequiredSlotAndNoOther) {
  SampleHooks hooks;
  std::vector<std::string> missing;
  kxplat::AddMissingHooks("sample", hooks, missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"sample.count", "sample.probe"}));

  hooks.count = Twice;
  // Emptied so that the next comparison sees the names from one call alone.
  missing.clear();
  kxplat::AddMissingHooks("sample", hooks, missing);
  EXPECT_EQ(missing, (std::vector<std::string>{"sample.probe"}));

  hooks.probe = Yes;
  missing.clear();
  kxplat::AddMissingHooks("sample", hooks, missing);
  EXPECT_TRUE(missing.empty()) << "an empty optional slot is no fault";
}

TEST(HookTable, CountsTheListedSlots) {
  constexpr kxplat::HookCounter c = kxplat::CountHookSlots<SampleHooks>();
  EXPECT_EQ(c.slots, 3u);
  // The listed slots add up to the struct's size only while Slots names every pointer.
  EXPECT_EQ(c.bytes, sizeof(SampleHooks));
}

}  // namespace
