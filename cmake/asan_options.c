/* Leak checking stops the world with ptrace, which hangs under a user-mode
   emulator; the address and undefined-behaviour checks are what we want. */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "detect_leaks=0"; }
