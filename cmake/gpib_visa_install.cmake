# Installs libgpib_visa as a package: the library, every in-tree library it links (the platform
# layers, the utilities) and the DAQ and FTDI layers, their public headers under
# include/libgpib_visa, and a CMake package file, so a station test program outside this tree does
#   find_package(libgpib_visa REQUIRED)
#   target_link_libraries(my_test PRIVATE libgpib_visa::gpib_visa)
# and includes "libgpib_visa.h" (the bus layer and every driver). The simulator is no part of it.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(_gv_targets)
set(_gv_imported)
# Collects gpib_visa and the in-tree libraries it links, and the imported ones they need (those
# are found in other directories, so they are known here by their "Package::" names only).
function(_gv_walk tgt)
  if(NOT TARGET ${tgt})
    if(tgt MATCHES "::")
      list(APPEND _gv_imported ${tgt})
      set(_gv_imported ${_gv_imported} PARENT_SCOPE)
    endif()
    return()
  endif()
  get_target_property(_imp ${tgt} IMPORTED)
  if(_imp)
    list(APPEND _gv_imported ${tgt})
    set(_gv_imported ${_gv_imported} PARENT_SCOPE)
    return()
  endif()
  if(tgt IN_LIST _gv_targets)
    return()
  endif()
  list(APPEND _gv_targets ${tgt})
  get_target_property(_libs ${tgt} INTERFACE_LINK_LIBRARIES)
  foreach(l ${_libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
    if(l MATCHES "^\\$<")
      continue()
    endif()
    _gv_walk(${l})
  endforeach()
  set(_gv_targets ${_gv_targets} PARENT_SCOPE)
  set(_gv_imported ${_gv_imported} PARENT_SCOPE)
endfunction()
_gv_walk(gpib_visa)
_gv_walk(rt_daq)
_gv_walk(rt_ftd2xx)
list(REMOVE_DUPLICATES _gv_imported)
foreach(t ${_gv_targets})
  if(t MATCHES "^sim_")
    message(FATAL_ERROR "the installed package would hold the simulator library ${t}")
  endif()
endforeach()

# Headers that stay in the tree: the drivers' command tables (*_tables.h) and shared steps
# (*_steps.h), test helpers (*_testing.h), and the layers' insides:
set(_gv_internal_headers
    scheme_registry.h                     # runtime: the seams' registry, used inside the layers
    transport.h stream.h usbtmc.h         # visa: the transport seam and the transports,
    message_scanner.h hp_blocks.h         #   their framing (sim::Server's too), "#A" blocks
    daq_boards.h                          # daq: the board seam
    genutil_popups.h                      # genutil: the popups its files share
    ftd2xx_devices.h                      # ftd2xx: the device-list seam and its backends
    backend.h script.h script_driver.h ui_model.h  # ui: the window seam, the panel model, scripts
    dialogs.h display.h panel_window.h qt_text.h)  # ui/qt: the Qt window itself

set(_gv_incdir ${CMAKE_INSTALL_INCLUDEDIR}/libgpib_visa)
foreach(t ${_gv_targets})
  get_target_property(_dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
  foreach(d ${_dirs})
    if(d MATCHES "^\\$<BUILD_INTERFACE:(.*)>$")
      file(GLOB _hdrs ${CMAKE_MATCH_1}/*.h)
      foreach(h ${_hdrs})
        get_filename_component(n ${h} NAME)
        if(n MATCHES "_(tables|steps|testing)\\.h$" OR n IN_LIST _gv_internal_headers)
          continue()
        endif()
        install(FILES ${h} DESTINATION ${_gv_incdir})
      endforeach()
    endif()
  endforeach()
  target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${_gv_incdir}>)
endforeach()
if(RF_SANITIZE)
  # Programs linking the instrumented libraries need the sanitizer run-times.
  target_link_options(gpib_visa INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

install(TARGETS ${_gv_targets} EXPORT libgpib_visaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT libgpib_visaTargets NAMESPACE libgpib_visa::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libgpib_visa)

# What the package must find before its targets: one line per imported library it links.
set(GV_DEPENDENCIES "")
set(_gv_qt)
foreach(i ${_gv_imported})
  if(i MATCHES "^Qt6::(.*)$")
    list(APPEND _gv_qt ${CMAKE_MATCH_1})
  elseif(i MATCHES "^PkgConfig::(.*)$")
    string(TOLOWER ${CMAKE_MATCH_1} _mod)
    string(APPEND GV_DEPENDENCIES
           "find_dependency(PkgConfig)\npkg_check_modules(${CMAKE_MATCH_1} REQUIRED IMPORTED_TARGET ${_mod})\n")
  elseif(i MATCHES "^([^:]+)::")
    string(APPEND GV_DEPENDENCIES "find_dependency(${CMAKE_MATCH_1})\n")
  endif()
endforeach()
if(_gv_qt)
  list(JOIN _gv_qt " " _gv_qt)
  string(APPEND GV_DEPENDENCIES "find_dependency(Qt6 COMPONENTS ${_gv_qt})\n")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/libgpib_visaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/libgpib_visaConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libgpib_visa)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/libgpib_visaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/libgpib_visaConfig.cmake ${CMAKE_BINARY_DIR}/libgpib_visaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libgpib_visa)

# The example programs and a compile of every installed header on its own, built against the
# installed package by a test; the examples run against stand-ins that sim_server serves. A
# second test does the same with the README's program.
if(RF_BUILD_TESTS)
  add_test(NAME InstalledPackage.ExampleBuildsAndRuns
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}/examples
                   -DWORK=${CMAKE_BINARY_DIR}/example_package -DCONFIG=$<CONFIG>
                   -DCXX=${CMAKE_CXX_COMPILER} -DSIM_SERVER=$<TARGET_FILE:sim_server_bin>
                   -DTREE=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/examples/run_example.cmake)
  # Both install the one build tree (its install manifest): one at a time, beside the other tests.
  set_tests_properties(InstalledPackage.ExampleBuildsAndRuns PROPERTIES TIMEOUT 600 RESOURCE_LOCK build_install COST 1000)
  # The README's CMakeLists.txt and program, taken from README.md as written.
  add_test(NAME InstalledPackage.ReadmeProgramBuildsAndRuns
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/readme_package
                   -DCONFIG=$<CONFIG> -DCXX=${CMAKE_CXX_COMPILER} -DSIM_SERVER=$<TARGET_FILE:sim_server_bin>
                   -DTREE=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/examples/run_readme.cmake)
  set_tests_properties(InstalledPackage.ReadmeProgramBuildsAndRuns PROPERTIES TIMEOUT 600 RESOURCE_LOCK build_install)
endif()
