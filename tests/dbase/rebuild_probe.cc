// tests/dbase/rebuild_probe.cc: a process for the rebuild tests to kill.
// `rebuild_probe pack DIR` opens the table DIR/T and packs it;
// `rebuild_probe reindex DIR` opens it and reindexes it. Exit 0 when every
// call succeeded.
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  std::string table = std::string(argv[2]) + "/T";
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4open(&code, table.c_str());
  if (t == nullptr) return 1;
  int r = mode == "pack" ? d4pack(t) : mode == "reindex" ? d4reindex(t) : 2;
  if (r != 0) return 1;
  return d4close_all(&code) == 0 ? 0 : 1;
}
