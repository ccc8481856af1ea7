// zdbf/diag.cc: the diagnostic writer, through the console's error lines
// (standard output flushed first; a pending break is honoured first).
#include "zdbf/diag.h"

#include "console/console.h"
#include "dbase/d4.h"

namespace zdbf {

void diagnose(const std::string& message) { err_line("zdbf: %s\n", message.c_str()); }

void diagnose_failed(const std::string& table, int rc, const std::string& unchanged) {
  if (rc == D4_BUSY)
    diagnose(table + " is in use by another program; nothing changed");
  else if (rc == D4_FAULT)
    diagnose(table + " holds records past its header's count, which this would drop; 'zdbf recount " + table +
             "' takes them in; nothing changed");
  else if (rc == D4_UNFINISHED)  // recorded, but not all of the new files are in place
    diagnose("the change of " + table + " is recorded but not yet in place; the next command on " + table +
             " finishes it");
  else
    diagnose(unchanged + ": " + table + " is as it was");
}

bool diagnose_open_failed(const std::string& table, int open_result) {
  if (open_result == D4_BUSY) {
    diagnose_failed(table, D4_BUSY);
    return true;
  }
  if (open_result != D4_UNFINISHED) return false;
  diagnose(table + ": the open had to repair the table (the line above says why), and writing the repair "
           "failed; nothing changed: " + table + " is as it was, and the next command on it tries the repair again");
  return true;
}

}  // namespace zdbf
