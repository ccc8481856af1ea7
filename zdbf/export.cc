// zdbf/export.cc: zdbf export TABLE [--tag NAME] [--deleted], the records as
// CSV on standard output: a header row of the field names, then one row per
// record in record order or in the tag's order (the records the tag holds),
// deleted records left out unless asked for. Values read as a user reads
// them (zdbf/values.h); memos whole, every byte as stored.
#include <cstdio>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "zdbf/commands.h"
#include "zdbf/csv_writer.h"
#include "zdbf/diag.h"
#include "zdbf/progress.h"
#include "zdbf/table.h"
#include "zdbf/values.h"

namespace zdbf {

namespace {

struct Options {
  std::string tag;
  bool deleted = false;
};

// Progress is looked at once per this many records: a clock read per record
// would cost more than the record.
constexpr long kProgressEvery = 4096;

// One column of the current record as a user reads it.
void write_value(CsvWriter& csv, F4FIELD* field, char type, std::string& scratch) {
  if (type != 'M') {
    csv.field(readable(type, f4str(field), scratch));
  } else if (f4blank(field)) {
    csv.field("");  // no memo to read
  } else {
    // The length first: the text m4str hands out lives only until the next
    // call on the table.
    const size_t len = m4len(field);
    csv.field(std::string_view(m4str(field), len));
  }
}

}  // namespace

int run_export(const std::string& name, const Args& args) {
  Options opt;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--deleted") {
      opt.deleted = true;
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
  if (!opt.tag.empty()) {
    TAG4* tag = d4tag(d, opt.tag.c_str());
    if (tag == nullptr) {
      diagnose(name + ": no tag " + opt.tag);
      return kFailure;
    }
    d4tag_select(d, tag);
  }

  std::vector<F4FIELD*> fields;
  std::vector<char> types;
  CsvWriter csv(stdout);
  for (int j = 1; j <= d4num_fields(d); ++j) {
    fields.push_back(d4field_j(d, j));
    types.push_back(f4type(fields.back()));
    csv.field(f4name(fields.back()));
  }
  csv.end_record();

  Progress progress("export");
  const long total = d4reccount(d);
  long done = 0;
  std::string scratch;
  int rc = d4top(d);
  while (rc == 0) {
    if (opt.deleted || !d4deleted(d)) {
      for (size_t i = 0; i < fields.size(); ++i) write_value(csv, fields[i], types[i], scratch);
      csv.end_record();
    }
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
