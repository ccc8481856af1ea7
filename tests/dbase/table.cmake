# The data files, memo files and C interface of the engine (the `dbase`
# target). The interop and consumer tests run DBD::XBase, dbfread and cmake.
# The C boundary's probe: a C99 program on d4.h alone, run short of memory.
enable_language(C)
add_executable(boundary_probe boundary_probe.c)
set_target_properties(boundary_probe PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(boundary_probe PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(boundary_probe PRIVATE dbase)

add_executable(dbase_tests dbf_test.cc values_test.cc interop_test.cc consumer_test.cc index_test.cc
  code_page_test.cc
  boundary_test.cc)
target_link_libraries(dbase_tests PRIVATE dbase test_support)
target_compile_definitions(dbase_tests PRIVATE
  ZEMTA_CONSUMER_DIR="${ZEMTA_ROOT}/tests/consumer"
  ZEMTA_CMAKE_COMMAND="${CMAKE_COMMAND}"
  ZEMTA_BOUNDARY_PROBE="$<TARGET_FILE:boundary_probe>")
add_dependencies(dbase_tests boundary_probe)
gtest_discover_tests(dbase_tests)
