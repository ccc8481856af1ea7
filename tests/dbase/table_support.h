// tests/dbase/table_support.h: helpers shared by the data-file and memo-file
// tests: an engine root that closes what a test left open, snapshots of a
// directory's files (to prove that a failed call wrote nothing), capture of
// the engine's report lines, and the independent readers' dumps.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "dbase/table/table.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace table_test {

// An engine root with the engine's defaults; closes every table it still
// has open when the test ends.
struct Engine {
  C4CODE code;
  Engine() { d4init(&code); }
  ~Engine() { d4close_all(&code); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Where an index keeps the stamp of its data file (FORMAT.md 3.1). The stamp
// holds the data file's time of last change, so two runs that write the same
// table write different stamps; comparisons of whole files across runs leave
// it out.
constexpr size_t kDataStampAt = 48, kDataStampLen = 40;

inline bool is_index_file(const std::string& name) {
  return name.size() > 4 && (name.compare(name.size() - 4, 4, ".MDX") == 0 ||
                             name.compare(name.size() - 4, 4, ".mdx") == 0);
}

// An index file's bytes without the stamp (zeros in its place).
inline std::string without_data_stamp(std::string bytes) {
  if (bytes.size() >= kDataStampAt + kDataStampLen) bytes.replace(kDataStampAt, kDataStampLen, kDataStampLen, '\0');
  return bytes;
}

// Where a data file keeps its change counter (FORMAT.md 5.1): it moves with
// every change and every switch, also when the records stay as they were
// (a reindex moves it), so comparisons of whole files leave it out too.
constexpr size_t kChangeCounterAt = 20, kChangeCounterLen = 4;

inline bool is_data_file(const std::string& name) {
  if (name.size() <= 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".DBF" || ext == ".DBK";
}

// A data file's bytes without its change counter (zeros in its place).
inline std::string without_counter(std::string bytes) {
  if (bytes.size() >= kChangeCounterAt + kChangeCounterLen)
    bytes.replace(kChangeCounterAt, kChangeCounterLen, kChangeCounterLen, '\0');
  return bytes;
}

// A file's bytes as comparisons across runs take them: an index without
// its stamp, a data file without its counter.
inline std::string comparable(const std::string& name, std::string bytes) {
  if (is_index_file(name)) return without_data_stamp(std::move(bytes));
  if (is_data_file(name)) return without_counter(std::move(bytes));
  return bytes;
}

// Takes the stamp out of an index file, as an index another program wrote
// holds none: the next open takes its tags as they are, so that a test can
// damage the files behind the index's back and see what check says.
inline void forget_data_stamp(const std::string& mdx_path) {
  testing_support::write_file(mdx_path, without_data_stamp(testing_support::read_file(mdx_path)));
}

// Every regular file of `dir`, by name, with its bytes as comparable()
// gives them.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) {
      const std::string name = entry.path().filename().string();
      std::string bytes = testing_support::read_file(entry.path().string());
      files[name] = comparable(name, std::move(bytes));
    }
  return files;
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : snapshot(dir)) names.push_back(name);
  return names;
}

// Collects what the engine writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// True when `err` is exactly one engine report line that contains `part`.
inline testing::AssertionResult is_one_report(const std::string& err, const std::string& part) {
  const std::string prefix = "dBASE engine: ";
  if (err.compare(0, prefix.size(), prefix) != 0 || err.empty() || err.back() != '\n' ||
      err.find('\n') != err.size() - 1)
    return testing::AssertionFailure() << "not one report line: [" << err << "]";
  if (err.find(part) == std::string::npos)
    return testing::AssertionFailure() << "report [" << err << "] lacks [" << part << "]";
  return testing::AssertionSuccess();
}

// Sets one column of the record buffer by name, failing the test when the
// table has no such column.
inline F4FIELD* field(D4DATA* table, const char* name) {
  F4FIELD* f = d4field(table, name);
  EXPECT_NE(f, nullptr) << "no column " << name;
  return f;
}

// The canonical dump (see tests/interop/xbase_dump.pl) of a table as
// Perl's XBase module reads it, and as dbfread reads it.
inline std::string xbase_dump(const std::string& dbf_path) {
  auto r = testing_support::run_command("perl " + testing_support::shell_quote(
                                                      std::string(ZEMTA_INTEROP_DIR) + "/xbase_dump.pl") +
                                        " " + testing_support::shell_quote(dbf_path));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The records of a dump, in record order: one map of column name to value.
inline std::vector<std::map<std::string, std::string>> parse_dump(const std::string& dump) {
  std::vector<std::map<std::string, std::string>> records;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("RECORD ", 0) == 0) {
      records.emplace_back();
    } else if (!records.empty()) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) records.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return records;
}

inline std::string dbfread_dump(const std::string& dbf_path) {
  auto r = testing_support::run_command(
      "/usr/bin/python3 " +
      testing_support::shell_quote(std::string(ZEMTA_INTEROP_DIR) + "/dbfread_dump.py") + " " +
      testing_support::shell_quote(dbf_path));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// `bytes` as the dumps write values: printable ASCII but the backslash as
// it is, every other byte as \xHH.
inline std::string escaped(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E && b != '\\') {
      out += c;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// The same canonical dump, read through the engine itself: d4go over every
// record, f4str for the columns and m4str for the memos. Numbers pass
// through strtod and come out with the column's decimals, as the readers'
// numbers do; blank or unreadable columns are "null", as the readers
// return nothing for them.
inline std::string engine_dump(D4DATA* table) {
  std::string out = "TABLE " + std::to_string(table->dbf->record_count()) + "\n";
  for (const auto& f : table->dbf->fields())
    out += "FIELD " + f.name + " " + f.type + " " + std::to_string(f.len) + " " +
           std::to_string(f.dec) + "\n";
  for (long recno = 1; recno <= static_cast<long>(table->dbf->record_count()); ++recno) {
    if (d4go(table, recno) != 0) return out + "d4go failed\n";
    out += "RECORD " + std::to_string(recno) + (table->record[0] == '*' ? " deleted" : "") + "\n";
    for (F4FIELD& f : table->fields) {
      std::string text = f4str(&f);
      std::string trimmed = text;
      trimmed.erase(0, trimmed.find_first_not_of(' '));
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      std::string shown;
      switch (f.field->type) {
        case 'N':
        case 'F': {
          char* end = nullptr;
          double v = std::strtod(trimmed.c_str(), &end);
          if (trimmed.empty() || *end != '\0') {
            shown = "null";
          } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", f.field->dec, v);
            shown = buf;
          }
          break;
        }
        case 'D':
          shown = trimmed.empty() ? "null" : escaped(text);
          break;
        case 'L':
          shown = std::string("TtYy").find(text[0]) != std::string::npos   ? "T"
                  : std::string("FfNn").find(text[0]) != std::string::npos ? "F"
                                                                           : "null";
          if (text[0] == '\0') shown = "null";
          break;
        case 'M':
          shown = trimmed.empty() ? "null" : escaped(m4str(&f));
          break;
        default:
          shown = escaped(text);
      }
      out += f.field->name + "=" + shown + "\n";
    }
  }
  return out;
}

}  // namespace table_test
