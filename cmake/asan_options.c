/* Options the sanitizer runtimes read at start. Leak checking stops the
   world with ptrace, which hangs under a user-mode emulator; the build turns
   it off only there. */
const char *__asan_default_options(void);
const char *__lsan_default_options(void);
#ifdef KX_NO_LEAK_CHECK
/* Under the emulator a 32-bit program also has less room for its heap
   beside the emulator's own mappings: freed blocks are held back in a
   quarantine of 64 MB rather than the default 256 MB, so that tests that
   allocate and free a great deal (a board diagnostic walking a whole
   table through the driver) do not run out of address space. */
const char *__asan_default_options(void) { return "detect_leaks=0:quarantine_size_mb=64"; }
#else
const char *__asan_default_options(void) { return "detect_leaks=1"; }
#endif
/* The engine's records are packed as their stored forms are (a cookie jar
   keeps its page table at byte 22), so the leak checker must also follow
   pointers that sit at offsets that are not a multiple of four. */
const char *__lsan_default_options(void) { return "use_unaligned=1"; }
