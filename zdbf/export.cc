// zdbf/export.cc: zdbf export TABLE [--tag NAME] [--deleted] [--recno], the
// records as CSV on standard output: a header row of the field names, then
// one row per record in record order or in the tag's order (the records the
// tag holds), deleted records left out unless asked for. --recno puts each
// record's number in front, --deleted its deletion flag (zdbf/values.h),
// which is what an import takes back. Values read as a user reads them
// (zdbf/values.h); texts and memos whole, in UTF-8 from the table's code
// page (bytes that have no character there as stored).
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/csv_writer.h"
#include "zdbf/diag.h"
#include "zdbf/progress.h"
#include "zdbf/record_text.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

struct Options {
  std::string tag;
  bool deleted = false;
  bool recno = false;
};

// Progress is looked at once per this many records: a clock read per record
// would cost more than the record.
constexpr long kProgressEvery = 4096;

}  // namespace

int run_export(const std::string& name, const Args& args) {
  Options opt;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--deleted") {
      opt.deleted = true;
    } else if (args[i] == "--recno") {
      opt.recno = true;
    } else if (args[i] == "--tag") {
      if (i + 1 == args.size()) return bad_command_line("export: --tag needs a tag name");
      opt.tag = args[++i];
    } else {
      return bad_command_line("export: unexpected argument '" + args[i] + "'");
    }
  }
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;
  if (!opt.tag.empty()) {
    TAG4* tag = d4tag(d, opt.tag.c_str());
    if (tag == nullptr) {
      diagnose(name + ": no tag " + opt.tag);
      return kFailure;
    }
    d4tag_select(d, tag);
  }

  const std::vector<ShownColumn> columns = all_columns(d);
  CsvWriter csv(stdout);
  const RowExtras extras{opt.recno, opt.deleted};
  write_csv_header(csv, columns, extras);

  Progress progress("export");
  const long total = d4reccount(d);
  long done = 0;
  ColumnReader reader(*text);
  int rc = d4top(d);
  while (rc == 0) {
    if (opt.deleted || !d4deleted(d)) write_csv_record(csv, d, columns, extras, reader);
    if (++done % kProgressEvery == 0) progress.update(done, total);
    rc = d4skip(d, 1);
  }
  if (rc != D4_EOF) return kFailure;  // reported by the engine
  if (!csv.flush()) {
    diagnose("standard output: write failed");
    return kFailure;
  }
  return table->close() ? kSuccess : kFailure;
}

}  // namespace zdbf
