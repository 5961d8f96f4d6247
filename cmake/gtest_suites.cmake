# CTest entries for a GoogleTest program, one per test suite: the cases of a suite share
# one process, and so the work its fixture does once (a booted board). A failing entry is
# named after its suite; its output names the failing case. Suites named in PER_CASE (whose
# cases run long on their own) get one entry per case instead, as gtest_discover_tests
# gives, so that they spread over the parallel jobs.
#
# Run after each build of the program (cmake -P) with TEST_EXECUTABLE, CTEST_FILE,
# PER_CASE (a ;-list, given as |-list), TIMEOUT and LONG_COST (cost of a per-case entry).
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${failed}")
endif()
string(REPLACE "|" ";" per_case "${PER_CASE}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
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
    if(NOT suite IN_LIST per_case)
      string(APPEND script "add_test([=[${suite}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                           "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    endif()
  elseif(suite IN_LIST per_case)
    string(STRIP "${line}" case)
    set(name "${suite}.${case}")
    string(APPEND script "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
                         "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TIMEOUT} COST ${LONG_COST})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
