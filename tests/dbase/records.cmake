# Moving through tables, typed values, changes with every tag following,
# and the whole-table work (pack, reindex, check).
add_executable(dbase_records_tests navigate_test.cc change_test.cc rebuild_test.cc model_test.cc)
target_link_libraries(dbase_records_tests PRIVATE dbase test_support)
gtest_discover_tests(dbase_records_tests)
