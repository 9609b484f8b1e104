// A path value owned by a scope: disposed on every way out.
#pragma once

#include "memowner.h"
#include "mgpath.h"

using PathOwner = kx::Owner<Path, FDisposePath>;
