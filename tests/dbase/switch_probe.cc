// tests/dbase/switch_probe.cc: a process for the switch tests to kill. It
// switches DIR/T.DBF (old kept as T.DBK), DIR/T.MDX (old removed) and the new
// DIR/T.DBT in from their staged copies, which the test has written, and
// exits 0 when the switch succeeded, 1 with the message when it failed.
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/util/switch.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  std::vector<dbase::Replacement> items;
  items.push_back({dir + "/T.DBF", dbase::staged_path(dir + "/T.DBF"), dir + "/T.DBK"});
  items.push_back({dir + "/T.MDX", dbase::staged_path(dir + "/T.MDX"), ""});
  items.push_back({dir + "/T.DBT", dbase::staged_path(dir + "/T.DBT"), ""});
  dbase::Status st = dbase::commit_switch(dbase::intent_path(dir + "/T"), items);
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.message().c_str());
    return 1;
  }
  return 0;
}
