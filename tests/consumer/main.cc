// tests/consumer/main.cc: creates DIR/PARTS.DBF (with PARTS.DBT) holding one
// column of each dBASE type and two records, through dbase/d4.h alone.
// Usage: consumer DIR. Exit status 0 when every call succeeded.
#include <cstdio>
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DIR\n");
    return 2;
  }
  C4CODE code;
  d4init(&code);
  const F4FIELD_INFO fields[] = {{"PART", 'C', 8, 0}, {"COUNT", 'N', 6, 0}, {"WEIGHT", 'F', 8, 3},
                                 {"ADDED", 'D', 8, 0}, {"STOCKED", 'L', 1, 0},
                                 {"REMARK", 'M', 10, 0}, {nullptr, 0, 0, 0}};
  std::string path = std::string(argv[1]) + "/parts";
  D4DATA* parts = d4create(&code, path.c_str(), fields, nullptr);
  if (parts == nullptr) return 1;

  f4assign(d4field(parts, "PART"), "BOLT-M8");
  f4assign_long(d4field(parts, "COUNT"), 1500);
  f4assign(d4field(parts, "WEIGHT"), "0.0125");
  f4assign(d4field(parts, "ADDED"), "20261220");
  f4assign(d4field(parts, "STOCKED"), "T");
  f4assign(d4field(parts, "REMARK"), "zinc plated");
  if (d4append(parts) < 0) return 1;

  f4assign(d4field(parts, "PART"), "NUT-M8");
  f4assign_int(d4field(parts, "COUNT"), -3);
  f4assign(d4field(parts, "STOCKED"), "F");
  if (d4append(parts) < 0) return 1;

  return d4close_all(&code) == 0 ? 0 : 1;
}
