// The code of Bundle and Unbundle (slot 58, GenCode).
#pragma once

// Fills slot 58 of Bundle and Unbundle.
void RegisterBundleMethods();
