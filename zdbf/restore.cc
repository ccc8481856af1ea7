// zdbf/restore.cc: zdbf restore TABLE, the backup a restructure left
// (TABLE.DBK, its memo file TABLE.TBK) put back as the table: its data file
// and memo file as the backup holds them, and an index of the table's
// present tags rebuilt from the backup's records (a tag whose columns the
// backup lacks is left out, and named). All or nothing; the backup stays.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dbase/internal.h"
#include "dos/ascii.h"
#include "dos/path.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

// The table a name stands for: without ".DBF" or ".DBK", in any case.
std::string table_of(const std::string& name) {
  if (name.size() > 4) {
    const std::string_view ext = std::string_view(name).substr(name.size() - 4);
    if (dos::ascii_iequal(ext, ".DBF") || dos::ascii_iequal(ext, ".DBK")) return name.substr(0, name.size() - 4);
  }
  return name;
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

int run_restore(const std::string& name, const Args& args) {
  if (!args.empty()) return bad_command_line("restore: unexpected argument '" + args[0] + "'");
  const std::string base = table_of(name);
  if (!dos::find_existing(base + ".DBK")) {
    diagnose(name + ": no backup " + file_name(dos::host_path(base + ".DBK")) + " to restore");
    return kFailure;
  }
  // Opened first as every command opens it, to learn whether its index can
  // be read: its tags are the ones the restored index gets.
  std::unique_ptr<Table> table = Table::open(base, Table::Index::Optional);
  if (!table) return kFailure;
  const bool index = table->has_index();
  if (!table->close()) return kFailure;
  table->code()->auto_open = index ? 1 : 0;
  dbase::RestoreResult result;
  const int rc = dbase::restore_backup(table->code(), base, &result);
  if (rc != 0) {
    diagnose_failed(base, rc);
    return kFailure;
  }
  std::string tags;
  for (const std::string& t : result.tags) tags += (tags.empty() ? "" : ", ") + t;
  std::printf("%s restored from %s: %ld %s; %s\n", base.c_str(), file_name(result.backup).c_str(),
              result.records, result.records == 1 ? "record" : "records",
              tags.empty() ? "no tags" : ("tags rebuilt: " + tags).c_str());
  for (const std::string& why : result.left_out) std::printf("  left out: %s\n", why.c_str());
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
