add_executable(dbase_tests dbf_test.cc)
target_link_libraries(dbase_tests PRIVATE dbase test_support)
gtest_discover_tests(dbase_tests)
