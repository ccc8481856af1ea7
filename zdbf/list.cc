// zdbf/list.cc: zdbf list TABLE [selection] [--fields A,B,...] [--recno]
// [--csv] and zdbf count TABLE [selection]: the records a dBASE condition
// selects (zdbf/select.h), as CSV in export's form when standard output is
// no terminal or --csv asks for it, and otherwise as a table aligned for
// reading; count prints how many there are.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/ascii.h"
#include "zdbf/commands.h"
#include "zdbf/csv_writer.h"
#include "zdbf/diag.h"
#include "zdbf/progress.h"
#include "zdbf/record_text.h"
#include "zdbf/select.h"
#include "zdbf/table.h"

namespace zdbf {

namespace {

// How wide a column of a terminal table may grow, and how much of a memo
// it shows.
constexpr size_t kWidestText = 40;
constexpr size_t kMemoWidth = 24;

struct ListOptions {
  SelectOptions select;
  std::string fields;
  bool has_fields = false, recno = false, csv = false;
};

// The columns --fields names, in its order; false after a diagnostic.
bool named_columns(const std::string& table, D4DATA* d, const std::string& list,
                   std::vector<ShownColumn>* columns) {
  size_t at = 0;
  for (;;) {
    const size_t comma = list.find(',', at);
    std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    F4FIELD* f = find_field(d, name);
    if (f == nullptr) {
      diagnose(table + ": no field " + (name.empty() ? "named by an empty name in --fields" : name));
      return false;
    }
    columns->push_back(shown_column(d, f));
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

// A terminal table: each column as wide as its values can be (texts up to
// kWidestText), numbers to the right, control bytes shown as '?', a value
// cut to its column ending in "...".
class TextTable {
 public:
  TextTable(const std::vector<ShownColumn>& columns, bool recno, bool deleted, long records,
            const dbase::TextCodec& text)
      : columns_(columns), recno_(recno), deleted_(deleted), reader_(text) {
    if (recno_) recno_width_ = std::max<size_t>(5, std::to_string(records).size());
    for (const ShownColumn& c : columns_) {
      size_t w = c.type == 'D' ? 10 : c.type == 'M' ? kMemoWidth : static_cast<size_t>(f4len(c.field));
      if (c.type == 'C') w = std::min(w, kWidestText);
      widths_.push_back(std::max(w, std::string_view(f4name(c.field)).size()));
    }
  }

  void header() {
    line_.clear();
    if (deleted_) line_ += "  ";
    if (recno_) cell("RECNO", recno_width_, true);
    for (size_t i = 0; i < columns_.size(); ++i) cell(f4name(columns_[i].field), widths_[i], right(i));
    end();
  }

  void record(D4DATA* d) {
    line_.clear();
    if (deleted_) line_ += d4deleted(d) ? "* " : "  ";
    if (recno_) cell(std::to_string(d4recno(d)), recno_width_, true);
    for (size_t i = 0; i < columns_.size(); ++i) cell(column_text(columns_[i], reader_), widths_[i], right(i));
    end();
  }

 private:
  bool right(size_t i) const { return columns_[i].type == 'N' || columns_[i].type == 'F'; }

  // Widths count characters: the text is UTF-8, whose bytes after the first
  // of a character are 10xxxxxx.
  static bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
  static size_t characters(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += starts_character(c) ? 1 : 0;
    return n;
  }

  void cell(std::string_view value, size_t width, bool right_aligned) {
    std::string text;
    for (char c : value) {
      const unsigned char u = static_cast<unsigned char>(c);
      text += u < 0x20 || u == 0x7F ? '?' : c;
    }
    if (characters(text) > width) {
      // Cut before the character that would pass the width less three.
      const size_t keep = width > 3 ? width - 3 : 0;
      size_t at = 0, kept = 0;
      while (at < text.size() && (kept < keep || !starts_character(text[at]))) {
        if (starts_character(text[at])) ++kept;
        ++at;
      }
      text = text.substr(0, at) + "...";
    }
    const size_t shown = characters(text);
    if (!first_cell_) line_ += "  ";
    first_cell_ = false;
    if (right_aligned) line_.append(width - std::min(width, shown), ' ');
    line_ += text;
    if (!right_aligned) line_.append(width - std::min(width, shown), ' ');
  }

  void end() {
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    line_ += '\n';
    std::fputs(line_.c_str(), stdout);
    first_cell_ = true;
  }

  const std::vector<ShownColumn>& columns_;
  bool recno_, deleted_;
  size_t recno_width_ = 0;
  std::vector<size_t> widths_;
  ColumnReader reader_;
  std::string line_;
  bool first_cell_ = true;
};

std::unique_ptr<Table> open_selection(const std::string& name, const SelectOptions& opt,
                                      std::unique_ptr<Selection>* selection) {
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required);
  if (!table) return nullptr;
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return nullptr;
  *selection = Selection::prepare(name, table->data(), opt, *text);
  if (!*selection) return nullptr;
  return table;
}

}  // namespace

int run_list(const std::string& name, const Args& args) {
  ListOptions opt;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int took = take_select_option("list", kTakeFor | kTakeDeleted | kTakeOrder, args, &i, &opt.select, &error);
    if (took < 0) return bad_command_line(error);
    if (took > 0) continue;
    if (args[i] == "--recno") {
      opt.recno = true;
    } else if (args[i] == "--csv") {
      opt.csv = true;
    } else if (args[i] == "--fields") {
      if (i + 1 == args.size()) return bad_command_line("list: --fields needs field names (A,B,...)");
      opt.fields = args[++i];
      opt.has_fields = true;
    } else {
      return bad_command_line("list: unexpected argument '" + args[i] + "'");
    }
  }
  std::unique_ptr<Selection> selection;
  std::unique_ptr<Table> table = open_selection(name, opt.select, &selection);
  if (!table) return kFailure;
  D4DATA* d = table->data();
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;
  std::vector<ShownColumn> columns;
  if (!opt.has_fields) columns = all_columns(d);
  else if (!named_columns(name, d, opt.fields, &columns)) return kFailure;

