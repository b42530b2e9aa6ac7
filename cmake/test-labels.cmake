# The labels of the tests, and how a test gets them. Two axes, one label each:
#
#   tier (every test, exactly one):  fast  runs in `scripts/test --fast` (ctest --preset fast)
#                                    long  over about ten seconds on 2 cores: the full suite only
#   kind (none, one or both):        golden    compares a console stream with its accepted file
#                                    emulator  runs a device image on the emulated chip
#
# pondus_test_labels(TEST... TIER t [KIND k...])      for tests registered with add_test
# pondus_gtest(TARGET TIER t [KIND k...] [FILTER f] [NAME n] [PREFIX p] [PROPERTIES p...])
#                                                    gtest_discover_tests with the labels
# pondus_python_tests(PREFIX p [ENVIRONMENT e...] [TIMEOUT s] [MISSING text])
#                                                    every unittest case of the folder's
#                                                    *_test.py, found, labelled in its source
# scripts/test refuses a build in which a test has no tier, or a label outside these.

set(PONDUS_TEST_TIERS fast long)
set(PONDUS_TEST_KINDS golden emulator)

# The label list for TIER and KIND, checked; in `out`.
function(pondus_labels_of out tier)
  if(NOT tier IN_LIST PONDUS_TEST_TIERS)
    message(FATAL_ERROR "test tier '${tier}': one of ${PONDUS_TEST_TIERS}")
  endif()
  foreach(kind ${ARGN})
    if(NOT kind IN_LIST PONDUS_TEST_KINDS)
      message(FATAL_ERROR "test kind '${kind}': one of ${PONDUS_TEST_KINDS}")
    endif()
  endforeach()
  set(${out} ${tier} ${ARGN} PARENT_SCOPE)
endfunction()

function(pondus_test_labels)
  cmake_parse_arguments(arg "" "TIER" "KIND" ${ARGN})
  pondus_labels_of(labels "${arg_TIER}" ${arg_KIND})
  set_tests_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES LABELS "${labels}")
endfunction()

# gtest_discover_tests hands its PROPERTIES to the discovered tests as a flat list, so a list
# value (two labels) would not survive it: the labels are set by a file of our own that CTest
# reads after the discovered tests, from the list of them the discovery leaves.
function(pondus_gtest target)
  cmake_parse_arguments(arg "" "TIER;FILTER;NAME;PREFIX" "KIND;PROPERTIES" ${ARGN})
  pondus_labels_of(labels "${arg_TIER}" ${arg_KIND})
  set(list ${target}_${arg_NAME}_TESTS)
  set(options)
  if(arg_FILTER)
    list(APPEND options TEST_FILTER "${arg_FILTER}")
  endif()
  if(arg_PREFIX)
    list(APPEND options TEST_PREFIX "${arg_PREFIX}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${options} TEST_LIST ${list}
                       PROPERTIES ${arg_PROPERTIES})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake")
  file(WRITE ${script}
       "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Every case of every unittest module of this folder (its *_test.py), found by
# tests/support/unittest_cases.py, which also reads each case's labels from its source (the
# ctest() decorator). CTest test PREFIX.<module>.<case>: the module's name without "_test" (and
# without a leading "PREFIX_"), the case's without "test_"; each runs as
# `python3 -m unittest module.Class.test_case` in the folder. A long case of a plain build needs
# PONDUS_HEAVY_TESTS. The folder and its modules are read again whenever they change, so a new
# module or case is registered by the next build. MISSING "text": a program the cases need is
# not installed; each case is registered as a test that fails saying so.
function(pondus_python_tests)
  cmake_parse_arguments(arg "" "PREFIX;MISSING;TIMEOUT" "ENVIRONMENT" ${ARGN})
  file(GLOB modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules})
  if(PONDUS_SANITIZE)
    set(build sanitized)
  else()
    set(build plain)
  endif()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/unittest_cases.py
            --build ${build} ${modules}
    OUTPUT_VARIABLE cases RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "finding the Python test cases in ${CMAKE_CURRENT_SOURCE_DIR}: ${error}")
  endif()
  string(REPLACE "\n" ";" cases "${cases}")
  foreach(line ${cases})
    if(line STREQUAL "")
      continue()
    endif()
    # "module Class.test_case labels cost", the labels joined by commas.
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 module)
    list(GET fields 1 case)
    list(GET fields 2 labels)
    list(GET fields 3 cost)
    string(REPLACE "," ";" labels "${labels}")
    pondus_labels_of(labels ${labels})
    list(GET labels 0 tier)
    if(tier STREQUAL "long" AND NOT PONDUS_HEAVY_TESTS AND NOT PONDUS_SANITIZE)
      continue()
    endif()
    string(REGEX REPLACE "_test$" "" short_module ${module})
    string(REGEX REPLACE "^${arg_PREFIX}_" "" short_module ${short_module})
    string(REGEX REPLACE "^.*\\.test_" "" short_case ${case})
    set(name ${arg_PREFIX}.${short_module}.${short_case})
    if(arg_MISSING)
      # Not skipped in silence: the set-up installs what the cases need.
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${arg_MISSING}")
      set_tests_properties(${name} PROPERTIES WILL_FAIL ON)
    else()
      add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -m unittest ${module}.${case}
               WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" ENVIRONMENT "${arg_ENVIRONMENT}")
    if(arg_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    if(NOT cost STREQUAL "-")
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
