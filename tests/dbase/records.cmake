# Moving through tables, typed values, changes with every tag following,
# and the whole-table work (pack, reindex, check).
add_executable(dbase_records_tests navigate_test.cc read_ahead_test.cc memo_read_test.cc memo3_test.cc change_test.cc rebuild_test.cc model_test.cc
  keyset_test.cc rules_test.cc threads_test.cc)
target_link_libraries(dbase_records_tests PRIVATE dbase test_support)
gtest_discover_tests(dbase_records_tests)

# Pack and reindex killed at chosen system calls: the probe they kill.
add_executable(rebuild_probe rebuild_probe.cc)
target_link_libraries(rebuild_probe PRIVATE dbase zemta_options)
add_executable(rebuild_kill_tests rebuild_kill_test.cc)
target_link_libraries(rebuild_kill_tests PRIVATE dbase test_support)
target_compile_definitions(rebuild_kill_tests PRIVATE ZEMTA_REBUILD_PROBE="$<TARGET_FILE:rebuild_probe>")
add_dependencies(rebuild_kill_tests rebuild_probe)
gtest_discover_tests(rebuild_kill_tests)
