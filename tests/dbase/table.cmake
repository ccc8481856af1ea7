# The data files, memo files and C interface of the engine (the `dbase`
# target). The interop and consumer tests run DBD::XBase, dbfread and cmake.
add_executable(dbase_tests dbf_test.cc values_test.cc interop_test.cc consumer_test.cc index_test.cc)
target_link_libraries(dbase_tests PRIVATE dbase test_support)
target_compile_definitions(dbase_tests PRIVATE
  ZEMTA_CONSUMER_DIR="${ZEMTA_ROOT}/tests/consumer"
  ZEMTA_CMAKE_COMMAND="${CMAKE_COMMAND}")
gtest_discover_tests(dbase_tests)
