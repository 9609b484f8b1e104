# The README's example of a program that uses vyracam, taken from the README
# as it stands with the commands that build and run it: it must list the one
# camera file of the DATA folder those commands make.
file(READ ${README} text)
string(FIND "${text}" "<!-- vyracam example -->" at)
if(at LESS 0)
  message(FATAL_ERROR "the README has no vyracam example")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
string(FIND "${text}" "```cpp\n" start)
string(SUBSTRING "${text}" ${start} -1 text)
string(LENGTH "```cpp\n" skip)
string(SUBSTRING "${text}" ${skip} -1 text)
string(FIND "${text}" "```" end)
string(SUBSTRING "${text}" 0 ${end} code)

# The shell block after the program: its commands run as written, from a
# folder laid out as the top of a checkout after tools/run.sh (camerafiles,
# tests and build/camerafiles reached through links). The compiler is the
# build's, with the test build's sanitizer options added, since the library
# it links was built with them.
string(SUBSTRING "${text}" ${end} -1 text)
string(FIND "${text}" "```sh\n" start)
if(start LESS 0)
  message(FATAL_ERROR "the README's example has no build commands")
endif()
string(LENGTH "```sh\n" skip)
math(EXPR start "${start} + ${skip}")
string(SUBSTRING "${text}" ${start} -1 text)
string(FIND "${text}" "```" end)
string(SUBSTRING "${text}" 0 ${end} commands)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/build ${OUT}/registry)
file(WRITE ${OUT}/listcameras.cpp "${code}")
get_filename_component(lib_dir ${LIB} DIRECTORY)
file(CREATE_LINK ${SOURCE}/camerafiles ${OUT}/camerafiles SYMBOLIC)
file(CREATE_LINK ${SOURCE}/tests ${OUT}/tests SYMBOLIC)
file(CREATE_LINK ${lib_dir} ${OUT}/build/camerafiles SYMBOLIC)
set(run "")
if(EMULATOR)
  # The example is built as a user builds it; leak checking stops the world
  # with ptrace, which hangs under a user-mode emulator, so it is turned off
  # there as for every test, and the program runs through the emulator.
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  string(REPLACE "./listcameras" "${EMULATOR} ./listcameras" commands "${commands}")
endif()
file(WRITE ${OUT}/example.sh "set -e\ng++() { '${CXX}' \"$@\" ${FLAGS}; }\n${commands}")
set(ENV{KX_REGISTRY_ROOT} ${OUT}/registry)
execute_process(COMMAND bash example.sh WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT ran EQUAL 0 OR NOT out STREQUAL "m1.icd: Maker M1\n")
  message(FATAL_ERROR "the README's example, run as written, did not list m1.icd as \"Maker M1\"")
endif()
file(REMOVE_RECURSE ${OUT})
