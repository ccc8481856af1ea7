// tests/dbase/rebuild_test.cc: the whole-table work. Reindex rebuilds every
// tag from the records (also from a damaged index, read for its tag
// definitions alone, and for a lost one from the tags its caller gives) and
// says what it added and dropped, and refuses, as pack does, a table holding
// records past its header's count; pack removes
// deleted records and renumbers the others under rebuilt tags; both are
// all or nothing. Check names each kind of disagreement between the files,
// among them the records a foreign writer (DBD::XBase) appended. A large
// table, rebuilt by several threads, ends with the tags its changes kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/index_support.h"
#include "tests/dbase/table_support.h"

namespace {

using index_test::Entry;
using index_test::reader_tag;
using table_test::Engine;
using table_test::field;
using table_test::is_one_report;
using table_test::StderrCapture;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"CODE", 'C', 4, 0}, {"NAME", 'C', 8, 0}, {"N", 'N', 6, 1},
                                {"NOTE", 'M', 10, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"CODE", "CODE", nullptr, 1, 0},
                            {"NAME", "NAME", ".NOT.DELETED()", 0, 0},
                            {"N_DOWN", "N", nullptr, 0, 1},
                            {nullptr, nullptr, nullptr, 0, 0}};

// What the reindex of the many-tag table below writes: its size and the
// FNV-1a hash of its bytes, the dates and the stamp zeroed.
constexpr size_t kManyTagsIndexBytes = 16665600;
constexpr uint64_t kManyTagsIndexHash = 15712763644209568817ULL;

std::vector<std::string> faults_of(D4DATA* t, int* result) {
  std::vector<std::string> lines;
  *result = d4check_each(
      t, [](void* c, const char* line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
      &lines);
  return lines;
}

testing::AssertionResult has_line(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return testing::AssertionSuccess();
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return testing::AssertionFailure() << "no line with [" << part << "] in:" << all;
}

// Overwrites bytes of a file in place.
void patch(const std::string& path, long offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f) << path;
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Rebuild : public testing::Test {
 protected:
  void SetUp() override {
    t = d4create(&e.code, dir.file("items").c_str(), kFields, kTags);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 10; ++i) {
      char code[8], name[16];
      std::snprintf(code, sizeof code, "C%02d", i);
      std::snprintf(name, sizeof name, "n%d", 9 - i % 5);
      f4assign(field(t, "CODE"), code);
      f4assign(field(t, "NAME"), name);
      f4assign_long(field(t, "N"), i % 4);
      if (i % 3 == 0) m4assign(field(t, "NOTE"), (std::string("memo of ") + code).c_str());
      ASSERT_EQ(d4append(t), 0);
    }
  }
  void reopen(int auto_open = 1) {
    if (t != nullptr) {
      ASSERT_EQ(d4close(t), 0);
    }
    e.code.auto_open = static_cast<int16_t>(auto_open);
    t = d4open(&e.code, dir.file("items").c_str());
    e.code.auto_open = 1;
    ASSERT_NE(t, nullptr);
  }
  std::vector<long> order(const char* tag) {
    d4tag_select(t, d4tag(t, tag));
    std::vector<long> seen;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) seen.push_back(d4recno(t));
    d4tag_select(t, nullptr);
    return seen;
  }
  // Records F1 and F2 appended by another program (DBD::XBase), which
  // leaves the index as it was.
  void append_foreign() {
    for (const char* code : {"F1", "F2"}) {
      auto r = testing_support::run_command(
          "perl " + testing_support::shell_quote(std::string(ZEMTA_INTEROP_DIR) + "/xbase_append.pl") + " " +
          testing_support::shell_quote(dbf()) + " " + code + " foreign 7 ''");
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  std::string dbf() { return dir.file("ITEMS.DBF"); }
  std::string mdx() { return dir.file("ITEMS.MDX"); }
  TempDir dir;
  Engine e;
  D4DATA* t = nullptr;
};

TEST_F(Rebuild, ReindexOfSoundTagsChangesNothingTheyHold) {
  std::vector<long> name = order("NAME"), n_down = order("N_DOWN"), code = order("CODE");
  long added[3] = {-1, -1, -1}, dropped[3] = {-1, -1, -1};
  ASSERT_EQ(d4reindex_report(t, added, dropped), 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(added[j], 0) << j;
    EXPECT_EQ(dropped[j], 0) << j;
  }
  EXPECT_EQ(order("NAME"), name);
  EXPECT_EQ(order("N_DOWN"), n_down);
  EXPECT_EQ(order("CODE"), code);
  EXPECT_EQ(d4check(t), 0);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  // No staged file or record of intent is left beside the table.
  EXPECT_EQ(table_test::file_names(dir.path()),
            (std::vector<std::string>{"ITEMS.DBF", "ITEMS.DBT", "ITEMS.MDX"}));
  EXPECT_EQ(reader_tag(mdx(), "N_DOWN", false).size(), 10u);
}

// Another program's appends (DBD::XBase keeps no .MDX): the index remembers
// the data file it was in step with, so the next open sees the change and
// rebuilds every tag, in one report, before anything is read through them.
TEST_F(Rebuild, ForeignAppendsAreSeenAtTheNextOpenAndTheIndexRebuilt) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  append_foreign();
  {
    StderrCapture err;
    reopen();
    EXPECT_TRUE(is_one_report(err.take(), "ITEMS.DBF was changed by another program; its index was rebuilt"));
  }
  EXPECT_EQ(d4reccount(t), 12);
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "CODE"));
  EXPECT_EQ(d4seek(t, "F2"), 0);
  EXPECT_EQ(d4recno(t), 12);
  EXPECT_EQ(order("NAME").size(), 12u);
  {
    StderrCapture err;
    reopen();  // in step again: a quiet open
    EXPECT_EQ(err.take(), "");
  }
}

