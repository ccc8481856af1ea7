// zdbf/import.cc: zdbf import TABLE FILE.csv, the rows of a CSV file ("-":
// standard input) appended as new records, all or none. The header row
// names the fields (without regard to case); fields it leaves out stay
// blank. Text is UTF-8, written in the table's code page. The columns an
// export adds are taken back: _DELETED ("*" or empty) appends the row
// marked deleted, _RECNO must be the number the row's record gets. The
// whole import is one batch of the engine: the first row that does not fit,
// a malformed line, a key a unique tag already holds (or that the file
// holds twice), a failed write or an interrupt rolls it back, and the
// table's files stay as they were, byte for byte. The rows' keys enter the
// tags after the last row, all at once (d4defer_keys): a unique key brought
// twice is named at the first row an append one at a time would have
// refused.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "dos/ascii.h"
#include "zdbf/commands.h"
#include "zdbf/csv_reader.h"
#include "zdbf/diag.h"
#include "zdbf/interrupt.h"
#include "zdbf/progress.h"
#include "zdbf/row_feed.h"
#include "zdbf/table.h"
#include "zdbf/values.h"

namespace zdbf {

namespace {

constexpr long kProgressEvery = 4096;
// A memo value longer than this is stored as it is read, this much at a time.
constexpr size_t kMemoPiece = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != stdin) std::fclose(f);
  }
};

// The columns the header row names, in its order (nullptr for the record
// number and the deletion flag, whose places go to *recno_at and
// *deleted_at); a diagnostic and false when it names a field twice or one
// the table lacks.
bool columns_of(D4DATA* d, const std::string& csv_name, const std::vector<std::string>& header,
                const std::string& table, std::vector<F4FIELD*>* columns, long* recno_at,
                long* deleted_at) {
  for (const std::string& h : header) {
    F4FIELD* f = find_field(d, h);
    long* extra = f != nullptr                        ? nullptr
                  : dos::ascii_iequal(h, kRecnoColumn)   ? recno_at
                  : dos::ascii_iequal(h, kDeletedColumn) ? deleted_at
                                                         : nullptr;
    if (extra != nullptr) {
      if (*extra >= 0) {
        diagnose(csv_name + " line 1: column " + h + " named twice");
        return false;
      }
      *extra = static_cast<long>(columns->size());
      columns->push_back(nullptr);
      continue;
    }
    if (f == nullptr) {
      diagnose(csv_name + " line 1: column " + shown(h) + " is no field of " + table);
      return false;
    }
    for (F4FIELD* seen : *columns)
      if (seen == f) {
        diagnose(csv_name + " line 1: field " + f4name(f) + " named twice");
        return false;
      }
    columns->push_back(f);
  }
  return true;
}

// The line each appended row begins on, kept only where it is not the line
// after the last row's (a value that spans lines): a few entries whatever
// the number of rows.
class RowLines {
 public:
  void add(long row, long line) {
    if (jumps_.empty() || line != jumps_.back().second + (row - jumps_.back().first))
      jumps_.emplace_back(row, line);
  }
  long line_of(long row) const {
    auto it = std::upper_bound(jumps_.begin(), jumps_.end(), std::make_pair(row, LONG_MAX));
    if (it == jumps_.begin()) return 0;
    --it;
    return it->second + (row - it->first);
  }

 private:
  std::vector<std::pair<long, long>> jumps_;  // (row, its line), rows ascending
};

// The end of the message for row `recno`, which the unique tag `tag`
// refused: the field and value (in UTF-8) when its key is one column, else
// the unique tags by name (as zdbf says it for every refused change).
std::string deferred_refusal(D4DATA* d, long recno, TAG4* tag, const dbase::TextCodec& text) {
  if (tag != nullptr && d4go(d, recno) == 0) {
    for (const UniqueKey& k : unique_keys(d)) {
      if (k.tag != tag) continue;
      const char type = f4type(k.field);
      std::string scratch, utf8;
      std::string_view value = readable(type, k.stored, scratch);
      if (type == 'C' && !text.same_both_ways(value)) {
        text.to_utf8(value, &utf8);
        value = utf8;
      }
      return "field " + std::string(f4name(k.field)) + ": value " + shown(value) + ": already held by unique tag " +
             t4name(k.tag);
    }
  }
  std::string names;
  for (int j = 1; j <= d4num_tags(d); ++j)
    if (TAG4* t = d4tag_j(d, j); t4unique(t)) names += (names.empty() ? "" : ", ") + std::string(t4name(t));
  return "key already held by unique tag " + names;
}

