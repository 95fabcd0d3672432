# velmora_add_test(<name> SOURCES <files...> LIBS <targets...> [QT] [ENV <VAR=value...>]
#                  [RESOURCE_LOCK <name>])
#
# One GoogleTest executable per unit; every test case is registered with ctest.
# QT: the executable gets a QApplication on the offscreen platform (its own
# main from tests/support), for the windows' tests.
# RESOURCE_LOCK: ctest runs no two tests holding the same lock at once (for
# state that is one per machine, such as Simplify3D's registry key).
# Test data: VELMORA_TEST_DATA (tests/data of the source tree) and
# VELMORA_CORPUS (the shared corpus of real profiles beside the checkout, which
# may be absent: such tests skip) are compiled in and can be overridden by the
# environment variables of the same names.

set(VELMORA_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")
get_filename_component(_velmora_corpus "${PROJECT_SOURCE_DIR}/../shared/corpus" ABSOLUTE)
set(VELMORA_CORPUS_DIR "${_velmora_corpus}" CACHE PATH "Folder of the shared corpus of real profiles")

if(VELMORA_TESTS)
  if(CMAKE_CROSSCOMPILING AND MINGW)
    # Debian ships GoogleTest as source; cross builds compile it themselves.
    if(NOT TARGET gtest)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    set(VELMORA_GTEST_LIBS gtest gmock)
  else()
    find_package(GTest REQUIRED)
    set(VELMORA_GTEST_LIBS GTest::gtest GTest::gmock)
  endif()
  include(GoogleTest)
endif()

function(velmora_add_test name)
  cmake_parse_arguments(T "QT" "RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_test_support ${VELMORA_GTEST_LIBS})
  set(env "VELMORA_TEST_NAME=${name}" ${T_ENV})
  if(T_QT)
    target_link_libraries(${name} PRIVATE velmora_test_support_qt Qt6::Test)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
    velmora_import_offscreen_platform(${name})
  else()
    target_link_libraries(${name} PRIVATE velmora_test_main)
  endif()
  set(props ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()

# A static Qt (the Windows kit) links only its default platform into a
# program; the windows' tests also need the offscreen platform.
function(velmora_import_offscreen_platform target)
  if(TARGET Qt6::QOffscreenIntegrationPlugin)
    get_target_property(type Qt6::Core TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
  endif()
endfunction()

# velmora_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; its seed corpus lies in fuzz/seeds/<name>.
function(velmora_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZERS ${name})
endfunction()
