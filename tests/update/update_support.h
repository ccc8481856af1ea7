// tests/update/update_support.h: what the update's end-to-end suites share:
// the shop database with records in it (put there through the engine after
// a real -parse -create), the schema edited by text replacement, checksums
// of a whole directory, and the check that a table reads back whole through
// the independent readers, every tag walked and the engine's check passing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"
#include "tests/robust/robust_support.h"

namespace update_test {

namespace fs = std::filesystem;
using robust::Record;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

inline std::string shop_schema() {
  return read_file(std::string(ZEMTA_EXAMPLES_DIR) + "/SHOP.SCH");
}

inline std::string pass(int n) {
  return "PASS " + std::to_string(n) + " through the schema file: SHOP.SCH OK!\n";
}

// `schema` with its one occurrence of `from` replaced by `to`.
inline std::string edited(std::string schema, const std::string& from, const std::string& to) {
  size_t at = schema.find(from);
  EXPECT_NE(at, std::string::npos) << "the schema holds no [" << from << "]";
  if (at != std::string::npos) schema.replace(at, from.size(), to);
  return schema;
}

// The table DOS path of NAME in dir's TMP.
inline std::string table_path(const TempDir& dir, const std::string& name) {
  return (dir.path() / "TMP" / name).string();
}

// A -parse -create of `schema` in `dir`, then the records below put in
// through the engine: three customers (the second deleted; memos and blanks
// of every type) and two rates.
inline void make_shop(const TempDir& dir, const std::string& schema = shop_schema()) {
  write_file(dir.file("SHOP.SCH"), schema);
  RunResult made = robust::zemta(dir, {"-parse", "-create", "SHOP"});
  ASSERT_EQ(made.status, 0) << made.err;
  C4CODE code;
  d4init(&code);
  D4DATA* customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
  ASSERT_NE(customer, nullptr);
  struct Customer {
    const char *id, *name, *born, *active, *notes, *balance;
    bool deleted;
  };
  const Customer customers[] = {
      {"C001", "Ann Lee", "19800101", "T", "likes tea", "1234.50", false},
      {"C002", "Bob Stone", "", "F", "", "-12.25", true},
      {"C003", "Carla Diaz-Moreno", "20011231", "?", "a longer note\nwith two lines", "0", false},
  };
  for (const Customer& c : customers) {
    EXPECT_EQ(f4assign_value(d4field(customer, "CUST_ID"), c.id), 0);
    EXPECT_EQ(f4assign_value(d4field(customer, "NAME"), c.name), 0);
    EXPECT_EQ(f4assign_value(d4field(customer, "BORN"), c.born), 0);
    EXPECT_EQ(f4assign_value(d4field(customer, "ACTIVE"), c.active), 0);
    m4assign(d4field(customer, "NOTES"), c.notes);
    EXPECT_EQ(f4assign_value(d4field(customer, "BALANCE"), c.balance), 0);
    ASSERT_EQ(d4append(customer), 0);
    if (c.deleted) {
      ASSERT_EQ(d4go(customer, d4reccount(customer)), 0);
      ASSERT_EQ(d4delete(customer), 0);
      ASSERT_EQ(d4flush(customer), 0);
    }
  }
  D4DATA* rates = d4open(&code, table_path(dir, "RATES").c_str());
  ASSERT_NE(rates, nullptr);
  for (auto [id, rate] : {std::pair{"C001", "1.25"}, std::pair{"C003", "0.5"}}) {
    EXPECT_EQ(f4assign_value(d4field(rates, "CUST_ID"), id), 0);
    EXPECT_EQ(f4assign_value(d4field(rates, "RATE"), rate), 0);
    ASSERT_EQ(d4append(rates), 0);
  }
  ASSERT_EQ(d4close_all(&code), 0);
}

// Every file under `dir` (subdirectories included) with its bytes.
// An index's stamp of its data file is left out: an open that checked a
// copied table and found its tags right stamps the index anew, also when
// the work it was opened for is then refused.
inline std::map<std::string, std::string> checksums(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (!entry.is_regular_file()) {
      files[name] = "<directory>";
      continue;
    }
    std::string bytes = read_file(entry.path().string());
    if (table_test::is_index_file(name)) bytes = table_test::without_data_stamp(std::move(bytes));
    files[name] = std::move(bytes);
  }
  return files;
}

// A dump's values without the padding the readers keep or drop.
inline std::vector<Record> trimmed(std::vector<Record> records) {
  for (Record& r : records)
    for (auto& [name, value] : r) value = index_test::right_trimmed(value);
  return records;
}

// The FIELD lines of a dump.
inline std::vector<std::string> fields_of(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("FIELD ", 0) == 0) lines.push_back(line.substr(6));
  return lines;
}

// The records of a dump and whether each is deleted.
inline std::vector<bool> deleted_flags(const std::string& dump) {
  std::vector<bool> flags;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RECORD ", 0) == 0) flags.push_back(line.find(" deleted") != std::string::npos);
  return flags;
}

// The engine's check of the table, and every tag of it walked by
// XBase::Index with one entry per record the tag holds.
inline void expect_table_sound(const TempDir& dir, const std::string& name,
                               const std::vector<std::string>& tags, size_t records) {
  SCOPED_TRACE(name);
  C4CODE code;
  d4init(&code);
  D4DATA* table = d4open(&code, table_path(dir, name).c_str());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(d4check(table), 0);
  EXPECT_EQ(d4num_tags(table), static_cast<int>(tags.size()));
  d4close_all(&code);
  for (const std::string& tag : tags) {
    auto entries = index_test::reader_tag((dir.path() / "TMP" / (name + ".MDX")).string(), tag, true);
    EXPECT_EQ(entries.size(), records) << tag;
  }
}

// The catalogue of `dir` read back equals what a -parse of `schema` gives
// in an empty directory.
inline void expect_catalogue_of(const TempDir& dir, const std::string& schema) {
  TempDir fresh;
  write_file(fresh.file("SHOP.SCH"), schema);
  ASSERT_EQ(robust::zemta(fresh, {"-parse", "SHOP"}).status, 0);
  for (const char* table : {"__FDEF", "__DFILE", "__IFILE", "__DF"}) {
    std::string file = std::string(table) + ".DBF";
    EXPECT_EQ(table_test::xbase_dump((dir.path() / "TMP" / file).string()),
              table_test::xbase_dump((fresh.path() / "TMP" / file).string()))
        << table;
  }
  robust::expect_catalogue_consistent(dir.path() / "TMP");
}

}  // namespace update_test
