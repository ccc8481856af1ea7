// tests/install/consumer/main.cc: uses an installed engine through
// dbase/d4.h alone. Creates DIR/STOCK.DBF with a production index, appends
// three records, opens it again and finds one by its tag.
// Usage: installed_consumer DIR. Prints the record found; exit status 0 when
// every call succeeded.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbase/d4.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installed_consumer DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/stock";
  const F4FIELD_INFO fields[] = {{"ITEM", 'C', 8, 0}, {"QTY", 'N', 5, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"ITEM", "ITEM", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  C4CODE code;
  d4init(&code);
  D4DATA* t = d4create(&code, path.c_str(), fields, tags);
  if (t == nullptr) return 1;
  const char* items[] = {"PEAR", "APPLE", "QUINCE"};
  for (int i = 0; i < 3; ++i) {
    f4assign(d4field(t, "ITEM"), items[i]);
    f4assign_int(d4field(t, "QTY"), 10 * (i + 1));
    if (d4append(t) != 0) return 1;
  }
  if (d4close_all(&code) != 0) return 1;

  t = d4open(&code, path.c_str());
  if (t == nullptr) return 1;
  d4tag_select(t, d4tag(t, "ITEM"));
  if (d4seek(t, "APPLE") != 0) return 1;
  std::printf("%s%s\n", f4str(d4field(t, "ITEM")), f4str(d4field(t, "QTY")));
  return d4close_all(&code) == 0 ? 0 : 1;
}
