// Hook tables. An area reaches a service whose owner sits above it (and
// installs it at start-up) or is not built yet through the one hook table of
// the area: a struct of function pointers, each slot marked required or
// optional. A required slot is installed by an owner that exists; the
// start-up refuses to go on while one is empty and names it. An optional
// slot is a seam to a subsystem that may be absent, or a test's seam: its
// callers do the neutral thing written beside it.
//
// A table lists its slots with a member
//
//   template <class V> constexpr void Slots(V &&v) {
//     v("name", kxplat::kHookRequired, name);
//     ...
//   }
//
// and KX_HOOK_TABLE_LISTED(Table) proves at compile time that the listing
// names every slot of the struct.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxplat {

enum HookNeed : unsigned char { kHookOptional, kHookRequired };

// The slots of a table counted, for the listing check.
struct HookCounter {
  std::size_t slots = 0;
  std::size_t bytes = 0;
  template <class F>
  constexpr void operator()(const char *, HookNeed, F *const &) {
    slots++;
    bytes += sizeof(F *);
  }
};

template <class Table>
constexpr HookCounter CountHookSlots() {
  Table t{};
  HookCounter c;
  t.Slots(c);
  return c;
}

// The required slots of a table that are empty, as "table.slot".
template <class Table>
void AddMissingHooks(const char *tableName, Table &t, std::vector<std::string> &missing) {
  t.Slots([&](const char *slot, HookNeed need, auto *const &fn) {
    if (need == kHookRequired && fn == nullptr) missing.push_back(std::string(tableName) + "." + slot);
  });
}

}  // namespace kxplat

// Every slot of Table is listed by its Slots member (a slot added to the
// struct and not to the listing fails the build).
#define KX_HOOK_TABLE_LISTED(Table)                                      \
  static_assert(::kxplat::CountHookSlots<Table>().bytes == sizeof(Table), \
                #Table ": a slot is missing from its Slots listing")
