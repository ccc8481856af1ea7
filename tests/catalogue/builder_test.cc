// tests/catalogue/builder_test.cc
