# Run after a test program links (cmake -P, from zx_test): lists the
# program's googletest cases and writes CTEST_FILE with one CTest entry per
# suite, running that suite's cases in one process (window suites: per
# case). A process per case cost more in start-up (sanitizer runtimes, some
# seventy shared libraries) than most cases take; a failing case is still
# named in the entry's output.
#
# CONFIG holds what the configure step knew: TEST_EXECUTOR, TEST_EXECUTABLE,
# TEST_WORKING_DIR, TEST_PROPERTIES (CTest properties of every entry; its
# TIMEOUT is per case), TEST_EXCLUDE (googletest patterns left out, ':'-joined).
cmake_policy(VERSION 3.25)
include(${CONFIG})

execute_process(
  COMMAND ${TEST_EXECUTOR} ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# The per-entry properties, as pairs, with TIMEOUT (per case) and LABELS
# taken out: both are made per suite below.
set(case_timeout 120)
set(labels)
set(other)
list(LENGTH TEST_PROPERTIES count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET TEST_PROPERTIES ${i} key)
    list(GET TEST_PROPERTIES ${j} value)
    if(key STREQUAL "TIMEOUT")
      set(case_timeout ${value})
    elseif(key STREQUAL "LABELS")
      list(APPEND labels ${value})
    else()
      list(APPEND other ${key} ${value})
    endif()
  endforeach()
endif()

# Suites in listing order, with their number of cases.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(cases_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
    list(APPEND names_${suite} ${CMAKE_MATCH_1})
  endif()
endforeach()

set(exclude "")
if(TEST_EXCLUDE)
  set(exclude "-${TEST_EXCLUDE}")
endif()
string(REPLACE ":" ";" excluded_patterns "${TEST_EXCLUDE}")

set(out "# Made by the build from ${TEST_EXECUTABLE} --gtest_list_tests.\n")
foreach(suite IN LISTS suites)
  if("${suite}.*" IN_LIST excluded_patterns)
    continue()
  endif()
  # Window suites ("X11" in the name) wait on a real X server and the programs
  # they start: the runner gives them a turn of their own, and each case keeps
  # a process of its own (their cases start servers and programs that outlast
  # a case's end, and take longer than a process's start).
  if(suite MATCHES "X11")
    foreach(name IN LISTS names_${suite})
      set(test "${suite}.${name}")
      if("${test}" IN_LIST excluded_patterns)
        continue()
      endif()
      string(APPEND out
        "add_test([==[${test}]==] ${TEST_EXECUTOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${test}]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${case_timeout}")
      set(case_labels ${labels} window)
      string(APPEND out " LABELS [==[${case_labels}]==]")
      foreach(item IN LISTS other)
        string(APPEND out " [==[${item}]==]")
      endforeach()
      string(APPEND out ")\n")
    endforeach()
    continue()
  endif()
  set(n ${cases_${suite}})
  # A suite may take its cases' bounds one after another; a hang still ends.
  math(EXPR timeout "${case_timeout} * ${n}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  set(suite_labels ${labels})
  # CTest starts the costliest first when it has no timings of its own yet.
  math(EXPR cost "${n} * (${case_timeout} / 60 + 1)")
  string(APPEND out
    "add_test([==[${suite}]==] ${TEST_EXECUTOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*${exclude}]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] TIMEOUT ${timeout}")
  if(NOT other MATCHES "(^|;)COST(;|$)")
    string(APPEND out " COST ${cost}")
  endif()
  if(suite_labels)
    string(APPEND out " LABELS [==[${suite_labels}]==]")
  endif()
  foreach(item IN LISTS other)
    string(APPEND out " [==[${item}]==]")
  endforeach()
  string(APPEND out ")\n")
endforeach()
file(WRITE ${CTEST_FILE} "${out}")
