// tests/update/update_test.cc: -update as a user runs it, through the real
// binary on the shop database with records in it. Each edit of the schema
// must leave every record readable by both independent readers in the new
// layout (values carried by field name, deleted flags kept), every tag
// walkable and sound, the old files kept as backups, the catalogue equal to
// a fresh -parse of the edited schema, and the report naming what changed.
// An update that cannot carry every value changes no byte of TMP.
#include <gtest/gtest.h>

#include <functional>

#include "tests/update/update_support.h"

namespace {

using namespace update_test;
using robust::kBanner;

using Edit = std::vector<std::pair<std::string, std::string>>;

std::string apply(std::string schema, const Edit& edit) {
  for (const auto& [from, to] : edit) schema = edited(schema, from, to);
  return schema;
}

RunResult update(const TempDir& dir, const std::string& schema) {
  write_file(dir.file("SHOP.SCH"), schema);
  return robust::zemta(dir, {"-update", "SHOP"});
}

const std::vector<std::string> kShopFields = {"CUST_ID C 6 0", "NAME C 30 0",  "BORN D 8 0",
                                              "ACTIVE L 1 0",  "NOTES M 10 0", "BALANCE N 10 2"};

struct EditCase {
  const char* what;
  Edit edit;
  std::string report;                  // what -update writes after its pass lines
  std::vector<std::string> fields;     // CUSTOMER's columns afterwards
  std::function<void(Record&)> carry;  // a record before, as it must read after
  std::vector<std::string> tags;       // CUSTOMER's tags afterwards
};

const std::vector<std::string> kShopTags = {"CUST_ID", "BY_NAME"};

// The line after a table's report that says how to go back to the old one.
const std::string kCustomerKept =
    "CUSTOMER: the old table is kept as CUSTOMER.DBK and CUSTOMER.TBK; zdbf restore TMP/CUSTOMER puts it back\n";

std::vector<std::string> replaced(std::vector<std::string> lines, size_t at, std::string line) {
  lines[at] = std::move(line);
  return lines;
}

const std::vector<EditCase>& edit_cases() {
  static const std::vector<EditCase> cases = {
      {"a field added",
       {{"  RATE      F 8 3\n", "  RATE      F 8 3\n  PHONE     C 12\n"},
        {"CUST_ID NAME BORN", "CUST_ID NAME PHONE BORN"}},
       "CUSTOMER: restructured, 3 records carried (PHONE added)\n",
       {"CUST_ID C 6 0", "NAME C 30 0", "PHONE C 12 0", "BORN D 8 0", "ACTIVE L 1 0",
        "NOTES M 10 0", "BALANCE N 10 2"},
       [](Record& r) { r["PHONE"] = ""; },
       kShopTags},
      {"a field dropped",
       {{"ACTIVE NOTES BALANCE", "ACTIVE BALANCE"}},
       "CUSTOMER: restructured, 3 records carried (NOTES dropped (2 non-blank values kept in "
       "CUSTOMER.DBK))\n",
       {"CUST_ID C 6 0", "NAME C 30 0", "BORN D 8 0", "ACTIVE L 1 0", "BALANCE N 10 2"},
       [](Record& r) { r.erase("NOTES"); },
       kShopTags},
      {"a field moved",
       {{"CUST_ID NAME BORN", "NAME CUST_ID BORN"}},
       "CUSTOMER: restructured, 3 records carried (NAME moved; CUST_ID moved)\n",
       {"NAME C 30 0", "CUST_ID C 6 0", "BORN D 8 0", "ACTIVE L 1 0", "NOTES M 10 0",
        "BALANCE N 10 2"},
       [](Record&) {},
       kShopTags},
      {"a field widened",
       {{"NAME      C 30", "NAME      C 40"}},
       "CUSTOMER: restructured, 3 records carried (NAME C 30 to C 40)\n",
       replaced(kShopFields, 1, "NAME C 40 0"),
       [](Record&) {},
       kShopTags},
      {"a field narrowed to its longest value",
       {{"NAME      C 30", "NAME      C 17"}},
       "CUSTOMER: restructured, 3 records carried (NAME C 30 to C 17)\n",
       replaced(kShopFields, 1, "NAME C 17 0"),
       [](Record&) {},
       kShopTags},
      {"a number to text",
       {{"BALANCE   N 10 2", "BALANCE   C 8"}},
       "CUSTOMER: restructured, 3 records carried (BALANCE N 10,2 to C 8)\n",
       replaced(kShopFields, 5, "BALANCE C 8 0"),
       [](Record&) {},  // the numbers' text reads as the numbers did
       kShopTags},
      {"a field renamed",
       {{"  NAME      C 30", "  FULLNAME  C 30"},
        {"CUST_ID NAME BORN", "CUST_ID FULLNAME BORN"},
        {"UPPER(NAME)", "UPPER(FULLNAME)"}},
       "CUSTOMER: restructured, 3 records carried (FULLNAME added; NAME dropped (3 non-blank "
       "values kept in CUSTOMER.DBK); a field renamed in the schema is one dropped and one "
       "added; tag BY_NAME key UPPER(NAME) to UPPER(FULLNAME))\n",
       replaced(kShopFields, 1, "FULLNAME C 30 0"),
       [](Record& r) {
         r.erase("NAME");
         r["FULLNAME"] = "";
       },
       kShopTags},
      {"a tag added",
       {{"  BY_NAME N UPPER(NAME)\n", "  BY_NAME N UPPER(NAME)\n  BY_BAL N BALANCE\n"}},
       "CUSTOMER: reindexed (tag BY_BAL added)\n",
       kShopFields,
       [](Record&) {},
       {"CUST_ID", "BY_NAME", "BY_BAL"}},
      {"a tag dropped",
       {{"  BY_NAME N UPPER(NAME)\n", ""}},
       "CUSTOMER: reindexed (tag BY_NAME dropped)\n",
       kShopFields,
       [](Record&) {},
       {"CUST_ID"}},
      {"a tag's key changed",
       {{"BY_NAME N UPPER(NAME)", "BY_NAME N NAME"}},
       "CUSTOMER: reindexed (tag BY_NAME key UPPER(NAME) to NAME)\n",
       kShopFields,
       [](Record&) {},
       kShopTags},
  };
  return cases;
}

TEST(Update, EachEditOfATableCarriesEveryRecordIntoTheNewLayout) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_shop(dir);
    fs::path tmp = dir.path() / "TMP";
    const std::string old_dbf = read_file((tmp / "CUSTOMER.DBF").string());
    const std::string old_dbt = read_file((tmp / "CUSTOMER.DBT").string());
    const std::string rates = read_file((tmp / "RATES.DBF").string());
    std::vector<Record> before = trimmed(table_test::parse_dump(table_test::xbase_dump((tmp / "CUSTOMER.DBF").string())));
    std::vector<Record> live_before =
        trimmed(table_test::parse_dump(table_test::dbfread_dump((tmp / "CUSTOMER.DBF").string())));

