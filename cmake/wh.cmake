# wh_add_library(NAME SOURCES ... DEPS ...)
#   One static library per concern under src/, with src/ on the include path.
function(wh_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# wh_add_unit_tests(NAME SOURCES ... DEPS ...)
#   One GoogleTest binary per module; every test is registered with ctest
#   under the label "unit".
function(wh_add_unit_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# wh_add_fuzzer(NAME SOURCES ... DEPS ...)
#   One libFuzzer binary NAME_fuzzer per parser (WH_FUZZ=ON): the sources
#   define wh::fuzz::FuzzOne, fuzz/fuzz_main.cc the entry point. Test support
#   headers (the in-memory file system) are on its include path.
function(wh_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzzer ${ARG_SOURCES}
    ${PROJECT_SOURCE_DIR}/fuzz/fuzz_main.cc)
  target_include_directories(${name}_fuzzer PRIVATE
    ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/tests/unit)
  target_link_libraries(${name}_fuzzer PRIVATE ${ARG_DEPS})
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
endfunction()
