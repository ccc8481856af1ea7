// zdbf/mark.cc: zdbf delete TABLE RECNO... and zdbf recall TABLE RECNO...,
// the deletion mark put on or taken off records, all of them as one batch:
// a record number the table lacks, or a recalled record whose key a unique
// tag now holds for another record, changes nothing.
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

int mark(const char* command, const std::string& name, const Args& args, bool deleting) {
  if (args.empty()) return bad_command_line(std::string(command) + ": no record number");
  std::vector<long> recnos;
  for (const std::string& a : args) {
    const long n = parse_recno(a);
    if (n == 0) return bad_command_line(std::string(command) + ": not a record number: " + a);
    recnos.push_back(n);
  }
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  auto where = [&](long n) { return name + " record " + std::to_string(n); };
  for (long n : recnos)
    if (n > d4reccount(d)) {
      diagnose(where(n) + ": no such record (the table holds " + std::to_string(d4reccount(d)) + ")");
      return kFailure;
    }
  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  long changed = 0;  // the record whose change the next move writes back
  for (long n : recnos) {
    const int rc = d4go(d, n);
    if (rc == D4_UNIQUE) {
      diagnose(where(changed) + ": " + unique_refusal(d, unique_keys(d), table->text()));
      d4rollback(d);
      return kFailure;
    }
    if (rc != 0 || (deleting ? d4delete(d) : d4recall(d)) != 0) {
      d4rollback(d);
      diagnose_failed(name, rc != 0 ? rc : D4_ERROR);
      return kFailure;
    }
    changed = n;
  }
  if (const int rc = d4flush(d); rc != 0) {
    if (rc == D4_UNIQUE)
      diagnose(where(changed) + ": " + unique_refusal(d, unique_keys(d), table->text()));
    else
      diagnose_failed(name, rc);
    d4rollback(d);
    return kFailure;
  }
  if (const int rc = d4commit(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  return table->close() ? kSuccess : kFailure;
}

}  // namespace

int run_delete(const std::string& name, const Args& args) { return mark("delete", name, args, true); }
int run_recall(const std::string& name, const Args& args) { return mark("recall", name, args, false); }

}  // namespace zdbf
