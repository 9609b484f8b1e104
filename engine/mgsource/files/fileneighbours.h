// What the file and path managers need from the engine above them: the
// application's engine strings. The application installs it at start-up.
#pragma once

#include "hooktable.h"
#include "mgtypes.h"

struct FileNeighbours {
  // Engine string `index` into out (GetEngineString; engine string 3 is the
  // not-a-path text), def when it is missing. Empty: the default text.
  MgErr (*engineString)(int32 index, PStr out, ConstPStr def) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("engineString", kxplat::kHookRequired, engineString);
  }
};
KX_HOOK_TABLE_LISTED(FileNeighbours);

FileNeighbours &FileNeighbourHooks();
