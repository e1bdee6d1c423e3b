# halcyne-bench: real-time factors of the whole processor and of each engine.
set(HALCYNE_BENCH_SOURCES "${CMAKE_SOURCE_DIR}/tools/Benchmark.cpp")
halcyne_strict_warnings(${HALCYNE_BENCH_SOURCES})
add_executable(halcyne-bench ${HALCYNE_BENCH_SOURCES})
halcyne_link_core(halcyne-bench)
set_target_properties(halcyne-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
