# The file switch (dbase/switch.h): the tests and the probe they kill with
# strace's fault injection at every write, flush, rename and unlink.
add_executable(switch_probe switch_probe.cc)
target_link_libraries(switch_probe PRIVATE dbase_file zemta_options)
add_executable(switch_tests switch_test.cc)
target_link_libraries(switch_tests PRIVATE dbase_file test_support)
target_compile_definitions(switch_tests PRIVATE ZEMTA_SWITCH_PROBE="$<TARGET_FILE:switch_probe>")
add_dependencies(switch_tests switch_probe)
gtest_discover_tests(switch_tests)