// Another program changes a record in place or deletes one, on the day the
// table was written: the size and the header may stay as they were, but the
// time of the change does not, so the next open holds the tags against the
// records and rebuilds them, and every read by tag is right.
TEST_F(Rebuild, ForeignChangesInPlaceAreSeenAtTheNextOpen) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  const std::string pristine_dbf = testing_support::read_file(dbf()), pristine_mdx = testing_support::read_file(mdx());
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* sought;  // found under CODE afterwards
    long recno;          // the record it finds; 0: not found
  } cases[] = {
      {"a key changed", {"set", "3", "Z02", "n7", "2", ""}, "Z02", 3},
      {"the old key is gone", {"set", "3", "Z02", "n7", "2", ""}, "C02", 0},
      {"a record deleted under a filtered tag", {"delete", "5"}, "C04", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::write_file(dbf(), pristine_dbf);
    testing_support::write_file(mdx(), pristine_mdx);
    {
      Engine settle;  // in step again after the copy back: one quiet open that writes
      D4DATA* u = d4open(&settle.code, dir.file("items").c_str());
      ASSERT_NE(u, nullptr);
      ASSERT_EQ(d4reindex(u), 0);
      ASSERT_EQ(d4close(u), 0);
    }
    std::string command = "perl " + testing_support::shell_quote(std::string(ZEMTA_INTEROP_DIR) + "/xbase_write.pl") +
                          " " + testing_support::shell_quote(dbf());
    for (const std::string& a : c.args) command += " " + testing_support::shell_quote(a);
    auto r = testing_support::run_command(command);
    ASSERT_EQ(r.status, 0) << r.err;
    {
      StderrCapture err;
      reopen();
      EXPECT_TRUE(is_one_report(err.take(), "ITEMS.DBF was changed by another program; its index was rebuilt"));
    }
    EXPECT_EQ(d4check(t), 0);
    d4tag_select(t, d4tag(t, "CODE"));
    if (c.recno > 0) {
      ASSERT_EQ(d4seek(t, c.sought), 0);
      EXPECT_EQ(d4recno(t), c.recno);
    } else {
      EXPECT_NE(d4seek(t, c.sought), 0);
    }
    d4tag_select(t, nullptr);
    // The filtered tag leaves a deleted record out.
    std::vector<long> names = order("NAME");
    EXPECT_EQ(std::find(names.begin(), names.end(), 5L) == names.end(), c.args[0] == "delete");
    ASSERT_EQ(d4close(t), 0);
    t = nullptr;
  }
}

// An index that keeps no stamp (another engine's, or one written before we
// kept it) is taken as it is: check names what the foreign appends left out,
// and reindex repairs it.
TEST_F(Rebuild, ForeignAppendsToAnIndexWithoutStampAreNamedByCheckAndRepairedByReindex) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  table_test::forget_data_stamp(mdx());
  append_foreign();
  reopen();
  EXPECT_EQ(d4reccount(t), 12);
  int result = 0;
  std::vector<std::string> lines = faults_of(t, &result);
  EXPECT_EQ(result, D4_FAULT);
  for (const char* tag : {"tag NAME: record 11 has no entry", "tag NAME: record 12 has no entry",
                          "tag N_DOWN: record 11 has no entry", "tag CODE: no entry for key \"F1  \" of record 11"})
    EXPECT_TRUE(has_line(lines, tag));
  EXPECT_EQ(lines.size(), 6u);
  {
    StderrCapture err;
    EXPECT_EQ(d4check(t), D4_FAULT);
    EXPECT_TRUE(is_one_report(err.take(), "tag CODE: no entry for key \"F1  \" of record 11"));
  }
  long added[3] = {0, 0, 0}, dropped[3] = {0, 0, 0};
  ASSERT_EQ(d4reindex_report(t, added, dropped), 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(added[j], 2) << j;
    EXPECT_EQ(dropped[j], 0) << j;
  }
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "CODE"));
  EXPECT_EQ(d4seek(t, "F2"), 0);
  EXPECT_EQ(d4recno(t), 12);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(reader_tag(mdx(), "NAME", true).size(), 12u);
}

TEST_F(Rebuild, ADamagedIndexOpenedWithoutItIsRebuiltFromItsTagDefinitions) {
  std::vector<long> name = order("NAME"), n_down = order("N_DOWN");
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  // Every tag's root now points at the file header.
  for (long header_page : {4L, 8L, 12L}) patch(mdx(), header_page * 512, std::string(4, '\0'));
  {
    StderrCapture err;
    EXPECT_EQ(d4open(&e.code, dir.file("items").c_str()), nullptr);
    EXPECT_TRUE(is_one_report(err.take(), "bad node page 0"));
  }
  reopen(0);
  EXPECT_EQ(d4num_tags(t), 0);
  ASSERT_EQ(d4reindex(t), 0);
  ASSERT_EQ(d4num_tags(t), 3);
  EXPECT_STREQ(t4filter(d4tag(t, "NAME")), ".NOT.DELETED()");
  EXPECT_TRUE(t4unique(d4tag(t, "CODE")));
  EXPECT_TRUE(t4descending(d4tag(t, "N_DOWN")));
  EXPECT_EQ(order("NAME"), name);
  EXPECT_EQ(order("N_DOWN"), n_down);
  EXPECT_EQ(d4check(t), 0);
  reopen();  // and the index opens with the table again
  EXPECT_EQ(d4check(t), 0);
}

// A lost index written again from definitions the caller gives: the tags
// as d4create makes them, in their order, built from the records and open
// at once; refused, with nothing written, where they cannot be that index.
TEST_F(Rebuild, ALostIndexIsWrittenAgainFromTheTagsGiven) {
  std::vector<long> name = order("NAME"), n_down = order("N_DOWN"), code = order("CODE");
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  std::filesystem::remove(mdx());
  reopen(0);
  const std::string before = testing_support::read_file(dbf());
  {
    // Tags that do not compile on the table's columns, and no tags.
    const T4TAG_INFO wrong[] = {{"CODE", "CODE", nullptr, 1, 0}, {"LOST", "NOSUCH", nullptr, 0, 0},
                                {nullptr, nullptr, nullptr, 0, 0}};
    const T4TAG_INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
    for (const auto& [tags, report] : {std::pair{wrong, "NOSUCH"}, std::pair{none, "no tags to build the index from"}}) {
      StderrCapture err;
      EXPECT_EQ(d4reindex_tags(t, tags), D4_ERROR);
      EXPECT_TRUE(is_one_report(err.take(), report));
    }
    EXPECT_FALSE(std::filesystem::exists(mdx()));
    EXPECT_EQ(d4num_tags(t), 0);
  }
  ASSERT_EQ(d4reindex_tags(t, kTags), 0);
  ASSERT_EQ(d4num_tags(t), 3);
  for (int j = 1; j <= 3; ++j) EXPECT_STREQ(t4name(d4tag_j(t, j)), kTags[j - 1].name);
  EXPECT_STREQ(t4filter(d4tag(t, "NAME")), ".NOT.DELETED()");
  EXPECT_TRUE(t4unique(d4tag(t, "CODE")));
  EXPECT_TRUE(t4descending(d4tag(t, "N_DOWN")));
  EXPECT_EQ(order("NAME"), name);
  EXPECT_EQ(order("N_DOWN"), n_down);
  EXPECT_EQ(order("CODE"), code);
  EXPECT_EQ(d4check(t), 0);
  {
    // Opened with its index, the table's tags are its own.
    StderrCapture err;
    EXPECT_EQ(d4reindex_tags(t, kTags), D4_ERROR);
    EXPECT_TRUE(is_one_report(err.take(), "opened with its index"));
  }
  reopen();
  EXPECT_EQ(d4check(t), 0);
  EXPECT_EQ(reader_tag(mdx(), "CODE", true).size(), 10u);
  EXPECT_TRUE(testing_support::read_file(dbf()) == before);  // the data file is not written

  // A table whose header says it has no index takes none this way.
  D4DATA* plain = d4create(&e.code, dir.file("plain").c_str(), kFields, nullptr);
  ASSERT_NE(plain, nullptr);
  StderrCapture err;
  EXPECT_EQ(d4reindex_tags(plain, kTags), D4_ERROR);
  EXPECT_TRUE(is_one_report(err.take(), "the header says the table has no production index"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("PLAIN.MDX")));
}

