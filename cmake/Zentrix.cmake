# Helpers shared by every subsystem's CMakeLists.txt.

# zx_library(NAME [SHARED|STATIC|OBJECT|MODULE] [NO_INSTALL] SOURCES ... LINKS ...)
# A shared or module library gets its own export header <name>_export.h with
# the macro <NAME>_EXPORT; everything else stays hidden.
function(zx_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC;OBJECT;MODULE;NO_INSTALL" "" "SOURCES;LINKS;PUBLIC_LINKS" ${ARGN})
  set(kind STATIC)
  foreach(k SHARED OBJECT MODULE)
    if(ARG_${k})
      set(kind ${k})
    endif()
  endforeach()
  add_library(${name} ${kind} ${ARG_SOURCES})
  # Other libraries see only the public headers in include/; the library's
  # own folder (internal headers, by folder) is private to it and its tests.
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_BINARY_DIR}
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} PUBLIC ${ARG_PUBLIC_LINKS})
  zx_library_pch(${name} ${ARG_SOURCES})
  if(kind STREQUAL "SHARED" OR kind STREQUAL "MODULE")
    string(TOLOWER ${name} lower)
    generate_export_header(${name} BASE_NAME ${name} EXPORT_FILE_NAME ${lower}_export.h)
    if(NOT ZX_SANITIZE AND NOT ZX_SANITIZE_THREAD AND NOT ZX_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    # NO_INSTALL: the caller installs it elsewhere (a plug-in folder).
    if(NOT ARG_NO_INSTALL)
      zx_install(${name} DESTINATION .)
    endif()
  endif()
endfunction()

# zx_library_pch(NAME SOURCES...): with ZX_LIB_PCH (the sanitizer builds,
# which compile every library once more), a library of a few C++ sources
# parses the standard library's most used headers once instead of once per
# source, where that parsing is most of a source's compile time. Its own
# header, not a shared one: a library's options (visibility, exact
# arithmetic, its macros) must be the header's. The optimised builds keep
# parsing each source alone, so that a missing include still shows.
option(ZX_LIB_PCH "Libraries precompile the standard library's headers (the sanitizer builds)" OFF)
function(zx_library_pch name)
  if(NOT ZX_LIB_PCH)
    return()
  endif()
  list(FILTER ARGN INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH ARGN sources)
  if(sources LESS 3)
    return()
  endif()
  set(headers algorithm atomic chrono cstdint cstring filesystem functional map memory mutex optional set sstream
      string string_view unordered_map utility vector)
  list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:<\\1>>")
  target_precompile_headers(${name} PRIVATE ${headers})
  zx_pch_without_times(${name})
endfunction()

# zx_pch_without_times(NAME): the precompiled header NAME makes leaves out
# its headers' modification times, which a fresh checkout changes: with
# them, every source that reads it missed the compiler cache on every
# checkout.
function(zx_pch_without_times name)
  target_compile_options(${name} PRIVATE "$<$<AND:$<CXX_COMPILER_ID:Clang>,$<COMPILE_LANGUAGE:CXX>>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()

# zx_without_compiler_cache(NAME): the library's sources take in files that
# the compiler's list of headers does not name (.incbin). The compiler
# cache, which hashes that list, would hand back an object made from such a
# file's old contents.
function(zx_without_compiler_cache name)
  set_target_properties(${name} PROPERTIES C_COMPILER_LAUNCHER "" CXX_COMPILER_LAUNCHER "")
endfunction()

# zx_install(NAME DESTINATION DIR): installs a program or shared library into
# DIR of the program folder, where its run path becomes its INSTALL_RPATH.
# Not through install(TARGETS): for a target installed that way CMake ends the
# build tree's run path with a separator, to make room for rewriting it in
# place, and the loader takes that empty entry for the current folder, so every
# program, test and benchmark of the build tree looked for its libraries in
# whatever folder it was started from. Here the build tree's run path names
# the binary's own folder as well ($ORIGIN, as installed), which leaves room
# for the installed one.
function(zx_install name)
  cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
  set_property(TARGET ${name} APPEND PROPERTY BUILD_RPATH "$ORIGIN")
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(PROGRAMS $<TARGET_FILE:${name}> DESTINATION ${ARG_DESTINATION})
  else()
    install(FILES $<TARGET_FILE:${name}> DESTINATION ${ARG_DESTINATION})
  endif()
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${name}>")
  install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"$<JOIN:$<TARGET_PROPERTY:${name},INSTALL_RPATH>,:>\")")
endfunction()

# zx_bind_own_functions(NAME): the library's calls to its own exported
# functions go straight to them instead of through the dynamic loader, which
# would otherwise look each one up on its first call (through every library
# of the process) when the library loads with every program that opens a
# picture. Nothing here replaces one of these functions from outside; the
# exported names stay as they are, data keeps one copy for the process.
function(zx_bind_own_functions name)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

# zx_test_pch(NAME): a program that only precompiles googletest and
# googlemock, for the test programs to reuse. The compiler takes a
# precompiled header only under the same language options and predefined
# macros, so the donor compiles as a test program does (an executable, the
# tests' optimisation); macros a test program adds of its own are allowed.
function(zx_test_pch name)
  if(TARGET ${name})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "int main() { return 0; }\n")
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  zx_pch_without_times(${name})
  zx_test_options(${name})
endfunction()

