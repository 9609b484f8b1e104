// The engine's classes get their methods before the first input, as the
// application's start-up gives them, for every fuzz target of the
// application layer.
#include "kxclassmethods.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InstallClassMethods();
  return 0;
}
