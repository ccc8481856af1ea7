// zdbf/cmdline.cc: the table of commands and the usage text drawn from it.
#include "zdbf/cmdline.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "zdbf/commands.h"
#include "zdbf/diag.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

struct Command {
  const char* name;
  int (*run)(const std::string& table, const Args& args);
  const char* synopsis;  // what follows the name in the usage text
  const char* purpose;
};

constexpr std::array kCommands = {
    Command{"info", run_info, "TABLE", "version, record count, fields and tags"},
    Command{"check", run_check, "TABLE", "check that the files agree: OK, or one line per fault"},
    Command{"reindex", run_reindex, "TABLE", "rebuild the production index from the records"},
    Command{"export", run_export, "TABLE [--tag NAME] [--deleted]",
            "write the records as CSV on standard output"},
    Command{"import", run_import, "TABLE FILE.csv", "append the rows of a CSV file, all or none"},
    Command{"set", run_set, "TABLE RECNO FIELD=VALUE...", "change fields of a record"},
    Command{"delete", run_delete, "TABLE RECNO...", "mark records deleted"},
    Command{"recall", run_recall, "TABLE RECNO...", "take the deletion mark off records"},
    Command{"pack", run_pack, "TABLE", "remove the deleted records for good"},
    Command{"recount", run_recount, "TABLE", "take in records the file holds past its header's count"},
    Command{"restore", run_restore, "TABLE", "put back the backup an update left (TABLE.DBK, TABLE.TBK)"},
};

std::string usage_text() {
  std::string text = "usage: zdbf COMMAND TABLE [ARGS]\n\ncommands:\n";
  for (const Command& c : kCommands) {
    std::string line = std::string("  ") + c.name + " " + c.synopsis;
    if (line.size() < 40) line.resize(40, ' ');
    else line += "\n" + std::string(40, ' ');
    text += line + c.purpose + "\n";
  }
  text +=
      "\nTABLE is a dBASE table (.DBF), named with or without its extension; a backup\n"
      "(TABLE.DBK) is read as a table of its own by info, check and export.\n"
      "--wait SECONDS (any command): how long a change waits for a table another\n"
      "program is changing (default 5) before it gives up, changing nothing.\n"
      "Exit status: 0 success, 1 failure, 2 bad command line.\n";
  return text;
}

}  // namespace

int bad_command_line(const std::string& message) {
  diagnose(message);
  err_line("Try 'zdbf --help'.\n");
  return kBadCommandLine;
}

long parse_recno(const std::string& text) {
  if (text.empty() || text.size() > 9) return 0;  // more than any table holds
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

int run_command_line(int argc, char** argv) {
  if (argc < 2) {
    err_line("%s", usage_text().c_str());
    return kBadCommandLine;
  }
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(usage_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kSuccess : kFailure;
  }
  for (const Command& c : kCommands) {
    if (first != c.name) continue;
    if (argc < 3) return bad_command_line(std::string(c.name) + ": no table named");
    Args args;
    for (int i = 3; i < argc; ++i) {
      if (std::string_view(argv[i]) != "--wait") {
        args.push_back(argv[i]);
        continue;
      }
      const long seconds = i + 1 < argc ? parse_recno(argv[i + 1]) : 0;
      if (i + 1 >= argc || (seconds == 0 && std::string_view(argv[i + 1]) != "0") || seconds > 86400)
        return bad_command_line(std::string(c.name) + ": --wait takes a number of seconds");
      set_lock_wait(seconds * 1000);
      ++i;
    }
    for (const std::string& a : args)
      if (a == "--help") {
        std::printf("usage: zdbf %s %s\n", c.name, c.synopsis);
        return std::fflush(stdout) == 0 ? kSuccess : kFailure;
      }
    return c.run(argv[2], args);
  }
  return bad_command_line("unknown command '" + std::string(first) + "'");
}

}  // namespace zdbf
