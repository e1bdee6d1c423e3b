# Instrumented builds: the processor, engines, state, presets and native
# functions without the editor, its web view or the plug-in wrappers, compiled
# with clang and a sanitizer, and only the programs that exercise them.
#   HALCYNE_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer with
#                             fuzzing coverage: the fuzz program and the tests
#   HALCYNE_SANITIZE=thread   ThreadSanitizer: the tests
# scripts/sanitize.sh configures, builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HALCYNE_SANITIZE needs clang (configure with CC=clang CXX=clang++)")
endif()

set(HALCYNE_FUZZ_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz")
if(HALCYNE_SANITIZE STREQUAL "address")
    set(halcyne_instrumentation
        -fsanitize=address,undefined -fno-sanitize-recover=undefined
        "-fsanitize-ignorelist=${HALCYNE_FUZZ_DIR}/ubsan-ignore.txt"
        -fsanitize=fuzzer-no-link)
    set(halcyne_instrumentation_link -fsanitize=address,undefined)
elseif(HALCYNE_SANITIZE STREQUAL "thread")
    set(halcyne_instrumentation -fsanitize=thread)
    set(halcyne_instrumentation_link -fsanitize=thread)
else()
    message(FATAL_ERROR "HALCYNE_SANITIZE is 'address' or 'thread', not '${HALCYNE_SANITIZE}'")
endif()
# Optimised enough to fuzz quickly, with line tables for the reports.
add_compile_options(${halcyne_instrumentation} -O1 -gline-tables-only -fno-omit-frame-pointer)
add_link_options(${halcyne_instrumentation_link})

find_package(X11 REQUIRED)

halcyne_strict_warnings(${HALCYNE_HEADLESS_SOURCES})

add_library(HalcyneHeadless STATIC ${HALCYNE_HEADLESS_SOURCES})
target_include_directories(HalcyneHeadless PUBLIC "${CMAKE_SOURCE_DIR}/Source")
target_compile_definitions(HalcyneHeadless
    PUBLIC
        HALCYNE_HEADLESS=1
        HALCYNE_INSTRUMENTED=1
        JUCE_WEB_BROWSER=1
        JUCE_USE_CURL=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STANDALONE_APPLICATION=0
        "JucePlugin_VersionString=\"${PROJECT_VERSION}\""
        "JucePlugin_LV2URI=\"${HALCYNE_LV2_URI}\"")
# The framework's modules are compiled into this library only; programs built
# on it see their headers and definitions but do not compile them again.
target_link_libraries(HalcyneHeadless
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        X11::X11
        PkgConfig::HALCYNE_CODECS)

function(halcyne_link_headless target)
    target_link_libraries(${target} PRIVATE HalcyneHeadless)
    target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:HalcyneHeadless,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:HalcyneHeadless,COMPILE_DEFINITIONS>)
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

# The tests that say something about memory and thread safety; the rest of the
# suite runs in the normal build.
set(HALCYNE_INSTRUMENTED_TESTS
    tests/TestMain.cpp
    tests/TestHelpers.cpp
    tests/AudioThreadChecks.cpp
    tests/TortureTests.cpp
    tests/ConcurrencyTests.cpp
    tests/FuzzRegressionTests.cpp
    tests/fuzz/FuzzTargets.cpp
    tests/fuzz/StructuredInput.cpp
    tests/fuzz/RepeatExpansion.cpp
    tests/fuzz/XmlStructureMutator.cpp
    tests/StateTests.cpp
    tests/ConvolutionTests.cpp
    tests/NativeFunctionTests.cpp
    tests/PresetLibraryTests.cpp
    tests/UntrustedTextTests.cpp
    tests/UntrustedFileTests.cpp
    tests/RepeatExpansionTests.cpp
    tests/StructuredInputTests.cpp
    tests/XmlStructureMutatorTests.cpp)
halcyne_strict_warnings(${HALCYNE_INSTRUMENTED_TESTS})
add_executable(halcyne-instrumented-tests ${HALCYNE_INSTRUMENTED_TESTS})
halcyne_link_headless(halcyne-instrumented-tests)
target_link_libraries(halcyne-instrumented-tests PRIVATE GTest::gtest)
target_include_directories(halcyne-instrumented-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${HALCYNE_FUZZ_DIR}")
target_compile_definitions(halcyne-instrumented-tests PRIVATE
    "HALCYNE_FUZZ_CORPUS=\"${HALCYNE_FUZZ_DIR}/regressions\"")

if(HALCYNE_SANITIZE STREQUAL "address")
    # One fuzzing program; HALCYNE_FUZZ_TARGET picks the input it feeds.
    set(HALCYNE_FUZZ_SOURCES tests/fuzz/FuzzMain.cpp tests/fuzz/FuzzTargets.cpp tests/fuzz/StructuredInput.cpp
        tests/fuzz/RepeatExpansion.cpp tests/fuzz/XmlStructureMutator.cpp tests/TestHelpers.cpp)
    halcyne_strict_warnings(${HALCYNE_FUZZ_SOURCES})
    add_executable(halcyne-fuzz ${HALCYNE_FUZZ_SOURCES})
    halcyne_link_headless(halcyne-fuzz)
    target_include_directories(halcyne-fuzz PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${HALCYNE_FUZZ_DIR}")
    target_link_libraries(halcyne-fuzz PRIVATE GTest::gtest)
    target_link_options(halcyne-fuzz PRIVATE -fsanitize=fuzzer)
endif()
