// tests/zdbf/company_probe.cc: a program on d4.h among the zdbf commands of
// the company tests. `company_probe TABLE ID batch|plain` appends the
// records IDx1 and IDx2 (CUST_ID, NAME): in one batch, or as two plain
// appends written by the close. It waits up to 20 s for the table, as the
// commands beside it do. Exit 0 when every call succeeded, 1 otherwise.
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string id = argv[2], mode = argv[3];
  C4CODE code;
  d4init(&code);
  code.lock_wait = 20000;
  D4DATA* t = d4open(&code, argv[1]);
  if (t == nullptr) return 1;
  const bool batch = mode == "batch";
  bool ok = !batch || d4begin(t) == 0;
  for (const char* n : {"x1", "x2"}) {
    if (!ok) break;
    ok = f4assign_value(d4field(t, "CUST_ID"), (id + n).c_str()) == 0 &&
         f4assign_value(d4field(t, "NAME"), "probe") == 0 && d4append(t) == 0;
  }
  if (batch) ok = ok ? d4commit(t) == 0 : (d4rollback(t), false);
  return d4close(t) == 0 && ok ? 0 : 1;
}
