# Halcyne's test suite: GoogleTest programs run by ctest, plus the host checks.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB HALCYNE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
halcyne_strict_warnings(${HALCYNE_TEST_SOURCES})
# GCC 12 at -O3 misreads some bounded loops over std::vector in test helpers
# as overflowing; the warning says nothing about the code under test.
set_property(SOURCE ${HALCYNE_TEST_SOURCES} DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS -Wno-aggressive-loop-optimizations)

# The fuzzing targets, for the replay of their kept inputs.
set(HALCYNE_FUZZ_TARGET_SOURCES
    "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzTargets.cpp"
    "${CMAKE_SOURCE_DIR}/tests/fuzz/StructuredInput.cpp"
    "${CMAKE_SOURCE_DIR}/tests/fuzz/RepeatExpansion.cpp"
    "${CMAKE_SOURCE_DIR}/tests/fuzz/XmlStructureMutator.cpp")
halcyne_strict_warnings(${HALCYNE_FUZZ_TARGET_SOURCES})
set_property(SOURCE ${HALCYNE_FUZZ_TARGET_SOURCES} DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_OPTIONS -Wno-aggressive-loop-optimizations)

add_executable(halcyne-tests ${HALCYNE_TEST_SOURCES} ${HALCYNE_FUZZ_TARGET_SOURCES})
halcyne_link_core(halcyne-tests)
target_link_libraries(halcyne-tests PRIVATE GTest::gtest)
target_include_directories(halcyne-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/fuzz")
target_compile_definitions(halcyne-tests PRIVATE
    HALCYNE_RENDER_BINARY="$<TARGET_FILE:halcyne-render>"
    HALCYNE_FUZZ_CORPUS="${CMAKE_SOURCE_DIR}/tests/fuzz/regressions")
# Reference renders live in the source tree; only one test reads them.
set_property(SOURCE tests/SoundIdentityTests.cpp DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY COMPILE_DEFINITIONS
    "HALCYNE_TEST_FIXTURES=\"${CMAKE_SOURCE_DIR}/tests/fixtures\"")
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
# The version the page shows must be the project's, which the bundles report.
set_property(SOURCE tests/e2e/EditorEndToEnd.cpp tests/host/HostValidation.cpp DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
    COMPILE_DEFINITIONS "HALCYNE_PROJECT_VERSION=\"${PROJECT_VERSION}\"")
add_test(NAME e2e.editor COMMAND halcyne-e2e "${CMAKE_BINARY_DIR}/test-output/e2e")
set_tests_properties(e2e.editor PROPERTIES TIMEOUT 300 ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-output/e2e-home")

# The page: pure logic under node's test runner, behaviour in headless Chromium
# (the system's, driven by playwright-core from tests/page/node_modules, which
# scripts/setup.sh installs from the lock file). The framework's interop
# library is served from the JUCE tree, never copied.
set(HALCYNE_PAGE_TEST_ENV
    "HALCYNE_JUCE_JS_DIR=${HALCYNE_JUCE_JS}"
    "HALCYNE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output"
    "HOME=${CMAKE_BINARY_DIR}/test-output/page-home")
add_test(NAME page.unit
    COMMAND node --test unit/
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/page")
set_tests_properties(page.unit PROPERTIES TIMEOUT 300
    ENVIRONMENT "${HALCYNE_PAGE_TEST_ENV};HALCYNE_RENDER=$<TARGET_FILE:halcyne-render>")
add_test(NAME page.browser
    COMMAND node --test --test-concurrency=1 browser/
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/page")
set_tests_properties(page.browser PROPERTIES TIMEOUT 600
    ENVIRONMENT "${HALCYNE_PAGE_TEST_ENV}")

# The page's EQ curve, written as a table by tools/eq-response-table.mjs, is
# measured against the processor's wet equaliser.
set_property(SOURCE "${CMAKE_SOURCE_DIR}/tests/EQPageAgreementTests.cpp" DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
    COMPILE_DEFINITIONS HALCYNE_EQ_RESPONSE_TABLE="${CMAKE_SOURCE_DIR}/tests/page/eq-response-table.json")

# The built VST3 and LV2 bundles, loaded through the framework's own plug-in
# hosting as a host would load them (a program of its own: the framework
# modules with hosting switched on, none of Halcyne's code).
add_executable(halcyne-host-validation tests/host/HostValidation.cpp)
halcyne_strict_warnings(tests/host/HostValidation.cpp)
# Debian's JUCE source links the system's image libraries only into plug-in targets.
pkg_check_modules(HALCYNE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
target_link_libraries(halcyne-host-validation PRIVATE
    juce::juce_audio_processors
    juce::juce_gui_basics
    GTest::gtest
    PkgConfig::HALCYNE_IMAGE_LIBS
    X11::X11
    juce::juce_recommended_config_flags)
target_compile_definitions(halcyne-host-validation PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=1)
add_dependencies(halcyne-host-validation Halcyne_VST3 Halcyne_LV2)
# Each group runs in a test process of its own: the editors (one format per
# process, as hosts rarely mix two copies of the framework's windowing) and a
# host killed with the editor open.
set(HALCYNE_HOST_VALIDATION_GROUPS
    "host.validation|-*AHostKilled*:*EditorOpens*"
    "host.validation-editor-vst3|*EditorOpens*/VST3"
    "host.validation-editor-lv2|*EditorOpens*/LV2"
    "host.validation-killed-host|*AHostKilled*")
foreach(group ${HALCYNE_HOST_VALIDATION_GROUPS})
    string(REPLACE "|" ";" group "${group}")
    list(GET group 0 name)
    list(GET group 1 filter)
    add_test(NAME ${name}
        COMMAND halcyne-host-validation
            --vst3 "$<TARGET_FILE_DIR:Halcyne_VST3>/../.."
            --lv2 "$<TARGET_FILE_DIR:Halcyne_LV2>"
            --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endforeach()

# The standalone application closes cleanly on SIGTERM, leaving no process behind.
add_test(NAME standalone.sigterm
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/host/standalone-sigterm.sh" "$<TARGET_FILE:Halcyne_Standalone>"
        "${CMAKE_BINARY_DIR}/test-output/standalone-sigterm")
set_tests_properties(standalone.sigterm PROPERTIES TIMEOUT 180)

# Exported symbols and generated Turtle, as an LV2 linter sees them.
add_test(NAME host.bundle-lint
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/host/check-bundle-lint.sh"
        "$<TARGET_FILE_DIR:Halcyne_LV2>" "$<TARGET_FILE_DIR:Halcyne_VST3>/../..")

# One version everywhere: the bundles' metadata says the project's version.
add_test(NAME host.version
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/host/check-version.sh" "${PROJECT_VERSION}"
        "$<TARGET_FILE_DIR:Halcyne_LV2>" "$<TARGET_FILE_DIR:Halcyne_VST3>/../..")

# The build's LV2 manifest helper exits cleanly every time, with the same Turtle.
add_test(NAME host.lv2-manifest-helper
    COMMAND bash "${CMAKE_SOURCE_DIR}/tests/host/lv2-manifest-helper.sh"
        "$<TARGET_FILE:juce_lv2_helper>" "$<TARGET_FILE_DIR:Halcyne_LV2>")
set_tests_properties(host.lv2-manifest-helper PROPERTIES TIMEOUT 300)

# A saved state (factory preset and embedded impulse response) travels through
# a saved and reopened Ardour session and renders what halcyne-render renders.
add_test(NAME host.ardour-state
    COMMAND bash "${CMAKE_SOURCE_DIR}/tools/ardour-render.sh" --state-test
        --lv2 "$<TARGET_FILE_DIR:Halcyne_LV2>"
        --vst3 "$<TARGET_FILE_DIR:Halcyne_VST3>/../.."
        --renderer "$<TARGET_FILE:halcyne-render>"
        --out "${CMAKE_BINARY_DIR}/test-output/ardour-state")
set_tests_properties(host.ardour-state PROPERTIES TIMEOUT 600)