  int rc = 0;
  if (opt.csv || ::isatty(1) != 1) {
    CsvWriter csv(stdout);
    const RowExtras extras{opt.recno, opt.select.deleted};
    write_csv_header(csv, columns, extras);
    ColumnReader reader(*text);
    rc = selection->walk([&] {
      write_csv_record(csv, d, columns, extras, reader);
      return 0;
    });
    if (!csv.flush()) {
      diagnose("standard output: write failed");
      return kFailure;
    }
  } else {
    TextTable shown(columns, opt.recno, opt.select.deleted, d4reccount(d), *text);
    shown.header();
    rc = selection->walk([&] {
      shown.record(d);
      return 0;
    });
    if (std::fflush(stdout) != 0) {
      diagnose("standard output: write failed");
      return kFailure;
    }
  }
  if (rc != 0) return kFailure;  // the engine has said why
  return table->close() ? kSuccess : kFailure;
}

int run_count(const std::string& name, const Args& args) {
  SelectOptions opt;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    const int took = take_select_option("count", kTakeFor | kTakeDeleted | kTakeOrder, args, &i, &opt, &error);
    if (took < 0) return bad_command_line(error);
    if (took == 0) return bad_command_line("count: unexpected argument '" + args[i] + "'");
  }
  std::unique_ptr<Selection> selection;
  std::unique_ptr<Table> table = open_selection(name, opt, &selection);
  if (!table) return kFailure;
  Progress progress("count");
  long n = 0;
  if (selection->walk([&] { return ++n, 0; }, &progress) != 0) return kFailure;
  progress.finish();
  if (!table->close()) return kFailure;
  std::printf("%ld\n", n);
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