// Records past the header's count refuse a reindex, as they refuse a pack,
// and d4uncounted tells a restructure the same; the repair of an open
// that finds the index stale still rebuilds it (they stay past the count),
// and once d4recount has taken them in all agree.
TEST_F(Rebuild, RecordsPastTheCountRefuseAReindexButNotTheRepairAtOpen) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  append_foreign();
  patch(dbf(), 4, std::string("\x0a\0\0\0", 4));  // the header counts the ten records it had
  reopen();  // the open rebuilds the stale index from the ten
  EXPECT_EQ(d4reccount(t), 10);
  EXPECT_EQ(d4open_result(&e.code), 0);
  const auto before = table_test::snapshot(dir.path());
  const std::pair<std::function<int()>, const char*> refused[] = {
      {[&] { return d4reindex(t); }, "a reindex would drop them, so it is refused (d4recount takes them in)"},
      {[&] { return d4pack(t); }, "a pack would drop them"},
      {[&] { return d4uncounted(t, "a restructure"); },
       "the header counts 10 records, but the file holds 2 more whole records after them; a restructure would "
       "drop them"},
  };
  for (const auto& [work, report] : refused) {
    StderrCapture err;
    EXPECT_EQ(work(), D4_FAULT);
    EXPECT_TRUE(is_one_report(err.take(), report));
  }
  EXPECT_TRUE(table_test::snapshot(dir.path()) == before);
  ASSERT_EQ(d4recount(t), 0);
  EXPECT_EQ(d4reccount(t), 12);
  EXPECT_EQ(d4uncounted(t, "a restructure"), 0);
  EXPECT_EQ(d4reindex(t), 0);
  EXPECT_EQ(d4check(t), 0);
}

TEST_F(Rebuild, PackRemovesDeletedRecordsAndRenumbersUnderRebuiltTags) {
  for (long r : {1L, 4L, 5L, 10L}) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  ASSERT_EQ(d4go(t, 7), 0);
  f4assign(field(t, "NAME"), "renamed");  // a change waiting at the pack is kept
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4recno(t), 0);
  EXPECT_EQ(d4reccount(t), 6);
  // Old numbers 2 3 6 7 8 9 are now 1..6, memos with them.
  const char* codes[] = {"C01 ", "C02 ", "C05 ", "C06 ", "C07 ", "C08 "};
  for (long r = 1; r <= 6; ++r) {
    ASSERT_EQ(d4go(t, r), 0);
    EXPECT_STREQ(f4str(field(t, "CODE")), codes[r - 1]);
    EXPECT_FALSE(d4deleted(t));
  }
  ASSERT_EQ(d4go(t, 4), 0);
  EXPECT_STREQ(m4str(field(t, "NOTE")), "memo of C06");
  EXPECT_STREQ(f4str(field(t, "NAME")), "renamed ");
  EXPECT_EQ(d4check(t), 0);
  d4tag_select(t, d4tag(t, "CODE"));
  EXPECT_EQ(d4seek(t, "C07"), 0);
  EXPECT_EQ(d4recno(t), 5);
  EXPECT_EQ(d4seek(t, "C04"), D4_AFTER);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  // Closed whole: no open mark is left for the next open to find.
  EXPECT_EQ(testing_support::read_file(dbf())[12], '\0');
  auto records = table_test::parse_dump(table_test::xbase_dump(dbf()));
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[3]["NOTE"], "memo of C06");
  EXPECT_EQ(reader_tag(mdx(), "CODE", true),
            (std::vector<Entry>{{"C01", 1}, {"C02", 2}, {"C05", 3}, {"C06", 4}, {"C07", 5}, {"C08", 6}}));
  EXPECT_EQ(table_test::dbfread_dump(dbf()).find("C03"), std::string::npos);
}

// A pack renumbers the records, so an index left as it was would name the
// wrong ones: a table opened without its index has it rebuilt by the pack
// from the definitions its file holds, and takes it on.
TEST_F(Rebuild, PackOfATableOpenedWithoutItsIndexRebuildsTheIndex) {
  for (long r : {2L, 3L}) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  reopen(0);
  ASSERT_EQ(d4num_tags(t), 0);
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4reccount(t), 8);
  EXPECT_EQ(d4num_tags(t), 3);
  EXPECT_EQ(d4check(t), 0);
  reopen();
  EXPECT_EQ(d4check(t), 0);
  EXPECT_EQ(order("CODE"), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8}));
  d4tag_select(t, d4tag(t, "CODE"));
  ASSERT_EQ(d4seek(t, "C04"), 0);  // C00 C03 C04 ...: C01 and C02 went
  EXPECT_EQ(d4recno(t), 3);
  EXPECT_EQ(reader_tag(mdx(), "CODE", true).size(), 8u);

  // Without its index file, the pack is refused and changes nothing.
  ASSERT_EQ(d4go(t, 1), 0);
  ASSERT_EQ(d4delete(t), 0);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  std::filesystem::remove(mdx());
  const std::string before = testing_support::read_file(dbf());
  e.code.auto_open = 0;
  t = d4open(&e.code, dir.file("items").c_str());
  e.code.auto_open = 1;
  ASSERT_NE(t, nullptr);
  StderrCapture err;
  EXPECT_EQ(d4pack(t), D4_ERROR);
  EXPECT_TRUE(is_one_report(err.take(), "the production index is missing"));
  EXPECT_EQ(d4reccount(t), 8);
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  EXPECT_EQ(testing_support::read_file(dbf()), before);
}

