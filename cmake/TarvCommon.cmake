# Shared build rules of the three machines: native (simulated platform),
# i686 and x86_64 (mingw-w64, tests under Wine).

# The bench build: native, optimised, unsanitized; its tests are the benchmarks.
option(TARV_BENCH "Build for the benchmarks: every tarv_benchmark, no tarv_test run (native)" OFF)
if(TARV_BENCH AND (TARV_SANITIZE OR TARV_TSAN OR TARV_FUZZ OR WIN32))
  message(FATAL_ERROR "TARV_BENCH is a native build without sanitizers or fuzzing")
endif()
# The tsan build: native, ThreadSanitizer alone (it cannot share a process with ASan).
option(TARV_TSAN "Build with ThreadSanitizer (native)" OFF)
if(TARV_TSAN AND (TARV_SANITIZE OR TARV_FUZZ OR WIN32))
  message(FATAL_ERROR "TARV_TSAN is a native build without the other sanitizers")
endif()

if(WIN32)
  set(TARV_WINDOWS ON)
  if(NOT TARV_ARCH)
    set(TARV_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  endif()
else()
  set(TARV_WINDOWS OFF)
  set(TARV_ARCH native)
endif()
# TARV_I686: the 32-bit deliverables are built (i686 and native).
# TARV_X64:  the 64-bit program is built (x86_64 and native).
if(TARV_ARCH STREQUAL "i686" OR TARV_ARCH STREQUAL "native")
  set(TARV_I686 ON)
else()
  set(TARV_I686 OFF)
endif()
if(TARV_ARCH STREQUAL "x86_64" OR TARV_ARCH STREQUAL "native")
  set(TARV_X64 ON)
else()
  set(TARV_X64 OFF)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Clang checks the lock rules the code declares (platform/include/tarv/
# platform/thread_safety.h), lock orders included (the beta part of the
# analysis): a field read without its lock or two locks taken out of order
# fail the build. GCC has no such analysis; the annotations are empty there.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety -Wthread-safety-beta
                      -Werror=thread-safety -Werror=thread-safety-beta)
endif()

if(TARV_WINDOWS)
  # Windows XP is a target: later functions are bound at run time.
  add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501 UNICODE _UNICODE
                          WIN32_LEAN_AND_MEAN NOMINMAX)
  # Depend on Windows only: the C++ runtime, libgcc and winpthread go inside.
  add_link_options(-static -static-libgcc -static-libstdc++
                   -Wl,--dynamicbase -Wl,--nxcompat)
  if(TARV_ARCH STREQUAL "x86_64")
    add_link_options(-Wl,--high-entropy-va)
  endif()

  # Wine runs the tests: one prefix inside this build folder, quiet.
  set(TARV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  if(TARV_ARCH STREQUAL "x86_64")
    set(TARV_WINE /usr/lib/wine/wine64)
  else()
    set(TARV_WINE wine)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_C_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
  if(TARV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
    # The runtime's __tls_get_addr hook (GCC up to 13, LLVM up to 16) takes a
    # dynamic thread-local block of a loaded shared object that happens to lie
    # 16 bytes past a page for an old glibc's header and reads the words
    # before it; the leak checker's tracer then crashes at exit, now and then
    # ("Tracer caught signal 11"). Our modules' thread-locals are such blocks.
    set(TARV_TEST_ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0")
  endif()
  if(TARV_TSAN)
    add_compile_options(-fsanitize=thread -O1 -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # A report fails the test: the runtime ends a program that reported with 66.
    set(TARV_TEST_ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan-suppressions.txt:second_deadlock_stack=1:exitcode=66")
  endif()
endif()

# --- GoogleTest, built by each build from Debian's source package ----------
if(NOT TARV_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(CMAKE_CXX_VISIBILITY_PRESET_SAVED ${CMAKE_CXX_VISIBILITY_PRESET})
  set(CMAKE_CXX_VISIBILITY_PRESET default)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(CMAKE_CXX_VISIBILITY_PRESET ${CMAKE_CXX_VISIBILITY_PRESET_SAVED})
  include(GoogleTest)
endif()

if(TARV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# tarv_test(<name> SOURCES <src>... [LIBS <lib>...])
# Natively every case is its own CTest test; under Wine one process runs the
# whole executable, since each Wine start costs far more than a case.
# The bench build defines them (their folders may set their properties) but
# neither builds nor runs them.
function(tarv_test name)
  if(TARV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(TARV_BENCH)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/include)
  if(TARV_BENCH)
    return()
  elseif(TARV_WINDOWS)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "wine;${TARV_ARCH}" TIMEOUT 600)
    # The second run, in shuffled order, after the first and under its locks.
    add_test(NAME ${name}.shuffled
             COMMAND ${name} --gtest_color=no --gtest_shuffle --gtest_random_seed=0)
    set_tests_properties(${name}.shuffled PROPERTIES LABELS "wine;${TARV_ARCH};shuffled" TIMEOUT 600
                         DEPENDS ${name})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tarv_share_test_locks ${name})")
  else()
    set(environment)
    if(TARV_TEST_ENVIRONMENT)
      set(environment ENVIRONMENT "${TARV_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS native TIMEOUT 300 ${environment})
    # Each case ran in a process of its own; the second run is the whole
    # program in one process, in shuffled order, so that a test that leans
    # on another's leftovers or on timing fails here.
    add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_shuffle --gtest_random_seed=0)
    set_tests_properties(${name}.shuffled PROPERTIES LABELS "native;shuffled" TIMEOUT 600 ${environment})
  endif()
endfunction()

# The shuffled run of a Windows test program takes the locks of the first,
# set by its folder after tarv_test.
function(_tarv_share_test_locks name)
  foreach(property RESOURCE_LOCK FIXTURES_REQUIRED)
    get_test_property(${name} ${property} value)
    if(value)
      set_tests_properties(${name}.shuffled PROPERTIES ${property} "${value}")
    endif()
  endforeach()
endfunction()

# tarv_benchmark(<name> SOURCES <src>... [LIBS <lib>...]): a Google Benchmark
# program, built by the bench build only. CTest (label bench) runs each once
# with a short minimum time, so it stays built and working; scripts/bench runs
# them in full and prints one table from their JSON output, which reads two
# user counters by name:
#   "allocs/op"          allocations per operation: the allocations made in the
#                        timed loop, as benchmark::Counter::kAvgIterations.
#   "ratio/<reference>"  this benchmark's time per operation divided by the
#                        time per operation of <reference> (e.g. "ratio/memcpy",
#                        "ratio/libcrypto"), both measured in the same run of
#                        the same process; below 1 is faster than the reference.
#                        A goal such as "at most 3 times memcpy" reads off it.
# Any other counter and the benchmark's label are shown as they are.
function(tarv_benchmark name)
  if(NOT TARV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# tarv_fuzzer(<name> SOURCES <src>... [LIBS <lib>...] [SECONDS n]
#             [SEEDS <dir>] [SEED_WRITER <src>...] [DICT <file>]):
# a libFuzzer target, built only by the fuzz preset, and its seeds: the files
# of SEEDS (committed), and those its seed writer writes at build time into
# <build>/<name>.seeds (a program of the SEED_WRITER sources, linked with
# LIBS; see framework/fuzz/seed_writer.h). fuzz-targets/<name>.txt in the
# build folder names the target, its seed folders and DICT, its libFuzzer
# dictionary; CTest runs the target for SECONDS (20) from a fresh copy of its
# seeds under the build folder, with its dictionary, and fails when there are
# no seeds; scripts/fuzz runs every target for longer.
function(tarv_fuzzer name)
  if(NOT TARV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS;SEEDS;DICT" "SOURCES;LIBS;SEED_WRITER" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})

  set(manifest "fuzzer=$<TARGET_FILE:${name}>\nseconds=${F_SECONDS}\n")
  if(F_SEEDS)
    get_filename_component(seeds ${F_SEEDS} ABSOLUTE)
    string(APPEND manifest "seeds=${seeds}\n")
  endif()
  if(F_SEED_WRITER)
    set(written ${CMAKE_CURRENT_BINARY_DIR}/${name}.seeds)
    add_executable(${name}_seed_writer ${F_SEED_WRITER} ${CMAKE_SOURCE_DIR}/framework/fuzz/seed_writer.cpp)
    target_include_directories(${name}_seed_writer PRIVATE ${CMAKE_SOURCE_DIR}/framework/fuzz)
    target_link_libraries(${name}_seed_writer PRIVATE ${F_LIBS})
    add_custom_command(OUTPUT ${written}.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${written}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${written}
      COMMAND ${name}_seed_writer ${written}
      COMMAND ${CMAKE_COMMAND} -E touch ${written}.stamp
      DEPENDS ${name}_seed_writer
      COMMENT "Writing the seeds of ${name}"
      VERBATIM)
    add_custom_target(${name}_seeds ALL DEPENDS ${written}.stamp)
    string(APPEND manifest "seeds=${written}\n")
  endif()
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE)
    string(APPEND manifest "dict=${dict}\n")
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt CONTENT "${manifest}")

  # The test's run: a fresh corpus of the seeds, what it finds beside them.
  set(runner ${CMAKE_BINARY_DIR}/fuzz-targets/run-from-seeds.cmake)
  file(WRITE ${runner} [==[
# cmake -DMANIFEST=<fuzz-targets/name.txt> -DSCRATCH=<folder> -P run-from-seeds.cmake
# Runs a fuzz target from a fresh copy of its seeds in SCRATCH/corpus, with
# its dictionary; a crash's input goes to SCRATCH/artifacts.
file(STRINGS "${MANIFEST}" lines)
set(seeds)
set(dict)
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z]+)=(.*)$")
    if(CMAKE_MATCH_1 STREQUAL "seeds")
      list(APPEND seeds "${CMAKE_MATCH_2}")
    else()
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus" "${SCRATCH}/artifacts")
foreach(folder IN LISTS seeds)
  file(GLOB files LIST_DIRECTORIES false "${folder}/*")
  if(files)
    file(COPY ${files} DESTINATION "${SCRATCH}/corpus")
  endif()
endforeach()
file(GLOB copied "${SCRATCH}/corpus/*")
list(LENGTH copied n)
if(n EQUAL 0)
  message(FATAL_ERROR "${fuzzer}: no seeds in ${seeds}")
endif()
set(args -max_total_time=${seconds} -rss_limit_mb=2048 -print_final_stats=1
         "-artifact_prefix=${SCRATCH}/artifacts/")
if(dict)
  list(APPEND args "-dict=${dict}")
endif()
execute_process(COMMAND "${fuzzer}" ${args} "${SCRATCH}/corpus" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${fuzzer} ended with ${rc}; its input is in ${SCRATCH}/artifacts")
endif()
]==])
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/fuzz-targets/${name}.txt
                   -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/${name}.run -P ${runner})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300
                       ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0")  # as the native build
endfunction()

# In fuzz builds every library is instrumented for coverage too.
if(TARV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tarv_deliverable(<target> [EXPORTS <file>] [IMPORTS <file> | ALLOW_IMPORTS <file>]):
# a product binary or stand-in. Named as the product names it (no "lib"
# prefix, on every machine). EXPORTS names the file that lists its exports,
# one "name@ordinal" or "name" a line, which the PE check compares with the
# built binary. IMPORTS names the file that lists every function it imports on
# Windows, one "dll!function" a line, from Windows and the agent's libraries:
# the PE check fails on an import it does not list and on one it lists but no
# longer imports. ALLOW_IMPORTS (test equipment) names imports it may have
# besides the Windows allow-list.
set_property(GLOBAL PROPERTY TARV_PE_BINARIES "")
function(tarv_deliverable target)
  cmake_parse_arguments(D "" "EXPORTS;IMPORTS;ALLOW_IMPORTS" "" ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "")
  set(lists "")
  foreach(kind EXPORTS IMPORTS ALLOW_IMPORTS)
    if(D_${kind})
      get_filename_component(file ${D_${kind}} ABSOLUTE)
      string(APPEND lists "|${file}")
    else()
      string(APPEND lists "|-")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TARV_PE_BINARIES "$<TARGET_FILE:${target}>${lists}")
endfunction()

# One CTest test reads every deliverable: exports, imports against its list
# and the allow-list, ASLR and NX (Windows); exported names (native).
function(tarv_pe_check)
  get_property(bins GLOBAL PROPERTY TARV_PE_BINARIES)
  if(NOT bins)
    return()
  endif()
  string(REPLACE ";" "\n" lines "${bins}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/binaries.txt CONTENT "${lines}\n")
  if(TARV_WINDOWS)
    set(objdump ${TARV_ARCH}-w64-mingw32-objdump)
  else()
    set(objdump objdump)
  endif()
  add_test(NAME binary_contracts
           COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-binaries
                   --objdump ${objdump} --machine ${TARV_ARCH}
                   --allow ${CMAKE_SOURCE_DIR}/cmake/pe-imports-allowed.txt
                   ${CMAKE_BINARY_DIR}/binaries.txt)
  set_tests_properties(binary_contracts PROPERTIES LABELS "binaries;${TARV_ARCH}")
endfunction()

# tarv_birqgp_library(<target> SOURCES <src>... LIBS <lib>...): a library of
# the product whose global allocation goes through BIRQGP (one allocator file
# for all of them), and which exports only what <target>.def names on Windows
# and <target>.map natively; the version script also keeps operator new and
# delete local to the library. exports.txt and imports.txt beside it feed the
# binary check.
function(tarv_birqgp_library target)
  cmake_parse_arguments(G "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${G_SOURCES} ${CMAKE_SOURCE_DIR}/modules/common/memory.cpp)
  target_link_libraries(${target} PRIVATE ${G_LIBS} BIRQGP)
  if(TARV_WINDOWS)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${target}.def)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${target}.map)
    set_target_properties(${target} PROPERTIES
      LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${target}.map)
  endif()
  tarv_deliverable(${target} EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt
                             IMPORTS ${CMAKE_CURRENT_SOURCE_DIR}/imports.txt)
endfunction()

# tarv_guest_module(<target> SOURCES <src>... LIBS <lib>...): a guest module of
# the service host: a BIRQGP library with the shared entry point, exporting
# only _0001_.._0003_ (by ordinal through its .def on Windows).
function(tarv_guest_module target)
  cmake_parse_arguments(G "" "" "SOURCES;LIBS" ${ARGN})
  tarv_birqgp_library(${target} SOURCES ${G_SOURCES} LIBS ${G_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/modules/common/include)
endfunction()
