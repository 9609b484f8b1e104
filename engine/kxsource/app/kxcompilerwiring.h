// The compiler joined to the areas below it: the compile entries of the
// execution systems, the VI manager, closing and reverting VIs and the
// object layer, the data-space operand methods of the class table and the
// code generator's back end, started with the application.
#pragma once

void InstallCompilerWiring();
