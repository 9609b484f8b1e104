// The entry point of the shared object VyraPanels: the library starts when
// it is loaded (its extension module's record and its resources) and ends
// when it is unloaded. A start that fails leaves the library without its
// resources and says so; initVyraPanelsDll tries again.
#include <cstdio>

#include "vyrapanels.h"

namespace {

struct Entry {
  Entry() {
    if (!vyrapanels::AttachVyraPanels()) std::fprintf(stderr, "VyraPanels: the library's resources could not be registered\n");
  }
  ~Entry() { vyrapanels::DetachVyraPanels(); }
};
Entry entry;

}  // namespace
