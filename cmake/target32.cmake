# Decide how 32-bit programs run here. Where the kernel runs them, they run
# natively; where it cannot, every test, discovery step and README command goes
# through qemu-i386-static, set once as the cross-compiling emulator.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The compiler does not build 32-bit programs with -m32 "
                      "(install g++-multilib)")
endif()

if(NOT DEFINED KX_RUNS_I386)
  try_run(kx_probe_run kx_probe_compile
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe32.c
          COMPILE_OUTPUT_VARIABLE kx_probe_out)
  if(NOT kx_probe_compile)
    message(FATAL_ERROR "Cannot build a 32-bit program:\n${kx_probe_out}")
  endif()
  if("${kx_probe_run}" STREQUAL "0")
    set(KX_RUNS_I386 ON CACHE INTERNAL "")
  else()
    set(KX_RUNS_I386 OFF CACHE INTERNAL "")
  endif()
endif()

if(KX_RUNS_I386)
  message(STATUS "32-bit programs run natively")
else()
  find_program(KX_QEMU_I386 qemu-i386-static)
  if(NOT KX_QEMU_I386)
    message(FATAL_ERROR "This machine cannot run 32-bit programs and "
                        "qemu-i386-static is missing (install qemu-user-static)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_QEMU_I386})
  # Build-time commands that run one of our programs (the resource compiler)
  # then get the emulator put in front of them by CMake itself.
  set(CMAKE_CROSSCOMPILING TRUE)
  message(STATUS "32-bit programs run through ${KX_QEMU_I386}")
endif()
