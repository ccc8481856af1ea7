// zdbf/recount.cc: zdbf recount TABLE, the whole records the data file holds
// past its header's count (what another program's unfinished write leaves)
// taken into the table, and the tags checked against them and rebuilt when
// they disagree. A pack refuses such a table, since it would drop them.
#include <cstdio>
#include <string>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/table.h"

namespace zdbf {

int run_recount(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("recount: unexpected argument '" + args[0] + "'");
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const long before = d4reccount(d);
  if (const int rc = d4recount(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  const long taken = d4reccount(d) - before;
  std::printf("%ld %s taken in, %ld in all\n", taken, taken == 1 ? "record" : "records", d4reccount(d));
  return std::fflush(stdout) == 0 && table->close() ? kSuccess : kFailure;
}

}  // namespace zdbf
