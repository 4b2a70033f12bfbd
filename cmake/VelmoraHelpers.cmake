# Shared build settings for every Velmora target.

function(velmora_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wcast-align)
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmora_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A module library whose public headers live in <dir>/include.
function(velmora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  velmora_set_warnings(${name})
endfunction()

# velmora_add_test(name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT VAR=value])
# One GoogleTest executable per module, registered with CTest test by test.
# ENVIRONMENT takes one variable: gtest_discover_tests flattens lists.
function(velmora_add_test name)
  cmake_parse_arguments(ARG "" "ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  velmora_set_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120 ENVIRONMENT "${ARG_ENVIRONMENT}")
  # The sanitizer runs build the tests without a window (non_gui_tests).
  if(TARGET non_gui_tests AND NOT "gui" IN_LIST ARG_LABELS)
    add_dependencies(non_gui_tests ${name})
  endif()
endfunction()

# velmora_add_fuzzer(name SOURCE file LIBS ...)
function(velmora_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  velmora_set_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZERS ${name})
endfunction()
