# Shared helpers for the project's targets.

set(VANTLE_WARNINGS -Wall -Wextra)

# The source folders from the bottom up (cmake/layers.txt) and the refusal of a
# project header among the precompiled ones.
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# The tests' own code is built unoptimised: optimising it was most of a test
# file's build, for code that runs a few times, while the code under test comes
# from the libraries as they ship. The last -O on the command line wins.
set(VANTLE_TEST_CODE_OPTIONS -O0)

# Precompiled headers: Qt's core, QCoro's task and the standard library
# (GoogleTest's too for the tests) are parsed once per tree instead of once
# per file or unity batch, a fifth of each. A compiler launcher such as ccache
# caches such a build only with its own settings for precompiled headers, so
# it is off with one; so is the fuzz build (clang, other flags per file).
if(CMAKE_CXX_COMPILER_LAUNCHER OR VANTLE_FUZZ)
  set(vantle_pch_default OFF)
else()
  set(vantle_pch_default ON)
endif()
option(VANTLE_PCH "Precompile the common headers of the libraries and of the tests" ${vantle_pch_default})
set(VANTLE_PCH_HEADERS
  <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUuid>
  <QCoro/QCoroTask>
  <algorithm> <chrono> <functional> <memory> <optional> <string> <vector>)
vantle_refuse_project_headers(VANTLE_PCH_HEADERS ${VANTLE_PCH_HEADERS})

