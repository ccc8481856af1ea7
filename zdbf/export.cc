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
#include "zdbf/table.h"
#include "zdbf/values.h"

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

// One column of the current record as a user reads it.
void write_value(CsvWriter& csv, F4FIELD* field, char type, const dbase::TextCodec& text,
                 std::string& scratch, std::string& utf8) {
  if (type == 'C') {
    const std::string_view value = readable(type, f4str(field), scratch);
    if (text.same_both_ways(value)) {
      csv.field(value);
    } else {
      text.to_utf8(value, &utf8);
      csv.field(utf8);
    }
  } else if (type != 'M') {
    csv.field(readable(type, f4str(field), scratch));
  } else if (f4blank(field)) {
    csv.field("");  // no memo to read
  } else {
    // The length first: the text m4str hands out lives only until the next
    // call on the table.
    const size_t len = m4len(field);
    const std::string_view memo(m4str(field), len);
    if (text.same_both_ways(memo)) {
      csv.field(memo);
    } else {
      text.to_utf8(memo, &utf8);
      csv.field(utf8);
    }
  }
}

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

  std::vector<F4FIELD*> fields;
  std::vector<char> types;
  CsvWriter csv(stdout);
  if (opt.recno) csv.field(kRecnoColumn);
  if (opt.deleted) csv.field(kDeletedColumn);
  for (int j = 1; j <= d4num_fields(d); ++j) {
    fields.push_back(d4field_j(d, j));
    types.push_back(f4type(fields.back()));
    csv.field(f4name(fields.back()));
  }
  csv.end_record();

  Progress progress("export");
  const long total = d4reccount(d);
  long done = 0;
  std::string scratch, utf8;
  int rc = d4top(d);
  while (rc == 0) {
    const bool deleted = d4deleted(d) != 0;
    if (opt.deleted || !deleted) {
      if (opt.recno) csv.field(std::to_string(d4recno(d)));
      if (opt.deleted) csv.field(deleted ? "*" : "");
      for (size_t i = 0; i < fields.size(); ++i)
        write_value(csv, fields[i], types[i], *text, scratch, utf8);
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
