# norba_library(NAME DIR <dir> [DEPS ...]): a static library of every source file in <dir>
# (not its subfolders), so that adding a component needs no build-file change.
function(norba_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC norba_options ${ARG_DEPS})
endfunction()

# norba_tests(NAME DIR <dir> [DEPS ...]): one test program of every test file in <dir>,
# each GoogleTest case registered with CTest.
function(norba_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE norba_testmain ${ARG_DEPS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
