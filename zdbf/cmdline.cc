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

// One row of kCommands. usage_text prints the name, synopsis and purpose of each row, print_help
// adds the details, and run_command_line picks the row and calls its function. No text may be
// null. purpose must start with a lower-case ASCII letter, because print_help capitalises it by
// arithmetic; details is "" when there is nothing more to tell.
struct Command {
  const char* name;
  // Gets the word after the command as its table, and the later words without --verbose,
  // --encoding, --wait and their values, which run_command_line has already acted on.
  int (*run)(const std::string& table, const Args& args);
  const char* synopsis;  // what follows the name in the usage text
  const char* purpose;
  const char* details;   // the rest of `zdbf help COMMAND`
};

// Shared by delete and recall. The list row spells out the same lines inside its longer literal,
// since a pointer constant cannot be joined to adjacent literals, so a change of wording has to be
// made in both places.
constexpr const char* kSelectionHelp =
    "  --for EXPR     only the records for which the dBASE condition EXPR is true\n"
    "                 (BALANCE > 100 .AND. CITY = \"Oslo\", DTOS(DUE) < \"20240101\")\n";

// The array's length is deduced from the rows, and their order is the order of the usage text. A
// new command needs a row here and its function declared in zdbf/commands.h; lookup, usage and
// help then follow from the row.
constexpr std::array kCommands = {
    Command{"info", run_info, "TABLE", "version, code page, record count, fields and tags", ""},
    Command{"create", run_create, "TABLE FIELD:TYPE[:WIDTH[:DEC]]... [OPTIONS]", "create an empty table",
            "TYPE is C, N, F, D, L or M; C, N and F need a WIDTH, N and F may have DEC.\n"
            "OPTIONS:\n"
            "  --code-page N         the code page its text is kept in (437, 850, 852,\n"
            "                        865, 866, 1250, 1251, 1252, ...; default 437)\n"
            "  --tag NAME=KEY        a tag of the production index keyed on KEY\n"
            "  --unique-tag NAME=KEY a tag that holds each key once\n"
            "An existing file of the table is never replaced.\n"},
    Command{"check", run_check, "TABLE", "check that the files agree: OK, or one line per fault", ""},
    Command{"reindex", run_reindex, "TABLE", "rebuild the production index from the records", ""},
    Command{"export", run_export, "TABLE [--tag NAME] [--deleted] [--recno]",
            "write the records as CSV on standard output",
            "  --tag NAME     in the tag's order (the records it holds)\n"
            "  --deleted      deleted records too, with a column _DELETED (* or empty)\n"
            "  --recno        each record's number first (column _RECNO)\n"
            "Text is UTF-8. An import takes the _RECNO and _DELETED columns back.\n"},
    Command{"import", run_import, "TABLE FILE.csv", "append the rows of a CSV file, all or none",
            "FILE.csv '-' reads standard input. Text is UTF-8, kept in the table's code\n"
            "page; columns _DELETED and _RECNO (as export writes them) are taken back.\n"},
    Command{"list", run_list, "TABLE [--for EXPR] [OPTIONS]", "show the records a condition selects",
            "OPTIONS:\n"
            "  --for EXPR     only the records for which the dBASE condition EXPR is true\n"
            "                 (BALANCE > 100 .AND. CITY = \"Oslo\", DTOS(DUE) < \"20240101\")\n"
            "  --fields A,B   these columns, in this order\n"
            "  --tag NAME     in the tag's order (the records it holds)\n"
            "  --seek KEY     start at KEY in the tag's order, found through the index\n"
            "  --while EXPR   stop at the first record for which EXPR is false\n"
            "  --deleted      deleted records too (marked * on a terminal, column\n"
            "                 _DELETED in CSV)\n"
            "  --recno        each record's number first (column RECNO, _RECNO in CSV)\n"
            "  --csv          CSV, as export writes it, also on a terminal (the form\n"
            "                 whenever standard output is not a terminal)\n"},
    Command{"count", run_count, "TABLE [--for EXPR] [OPTIONS]", "count the records a condition selects",
            "OPTIONS: --tag NAME, --seek KEY, --while EXPR and --deleted, which select as\n"
            "list's do.\n"},
    Command{"set", run_set, "TABLE RECNO FIELD=VALUE...", "change fields of a record",
            "VALUE is written as export writes it: dates YYYY-MM-DD, logicals T or F.\n"},
    Command{"replace", run_replace, "TABLE FIELD=EXPR... [--for EXPR]",
            "change fields of every record a condition selects",
            "EXPR is a dBASE expression of the record as it was stored: BALANCE=BALANCE*1.05,\n"
            "NAME=UPPER(NAME), DUE=DUE+30, ACTIVE=.F.; numbers are rounded to the field's\n"
            "decimals. All or nothing: a value that does not fit changes no record.\n"
            "  --for EXPR     only the records for which the dBASE condition EXPR is true\n"
            "  --deleted      deleted records too\n"},
    Command{"delete", run_delete, "TABLE RECNO... | --for EXPR", "mark records deleted", kSelectionHelp},
    Command{"recall", run_recall, "TABLE RECNO... | --for EXPR", "take the deletion mark off records",
            kSelectionHelp},
    Command{"pack", run_pack, "TABLE", "remove the deleted records for good", ""},
    Command{"recount", run_recount, "TABLE", "take in records the file holds past its header's count", ""},
    Command{"restore", run_restore, "TABLE", "put back the backup an update left (TABLE.DBK, TABLE.TBK)",
            "The data and memo files go back as the backup holds them, with an index of\n"
            "the table's present tags rebuilt from the backup's records (a tag whose\n"
            "columns the backup lacks is left out, and named). All or nothing; the backup\n"
            "stays.\n"},
    Command{"copy", run_copy, "TABLE... --sqlite FILE | --postgresql CONNINFO", "copy tables into an SQL database",
            "TABLE may be a directory: every table the zemta catalogue there describes.\n"
            "OPTIONS:\n"
            "  --sqlite FILE         into an SQLite database file (created when missing)\n"
            "  --postgresql CONNINFO into the PostgreSQL database a libpq connection\n"
            "                        string names (\"host=/run/postgresql dbname=shop\")\n"
            "  --replace             drop a table of the name that is there first\n"
            "  --append              add the records to a table of the name that is there\n"
            "  --deleted             deleted records too, with a column _DELETED\n"
            "  --schema-only         print the SQL that creates the tables; copy nothing\n"
            "Each table is one transaction: a failure leaves the target as it was. Empty\n"
            "values are NULL, text UTF-8; each tag becomes an index (a unique tag a\n"
            "unique one) on the SQL form of its key, and a key without one is named.\n"
            "SQLite keeps dates as YYYY-MM-DD, logicals as 0 and 1, and numbers of more\n"
            "than 15 digits as their decimal text.\n"},
    Command{"sql", run_sql, "TABLE... STATEMENT [--csv] [--deleted]", "run an SQL statement on the tables",
            "Each table is an SQL table of its name (TMP/CUSTOMER is CUSTOMER), typed as\n"
            "copy types it, rowid its record number; deleted records are not shown\n"
            "unless --deleted shows them, with a column _DELETED (1 for a deleted one).\n"
            "A query shows its rows as list does (CSV when standard output is not a\n"
            "terminal, or with --csv); = and ranges on a tagged field seek in its tag.\n"
            "INSERT, UPDATE and DELETE change the table, every tag with it, all or\n"
            "nothing.\n"
            "  zdbf sql TMP/CUSTOMER \"SELECT NAME FROM CUSTOMER WHERE CUST_ID = 'C1'\"\n"},
};

