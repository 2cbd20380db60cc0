# Shared helpers for the project's targets.

set(VANTLE_WARNINGS -Wall -Wextra)

# vantle_library(<folder> SOURCES ... DEPS ...): the library target vantle_<folder>.
function(vantle_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vantle_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(vantle_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(vantle_${folder} PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(vantle_${folder} PUBLIC ${ARG_DEPS})
endfunction()

# vantle_test(<name> SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
# Every test binary links the shared support (temporary HOME, coroutine runner, main).
function(vantle_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(${name} PRIVATE vantle_test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;AVAHI_COMPAT_NOWARN=1" TIMEOUT 120)
endfunction()

# vantle_bench(<name> SOURCES ... DEPS ...): a Google Benchmark binary (not run by ctest).
function(vantle_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vantle_embed_text(<target> <file> <symbol>): compiles the bytes of <file>
# into <target> as vantle::embedded::<symbol> (and <symbol>_size), regenerated
# whenever the file changes.
function(vantle_embed_text target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DNAME=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
