// tests/zdbf/query_test.cc: finding and changing records by condition, end
// to end through the real binary on a table of thousands of customers.
// list and count are held to a filter the test works out itself from
// export's rows; a seek is held to the bytes it reads (strace); replace,
// delete --for and recall --for are read back by DBD::XBase, the tags walked
// by XBase::Index, and a refused change leaves every byte as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dos/ascii.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::write_file;
using zdbf_test::changed_since;
using zdbf_test::zdbf;

constexpr int kCustomers = 4000;

// One customer as the generator writes it; empty strings are blank columns.
struct Customer {
  std::string id, name, born, active, notes, balance;
};

Customer customer(int i) {
  Customer c;
  char buf[64];
  std::snprintf(buf, sizeof buf, "R%04d", i);
  c.id = buf;
  static const char* kNames[] = {"Ann Lee", "bob okafor", "Oslo Fjord", "Cleo", "dag OSLOBERG", "Eve"};
  c.name = std::string(kNames[i % 6]) + " " + std::to_string(i % 41);
  if (i % 17 != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1940 + i % 70, 1 + i % 12, 1 + i % 28);
    c.born = buf;
  }
  if (i % 19 != 0) c.active = i % 4 != 0 ? "T" : "F";
  if (i % 5 == 0) c.notes = "memo " + std::to_string(i);
  if (i % 23 != 0) c.balance = std::to_string(i * 37 % 2000 - 500) + ".25";
  return c;
}

bool is_deleted(int i) { return i % 9 == 4; }

// The shop's tables with kCustomers customers (record i + 1 is customer
// i), every ninth of them deleted.
void create_customers(const TempDir& dir) {
  zdbf_test::create_shop(dir);
  std::string csv = "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE\n";
  std::string recnos;
  for (int i = 0; i < kCustomers; ++i) {
    const Customer c = customer(i);
    csv += c.id + "," + c.name + "," + c.born + "," + c.active + "," + c.notes + "," + c.balance + "\n";
    if (is_deleted(i)) recnos += " " + std::to_string(i + 1);
  }
  write_file(dir.file("customers.csv"), csv);
  auto imported = zdbf(dir, "import TMP/CUSTOMER customers.csv");
  ASSERT_EQ(imported.status, 0) << imported.err;
  auto deleted = zdbf(dir, "delete TMP/CUSTOMER" + recnos);
  ASSERT_EQ(deleted.status, 0) << deleted.err;
}

// export's lines (CRLF ends; no value of these customers holds a comma, a
// quote or a line end), the header first.
std::vector<std::string> lines_of(const std::string& csv) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < csv.size();) {
    const size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> values;
  std::stringstream in(line);
  std::string v;
  while (std::getline(in, v, ',')) values.push_back(v);
  if (!line.empty() && line.back() == ',') values.push_back("");
  return values;
}

// A record as the test reads it from export: its number, whether it is
// deleted, and its values by column name.
struct Row {
  long recno;
  bool deleted;
  std::map<std::string, std::string> value;
  std::string line;     // as export --deleted writes it: its flag first
  std::string columns;  // the line without the flag
};

std::vector<Row> exported_rows(const TempDir& dir) {
  auto all = zdbf(dir, "export TMP/CUSTOMER --deleted");
  EXPECT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> lines = lines_of(all.out);
  const std::vector<std::string> names = split(lines.at(0));
  std::vector<Row> rows;
  for (size_t r = 1; r < lines.size(); ++r) {
    Row row{static_cast<long>(r), is_deleted(static_cast<int>(r - 1)), {}, lines[r],
            lines[r].substr(lines[r].find(',') + 1)};
    const std::vector<std::string> values = split(lines[r]);
    EXPECT_EQ(values.size(), names.size()) << lines[r];
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) row.value[names[i]] = values[i];
    EXPECT_EQ(row.value.at("_DELETED"), row.deleted ? "*" : "") << lines[r];
    rows.push_back(row);
  }
  return rows;
}

double number(const std::string& v) { return v.empty() ? 0 : std::stod(v); }
// DTOS as the test works it out: YYYYMMDD, or eight blanks for no date.
std::string dtos(const std::string& v) {
  return v.empty() ? std::string(8, ' ') : v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
}
std::string upper(const std::string& s) { return dos::ascii_upper(s); }

