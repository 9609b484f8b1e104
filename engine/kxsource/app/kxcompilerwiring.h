// The compiler joined to the areas below it: the compile entries of the
// execution systems, the VI manager, closing and reverting VIs and the
// object layer, and the data-space operand methods of the class table.
#pragma once

void InstallCompilerWiring();
