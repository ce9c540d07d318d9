cmake_minimum_required(VERSION 3.25)
# The README's station program, as the README writes it: its CMakeLists.txt (the ```cmake block
# that begins "# CMakeLists.txt") and its my_test.cpp (the ```cpp block that begins
# "// my_test.cpp") are taken from README.md, configured and built out of the tree against the
# installed package, and run against the E4418B stand-in that sim_server serves at GPIB 13.
#   cmake -DBUILD=... -DWORK=... -DCXX=... -DSIM_SERVER=... -DTREE=<source tree> [-DCONFIG=...]
#         -P run_readme.cmake
include(${CMAKE_CURRENT_LIST_DIR}/run_support.cmake)

foreach(v BUILD WORK CXX SIM_SERVER TREE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run_readme.cmake needs -D${v}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(cfg)
if(CONFIG)
  set(cfg --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} ${cfg})

# The README's two blocks, as written (no backquote inside either).
file(READ ${TREE}/README.md readme)
foreach(block "cmake;# CMakeLists.txt;CMakeLists.txt" "cpp;// my_test.cpp;my_test.cpp")
  list(GET block 0 lang)
  list(GET block 1 first)
  list(GET block 2 file)
  string(FIND "${readme}" "```${lang}\n${first}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "README.md has no ```${lang} block that begins \"${first}\"")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  if(NOT rest MATCHES "^```${lang}\n([^`]*)```")
    message(FATAL_ERROR "README.md: the ```${lang} block that begins \"${first}\" does not end")
  endif()
  file(WRITE ${WORK}/src/${file} "${CMAKE_MATCH_1}")
endforeach()

run(${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/build)

# The program reads the meter and prints what it measured.
run(${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
    ${SIM_SERVER} --device e4418b --tcp 0 --as gpib
    --then ${CMAKE_COMMAND} -DSTEP=client -DSOURCE=${TREE}/examples -DMAP=${WORK}/my_test.map -DGPIB=13
           -DEXAMPLE=${WORK}/build/my_test "-DEXPECT=measured: -?[0-9]+\\.[0-9]+ dBm at 1000 MHz"
           -P ${TREE}/examples/run_example.cmake)
message(STATUS "${last_output}")