# One header is made per kind of target and reused by the others, which must
# then build with the same options: vantle_library_pch for the libraries,
# vantle_test_pch for the tests' own code. A header that cannot be used is
# reported (-Winvalid-pch) instead of quietly parsed again. Threads' and Qt's
# _REENTRANT, which only some targets are given and glibc no longer reads, is
# given to all, so that one header serves them all.
function(vantle_use_pch target kind)
  if(NOT VANTLE_PCH)
    return()
  endif()
  if(NOT TARGET vantle_${kind}_pch)
    file(WRITE ${PROJECT_BINARY_DIR}/vantle_${kind}_pch.cpp "")
    add_library(vantle_${kind}_pch STATIC ${PROJECT_BINARY_DIR}/vantle_${kind}_pch.cpp)
    set_target_properties(vantle_${kind}_pch PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    target_link_libraries(vantle_${kind}_pch PRIVATE Qt6::Core QCoro6::Core)
    target_compile_options(vantle_${kind}_pch PRIVATE ${VANTLE_WARNINGS} -Winvalid-pch)
    target_compile_definitions(vantle_${kind}_pch PRIVATE _REENTRANT)
    if(kind STREQUAL "test")
      target_link_libraries(vantle_${kind}_pch PRIVATE GTest::gtest GTest::gmock)
      target_compile_options(vantle_${kind}_pch PRIVATE ${VANTLE_TEST_CODE_OPTIONS})
      target_precompile_headers(vantle_${kind}_pch PRIVATE ${VANTLE_PCH_HEADERS}
                                <gtest/gtest.h> <gmock/gmock.h>)
    else()
      target_precompile_headers(vantle_${kind}_pch PRIVATE ${VANTLE_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM vantle_${kind}_pch)
  # moc's output, most often empty, includes what it needs: loading the header
  # into it cost 3 to 24 s per target.
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  # GoogleTest's own definitions come with its headers, also where it is not linked.
  if(kind STREQUAL "test")
    target_compile_options(${target} PRIVATE
      $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
  endif()
endfunction()

# Each test's time limit; the sanitizers make the code two to three times
# slower. The sanitizer tree runs each test binary whole, under its own limit.
if(VANTLE_SANITIZE)
  set(VANTLE_TEST_TIMEOUT 360)
  set(VANTLE_BINARY_TIMEOUT 900)
else()
  set(VANTLE_TEST_TIMEOUT 120)
endif()

# vantle_library(<folder> SOURCES ... DEPS ...): the library target vantle_<folder>.
function(vantle_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vantle_${folder} STATIC ${ARG_SOURCES})
  # clang 14 fails on coroutines under libFuzzer's coverage and under UBSan
  # ("Cannot represent a difference across sections"): in the fuzz build those
  # files keep ASan only. No parser of outside input is a coroutine.
  if(VANTLE_FUZZ)
    foreach(source ${ARG_SOURCES})
      if(source MATCHES "\\.cpp$")
        file(STRINGS ${source} coroutine REGEX "co_(await|return|yield)")
        if(coroutine)
          set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link,undefined)
        endif()
      endif()
    endforeach()
  endif()
  # Each library exposes only its own folder: include/<folder>/<folder> in the
  # build tree links to src/<folder>, so "<folder>/x.h" is found by the library
  # and by those that link it, and a header of a library not linked is not.
  set(exposed ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${exposed})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${exposed}/${folder} SYMBOLIC)
  target_include_directories(vantle_${folder} PUBLIC ${exposed})
  target_compile_options(vantle_${folder} PRIVATE ${VANTLE_WARNINGS})
  target_link_libraries(vantle_${folder} PUBLIC ${ARG_DEPS})
  vantle_use_pch(vantle_${folder} library)
endfunction()

# vantle_test(<name> SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
# Every test binary links the shared support (temporary HOME, coroutine runner, main).
function(vantle_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTLE_WARNINGS} ${VANTLE_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE vantle_test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
  vantle_use_pch(${name} test)
  set(environment "QT_QPA_PLATFORM=offscreen;AVAHI_COMPAT_NOWARN=1")
  if(VANTLE_SANITIZE)
    # Under the sanitizers a process takes about 0.6 s to start (their runtime
    # plus Qt's libraries): one process per case spent ten CPU-minutes on
    # starting alone. The binary runs whole, each case still settles after
    # itself (tests/support/test_main.cpp), and its log names the failing case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${VANTLE_BINARY_TIMEOUT})
  else()
    # A parameterised case is named by its test's name generator; the printed
    # parameter would only add its bytes to the name.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${VANTLE_TEST_TIMEOUT})
  endif()
endfunction()

# vantle_test_probe(<test> <probe> SOURCES ... DEPS ... DEFINE <macro>): a
# program a test binary runs, built with it, its path in <macro>.
function(vantle_test_probe test probe)
  cmake_parse_arguments(ARG "" "DEFINE" "SOURCES;DEPS" ${ARGN})
  add_executable(${probe} ${ARG_SOURCES})
  target_compile_options(${probe} PRIVATE ${VANTLE_WARNINGS} ${VANTLE_TEST_CODE_OPTIONS})
  target_link_libraries(${probe} PRIVATE ${ARG_DEPS})
  vantle_use_pch(${probe} test)
  target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${probe}>")
  add_dependencies(${test} ${probe})
endfunction()

# vantle_bench(<name> SOURCES ... DEPS ...): a Google Benchmark binary (not run by ctest).
function(vantle_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VANTLE_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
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

# vantle_fuzz(<name> SOURCES ... DEPS ...): a fuzz entry (LLVMFuzzerTestOneInput)
# in tests/<folder>/<name>.cpp with its seed corpus in tests/<folder>/corpus/<name>.
# Every build replays the corpus under ctest; with VANTLE_FUZZ=ON (clang) the
# libFuzzer binary <name> is built as well, for scripts/fuzz.sh.
function(vantle_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  add_executable(${name}_replay ${ARG_SOURCES})
  target_include_directories(${name}_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name}_replay PRIVATE ${VANTLE_WARNINGS} ${VANTLE_TEST_CODE_OPTIONS})
  target_link_libraries(${name}_replay PRIVATE vantle_fuzz_replay ${ARG_DEPS})
  # A fuzz entry is plain code around one call: nothing for moc to make.
  set_target_properties(${name}_replay PROPERTIES AUTOMOC OFF)
  vantle_use_pch(${name}_replay test)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${corpus})
  set_tests_properties(${name}_corpus PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;AVAHI_COMPAT_NOWARN=1" TIMEOUT ${VANTLE_TEST_TIMEOUT})
  if(VANTLE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
