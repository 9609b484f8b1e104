# Build conventions shared by every folder.

# Each code folder is a static library of its own sources, so that a test
# links only what it exercises. Sources are found by glob so that adding a
# file needs no edit here.
function(kx_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;INCLUDES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Settings every executable of ours gets.
function(kx_executable_common target)
  if(KX_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/asan_options.c)
  endif()
endfunction()

# One test program per *_test.cpp file of the calling folder, each linked with
# the given libraries and the shared test main; tests are listed at test time
# (through the emulator where one is needed).
function(kx_folder_tests)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN kx_test_main)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gmock)
    kx_executable_common(${target})
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# A fuzz target: LLVMFuzzerTestOneInput in SOURCES. With KX_FUZZ (clang) it is
# a libFuzzer program; otherwise a plain program that replays every file of its
# seed corpus, registered as a test so the corpus runs on every build.
function(kx_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  kx_executable_common(${name})
  if(KX_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KX_FUZZ_TARGETS "${name}=${ARG_CORPUS}")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(ARG_CORPUS)
      add_test(NAME fuzz_${name} COMMAND ${name} ${ARG_CORPUS})
      set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
