// zdbf/copy.cc: zdbf copy TABLE... --sqlite FILE | --postgresql CONNINFO
// [--replace | --append] [--deleted] [--schema-only]: the tables copied
// into an SQL database (sql/copy.h), each in one transaction of its own, or
// with --schema-only the SQL that would create them printed. A directory in
// place of the tables copies every table the zemta catalogue there
// describes. Each table copied says so on a line of its own, with the tags
// that have no SQL form and were left out, and a production index that is
// missing (the records are copied without indexes).
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/path.h"
#include "sql/copy.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

struct CopyCommand {
  std::vector<std::string> tables;
  std::string sqlite, postgresql;
  bool schema_only = false;
  sql::CopyOptions copy;
};

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(dos::host_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void quiet(void*, const char*) {}

// The tables the catalogue in `dir` describes, in the order of __DFILE's
// live records; false after a diagnostic.
bool catalogue_tables(const std::string& dir, std::vector<std::string>* tables) {
  C4CODE code{};
  d4init(&code);
  code.auto_open = 0;
  code.open_error = 0;
  code4report_sink(&code, quiet, nullptr);
  D4DATA* files = d4open(&code, (dir + "/__DFILE").c_str());
  if (files == nullptr) {
    diagnose(dir + ": no zemta catalogue (__DFILE) to name its tables");
    return false;
  }
  F4FIELD* name = d4field(files, "DNAME");
  int rc = name == nullptr ? D4_ERROR : d4top(files);
  for (; rc == 0; rc = d4skip(files, 1)) {
    if (d4deleted(files)) continue;
    std::string n = f4str(name);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n.empty()) continue;
    bool seen = false;
    for (const std::string& t : *tables) seen = seen || t == dir + "/" + n;
    if (!seen) tables->push_back(dir + "/" + n);
  }
  d4close_all(&code);
  if (rc != D4_EOF) {
    diagnose(dir + "/__DFILE: the catalogue cannot be read");
    return false;
  }
  return true;
}

void print_schema(const sql::Schema& s) {
  std::printf("%s;\n", s.create.c_str());
  for (const sql::IndexPlan& i : s.indexes) std::printf("%s;\n", i.create.c_str());
  for (const sql::SkippedTag& t : s.skipped) std::printf("-- tag %s has no index: %s\n", t.tag.c_str(), t.why.c_str());
}

}  // namespace

int run_copy(const std::string& first, const Args& args) {
  CopyCommand cmd;
  cmd.tables.push_back(first);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sqlite" || a == "--postgresql") {
      if (i + 1 == args.size())
        return bad_command_line("copy: " + a + (a == "--sqlite" ? " needs a file" : " needs a connection string"));
      if (!cmd.sqlite.empty() || !cmd.postgresql.empty()) return bad_command_line("copy: one target at a time");
      (a == "--sqlite" ? cmd.sqlite : cmd.postgresql) = args[++i];
      if (args[i].empty()) return bad_command_line("copy: " + a + " needs a value that is not empty");
    } else if (a == "--schema-only") {
      cmd.schema_only = true;
    } else if (a == "--replace") {
      cmd.copy.replace = true;
    } else if (a == "--append") {
      cmd.copy.append = true;
    } else if (a == "--deleted") {
      cmd.copy.deleted = true;
    } else if (a.starts_with("--")) {
      return bad_command_line("copy: unexpected argument '" + a + "'");
    } else {
      cmd.tables.push_back(a);
    }
  }
  if (cmd.copy.replace && cmd.copy.append) return bad_command_line("copy: --replace or --append, not both");
  if (cmd.sqlite.empty() && cmd.postgresql.empty() && !cmd.schema_only)
    return bad_command_line("copy: --sqlite FILE or --postgresql CONNINFO names the target");
  if (cmd.tables.size() == 1 && is_directory(first)) {
    cmd.tables.clear();
    if (!catalogue_tables(first, &cmd.tables)) return kFailure;
    if (cmd.tables.empty()) {
      diagnose(first + ": the catalogue describes no table");
      return kFailure;
    }
  }
  const sql::Dialect dialect = cmd.postgresql.empty() ? sql::Dialect::SQLite : sql::Dialect::PostgreSQL;

  std::unique_ptr<sql::Target> target;
  if (!cmd.schema_only) {
    std::string error;
    target = cmd.sqlite.empty() ? sql::open_postgresql(cmd.postgresql, &error) : sql::open_sqlite(cmd.sqlite, &error);
    if (!target) {
      diagnose((cmd.sqlite.empty() ? std::string("PostgreSQL") : cmd.sqlite) + ": " + error);
      return kFailure;
    }
    catch_interrupts();
  }

  for (const std::string& name : cmd.tables) {
    // A copy only reads: a table whose production index is missing copies
    // its records and says it has no index to carry. A damaged index is
    // refused, as elsewhere: its tags are there to be rebuilt.
    std::unique_ptr<Table> table = Table::open(name, Table::Index::Optional);
    if (!table) return kFailure;
    std::string no_index;
    if (!table->has_index()) {
      if (table->index_problem() != "missing") {
        diagnose(name + ": production index " + table->index_file() + " is " + table->index_problem() +
                 table->index_advice());
        return kFailure;
      }
      no_index = "production index " + table->index_file() + " is missing: no index to carry";
    }
    const dbase::TextCodec* text = table->text();
    if (text == nullptr) return kFailure;
    const std::string sql_name = sql::table_name_of(dos::host_path(table->base()));
    if (cmd.schema_only) {
      print_schema(sql::schema_of(table->data(), sql_name, dialect, cmd.copy.deleted));
      if (!no_index.empty()) std::printf("-- %s\n", no_index.c_str());
      if (!table->close()) return kFailure;
      continue;
    }
    sql::CopyReport report;
    std::string error;
    bool ok;
    {
      Progress progress("copy " + sql_name);
      ok = target->copy({sql_name, table->data(), text}, cmd.copy,
                        [&](long done, long total) {
                          progress.update(done, total);
                          return !interrupted();
                        },
                        &report, &error);
    }
    if (!ok) {
      if (interrupted()) {
        diagnose("interrupted: " + sql_name + " not copied");
        return interrupted_status();
      }
      diagnose(name + ": " + error + "; " + sql_name + " not copied");
      return kFailure;
    }
    std::printf("%s: %ld %s %s", sql_name.c_str(), report.records, report.records == 1 ? "record" : "records",
                report.appended ? "appended" : "copied");
    if (!report.appended) std::printf(", %d %s", report.indexes, report.indexes == 1 ? "index" : "indexes");
    std::printf("\n");
    if (!report.appended) {
      for (const sql::SkippedTag& t : report.skipped)
        std::printf("%s: tag %s has no index: %s\n", sql_name.c_str(), t.tag.c_str(), t.why.c_str());
      if (!no_index.empty()) std::printf("%s: %s\n", sql_name.c_str(), no_index.c_str());
    }
    if (!table->close()) return kFailure;
  }
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
