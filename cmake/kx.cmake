# Build conventions shared by every folder.

if(KX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KX_FUZZ needs clang (libFuzzer): configure with the fuzz preset "
                      "or CC=clang CXX=clang++")
endif()

# clang's thread-safety analysis of which lock guards which data
# (platform/base/threadsafety.h), its findings errors. The optimized preset
# turns it on, so CI's optimised build of every test is the check.
option(KX_THREAD_SAFETY "Check the thread-safety annotations (clang), findings are errors" OFF)
if(KX_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KX_THREAD_SAFETY needs clang: configure with the optimized preset")
endif()

# Programs and shared libraries link with lld where it is installed: it
# links the sanitized test programs in well under half the time of the
# default linker, and linking is a large share of a build from scratch.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KX_HAVE_LLD)
if(KX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Warnings, sanitizers and coverage for every target of ours (not for the
# third-party code built in the tree). Each target links it privately.
add_library(kx_options INTERFACE)
target_compile_options(kx_options INTERFACE -Wall -Wextra -Wno-unused-parameter
                       $<$<BOOL:${KX_WERROR}>:-Werror>)
if(KX_THREAD_SAFETY)
  target_compile_options(kx_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()
# Failure reports (consistency failures, test failures, assertions) name
# files as they are in the source tree, not as the build machine holds them.
target_compile_options(kx_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(KX_SANITIZE)
  target_compile_options(kx_options INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kx_options INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang leaves the sanitizer runtimes out of shared objects; the programs
    # that load them carry the runtimes, so their symbols may stay undefined.
    target_link_options(kx_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-shared-libsan>)
  endif()
endif()
if(KX_FUZZ)
  # Coverage for every library the fuzz targets link; the targets themselves
  # add the fuzzing engine.
  target_compile_options(kx_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A code folder is one static library of its sources. With RECURSE the
# sources of every area subfolder belong to it, and the subfolders form an
# interface library <name>_internal that carries their include folders: the
# library's own code and white-box tests link it, while a dependent of the
# library sees only its PUBLIC include folders (the exported interface).
# Sources are found by glob so that adding a file needs no edit here.
function(kx_folder_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;INCLUDES;INTERNAL_DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
    set(dirs "")
    foreach(h ${headers})
      get_filename_component(d ${h} DIRECTORY)
      list(APPEND dirs ${d})
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    add_library(${name}_internal INTERFACE)
    target_include_directories(${name}_internal INTERFACE ${dirs})
    if(ARG_INTERNAL_DEPS)
      target_link_libraries(${name}_internal INTERFACE ${ARG_INTERNAL_DEPS})
    endif()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PRIVATE kx_options)
  if(ARG_RECURSE)
    target_link_libraries(${name} PRIVATE ${name}_internal)
    if(ARG_INCLUDES)
      target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
    endif()
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Settings every target of ours gets; executables also get the sanitizer
# options their runtime reads at start, compiled once and linked into each.
if(KX_SANITIZE)
  add_library(kx_asan_options OBJECT ${PROJECT_SOURCE_DIR}/cmake/asan_options.c)
  target_link_libraries(kx_asan_options PRIVATE kx_options)
  # Leak checking stops the world with ptrace, which a user-mode emulator
  # cannot do; natively it runs.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    target_compile_definitions(kx_asan_options PRIVATE KX_NO_LEAK_CHECK)
  endif()
endif()
function(kx_executable_common target)
  target_link_libraries(${target} PRIVATE kx_options)
  get_target_property(type ${target} TYPE)
  if(KX_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE kx_asan_options)
  endif()
endfunction()

# The engine's libraries as the tests and replay programs link them. Each of
# those programs would otherwise hold its own static copy of the whole engine
# (some 70 MB with sanitizers and debug information, over a hundred programs);
# they link two shared libraries instead: kx_mg_shared holds the manager layer
# and every platform library it uses, kx_kx_shared the application layer on
# top of it. Whole archives, so that each object lives in exactly one image
# and no global exists twice. kxrun, the benchmarks and the libFuzzer
# programs keep linking statically.
option(KX_SHARED_TEST_ENGINE "Link the test programs against the engine as shared libraries" ON)

# Every target that the given targets link, themselves included (library
# targets of ours and imported ones; plain names of system libraries left
# out).
function(kx_link_closure out)
  set(queue ${ARGN})
  set(visited "")
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST visited)
      continue()
    endif()
    list(APPEND visited ${item})
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${visited} PARENT_SCOPE)
endfunction()

# Every static library that the given targets link, themselves included.
function(kx_static_closure out)
  kx_link_closure(all ${ARGN})
  set(result "")
  foreach(item ${all})
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND result ${item})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Makes <name>, a shared library holding the whole of the given static
# libraries; dependents get their usage requirements (include folders,
# definitions) and link <LINKS> through it.
function(kx_whole_shared_library name)
  cmake_parse_arguments(ARG "RELINK" "" "WHOLE;LINKS;USAGE" ${ARGN})
  set(stub ${CMAKE_BINARY_DIR}/kx_shared_stub.c)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "/* The library's code comes from whole static archives. */\n")
  endif()
  add_library(${name} SHARED ${stub})
  set(files "")
  foreach(lib ${ARG_WHOLE})
    list(APPEND files $<TARGET_FILE:${lib}>)
  endforeach()
  add_dependencies(${name} ${ARG_WHOLE})
  # The archives are link inputs that the target does not name as such: a
  # changed archive must relink the library.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${files})
  target_link_options(${name} PRIVATE -Wl,--whole-archive ${files} -Wl,--no-whole-archive)
  # The archives are link options, not link items: name their files as link
  # dependencies too, or a changed archive would not relink the library.
  set(paths "")
  foreach(lib ${ARG_WHOLE})
    get_target_property(dir ${lib} ARCHIVE_OUTPUT_DIRECTORY)
    if(NOT dir)
      get_target_property(dir ${lib} BINARY_DIR)
    endif()
    get_target_property(base ${lib} OUTPUT_NAME)
    if(NOT base)
      set(base ${lib})
    endif()
    list(APPEND paths ${dir}/${CMAKE_STATIC_LIBRARY_PREFIX}${base}${CMAKE_STATIC_LIBRARY_SUFFIX})
  endforeach()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${paths})
  # With RELINK the archives are linked normally too, after the whole ones:
  # that adds only what lies outside them (the system libraries they name),
  # as every symbol of theirs is already defined and no object is taken
  # twice. Without it the library depends on nothing but <LINKS>.
  if(ARG_RELINK)
    target_link_libraries(${name} PRIVATE ${ARG_WHOLE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  target_link_libraries(${name} PRIVATE kx_options)
  # The usage requirements of every library the USAGE libraries stand on
  # (an umbrella of area libraries carries none of its own).
  kx_link_closure(usage ${ARG_USAGE})
  foreach(lib ${usage})
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

# Called once the engine's libraries exist.
function(kx_make_shared_test_engine)
  if(NOT KX_SHARED_TEST_ENGINE OR KX_FUZZ OR NOT KX_TESTS)
    return()
  endif()
  kx_static_closure(mg_libs mgsource)
  kx_static_closure(kx_libs kxsource)
  list(REMOVE_ITEM kx_libs ${mg_libs})
  kx_whole_shared_library(kx_mg_shared RELINK WHOLE ${mg_libs} USAGE mgsource)
  kx_whole_shared_library(kx_kx_shared WHOLE ${kx_libs} LINKS kx_mg_shared USAGE kxsource)
  # Each library asks to be loaded at an address of its own above the first
  # gigabyte, 128 MB apart. Under the emulator, libraries without a wish are
  # mapped downwards from the guest's stack just below 0x40000000, where the
  # sanitizers' shadow memory of the upper addresses begins not far below:
  # the two libraries (some 95 MB with the sanitizers) would no longer fit
  # there beside the stack and the system's libraries. The address is only
  # a wish: a library is put elsewhere when it is taken.
  set(base 0x60000000)
  foreach(lib kx_mg_shared kx_kx_shared)
    if(KX_HAVE_LLD)
      target_link_options(${lib} PRIVATE -Wl,--image-base=${base})
    else()
      target_link_options(${lib} PRIVATE -Wl,-Ttext-segment=${base})
    endif()
    math(EXPR base "${base} + 0x8000000" OUTPUT_FORMAT HEXADECIMAL)
  endforeach()
endfunction()

# <libs> with the engine's static libraries replaced by their shared forms
# when those exist (see above).
function(kx_engine_libs out)
  set(result "")
  foreach(lib ${ARGN})
    if(TARGET kx_mg_shared AND lib STREQUAL "mgsource")
      list(APPEND result kx_mg_shared)
    elseif(TARGET kx_kx_shared AND lib STREQUAL "kxsource")
      list(APPEND result kx_kx_shared)
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One test program per *_test.cpp file of the calling folder (with RECURSE,
# of its area subfolders too), each linked with the given libraries and the
# shared test main; INCLUDES adds folders of shared fixtures. Each program is one CTest entry: starting a program costs
# most under the emulator, so the cases of one program run in one start, and
# a failing case is named in the program's output.
function(kx_folder_tests)
  cmake_parse_arguments(ARG "RECURSE" "MAIN" "LIBS;INCLUDES;STATIC_ENGINE" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN kx_test_main)
  endif()
  kx_engine_libs(shared_libs ${ARG_LIBS})
  if(ARG_RECURSE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB_RECURSE seeds CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_seeds.cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_seeds.cpp)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  # A *_seeds.cpp file is a tool built like the tests that writes seed
  # corpora for fuzz targets when run by hand; it is not a test.
  foreach(src ${tests} ${seeds})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    target_include_directories(${target} PRIVATE ${dir} ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
    if(stem IN_LIST ARG_STATIC_ENGINE)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gmock)
    else()
      target_link_libraries(${target} PRIVATE ${shared_libs} ${ARG_MAIN} GTest::gmock)
    endif()
    kx_executable_common(${target})
    target_precompile_headers(${target} REUSE_FROM kx_test_pch)
    if(NOT stem MATCHES "_seeds$")
      kx_add_test_program(${target} ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endforeach()
endfunction()

# Registers a GoogleTest program as one CTest entry run in the given folder.
# Its skipped cases are added to the skip log that tools/test.sh counts.
set(KX_SKIP_LOG ${CMAKE_BINARY_DIR}/Testing/skipped.txt)
set(KX_COMMA_LOCALE_DIR ${CMAKE_BINARY_DIR}/Testing/locales)
function(kx_add_test_program target workdir)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 WORKING_DIRECTORY ${workdir})
  set_tests_properties(${target} PROPERTIES TIMEOUT 900 ENVIRONMENT KX_SKIP_LOG=${KX_SKIP_LOG})
endfunction()

# The cases of a test program that the filter names, run again in full size
# (KX_FULL_STRESS) as their own CTest entry labelled "stress": the default
# test preset leaves them out, the stress preset (which CI runs too) runs them.
function(kx_stress_test target filter)
  add_test(NAME ${target}_full COMMAND ${target} --gtest_brief=1 --gtest_filter=${filter}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target}_full PROPERTIES TIMEOUT 900 LABELS stress
                       ENVIRONMENT "KX_FULL_STRESS=1;KX_SKIP_LOG=${KX_SKIP_LOG}")
endfunction()

# The test program uses the locale with a decimal comma, which the fixture
# test decimal_comma_locale builds once per run (testenv.h).
function(kx_test_needs_comma_locale target)
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT KX_COMMA_LOCALE_DIR=${KX_COMMA_LOCALE_DIR})
  set_property(TEST ${target} APPEND PROPERTY FIXTURES_REQUIRED decimal_comma_locale)
endfunction()

# A fuzz target: LLVMFuzzerTestOneInput in SOURCES. With KX_FUZZ (clang) it is
# a libFuzzer program; otherwise a plain program that replays every file of its
# seed corpus, registered as a test so the corpus runs on every build.
function(kx_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  kx_engine_libs(libs ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE ${libs})
  kx_executable_common(${name})
  # A target of the application layer installs the classes' methods first,
  # as the start-up does.
  if("kxsource" IN_LIST ARG_LIBS)
    if(NOT TARGET kx_fuzz_classes_init)
      add_library(kx_fuzz_classes_init OBJECT ${PROJECT_SOURCE_DIR}/fuzz/classes_init.cpp)
      target_link_libraries(kx_fuzz_classes_init PRIVATE kxsource kx_options)
    endif()
    target_link_libraries(${name} PRIVATE kx_fuzz_classes_init)
  endif()
  if(KX_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KX_FUZZ_TARGETS "${name}=${ARG_CORPUS}")
  else()
    # The replay program's main, compiled once for every target.
    if(NOT TARGET kx_fuzz_replay_main)
      add_library(kx_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(kx_fuzz_replay_main PRIVATE kx_options)
    endif()
    target_link_libraries(${name} PRIVATE kx_fuzz_replay_main)
    if(ARG_CORPUS)
      add_test(NAME fuzz_${name} COMMAND ${name} ${ARG_CORPUS})
      set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()

# Writes a generated file only when its content changes, so that a configure
# with nothing changed rebuilds nothing.
function(kx_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# platform/ is the ground floor: none of its targets links a target of ours
# from outside platform/ or takes an include folder of the tree outside it.
# Called once every folder has made its targets, so that a dependency that
# points up fails the configure instead of waiting for a review.
function(kx_check_ground_floor)
  set(floor ${PROJECT_SOURCE_DIR}/platform)
  set(dirs ${floor})
  set(targets "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${own})
    list(APPEND dirs ${subdirs})
  endwhile()
  foreach(target ${targets})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${target} ${property})
      foreach(dep ${deps})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        if(NOT TARGET ${dep} OR dep MATCHES "^kx_(options|asan_options)$")
          continue()
        endif()
        get_target_property(imported ${dep} IMPORTED)
        get_target_property(source ${dep} SOURCE_DIR)
        if(NOT imported AND NOT source MATCHES "^${floor}(/|$)")
          message(FATAL_ERROR "${target} (platform/) links ${dep}, which lies above the platform layers")
        endif()
      endforeach()
    endforeach()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(folders ${target} ${property})
      foreach(folder ${folders})
        if(folder MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT folder MATCHES "^${floor}(/|$)")
          message(FATAL_ERROR "${target} (platform/) includes ${folder}, which lies above the platform layers")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
