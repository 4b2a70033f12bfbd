# The Windows build (presets win64 and win32): the bridge, the plug-in
# com.velmora.zoveza.dll, the robot host's stand-in robot-host.exe with its
# CQP.dll, and the tests of the three, labelled "windows". 64-bit programs
# run under wine64; the 32-bit build is what the real host loads, and its
# export table is checked.
find_package(Threads REQUIRED)
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# GCC 12 reports string copies of impossible sizes at -O3 (a known false
# alarm of -Wrestrict) inside the standard library.
add_compile_options(-Wno-restrict)

# Standalone Asio and nlohmann/json are header-only: the Debian headers serve
# the Windows compiler too. Only they are staged, so nothing else of
# /usr/include reaches it.
set(VELMORA_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VELMORA_HOST_HEADERS})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS ${VELMORA_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${VELMORA_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(velmora_header_only INTERFACE)
target_include_directories(velmora_header_only SYSTEM INTERFACE ${VELMORA_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS velmora_header_only)
set(ASIO_INCLUDE_DIR ${VELMORA_HOST_HEADERS} CACHE PATH "Asio's headers" FORCE)

add_subdirectory(common)
add_subdirectory(bridge)
add_subdirectory(plugin)
add_subdirectory(tools/robot_host)

# The release zip: the 32-bit library, its readme and its velmora.ini.
install(TARGETS velmora_plugin LIBRARY DESTINATION . RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/plugin/package/readme-zh.txt
              ${PROJECT_SOURCE_DIR}/plugin/package/velmora.ini
        DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "com.velmora.zoveza")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

if(NOT VELMORA_BUILD_TESTS)
  return()
endif()
enable_testing()

# The export table, read by the toolchain's objdump, names exactly the
# host's six functions.
add_test(NAME plugin_exports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:velmora_plugin>
          -DBITS=${CMAKE_SIZEOF_VOID_P} -P ${PROJECT_SOURCE_DIR}/cmake/CheckPluginExports.cmake)
set_tests_properties(plugin_exports PROPERTIES LABELS windows)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

# GoogleTest from Debian's source package, built with this toolchain.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# One wine prefix for the whole run, made by the first test.
set(VELMORA_WINE_ENV "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
set_tests_properties(wine_prefix PROPERTIES
  LABELS windows FIXTURES_SETUP wine ENVIRONMENT "${VELMORA_WINE_ENV}" TIMEOUT 300)

function(velmora_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest gmock gtest_main)
  velmora_set_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS windows FIXTURES_REQUIRED wine
    ENVIRONMENT "${VELMORA_WINE_ENV}" TIMEOUT 300)
endfunction()

velmora_windows_test(bridge_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/bridge/codec_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/bridge/framed_test.cpp
  LIBS velmora_bridge)
velmora_windows_test(plugin_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/plugin/plugin_test.cpp
  LIBS velmora_plugin_core)
velmora_windows_test(windows_common_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/windows/windows_common_test.cpp
  LIBS velmora_common ws2_32)

# End to end: robot-host.exe with the 64-bit library under wine64 relays to
# the Linux console and answers its group-list request from the Linux fake
# group-list service, both in the Linux test program of the ci build.
set(VELMORA_LINUX_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/ci CACHE PATH
    "The Linux build whose monitor_tests drive the Windows robot host")
add_test(NAME windows_end_to_end
  COMMAND ${VELMORA_LINUX_BUILD_DIR}/tests/monitor_tests
          --gtest_filter=EndToEnd.OffersTravelFromTheRobotHostToTheLists)
set_tests_properties(windows_end_to_end PROPERTIES
  LABELS windows FIXTURES_REQUIRED wine TIMEOUT 300
  RESOURCE_LOCK velmora_bridge_port
  ENVIRONMENT "${VELMORA_WINE_ENV};VELMORA_TEST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};VELMORA_TEST_ROBOT_HOST=$<TARGET_FILE:robot-host>;VELMORA_TEST_PLUGIN=$<TARGET_FILE:velmora_plugin>")
add_dependencies(plugin_tests robot-host velmora_plugin)
