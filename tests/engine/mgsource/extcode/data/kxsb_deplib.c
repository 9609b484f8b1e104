/* A library that another test library needs. */
int kxsb_dep_value(void) { return 42; }