// The rows after the header, appended inside the open batch with their
// keys deferred, then the keys built into the tags at once. Returns the
// number appended, or -1 after a diagnostic (-2 when interrupted).
long append_rows(D4DATA* d, CsvReader& csv, const std::string& csv_name,
                 const std::vector<F4FIELD*>& columns, long recno_at, long deleted_at,
                 const dbase::TextCodec& text, long long file_size, bool regular_file) {
  Progress progress("import", "rows");
  long appended = 0;
  const long base = d4reccount(d);
  RowLines lines;
  std::unique_ptr<RowFeed> feed;
  auto where = [&] { return csv_name + " line " + std::to_string(feed->line()); };
  // A memo value of more than a piece goes to the memo file as it is read,
  // a piece at a time (m4assign_begin, _piece, _end): a value of any size
  // is never held whole.
  std::vector<bool> memo_at(columns.size()), begun(columns.size());
  std::vector<char> types(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] != nullptr) types[i] = f4type(columns[i]);
    memo_at[i] = types[i] == 'M';
  }
  std::string stopped_by;  // the message of a piece that was refused
  std::vector<std::string> heads(columns.size());  // each value's first bytes, for that message
  std::string converted;
  auto add_piece = [&](size_t i, std::string_view piece) {
    F4FIELD* f = columns[i];
    dbase::TextRefusal why;
    int rc = 0;
    if (!begun[i]) {
      heads[i].assign(piece.substr(0, 64));
      rc = m4assign_begin(f);
      begun[i] = rc == 0;
    }
    if (rc == 0 && !text.same_both_ways(piece)) {
      if (!text.from_utf8(piece, &converted, &why)) rc = kNotInCodePage;
      else piece = converted;
    }
    if (rc == 0) rc = m4assign_piece(f, piece.data(), piece.size());
    if (rc == 0) return true;
    stopped_by = where() + ": field " + f4name(f) + ": value " + shown(heads[i]) + ": " +
                 refusal_of(rc, f, why, text);
    return false;
  };
  csv.hand_on(memo_at, kMemoPiece, add_piece);
  // The rows of a file are read ahead on a thread of their own while these
  // go into the table, unless a memo value may be handed on as it is read
  // (which writes to the table); a pipe or a terminal is read as asked, so
  // that a refused row ends the import without waiting for more input.
  const bool memos = std::find(memo_at.begin(), memo_at.end(), true) != memo_at.end();
  feed = std::make_unique<RowFeed>(csv, regular_file && !memos);
  for (;;) {
    const CsvReader::Result r = feed->next();
    const std::vector<std::string>& row = feed->row();
    if (r == CsvReader::Result::Stopped) {
      diagnose(stopped_by);
      return -1;
    }
    if (r == CsvReader::Result::End) {
      feed.reset();  // its thread is done: the build has every core
      long recno = 0;
      TAG4* tag = nullptr;
      const int rc = d4build_keys(d, &recno, &tag);
      if (rc == 0) return appended;
      if (rc == D4_UNIQUE && recno > base)
        diagnose(csv_name + " line " + std::to_string(lines.line_of(recno - base)) + ": " +
                 deferred_refusal(d, recno, tag, text));
      else
        diagnose(csv_name + ": the tags could not be built");
      return -1;
    }
    if (r == CsvReader::Result::Error) {
      diagnose(csv_name + " " + feed->message());
      return -1;
    }
    if (row.size() != columns.size()) {
      diagnose(where() + ": " + std::to_string(row.size()) + " values where the header names " +
               std::to_string(columns.size()));
      return -1;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == nullptr) continue;
      if (begun[i]) {  // its last part, then the memo is whole
        if (!add_piece(i, row[i])) {
          diagnose(stopped_by);
          return -1;
        }
        begun[i] = false;
        if (const int rc = m4assign_end(columns[i]); rc != 0) {
          diagnose(where() + ": field " + f4name(columns[i]) + ": value " + shown(heads[i]) + ": " +
                   refusal_of(rc, columns[i], dbase::TextRefusal{}, text));
          return -1;
        }
        continue;
      }
      dbase::TextRefusal why;
      if (const int rc = put_value(columns[i], types[i], row[i], text, &why); rc != 0) {
        diagnose(where() + ": field " + f4name(columns[i]) + ": value " + shown(row[i]) + ": " +
                 refusal_of(rc, columns[i], why, text));
        return -1;
      }
    }
    bool deleted = false;
    if (deleted_at >= 0) {
      const std::string& flag = row[static_cast<size_t>(deleted_at)];
      deleted = flag == "*";
      if (!deleted && flag.find_first_not_of(' ') != std::string::npos) {
        diagnose(where() + ": " + kDeletedColumn + ": value " + shown(flag) +
                 ": not a deletion flag (* or empty)");
        return -1;
      }
    }
    if (recno_at >= 0) {
      const std::string& given = row[static_cast<size_t>(recno_at)];
      const long becomes = d4reccount(d) + 1;
      if (parse_recno(given) != becomes) {
        diagnose(where() + ": " + kRecnoColumn + ": value " + shown(given) + ": the row becomes record " +
                 std::to_string(becomes));
        return -1;
      }
    }
    if (const int rc = deleted ? d4append_deleted(d) : d4append(d); rc != 0) {
      if (rc == D4_UNIQUE) diagnose(where() + ": " + unique_refusal(d, unique_keys(d), &text));
      else diagnose(where() + ": the record could not be appended");
      return -1;
    }
    lines.add(appended + 1, feed->line());
    // A break is looked for after every row (a flag read), however long
    // the rows; the clock only now and then.
    if (interrupted()) return -2;
    if (++appended % kProgressEvery == 0) {
      progress.update(appended, -1,
                      file_size > 0 ? static_cast<double>(feed->offset()) / file_size : -1);
    }
  }
}

}  // namespace

