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

# qv_test(NAME SOURCES ... [DEPS ...] [LOCK resource]): one GoogleTest program per test folder;
# every test becomes a ctest entry, found when ctest runs so the build stays quick. Tests
# that share a machine-wide resource name it in LOCK, so ctest never runs them together.
function(qv_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QV_BIN_DIR="${QV_BIN_DIR}" QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_MODELS_DIR="${QV_MODELS_DIR}")
  set(properties ENVIRONMENT "QV_BIN_DIR=${QV_BIN_DIR}")
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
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
