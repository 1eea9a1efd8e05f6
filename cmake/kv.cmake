# kv_library(<name> [DEPS <targets...>] [EXCLUDE <file names...>])
#
# Builds the static library <name> from every *.cpp of the calling folder except the unit
# tests (*_test.cpp), the program entry points (*_main.cpp) and the files named in EXCLUDE,
# and one test executable <name>_tests from the *_test.cpp files, registered with CTest.
function(kv_library name)
  cmake_parse_arguments(KV "" "" "DEPS;EXCLUDE;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB mains CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_main.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(mains)
    list(REMOVE_ITEM sources ${mains})
  endif()
  foreach(ex ${KV_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose units are still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KV_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KV_DEPS} Threads::Threads)
  if(tests)
    kv_test_program(${name}_tests SOURCES ${tests} LIBS ${name} ${KV_TEST_DEPS}
                    PROPERTIES LABELS unit)
  endif()
endfunction()

# kv_program(<name> <main file> <libraries...>): a program in build/bin under its own name.
# A main file that is missing stops the configuration: a program is never silently left out.
function(kv_program name main)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${main})
    message(FATAL_ERROR "${name}: its main file ${CMAKE_CURRENT_SOURCE_DIR}/${main} is missing")
  endif()
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# kv_test_program(<name> SOURCES <files...> [LIBS <targets...>] [DEFINES <definitions...>]
#                 [DEPENDS <targets...>] [NO_DISCOVER] [PROPERTIES <test properties...>])
#
# A GoogleTest program in build/tests, linked with LIBS and GoogleTest/GoogleMock (with their
# main), built after DEPENDS, and registered with CTest test by test (unless NO_DISCOVER, for a
# program that its own add_test runs, e.g. under Xvfb), each test with PROPERTIES.
function(kv_test_program name)
  cmake_parse_arguments(KV "NO_DISCOVER" "" "SOURCES;LIBS;DEFINES;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${name} ${KV_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${KV_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(KV_DEFINES)
    target_compile_definitions(${name} PRIVATE ${KV_DEFINES})
  endif()
  if(KV_DEPENDS)
    add_dependencies(${name} ${KV_DEPENDS})
  endif()
  if(NOT KV_NO_DISCOVER)
    # Test names without their parameter values: a value printed as bytes made names of some
    # 360 characters, and ctest pads every line of its report to the longest name.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${KV_PROPERTIES})
  endif()
endfunction()