# The options every test program compiles with, its precompiled header's
# donor included. Whether googletest's imported target brings -pthread
# depends on the folder that found it; the header needs one answer.
function(zx_test_options name)
  target_compile_options(${name} PRIVATE -pthread)
  target_link_options(${name} PRIVATE -pthread)
  # The optimised leg is there for the libraries' optimised code; the tests'
  # own code, most of what it compiles, needs none.
  if(ZX_TESTS_UNOPTIMISED)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# zx_test(NAME [NETNS] [PERSON] SOURCES ... LINKS ...): one GoogleTest program per library,
# each suite registered with CTest so that ctest -j runs them in parallel.
# NETNS runs each of the program's tests in a private network namespace with
# only loopback, through testing/netns-run, so they may bind fixed ports.
# PERSON: the tests drive the installed program folder (testing/PersonDriver.h),
# which the fixture "ProgramFolder" installs from this build before they run.
# ONE_THREAD: neither the code under test nor its tests start a thread, so
# ThreadSanitizer has nothing to watch; the label "one-thread" lets its leg
# leave them out.
function(zx_test name)
  if(NOT ZX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NETNS;PERSON;ONE_THREAD" "" "SOURCES;LINKS;PROPERTIES" ${ARGN})
  if(ARG_PERSON)
    list(APPEND ARG_PROPERTIES FIXTURES_REQUIRED ProgramFolder)
  endif()
  if(ARG_ONE_THREAD)
    list(APPEND ARG_PROPERTIES LABELS one-thread)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} zxtesting GTest::gtest GTest::gmock GTest::gtest_main)
  zx_test_options(${name})
  # Every test source parses googletest and googlemock first: once per build,
  # not once per program.
  zx_test_pch(zx_test_pch)
  target_precompile_headers(${name} REUSE_FROM zx_test_pch)
  # And its sources compile as one unit: most of a test file's compile time
  # is code made from googletest's templates, which one unit makes once per
  # program instead of once per file (measured: a test program's compile
  # times fell by two fifths). A test file keeps its own names in a
  # namespace of its own where another file of its program has the same.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # ThreadSanitizer's build leaves out what its leg never runs: programs that
  # start no thread, and the person tests (window tests all).
  if(ZX_SANITIZE_THREAD AND (ARG_ONE_THREAD OR ARG_PERSON))
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(ARG_NETNS)
    # The suite listing and every test command run behind it.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/netns-run)
  endif()
  zx_add_test_suites(${name} PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()

# zx_add_test_suites(TARGET PROPERTIES ...): once TARGET links, one CTest
# entry per googletest suite (cmake/TestSuites.cmake). ZX_TEST_EXCLUDE holds
# googletest patterns (':'-joined) that a build leaves out of every entry.
set(ZX_TEST_EXCLUDE "" CACHE STRING "googletest patterns every test entry leaves out (':'-joined)")
set(ZX_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)
function(zx_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  get_property(executor TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_suites_config.cmake CONTENT
"set(TEST_EXECUTOR [==[${executor}]==])
set(TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TEST_PROPERTIES [==[${ARG_PROPERTIES}]==])
set(TEST_EXCLUDE [==[${ZX_TEST_EXCLUDE}]==])
")
  # A changed listing script makes the entries again (through a new link).
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZX_TEST_SUITES_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_suites.cmake
    COMMAND ${CMAKE_COMMAND} -D CONFIG=${base}_suites_config.cmake -D CTEST_FILE=${base}_suites.cmake
      -P ${ZX_TEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${base}_include.cmake
"if(EXISTS [==[${base}_suites.cmake]==])
  include([==[${base}_suites.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# zx_bit_exact(TARGET): the face-feature and effect libraries reproduce their
# results to the bit: signed overflow wraps, no fused multiply-add, no fast
# maths, and a 32-bit build does its floating point in SSE like a 64-bit one.
function(zx_bit_exact target)
  target_compile_options(${target} PRIVATE -fwrapv -ffp-contract=off -fno-fast-math)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  # A test program's precompiled header must share these options too.
  get_target_property(pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(pch AND NOT TARGET zx_test_pch_bit_exact)
    zx_test_pch(zx_test_pch_bit_exact)
    zx_bit_exact(zx_test_pch_bit_exact)
  endif()
  if(pch)
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM zx_test_pch_bit_exact)
  endif()
endfunction()

# Every program and shared library carries the project's version as its
# FileVersion text ("0, 1, 0, 0", as a version resource writes it) in the
# note ".note.zentrix.version" (owner "Zentrix", type 1), which
# platform/VersionNote.h reads.
function(zx_version_note_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zx_version_note_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zx_stamp_versions)
  set(tweak 0)
  if(PROJECT_VERSION_TWEAK)
    set(tweak ${PROJECT_VERSION_TWEAK})
  endif()
  set(text "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${tweak}")
  string(LENGTH "${text}" length)
  math(EXPR size "${length} + 1")
  set(source ${CMAKE_BINARY_DIR}/zx_version_note/VersionNote.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// Made by the build: this binary's version note.
asm(\".pushsection .note.zentrix.version,\\\"a\\\",@note\\n\"
    \".balign 4\\n.long 8\\n.long ${size}\\n.long 1\\n.asciz \\\"Zentrix\\\"\\n.asciz \\\"${text}\\\"\\n\"
    \".balign 4\\n.popsection\\n\");
")
  zx_version_note_targets(${CMAKE_SOURCE_DIR} targets)
  # Its own object everywhere: inside a test program's unity file its
  # top-level asm would land among that file's code.
  set_source_files_properties(${source} TARGET_DIRECTORY ${targets} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    target_sources(${t} PRIVATE ${source})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zx_stamp_versions)
