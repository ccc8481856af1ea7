// tests/zdbf/round_trip_test.cc: an export gives the table back. Every
// fixture table (another engine's files), exported with its record numbers
// and deletion flags and imported into an empty table of the same layout,
// comes back record for record, byte for byte (memos by their text, since
// the memo file numbers its blocks afresh). And empty values in the forms
// other programs write them (asterisks, all zeros, ?) read as empty, import
// back, and keep the keys the engine gives a blank value, so that a tag
// stays right whichever form a record holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::zdbf;

// A table of the same columns, tags (none unique) and language driver as
// `from`, empty.
void create_twin(const std::string& from, const std::string& to) {
  C4CODE code;
  d4init(&code);
  D4DATA* d = d4open(&code, from.c_str());
  ASSERT_NE(d, nullptr) << from;
  std::vector<std::string> names, tag_names, exprs, filters;
  std::vector<F4FIELD_INFO> fields;
  std::vector<T4TAG_INFO> tags;
  for (int j = 1; j <= d4num_fields(d); ++j) {
    F4FIELD* f = d4field_j(d, j);
    names.push_back(f4name(f));
    fields.push_back({nullptr, f4type(f), static_cast<int16_t>(f4len(f)), static_cast<int16_t>(f4decimals(f))});
  }
  for (int j = 1; j <= d4num_tags(d); ++j) {
    TAG4* t = d4tag_j(d, j);
    tag_names.push_back(t4name(t));
    exprs.push_back(t4expr(t));
    filters.push_back(t4filter(t));
  }
  for (size_t i = 0; i < names.size(); ++i) fields[i].name = names[i].c_str();
  fields.push_back({nullptr, 0, 0, 0});
  for (int j = 1; j <= d4num_tags(d); ++j) {
    const size_t i = static_cast<size_t>(j - 1);
    TAG4* t = d4tag_j(d, j);
    // Not unique: the fixtures' writer let later records of a key into a
    // unique tag's table (dBASE's unique tag keeps the first of them),
    // which an import refuses.
    tags.push_back({tag_names[i].c_str(), exprs[i].c_str(), filters[i].empty() ? nullptr : filters[i].c_str(), 0,
                    static_cast<int16_t>(t4descending(t))});
  }
  tags.push_back({nullptr, nullptr, nullptr, 0, 0});
  const int language = d4language(d);
  D4DATA* twin = d4create_language(&code, to.c_str(), fields.data(), tags.size() > 1 ? tags.data() : nullptr,
                                   language);
  ASSERT_NE(twin, nullptr) << d4error_text(&code);
  d4close_all(&code);
}

// Every record of a table: its deletion flag and each column's stored
// bytes, a memo column as its memo's text.
std::vector<std::string> records_of(const std::string& path) {
  C4CODE code;
  d4init(&code);
  code.auto_open = 0;
  D4DATA* d = d4open(&code, path.c_str());
  EXPECT_NE(d, nullptr) << path;
  std::vector<std::string> records;
  if (d == nullptr) return records;
  for (long r = 1; r <= d4reccount(d); ++r) {
    EXPECT_EQ(d4go(d, r), 0);
    std::string rec = d4deleted(d) ? "*" : " ";
    for (int j = 1; j <= d4num_fields(d); ++j) {
      F4FIELD* f = d4field_j(d, j);
      if (f4type(f) == 'M') {
        const size_t len = m4len(f);
        rec += "|" + std::string(m4str(f), len);
      } else {
        rec += "|" + std::string(f4str(f), static_cast<size_t>(f4len(f)));
      }
    }
    records.push_back(rec);
  }
  d4close(d);
  return records;
}