TEST_F(Rebuild, AStopAskedForByTheProgressCallbackLeavesEveryFileAsItWas) {
  ASSERT_EQ(d4go(t, 2), 0);
  ASSERT_EQ(d4delete(t), 0);
  ASSERT_EQ(d4flush(t), 0);
  auto before = table_test::snapshot(dir.path());
  struct Calls {
    long seen = 0;
    long stop_at;
  } calls{0, 0};
  code4progress(
      &e.code,
      [](void* c, long, long) {
        auto* calls = static_cast<Calls*>(c);
        return calls->seen++ >= calls->stop_at ? 1 : 0;
      },
      &calls);
  for (long stop_at : {0L, 1L}) {
    calls = Calls{0, stop_at};
    EXPECT_EQ(d4pack(t), D4_INTERRUPTED);
    calls = Calls{0, stop_at};
    EXPECT_EQ(d4reindex(t), D4_INTERRUPTED);
    calls = Calls{0, stop_at};
    EXPECT_EQ(d4check(t), D4_INTERRUPTED);
    EXPECT_EQ(table_test::snapshot(dir.path()), before) << stop_at;
  }
  EXPECT_EQ(d4reccount(t), 10);
  code4progress(&e.code, nullptr, nullptr);
  EXPECT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4reccount(t), 9);
}

