// tests/dbase/batch_probe.cc: a process for the batch tests to kill. It opens
// the table DIR/T, begins a batch, appends the records "NEW1".."NEWn" (each
// with a memo), commits and closes; exit 0 when every call succeeded.
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4open(&code, (std::string(argv[1]) + "/T").c_str());
  if (t == nullptr || d4begin(t) != 0) return 1;
  int n = std::stoi(argv[2]);
  for (int i = 1; i <= n; ++i) {
    std::string name = "NEW" + std::to_string(i);
    f4assign(d4field(t, "NAME"), name.c_str());
    f4assign_long(d4field(t, "QTY"), i);
    f4assign(d4field(t, "NOTE"), ("memo of " + name).c_str());
    if (d4append(t) != 0) return 1;
  }
  if (d4commit(t) != 0) return 1;
  return d4close_all(&code) == 0 ? 0 : 1;
}
