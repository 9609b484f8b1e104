// The methods that the areas above the object layer give the engine's
// classes, installed into the class table in one place at start-up.
#pragma once

// Builds the class table and installs the methods of every area: type IDs
// and display names of parts, data pointers, standardizing, loading and save
// scripts of VIs, the primitives (with the loader's conversion of older
// ones), the call-library-function node and the subVI node. Safe to call
// again.
void InstallClassMethods();
