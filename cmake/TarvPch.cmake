# A precompiled header for the tests: GoogleTest, GoogleMock, abseil's maps
# and the standard headers are parsed once per tree instead of once per test
# file (they are most of what a test file costs to compile). The libraries
# compile without one: their files are small, and loading a header of this
# size costs a small file more than it saves.
set(TARV_PCH_TEST "")
if(TARV_PCH AND TARV_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_library(tarv_pch_test OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp")
  set_target_properties(tarv_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_include_directories(tarv_pch_test PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_options(tarv_pch_test PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_compile_definitions(tarv_pch_test PRIVATE TARV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(tarv_pch_test PRIVATE fmt::fmt absl::flat_hash_map absl::flat_hash_set
                        GTest::gtest GTest::gmock)
  target_precompile_headers(tarv_pch_test PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/test.h")
  set(TARV_PCH_TEST tarv_pch_test)
endif()