TEST(ZdbfList, TheRecordsAConditionSelectsAreThoseOfTheTestsOwnFilter) {
  TempDir dir;
  create_customers(dir);
  const std::vector<Row> rows = exported_rows(dir);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kCustomers));
  const std::string header = "CUST_ID,NAME,BORN,ACTIVE,NOTES,BALANCE";
  struct Case {
    std::string condition;
    std::function<bool(const Row&)> holds;
    bool deleted = false;
  };
  const Case cases[] = {
      {"BALANCE > 100 .AND. ACTIVE", [](const Row& r) { return number(r.value.at("BALANCE")) > 100 && r.value.at("ACTIVE") == "T"; }},
      {"DTOS(BORN) < \"19700101\"", [](const Row& r) { return dtos(r.value.at("BORN")) < "19700101"; }},
      {"\"OSLO\" $ UPPER(NAME)", [](const Row& r) { return upper(r.value.at("NAME")).find("OSLO") != std::string::npos; }},
      {".NOT. ACTIVE .AND. YEAR(BORN) >= 1980",
       [](const Row& r) {
         return r.value.at("ACTIVE") != "T" && !r.value.at("BORN").empty() && std::stoi(r.value.at("BORN").substr(0, 4)) >= 1980;
       }},
      {"SUBSTR(CUST_ID, 5, 1) = \"7\" .OR. RECNO() < 4", [](const Row& r) { return r.value.at("CUST_ID")[4] == '7' || r.recno < 4; }},
      {"TRIM(NAME) + \"!\" = \"Eve 5!\"", [](const Row& r) { return r.value.at("NAME") + "!" == "Eve 5!"; }},
      {"DELETED() .AND. BALANCE < 0", [](const Row& r) { return r.deleted && number(r.value.at("BALANCE")) < 0; }, true},
      {"BORN = CTOD(\"\") .OR. BALANCE = 0", [](const Row& r) { return r.value.at("BORN").empty() || number(r.value.at("BALANCE")) == 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // With --deleted, each row says whether it is deleted, as export's do.
    std::string expected = (c.deleted ? "_DELETED," : "") + header + "\r\n";
    std::string with_recno = c.deleted ? "_RECNO,_DELETED,BALANCE,CUST_ID\r\n" : "_RECNO,BALANCE,CUST_ID\r\n";
    long n = 0;
    for (const Row& r : rows)
      if ((c.deleted || !r.deleted) && c.holds(r)) {
        expected += (c.deleted ? r.line : r.columns) + "\r\n";
        with_recno += std::to_string(r.recno) + "," + (c.deleted ? r.value.at("_DELETED") + "," : "") +
                      r.value.at("BALANCE") + "," + r.value.at("CUST_ID") + "\r\n";
        ++n;
      }
    ASSERT_GT(n, 2) << "a condition that selects so little shows nothing";
    ASSERT_LT(n, kCustomers / 2);
    const std::string deleted = c.deleted ? " --deleted" : "";
    auto listed = zdbf(dir, "list TMP/CUSTOMER --for " + shell_quote(c.condition) + deleted);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(listed.out == expected) << listed.out.substr(0, 2000);
    auto fields = zdbf(dir, "list TMP/CUSTOMER --csv --recno --fields balance,Cust_Id --for " +
                                shell_quote(c.condition) + deleted);
    EXPECT_TRUE(fields.out == with_recno) << fields.out.substr(0, 2000) << fields.err;
    auto counted = zdbf(dir, "count TMP/CUSTOMER --for " + shell_quote(c.condition) + deleted);
    EXPECT_EQ(counted.out, std::to_string(n) + "\n") << counted.err;
  }
  // No condition: what export writes, the live records in record order.
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER").out, zdbf(dir, "export TMP/CUSTOMER").out);
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER").out, std::to_string(kCustomers - (kCustomers + 4) / 9) + "\n");
}

// A seek starts the walk at the key through the index: the data file is
// read from the key's first record on, never from the top, and the walk
// ends where --while stops holding.
TEST(ZdbfList, ASeekReadsOnlyTheRecordsFromTheKeyOn) {
  if (run_command("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  create_customers(dir);
  const std::vector<Row> rows = exported_rows(dir);
  std::string expected = "_RECNO,CUST_ID\r\n";
  for (const Row& r : rows)
    if (!r.deleted && r.value.at("CUST_ID") >= "R3000" && r.value.at("CUST_ID") < "R3100")
      expected += std::to_string(r.recno) + "," + r.value.at("CUST_ID") + "\r\n";
  auto r = run_command(zdbf_test::in_dir(
      dir, testing_support::under_strace("-y -o reads.log -e trace=pread64,read") + shell_quote(ZDBF_BINARY) +
               " list TMP/CUSTOMER --tag CUST_ID --seek R3000 --while 'CUST_ID < \"R3100\"' --recno --fields "
               "CUST_ID"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // The header is read at offset 0; records from the one of R3000 (record
  // 3001) on.
  const long header = 1 + 32 * 7;  // the header's record, six columns, its end mark
  const long record_len = 1 + 6 + 30 + 8 + 1 + 10 + 10;
  const long first = header + 3000 * record_len;
  const long size = static_cast<long>(fs::file_size(dir.path() / "TMP" / "CUSTOMER.DBF"));
  std::istringstream log(read_file(dir.file("reads.log")));
  std::string line;
  long bytes = 0, reads = 0;
  while (std::getline(log, line)) {
    if (line.find("CUSTOMER.DBF>") == std::string::npos) continue;
    const size_t eq = line.rfind(") = ");
    const size_t comma = line.rfind(", ", eq);
    ASSERT_NE(eq, std::string::npos) << line;
    const long offset = std::stol(line.substr(comma + 2, eq - comma - 2));
    const long got = std::stol(line.substr(eq + 4));
    if (offset == 0) continue;  // the header
    EXPECT_GE(offset, first) << line;
    bytes += got;
    ++reads;
  }
  EXPECT_GT(reads, 0);
  EXPECT_LT(bytes, size / 10) << reads << " reads";

  // A key no entry matches starts at the entry after it; past the last,
  // nothing is listed.
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER --tag CUST_ID --seek R3998Z --fields CUST_ID").out,
            "CUST_ID\r\nR3999\r\n");
  EXPECT_EQ(zdbf(dir, "list TMP/CUSTOMER --tag CUST_ID --seek S --fields CUST_ID").out, "CUST_ID\r\n");
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER --tag BY_NAME --seek EVE --while 'UPPER(NAME) = \"EVE\"'").out,
            std::to_string([&] {
              long n = 0;
              for (const Row& row : rows) n += !row.deleted && row.value.at("NAME").rfind("Eve", 0) == 0;
              return n;
            }()) + "\n");
}

// DBD::XBase reads the table; XBase::Index walks both tags, each holding
// every record under its key (CUST_ID once per key); check agrees.
std::vector<std::map<std::string, std::string>> read_back(const TempDir& dir) {
  auto records = table_test::parse_dump(table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF")));
  std::vector<std::pair<std::string, bool>> ids, names;
  for (const auto& r : records) {
    ids.push_back({r.at("CUST_ID"), true});
    names.push_back({upper(r.at("NAME")), true});
  }
  const std::string mdx = dir.file("TMP/CUSTOMER.MDX");
  EXPECT_EQ(index_test::reader_tag(mdx, "CUST_ID", true),
            index_test::expected_tag(ids, dbase::KeyType::Character, true, false));
  EXPECT_EQ(index_test::reader_tag(mdx, "BY_NAME", true),
            index_test::expected_tag(names, dbase::KeyType::Character, false, false));
  EXPECT_EQ(zdbf(dir, "check TMP/CUSTOMER").out, "OK\n");
  return records;
}

std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// YYYY-MM-DD plus `days`, as YYYYMMDD.
std::string plus_days(const std::string& date, int days) {
  using namespace std::chrono;
  const year_month_day ymd{year{std::stoi(date.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(date.substr(5, 2)))},
                           day{static_cast<unsigned>(std::stoi(date.substr(8, 2)))}};
  const year_month_day later{sys_days{ymd} + std::chrono::days{days}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(later.year()), static_cast<unsigned>(later.month()),
                static_cast<unsigned>(later.day()));
  return buf;
}

TEST(ZdbfReplace, ValuesOfEveryTypeFromExpressionsOfTheRecordReadRightInOtherReaders) {
  TempDir dir;
  create_customers(dir);
  const auto before = table_test::parse_dump(table_test::xbase_dump(dir.file("TMP/CUSTOMER.DBF")));
  auto r = zdbf(dir,
                "replace TMP/CUSTOMER NAME='UPPER(NAME)' BORN=BORN+30 ACTIVE='.NOT. ACTIVE' "
                "NOTES='TRIM(CUST_ID) + \" was \" + TRIM(NAME)' BALANCE=BALANCE*1.05 CUST_ID='\"X\" + SUBSTR(CUST_ID, 2)' "
                "--for 'BALANCE > 0 .AND. \"2\" $ CUST_ID'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  long expected_count = 0;
  const auto after = read_back(dir);
  ASSERT_EQ(after.size(), before.size());
  for (int i = 0; i < kCustomers; ++i) {
    const Customer c = customer(i);
    const long cents = c.balance.empty() ? 0 : std::stol(c.balance) * 100 + 25;
    const bool chosen = !is_deleted(i) && cents > 0 && c.id.find('2') != std::string::npos;
    SCOPED_TRACE(c.id + (chosen ? " replaced" : " kept"));
    if (!chosen) {
      EXPECT_EQ(after[i], before[i]);
      continue;
    }
    ++expected_count;
    EXPECT_EQ(after[i].at("CUST_ID"), "X" + c.id.substr(1) + " ");
    EXPECT_EQ(after[i].at("NAME"), pad(upper(c.name), 30));
    EXPECT_EQ(after[i].at("BORN"), c.born.empty() ? "null" : plus_days(c.born, 30));
    EXPECT_EQ(after[i].at("ACTIVE"), c.active == "T" ? "F" : "T");
    EXPECT_EQ(after[i].at("NOTES"), c.id + " was " + c.name);
    // cents * 1.05, rounded to cents: 105 * cents / 100, never a tie here.
    const long scaled = (cents * 105 + 50) / 100;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld.%02ld", scaled / 100, scaled % 100);
    EXPECT_EQ(after[i].at("BALANCE"), buf);
  }
  EXPECT_EQ(r.out, std::to_string(expected_count) + " records replaced\n");

  // A float column, on the other table.
  write_file(dir.file("rates.csv"), "CUST_ID,RATE\nA,1.5\nB,-2\nC,\n");
  ASSERT_EQ(zdbf(dir, "import TMP/RATES rates.csv").status, 0);
  auto rates = zdbf(dir, "replace TMP/RATES RATE=RATE/8+1");
  EXPECT_EQ(rates.out, "3 records replaced\n") << rates.err;
  EXPECT_EQ(zdbf(dir, "export TMP/RATES").out, "CUST_ID,RATE\r\nA,1.188\r\nB,0.750\r\nC,1.000\r\n");
}

TEST(ZdbfReplace, DeleteAndRecallByConditionMarkTheRecordsItSelects) {
  TempDir dir;
  create_customers(dir);
  long negative_live = 0, negative_all = 0;
  for (int i = 0; i < kCustomers; ++i) {
    const Customer c = customer(i);
    const bool negative = !c.balance.empty() && c.balance[0] == '-';
    negative_all += negative;
    negative_live += negative && !is_deleted(i);
  }
  auto deleted = zdbf(dir, "delete TMP/CUSTOMER --for 'BALANCE < 0'");
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, std::to_string(negative_live) + " records deleted\n");
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER --for 'BALANCE < 0'").out, "0\n");
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER --deleted --for 'BALANCE < 0 .AND. DELETED()'").out,
            std::to_string(negative_all) + "\n");
  // replace passes deleted records by unless asked for them.
  EXPECT_EQ(zdbf(dir, "replace TMP/CUSTOMER NOTES='\"gone\"' --for 'DELETED()'").out, "0 records replaced\n");
  const long all_deleted = std::stol(zdbf(dir, "count TMP/CUSTOMER --deleted --for 'DELETED()'").out);
  EXPECT_EQ(zdbf(dir, "replace TMP/CUSTOMER NOTES='\"gone\"' --deleted --for 'DELETED()'").out,
            std::to_string(all_deleted) + " records replaced\n");
  auto gone = zdbf(dir, "list TMP/CUSTOMER --deleted --fields NOTES --for 'DELETED()'");
  EXPECT_EQ(gone.out, "_DELETED,NOTES\r\n" + [&] {
    std::string rows;
    for (long i = 0; i < all_deleted; ++i) rows += "*,gone\r\n";
    return rows;
  }());
  // --while without a tag ends the walk in record order.
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER --deleted --while 'RECNO() <= 100'").out, "100\n");
  auto recalled = zdbf(dir, "recall TMP/CUSTOMER --for 'BALANCE < -400'");
  EXPECT_EQ(recalled.status, 0) << recalled.err;
  long recalled_n = 0;
  for (int i = 0; i < kCustomers; ++i) {
    const Customer c = customer(i);
    recalled_n += !c.balance.empty() && std::stod(c.balance) < -400;
  }
  EXPECT_EQ(recalled.out, std::to_string(recalled_n) + " records recalled\n");
  EXPECT_EQ(zdbf(dir, "count TMP/CUSTOMER --for 'BALANCE < 0'").out, std::to_string(recalled_n) + "\n");
  // Nothing selected: nothing written.
  const auto snapshot = table_test::snapshot(dir.path() / "TMP");
  EXPECT_EQ(zdbf(dir, "delete TMP/CUSTOMER --for 'BALANCE > 1000000'").out, "0 records deleted\n");
  EXPECT_EQ(zdbf(dir, "replace TMP/CUSTOMER NAME='\"x\"' --for '.F.'").out, "0 records replaced\n");
  EXPECT_EQ(changed_since(snapshot, dir), std::vector<std::string>{});
  read_back(dir);

  // By number, each command says what it changed.
  EXPECT_EQ(zdbf(dir, "delete TMP/CUSTOMER 1 2 2 5").out, "2 records deleted (1 record was deleted already)\n");
  EXPECT_EQ(zdbf(dir, "recall TMP/CUSTOMER 2").out, "1 record recalled\n");
  EXPECT_EQ(zdbf(dir, "set TMP/CUSTOMER 2 NAME=Zed BORN=2001-02-03 BALANCE=1").out,
            "TMP/CUSTOMER record 2 changed: NAME, BORN, BALANCE\n");
  EXPECT_EQ(zdbf(dir, "set TMP/CUSTOMER 2 NAME=Zed").out, "TMP/CUSTOMER record 2: unchanged (every value was already so)\n");
}

// A table with a unique numeric tag, written through the engine.
void create_numbers(const TempDir& dir) {
  table_test::Engine e;
  const F4FIELD_INFO fields[] = {{"ID", 'N', 6, 0}, {"LABEL", 'C', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"BY_ID", "ID", "", 1, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("NUMS").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  for (int i = 1; i <= 300; ++i) {
    f4assign_long(d4field(t, "ID"), i * 10);
    f4assign(d4field(t, "LABEL"), ("L" + std::to_string(i)).c_str());
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4close(t), 0);
}

TEST(ZdbfReplace, ARefusedChangeNamesRecordFieldAndValueAndChangesNothing) {
  TempDir dir;
  create_customers(dir);
  create_numbers(dir);
  struct Case {
    std::string args, message;
    int status = 1;
  };
  const Case cases[] = {
      {"replace TMP/CUSTOMER NAME='NAME + NAME'",
       "TMP/CUSTOMER record 1: field NAME: value \"Ann Lee 0                     Ann Lee 0\": longer than 30 bytes"},
      {"replace TMP/CUSTOMER BALANCE=BALANCE*1000000 --for 'BALANCE > 0'",
       "TMP/CUSTOMER record 15: field BALANCE: value \"18250000.0000\": does not fit width 10 with 2 decimals"},
      {"replace TMP/CUSTOMER CUST_ID='LEFT(CUST_ID, 4)'",
       "TMP/CUSTOMER record 2: field CUST_ID: value \"R000\": already held by unique tag CUST_ID"},
      {"replace NUMS ID=ID+10 --for 'ID < 50'", "NUMS record 1: field ID: value \"20\": already held by unique tag BY_ID"},
      {"set NUMS 3 ID=10", "NUMS record 3: field ID: value \"10\": already held by unique tag BY_ID"},
      {"replace TMP/CUSTOMER NAME=BALANCE",
       "TMP/CUSTOMER: NAME=BALANCE: gives a number, which character field NAME does not hold"},
      {"replace TMP/CUSTOMER PHONE='\"1\"'", "TMP/CUSTOMER: no field PHONE"},
      {"replace TMP/CUSTOMER NOTES=NOTES",
       "TMP/CUSTOMER: NOTES=...: memo column \"NOTES\" cannot be used in an expression at position 1 in \"NOTES\""},
      {"list TMP/CUSTOMER --for BALANCE", "TMP/CUSTOMER: --for: \"BALANCE\" gives a number, not a condition (.T. or .F.)"},
      {"count TMP/CUSTOMER --for 'NAME >'", "TMP/CUSTOMER: --for: unexpected end of expression at position 7 in \"NAME >\""},
      {"delete TMP/CUSTOMER --for 'FOO = 1'", "TMP/CUSTOMER: --for: unknown column \"FOO\" at position 1 in \"FOO = 1\""},
      {"list TMP/CUSTOMER --seek R1", "TMP/CUSTOMER: --seek needs --tag: a key is sought in a tag's order"},
      {"list TMP/CUSTOMER --tag NOPE", "TMP/CUSTOMER: no tag NOPE"},
      {"list TMP/CUSTOMER --fields NAME,,BORN", "TMP/CUSTOMER: no field named by an empty name in --fields"},
      {"replace TMP/CUSTOMER NAME='\"a\"' name='\"b\"'", "TMP/CUSTOMER: field NAME is given two values"},
      {"replace TMP/CUSTOMER", "replace: no FIELD=EXPRESSION\nTry 'zdbf --help'.", 2},
      {"replace TMP/CUSTOMER NAME", "replace: not FIELD=EXPRESSION: NAME\nTry 'zdbf --help'.", 2},
      {"replace TMP/CUSTOMER NAME=NAME --tag BY_NAME", "replace: unexpected argument '--tag'\nTry 'zdbf --help'.", 2},
      {"list TMP/CUSTOMER --for", "list: --for needs an expression\nTry 'zdbf --help'.", 2},
      {"delete TMP/CUSTOMER --for '.T.' 3", "delete: unexpected argument '3'\nTry 'zdbf --help'.", 2},
  };
  const auto before = table_test::snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = zdbf(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zdbf: " + c.message + "\n");
    EXPECT_EQ(zdbf_test::changed(before, table_test::snapshot(dir.path())), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// A pack rewrites the memo file with the memos of the records it keeps:
// after half the records go, the memo file is about half its size, every
// kept record reads its own memo in DBD::XBase and dbfread, and check
// agrees.
TEST(ZdbfPack, TheMemoFileKeepsOnlyTheMemosOfTheRecordsKept) {
  TempDir dir;
  zdbf_test::create_shop(dir);
  std::string csv = "CUST_ID,NAME,NOTES\n";
  for (int i = 0; i < 2000; ++i)
    csv += "M" + std::to_string(i) + ",Name " + std::to_string(i) + ",\"memo of " + std::to_string(i) + ": " +
           std::string(static_cast<size_t>(300 + i % 700), static_cast<char>('a' + i % 26)) + "\"\n";
  write_file(dir.file("memos.csv"), csv);
  ASSERT_EQ(zdbf(dir, "import TMP/CUSTOMER memos.csv").status, 0);
  // Every memo changed once more: the old memo file holds the first ones too.
  ASSERT_EQ(zdbf(dir, "replace TMP/CUSTOMER NOTES='\"again \" + TRIM(CUST_ID)' --for 'VAL(SUBSTR(CUST_ID, 2)) >= 1000'")
                .out,
            "1000 records replaced\n");
  auto deleted = zdbf(dir, "delete TMP/CUSTOMER --for 'VAL(SUBSTR(CUST_ID, 2)) < 1000'");
  ASSERT_EQ(deleted.out, "1000 records deleted\n") << deleted.err;
  const auto before_size = fs::file_size(dir.path() / "TMP" / "CUSTOMER.DBT");
  auto pack = zdbf(dir, "pack TMP/CUSTOMER");
  ASSERT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.out, "1000 deleted records removed, 1000 remain\n");
  const auto after_size = fs::file_size(dir.path() / "TMP" / "CUSTOMER.DBT");
  // 1000 short memos of one block each, and the header block.
  EXPECT_EQ(after_size, 512u * 1001u) << before_size;
  const auto records = read_back(dir);
  ASSERT_EQ(records.size(), 1000u);
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].at("NOTES"), "again M" + std::to_string(1000 + i));
  const auto dbfread = table_test::parse_dump(table_test::dbfread_dump(dir.file("TMP/CUSTOMER.DBF")));
  ASSERT_EQ(dbfread.size(), 1000u);
  for (size_t i = 0; i < dbfread.size(); ++i)
    EXPECT_EQ(dbfread[i].at("NOTES").rfind("again M" + std::to_string(1000 + i), 0), 0u) << dbfread[i].at("NOTES");
}

}  // namespace
