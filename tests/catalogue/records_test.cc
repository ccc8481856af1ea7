// tests/catalogue/records_test.cc