// Each kind of disagreement between the files, made by hand, gets its line.
TEST_F(Rebuild, CheckNamesEachKindOfFault) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  const long header = 32 + 32 * 4 + 1, record = 1 + 4 + 8 + 6 + 10;
  const struct {
    const char* what;
    std::function<void()> damage;
    const char* line;
  } cases[] = {
      {"a key changed behind the index's back", [&] { patch(dbf(), header + 2 * record + 1, "Z"); },
       "tag CODE: the entry of record 3 has key \"C02 \", but its record gives \"Z02 \""},
      {"a record deleted behind the filtered tag's back", [&] { patch(dbf(), header + 4 * record, "*"); },
       "tag NAME: the entry of record 5 is one its filter leaves out"},
      {"a memo reference past the memo file", [&] { patch(dbf(), header + record + 19, "       999"); },
       "record 2, column NOTE: "},
      {"a memo reference that is no number", [&] { patch(dbf(), header + record + 19, "      12x "); },
       "is not a block number"},
      {"bytes after the records the header counts",
       [&] {
         std::ofstream(dbf(), std::ios::app | std::ios::binary) << std::string(2 * record, ' ');
       },
       "holds 2 more whole records after them"},
  };
  std::string pristine_dbf = testing_support::read_file(dbf());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(dbf(), std::ios::binary | std::ios::trunc) << pristine_dbf; }
    c.damage();
    table_test::forget_data_stamp(mdx());  // damage, not another program's change
    Engine fresh;
    D4DATA* damaged = d4open(&fresh.code, dir.file("items").c_str());
    ASSERT_NE(damaged, nullptr);
    int result = 0;
    std::vector<std::string> lines = faults_of(damaged, &result);
    EXPECT_EQ(result, D4_FAULT);
    EXPECT_TRUE(has_line(lines, c.line));
    // Records past the count would be left out of a rebuilt index: refused.
    const bool past = std::string(c.line).find("more whole records") != std::string::npos;
    ASSERT_EQ(d4reindex(damaged), past ? D4_FAULT : 0);
    lines = faults_of(damaged, &result);
    if (std::string(c.line).find("tag ") != std::string::npos) {
      EXPECT_EQ(result, 0);  // a rebuild from the records puts tag faults right
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

TEST_F(Rebuild, CheckFindsIndexPagesNoTreeUsesAndEntriesOutOfOrder) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  std::string pristine = testing_support::read_file(mdx());
  {
    // A block added at the end and counted, in no tree.
    std::string bytes = pristine + std::string(1024, '\0');
    uint32_t pages = static_cast<uint32_t>(bytes.size() / 512);
    for (int i = 0; i < 4; ++i) bytes[32 + i] = static_cast<char>(pages >> (8 * i));
    std::ofstream(mdx(), std::ios::binary | std::ios::trunc) << bytes;
    reopen();
    // Wasted, not wrong: a note, and the check passes.
    int result = 0;
    auto lines = faults_of(t, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(has_line(lines, "note: "));
    EXPECT_TRUE(has_line(lines, ": 1 block (the first at page " + std::to_string(pages - 2) +
                                    ") in no tag and not on the free list"));
    ASSERT_EQ(d4close(t), 0);
    t = nullptr;
  }
  {
    // The first two keys of the CODE tag's only leaf swapped.
    std::string bytes = pristine;
    size_t root = 6 * 512;  // CODE is the first tag: header page 4, root page 6
    size_t item = static_cast<uint8_t>(bytes[4 * 512 + 18]);  // its item length
    std::string first = bytes.substr(root + 8, item), second = bytes.substr(root + 8 + item, item);
    bytes.replace(root + 8, item, second);
    bytes.replace(root + 8 + item, item, first);
    std::ofstream(mdx(), std::ios::binary | std::ios::trunc) << bytes;
    reopen();
    int result = 0;
    auto lines = faults_of(t, &result);
    EXPECT_EQ(result, D4_FAULT);
    EXPECT_TRUE(has_line(lines, "tag CODE: entry 2 (record 1, key \"C00 \") stands out of order"));
  }
}

// Damage that leaves every file readable, one byte or one page at a time,
// each case on pristine copies of the files: check names it, and where the
// index can be built again from what it holds, a reindex puts it right (a
// name that is no tag name, or one held twice, is refused by the rebuild).
TEST_F(Rebuild, CheckNamesDamageThatLeavesTheFilesReadable) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  const long record = 1 + 4 + 8 + 6 + 10;
  // Pages: 0-3 the file header and tag table; CODE's header 4, its root
  // (its only leaf) 6; NAME's 8 and 10; N_DOWN's 12 and 14.
  const size_t tag_table = 544, entry = 32;
  auto u32 = [](uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  // Tag table entries: 1 CODE, 2 NAME, 3 N_DOWN; CODE's links name NAME
  // on its greater side, NAME's N_DOWN.
  const struct {
    const char* what;
    bool index_file;  // else the data file
    std::function<void(std::string&)> damage;
    const char* line;
    bool rebuilds;  // a reindex puts it right
  } cases[] = {
      {"a tree's page also on the free list", true, [&](std::string& b) { b.replace(36, 8, u32(6) + u32(1)); },
       "ITEMS.MDX: page 6 is in tag CODE and on the free list", true},
      {"a page in two trees", true,
       [&](std::string& b) { b.replace(8 * 512 + 0, 4, u32(6)); },  // NAME's root: CODE's
       "ITEMS.MDX: page 6 is in tag CODE and in tag NAME", true},
      {"equal keys out of record order", true,
       [&](std::string& b) {
         // NAME's first two entries: records 5 and 10, both "n5".
         const size_t leaf = 10 * 512, item = static_cast<uint8_t>(b[8 * 512 + 18]);
         std::string first = b.substr(leaf + 8, item), second = b.substr(leaf + 8 + item, item);
         ASSERT_EQ(first.substr(4), second.substr(4));
         b.replace(leaf + 8, item, second);
         b.replace(leaf + 8 + item, item, first);
       },
       "ITEMS.MDX: tag NAME: entry 2 (record 5, key \"n5      \") stands out of order", true},
      {"half a record of garbage after the end mark", false,
       [&](std::string& b) {
         ASSERT_EQ(b.back(), '\x1a');
         b += std::string(record / 2, 'x');
       },
       "ITEMS.DBF: the header counts 10 records, but the file holds 15 bytes after them", false},
      {"a flipped bit in a tag's name", true, [&](std::string& b) { b[tag_table + 4] ^= 0x10; },  // CODE: SODE
       "ITEMS.MDX: tag table: its links (bytes 16-18) do not make a search tree of the tag names: "
       "tag NAME stands on the greater side of tag SODE, but its name is smaller",
       true},
      {"a name that is no tag name", true, [&](std::string& b) { b[tag_table + entry + 5] = '-'; },  // N-ME
       "ITEMS.MDX: tag table: entry 2: \"N-ME\" is not a tag name", false},
      {"two tags of one name", true,
       [&](std::string& b) { b.replace(tag_table + 2 * entry + 4, 11, std::string("NAME") + std::string(7, '\0')); },
       "ITEMS.MDX: tag table: entries 2 and 3 are both named NAME: a search by name finds the first only", false},
      {"a link to the wrong entry", true, [&](std::string& b) { b[tag_table + entry + 17] = 1; },  // NAME's greater: CODE
       "tag table: its links (bytes 16-18) do not make a search tree of the tag names: "
       "tag CODE is linked from tag NAME, but names entry 0 as its parent",
       true},
      {"a tag left out of the links", true, [&](std::string& b) { b[tag_table + entry + 17] = 0; },
       "tag table: its links (bytes 16-18) do not make a search tree of the tag names: "
       "tag N_DOWN is not reached from tag CODE",
       true},
  };
  const std::string pristine_dbf = testing_support::read_file(dbf()), pristine_mdx = testing_support::read_file(mdx());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dbf_bytes = pristine_dbf, mdx_bytes = pristine_mdx;
    c.damage(c.index_file ? mdx_bytes : dbf_bytes);
    { std::ofstream(dbf(), std::ios::binary | std::ios::trunc) << dbf_bytes; }
    { std::ofstream(mdx(), std::ios::binary | std::ios::trunc) << mdx_bytes; }
    table_test::forget_data_stamp(mdx());  // damage, not another program's change
    Engine fresh;
    D4DATA* damaged = d4open(&fresh.code, dir.file("items").c_str());
    ASSERT_NE(damaged, nullptr);
    int result = 0;
    std::vector<std::string> lines = faults_of(damaged, &result);
    EXPECT_EQ(result, D4_FAULT);
    EXPECT_TRUE(has_line(lines, c.line));
    if (c.rebuilds) {
      ASSERT_EQ(d4reindex(damaged), 0);
      lines = faults_of(damaged, &result);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    ASSERT_EQ(d4close(damaged), 0);
  }
}

// What the tags held against what the records give, entry by entry (key,
// then record number): reindex counts per tag the entries it adds and
// drops, and check names a unique tag's key held twice and the key it
// lacks.
TEST_F(Rebuild, ReindexCountsPerTagTheEntriesItAddsAndDrops) {
  ASSERT_EQ(d4close(t), 0);
  t = nullptr;
  const long header = 32 + 32 * 4 + 1, record = 1 + 4 + 8 + 6 + 10;
  const size_t code_leaf = 6 * 512, name_leaf = 10 * 512;  // the only leaves of CODE and NAME
  const struct {
    const char* what;
    bool index_file;  // else the data file
    std::function<void(std::string&)> damage;
    long added[3], dropped[3];  // CODE, NAME, N_DOWN
    const char* line;           // a line check gives, or null
  } cases[] = {
      {"a key changed behind the index's back", false,
       [&](std::string& b) { b[static_cast<size_t>(header + 2 * record + 1)] = 'Z'; },  // C02: Z02
       {1, 0, 0}, {1, 0, 0}, nullptr},
      {"an entry naming another record of its key", true,
       [&](std::string& b) { b[name_leaf + 8] = 10; },  // (n5, 5) now (n5, 10): twice
       {0, 1, 0}, {0, 1, 0}, "tag NAME: the entry of record 10 is there twice"},
      {"a unique tag holding a key twice", true,
       [&](std::string& b) {
         const size_t item = static_cast<uint8_t>(b[4 * 512 + 18]);
         b.replace(code_leaf + 8 + item + 4, 4, "C00 ");  // (C01, 2) now (C00, 2)
       },
       {1, 0, 0}, {1, 0, 0}, "tag CODE: key \"C00 \" has 2 entries, but the tag is unique"},
  };
  const std::string pristine_dbf = testing_support::read_file(dbf()), pristine_mdx = testing_support::read_file(mdx());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dbf_bytes = pristine_dbf, mdx_bytes = pristine_mdx;
    c.damage(c.index_file ? mdx_bytes : dbf_bytes);
    { std::ofstream(dbf(), std::ios::binary | std::ios::trunc) << dbf_bytes; }
    { std::ofstream(mdx(), std::ios::binary | std::ios::trunc) << mdx_bytes; }
    table_test::forget_data_stamp(mdx());  // damage, not another program's change
    Engine fresh;
    D4DATA* damaged = d4open(&fresh.code, dir.file("items").c_str());
    ASSERT_NE(damaged, nullptr);
    int result = 0;
    std::vector<std::string> lines = faults_of(damaged, &result);
    EXPECT_EQ(result, D4_FAULT);
    if (c.line) {
      EXPECT_TRUE(has_line(lines, c.line));
    }
    long added[3] = {-1, -1, -1}, dropped[3] = {-1, -1, -1};
    ASSERT_EQ(d4reindex_report(damaged, added, dropped), 0);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(added[j], c.added[j]) << j;
      EXPECT_EQ(dropped[j], c.dropped[j]) << j;
    }
    EXPECT_EQ(d4check(damaged), 0);
    ASSERT_EQ(d4close(damaged), 0);
  }
}