    std::string schema = apply(shop_schema(), c.edit);
    RunResult run = update(dir, schema);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, pass(1) + pass(2) + c.report + kCustomerKept);
    EXPECT_EQ(run.err, kBanner);

    std::string dump = table_test::xbase_dump((tmp / "CUSTOMER.DBF").string());
    EXPECT_EQ(fields_of(dump), c.fields);
    EXPECT_EQ(deleted_flags(dump), (std::vector<bool>{false, true, false}));
    for (Record& r : before) c.carry(r);
    EXPECT_EQ(trimmed(table_test::parse_dump(dump)), before);
    for (Record& r : live_before) c.carry(r);
    EXPECT_EQ(trimmed(table_test::parse_dump(table_test::dbfread_dump((tmp / "CUSTOMER.DBF").string()))),
              live_before);
    expect_table_sound(dir, "CUSTOMER", c.tags, 3);

    // The backup is the old data file, its counter moved on by the switch.
    EXPECT_EQ(table_test::comparable("CUSTOMER.DBK", read_file((tmp / "CUSTOMER.DBK").string())),
              table_test::comparable("CUSTOMER.DBF", old_dbf));
    EXPECT_EQ(read_file((tmp / "CUSTOMER.TBK").string()), old_dbt);
    EXPECT_EQ(read_file((tmp / "RATES.DBF").string()), rates);  // untouched
    EXPECT_FALSE(fs::exists(tmp / "RATES.DBK"));
    expect_catalogue_of(dir, schema);
    EXPECT_FALSE(fs::exists(tmp / "UPDATE.DIR"));

    // In line now: a second run has nothing to do and says so.
    RunResult again = update(dir, schema);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, pass(1) + pass(2) + "Nothing to change: every data file follows the schema\n");
  }
}

