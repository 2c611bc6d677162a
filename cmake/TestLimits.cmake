# Each ctest test's time limit (TIMEOUT) and its cost (COST, the order in
# which ctest -j starts the tests of a fresh build folder: the longest first)
# come from one table, cmake/test-times.txt: every test's time measured on two
# loaded cores, the 32-bit programs under the emulator. A hang then costs
# minutes, not the twenty of a flat limit, and the long tests no longer start
# last and keep a test stage waiting on one of them at its end.
#
# The limit of a test measured at T seconds is
#     TAMSIL_TEST_LIMIT_FACTOR * T + TAMSIL_TEST_LIMIT_SLACK
# rounded up to ten seconds: the factor for a machine slower or busier than
# the one measured (whose runs were already slow: the i386 tests took 17:47
# there, 2:03 in a cold two-core CI run), the slack for what does not grow with the test's length
# (making its test root, starting tgtd, a process start that the test starts
# again after a hang of the emulator). A test the table does not know (a new
# test, before its time is measured) gets TAMSIL_TEST_LIMIT_DEFAULT, the
# same limit as ctest's --timeout in scripts/setup and the test presets.
set(TAMSIL_TEST_LIMIT_FACTOR 2)
set(TAMSIL_TEST_LIMIT_SLACK 60)
set(TAMSIL_TEST_LIMIT_DEFAULT 600)

# The tests of a directory and of every directory below it.
function(_tamsil_tests_below dir out)
  get_property(_tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _tamsil_tests_below(${_sub} _more)
    list(APPEND _tests ${_more})
  endforeach()
  set(${out} ${_tests} PARENT_SCOPE)
endfunction()

# Called from the directory added last (cmake/test-limits): writes the
# limits of every test of the build folder into a file that ctest reads
# after every test is defined.
function(tamsil_apply_test_limits)
  set(_flavour ${TAMSIL_FLAVOR})
  string(TOLOWER "${TAMSIL_SANITIZE}" _san)
  if(_san STREQUAL "on" OR _san STREQUAL "asan")
    string(APPEND _flavour -asan)
  elseif(_san STREQUAL "tsan")
    string(APPEND _flavour -tsan)
  endif()
  set(_table ${PROJECT_SOURCE_DIR}/cmake/test-times.txt)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_table})
  file(STRINGS ${_table} _lines)
  set(_column -1)
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
    list(FILTER _fields EXCLUDE REGEX "^$")
    list(LENGTH _fields _n)
    if(_n EQUAL 0)
      continue()
    endif()
    list(GET _fields 0 _name)
    if(_name STREQUAL "test")
      # The heading: the flavours' columns.
      list(FIND _fields ${_flavour} _column)
      continue()
    endif()
    if(_name MATCHES "^#" OR _column LESS 1 OR _n LESS_EQUAL _column)
      continue()
    endif()
    list(GET _fields ${_column} _secs)
    # "<n>*": derived from another flavour's time (the table's head says how).
    if(_secs MATCHES "^([0-9]+)\\*?$")
      set(_time_${_name} ${CMAKE_MATCH_1})
    endif()
  endforeach()

  _tamsil_tests_below(${PROJECT_SOURCE_DIR} _tests)
  set(_out "# Written by cmake/TestLimits.cmake from cmake/test-times.txt (${_flavour}).\n")
  set(_unknown)
  foreach(_test IN LISTS _tests)
    # The shards of a program (<program>/<k>) share its row: the time of
    # its slowest shard.
    string(REGEX REPLACE "/[0-9]+$" "" _program "${_test}")
    if(DEFINED _time_${_program})
      set(_t ${_time_${_program}})
      math(EXPR _limit "((${TAMSIL_TEST_LIMIT_FACTOR} * ${_t} + ${TAMSIL_TEST_LIMIT_SLACK} + 9) / 10) * 10")
      set(_cost " COST ${_t}")
    else()
      list(APPEND _unknown ${_program})
      set(_limit ${TAMSIL_TEST_LIMIT_DEFAULT})
      # Its cost stays the one it was registered with.
      set(_cost)
    endif()
    string(APPEND _out "set_tests_properties([=[${_test}]=] PROPERTIES TIMEOUT ${_limit}${_cost})\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/test-limits.cmake CONTENT "${_out}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/test-limits.cmake)
  if(_unknown)
    list(REMOVE_DUPLICATES _unknown)
    list(JOIN _unknown ", " _unknown)
    message(STATUS "Tests without a measured time in cmake/test-times.txt (${_flavour}; limit "
                   "${TAMSIL_TEST_LIMIT_DEFAULT} s): ${_unknown}")
  endif()
endfunction()
