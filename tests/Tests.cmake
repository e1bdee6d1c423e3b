# Halcyne's test suite: GoogleTest programs run by ctest, plus the host checks.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB HALCYNE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
halcyne_strict_warnings(${HALCYNE_TEST_SOURCES})
# GCC 12 at -O3 misreads some bounded loops over std::vector in test helpers
# as overflowing; the warning says nothing about the code under test.
set_property(SOURCE ${HALCYNE_TEST_SOURCES} DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS -Wno-aggressive-loop-optimizations)

# The fuzzing targets, for the replay of their kept inputs.
set(HALCYNE_FUZZ_TARGET_SOURCES "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzTargets.cpp")
halcyne_strict_warnings(${HALCYNE_FUZZ_TARGET_SOURCES})
set_property(SOURCE ${HALCYNE_FUZZ_TARGET_SOURCES} DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS -Wno-aggressive-loop-optimizations)

add_executable(halcyne-tests ${HALCYNE_TEST_SOURCES} ${HALCYNE_FUZZ_TARGET_SOURCES})
halcyne_link_core(halcyne-tests)
target_link_libraries(halcyne-tests PRIVATE GTest::gtest)
target_include_directories(halcyne-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/fuzz")
target_compile_definitions(halcyne-tests PRIVATE
    HALCYNE_RENDER_BINARY="$<TARGET_FILE:halcyne-render>"
    HALCYNE_FUZZ_CORPUS="${CMAKE_SOURCE_DIR}/tests/fuzz/regressions")
add_dependencies(halcyne-tests halcyne-render)

gtest_discover_tests(halcyne-tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)

# Third-party hosts load what we build (lilv's lv2info, headless Ardour 7).
add_test(NAME host.lv2info
    COMMAND bash "${CMAKE_SOURCE_DIR}/tools/check-lv2info.sh" "$<TARGET_FILE_DIR:Halcyne_LV2>")
add_test(NAME host.ardour
    COMMAND bash "${CMAKE_SOURCE_DIR}/tools/ardour-render.sh" --self-test
        --lv2 "$<TARGET_FILE_DIR:Halcyne_LV2>"
        --vst3 "$<TARGET_FILE_DIR:Halcyne_VST3>/../.."
        --out "${CMAKE_BINARY_DIR}/test-output/ardour")
set_tests_properties(host.lv2info host.ardour PROPERTIES TIMEOUT 600)

# The real editor window in the system's web view, driven from its page.
add_executable(halcyne-e2e tests/e2e/EditorEndToEnd.cpp)
halcyne_strict_warnings(tests/e2e/EditorEndToEnd.cpp)
halcyne_link_core(halcyne-e2e)
add_test(NAME e2e.editor COMMAND halcyne-e2e "${CMAKE_BINARY_DIR}/test-output/e2e")
set_tests_properties(e2e.editor PROPERTIES TIMEOUT 180 ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-output/e2e-home")
