# Run after a test program is linked (see vorda_test_suites in CMakeLists.txt): lists the
# program's GoogleTest cases and writes one CTest test per test suite, which runs every case of
# that suite in one process. Starting a test program costs far more than most of its cases
# (loading the core, a sanitizer's start-up and leak check), and CTest's parallel slots are
# spent best on suites that wait for child processes and servers.
#
#   cmake -D PROGRAM=path -D NAME=folder -D OUT=file.cmake -D RESULTS=dir -D WORKDIR=dir
#         [-D LABELS=label,label...] [-D PROPERTIES=name;value;...] -P test-suites.cmake
#
# Each suite is the CTest test NAME/SUITE, labelled NAME and LABELS, with the PROPERTIES
# (single values) besides; every case writes its result into RESULTS/SUITE.xml
# (GoogleTest's XML report), for counting the cases that ran.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()

# Suite lines stand at the start of a line and end with a dot; parameters and types follow
# after "  #" and are no part of the name.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

string(REPLACE "," ";" labels "${NAME},${LABELS}")
list(REMOVE_ITEM labels "")
set(script "# Written by scripts/test-suites.cmake from ${PROGRAM} --gtest_list_tests\n")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  string(REPLACE "/" "-" file "${suite}")
  set(test "${NAME}/${suite}")
  string(APPEND script
    "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==] "
    "[==[--gtest_output=xml:${RESULTS}/${file}.xml]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
    "LABELS [==[${labels}]==]")
  foreach(item IN LISTS PROPERTIES)
    string(APPEND script " [==[${item}]==]")
  endforeach()
  string(APPEND script ")\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suites:\n${listing}")
endif()
file(WRITE "${OUT}" "${script}")