int run_import(const std::string& name, const Args& args) {
  if (args.size() != 1)
    return bad_command_line(args.empty() ? "import: no CSV file named"
                                         : "import: unexpected argument '" + args[1] + "'");
  // "-" is standard input.
  const bool from_stdin = args[0] == "-";
  const std::string csv_name = from_stdin ? "standard input" : args[0];
  if (struct stat st{}; !from_stdin && ::stat(csv_name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    diagnose(csv_name + " is a directory, not a CSV file");
    return kFailure;
  }
  std::unique_ptr<std::FILE, FileCloser> in(from_stdin ? stdin : std::fopen(csv_name.c_str(), "rb"));
  if (!in) {
    diagnose(csv_name + ": " + std::strerror(errno));
    return kFailure;
  }
  long long file_size = -1;
  if (!from_stdin && std::fseek(in.get(), 0, SEEK_END) == 0) {
    file_size = std::ftell(in.get());
    std::rewind(in.get());
  }
  catch_interrupts();
  std::unique_ptr<Table> table = Table::open(name, Table::Index::Required, true);
  if (!table) return kFailure;
  D4DATA* d = table->data();

  CsvReader csv(in.get());
  std::vector<std::string> header;
  const CsvReader::Result r = csv.next(header);
  if (r == CsvReader::Result::Error) {
    diagnose(csv_name + " " + csv.message());
    return kFailure;
  }
  if (r == CsvReader::Result::End) {
    diagnose(csv_name + ": no header row");
    return kFailure;
  }
  // A byte order mark, which some programs write before UTF-8 text, is no
  // part of the first name.
  if (!header.empty() && header[0].starts_with("\xEF\xBB\xBF")) header[0].erase(0, 3);
  std::vector<F4FIELD*> columns;
  long recno_at = -1, deleted_at = -1;
  if (!columns_of(d, csv_name, header, name, &columns, &recno_at, &deleted_at)) return kFailure;
  const dbase::TextCodec* text = table->text();
  if (text == nullptr) return kFailure;

  if (const int rc = d4begin(d); rc != 0) {
    diagnose_failed(name, rc, "nothing imported");
    return kFailure;
  }
  if (d4defer_keys(d) != 0) {
    d4rollback(d);
    diagnose_after_engine("nothing imported: " + name + " is as it was");
    return kFailure;
  }
  struct stat st{};
  const bool regular_file = ::fstat(::fileno(in.get()), &st) == 0 && S_ISREG(st.st_mode);
  const long appended =
      append_rows(d, csv, csv_name, columns, recno_at, deleted_at, *text, file_size, regular_file);
  if (appended < 0 || interrupted()) {
    d4rollback(d);
    if (appended == -2 || interrupted()) {
      diagnose("interrupted: " + name + " is as it was");
      return interrupted_status();
    }
    diagnose("nothing imported: " + name + " is as it was");
    return kFailure;
  }
  if (const int rc = d4commit(d); rc != 0) {
    diagnose_failed(name, rc, "nothing imported");
    return kFailure;
  }
  if (!table->close()) return kFailure;
  std::printf("%ld %s imported into %s\n", appended, appended == 1 ? "record" : "records",
              name.c_str());
  return std::fflush(stdout) == 0 ? kSuccess : kFailure;
}

}  // namespace zdbf
