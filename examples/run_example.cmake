cmake_minimum_required(VERSION 3.25)
# Installs the build into a scratch prefix, checks that the package holds nothing of the
# simulator, builds the examples and a compile of every installed header against it, and runs
# the examples against stand-ins that sim_server serves on a socket.
#   cmake -DBUILD=... -DSOURCE=<examples> -DWORK=... -DCXX=... -DSIM_SERVER=... -DTREE=<source tree>
#         [-DCONFIG=...] -P run_example.cmake
# With -DSTEP=client it is the program sim_server runs (--then): it writes the map that leads
# GPIB address GPIB to the server (SIM_SERVER_ADDRESS), runs EXAMPLE and looks for EXPECT in
# what it prints.
include(${CMAKE_CURRENT_LIST_DIR}/run_support.cmake)

if(STEP STREQUAL "client")
  set(ADDRESS "$ENV{SIM_SERVER_ADDRESS}")
  if(ADDRESS STREQUAL "")
    message(FATAL_ERROR "no SIM_SERVER_ADDRESS: run by sim_server --then")
  endif()
  configure_file(${SOURCE}/example.map.in ${MAP} @ONLY)
  run(${CMAKE_COMMAND} -E env LIBGPIB_VISA_MAP=${MAP} ASAN_OPTIONS=detect_leaks=0 ${EXAMPLE})
  message(STATUS "${last_output}")
  if(NOT last_output MATCHES "${EXPECT}")
    message(FATAL_ERROR "unexpected output of ${EXAMPLE}: ${last_output}")
  endif()
  return()
endif()

foreach(v BUILD SOURCE WORK CXX SIM_SERVER TREE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_example.cmake needs -D${v}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(cfg)
if(CONFIG)
  set(cfg --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} ${cfg})

# Nothing of the simulator, no driver tables, no test helpers: no installed file has the name of
# a file under sim/, none is a simulator library.
file(GLOB_RECURSE sim_files RELATIVE ${TREE} ${TREE}/sim/*)
set(sim_names)
foreach(f ${sim_files})
  get_filename_component(n ${f} NAME)
  list(APPEND sim_names ${n})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
set(headers 0)
foreach(f ${installed})
  get_filename_component(n ${f} NAME)
  if(n IN_LIST sim_names OR n MATCHES "^libsim_" OR n MATCHES "_(tables|steps|testing)\\.h$")
    message(FATAL_ERROR "the installed package holds ${f}")
  endif()
  if(n MATCHES "\\.h$")
    math(EXPR headers "${headers} + 1")
  endif()
endforeach()
if(NOT "include/libgpib_visa/libgpib_visa.h" IN_LIST installed)
  message(FATAL_ERROR "the installed package has no libgpib_visa.h")
endif()
message(STATUS "installed: ${headers} headers")

# The umbrella header includes every driver's public header.
file(READ ${prefix}/include/libgpib_visa/libgpib_visa.h umbrella)
file(GLOB driver_headers RELATIVE ${TREE}/instruments ${TREE}/instruments/*/*.h)
foreach(h ${driver_headers})
  get_filename_component(n ${h} NAME)
  if(NOT n MATCHES "_(tables|steps|testing)\\.h$" AND NOT umbrella MATCHES "#include \"${n}\"")
    message(FATAL_ERROR "libgpib_visa.h does not include ${n}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/build)

# Each example against its stand-in.
foreach(e "bus_example;dmm34401;22;IDN: HEWLETT-PACKARD,34401A.*voltage: 1.235 V"
          "station_example;e4418b;13;sensor: E9300A")
  list(GET e 0 example)
  list(GET e 1 device)
  list(GET e 2 GPIB)
  list(GET e 3 expect)
  run(${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      ${SIM_SERVER} --device ${device} --tcp 0 --as gpib --dir ${SOURCE}
      --then ${CMAKE_COMMAND} -DSTEP=client -DSOURCE=${SOURCE} -DMAP=${WORK}/${example}.map -DGPIB=${GPIB}
             -DEXAMPLE=${WORK}/build/${example} "-DEXPECT=${expect}" -P ${CMAKE_CURRENT_LIST_FILE})
  message(STATUS "${last_output}")
endforeach()
