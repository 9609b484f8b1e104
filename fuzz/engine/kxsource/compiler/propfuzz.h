// The start shared by the type-propagation fuzz targets: the engine as it
// loads VIs with primitives, and the propagation installed once.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "failurelog.h"
#include "kxinstrrec.h"
#include "kxtypeprop.h"
#include "vifuzz.h"

namespace kxfuzz {

inline void StartTypeProp(const char *rscPath) {
  StartForPrimitiveVIs(rscPath);
  static const bool installed = [] {
    InstallTypeProp();
    return true;
  }();
  (void)installed;
}

// Loads the VI the builder wrote as `leaf`, propagates its types, and
// ends the linker: no assertion may be raised, and a VI that settles is
// broken exactly when it is bad (else the process aborts).
inline void PropagateWrittenVI(const vibuild::VIBuilder &b, const char *leaf) {
  kx::ClearRaisedFailures();
  LoadWrittenVI(b, leaf, [](int32, InstrHandle vi) {
    if (!vi) return;
    LoadVIHeaps(vi);
    Rec(vi)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(vi);
    if (kx::CountRaised(kx::RaisedFailure::Assertion) != 0) {
      // What was asserted, for the one reading the finding.
      for (const kx::RaisedFailure &f : kx::RaisedFailures())
        if (f.kind == kx::RaisedFailure::Assertion)
          fprintf(stderr, "assertion: %s line %d: %s\n", f.file.c_str(), int(f.line), f.text.c_str());
      abort();
    }
    const uInt32 e = Rec(vi)->execState & kVIStateMask;
    if ((e == viIdle || e == viBad) && (((Rec(vi)->flags & kVIBrokenMask) != 0) != (e == viBad))) abort();
  });
  if (FirstVIInList() != nullptr) abort();
  ExitLinker();
  kx::ClearRaisedFailures();
}

}  // namespace kxfuzz