// Builds the text afresh from kCommands on each call, then appends the notes on the options that
// run_command_line handles itself. Those notes are written by hand and have to be kept in step
// with its argument loop.
std::string usage_text() {
  std::string text = "usage: zdbf COMMAND TABLE [ARGS]\n\ncommands:\n";
  for (const Command& c : kCommands) {
    std::string line = std::string("  ") + c.name + " " + c.synopsis;
    // Purposes start at column 40. "  info TABLE" is 12 characters and is padded with 28 blanks;
    // create's 52 characters push its purpose to the next line, indented by 40. A line of exactly
    // 40 also wraps, so a purpose never touches its synopsis.
    if (line.size() < 40) line.resize(40, ' ');
    else line += "\n" + std::string(40, ' ');
    text += line + c.purpose + "\n";
  }
  text +=
      "\nTABLE is a dBASE table (.DBF), named with or without its extension; a backup\n"
      "(TABLE.DBK) is read as a table of its own by info, check and export.\n"
      "--wait SECONDS (any command): how long a change waits for a table another\n"
      "program is changing (default 5) before it gives up, changing nothing.\n"
      "--verbose (any command): the engine's own reports too, as they come.\n"
      "'zdbf help COMMAND' or 'zdbf COMMAND --help' tells more of a command.\n"
      "--encoding NAME (any command): the code page the table's text is in (850,\n"
      "cp1252, utf-8, ...), whatever its header says; text is UTF-8 outside.\n"
      "Exit status: 0 success, 1 failure, 2 bad command line.\n";
  return text;
}