TEST(ZdbfRoundTrip, EveryFixtureTableComesBackByteForByte) {
  for (const std::string set : {"types", "catalogue-filled", "catalogue-empty"}) {
    TempDir dir;
    testing_support::copy_fixture(set, dir.path());
    std::filesystem::create_directory(dir.path() / "twin");
    std::vector<std::string> tables;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().extension() == ".DBF") tables.push_back(entry.path().stem().string());
    ASSERT_FALSE(tables.empty());
    for (const std::string& table : tables) {
      SCOPED_TRACE(set + "/" + table);
      create_twin(dir.file(table), dir.file("twin/" + table));
      auto exported = zdbf(dir, "export " + table + " --recno --deleted");
      ASSERT_EQ(exported.status, 0) << exported.err;
      write_file(dir.file(table + ".csv"), exported.out);
      auto imported = zdbf(dir, "import twin/" + table + " " + table + ".csv");
      ASSERT_EQ(imported.status, 0) << imported.err;
      const std::vector<std::string> want = records_of(dir.file(table));
      EXPECT_EQ(records_of(dir.file("twin/" + table)), want);
      // The fixtures hold deleted records, and text outside ASCII.
      if (set == "types") {
        EXPECT_EQ(std::count_if(want.begin(), want.end(), [](const std::string& r) { return r[0] == '*'; }), 42);
        EXPECT_NE(exported.out.find("\xc3\x84"), std::string::npos);
      }
      EXPECT_EQ(zdbf(dir, "check twin/" + table).out, "OK\n");
      // And the twin exports as the original did.
      EXPECT_EQ(zdbf(dir, "export twin/" + table + " --recno --deleted").out, exported.out);
    }
  }
}

TEST(ZdbfRoundTrip, EmptyValuesInOtherProgramsFormsReadAsEmptyAndImportBack) {
  TempDir dir;
  // GDAL writes an empty number as asterisks and an empty date as zeros.
  write_file(dir.file("src.csv"), "NAME,AMOUNT,BORN\nAnn,12.5,2001-02-03\nBob,,\n");
  write_file(dir.file("src.csvt"), "\"String(10)\",\"Real(10.2)\",\"Date\"\n");
  auto made = run_command(zdbf_test::in_dir(dir, "ogr2ogr -f 'ESRI Shapefile' out src.csv"));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string gdal = read_file(dir.file("out/src.dbf"));
  ASSERT_NE(gdal.find("Bob       **********00000000"), std::string::npos);
  auto exported = zdbf(dir, "export out/src.dbf");
  EXPECT_EQ(exported.out, "NAME,AMOUNT,BORN\r\nAnn,12.50,2001-02-03\r\nBob,,\r\n");
  // What dbfread makes of them: empty.
  const auto read = table_test::parse_dump(table_test::dbfread_dump(dir.file("out/src.dbf")));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].at("AMOUNT"), "null");
  EXPECT_EQ(read[1].at("BORN"), "null");

  // Every form an export or another program writes imports as empty, and
  // logicals keep ? apart from blank.
  ASSERT_EQ(zdbf(dir, "create T NAME:C:10 AMOUNT:N:10:2 BORN:D OK:L --unique-tag BY_AMT=AMOUNT "
                      "--tag BY_BORN=BORN --tag 'BY_BOTH=DTOS(BORN)+STR(AMOUNT,10,2)'")
                .status,
            0);
  write_file(dir.file("in.csv"),
             "NAME,AMOUNT,BORN,OK\n"
             "Ann,12.50,2001-02-03,T\n"
             "Bob,**********,0000-00-00,?\n"
             "Cy,,00000000,\n"
             "Di,1,,Y\n");
  auto imported = zdbf(dir, "import T in.csv");
  // Bob and Cy are both empty in AMOUNT, under the key of 0: the unique tag
  // holds one.
  EXPECT_EQ(imported.status, 1);
  EXPECT_NE(imported.err.find("in.csv line 4: "), std::string::npos) << imported.err;
  write_file(dir.file("in.csv"),
             "NAME,AMOUNT,BORN,OK\n"
             "Ann,12.50,2001-02-03,T\n"
             "Bob,**********,0000-00-00,?\n"
             "Cy,-1,00000000,\n"
             "Di,1,,Y\n");
  imported = zdbf(dir, "import T in.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(zdbf(dir, "export T").out,
            "NAME,AMOUNT,BORN,OK\r\n"
            "Ann,12.50,2001-02-03,T\r\n"
            "Bob,,,?\r\n"
            "Cy,-1.00,,\r\n"
            "Di,1.00,,Y\r\n");
  const std::string data = read_file(dir.file("T.DBF"));
  EXPECT_NE(data.find(" Bob" + std::string(25, ' ') + "?"), std::string::npos);

  // Another program rewrites Bob's blanks in its own forms: the keys the
  // engine gave the blanks are those of these forms, so the tags stay
  // right (check finds nothing to rebuild) and a change finds its entries.
  const std::string mdx = dir.file("T.MDX");
  const auto by_amt = index_test::reader_tag(mdx, "BY_AMT", false);
  const auto by_both = index_test::reader_tag(mdx, "BY_BOTH", true);
  std::string foreign = data;
  const size_t bob = foreign.find(" Bob       ") + 11;
  foreign.replace(bob, 18, "**********00000000");
  write_file(dir.file("T.DBF"), foreign);
  auto check = zdbf(dir, "check T");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "OK\n");
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_AMT", false), by_amt);
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_BOTH", true), by_both);
  EXPECT_NE(zdbf(dir, "export T").out.find("\nBob,,,?\r\n"), std::string::npos);
  ASSERT_EQ(zdbf(dir, "set T 2 AMOUNT=7").status, 0);
  EXPECT_EQ(zdbf(dir, "check T").out, "OK\n");
  ASSERT_EQ(zdbf(dir, "set T 2 AMOUNT=****").status, 0);
  EXPECT_EQ(zdbf(dir, "check T").out, "OK\n");
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_AMT", false), by_amt);
}