TEST(Update, DataFilesAddedAreCreatedAndThoseRemovedLeftAlone) {
  TempDir dir;
  make_shop(dir);
  fs::path tmp = dir.path() / "TMP";
  auto before = checksums(tmp);
  std::string schema =
      apply(shop_schema(), {{"#DATAFILE RATES\n#FIELDS\n  CUST_ID RATE\n#END DATAFILE\n",
                             "#DATAFILE ORDERS\n#FIELDS\n  CUST_ID BALANCE NOTES\n#INDEXES\n"
                             "  BY_CUST N CUST_ID\n#END DATAFILE\n"}});
  RunResult run = update(dir, schema);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, pass(1) + pass(2) + "ORDERS: created\nRATES: left untouched, no longer in the schema\n");
  EXPECT_EQ(run.err, kBanner);
  {
    const auto after = checksums(tmp);
    for (const char* file : {"CUSTOMER.DBF", "CUSTOMER.DBT", "CUSTOMER.MDX", "RATES.DBF"})
      EXPECT_EQ(after.at(file), before.at(file)) << file;
  }
  std::string dump = table_test::xbase_dump((tmp / "ORDERS.DBF").string());
  EXPECT_EQ(fields_of(dump), (std::vector<std::string>{"CUST_ID C 6 0", "BALANCE N 10 2", "NOTES M 10 0"}));
  EXPECT_EQ(dump.rfind("TABLE 0\n", 0), 0u);
  expect_table_sound(dir, "ORDERS", {"BY_CUST"}, 0);
  expect_catalogue_of(dir, schema);
}

// A value another program left in a column the schema does not change
// stays as it is; once the column changes, it is carried by the rules.
TEST(Update, AColumnLeftAsItWasKeepsWhatAnotherProgramWroteThere) {
  struct Case {
    const char* what;
    Edit edit;
    std::string report;
  };
  const Case cases[] = {
      {"another column widened", {{"NAME      C 30", "NAME      C 40"}},
       "CUSTOMER: restructured, 3 records carried (NAME C 30 to C 40)\n"},
      {"the column itself to text", {{"BORN      D 8", "BORN      C 8"}},
       "CUSTOMER: restructured, 3 records carried (BORN D 8 to C 8)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_shop(dir);
    C4CODE code;
    d4init(&code);
    D4DATA* customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
    ASSERT_NE(customer, nullptr);
    ASSERT_EQ(d4go(customer, 1), 0);
    f4assign(d4field(customer, "BORN"), "1980XX01");  // no date, as a careless tool writes
    ASSERT_EQ(d4close_all(&code), 0);

    RunResult run = update(dir, apply(shop_schema(), c.edit));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, pass(1) + pass(2) + c.report + kCustomerKept);
    EXPECT_EQ(run.err, kBanner);
    customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
    ASSERT_NE(customer, nullptr);
    ASSERT_EQ(d4go(customer, 1), 0);
    EXPECT_STREQ(f4str(d4field(customer, "BORN")), "1980XX01");
    EXPECT_EQ(d4check(customer), 0);
    d4close_all(&code);
  }
}

struct RefusalCase {
  const char* what;
  Edit edit;
  std::string message;  // after the banner
  std::string out;      // the pass lines that ran
};

