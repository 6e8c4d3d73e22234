# norba_sources_in(OUT <dir>...): every source and header file directly in the folders.
function(norba_sources_in out)
  set(sources)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# norba_library(NAME DIRS <dir>... [DEPS ...]): a static library of every source file in the folders
# (not their subfolders), so that adding a component needs no build-file change.
function(norba_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  norba_sources_in(sources ${ARG_DIRS})
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # Nothing written there yet: the name still links what it would depend on.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE norba_options ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC norba_options ${ARG_DEPS})
endfunction()

# norba_tests(NAME DIRS <dir>... [DEPS ...]): one test program of every test file in the folders,
# each GoogleTest case registered with CTest.
function(norba_tests name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  norba_sources_in(sources ${ARG_DIRS})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE norba_testmain ${ARG_DEPS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
  norba_real_stack_tests(${name} ${sources})
endfunction()

# norba_real_stack_tests(NAME <source>...): CTest properties for the program's tests that run against
# a real demo stack (tests/testmain/LHDemoStack.h), and the steps that remove its shared stacks.
function(norba_real_stack_tests name)
  set(NAME ${name})
  set(SOURCES "${ARGN}")
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${name}_real_stack.cmake.in)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_real_stack.cmake)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/NorbaRealStackTests.cmake.in ${template} @ONLY)
  # The program's path, which the clean-up steps run, is known once the build files are generated.
  file(GENERATE OUTPUT ${script} INPUT ${template})
  # After the include file of gtest_discover_tests, which sets ${name}_TESTS.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
