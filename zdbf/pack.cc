// zdbf/pack.cc: zdbf pack TABLE, the deleted records removed for good, the
// others renumbered and every tag rebuilt; all or nothing, so an interrupt
// leaves the table as it was.
#include <cstdio>
#include <string>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/table.h"

namespace zdbf {

int run_pack(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("pack: unexpected argument '" + args[0] + "'");
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  catch_interrupts();
  Progress progress("pack");
  code4progress(table->code(), Progress::callback, &progress);
  // The table held from the count to the pack: a change of another program
  // between the two would make the count of what the pack removed untrue.
  if (const int rc = d4lock(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  const long before = d4reccount(d);
  if (before < 0) {
    d4unlock(d);
    diagnose_failed(name, D4_ERROR);
    return kFailure;
  }
  const int rc = d4pack(d);
  d4unlock(d);
  if (rc == D4_INTERRUPTED) {
    diagnose("interrupted: " + name + " is as it was");
    return interrupted_status();
  }
  if (rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  progress.finish();
  const long after = d4reccount(d);
  const long removed = before - after;
  std::printf("%ld deleted %s removed, %ld %s\n", removed, removed == 1 ? "record" : "records",
              after, after == 1 ? "remains" : "remain");
  return std::fflush(stdout) == 0 && table->close() ? kSuccess : kFailure;
}

}  // namespace zdbf
