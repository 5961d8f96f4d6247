# CTest entries for a GoogleTest program. Suites with a known cost (COSTS) get one entry
# each: the cases of a suite share one process, and so the work its fixture does once (a
# booted board). Suites named in PER_CASE (whose cases run long on their own) get one entry
# per case instead, as gtest_discover_tests gives, so that they spread over the parallel jobs.
# The program's other suites, each a fraction of a second, share one entry named after the
# program: a process start of its own would cost each about as much as its cases. A failing
# entry's output names the failing case.
#
# Run after each build of the program (cmake -P) with TEST_EXECUTABLE, CTEST_FILE,
# PER_CASE (a ;-list, given as |-list), COSTS (NAME=SECONDS for a suite or Suite.Case, as a
# |-list: CTest starts the costliest first), THREADS (NAME=N for an entry that keeps N
# processors busy, as a |-list: CTest counts it as N of its parallel jobs) and TIMEOUT.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${failed}")
endif()
string(REPLACE "|" ";" per_case "${PER_CASE}")
string(REPLACE "|" ";" costs "${COSTS}")
string(REPLACE "|" ";" threads "${THREADS}")
# The properties of entry `name`, of suite `suite`: its cost when one is known.
# The value given for entry `name` (or else its suite) in `pairs`, or "".
function(lookup out pairs name suite)
  foreach(key "${name}" "${suite}")
    foreach(pair IN LISTS ${pairs})
      if(pair MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL key)
        set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()
# The properties of entry `name`, of suite `suite`: its cost and processors when known.
function(entry_properties out name suite)
  set(props "TIMEOUT ${TIMEOUT}")
  lookup(cost costs "${name}" "${suite}")
  if(cost)
    string(APPEND props " COST ${cost}")
  endif()
  lookup(processors threads "${name}" "${suite}")
  if(processors)
    string(APPEND props " PROCESSORS ${processors}")
  endif()
  set(${out} "${props}" PARENT_SCOPE)
endfunction()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(others "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    if(NOT line MATCHES "\\.$")  # gtest_main's greeting
      continue()
    endif()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    lookup(cost costs "${suite}" "${suite}")
    if(NOT suite IN_LIST per_case AND NOT cost)
      list(APPEND others "${suite}.*")
    elseif(NOT suite IN_LIST per_case)
      entry_properties(props "${suite}" "${suite}")
      string(APPEND script "add_test([=[${suite}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                           "set_tests_properties([=[${suite}]=] PROPERTIES ${props})\n")
    endif()
  elseif(suite IN_LIST per_case)
    string(STRIP "${line}" case)
    set(name "${suite}.${case}")
    entry_properties(props "${name}" "${suite}")
    string(APPEND script "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
                         "set_tests_properties([=[${name}]=] PROPERTIES ${props})\n")
  endif()
endforeach()
if(others)
  get_filename_component(program "${TEST_EXECUTABLE}" NAME)
  list(JOIN others ":" filter)
  string(APPEND script "add_test([=[${program}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
                       "set_tests_properties([=[${program}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