// Long work asks the progress callback when it starts, after each 65536
// records (of the work's total: a pack reads the records twice, a reindex
// once per tag) and when it ends, always with the same total.
TEST(Progress, LongWorkAsksEvery65536RecordsAndAtTheEnd) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"K", 'C', 6, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"K", "K", nullptr, 0, 0}, {"K_DOWN", "K", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("paced").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  const long n = 70000;
  char text[16];
  for (long i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%06ld", (i * 7919) % n);
    f4assign(field(t, "K"), text);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4flush(t), 0);
  struct Call {
    long done, total;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  code4progress(
      &e.code,
      [](void* c, long done, long total) {
        static_cast<std::vector<Call>*>(c)->push_back({done, total});
        return 0;
      },
      &calls);
  auto shown = [&] {
    std::string s;
    for (const Call& c : calls) s += " " + std::to_string(c.done) + "/" + std::to_string(c.total);
    return s;
  };

  // The gather's threads report their runs as they finish: the points
  // between the ends depend on the machine, the pace does not. A check and
  // a reindex both count each tag's pass over the records.
  for (const char* work : {"check", "reindex"}) {
    SCOPED_TRACE(work);
    calls.clear();
    ASSERT_EQ(std::string(work) == "check" ? d4check(t) : d4reindex(t), 0);
    ASSERT_GE(calls.size(), 2u) << shown();
    EXPECT_EQ(calls.front(), (Call{0, 2 * n})) << shown();
    EXPECT_EQ(calls.back(), (Call{2 * n, 2 * n})) << shown();
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, 2 * n);
      if (calls[i].done != 2 * n) {
        EXPECT_GE(calls[i].done - calls[i - 1].done, 65536) << shown();
      }
    }
  }

  calls.clear();
  for (long r = 1; r <= 3; ++r) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(calls, (std::vector<Call>{{0, 2 * n}, {65536, 2 * n}, {131072, 2 * n}, {2 * n, 2 * n}})) << shown();
  EXPECT_EQ(d4reccount(t), n - 3);
  code4progress(&e.code, nullptr, nullptr);
  ASSERT_EQ(d4close(t), 0);
}

