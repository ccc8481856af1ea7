# The byte-range locks (dbase/util/lock.h), between opens of one process,
# child processes and another program's classic POSIX locks.
add_executable(lock_tests lock_test.cc)
target_link_libraries(lock_tests PRIVATE dbase_util test_support)
gtest_discover_tests(lock_tests)

# Reads beside other processes' changes (dbase/table/read_view.h).
add_executable(readers_tests readers_test.cc)
target_link_libraries(readers_tests PRIVATE dbase test_support)
gtest_discover_tests(readers_tests)
