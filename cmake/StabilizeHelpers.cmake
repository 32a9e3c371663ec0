# One test executable per source folder; its tests are registered as "<folder>/<Suite>.<Test>"
# so that `ctest -R features/` runs one layer.
function(stabilize_add_test_suite folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_link_libraries(${folder}_tests PRIVATE ${ARGN} test_support GTest::gtest GTest::gtest_main
                        GTest::gmock)
  target_compile_definitions(${folder}_tests PRIVATE
    STABILIZE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" STABILIZE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${folder}_tests
    TEST_PREFIX "${folder}/"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 600)
endfunction()

# One Google Benchmark program per stage.
function(stabilize_add_benchmark name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE test_support benchmark::benchmark_main)
endfunction()
