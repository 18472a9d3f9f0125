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
    engine_test_pch(pch)
    target_precompile_headers(${name}_tests REUSE_FROM ${pch})
    # GCC 12 forgets that code from a precompiled header came from system headers, and then reports the copies inside
    # std::string's own operator+ (its known false positives) as faults of the tests that call it.
    target_compile_options(${name}_tests PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    # Listed when CTest runs rather than after each link, so a build never waits on starting a test binary; the names
    # of parameterised cases are their generated names, not a print of the parameter's bytes.
    # Tests never write into the real user data folder.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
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

# engine_test_pch(<out_var>)
#
# The target holding the test binaries' precompiled GoogleTest and GoogleMock headers, made on first use: one per build
# folder (a sanitizer build folder makes its own), reused by every <name>_tests. It is a one-file object library rather
# than the first test binary so that no test binary waits for another's link. It is compiled as the test executables
# are (-fPIE, not a library's -fPIC): GCC ignores a precompiled header made with other code-generation options.
function(engine_test_pch out)
  set(pch engine_test_pch)
  if(NOT TARGET ${pch})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${pch}.cpp CONTENT "// Carries the test binaries' precompiled header.\n")
    add_library(${pch} OBJECT ${PROJECT_BINARY_DIR}/${pch}.cpp)
    set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${pch} PRIVATE -fPIE)
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(${pch} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()
