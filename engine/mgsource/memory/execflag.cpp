// The execution engine's threading flag. It belongs with the execution
// systems; it lives here until they exist so that the memory statistics can
// read it.
#include "memzone.h"

extern "C" {
Bool32 gExecThreading = 0;
}
