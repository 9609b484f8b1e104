// Everything kernel code of ours calls: include this one header. The
// simulation side (processes, Plug and Play, faults) is in the same
// headers under namespace kxkernel.
#pragma once

#include "kdebug.h"
#include "kerrorlog.h"
#include "kevent.h"
#include "kinterrupt.h"
#include "kio.h"
#include "kiospace.h"
#include "kirql.h"
#include "kmdl.h"
#include "kphysmem.h"
#include "kpnp.h"
#include "kpool.h"
#include "kprocess.h"
#include "kregistry.h"
#include "ktime.h"
#include "ktypes.h"
#include "kviolation.h"
