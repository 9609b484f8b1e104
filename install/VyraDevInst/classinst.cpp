/*
 * Both exports ignore their arguments, keep no state and return a constant.
 */
#include "classinst.h"

extern "C" {

VYRADEV_STDCALL std::uint32_t ClassInstall(std::uint32_t, void *, void *) { return vyradev::kDoDefault; }

VYRADEV_STDCALL std::int32_t DllMain(void *, std::uint32_t, void *) { return 1; }

}  // extern "C"
