# engine_module(<name> [DEPS ...] [TEST_DEPS ...] [BENCH_DEPS ...])
#
# Declares one engine module:
#   - the static library <name> from every .cpp under src/<name>/ but a main.cpp at its root (headers are included as
#     "<name>/area/file.h");
#   - the GoogleTest binary <name>_tests from tests/<name>/, registered with CTest through gtest_discover_tests, and
#     once more as a whole in one process in a shuffled order (<name>_tests.one_process_shuffled);
#   - the Google Benchmark binary <name>_bench from bench/<name>/, built by default and never run by the tests.
# Both see the helpers of tests/support/ as "support/<file>.h".
function(engine_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;BENCH_DEPS" ${ARGN})

  file(GLOB_RECURSE lib_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  # An executable's main.cpp at the module's root is not part of its library.
  list(FILTER lib_sources EXCLUDE REGEX "/src/${name}/main\\.cpp$")
  add_library(${name} STATIC ${lib_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})

  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Test tables list only the fields a case needs.
    target_compile_options(${name}_tests PRIVATE -Wno-missing-field-initializers)
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests never write into the real user data folder.
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-user-data")
    # The same tests once more in one process and in a shuffled order (the seed is printed), so that no test relies on
    # a fresh process or on the tests that run before it.
    add_test(NAME ${name}_tests.one_process_shuffled COMMAND ${name}_tests --gtest_shuffle --gtest_brief=1)
    set_tests_properties(${name}_tests.one_process_shuffled
      PROPERTIES TIMEOUT 600 ENVIRONMENT "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-user-data")
  endif()

  file(GLOB_RECURSE bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${name}/*.cpp)
  if(bench_sources)
    add_executable(${name}_bench ${bench_sources})
    target_include_directories(${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_bench PRIVATE ${name} ${M_BENCH_DEPS} benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
