# The compile options of test code (the test programs, their main and precompiled header): no
# optimisation, which halves its build time (the libraries under test keep the build's flags);
# in the fuzz build no libFuzzer coverage either, which only the fuzz targets and the libraries
# they call need.
set(RF_TEST_COMPILE_OPTIONS -O0)
if(RF_FUZZ)
  list(APPEND RF_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# station_library(NAME [DIR dir] [LIBS ...]): a static library of every *.cpp in DIR (default: the
# current directory), public headers in DIR, and a test program of every tests/*.cpp beside it.
function(station_library name)
  cmake_parse_arguments(A "" "DIR" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${A_DIR}>)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  station_tests(${name}_tests DIR ${A_DIR}/tests LIBS ${name} ${A_TEST_LIBS})
endfunction()

# station_tests(NAME DIR dir LIBS ... [NO_PCH] [WIRE]): one GoogleTest program of every *.cpp in
# DIR. NO_PCH: the program's flags differ from the shared precompiled header's (Qt's -fPIC).
# WIRE: the program also runs whole with the bench's stand-ins reached over a loopback socket, over
# a pseudo-terminal and on a GPIB board (LIBGPIB_VISA_SIM_WIRE=tcp, pty, gpib), the CTest entries
# NAME_over_tcp, NAME_over_pty and NAME_over_gpib; the board is the stand-in libgpib.so.0 of
# tests/gpib_board, found on LD_LIBRARY_PATH as linux-gpib's would be. Once more over the socket
# with the stand-ins' replies in pieces (station_pieces_test): NAME_over_tcp_pieces. Whole-program
# entries carry a COST, so that CTest starts them before the single cases.
function(station_tests name)
  cmake_parse_arguments(A "NO_PCH;WIRE" "DIR" "LIBS" ${ARGN})
  if(NOT RF_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} station_test_support station_test_main GTest::gtest)
  target_include_directories(${name} PRIVATE ${A_DIR})
  target_compile_options(${name} PRIVATE ${RF_TEST_COMPILE_OPTIONS})
  if(NOT A_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM station_test_pch)
  endif()
  # A unity build, as every target (the top-level CMakeLists.txt), in batches of 8 files: names at
  # file scope (in anonymous namespaces too) must differ between the files of one program.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A value-parameterized case is named by its suffix alone (the name generator's case name), not
  # with GoogleTest's print of the value appended: a struct prints as its raw bytes, pointers too,
  # which made names hundreds of characters wide and different from build to build, and CTest
  # pads every line of its output to the longest name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
  if(A_WIRE)
    foreach(wire tcp pty gpib)
      add_test(NAME ${name}_over_${wire} COMMAND ${name})
      set_tests_properties(${name}_over_${wire} PROPERTIES TIMEOUT 600 LABELS wire COST 100
                           ENVIRONMENT LIBGPIB_VISA_SIM_WIRE=${wire})
    endforeach()
    station_pieces_test(${name})
    add_dependencies(${name} gpib_board_standin)
    set_tests_properties(${name}_over_gpib PROPERTIES ENVIRONMENT_MODIFICATION
                         LD_LIBRARY_PATH=path_list_prepend:$<TARGET_FILE_DIR:gpib_board_standin>)
  endif()
endfunction()

# station_pieces_test(NAME [FILTER gtest-filter] [USB]): the test program NAME runs once more (its
# tests FILTER names, else all) with the stand-ins' replies in pieces, as a GPIB-LAN gateway or a
# USB chip passes them on: cut at random points (seeded, the same run the same), with pauses
# between them. By default the bench's stand-ins behind a loopback socket, pauses of up to 200
# microseconds (LIBGPIB_VISA_SIM_PIECES): the CTest entry NAME_over_tcp_pieces. USB: the simulated
# USB chips in process, pauses of up to a latency timer's 20 ms on the virtual clock
# (LIBGPIB_SIM_FTDI_PIECES): the CTest entry NAME_pieces.
function(station_pieces_test name)
  cmake_parse_arguments(A "USB" "FILTER" "" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  set(args)
  if(A_FILTER)
    set(args --gtest_filter=${A_FILTER})
  endif()
  if(A_USB)
    set(test ${name}_pieces)
    set(labels pieces)
    set(env LIBGPIB_SIM_FTDI_PIECES=7)
  else()
    set(test ${name}_over_tcp_pieces)
    set(labels "wire;pieces")
    set(env "LIBGPIB_VISA_SIM_WIRE=tcp;LIBGPIB_VISA_SIM_PIECES=1:200")
  endif()
  add_test(NAME ${test} COMMAND ${name} ${args})
  set_tests_properties(${test} PROPERTIES TIMEOUT 600 LABELS "${labels}" COST 100 ENVIRONMENT "${env}")
endfunction()

# station_locale_test(NAME [SHARDS n]): the test program NAME also runs whole in a decimal-comma
# locale, set with setlocale(LC_ALL, "de_DE.UTF-8") before its tests as a station program may set
# one (LIBGPIB_VISA_TEST_LOCALE, tests/support/test_main.cpp): the CTest entry NAME_de_DE. SHARDS:
# a long program's run split into n entries NAME_de_DE_1of<n> ... (GoogleTest's shards), which
# CTest runs side by side instead of one long entry holding up the end of a run.
function(station_locale_test name)
  cmake_parse_arguments(A "" "SHARDS" "" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    add_test(NAME ${name}_de_DE COMMAND ${name})
    set_tests_properties(${name}_de_DE PROPERTIES TIMEOUT 600 LABELS locale COST 100
                         ENVIRONMENT LIBGPIB_VISA_TEST_LOCALE=de_DE.UTF-8)
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    math(EXPR n "${i} + 1")
    set(test ${name}_de_DE_${n}of${A_SHARDS})
    add_test(NAME ${test} COMMAND ${name})
    # COST: started before the short entries, so that none of them is left running alone at the end.
    set_tests_properties(${test} PROPERTIES TIMEOUT 600 LABELS locale COST 1000 ENVIRONMENT
                         "LIBGPIB_VISA_TEST_LOCALE=de_DE.UTF-8;GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
