# The 32-bit x86 target on an x86 host: the host's compilers with -m32
# (g++-multilib, or clang for the fuzzing build) and the i386 multiarch
# libraries. The system stays the host's, so configure-time probes run
# programs as they are, or through the emulator that target32.cmake finds.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(KX_CCACHE ccache)
# The tests' precompiled header is cached too: ccache takes compilations
# that use one only when told that the header's macros and time stamps do
# not change the result (no source of ours reads __DATE__ or __TIME__).
if(KX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${KX_CCACHE})
endif()
