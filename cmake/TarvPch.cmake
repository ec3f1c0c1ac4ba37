# Precompiled headers: the standard, abseil and fmt headers (and GoogleTest
# for the tests) are parsed once per tree instead of once per unity batch.
# A compile whose flags differ from its header's (another -D, -fPIC against
# -fPIE) silently parses the headers again, so each header is built with the
# flags of the targets that reuse it.
#
# tarv_pch(<name> <header> [NO_PIC] [OPTIONS <opts...>] [LIBS <libs...>])
function(tarv_pch name header)
  cmake_parse_arguments(ARG "NO_PIC" "" "OPTIONS;LIBS" ${ARGN})
  add_library(${name} OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp")
  if(ARG_NO_PIC)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS} ${ARG_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/${header}")
endfunction()

set(TARV_PCH_LIB "")
set(TARV_PCH_TEST "")
if(TARV_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  tarv_pch(tarv_pch_lib lib.h LIBS fmt::fmt absl::flat_hash_map absl::flat_hash_set)
  set(TARV_PCH_LIB tarv_pch_lib)
  if(TARV_BUILD_TESTS)
    tarv_pch(tarv_pch_test test.h NO_PIC OPTIONS ${TARV_TEST_OPTIONS}
             LIBS fmt::fmt absl::flat_hash_map absl::flat_hash_set GTest::gtest GTest::gmock)
    target_compile_definitions(tarv_pch_test PRIVATE TARV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(TARV_PCH_TEST tarv_pch_test)
  endif()
endif()