// A refused update names each value it could not carry, and how many there
// were; nothing in TMP changes, not even the catalogue.
// The report counts as a person does: one record carried, one value kept.
TEST(Update, TheReportCountsOneRecordAsOne) {
  TempDir dir;
  write_file(dir.file("SHOP.SCH"), shop_schema());
  ASSERT_EQ(robust::zemta(dir, {"-parse", "-create", "SHOP"}).status, 0);
  {
    C4CODE code;
    d4init(&code);
    D4DATA* customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(f4assign_value(d4field(customer, "CUST_ID"), "C001"), 0);
    m4assign(d4field(customer, "NOTES"), "the one note");
    ASSERT_EQ(d4append(customer), 0);
    ASSERT_EQ(d4close(customer), 0);
  }
  RunResult r = update(dir, edited(shop_schema(), "CUST_ID NAME BORN ACTIVE NOTES BALANCE", "CUST_ID NAME BORN ACTIVE BALANCE"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, pass(1) + pass(2) +
                       "CUSTOMER: restructured, 1 record carried (NOTES dropped (1 non-blank value kept in "
                       "CUSTOMER.DBK))\n" + kCustomerKept);
}

TEST(Update, AnUpdateThatWouldLoseAValueChangesNothing) {
  const std::string kNothing = "; nothing was changed:\n";
  const RefusalCase cases[] = {
      {"narrowed below a value",
       {{"NAME      C 30", "NAME      C 10"}},
       "Update refused: 1 value cannot be carried over" + kNothing +
           "  CUSTOMER record 3, field NAME: \"Carla Diaz-Moreno\" is longer than C 10\n",
       pass(1) + pass(2)},
      {"text that is no number, and text narrowed, in two tables",
       {{"CUST_ID   C 6", "CUST_ID   N 6 0"}, {"NAME      C 30", "NAME      C 2"}},
       "Update refused: 8 values cannot be carried over" + kNothing +
           "  CUSTOMER record 1, field CUST_ID: \"C001\" is not a number\n"
           "  CUSTOMER record 1, field NAME: \"Ann Lee\" is longer than C 2\n"
           "  CUSTOMER record 2, field CUST_ID: \"C002\" is not a number\n"
           "  CUSTOMER record 2, field NAME: \"Bob Stone\" is longer than C 2\n"
           "  CUSTOMER record 3, field CUST_ID: \"C003\" is not a number\n"
           "  ... and 3 more\n",
       pass(1) + pass(2)},
      {"a number that needs more room",
       {{"BALANCE   N 10 2", "BALANCE   N 6 2"}},
       "Update refused: 1 value cannot be carried over" + kNothing +
           "  CUSTOMER record 1, field BALANCE: \"1234.50\" does not fit N 6,2\n",
       pass(1) + pass(2)},
      {"a type change no value can follow",
       {{"BORN      D 8", "BORN      N 8 0"}},
       "Update refused: a field's type changes in a way no value can follow" + kNothing +
           "  CUSTOMER field BORN: no rule carries D 8 to N 8\n",
       pass(1) + pass(2)},
      {"an error in the schema",
       {{"NAME      C 30", "NAME      X 30"}},
       "Line 5, Invalid field type (X)!\nField type is one character either C, D, L, M, N, or F\n"
       "C stands for character, D for date, L for logic,\nM for memo, N for numeric, and F for "
       "floating point\n",
       pass(1)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_shop(dir);
    auto before = checksums(dir.path() / "TMP");
    RunResult run = update(dir, apply(shop_schema(), c.edit));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, kBanner + c.message);
    EXPECT_EQ(checksums(dir.path() / "TMP"), before);
  }
}

// A table whose production index is gone is read without it, its tags
// taken to be those the catalogue in TMP gives it. Left as it was by the
// schema, it gets the index written again from those tags, its data and
// memo files untouched; edited, it is rewritten as any table is.
TEST(Update, ALostIndexIsWrittenAgainFromTheCatalogue) {
  struct Case {
    const char* what;
    Edit edit;
    std::string report;
    std::vector<std::string> tags;
    std::function<void(Record&)> carry;
  };
  const Case cases[] = {
      {"the schema as it was", {}, "CUSTOMER: index rebuilt from the catalogue (2 tags)\n", kShopTags,
       [](Record&) {}},
      {"a tag added",
       {{"  BY_NAME N UPPER(NAME)\n", "  BY_NAME N UPPER(NAME)\n  BY_BAL N BALANCE\n"}},
       "CUSTOMER: reindexed (tag BY_BAL added)\n" + kCustomerKept,
       {"CUST_ID", "BY_NAME", "BY_BAL"},
       [](Record&) {}},
      {"a field widened",
       {{"NAME      C 30", "NAME      C 40"}},
       "CUSTOMER: restructured, 3 records carried (NAME C 30 to C 40)\n" + kCustomerKept,
       kShopTags,
       [](Record&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_shop(dir);
    fs::path tmp = dir.path() / "TMP";
    fs::remove(tmp / "CUSTOMER.MDX");
    const auto before = checksums(tmp);
    std::vector<Record> records =
        trimmed(table_test::parse_dump(table_test::xbase_dump((tmp / "CUSTOMER.DBF").string())));

    const std::string schema = apply(shop_schema(), c.edit);
    RunResult run = update(dir, schema);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, pass(1) + pass(2) + c.report);
    EXPECT_EQ(run.err, kBanner);
    expect_table_sound(dir, "CUSTOMER", c.tags, 3);
    for (Record& r : records) c.carry(r);
    EXPECT_EQ(trimmed(table_test::parse_dump(table_test::xbase_dump((tmp / "CUSTOMER.DBF").string()))), records);
    if (c.edit.empty()) {
      for (const char* file : {"CUSTOMER.DBF", "CUSTOMER.DBT", "RATES.DBF"})
        EXPECT_TRUE(read_file((tmp / file).string()) == before.at(file)) << file;
      EXPECT_FALSE(fs::exists(tmp / "CUSTOMER.DBK"));
    }
    expect_catalogue_of(dir, schema);
    RunResult again = update(dir, schema);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, pass(1) + pass(2) + "Nothing to change: every data file follows the schema\n");
  }

  // A refused update leaves the index lost, as it leaves everything.
  TempDir dir;
  make_shop(dir);
  fs::remove(dir.path() / "TMP" / "CUSTOMER.MDX");
  const auto before = checksums(dir.path() / "TMP");
  RunResult run = update(dir, apply(shop_schema(), {{"NAME      C 30", "NAME      C 10"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Update refused: 1 value cannot be carried over"), std::string::npos) << run.err;
  EXPECT_TRUE(checksums(dir.path() / "TMP") == before);
}

// Records past a header's count (another program appended and died before
// it rewrote the header) would be left out of a table the update writes
// again: such an update is refused, says how to take them in, and changes
// nothing; a table the update leaves alone is no reason to refuse.
TEST(Update, RecordsPastAHeadersCountRefuseAnUpdateThatWritesTheTableAgain) {
  TempDir dir;
  make_shop(dir);
  fs::path tmp = dir.path() / "TMP";
  const std::string dbf = (tmp / "CUSTOMER.DBF").string();
  auto append = testing_support::run_command(
      "perl -MXBase -e '$t = XBase->new(shift) or die XBase->errstr; for my $id (\"C004\", \"C005\") { "
      "$t->set_record($t->last_record + 1, $id, \"Late\", undef, undef, undef, 1) or die $t->errstr } $t->close' " +
      testing_support::shell_quote(dbf));
  ASSERT_EQ(append.status, 0) << append.err;
  std::string bytes = read_file(dbf);
  bytes[4] = 3;  // the header counts the three records it had
  write_file(dbf, bytes);
  const std::string refusal =
      "Update refused: the update would drop records that lie past a header's count; nothing was changed:\n"
      "  TMP\\CUSTOMER holds records past its header's count; 'zdbf recount TMP/CUSTOMER' takes them in\n";
  const std::string widened = apply(shop_schema(), {{"NAME      C 30", "NAME      C 40"}});
  {
    SCOPED_TRACE("the table left alone");
    const auto before = checksums(tmp);
    RunResult run = update(dir, apply(shop_schema(), {{"  CUST_ID RATE\n", "  CUST_ID RATE BALANCE\n"}}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, pass(1) + pass(2) + "RATES: restructured, 2 records carried (BALANCE added)\n"
                                    "RATES: the old table is kept as RATES.DBK; zdbf restore TMP/RATES puts it back\n");
    EXPECT_TRUE(table_test::comparable("CUSTOMER.DBF", read_file(dbf)) ==
                table_test::comparable("CUSTOMER.DBF", before.at("CUSTOMER.DBF")));
    ASSERT_EQ(update(dir, shop_schema()).status, 0);  // RATES as it was
  }
  for (const char* what : {"a field widened", "its index lost"}) {
    SCOPED_TRACE(what);
    TempDir copy;
    fs::copy(dir.path(), copy.path(), fs::copy_options::recursive);
    const bool lost = std::string(what) == "its index lost";
    if (lost) {
      fs::remove(copy.path() / "TMP" / "CUSTOMER.MDX");
    } else {
      // A copy has a time of its own, which its index's stamp does not
      // know: the first open checks the tags (and, finding the records past
      // the count, rebuilds them). That open comes first here.
      C4CODE code;
      d4init(&code);
      ASSERT_NE(d4open(&code, table_path(copy, "CUSTOMER").c_str()), nullptr);
      ASSERT_EQ(d4close_all(&code), 0);
    }
    const auto before = checksums(copy.path() / "TMP");
    RunResult run = update(copy, lost ? shop_schema() : widened);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, pass(1) + pass(2));
    EXPECT_EQ(run.err, kBanner +
                           "dBASE engine: TMP/CUSTOMER.DBF: the header counts 3 records, but the file holds 2 more "
                           "whole records after them; an update would drop them, so it is refused (d4recount takes "
                           "them in)\n" + refusal);
    EXPECT_TRUE(checksums(copy.path() / "TMP") == before);
  }
  // Taken in, the records go along.
  C4CODE code;
  d4init(&code);
  D4DATA* customer = d4open(&code, table_path(dir, "CUSTOMER").c_str());
  ASSERT_NE(customer, nullptr);
  ASSERT_EQ(d4recount(customer), 0);
  ASSERT_EQ(d4close_all(&code), 0);
  RunResult run = update(dir, widened);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, pass(1) + pass(2) + "CUSTOMER: restructured, 5 records carried (NAME C 30 to C 40)\n" + kCustomerKept);
  expect_table_sound(dir, "CUSTOMER", kShopTags, 5);
}

}  // namespace
