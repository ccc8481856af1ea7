// zdbf/check.cc: zdbf check TABLE, the engine's check of the header against
// the file's size, of every memo reference and of every tag against the
// records. Prints OK, or one line per fault on standard output. A production
// index that cannot be opened is a fault of its own; the data file is still
// checked.
#include <cstdio>
#include <string>

#include "zdbf/commands.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

void print_fault(void*, const char* line) { std::printf("%s\n", line); }

}  // namespace

int run_check(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("check: unexpected argument '" + args[0] + "'");
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Optional);
  if (!table) return kFailure;
  bool faults = false;
  if (!table->has_index()) {
    std::printf("%s: production index %s\n", table->index_file().c_str(),
                table->index_problem().c_str());
    faults = true;
  }
  const int rc = d4check_each(table->data(), print_fault, nullptr);
  if (rc == D4_ERROR) return kFailure;  // reported by the engine
  if (rc == D4_FAULT) faults = true;
  if (!faults) std::printf("OK\n");
  if (std::fflush(stdout) != 0 || !table->close()) return kFailure;
  return faults ? kFailure : kSuccess;
}

}  // namespace zdbf