// A table large enough for reindex and pack to share their work among
// threads (keys made a run of records at a time, sorted in ranges, leaves
// laid out side by side) ends with the same tags as the ones its appends
// and deletes kept up one entry at a time, and check agrees.
TEST(LargeRebuild, ReindexAndPackAgreeWithTheTagsKeptEntryByEntry) {
  TempDir dir;
  Engine e;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 7, 0}, {"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2},
                                 {"DAY", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 1, 0},
                             {"NAME", "UPPER(NAME)", ".NOT.DELETED()", 0, 1},
                             {"AMOUNT", "AMOUNT", "AMOUNT > 0", 0, 0},
                             {"DAY", "DAY", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
  D4DATA* t = d4create(&e.code, dir.file("big").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  const long n = 100000;
  for (long i = 0; i < n; ++i) {
    char code[16], name[16], day[16];
    std::snprintf(code, sizeof code, "K%06ld", (i * 7919) % 1000003);  // distinct, scrambled
    std::snprintf(name, sizeof name, "name%ld", (i * 31) % 977);        // many equal
    std::snprintf(day, sizeof day, "2024%02ld%02ld", 1 + i % 12, 1 + i % 28);
    f4assign(field(t, "CODE"), code);
    f4assign(field(t, "NAME"), name);
    ASSERT_EQ(f4assign_double(field(t, "AMOUNT"), static_cast<double>((i * 13) % 2001 - 1000) / 4), 0);
    ASSERT_EQ(f4assign_date(field(t, "DAY"), i % 50 == 0 ? "" : day), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  for (long r = 3; r <= n; r += 7) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  auto walk = [&](const char* tag) {
    d4tag_select(t, d4tag(t, tag));
    std::vector<long> seen;
    for (int r = d4top(t); r == 0; r = d4skip(t, 1)) seen.push_back(d4recno(t));
    d4tag_select(t, nullptr);
    return seen;
  };
  const char* names[] = {"CODE", "NAME", "AMOUNT", "DAY"};
  std::vector<std::vector<long>> kept_up;
  for (const char* tag : names) kept_up.push_back(walk(tag));
  ASSERT_EQ(kept_up[1].size(), static_cast<size_t>(n - (n - 3) / 7 - 1));

  ASSERT_EQ(d4reindex(t), 0);
  EXPECT_EQ(d4check(t), 0);
  for (size_t j = 0; j < std::size(names); ++j) EXPECT_EQ(walk(names[j]), kept_up[j]) << names[j];

  // After the pack, each tag holds the records it held but the deleted
  // ones, under their new numbers.
  std::vector<long> renumbered(static_cast<size_t>(n) + 1, 0);
  for (long r = 1, now = 0; r <= n; ++r)
    if (r < 3 || (r - 3) % 7 != 0) renumbered[static_cast<size_t>(r)] = ++now;
  ASSERT_EQ(d4pack(t), 0);
  EXPECT_EQ(d4check(t), 0);
  for (size_t j = 0; j < std::size(names); ++j) {
    std::vector<long> want;
    for (long r : kept_up[j])
      if (renumbered[static_cast<size_t>(r)] != 0) want.push_back(renumbered[static_cast<size_t>(r)]);
    EXPECT_EQ(walk(names[j]), want) << names[j];
  }
  ASSERT_EQ(d4close(t), 0);
}

// A table large enough for check to share its work among threads, damaged
// behind the engine's back at records far apart (each in another thread's
// run of records): every fault gets its line, tag by tag in the index's
// order, the entries' faults in the tree's order before the records without
// an entry, and a reindex puts every tag right.
TEST(LargeCheck, EveryFaultIsFoundWhenTheWorkIsShared) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 7, 0}, {"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2},
                                 {"DAY", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 1, 0},
                             {"NAME", "UPPER(NAME)", ".NOT.DELETED()", 0, 0},
                             {"AMOUNT", "AMOUNT", nullptr, 0, 1},
                             {"DAY", "DAY", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
  const long n = 200000;
  const long header = 32 + 32 * 4 + 1, record = 1 + 7 + 12 + 8 + 8;
  {
    Engine e;
    D4DATA* t = d4create(&e.code, dir.file("big").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (long i = 0; i < n; ++i) {
      char code[16], name[16], day[16];
      std::snprintf(code, sizeof code, "K%06ld", i);
      std::snprintf(name, sizeof name, "name%ld", (i * 31) % 977);
      std::snprintf(day, sizeof day, "2024%02ld%02ld", 1 + i % 12, 1 + i % 28);
      f4assign(field(t, "CODE"), code);
      f4assign(field(t, "NAME"), name);
      ASSERT_EQ(f4assign_double(field(t, "AMOUNT"), static_cast<double>(i % 5000) / 4), 0);
      ASSERT_EQ(f4assign_date(field(t, "DAY"), day), 0);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4go(t, 150000), 0);  // out of NAME until the damage below recalls it
    ASSERT_EQ(d4delete(t), 0);
    ASSERT_EQ(d4close(t), 0);
  }
  const std::string dbf = dir.file("BIG.DBF"), mdx = dir.file("BIG.MDX");
  auto at = [&](long recno) { return header + (recno - 1) * record; };
  patch(dbf, at(3) + 1, "Z");                 // CODE K000002 becomes Z000002
  patch(dbf, at(199990) + 1, "K000005");      // a code record 6 holds as well
  patch(dbf, at(70001), "*");                 // deleted behind the filtered tag's back
  patch(dbf, at(150000), " ");                // recalled: NAME lacks it
  patch(dbf, at(120000) + 1 + 7 + 12, "  999.00");  // AMOUNT 1249.75 becomes 999
  patch(dbf, at(30000) + 1 + 7 + 12 + 8, "19990101");
  table_test::forget_data_stamp(mdx);  // damage, not another program's change
  Engine e;
  D4DATA* t = d4open(&e.code, dir.file("big").c_str());
  ASSERT_NE(t, nullptr);
  int result = 0;
  std::vector<std::string> lines = faults_of(t, &result);
  EXPECT_EQ(result, D4_FAULT);
  const std::string index = d4num_tags(t) > 0 ? "BIG.MDX" : "";
  std::vector<std::string> tails;
  for (std::string& l : lines) tails.push_back(l.substr(l.find(index) == std::string::npos ? 0 : l.find(index)));
  const std::vector<std::string> expected = {
      "BIG.MDX: tag CODE: the entry of record 3 has key \"K000002\", but its record gives \"Z000002\"",
      "BIG.MDX: tag CODE: the entry of record 199990 has key \"K199989\", but its record gives \"K000005\"",
      "BIG.MDX: tag CODE: no entry for key \"Z000002\" of record 3",
      "BIG.MDX: tag NAME: the entry of record 70001 is one its filter leaves out",
      "BIG.MDX: tag NAME: record 150000 has no entry",
      "BIG.MDX: tag AMOUNT: the entry of record 120000 has key 1249.75, but its record gives 999",
      "BIG.MDX: tag DAY: the entry of record 30000 has key 20241212, but its record gives 19990101",
  };
  EXPECT_EQ(tails, expected);
  ASSERT_EQ(d4reindex(t), 0);
  lines = faults_of(t, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

// An interior node whose separator no longer bounds its child, in a tree
// whose entries still stand in order (so that a check reads its leaves
// all at once, several threads each a run of them): the leaf on the wrong
// side of it is named, the first in the tree's order, on its upper bound
// (the separator above it) and on its lower one (the separator before).
TEST(LargeCheck, ASeparatorThatNoLongerBoundsItsLeafIsNamed) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 7, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
  {
    Engine e;
    D4DATA* t = d4create(&e.code, dir.file("seps").c_str(), fields, tags);
    ASSERT_NE(t, nullptr);
    for (long i = 0; i < 5000; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "K%06ld", i);
      f4assign(field(t, "CODE"), code);
      ASSERT_EQ(d4append(t), 0);
    }
    ASSERT_EQ(d4reindex(t), 0);  // leaves laid out bottom-up, in runs of pages
    ASSERT_EQ(d4close(t), 0);
  }
  const std::string mdx = dir.file("SEPS.MDX");
  const std::string pristine = testing_support::read_file(mdx);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(pristine[at + i])} << (8 * i);
    return v;
  };
  const size_t header = size_t{u32(544)} * 512, root = size_t{u32(header)} * 512;
  const size_t item = static_cast<uint8_t>(pristine[header + 18]);
  ASSERT_GT(u32(root), 2u) << "the root is an interior node of three children or more";
  auto child = [&](size_t i) { return std::to_string(u32(root + 8 + i * item)); };
  const struct {
    const char* what;
    size_t separator;
    const char* key;
    std::string page;  // of the leaf named
  } cases[] = {
      {"below its child's last key", 0, "K000000", child(0)},
      {"above the first key of the child after it", 1, "K999999", child(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(mdx, std::ios::binary | std::ios::trunc) << pristine; }
    patch(mdx, static_cast<long>(root + 8 + c.separator * item + 4), c.key);
    table_test::forget_data_stamp(mdx);
    Engine e;
    D4DATA* t = d4open(&e.code, dir.file("seps").c_str());
    ASSERT_NE(t, nullptr);
    int result = 0;
    std::vector<std::string> lines = faults_of(t, &result);
    EXPECT_EQ(result, D4_FAULT);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], mdx + ": tag CODE: leaf at page " + c.page +
                            " holds a key outside its parent's separators");
    ASSERT_EQ(d4close(t), 0);
  }
}

// A reindex of a table of many tags holds one tag's entries at a time and
// shares each tag's gather, sort and build among threads: the index it
// writes is, byte for byte (the dates and the data file's stamp aside),
// the one the engine wrote when it held two tags' entries at once and
// counted the changes by sorting each old tree.
TEST(LargeRebuild, AReindexOfManyTagsWritesTheBytesItAlwaysWrote) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 7, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 12, 0},
                                 {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 1, 0},
                             {"NAME", "UPPER(NAME)", nullptr, 0, 0},
                             {"NAME_DOWN", "NAME", ".NOT.DELETED()", 0, 1},
                             {"CITY_DAY", "CITY+DTOS(DAY)", nullptr, 0, 0},
                             {"AMOUNT", "AMOUNT", nullptr, 0, 0},
                             {"AMOUNT_POS", "AMOUNT", "AMOUNT > 0", 0, 1},
                             {"DAY", "DAY", nullptr, 0, 0},
                             {"CITY_U", "CITY", nullptr, 1, 0},
                             {"NAME_CODE", "LEFT(NAME, 5)+CODE", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
  const long n = 120000;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("many").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  for (long i = 0; i < n; ++i) {
    char code[16], name[32], city[16], day[16];
    const unsigned long r = static_cast<unsigned long>(i) * 2654435761UL % 4294967291UL;
    std::snprintf(code, sizeof code, "K%06ld", (i * 7919) % 1000003);
    std::snprintf(name, sizeof name, "Person %07lu", r % 1000003);
    std::snprintf(city, sizeof city, "City %lu", r % 613);
    std::snprintf(day, sizeof day, "%04lu%02lu%02lu", 1930 + r % 80, 1 + r / 80 % 12, 1 + r / 960 % 28);
    f4assign(field(t, "CODE"), code);
    f4assign(field(t, "NAME"), name);
    f4assign(field(t, "CITY"), city);
    ASSERT_EQ(f4assign_double(field(t, "AMOUNT"), static_cast<double>(r % 200001) / 100 - 1000), 0);
    ASSERT_EQ(f4assign_date(field(t, "DAY"), i % 97 == 0 ? "" : day), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  for (long r = 5; r <= n; r += 11) {
    ASSERT_EQ(d4go(t, r), 0);
    ASSERT_EQ(d4delete(t), 0);
  }
  std::vector<long> added(std::size(tags) - 1), dropped(added.size());
  ASSERT_EQ(d4reindex_report(t, added.data(), dropped.data()), 0);
  for (size_t j = 0; j < added.size(); ++j) {
    EXPECT_EQ(added[j], 0) << tags[j].name;
    EXPECT_EQ(dropped[j], 0) << tags[j].name;
  }
  ASSERT_EQ(d4close(t), 0);
  std::string bytes = table_test::without_data_stamp(testing_support::read_file(dir.file("MANY.MDX")));
  bytes.replace(1, 3, 3, '\0');   // the creation date
  bytes.replace(44, 3, 3, '\0');  // the date of the last update
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  EXPECT_EQ(bytes.size(), kManyTagsIndexBytes);
  EXPECT_EQ(hash, kManyTagsIndexHash);
}

// Appends with their keys deferred, more than one run of records' worth,
// into a table that holds records: the tags end as a rebuild from the
// records makes them, and a unique key brought again in a later run is
// refused at the record an append one at a time would have refused, with
// no tag changed.
TEST(DeferredKeys, ManyAppendsEnterTheTagsAsARebuildWouldLayThem) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 8, 0}, {"NAME", 'C', 16, 0}, {"AMOUNT", 'N', 8, 2},
                                 {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 1, 0},
                             {"NAME", "UPPER(NAME)", ".NOT.DELETED()", 0, 0},
                             {"AMOUNT", "AMOUNT", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
  const long held = 1000, more = 600000;
  auto row = [](D4DATA* t, long i, const char* code) {
    char text[32];
    std::snprintf(text, sizeof text, "K%07ld", i);
    f4assign(field(t, "CODE"), code != nullptr ? code : text);
    std::snprintf(text, sizeof text, "Person %06ld", (i * 7919) % 100003);
    f4assign(field(t, "NAME"), text);
    return f4assign_double(field(t, "AMOUNT"), static_cast<double>(i % 3000) / 4);
  };
  Engine e;
  e.code.unique_error = 1;
  D4DATA* t = d4create(&e.code, dir.file("def").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  for (long i = 0; i < held; ++i) {
    ASSERT_EQ(row(t, i * 1000, nullptr), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4flush(t), 0);
  EXPECT_EQ(d4defer_keys(t), D4_ERROR);  // outside a batch
  {
    // A code held, brought again far into the second run, and one brought
    // twice later still: the first is the one refused.
    ASSERT_EQ(d4begin(t), 0);
    ASSERT_EQ(d4defer_keys(t), 0);
    for (long i = 0; i < more; ++i) {
      const char* code = i == 400000 ? "K0005000" : i == 500000 || i == 500001 ? "DOUBLE" : nullptr;
      ASSERT_EQ(row(t, i * 10 + 1, code), 0);
      ASSERT_EQ(d4append(t), 0);
    }
    long recno = 0;
    TAG4* tag = nullptr;
    EXPECT_EQ(d4build_keys(t, &recno, &tag), D4_UNIQUE);
    EXPECT_EQ(recno, held + 400001);
    EXPECT_EQ(tag, d4tag(t, "CODE"));
    EXPECT_EQ(d4commit(t), D4_UNIQUE);
    ASSERT_EQ(d4rollback(t), 0);
    EXPECT_EQ(d4reccount(t), held);
  }
  ASSERT_EQ(d4begin(t), 0);
  ASSERT_EQ(d4defer_keys(t), 0);
  for (long i = 0; i < more; ++i) {
    ASSERT_EQ(row(t, i * 10 + 1, nullptr), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  // A seek builds them first.
  d4tag_select(t, d4tag(t, "CODE"));
  EXPECT_EQ(d4seek(t, "K0000001"), 0);
  EXPECT_EQ(d4recno(t), held + 1);
  ASSERT_EQ(d4commit(t), 0);
  std::vector<long> added(3), dropped(3);
  ASSERT_EQ(d4reindex_report(t, added.data(), dropped.data()), 0);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(added[j], 0) << tags[j].name;
    EXPECT_EQ(dropped[j], 0) << tags[j].name;
  }
  EXPECT_EQ(d4check(t), 0);
  EXPECT_EQ(d4reccount(t), held + more);
  ASSERT_EQ(d4close(t), 0);
}

// Deferred appends into an empty table, over several runs of records, whose
// keys repeat across the runs: a unique tag that keeps the first record of
// each key (unique_error 0), a tag whose every key is the same and one of
// a few keys, each many times in every run. The merge of the runs is cut
// into pieces at keys, so here most cuts fall on keys that stand in every
// run; the index must still be the one a reindex writes, byte for byte.
TEST(DeferredKeys, KeysMetInEveryRunEnterTheTagsAsAReindexLaysThem) {
  TempDir dir;
  const F4FIELD_INFO fields[] = {{"CODE", 'C', 8, 0}, {"SAME", 'C', 4, 0}, {"FEW", 'N', 4, 0},
                                 {nullptr, 0, 0, 0}};
  const T4TAG_INFO tags[] = {{"CODE", "CODE", nullptr, 1, 0},
                             {"SAME", "SAME", nullptr, 0, 0},
                             {"FEW", "FEW", nullptr, 0, 1},
                             {nullptr, nullptr, nullptr, 0, 0}};
  const long records = 700000;
  Engine e;
  D4DATA* t = d4create(&e.code, dir.file("rep").c_str(), fields, tags);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(d4begin(t), 0);
  ASSERT_EQ(d4defer_keys(t), 0);
  for (long i = 0; i < records; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05ld", (i * 7919) % 40000);
    f4assign(field(t, "CODE"), text);
    f4assign(field(t, "SAME"), "S");
    ASSERT_EQ(f4assign_long(field(t, "FEW"), (i * 31) % 7), 0);
    ASSERT_EQ(d4append(t), 0);
  }
  ASSERT_EQ(d4commit(t), 0);
  ASSERT_EQ(d4close(t), 0);
  const std::string built = table_test::without_data_stamp(testing_support::read_file(dir.file("REP.MDX")));
  t = d4open(&e.code, dir.file("rep").c_str());
  ASSERT_NE(t, nullptr);
  std::vector<long> added(3), dropped(3);
  ASSERT_EQ(d4reindex_report(t, added.data(), dropped.data()), 0);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(added[j], 0) << tags[j].name;
    EXPECT_EQ(dropped[j], 0) << tags[j].name;
  }
  EXPECT_EQ(d4check(t), 0);
  ASSERT_EQ(d4close(t), 0);
  std::string reindexed = table_test::without_data_stamp(testing_support::read_file(dir.file("REP.MDX")));
  std::string kept = built;
  // The dates of the last update may differ.
  kept.replace(44, 3, 3, '\0');
  reindexed.replace(44, 3, 3, '\0');
  EXPECT_TRUE(kept == reindexed) << "the reindex changed the index's bytes";
}

}  // namespace
