# tarv_component(<target> DEPS <libs...>)
# One static library per component directory: every src/*.cpp (recursively) is
# compiled in; every tests/*.cpp becomes one GoogleTest executable registered
# with CTest. Headers sit beside their sources and are included from the
# repository root ("core/src/node_id.h"). Every test binary links the shared
# test helpers of testing/.
#
# Every shipped library is listed in the global property TARV_COMPONENT_LIBS
# (the benchmarks link them all); a library under parsers/code/<language>/ is
# also listed in TARV_LANGUAGE_PARSERS (the engine links them all), so a new
# language needs no list edited here. TEST_ONLY libraries are in neither.
# tarv_unity(<target> [TEST]): batch the target's sources when TARV_UNITY is
# on; TEST takes the test executables' batch size.
# File-local names (anonymous namespaces, statics) share a batch, so they
# must be unique within the target; test files wrap theirs in a namespace
# named after the file.
function(tarv_unity target)
  if(TARV_UNITY)
    set(batch ${TARV_UNITY_BATCH})
    if(ARGV1 STREQUAL "TEST")
      set(batch ${TARV_UNITY_TEST_BATCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

function(tarv_component target)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY TARV_COMPONENT_LIBS ${target})
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    if(rel MATCHES "^parsers/code/[^/]+$" AND NOT rel STREQUAL "parsers/code/extractors")
      set_property(GLOBAL APPEND PROPERTY TARV_LANGUAGE_PARSERS ${target})
    endif()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TARV_WARNINGS}>)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    tarv_unity(${target})
    if(TARV_PCH_LIB)
      target_precompile_headers(${target} REUSE_FROM ${TARV_PCH_LIB})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(tests AND TARV_BUILD_TESTS)
    add_executable(${target}_tests ${tests})
    set_target_properties(${target}_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    tarv_unity(${target}_tests TEST)
    target_compile_options(${target}_tests PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
    if(TARV_PCH_TEST)
      target_precompile_headers(${target}_tests REUSE_FROM ${TARV_PCH_TEST})
    endif()
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(TARGET tarv_testing AND NOT target STREQUAL "tarv_testing")
      target_link_libraries(${target}_tests PRIVATE tarv_testing)
    endif()
    target_compile_definitions(${target}_tests PRIVATE TARV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(TARV_CTEST_PER_CASE)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "TARV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" TIMEOUT ${TARV_TEST_TIMEOUT})
    else()
      add_test(NAME ${target}_tests COMMAND ${target}_tests)
      # A whole test binary (the sanitizer build's) may run for many minutes
      # on a small machine: it keeps ctest's default.
      set_tests_properties(${target}_tests PROPERTIES ENVIRONMENT "TARV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endfunction()
