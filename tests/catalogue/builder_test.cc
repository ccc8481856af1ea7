// tests/catalogue/builder_test.cc: the database builder. It protects the data
// files made from the catalogue (fields in schema order with their
// definitions, the memo file, the tags with their keys and unique flags, as
// DBD::XBase reads them), the stop at the first priority the catalogue lacks,
// the earliest record winning where two share a priority, the walk that stops
// at the first failure with its message and the closing line, the refusal of
// a data-file name that would become a path elsewhere, the lists handed to
// the engine and their release, and the Ctrl-Break safe point.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "dos/brk.h"
#include "tests/catalogue/catalogue_support.h"
#include "tests/olib/out_of_memory.h"

namespace {

using catalogue_test::blanks;
using catalogue_test::CatalogueTest;
using catalogue_test::reader_fields;
using catalogue_test::reader_tags;
using catalogue_test::StdoutCapture;
using table_test::file_names;
using table_test::snapshot;
using table_test::StderrCapture;

const char kCompleted[] = "Create Proecess completed!\n";

class Builder : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_TRUE(open_catalogue());
  }

  // The records a -parse of the shop schema stores: seven definitions,
  // CUSTOMER with six fields and two tags, RATES with two fields.
  void store_shop() {
    struct Def {
      const char* name;
      char type;
      int16_t width, decimals;
      int32_t line;
    };
    const Def defs[] = {{"CUST_ID", 'C', 6, 0, 4},  {"NAME", 'C', 30, 0, 5},
                        {"BORN", 'D', 8, 0, 6},     {"ACTIVE", 'L', 1, 0, 7},
                        {"NOTES", 'M', 10, 0, 8},   {"BALANCE", 'N', 10, 2, 9},
                        {"RATE", 'F', 8, 3, 10}};
    for (const Def& d : defs)
      ASSERT_EQ(write_def_dbf(d.name, d.type, d.width, d.decimals, nullptr, d.line), 1);
    ASSERT_EQ(write_dfile_dbf("CUSTOMER", 13, 1), 1);
    store_fields("CUSTOMER", {"CUST_ID", "NAME", "BORN", "ACTIVE", "NOTES", "BALANCE"});
    ASSERT_EQ(write_ifile_dbf("CUSTOMER", "CUST_ID", 1, "CUST_ID", 17, 1), 1);
    ASSERT_EQ(write_ifile_dbf("CUSTOMER", "BY_NAME", 0, "UPPER(NAME)", 18, 2), 1);
    ASSERT_EQ(write_dfile_dbf("RATES", 20, 2), 1);
    store_fields("RATES", {"CUST_ID", "RATE"});
  }

  // Field references numbered 1, 2, 3 ... as the parser counts them,
  // refused duplicates included.
  void store_fields(const char* dbname, const std::vector<const char*>& fields) {
    int16_t priority = 1;
    for (const char* f : fields) ASSERT_EQ(write_df_dbf(dbname, f, 15, priority++), 1);
  }

  // create_database with its standard error and result.
  std::string create(int16_t expected) {
    StdoutCapture out;  // the warnings of the stores above are not the builder's
    StderrCapture err;
    EXPECT_EQ(create_database("TMP"), expected);
    out.take();
    return err.take();
  }

  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const std::string& n : file_names(tmp()))
      if (n.rfind("__", 0) != 0) names.push_back(n);
    return names;
  }
};

