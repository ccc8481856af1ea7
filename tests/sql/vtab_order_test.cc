// tests/sql/vtab_order_test.cc: the virtual table's walks in tag order and
// its hidden columns of expression tags. ORDER BY on each kind of tag
// (character, numeric, date, expression, filtered, unique with a key twice)
// gives the order a sort of zdbf export's rows gives, with blanks where SQL
// puts NULLs and deleted records left out; the plan shows no sort where the
// walk gives the order and one where the code page's letters would stand
// elsewhere; the hidden columns hold each record's key and seek in their
// tags; writes whose WHERE walks a tag end as the statement says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbase/internal.h"
#include "tests/sql/sql_support.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/zdbf/zdbf_support.h"

namespace {

using testing_support::run_command;
using testing_support::shell_quote;
using testing_support::TempDir;
using zdbf_test::zdbf;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Export's columns with --recno: the record number, then the fields.
enum Col { kRecno, kId, kName, kCity, kBorn, kAmount, kActive };

// The names each table's records take: ASCII; accented letters of code
// page 437 (whose bytes stand in another order than their characters);
// letters of windows-1252 from 0xC0 on (which stand in Unicode's order).
const std::vector<std::string> kAscii = {"Ann", "bob", "Cleo", "Dmitri", "eve", "Farid", "Gus", "hana", "Ivo", "Jo"};
const std::vector<std::string> kAccented = {"Müller", "Éva",   "Ängel",   "Zoë",   "ana",
                                            "Ñora",   "Çelik", "Mueller", "émile", "Ida"};
const std::vector<std::string> kLatin = {"Müller", "Éva", "Ängel",   "Zoë",   "ana",
                                         "Øyvind", "Ölz", "Mueller", "émile", "Ida"};
// ASCII, one name with a tab: a byte below the blank, which the tag puts
// before a shorter name's padding and SQL after its end.
const std::vector<std::string> kControl = {"Ann", "bob", "Cleo", "Dmitri", "eve", "Farid", "Gus", "Jo\tX", "Ivo", "Jo"};
const std::vector<std::string> kCities = {"Oslo", "Bergen", "Rome", "Bari", "Oslo", "Lima"};

// A table of `count` records in `code_page` with a tag of every kind;
// blanks in every field now and then, every 19th record deleted, and when
// `twice` the last record's ID the first one's (a unique tag then holds
// one of them, as another program's writes may leave it).
void make_table(const TempDir& dir, const std::string& name, int code_page, const std::vector<std::string>& names,
                int count, bool twice) {
  C4CODE code;
  d4init(&code);
  code.unique_error = 0;
  const F4FIELD_INFO fields[] = {{"ID", 'N', 6, 0},   {"NAME", 'C', 12, 0},  {"CITY", 'C', 10, 0},
                                 {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 8, 2}, {"ACTIVE", 'L', 1, 0},
                                 {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"ID", "ID", "", 1, 0},
                             {"NAME", "NAME", "", 0, 0},
                             {"AMOUNT", "AMOUNT", "", 0, 0},
                             {"BORN", "BORN", "", 0, 0},
                             {"BY_NAME", "UPPER(NAME)", "", 0, 0},
                             {"CITY_BORN", "CITY+DTOS(BORN)", "", 0, 0},
                             {"INITIALS", "LEFT(NAME,3)", "", 0, 0},
                             {"ACT_NAME", "NAME", "ACTIVE", 0, 0},
                             {"CITY", "UPPER(CITY)", "", 0, 0},
                             {"TOTAL", "ID+AMOUNT", "", 0, 0},
                             {"DUE", "BORN+30", "", 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
  const std::string path = (dir.path() / name).string();
  D4DATA* d = d4create_language(&code, path.c_str(), fields, tags, code4language_of_page(code_page));
  ASSERT_NE(d, nullptr);
  std::string error;
  auto codec = dbase::TextCodec::for_code_page(code_page, &error);
  ASSERT_TRUE(codec) << error;
  for (int i = 1; i <= count; ++i) {
    auto set = [&](const char* field, const std::string& utf8) {
      std::string stored;
      dbase::TextRefusal why;
      ASSERT_TRUE(codec->from_utf8(utf8, &stored, &why)) << utf8;
      ASSERT_EQ(f4assign_value(d4field(d, field), stored.c_str()), 0) << field << " " << utf8;
    };
    set("ID", std::to_string(twice && i == count ? 1 : i));
    if (i % 17) set("NAME", names[static_cast<size_t>(i * 7 % 10)] + (i % 4 ? "" : " " + std::to_string(i % 9)));
    if (i % 11) set("CITY", kCities[static_cast<size_t>(i % 6)]);
    if (i % 13) {
      char born[16];
      std::snprintf(born, sizeof born, "%04d%02d%02d", 1950 + i * 3 % 50, 1 + i % 12, 1 + i % 28);
      set("BORN", born);
    }
    if (i % 7)
      set("AMOUNT", i % 10 == 0 ? "0" : std::to_string((i * 37 % 200) - 100) + "." + std::to_string(i % 10) + "5");
    set("ACTIVE", i % 3 ? "T" : "F");
    ASSERT_EQ(i % 19 ? d4append(d) : d4append_deleted(d), 0);
  }
  d4close_all(&code);
}

Rows csv_rows(const std::string& text) {
  Rows rows = sql_test::parse_csv(text);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

Rows sql_rows(const TempDir& dir, const std::string& table, const std::string& statement,
              const std::string& options = "") {
  auto r = zdbf(dir, "sql " + table + " " + shell_quote(statement) + options);
  EXPECT_EQ(r.status, 0) << statement << "\n" << r.err;
  EXPECT_EQ(r.err, "") << statement;
  return csv_rows(r.out);
}

std::string plan(const TempDir& dir, const std::string& table, const std::string& query,
                 const std::string& options = "") {
  return zdbf(dir, "sql " + table + " " + shell_quote("EXPLAIN QUERY PLAN " + query) + options).out;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// The keys each tag gives a record, from export's row, as SQL shows them
// ("" for NULL): the fields themselves, and the expressions worked out here.
std::string key_of(const Row& r, const std::string& column) {
  const std::string born =
      r[kBorn].empty() ? "        " : r[kBorn].substr(0, 4) + r[kBorn].substr(5, 2) + r[kBorn].substr(8, 2);
  if (column == "ID") return r[kId];
  if (column == "NAME") return r[kName];
  if (column == "AMOUNT") return r[kAmount];
  if (column == "BORN") return r[kBorn];
  if (column == "BY_NAME") return ascii_upper(r[kName]);
  if (column == "CITY_BORN") return trimmed(padded(r[kCity], 10) + born);
  if (column == "INITIALS") {
    // Three bytes of the code page: three characters here.
    std::u32string chars;
    std::string out;
    size_t at = 0;
    for (int n = 0; n < 3 && at < r[kName].size(); ++n) {
      char32_t point;
      const size_t len = dbase::utf8_sequence(std::string_view(r[kName]).substr(at), &point);
      out += r[kName].substr(at, len);
      at += len;
    }
    return trimmed(out);
  }
  if (column == "ACT_NAME") return r[kActive] == "Y" || r[kActive] == "T" ? r[kName] : "";
  if (column == "CITY_KEY") return ascii_upper(r[kCity]);
  if (column == "TOTAL") {  // a blank AMOUNT is 0 in the expression
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::atof(r[kId].c_str()) + std::atof(r[kAmount].c_str()));
    return text;
  }
  if (column == "DUE") {
    if (r[kBorn].empty()) return "";
    int y, m, d;
    dbase::calendar_date(dbase::julian_day(std::atoi(r[kBorn].c_str()), std::atoi(r[kBorn].c_str() + 5),
                                           std::atoi(r[kBorn].c_str() + 8)) +
                             30,
                         &y, &m, &d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
  }
  ADD_FAILURE() << column;
  return "";
}

bool numeric(const std::string& column) { return column == "ID" || column == "AMOUNT" || column == "TOTAL"; }

// SQLite's order of two keys: NULL first, numbers as numbers, text by its
// UTF-8 bytes.
bool before(const std::string& column, const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && !b.empty();
  if (numeric(column)) return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
  return a < b;  // char_traits<char> compares as unsigned bytes
}

// The records export shows, by record number.
std::map<std::string, Row> reference(const TempDir& dir, const std::string& table, bool deleted = false) {
  std::map<std::string, Row> out;
  for (const Row& r : csv_rows(zdbf(dir, "export " + table + " --recno" + (deleted ? " --deleted" : "")).out)) {
    if (deleted) {
      Row without = r;
      without.erase(without.begin() + 1);  // the _DELETED mark
      out[r[0]] = without;
    } else {
      out[r[0]] = r;
    }
  }
  return out;
}

// Checks that `got` (record numbers, in the order a query gave them) holds
// each record of `ref` that `keep` keeps once, in the order of `column`.
void expect_order(const std::vector<std::string>& got, const std::map<std::string, Row>& ref, const std::string& column,
                  bool desc, const std::function<bool(const std::string&)>& keep) {
  std::multiset<std::string> want, have(got.begin(), got.end());
  for (const auto& [recno, row] : ref)
    if (keep(key_of(row, column))) want.insert(recno);
  EXPECT_EQ(have, want);
  for (size_t i = 1; i < got.size(); ++i) {
    auto a = ref.find(got[i - 1]), b = ref.find(got[i]);
    if (a == ref.end() || b == ref.end()) continue;
    const std::string ka = key_of(a->second, column), kb = key_of(b->second, column);
    EXPECT_FALSE(desc ? before(column, ka, kb) : before(column, kb, ka))
        << column << (desc ? " DESC" : "") << ": record " << got[i] << " (" << kb << ") after " << got[i - 1] << " ("
        << ka << ")";
  }
}

std::vector<std::string> first_column(const Rows& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.at(0));
  return out;
}

struct Table {
  std::string name;
  int code_page;
  const std::vector<std::string>* names;
  bool twice;
  bool text_in_order;  // the walk of NAME's tags gives SQL's order
};

const Table kTables[] = {
    {"ASCII", 437, &kAscii, false, true},
    {"ACCENTED", 437, &kAccented, false, false},
    {"LATIN", 1252, &kLatin, true, true},
    {"CONTROL", 437, &kControl, false, false},
};

TEST(VirtualTableOrder, OrderByEachTagAgreesWithExportSorted) {
  TempDir dir;
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    make_table(dir, t.name, t.code_page, *t.names, 300, t.twice);
    const auto ref = reference(dir, t.name);
    ASSERT_EQ(ref.size(), 300u - 15u);
    struct Case {
      std::string column, where;
      bool walked;  // the plan walks the tag without a sort
      std::function<bool(const std::string&)> keep;
    };
    auto all = [](const std::string&) { return true; };
    const std::vector<Case> cases = {
        {"ID", "", !t.twice, all},  // a unique tag holding one of two records of a key gives no order
        {"NAME", "", t.text_in_order, all},
        {"AMOUNT", "", true, all},
        {"BORN", "", true, all},
        {"BY_NAME", "", t.text_in_order, all},
        {"CITY_BORN", "", true, all},
        {"INITIALS", "", t.text_in_order, all},
        {"CITY_KEY", "", true, all},
        {"TOTAL", "", true, all},
        {"DUE", "", true, all},
        {"TOTAL", "TOTAL >= 100 AND TOTAL < 200.5", true,
         [](const std::string& k) { return std::atof(k.c_str()) >= 100 && std::atof(k.c_str()) < 200.5; }},
        {"DUE", "DUE > '1990-02-01'", true, [](const std::string& k) { return !k.empty() && k > "1990-02-01"; }},
        {"ACT_NAME", "", false, all},  // its filter leaves records out: no order of all
        {"ACT_NAME", "ACT_NAME >= 'C'", t.text_in_order, [](const std::string& k) { return k >= "C"; }},
        {"AMOUNT", "AMOUNT BETWEEN -20 AND 35.5", true,
         [](const std::string& k) {
           return !k.empty() && std::strtod(k.c_str(), nullptr) >= -20 && std::strtod(k.c_str(), nullptr) <= 35.5;
         }},
        {"AMOUNT", "AMOUNT > 0", true,
         [](const std::string& k) { return !k.empty() && std::strtod(k.c_str(), nullptr) > 0; }},
        {"AMOUNT", "AMOUNT <= 0", true,
         [](const std::string& k) { return !k.empty() && std::strtod(k.c_str(), nullptr) <= 0; }},
        {"BORN", "BORN >= '1970-01-01' AND BORN < '1980-06-01'", true,
         [](const std::string& k) { return !k.empty() && k >= "1970-01-01" && k < "1980-06-01"; }},
        {"BORN", "BORN < '1960-01-01'", true, [](const std::string& k) { return !k.empty() && k < "1960-01-01"; }},
        {"CITY_BORN", "CITY_BORN > 'Oslo' AND CITY_BORN <= 'Rome      1970'", true,
         [](const std::string& k) { return !k.empty() && k > "Oslo" && k <= "Rome      1970"; }},
        {"CITY_KEY", "CITY_KEY = 'BARI'", true, [](const std::string& k) { return k == "BARI"; }},
        {"ID", "ID > 250", !t.twice, [](const std::string& k) { return std::atoi(k.c_str()) > 250; }},
        {"NAME", "NAME > 'D' AND NAME < 'M'", t.text_in_order, [](const std::string& k) { return k > "D" && k < "M"; }},
    };
    for (const Case& c : cases) {
      for (const bool desc : {false, true}) {
        const std::string query = "SELECT rowid FROM " + t.name + (c.where.empty() ? "" : " WHERE " + c.where) +
                                  " ORDER BY " + c.column + (desc ? " DESC" : "");
        SCOPED_TRACE(query);
        expect_order(first_column(sql_rows(dir, t.name, query)), ref, c.column, desc, c.keep);
        const std::string p = plan(dir, t.name, query);
        if (c.walked) {
          EXPECT_EQ(p.find("USE TEMP B-TREE"), std::string::npos) << p;
          EXPECT_NE(p.find(":tag "), std::string::npos) << p;
          // Equal keys are one value: they need no walk backwards.
          EXPECT_EQ(p.find(" backwards") != std::string::npos, desc && c.where.find(" = ") == std::string::npos) << p;
        } else {
          EXPECT_NE(p.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << p;
        }
      }
    }
    // Another collation than the tag's: SQLite sorts.
    EXPECT_NE(plan(dir, t.name, "SELECT * FROM " + t.name + " ORDER BY CITY_KEY COLLATE NOCASE").find("TEMP B-TREE"),
              std::string::npos);
  }
}

TEST(VirtualTableOrder, HiddenColumnsHoldTheKeysAndSeekInTheirTags) {
  TempDir dir;
  make_table(dir, "ACCENTED", 437, kAccented, 300, false);
  const auto ref = reference(dir, "ACCENTED");
  // SELECT * leaves them out; named, they are there, after the fields.
  auto r = zdbf(dir, "sql ACCENTED " + shell_quote("SELECT * FROM ACCENTED LIMIT 1"));
  EXPECT_EQ(r.out.substr(0, r.out.find('\r')), "ID,NAME,CITY,BORN,AMOUNT,ACTIVE");
  const Rows keys = sql_rows(dir, "ACCENTED",
                             "SELECT rowid, BY_NAME, CITY_BORN, INITIALS, ACT_NAME, CITY_KEY, "
                             "printf('%.2f', TOTAL), DUE FROM ACCENTED");
  ASSERT_EQ(keys.size(), ref.size());
  for (const Row& k : keys) {
    const Row& row = ref.at(k[0]);
    EXPECT_EQ(k, (Row{k[0], key_of(row, "BY_NAME"), key_of(row, "CITY_BORN"), key_of(row, "INITIALS"),
                      key_of(row, "ACT_NAME"), key_of(row, "CITY_KEY"), key_of(row, "TOTAL"), key_of(row, "DUE")}));
  }
  struct Seek {
    std::string where, column, tag;
    std::function<bool(const std::string&)> keep;
  } seeks[] = {
      {"BY_NAME = 'MüLLER'", "BY_NAME", "tag BY_NAME", [](const std::string& k) { return k == "MüLLER"; }},
      {"BY_NAME = 'MüLLER 4'", "BY_NAME", "tag BY_NAME", [](const std::string& k) { return k == "MüLLER 4"; }},
      {"BY_NAME = 'müller'", "BY_NAME", "tag BY_NAME", [](const std::string&) { return false; }},
      {"CITY_BORN >= 'Oslo' AND CITY_BORN < 'Osm'", "CITY_BORN", "tag CITY_BORN",
       [](const std::string& k) { return k >= "Oslo" && k < "Osm"; }},
      {"CITY_BORN = 'Bari      19' ", "CITY_BORN", "tag CITY_BORN", [](const std::string&) { return false; }},
      {"INITIALS = 'Ély'", "INITIALS", "tag INITIALS", [](const std::string&) { return false; }},
      {"INITIALS = 'Éva'", "INITIALS", "tag INITIALS", [](const std::string& k) { return k == "Éva"; }},
      {"ACT_NAME = 'Ida'", "ACT_NAME", "tag ACT_NAME", [](const std::string& k) { return k == "Ida"; }},
      {"CITY_KEY < 'C'", "CITY_KEY", "tag CITY", [](const std::string& k) { return !k.empty() && k < "C"; }},
      {"TOTAL = 101.05", "TOTAL", "tag TOTAL", [](const std::string& k) { return k == "101.05"; }},
      {"DUE = '1953-03-04'", "DUE", "tag DUE", [](const std::string& k) { return k == "1953-03-04"; }},
  };
  for (const Seek& s : seeks) {
    SCOPED_TRACE(s.where);
    const std::string query = "SELECT rowid FROM ACCENTED WHERE " + s.where;
    std::set<std::string> got, want;
    for (const Row& row : sql_rows(dir, "ACCENTED", query)) got.insert(row[0]);
    for (const auto& [recno, row] : ref)
      if (s.keep(key_of(row, s.column))) want.insert(recno);
    EXPECT_EQ(got, want);
    // Each finds records, but for the keys no record has.
    const bool none = s.where.find("'müller'") != std::string::npos ||
                      s.where.find("'Bari      19'") != std::string::npos || s.where.find("'Ély'") != std::string::npos;
    EXPECT_EQ(want.empty(), none);
    EXPECT_NE(plan(dir, "ACCENTED", query).find(s.tag), std::string::npos) << plan(dir, "ACCENTED", query);
  }
  // A key is not set: it follows the fields.
  r = zdbf(dir, "sql ACCENTED " + shell_quote("UPDATE ACCENTED SET BY_NAME = 'X' WHERE rowid = 1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zdbf: sql: dbase: BY_NAME is tag BY_NAME's key, which follows the fields: set them instead\n");
  r = zdbf(dir, "sql ACCENTED " + shell_quote("INSERT INTO ACCENTED (ID, CITY_KEY) VALUES (999, 'X')"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zdbf: sql: dbase: CITY_KEY is tag CITY's key, which follows the fields: set them instead\n");
  // Setting the fields moves the keys.
  r = zdbf(dir, "sql ACCENTED " + shell_quote("UPDATE ACCENTED SET NAME = 'Åsa', CITY = 'Vik' WHERE rowid = 1"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sql_rows(dir, "ACCENTED", "SELECT rowid, BY_NAME, CITY_KEY FROM ACCENTED WHERE BY_NAME = 'ÅSA'"),
            (Rows{{"1", "ÅSA", "VIK"}}));
  EXPECT_EQ(zdbf(dir, "check ACCENTED").out, "OK\n");
}

// With deleted records shown, a tag that leaves them out gives no order of
// all, and its key is NULL for them.
TEST(VirtualTableOrder, DeletedRecordsShown) {
  TempDir dir;
  make_table(dir, "ASCII", 437, kAscii, 300, false);
  const auto ref = reference(dir, "ASCII", true);
  ASSERT_EQ(ref.size(), 300u);
  for (const std::string column : {"AMOUNT", "NAME", "BORN", "CITY_BORN"}) {
    for (const bool desc : {false, true}) {
      const std::string query = "SELECT rowid FROM ASCII ORDER BY " + column + (desc ? " DESC" : "");
      SCOPED_TRACE(query);
      expect_order(first_column(sql_rows(dir, "ASCII", query, " --deleted")), ref, column, desc,
                   [](const std::string&) { return true; });
      EXPECT_EQ(plan(dir, "ASCII", query, " --deleted").find("TEMP B-TREE"), std::string::npos);
    }
  }
  EXPECT_EQ(sql_rows(dir, "ASCII", "SELECT count(*), count(_DELETED) FROM ASCII WHERE _DELETED", " --deleted"),
            (Rows{{"15", "15"}}));
}

// SQLite collects the rows a WHERE walks before it changes any: a change
// that moves a key on along the walk is made once.
TEST(VirtualTableOrder, WritesWhoseWhereWalksATag) {
  TempDir dir;
  make_table(dir, "ASCII", 437, kAscii, 300, false);
  const auto before_ref = reference(dir, "ASCII");
  struct Case {
    std::string statement;
    std::function<void(std::map<std::string, Row>*)> expect;
  } cases[] = {
      {"UPDATE ASCII SET AMOUNT = AMOUNT + 1000 WHERE AMOUNT > 0",
       [](auto* ref) {
         for (auto& [n, r] : *ref)
           if (!r[kAmount].empty() && std::strtod(r[kAmount].c_str(), nullptr) > 0) {
             char text[32];
             std::snprintf(text, sizeof text, "%.2f", std::strtod(r[kAmount].c_str(), nullptr) + 1000);
             r[kAmount] = text;
           }
       }},
      {"UPDATE ASCII SET NAME = 'Zed' WHERE BY_NAME >= 'C' AND BY_NAME < 'H'",
       [](auto* ref) {
         for (auto& [n, r] : *ref) {
           const std::string k = ascii_upper(r[kName]);
           if (!k.empty() && k >= "C" && k < "H") r[kName] = "Zed";
         }
       }},
      {"DELETE FROM ASCII WHERE CITY_BORN < 'Lima'",
       [](auto* ref) {
         for (auto it = ref->begin(); it != ref->end();)
           it = !key_of(it->second, "CITY_BORN").empty() && key_of(it->second, "CITY_BORN") < "Lima" ? ref->erase(it)
                                                                                                     : ++it;
       }},
      {"UPDATE ASCII SET BORN = date(BORN, '+20 years') WHERE BORN >= '1990-01-01'",
       [](auto* ref) {
         for (auto& [n, r] : *ref)
           if (!r[kBorn].empty() && r[kBorn] >= "1990-01-01")
             r[kBorn] = std::to_string(std::atoi(r[kBorn].c_str()) + 20) + r[kBorn].substr(4);
       }},
  };
  auto ref = before_ref;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto r = zdbf(dir, "sql ASCII " + shell_quote(c.statement));
    ASSERT_EQ(r.status, 0) << r.err;
    c.expect(&ref);
    EXPECT_EQ(reference(dir, "ASCII"), ref);
    EXPECT_EQ(zdbf(dir, "check ASCII").out, "OK\n");
  }
  // Rows of the table put back into it in the tag's order, read in full first.
  auto r = zdbf(
      dir, "sql ASCII " + shell_quote("INSERT INTO ASCII (ID, NAME, AMOUNT) SELECT ID + 1000, NAME, AMOUNT FROM ASCII "
                                      "WHERE AMOUNT < 0 ORDER BY AMOUNT"));
  ASSERT_EQ(r.status, 0) << r.err;
  long negative = 0;
  for (const auto& [n, row] : ref) negative += !row[kAmount].empty() && std::strtod(row[kAmount].c_str(), nullptr) < 0;
  EXPECT_GT(negative, 0);
  EXPECT_EQ(reference(dir, "ASCII").size(), ref.size() + static_cast<size_t>(negative));
  EXPECT_EQ(zdbf(dir, "check ASCII").out, "OK\n");
}

// The shell loads the extension: its plans walk the tags too, and give what
// zdbf sql gives.
TEST(VirtualTableOrder, SqliteShellWalksTheTags) {
  TempDir dir;
  make_table(dir, "LATIN", 1252, kLatin, 300, false);
  std::string shell = "sqlite3";
#if defined(__SANITIZE_ADDRESS__)
  shell = "env LD_PRELOAD=" + shell_quote(SANITIZER_RUNTIMES) +
          " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" sqlite3";
#endif
  shell += " -batch -csv :memory: " + shell_quote(".load " + std::string(ZDBF_SQLITE_EXTENSION)) + " " +
           shell_quote("CREATE VIRTUAL TABLE LATIN USING dbase('LATIN')");
  for (const std::string query : {"SELECT rowid, NAME FROM LATIN ORDER BY NAME DESC",
                                  "SELECT rowid, BY_NAME FROM LATIN WHERE BY_NAME >= 'M' ORDER BY BY_NAME",
                                  "SELECT rowid, AMOUNT FROM LATIN ORDER BY AMOUNT"}) {
    SCOPED_TRACE(query);
    auto r = run_command(zdbf_test::in_dir(dir, shell + " " + shell_quote(query)));
    ASSERT_EQ(r.status, 0) << r.err;
    auto z = zdbf(dir, "sql LATIN " + shell_quote(query));
    Rows ours = csv_rows(z.out), theirs = sql_test::parse_csv(r.out);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(theirs[i].at(0), ours[i].at(0)) << i;
    r = run_command(zdbf_test::in_dir(dir, shell + " " + shell_quote("EXPLAIN QUERY PLAN " + query)));
    EXPECT_EQ(r.out.find("TEMP B-TREE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(":tag "), std::string::npos) << r.out;
  }
}

// A connection keeps what it found of a tag's order while its own writes
// keep it: two letters of 437 that stand apart from their characters' order
// written through it make it sort again, in the same connection.
TEST(VirtualTableOrder, ChangesInTheConnectionKeepTheCheck) {
  TempDir dir;
  make_table(dir, "ASCII", 437, kAscii, 60, false);
  std::string shell = "sqlite3";
#if defined(__SANITIZE_ADDRESS__)
  shell = "env LD_PRELOAD=" + shell_quote(SANITIZER_RUNTIMES) +
          " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" sqlite3";
#endif
  const std::string query = "SELECT rowid FROM ASCII ORDER BY NAME";
  const std::string script = ".load " + std::string(ZDBF_SQLITE_EXTENSION) +
                             "\nCREATE VIRTUAL TABLE ASCII USING dbase('ASCII');\n"
                             "EXPLAIN QUERY PLAN " +
                             query +
                             ";\n"
                             "INSERT INTO ASCII (ID, NAME) VALUES (1001, 'Ivy');\n"
                             "EXPLAIN QUERY PLAN " +
                             query +
                             ";\n"
                             "INSERT INTO ASCII (ID, NAME) VALUES (1002, 'été'), (1003, 'Émile');\n"
                             "EXPLAIN QUERY PLAN " +
                             query + ";\n" + query + ";\n";
  testing_support::write_file(dir.file("script.sql"), script);
  auto r = run_command(zdbf_test::in_dir(dir, shell + " -batch -csv :memory: < script.sql"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The shell draws each plan as a tree under "QUERY PLAN"; the rest is
  // the query's record numbers.
  std::vector<std::string> plans, recnos;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (line == "QUERY PLAN")
      plans.emplace_back();
    else if (line.starts_with("|--") || line.starts_with("`--"))
      plans.back() += line + "\n";
    else
      recnos.push_back(line);
  }
  ASSERT_EQ(plans.size(), 3u) << r.out;
  EXPECT_EQ(plans[0], "`--SCAN ASCII VIRTUAL TABLE INDEX 275:tag NAME\n");
  EXPECT_EQ(plans[1], plans[0]);  // one more ASCII name
  EXPECT_EQ(plans[2], "|--SCAN ASCII VIRTUAL TABLE INDEX 0:\n`--USE TEMP B-TREE FOR ORDER BY\n");
  expect_order(recnos, reference(dir, "ASCII"), "NAME", false, [](const std::string&) { return true; });
}

}  // namespace
