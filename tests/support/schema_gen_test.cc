// tests/support/schema_gen_test.cc: the generator's schemas must be what the
// program accepts without a word of complaint, or the tests built on them
// would test, and the benchmark would time, error paths. Each shape is
// generated, run through the real zemta with -parse -create and a second
// -parse, and every data file it describes is opened afterwards with the
// fields and tags the schema lists.
#include "tests/support/schema_gen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::shell_quote;
using testing_support::TempDir;

std::string generate(const schema_gen::Shape& shape, std::uint64_t seed, const std::string& name = "GEN") {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return "";
  EXPECT_TRUE(schema_gen::write_schema(f, shape, seed, name));
  std::string text;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

RunResult zemta(const TempDir& dir, const std::string& args) {
  return run_command("cd " + shell_quote(dir.path().string()) + " && " + shell_quote(ZEMTA_BINARY) + " " + args);
}

struct DataFile {
  std::string name;
  std::vector<std::string> fields, tags;
};

// The data files as the text lists them: words up to a ";" on each line.
std::vector<DataFile> data_files_of(const std::string& text) {
  std::vector<DataFile> files;
  enum { kNone, kFields, kIndexes } section = kNone;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line.substr(0, line.find(';')));
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    if (w[0] == "#DATAFILE") files.push_back({w.at(1), {}, {}}), section = kNone;
    else if (w[0] == "#FIELDS") section = kFields;
    else if (w[0] == "#INDEXES") section = kIndexes;
    else if (w[0] == "#END") section = kNone;
    else if (section == kFields) files.back().fields.insert(files.back().fields.end(), w.begin(), w.end());
    else if (section == kIndexes) files.back().tags.push_back(w[0]);
  }
  return files;
}

TEST(SchemaGen, TheSameArgumentsGiveTheSameTextAndTheSeedChangesIt) {
  schema_gen::Shape shape{300, 40, 6, 3};
  std::string text = generate(shape, 11);
  EXPECT_EQ(generate(shape, 11), text);
  EXPECT_NE(generate(shape, 12), text);
  EXPECT_EQ(text.rfind("#END SCHEMA\n"), text.size() - 12);
  // Comments in the usual form, on lines of their own and after items.
  EXPECT_NE(text.find("\n; "), std::string::npos);
  EXPECT_NE(text.find("    ; "), std::string::npos);
}

TEST(SchemaGen, ShapesThatCannotBeWrittenAreRefused) {
  EXPECT_EQ(schema_gen::check_shape({20000, 2000, 10, 2}), "");
  EXPECT_EQ(schema_gen::check_shape({1, 0, 1, 0}), "");
  EXPECT_NE(schema_gen::check_shape({0, 0, 1, 0}), "");        // no definition section
  EXPECT_NE(schema_gen::check_shape({5, 1, 6, 0}), "");        // more references than fields
  EXPECT_NE(schema_gen::check_shape({100, 1, 80, 0}), "");     // record beyond 4000 bytes
  EXPECT_NE(schema_gen::check_shape({100, 1, 1, 2}), "");      // a joined key needs two fields
  EXPECT_NE(schema_gen::check_shape({100, 1, 10, 48}), "");    // more tags than an index holds
  EXPECT_NE(schema_gen::check_shape({1679617, 1, 1, 0}), "");  // beyond the unique names
}

// Small and odd shapes too: one field, no index, many tags (every key form).
TEST(SchemaGen, EveryShapeParsesWithoutAMessageAndCreatesEveryDataFile) {
  const schema_gen::Shape shapes[] = {
      {1, 1, 1, 0}, {2, 3, 2, 1}, {3, 0, 1, 0}, {40, 25, 12, 9}, {2000, 200, 10, 2}, {500, 30, 79, 47}};
  std::uint64_t seed = 1;
  for (const schema_gen::Shape& shape : shapes) {
    SCOPED_TRACE("F=" + std::to_string(shape.fields) + " D=" + std::to_string(shape.datafiles) +
                 " R=" + std::to_string(shape.refs_per_file) + " I=" + std::to_string(shape.indexes_per_file));
    ASSERT_EQ(schema_gen::check_shape(shape), "");
    TempDir dir;
    std::string text = generate(shape, seed++, "BENCH_1");
    testing_support::write_file(dir.file("BENCH_1.SCH"), text);

    RunResult first = zemta(dir, "-parse -create BENCH_1");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out,
              "PASS 1 through the schema file: BENCH_1.SCH OK!\nPASS 2 through the schema file: BENCH_1.SCH OK!\n");
    EXPECT_EQ(first.err, "Varnel v. 1.0\r\nCreate Proecess completed!\n");

    // Every item is in the catalogue once: a second pass warns for each.
    RunResult second = zemta(dir, "-parse BENCH_1");
    EXPECT_EQ(second.status, 0);
    long warnings = 0;
    for (size_t at = second.out.find("WARNING!  Not unique "); at != std::string::npos;
         at = second.out.find("WARNING!  Not unique ", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, schema_gen::records_of(shape));

    std::vector<DataFile> files = data_files_of(text);
    ASSERT_EQ(static_cast<long>(files.size()), shape.datafiles);
    C4CODE code;
    d4init(&code);
    for (const DataFile& f : files) {
      ASSERT_EQ(static_cast<long>(f.fields.size()), shape.refs_per_file) << f.name;
      ASSERT_EQ(static_cast<long>(f.tags.size()), shape.indexes_per_file) << f.name;
      D4DATA* t = d4open(&code, (dir.path() / "TMP" / f.name).c_str());
      ASSERT_NE(t, nullptr) << f.name;
      for (const std::string& name : f.fields) EXPECT_NE(d4field(t, name.c_str()), nullptr) << f.name << " " << name;
      for (const std::string& name : f.tags) EXPECT_NE(d4tag(t, name.c_str()), nullptr) << f.name << " " << name;
      d4close(t);
    }
    d4close_all(&code);
  }
}

}  // namespace
