# The README's example of a program that uses vyracam, taken from the README
# as it stands, built against the library's header folder and shared library
# as a user would build it, and run over a DATA folder holding one camera
# file: it must list that file.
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

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/QVVYRA/DATA ${OUT}/registry)
file(WRITE ${OUT}/listcameras.cpp "${code}")
configure_file(${CAMERA} ${OUT}/QVVYRA/DATA/m1.icd COPYONLY)
get_filename_component(lib_dir ${LIB} DIRECTORY)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} ${flags} -I${INCLUDE} listcameras.cpp -o listcameras
                        -L${lib_dir} -lvyracam -Wl,-rpath,${lib_dir}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the README's example does not build")
endif()
set(ENV{QVVYRAPATH} ${OUT}/QVVYRA)
set(ENV{KX_REGISTRY_ROOT} ${OUT}/registry)
# The example is built as a user builds it, without the test programs'
# sanitizer options: leak checking stops the world with ptrace, which hangs
# under a user-mode emulator, so it is turned off there as for every test.
if(EMULATOR)
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
execute_process(COMMAND ${EMULATOR} ${OUT}/listcameras WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT ran EQUAL 0 OR NOT out STREQUAL "m1.icd: Maker M1\n")
  message(FATAL_ERROR "the README's example did not list m1.icd as \"Maker M1\"")
endif()
file(REMOVE_RECURSE ${OUT})
