# The file switch (dbase/util/switch.h) and the batches built on it: the tests and
# the probes they kill with strace's fault injection at chosen system calls.
add_executable(switch_probe switch_probe.cc)
target_link_libraries(switch_probe PRIVATE dbase_util zemta_options)
add_executable(table_probe table_probe.cc)
target_link_libraries(table_probe PRIVATE dbase zemta_options)
add_executable(switch_tests switch_test.cc batch_test.cc create_test.cc index_header_test.cc order_test.cc)
target_link_libraries(switch_tests PRIVATE dbase test_support)
target_compile_definitions(switch_tests PRIVATE
  ZEMTA_SWITCH_PROBE="$<TARGET_FILE:switch_probe>"
  ZEMTA_TABLE_PROBE="$<TARGET_FILE:table_probe>")
add_dependencies(switch_tests switch_probe table_probe)
gtest_discover_tests(switch_tests)
