// What the loader of external code needs from the engine above it: the
// application's engine strings (installed at its start-up), and seams to
// subsystems not built yet. An empty slot does the neutral thing named
// beside it.
#pragma once

#include "hooktable.h"
#include "mgpath.h"
#include "mgtypes.h"

struct ExtcodeNeighbours {
  // The explanation texts of a failed load (GetEngineString), given only
  // outside the Windows NT family. Empty: no explanation.
  MgErr (*engineString)(int32 index, PStr out, ConstPStr def) = nullptr;
  // The application's temporary folder into *path. Empty: the file
  // manager's system temporary folder.
  MgErr (*tempDirPath)(Path path) = nullptr;
  // The engine's run-time routine table, handed to every loaded library.
  // Empty: a null table.
  uint8 *(*rtTable)() = nullptr;
  // Whether the system is of the Windows NT family. Empty: it is.
  Bool32 (*isNT)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("engineString", kxplat::kHookRequired, engineString);
    v("tempDirPath", kxplat::kHookOptional, tempDirPath);
    v("rtTable", kxplat::kHookOptional, rtTable);
    v("isNT", kxplat::kHookOptional, isNT);
  }
};
KX_HOOK_TABLE_LISTED(ExtcodeNeighbours);

ExtcodeNeighbours &ExtcodeNeighbourHooks();
