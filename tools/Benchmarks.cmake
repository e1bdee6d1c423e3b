# halcyne-bench: real-time factors of the whole processor and of each engine.
set(HALCYNE_BENCH_SOURCES "${CMAKE_SOURCE_DIR}/tools/Benchmark.cpp")
halcyne_strict_warnings(${HALCYNE_BENCH_SOURCES})
add_executable(halcyne-bench ${HALCYNE_BENCH_SOURCES})
halcyne_link_core(halcyne-bench)
set_target_properties(halcyne-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
# CI checks only that the benchmark runs (a fifth of a second per line); its
# figures are read by people, not tests.
if(HALCYNE_BUILD_TESTS)
    add_test(NAME bench.runs COMMAND halcyne-bench --seconds 0.2)
    set_tests_properties(bench.runs PROPERTIES TIMEOUT 300)
endif()
