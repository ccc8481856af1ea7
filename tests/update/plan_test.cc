// tests/update/plan_test.cc: the planner's decisions and the type rules of
// a restructure, on layouts written out in the test: which data files are
// left alone, reindexed, restructured or created, what the report says
// changed, and which type changes are refused before anything is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/carry.h"
#include "update/plan.h"

namespace {

using update::Action;
using update::Field;
using update::Layout;
using update::Tag;
using update::TablePlan;

Layout shop() {
  return Layout{{{"CUST_ID", 'C', 6, 0},
                 {"NAME", 'C', 30, 0},
                 {"BORN", 'D', 8, 0},
                 {"NOTES", 'M', 10, 0},
                 {"BALANCE", 'N', 10, 2}},
                {{"CUST_ID", "CUST_ID", "", true, false}, {"BY_NAME", "UPPER(NAME)", "", false, false}}};
}

TablePlan plan(const Layout& schema, const Layout& disk) {
  return update::plan_table(update::TableSchema{"CUSTOMER", schema}, disk);
}

TEST(Plan, AMissingDataFileIsCreatedAndAnEqualOneLeftAlone) {
  EXPECT_EQ(update::plan_table({"CUSTOMER", shop()}, std::nullopt).action, Action::create);
  TablePlan same = plan(shop(), shop());
  EXPECT_EQ(same.action, Action::unchanged);
  EXPECT_TRUE(same.field_changes.empty());
  EXPECT_TRUE(same.tag_changes.empty());
}

// Tag names are stored in at most 10 characters and without case; keys are
// dBASE expressions, whose case and surrounding blanks mean nothing.
TEST(Plan, WhatTheIndexFileCannotTellApartIsNoChange) {
  Layout schema = shop();
  schema.tags[1].expression = "  upper(name) ";
  Layout disk = shop();
  disk.tags.push_back({"BY_BALANCE", "BALANCE", "", false, false});
  schema.tags.push_back({update::tag_key("by_balance_desc"), "BALANCE", "", false, false});
  EXPECT_EQ(plan(schema, disk).action, Action::unchanged);
}

struct TagCase {
  const char* what;
  void (*edit)(Layout&);
  std::vector<std::string> changes;
};

TEST(Plan, OnlyTagsDifferingRebuildsTheIndex) {
  const TagCase cases[] = {
      {"added", [](Layout& l) { l.tags.push_back({"BY_BORN", "DTOS(BORN)", "", false, false}); },
       {"tag BY_BORN added"}},
      {"dropped", [](Layout& l) { l.tags.erase(l.tags.begin()); }, {"tag CUST_ID dropped"}},
      {"key", [](Layout& l) { l.tags[1].expression = "NAME+CUST_ID"; },
       {"tag BY_NAME key UPPER(NAME) to NAME+CUST_ID"}},
      {"unique", [](Layout& l) { l.tags[0].unique = false; }, {"tag CUST_ID no longer unique"}},
      {"filter", [](Layout& l) { l.tags[1].filter = ".NOT.DELETED()"; },
       {"tag BY_NAME filter changed"}},
      {"order", [](Layout& l) { std::swap(l.tags[0], l.tags[1]); }, {"tags in a new order"}},
  };
  for (const TagCase& c : cases) {
    Layout schema = shop();
    c.edit(schema);
    TablePlan p = plan(schema, shop());
    EXPECT_EQ(p.action, Action::reindex) << c.what;
    EXPECT_EQ(p.tag_changes, c.changes) << c.what;
    EXPECT_TRUE(p.field_changes.empty()) << c.what;
  }
}

struct FieldCase {
  const char* what;
  void (*edit)(Layout&);
  std::vector<std::string> changes;
  std::vector<int> source;   // where each new field's values come from
  std::vector<int> dropped;  // old fields no longer there
};

TEST(Plan, FieldsDifferingRestructureWithValuesCarriedByName) {
  const FieldCase cases[] = {
      {"widened", [](Layout& l) { l.fields[1].len = 40; }, {"NAME C 30 to C 40"}, {0, 1, 2, 3, 4}, {}},
      {"decimals", [](Layout& l) { l.fields[4].dec = 3; }, {"BALANCE N 10,2 to N 10,3"},
       {0, 1, 2, 3, 4}, {}},
      {"added", [](Layout& l) { l.fields.insert(l.fields.begin() + 2, {"PHONE", 'C', 12, 0}); },
       {"PHONE added"}, {0, 1, -1, 2, 3, 4}, {}},
      {"dropped", [](Layout& l) { l.fields.erase(l.fields.begin() + 3); }, {"NOTES dropped"},
       {0, 1, 2, 4}, {3}},
      {"moved", [](Layout& l) { std::swap(l.fields[0], l.fields[1]); },
       {"NAME moved", "CUST_ID moved"}, {1, 0, 2, 3, 4}, {}},
      {"renamed", [](Layout& l) { l.fields[1].name = "FULLNAME"; },
       {"FULLNAME added", "NAME dropped"}, {0, -1, 2, 3, 4}, {1}},
      {"to character", [](Layout& l) { l.fields[4] = {"BALANCE", 'C', 12, 0}; },
       {"BALANCE N 10,2 to C 12"}, {0, 1, 2, 3, 4}, {}},
  };
  for (const FieldCase& c : cases) {
    Layout schema = shop();
    c.edit(schema);
    TablePlan p = plan(schema, shop());
    EXPECT_EQ(p.action, Action::restructure) << c.what;
    EXPECT_EQ(p.field_changes, c.changes) << c.what;
    EXPECT_EQ(p.source, c.source) << c.what;
    EXPECT_EQ(p.dropped, c.dropped) << c.what;
    EXPECT_TRUE(p.refusals.empty()) << c.what;
    EXPECT_TRUE(p.tag_changes.empty()) << c.what;
  }
}

TEST(Plan, ATypeChangeWithoutARuleIsRefusedByName) {
  Layout schema = shop();
  schema.fields[2] = {"BORN", 'N', 8, 0};
  schema.fields[3] = {"NOTES", 'L', 1, 0};
  TablePlan p = plan(schema, shop());
  EXPECT_EQ(p.refusals, (std::vector<std::string>{"CUSTOMER field BORN: no rule carries D 8 to N 8",
                                                  "CUSTOMER field NOTES: no rule carries M 10 to L 1"}));
}

// Rows: the type a value comes from; columns C N F D L M: whether it may go.
TEST(TypeRules, WhichTypeChangesCarryValues) {
  const char types[] = "CNFDLM";
  const std::vector<std::string> allowed = {
      "CNFDLM",  // from C: every type
      "CNF",     // from N: the numbers and their text
      "CNF",     // from F
      "C  D",    // from D: its text
      "C   L",   // from L: its text
      "C    M",  // from M: text
  };
  for (int from = 0; from < 6; ++from)
    for (int to = 0; to < 6; ++to) {
      const std::string& row = allowed[static_cast<size_t>(from)];
      bool expected = static_cast<size_t>(to) < row.size() && row[static_cast<size_t>(to)] != ' ';
      EXPECT_EQ(update::type_carries(types[from], types[to]), expected)
          << types[from] << " to " << types[to];
    }
}

TEST(TypeRules, TheTextAValueCarries) {
  struct Case {
    char from;
    const char* stored;
    char to;
    const char* text;
  };
  const Case cases[] = {
      {'C', "  Ann Lee   ", 'C', "  Ann Lee"},  // leading blanks are part of a text
      {'C', "  42.5  ", 'N', "42.5"},         // a number's text has no padding
      {'C', "        ", 'N', ""},             // blank stays blank
      {'N', "    -12.50", 'C', "-12.50"},     // the number's text as stored
      {'N', "    -12.50", 'F', "-12.50"},
      {'D', "20240229", 'C', "20240229"},
      {'D', "        ", 'C', ""},
      {'C', " t ", 'L', "t"},
      {'L', "?", 'C', "?"},
      {'M', "line one\nline two  ", 'C', "line one\nline two"},
      {'C', "note  ", 'M', "note"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(update::carried_text(c.from, c.stored, c.to), c.text) << c.from << c.stored << c.to;
}

TEST(TypeRules, RefusedValuesAreShownReadably) {
  EXPECT_EQ(update::shown_value('C', "  Ann   "), "\"Ann\"");
  EXPECT_EQ(update::shown_value('M', "a\tb\r\n"), "\"a?b??\"");
  EXPECT_EQ(update::shown_value('C', std::string(50, 'x')), "\"" + std::string(40, 'x') + "...\"");
  EXPECT_EQ(update::refusal_reason(D4_NO_FIT, {"BALANCE", 'N', 5, 2}), "does not fit N 5,2");
  EXPECT_EQ(update::refusal_reason(D4_TOO_LONG, {"NAME", 'C', 3, 0}), "is longer than C 3");
}

}  // namespace
