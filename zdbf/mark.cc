// zdbf/mark.cc: zdbf delete TABLE RECNO... | --for EXPR and zdbf recall
// TABLE RECNO... | --for EXPR, the deletion mark put on or taken off records,
// all of them as one batch: a record number the table lacks, or a recalled
// record whose key a unique tag now holds for another record, changes
// nothing. Says how many records it marked (or unmarked).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/select.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

std::string records(long n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// The batch after its changes: written, refused by a unique tag (named at
// the record the buffer is on), or failed; then committed. True when
// committed.
bool finish(D4DATA* d, const std::string& name, int rc, long changed, const dbase::TextCodec* codec) {
  auto where = [&](long n) { return name + " record " + std::to_string(n); };
  if (rc == 0) rc = d4flush(d);
  if (rc == D4_UNIQUE) {
    const std::string at = where(d4recno(d)) + ": ";
    diagnose(at + unique_refusal(d, unique_keys(d), codec));  // which moves the table
    d4rollback(d);
    return false;
  }
  if (rc != 0) {
    d4rollback(d);
    diagnose_failed(name, rc);
    return false;
  }
  if (const int done = changed == 0 ? d4rollback(d) : d4commit(d); done != 0) {
    diagnose_failed(name, done);
    return false;
  }
  return true;
}

int mark_by_condition(const char* command, const std::string& name, const Args& args, bool deleting) {
  SelectOptions select;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int took = take_select_option(command, kTakeFor, args, &i, &select, &error);
    if (took < 0) return bad_command_line(error);
    if (took == 0) return bad_command_line(std::string(command) + ": unexpected argument '" + args[i] + "'");
  }
  select.deleted = !deleting;  // a recall looks at the deleted records alone
  catch_interrupts();
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;
  std::unique_ptr<Selection> selection = Selection::prepare(name, d, select, *text);
  if (!selection) return kFailure;
  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  Progress progress(command);
  constexpr int kStopped = -1001;
  long changed = 0;
  const int rc = selection->walk(
      [&] {
        if ((d4deleted(d) != 0) == deleting) return 0;  // already as asked
        if ((deleting ? d4delete(d) : d4recall(d)) != 0) return static_cast<int>(D4_ERROR);
        ++changed;
        return interrupted() ? kStopped : 0;
      },
      &progress);
  progress.finish();
  if (rc == kStopped || interrupted()) {
    d4rollback(d);
    diagnose("interrupted: " + name + " is as it was");
    return interrupted_status();
  }
  if (!finish(d, name, rc, changed, table->text()) || !table->close()) return kFailure;
  std::printf("%s %s\n", records(changed).c_str(), deleting ? "deleted" : "recalled");
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

int mark(const char* command, const std::string& name, const Args& args, bool deleting) {
  if (args.empty()) return bad_command_line(std::string(command) + ": no record number or --for");
  if (args[0] == "--for") return mark_by_condition(command, name, args, deleting);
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
  const long count = d4reccount(d);
  if (count < 0) {
    diagnose_failed(name, D4_ERROR);
    return kFailure;
  }
  for (long n : recnos)
    if (n > count) {
      diagnose(where(n) + ": no such record (the table holds " + std::to_string(count) + ")");
      return kFailure;
    }
  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc);
    return kFailure;
  }
  long changed = 0, already = 0;
  // Sized by the numbers named: the batch may stand on a table another
  // program changed since the count above.
  std::vector<bool> seen(static_cast<size_t>(*std::max_element(recnos.begin(), recnos.end())) + 1);
  int rc = 0;
  for (long n : recnos) {
    if (seen[static_cast<size_t>(n)]) continue;  // named twice: one change
    seen[static_cast<size_t>(n)] = true;
    if ((rc = d4go(d, n)) != 0) break;
    if ((d4deleted(d) != 0) == deleting) {
      ++already;
      continue;
    }
    if ((deleting ? d4delete(d) : d4recall(d)) != 0) {
      rc = D4_ERROR;
      break;
    }
    ++changed;
  }
  if (!finish(d, name, rc, changed, table->text()) || !table->close()) return kFailure;
  std::string line = records(changed) + (deleting ? " deleted" : " recalled");
  if (already > 0)
    line += " (" + records(already) + (already == 1 ? " was" : " were") + (deleting ? " deleted" : " not deleted") +
            " already)";
  std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace

int run_delete(const std::string& name, const Args& args) { return mark("delete", name, args, true); }
int run_recall(const std::string& name, const Args& args) { return mark("recall", name, args, false); }

}  // namespace zdbf
