# qv_module(NAME SOURCES ... [DEPS ...] [PKG ...] [PUBLIC_HEADERS ...])
# One static library per module folder. DEPS are other qv_ targets or libraries; PKG names
# pkg-config modules the library uses. Other modules include only the header named after
# the folder and those named in PUBLIC_HEADERS (tools/check_layers.py checks it).
function(qv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PKG;PUBLIC_HEADERS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(M_DEPS)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  endif()
  foreach(pkg ${M_PKG})
    string(MAKE_C_IDENTIFIER "QVPKG_${pkg}" var)
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(${name} PUBLIC PkgConfig::${var})
  endforeach()
endfunction()

# qv_test(NAME SOURCES ... [DEPS ...] [PROCESSORS n] [LOCK resource]): one GoogleTest program
# per test folder; every test becomes a ctest entry, found when ctest runs so the build stays
# quick, and each runs in a process of its own with a home of its own (tests/support/test_main.cpp).
# Tests run side by side (ctest -j): PROCESSORS is how many cores one test keeps busy, so ctest
# never starts more than the cores carry. A test program whose sources start the real program
# (qvtest::ProgramRun) gets the label "program_runs" and costs QV_PROGRAM_RUN_PROCESSORS unless
# it says otherwise: those runs draw in real time with the models on several threads, about 1.6
# cores a run on average, a little over 2 for the desktop ones. The
# sanitized stage of CI leaves them out (ctest -LE program_runs). LOCK names a machine-wide
# resource that two tests truly share, so ctest never runs them together; the old lock of the
# heavy runs, quillvane_heavy_runs, shared nothing but the cores and now stands for their cost.
set(QV_PROGRAM_RUN_PROCESSORS 2)
set(QV_PROGRAM_RUN_COST 20)
# The debug information of the modules is most of what a test program's link reads and writes
# (a 200 MB program links in 5 processor seconds, without it in under one); a test's failure
# names its file and line without it. The sanitized build keeps it for its reports.
option(QV_TEST_DEBUG_INFO "Keep the debug information in the test programs" OFF)
function(qv_test name)
  cmake_parse_arguments(T "" "LOCK;PROCESSORS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} qv_build_paths qv_test_main GTest::gtest GTest::gmock)
  if(NOT QV_TEST_DEBUG_INFO AND NOT QV_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
  set(properties ENVIRONMENT "QV_BIN_DIR=${QV_BIN_DIR}")
  set(processors ${T_PROCESSORS})
  if(T_LOCK STREQUAL "quillvane_heavy_runs")
    if(NOT processors)
      set(processors ${QV_PROGRAM_RUN_PROCESSORS})
    endif()
  elseif(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  foreach(source ${T_SOURCES})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    file(STRINGS ${source} starts REGEX "ProgramRun" LIMIT_COUNT 1)
    if(starts)
      list(APPEND properties LABELS program_runs)
      if(NOT processors)
        set(processors ${QV_PROGRAM_RUN_PROCESSORS})
      endif()
      break()
    endif()
  endforeach()
  if(processors)
    # ctest starts the costliest first and fills the cores it has left with smaller tests; a
    # build folder without measured times (a fresh clone, CI) would otherwise start the long
    # runs last, one after another at the end. Measured times order the other tests.
    list(APPEND properties PROCESSORS ${processors} COST ${QV_PROGRAM_RUN_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, so a new module
# needs no edit of a shared file.
function(qv_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qv_fuzz(NAME SOURCES ... [DEPS ...] [SEEDS dir] [SEED_MAKER target]): one libFuzzer target
# (its sources define LLVMFuzzerTestOneInput), built only in the fuzz build (QV_FUZZ, clang).
# SEEDS is the folder of its first inputs: kept small in the tree, or written at build time
# by SEED_MAKER, a program of the fuzz build that is run with the folder as its argument.
# Every target is listed in fuzz/targets.txt of the build folder ("name seeds" a line), which
# `./qv fuzz` reads.
function(qv_fuzz name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;SEED_MAKER" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${F_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  if(F_SEED_MAKER)
    # The seeds are made again whenever their maker changes; a stamp beside the folder marks them.
    set(maker ${F_SEED_MAKER})
    set(maker_depends ${F_SEED_MAKER})
    if(TARGET ${F_SEED_MAKER})
      set(maker $<TARGET_FILE:${F_SEED_MAKER}>)
    endif()
    add_custom_command(OUTPUT ${F_SEEDS}.made
      COMMAND ${CMAKE_COMMAND} -E make_directory ${F_SEEDS}
      COMMAND ${CMAKE_COMMAND} -E env LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitize/lsan.supp:print_suppressions=0
              ${maker} ${F_SEEDS}
      COMMAND ${CMAKE_COMMAND} -E touch ${F_SEEDS}.made
      DEPENDS ${maker_depends} VERBATIM)
    add_custom_target(${target}_seeds DEPENDS ${F_SEEDS}.made)
    add_dependencies(${target} ${target}_seeds)
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_FUZZ_LINES "${name} ${F_SEEDS}")
  set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS ${target})
endfunction()

# Writes fuzz/targets.txt and the target fuzz_all that builds every fuzz target; called once
# after every folder has been added.
function(qv_fuzz_finish)
  if(NOT QV_FUZZ)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY QV_FUZZ_LINES)
  get_property(targets GLOBAL PROPERTY QV_FUZZ_TARGETS)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${text}\n")
  add_custom_target(fuzz_all DEPENDS ${targets})
endfunction()