// A value another program stored with a NUL in it reads up to the NUL, as
// f4str gives it, in every column type and in every command that shows it;
// the records beside it read whole.
TEST(ZdbfRoundTrip, AValueWithANulReadsUpToIt) {
  TempDir dir;
  ASSERT_EQ(zdbf(dir, "create T NAME:C:10 AMOUNT:N:6:2 BORN:D OK:L").status, 0);
  write_file(dir.file("in.csv"),
             "NAME,AMOUNT,BORN,OK\n"
             "Ann,1.50,2001-02-03,T\n"
             "Bob,2.50,2002-03-04,F\n"
             "Cy,3.50,2003-04-05,Y\n");
  ASSERT_EQ(zdbf(dir, "import T in.csv").status, 0);
  std::string data = read_file(dir.file("T.DBF"));
  const size_t ann = data.find(" Ann       ");
  const size_t cy = data.find(" Cy        ");
  ASSERT_NE(ann, std::string::npos);
  ASSERT_NE(cy, std::string::npos);
  // Ann: a NUL inside the text and at the start of the logical; Cy: inside
  // the number and the date.
  data[ann + 1 + 2] = '\0';
  data[ann + 1 + 10 + 6 + 8] = '\0';
  data[cy + 1 + 10 + 3] = '\0';
  data[cy + 1 + 10 + 6 + 4] = '\0';
  write_file(dir.file("T.DBF"), data);
  const std::string want =
      "NAME,AMOUNT,BORN,OK\r\n"
      "An,1.50,2001-02-03,\r\n"
      "Bob,2.50,2002-03-04,F\r\n"
      "Cy,3,2003,Y\r\n";
  EXPECT_EQ(zdbf(dir, "export T").out, want);
  EXPECT_EQ(zdbf(dir, "list T --csv").out, want);
  EXPECT_EQ(zdbf(dir, "list T --csv --fields OK,NAME").out, "OK,NAME\r\n,An\r\nF,Bob\r\nY,Cy\r\n");
}

// A value is quoted when it asks for it (a comma, a quote, a line end, a
// blank at an end), whatever its record's other values hold: a value that
// asks for nothing stays bare beside one that does, and in a record where
// none does.
TEST(ZdbfRoundTrip, EachValueIsQuotedByWhatItHolds) {
  TempDir dir;
  ASSERT_EQ(zdbf(dir, "create T NAME:C:10 AMOUNT:N:6:2 OK:L").status, 0);
  write_file(dir.file("in.csv"),
             "NAME,AMOUNT,OK\n"
             "\" lead\",1.50,T\n"
             "\"a,b\",2.50,F\n"
             "plain,3.50,Y\n"
             "\"say \"\"hi\"\"\",4.50,N\n"
             "last,5.50,T\n"
             "\"two\nlines\",6.50,F\n");
  ASSERT_EQ(zdbf(dir, "import T in.csv").status, 0);
  // Another program's bytes: a number with a comma, a logical that is one.
  std::string data = read_file(dir.file("T.DBF"));
  const size_t plain = data.find(" plain     ");
  const size_t last = data.find(" last      ");
  ASSERT_NE(plain, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  data.replace(plain + 1 + 10, 6, "  3,50");
  data[last + 1 + 10 + 6] = ',';
  write_file(dir.file("T.DBF"), data);
  EXPECT_EQ(zdbf(dir, "export T").out,
            "NAME,AMOUNT,OK\r\n"
            "\" lead\",1.50,T\r\n"
            "\"a,b\",2.50,F\r\n"
            "plain,\"3,50\",Y\r\n"
            "\"say \"\"hi\"\"\",4.50,N\r\n"
            "last,5.50,\",\"\r\n"
            "\"two\nlines\",6.50,F\r\n");
}

}  // namespace
