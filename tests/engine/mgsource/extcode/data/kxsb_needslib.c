/* A library whose loading needs another one (kxsb_deplib). */
int kxsb_dep_value(void);
int kxsb_needs_value(void) { return kxsb_dep_value() + 1; }
