// sql/copy.cc: what every copy shares: the walk over the records.
#include "sql/copy.h"

namespace sql {

bool each_record(D4DATA* data, bool deleted, const std::function<bool()>& each, std::string* error) {
  d4tag_select(data, nullptr);
  int rc = d4top(data);
  for (; rc == 0; rc = d4skip(data, 1)) {
    if (!deleted && d4deleted(data)) continue;
    if (!each()) return true;
  }
  if (rc == D4_EOF) return true;
  *error = "the table could not be read";
  return false;
}

}  // namespace sql
