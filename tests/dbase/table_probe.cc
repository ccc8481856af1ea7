// tests/dbase/table_probe.cc: a process for the batch and create tests to
// kill. `table_probe batch DIR n` opens the table DIR/T, begins a batch,
// appends n records, commits and closes; `table_probe create DIR n` creates
// DIR/T (NAME C10 with a unique tag, QTY N5, NOTE M10), appends n records and
// closes; `table_probe append DIR n` opens DIR/T and appends n records. Records
// are "NEW1".."NEWn" (another prefix when a fourth argument gives one),
// every fiftieth from the first with a memo. Exit 0 when every call succeeded.
// A batch prints what d4commit answered ("commit N") when it got that far.
// `table_probe retry DIR n` appends as `append` does, then flushes until a
// flush succeeds (three tries), as a program that retries a failed write.
#include <cstdio>
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::string prefix = argc == 5 ? argv[4] : "NEW";
  std::string mode = argv[1];
  std::string table = std::string(argv[2]) + "/T";
  C4CODE code;
  d4init(&code);
  D4DATA* t = nullptr;
  if (mode == "batch" || mode == "append" || mode == "retry") {
    t = d4open(&code, table.c_str());
    if (t == nullptr || (mode == "batch" && d4begin(t) != 0)) return 1;
  } else {
    const F4FIELD_INFO fields[] = {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
    const T4TAG_INFO tags[] = {{"NAME", "NAME", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    t = d4create(&code, table.c_str(), fields, tags);
    if (t == nullptr) return 1;
  }
  int n = std::stoi(argv[3]);
  for (int i = 1; i <= n; ++i) {
    std::string name = prefix + std::to_string(i);
    f4assign(d4field(t, "NAME"), name.c_str());
    f4assign_long(d4field(t, "QTY"), i);
    if (i % 50 == 1) f4assign(d4field(t, "NOTE"), ("memo of " + name).c_str());
    if (d4append(t) != 0) return 1;
  }
  if (mode == "retry") {
    int flushed = d4flush(t);
    for (int tries = 1; flushed != 0 && tries < 3; ++tries) flushed = d4flush(t);
    if (flushed != 0) return 1;
  }
  if (mode == "batch") {
    const int committed = d4commit(t);
    std::printf("commit %d\n", committed);
    std::fflush(stdout);
    if (committed != 0) return 1;
  }
  return d4close_all(&code) == 0 ? 0 : 1;
}
