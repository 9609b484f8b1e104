// The control data manager and the increment arrows joined to the areas
// above the controls: the compiler's allocator, the run-time library's
// units, the panel's unit labels and range display, the VI manager's holder
// VIs; and the DataOp methods of every class.
#pragma once

void InstallDataMgrWiring();