// Exact, case-sensitive match. The pointer leads into the static table, so it stays valid for the
// whole run; nullptr means there is no such command.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int print_help(const Command& c) {
  // Prints the purpose as a sentence: 'a' - 'A' is 32 in ASCII, so the c of "create an empty
  // table" becomes C, and the rest follows from the second character on.
  std::printf("usage: zdbf %s %s\n\n%c%s.\n", c.name, c.synopsis, c.purpose[0] - ('a' - 'A'), c.purpose + 1);
  if (*c.details) std::printf("\n%s", c.details);
  std::printf("\n--wait SECONDS: how long a change waits for a table another program is\n"
              "changing (default 5). 'zdbf --help' lists every command.\n");
  // Output is buffered, so a full disk or a closed pipe may show only at the flush; checking it
  // here turns lost help text into exit status 1.
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace

// Returns the status as well as writing the message, so that a caller can reject and leave in one
// return statement.
int bad_command_line(const std::string& message) {
  diagnose(message);
  err_line("Try 'zdbf --help'.\n");
  return kBadCommandLine;
}

// 0 is the refusal, so "0" and "12x" look alike to the caller; one that accepts zero has to
// compare the text itself, as --wait below and create's DEC do. Leading zeros are allowed but
// count towards the length.
long parse_recno(const std::string& text) {
  // Nine digits give at most 999999999, which fits even a 32-bit long, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return 0;  // more than any table holds
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // For "120", n goes 1, 12, 120.
    n = n * 10 + (c - '0');
  }
  return n;
}

// Tries the cases in order: no arguments, help on one command, general help, a command, and last
// an unknown word. Usage that was asked for goes to standard output with status 0; usage shown
// because nothing was given goes to standard error with status 2.
int run_command_line(int argc, char** argv) {
  if (argc < 2) {
    err_line("%s", usage_text().c_str());
    return kBadCommandLine;
  }
  const std::string_view first = argv[1];
  // A bare "help" fails this test and falls through to the general usage below.
  if (first == "help" && argc > 2) {
    const Command* c = find_command(argv[2]);
    if (c == nullptr) return bad_command_line("help: unknown command '" + std::string(argv[2]) + "'");
    return print_help(*c);
  }
  if (first == "--help" || first == "-h" || first == "help") {
    std::fputs(usage_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? kSuccess : kFailure;
  }
  if (const Command* found = find_command(first); found != nullptr) {
    const Command& c = *found;
    // Looks through all the words before any is acted on, starting at the table's place, so that
    // "zdbf pack --help" prints help instead of taking --help for a table, and no command runs
    // when help is asked for anywhere on the line.
    for (int i = 2; i < argc; ++i)
      if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return print_help(c);
    if (argc < 3) return bad_command_line(std::string(c.name) + ": no table named");
    Args args;
    bool verbose = false;
    // Starts after the command and the table. Options common to all commands are taken out
    // wherever they stand; the other words keep their order and go to the command, which judges
    // them itself.
    for (int i = 3; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--verbose") {
        verbose = true;
        continue;
      }
      if (std::string_view(argv[i]) == "--encoding") {
        std::string error;
        if (i + 1 >= argc) return bad_command_line(std::string(c.name) + ": --encoding needs a name");
        // Takes effect at once, before the command opens its table; the increment steps over the
        // name so that it is not passed on as an argument.
        if (!set_encoding(argv[++i], &error)) return bad_command_line(std::string(c.name) + ": --encoding: " + error);
        continue;
      }
      if (std::string_view(argv[i]) != "--wait") {
        args.push_back(argv[i]);
        continue;
      }
      // parse_recno gives 0 both for "0" and for text that is no number, so the next test looks at
      // the text: "0" means no waiting, "abc" or "00" is refused. The upper limit of 86400 seconds
      // is one day.
      const long seconds = i + 1 < argc ? parse_recno(argv[i + 1]) : 0;
      if (i + 1 >= argc || (seconds == 0 && std::string_view(argv[i + 1]) != "0") || seconds > 86400)
        return bad_command_line(std::string(c.name) + ": --wait takes a number of seconds");
      // Seconds become milliseconds: 5 is passed as 5000, and the largest value, 86400000, still
      // fits a 32-bit long.
      set_lock_wait(seconds * 1000);
      ++i;
    }
    // Called once the whole line has been read, so the place of --verbose among the arguments does
    // not matter, and before the command, so that it covers all the engine does there.
    hold_engine_reports(verbose);
    // The command runs to its end before finish_command is entered, which receives its status and
    // decides the exit status returned.
    return finish_command(c.run(argv[2], args));
  }
  return bad_command_line("unknown command '" + std::string(first) + "'");
}

}  // namespace zdbf
