/* A shared object without self-registration exports. */
int NotARegistrationFunction(void) { return 7; }