// A data file that is made before the one that fails.
void store_first() {
  ASSERT_EQ(write_def_dbf("CODE", 'C', 4, 0, nullptr, 3), 1);
  ASSERT_EQ(write_dfile_dbf("FIRST", 5, 1), 1);
  ASSERT_EQ(write_df_dbf("FIRST", "CODE", 6, 1), 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(Builder, TheShopSchemaBecomesCustomerWithMemoAndTagsAndRatesWithoutAnIndex) {
  store_shop();
  trace = 3;
  StdoutCapture out;
  StderrCapture err;
  EXPECT_EQ(create_database("TMP"), 1);
  EXPECT_EQ(err.take(), kCompleted);
  EXPECT_EQ(out.take(),
            "create_database()\n"
            "fetch_fields()\nfetch_indexes()\nd4create(TMP\\CUSTOMER)\n"
            "fetch_fields()\nfetch_indexes()\nd4create(TMP\\RATES   )\n");
  trace = 0;
  EXPECT_EQ(data_files(), (std::vector<std::string>{"CUSTOMER.DBF", "CUSTOMER.DBT",
                                                    "CUSTOMER.MDX", "RATES.DBF"}));
  EXPECT_EQ(reader_fields(tmp_file("CUSTOMER.DBF")),
            "FIELD CUST_ID C 6 0\nFIELD NAME C 30 0\nFIELD BORN D 8 0\nFIELD ACTIVE L 1 0\n"
            "FIELD NOTES M 10 0\nFIELD BALANCE N 10 2\n");
  EXPECT_EQ(reader_fields(tmp_file("RATES.DBF")), "FIELD CUST_ID C 6 0\nFIELD RATE F 8 3\n");
  EXPECT_EQ(reader_tags(tmp_file("CUSTOMER.MDX")),
            "BY_NAME unique=0 key=UPPER(NAME) filter=\n"
            "CUST_ID unique=1 key=CUST_ID filter=\n");
  EXPECT_EQ(table_test::xbase_dump(tmp_file("RATES.DBF")),
            "TABLE 0\nFIELD CUST_ID C 6 0\nFIELD RATE F 8 3\n");
}

// The lists handed to the engine: the columns' texts whole, the unique byte
// as read, and the ending entry; released once, however often asked.
TEST_F(Builder, FetchedListsHoldTheCatalogueTextsAndAreReleasedOnce) {
  store_shop();
  DBASE_BLOCK block{"CUSTOMER", nullptr, nullptr};
  ASSERT_EQ(fetch_fields(&block), 1);
  ASSERT_EQ(fetch_indexes(&block), 1);
  // Fetched again, the lists replace the earlier ones, which are released.
  ASSERT_EQ(fetch_fields(&block), 1);
  ASSERT_EQ(fetch_indexes(&block), 1);
  ASSERT_NE(block.field_info, nullptr);
  const char* names[] = {"CUST_ID", "NAME", "BORN", "ACTIVE", "NOTES", "BALANCE"};
  const char types[] = {'C', 'C', 'D', 'L', 'M', 'N'};
  const int16_t widths[] = {6, 30, 8, 1, 10, 10};
  for (int i = 0; i < 6; ++i) {
    std::string name = names[i];
    EXPECT_EQ(std::string(block.field_info[i].name), name + blanks(10 - name.size()));
    EXPECT_EQ(block.field_info[i].type, types[i]);
    EXPECT_EQ(block.field_info[i].len, widths[i]);
  }
  EXPECT_EQ(block.field_info[5].dec, 2);
  EXPECT_EQ(block.field_info[6].name, nullptr);
  ASSERT_NE(block.tag_info, nullptr);
  EXPECT_EQ(std::string(block.tag_info[0].name), "CUST_ID" + blanks(5));
  EXPECT_EQ(std::string(block.tag_info[0].expression), "CUST_ID" + blanks(73));
  EXPECT_EQ(block.tag_info[0].unique, 20);
  EXPECT_EQ(block.tag_info[0].filter, nullptr);
  EXPECT_EQ(block.tag_info[0].descending, 0);
  EXPECT_EQ(std::string(block.tag_info[1].name), "BY_NAME" + blanks(5));
  EXPECT_EQ(block.tag_info[1].unique, 0);
  EXPECT_EQ(block.tag_info[2].name, nullptr);
  free_dbp_items(&block);
  EXPECT_EQ(block.field_info, nullptr);
  EXPECT_EQ(block.tag_info, nullptr);
  free_dbp_items(&block);  // nothing left to release

  // A data file without tags gets the ending entry alone.
  DBASE_BLOCK rates{"RATES   ", nullptr, nullptr};
  ASSERT_EQ(fetch_indexes(&rates), 1);
  ASSERT_NE(rates.tag_info, nullptr);
  EXPECT_EQ(rates.tag_info[0].name, nullptr);
  free_dbp_items(&rates);
}

// The walk of a data file's fields and tags stops at the first priority
// missing; where two records share a priority, the earlier one is taken.
TEST_F(Builder, FieldsAndTagsFollowTheirPrioritiesUpToTheFirstMissing) {
  for (const char* f : {"CUST_ID", "NAME", "BORN", "BALANCE"})
    ASSERT_EQ(write_def_dbf(f, f[0] == 'B' && f[1] == 'O' ? 'D' : 'C', 8, 0, nullptr, 3), 1);
  // CUST_ID NAME CUST_ID BORN: the second CUST_ID is refused, so 3 is missing.
  ASSERT_EQ(write_dfile_dbf("CUSTOMER", 7, 1), 1);
  {
    StdoutCapture out;
    store_fields("CUSTOMER", {"CUST_ID", "NAME", "CUST_ID", "BORN"});
    EXPECT_EQ(out.take(), "WARNING!  Not unique data field CUST_ID at line 15\n");
  }
  ASSERT_EQ(write_ifile_dbf("CUSTOMER", "BY_ID", 1, "CUST_ID", 9, 1), 1);
  ASSERT_EQ(write_ifile_dbf("CUSTOMER", "BY_NAME", 0, "NAME", 9, 3), 1);  // 2 missing
  // A first parse listed CUST_ID NAME, a changed one BALANCE CUST_ID NAME:
  // BALANCE holds priority 1 beside the earlier CUST_ID.
  ASSERT_EQ(write_dfile_dbf("ACCOUNTS", 7, 2), 1);
  store_fields("ACCOUNTS", {"CUST_ID", "NAME"});
  {
    StdoutCapture out;
    store_fields("ACCOUNTS", {"BALANCE", "CUST_ID", "NAME"});
    EXPECT_EQ(out.take(),
              "WARNING!  Not unique data field CUST_ID at line 15\n"
              "WARNING!  Not unique data field NAME at line 15\n");
  }
  ASSERT_EQ(create(1), kCompleted);
  EXPECT_EQ(reader_fields(tmp_file("CUSTOMER.DBF")), "FIELD CUST_ID C 8 0\nFIELD NAME C 8 0\n");
  EXPECT_EQ(reader_tags(tmp_file("CUSTOMER.MDX")), "BY_ID unique=1 key=CUST_ID filter=\n");
  EXPECT_EQ(reader_fields(tmp_file("ACCOUNTS.DBF")), "FIELD CUST_ID C 8 0\nFIELD NAME C 8 0\n");
}

// Data files are made in the record order of __DFILE, across parses of
// different schemas; a record another tool marked deleted is still made.
TEST_F(Builder, DataFilesAreMadeInRecordOrderDeletedRecordsIncluded) {
  ASSERT_EQ(write_def_dbf("CODE", 'C', 4, 0, nullptr, 3), 1);
  for (const char* d : {"ZETA", "ALPHA", "MID"}) {
    ASSERT_EQ(write_dfile_dbf(d, 5, 1), 1);
    store_fields(d, {"CODE"});
  }
  close_dbase();
  {
    std::string path = tmp_file("__DFILE.DBF");
    std::string dbf = testing_support::read_file(path);
    dbf[32 + 3 * 32 + 1] = '*';  // record 1, ZETA
    testing_support::write_file(path, dbf);
  }
  init_dbase();
  ASSERT_TRUE(open_catalogue());
  trace = 3;
  StdoutCapture out;
  StderrCapture err;
  EXPECT_EQ(create_database("TMP"), 1);
  std::string lines = out.take();
  trace = 0;
  EXPECT_EQ(err.take(), kCompleted);
  EXPECT_NE(lines.find("d4create(TMP\\ZETA    )\nfetch_fields()\nfetch_indexes()\n"
                       "d4create(TMP\\ALPHA   )\nfetch_fields()\nfetch_indexes()\n"
                       "d4create(TMP\\MID     )\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(data_files(), (std::vector<std::string>{"ALPHA.DBF", "MID.DBF", "ZETA.DBF"}));
}

TEST_F(Builder, AnEmptyCatalogueCreatesNothingAndSucceeds) {
  auto before = snapshot(tmp());
  EXPECT_EQ(create(1), kCompleted);
  EXPECT_EQ(snapshot(tmp()), before);
}

TEST_F(Builder, ASecondCreateFailsAtTheFirstDataFile) {
  store_shop();
  ASSERT_EQ(create(1), kCompleted);
  auto before = snapshot(tmp());
  std::string err = create(0);
  EXPECT_EQ(err.rfind("dBASE engine: ", 0), 0u) << err;  // the engine says why
  EXPECT_TRUE(ends_with(err, "\nError creating dbase file: TMP\\CUSTOMER\n" +
                                 std::string(kCompleted)))
      << err;
  EXPECT_EQ(err.find("RATES"), std::string::npos) << err;  // not attempted
  EXPECT_EQ(snapshot(tmp()), before);
}

// Failures that stop the walk: what is written, and which data files exist.
TEST_F(Builder, AFailureStopsTheWalkWithItsMessage) {
  struct Case {
    const char* label;
    void (*store)();
    std::string tail;  // standard error ends with it
    bool engine_report;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"data file named like a catalogue table",
       [] {
         store_first();
         ASSERT_EQ(write_dfile_dbf("__DF", 8, 2), 1);
         ASSERT_EQ(write_df_dbf("__DF", "CODE", 9, 1), 1);
       },
       "Error creating dbase file: TMP\\__DF    \n", true, {"FIRST.DBF"}},
      {"key naming a field the data file lacks",
       [] {
         store_first();
         ASSERT_EQ(write_dfile_dbf("RATES", 8, 2), 1);
         ASSERT_EQ(write_df_dbf("RATES", "CODE", 9, 1), 1);
         ASSERT_EQ(write_ifile_dbf("RATES", "BY_X", 0, "UPPER(MISSING)", 10, 1), 1);
         ASSERT_EQ(write_dfile_dbf("LAST", 12, 3), 1);
         ASSERT_EQ(write_df_dbf("LAST", "CODE", 13, 1), 1);
       },
       "Error creating dbase file: TMP\\RATES   \n", true, {"FIRST.DBF"}},
      {"field reference without a definition",
       [] {
         store_first();
         ASSERT_EQ(write_dfile_dbf("RATES", 8, 2), 1);
         ASSERT_EQ(write_df_dbf("RATES", "CODE", 9, 1), 1);
         ASSERT_EQ(write_df_dbf("RATES", "CUST_ID", 9, 2), 1);
       },
       "Unknown field name CUST_ID" + blanks(3) + " in datafile RATES" + blanks(3) + "\n", false,
       {"FIRST.DBF"}},
      {"name leading out of the catalogue directory",
       [] {
         store_first();
         ASSERT_EQ(write_dfile_dbf("..\\EVIL", 8, 2), 1);
         ASSERT_EQ(write_df_dbf("..\\EVIL", "CODE", 9, 1), 1);
       },
       "Error creating dbase file: TMP\\..\\EVIL \n", false, {"FIRST.DBF"}},
      {"name with a period",
       [] {
         ASSERT_EQ(write_def_dbf("CODE", 'C', 4, 0, nullptr, 3), 1);
         ASSERT_EQ(write_dfile_dbf("A.B", 8, 1), 1);
         ASSERT_EQ(write_df_dbf("A.B", "CODE", 9, 1), 1);
       },
       "Error creating dbase file: TMP\\A.B     \n", false, {}},
      {"name with a blank inside",
       [] {
         ASSERT_EQ(write_def_dbf("CODE", 'C', 4, 0, nullptr, 3), 1);
         ASSERT_EQ(write_dfile_dbf("A B", 8, 1), 1);
       },
       "Error creating dbase file: TMP\\A B     \n", false, {}},
      {"blank name",
       [] {
         ASSERT_EQ(write_def_dbf("CODE", 'C', 4, 0, nullptr, 3), 1);
         ASSERT_EQ(write_dfile_dbf("", 8, 1), 1);
       },
       "Error creating dbase file: TMP\\" + blanks(8) + "\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    close_dbase();
    std::filesystem::remove_all(tmp());
    init_dbase();
    ASSERT_TRUE(open_catalogue());
    {
      StdoutCapture quiet;
      c.store();
    }
    auto catalogue_before = snapshot(tmp());
    std::string err = create(0);
    EXPECT_TRUE(ends_with(err, c.tail + kCompleted)) << err;
    if (c.engine_report)
      EXPECT_EQ(err.rfind("dBASE engine: ", 0), 0u) << err;
    else
      EXPECT_EQ(err, c.tail + kCompleted);
    EXPECT_EQ(data_files(), c.made);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "EVIL.DBF"));
    const auto catalogue_after = snapshot(tmp());
    for (const auto& [name, bytes] : catalogue_before)
      EXPECT_TRUE(catalogue_after.count(name) && catalogue_after.at(name) == bytes) << name;
  }
}

// A Ctrl-Break is honoured before each data file is made; when the program's
// handler unwinds the walk, the lists gathered so far are still released.
TEST_F(Builder, BreakIsHonouredBeforeEachDataFileAndTheWalkReleasesItsLists) {
  store_shop();
  static std::vector<std::string>* seen = nullptr;
  static std::filesystem::path* dir = nullptr;
  std::vector<std::string> files_at_break;
  std::filesystem::path tmp_dir = tmp();
  seen = &files_at_break;
  dir = &tmp_dir;
  dos::install_break_handler([] {
    for (const auto& e : std::filesystem::directory_iterator(*dir))
      if (e.path().filename().string().rfind("__", 0) != 0)
        seen->push_back(e.path().filename().string());
    throw std::runtime_error("break");
  });
  std::raise(SIGINT);
  {
    StderrCapture err;
    EXPECT_THROW(create_database("TMP"), std::runtime_error);
    EXPECT_EQ(err.take(), "");
  }
  dos::install_break_handler(nullptr);
  EXPECT_TRUE(files_at_break.empty());  // the break came before CUSTOMER was made
  EXPECT_TRUE(data_files().empty());
}

// Allocation failures, with the heap really exhausted in a child process.
void create_without_memory() {
  CHILD_CHECK(testing_support::exhaust_heap());
  CHILD_CHECK(create_database("TMP") == 0);
  std::_Exit(0);
}

void fetch_fields_without_memory() {
  DBASE_BLOCK block{"CUSTOMER", nullptr, nullptr};
  CHILD_CHECK(testing_support::exhaust_heap());
  CHILD_CHECK(fetch_fields(&block) == 0);
  CHILD_CHECK(block.field_info == nullptr);
  std::_Exit(0);
}

void fetch_indexes_without_memory() {
  DBASE_BLOCK block{"CUSTOMER", nullptr, nullptr};
  CHILD_CHECK(testing_support::exhaust_heap());
  CHILD_CHECK(fetch_indexes(&block) == 0);
  CHILD_CHECK(block.tag_info == nullptr);
  std::_Exit(0);
}

TEST_F(Builder, AllocationFailuresAreReportedAndFail) {
  SKIP_UNDER_ASAN();
  store_shop();
  EXPECT_EXIT(create_without_memory(), testing::ExitedWithCode(0),
              "^Unable to allocate memory\n$");
  EXPECT_EXIT(fetch_fields_without_memory(), testing::ExitedWithCode(0),
              "^Unable to allocate FIELD memory\n$");
  EXPECT_EXIT(fetch_indexes_without_memory(), testing::ExitedWithCode(0),
              "^Unable to allocate TAG memory\n$");
}

}  // namespace

namespace {

// Safe points counted down: the handler asks for another break at once, so
// that every safe point calls it, until the countdown reaches the chosen one.
int safe_points_left = 0;
int safe_points_seen = 0;

void break_at_chosen_safe_point() {
  ++safe_points_seen;
  if (--safe_points_left > 0) {
    std::raise(SIGINT);
    return;
  }
  throw std::runtime_error("break");
}

// A break at every safe point of a traced walk in turn, the searches and
// reads inside fetch_fields and fetch_indexes among them: each unwinds the
// walk with nothing gathered left behind (the sanitizer build checks that no
// text leaks), and the walk after it still builds the whole database.
TEST_F(Builder, ABreakAtAnySafePointOfTheWalkReleasesWhatItGathered) {
  store_shop();
  trace = 5;
  auto remove_data_files = [&] {
    for (const std::string& n : data_files()) std::filesystem::remove(tmp() / n);
  };
  bool broke_inside[2] = {false, false};  // fetch_fields, fetch_indexes
  int chosen = 1;
  for (;; ++chosen) {
    SCOPED_TRACE("break at safe point " + std::to_string(chosen));
    remove_data_files();
    safe_points_left = chosen;
    safe_points_seen = 0;
    dos::install_break_handler(break_at_chosen_safe_point);
    std::raise(SIGINT);
    StdoutCapture out;
    StderrCapture err;
    bool broke = false;
    try {
      create_database("TMP");
    } catch (const std::runtime_error&) {
      broke = true;
    }
    dos::install_break_handler([] {});
    dos::break_point();  // the countdown's last request, when the walk outlived it
    std::string lines = out.take();
    err.take();
    if (!broke) break;
    // Broken inside a fetch: after its trace line and at least one of its
    // searches, before the next step's line.
    const char* fetches[2] = {"fetch_fields()\n", "fetch_indexes()\n"};
    for (int f = 0; f < 2; ++f) {
      size_t at = lines.rfind(fetches[f]);
      if (at == std::string::npos) continue;
      std::string after = lines.substr(at + std::strlen(fetches[f]));
      if (after.find("search_") != std::string::npos && after.find("fetch_") == std::string::npos &&
          after.find("d4create(") == std::string::npos)
        broke_inside[f] = true;
    }
  }
  dos::install_break_handler(nullptr);
  trace = 0;
  EXPECT_TRUE(broke_inside[0]);
  EXPECT_TRUE(broke_inside[1]);
  remove_data_files();
  EXPECT_EQ(create(1), kCompleted);
  EXPECT_EQ(data_files(), (std::vector<std::string>{"CUSTOMER.DBF", "CUSTOMER.DBT",
                                                    "CUSTOMER.MDX", "RATES.DBF"}));
}

}  // namespace
