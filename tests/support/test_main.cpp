/*
 * Hands the command line to RunTests and returns its exit code.
 */
#include "testenv.h"

int main(int argc, char **argv) { return kxtest::RunTests(argc, argv); }
