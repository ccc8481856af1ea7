// tests/dbase/read_ahead_test.cc: walks in tag order, which read the records
// of the entries ahead of them in runs. Whatever the moves (steps either
// way, long skips, seeks, jumps by record number), each lands on the entry
// and the record a table without read-ahead would give, as a model of the
// tag says; what this open changes meanwhile, in a batch or outside one,
// ahead of the walk or under it, is what the walk then reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbase/d4.h"
#include "tests/dbase/table_support.h"

namespace {

using table_test::Engine;
using table_test::field;
using testing_support::TempDir;

const F4FIELD_INFO kFields[] = {{"K", 'C', 8, 0}, {"V", 'C', 8, 0}, {"N", 'N', 6, 0}, {nullptr, 0, 0, 0}};
const T4TAG_INFO kTags[] = {{"K", "K", nullptr, 0, 0},
                            {"N_DOWN", "N", "N > 50", 0, 1},
                            {nullptr, nullptr, nullptr, 0, 0}};

std::string key_of(long i) {
  char k[16];
  std::snprintf(k, sizeof k, "%07ld", (i * 7919) % 100003 / 3);  // scattered, some twice
  return k;
}

// A table of `n` records, K scattered over the file, V "v<recno>", N
// 0..99 in a scrambled order.
D4DATA* make_table(Engine& e, const TempDir& dir, long n) {
  D4DATA* t = d4create(&e.code, dir.file("walk").c_str(), kFields, kTags);
  if (t == nullptr) return nullptr;
  for (long i = 1; i <= n; ++i) {
    f4assign(field(t, "K"), key_of(i).c_str());
    f4assign(field(t, "V"), ("v" + std::to_string(i)).c_str());
    f4assign_long(field(t, "N"), (i * 37) % 100);
    if (d4append(t) != 0) return nullptr;
  }
  return d4flush(t) == 0 ? t : nullptr;
}

// The tag's order as a model: record numbers by (key, record number).
std::vector<long> model_k(long n) {
  std::vector<std::pair<std::string, long>> entries;
  for (long i = 1; i <= n; ++i) entries.emplace_back(key_of(i), i);
  std::sort(entries.begin(), entries.end());
  std::vector<long> order;
  for (const auto& e : entries) order.push_back(e.second);
  return order;
}

std::vector<long> model_n_down(long n) {
  std::vector<std::pair<long, long>> entries;
  for (long i = 1; i <= n; ++i)
    if ((i * 37) % 100 > 50) entries.emplace_back(-((i * 37) % 100), i);
  std::sort(entries.begin(), entries.end());
  std::vector<long> order;
  for (const auto& e : entries) order.push_back(e.second);
  return order;
}

std::string value(D4DATA* t) { return f4str(field(t, "V")); }
std::string padded(const std::string& v) { return v + std::string(8 - v.size(), ' '); }

// Random moves, each checked against the model: long walks either way (the
// read-ahead's case), long skips, seeks, jumps by number followed by steps,
// the ends and back.
TEST(ReadAhead, EveryMoveLandsWhereTheModelSays) {
  TempDir dir;
  Engine e;
  const long n = 30000;
  D4DATA* t = make_table(e, dir, n);
  ASSERT_NE(t, nullptr);
  for (const auto& [tag, order] : {std::pair{"K", model_k(n)}, std::pair{"N_DOWN", model_n_down(n)}}) {
    SCOPED_TRACE(tag);
    d4tag_select(t, d4tag(t, tag));
    std::vector<size_t> place(static_cast<size_t>(n) + 1, SIZE_MAX);
    for (size_t i = 0; i < order.size(); ++i) place[static_cast<size_t>(order[i])] = i;
    const long last = static_cast<long>(order.size()) - 1;
    std::mt19937 rng(3);
    long at = 0;  // the place in `order` the table stands on
    ASSERT_EQ(d4top(t), 0);
    for (int move = 0; move < 300; ++move) {
      const unsigned kind = rng() % 6;
      if (kind <= 1) {  // a walk by steps of one
        const long dir_step = kind == 0 ? 1 : -1;
        const long len = static_cast<long>(rng() % 4000);
        for (long i = 0; i < len; ++i) {
          const int r = d4skip(t, dir_step);
          if (at + dir_step > last) {
            ASSERT_EQ(r, D4_EOF);
            ASSERT_EQ(d4bottom(t), 0);
            at = last;
            break;
          }
          if (at + dir_step < 0) {
            ASSERT_EQ(r, D4_BOF);
            at = 0;
            break;
          }
          ASSERT_EQ(r, 0) << move << " " << i;
          at += dir_step;
          ASSERT_EQ(d4recno(t), order[static_cast<size_t>(at)]) << move << " " << i;
          ASSERT_EQ(value(t), padded("v" + std::to_string(d4recno(t))));
        }
      } else if (kind == 2) {  // a long skip
        const long by = static_cast<long>(rng() % 2001) - 1000;
        if (at + by < 0 || at + by > last) continue;
        ASSERT_EQ(d4skip(t, by), 0);
        at += by;
      } else if (kind == 3 && std::string(tag) == "K") {  // a seek of a record's key
        const long recno = 1 + static_cast<long>(rng() % static_cast<unsigned long>(n));
        ASSERT_EQ(d4seek(t, key_of(recno).c_str()), 0);
        at = static_cast<long>(place[static_cast<size_t>(d4recno(t))]);
        ASSERT_EQ(key_of(d4recno(t)), key_of(recno));
        ASSERT_TRUE(at == 0 || key_of(order[static_cast<size_t>(at - 1)]) < key_of(recno));
      } else if (kind == 4) {  // a jump by number to a record the tag holds
        const long to = order[rng() % order.size()];
        ASSERT_EQ(d4go(t, to), 0);
        at = static_cast<long>(place[static_cast<size_t>(to)]);
      } else {
        ASSERT_EQ(rng() % 2 ? d4top(t) : d4bottom(t), 0);
        at = d4recno(t) == order.front() ? 0 : last;
      }
      ASSERT_EQ(d4recno(t), order[static_cast<size_t>(at)]) << "move " << move;
      ASSERT_EQ(value(t), padded("v" + std::to_string(d4recno(t))));
    }
  }
  ASSERT_EQ(d4close(t), 0);
}

// Far into a walk: a record ahead of it changed (by a move away and back),
// the current one changed under it, one appended between two entries it has
// read ahead; then the same in a batch, and after its rollback the walk
// reads the records as they were.
TEST(ReadAhead, AWalkReadsWhatItsOwnOpenChangedAheadOfIt) {
  TempDir dir;
  Engine e;
  const long n = 40000;
  D4DATA* t = make_table(e, dir, n);
  ASSERT_NE(t, nullptr);
  d4tag_select(t, d4tag(t, "K"));
  const std::vector<long> order = model_k(n);
  auto walk_to = [&](size_t at) {
    ASSERT_EQ(d4top(t), 0);
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(d4skip(t, 1), 0);
    ASSERT_EQ(d4recno(t), order[at]);
  };
  auto change = [&](long recno, const char* v) {
    ASSERT_EQ(d4go(t, recno), 0);
    ASSERT_EQ(f4assign(field(t, "V"), v), 0);
  };
  // Steps on from `from`, each record's V as `expect` gives it.
  auto steps_see = [&](size_t from, size_t count, auto expect) {
    for (size_t at = from + 1; at <= from + count; ++at) {
      ASSERT_EQ(d4skip(t, 1), 0);
      ASSERT_EQ(d4recno(t), order[at]) << at;
      ASSERT_EQ(value(t), padded(expect(at))) << at;
    }
  };
  auto plain = [&](size_t at) { return "v" + std::to_string(order[at]); };

  walk_to(20000);
  change(order[20050], "ahead");
  ASSERT_EQ(d4seek(t, key_of(order[20000]).c_str()), 0);
  while (d4recno(t) != order[20000]) ASSERT_EQ(d4skip(t, 1), 0);
  ASSERT_EQ(f4assign(field(t, "V"), "under"), 0);  // written back by the next step
  steps_see(20000, 400, [&](size_t at) { return at == 20050 ? std::string("ahead") : plain(at); });
  ASSERT_EQ(d4go(t, order[20000]), 0);
  EXPECT_EQ(value(t), padded("under"));

  // Appended after the walk read the entries around its key.
  walk_to(29000);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(d4skip(t, 1), 0);
  ASSERT_EQ(f4assign(field(t, "K"), (key_of(order[29700]) + "5").c_str()), 0);
  ASSERT_EQ(f4assign(field(t, "V"), "new"), 0);
  ASSERT_EQ(d4append(t), 0);
  ASSERT_EQ(d4go(t, order[29699]), 0);
  ASSERT_EQ(d4skip(t, 1), 0);
  ASSERT_EQ(d4recno(t), order[29700]);
  // Past every record of the same key, the new one.
  while (key_of(d4recno(t)) == key_of(order[29700])) ASSERT_EQ(d4skip(t, 1), 0);
  EXPECT_EQ(d4recno(t), n + 1);
  EXPECT_EQ(value(t), padded("new"));

  // In a batch: changes ahead of a walk and a deletion, then a rollback.
  ASSERT_EQ(d4begin(t), 0);
  walk_to(10000);
  for (size_t at = 10100; at < 10200; at += 7) change(order[at], "batch");
  ASSERT_EQ(d4go(t, order[10010]), 0);
  ASSERT_EQ(d4delete(t), 0);
  ASSERT_EQ(d4go(t, order[10000]), 0);
  for (size_t at = 10001; at < 10300; ++at) {
    ASSERT_EQ(d4skip(t, 1), 0);
    ASSERT_EQ(d4recno(t), order[at]);
    EXPECT_EQ(value(t), padded(at >= 10100 && at < 10200 && (at - 10100) % 7 == 0 ? "batch" : plain(at))) << at;
    EXPECT_EQ(d4deleted(t), at == 10010 ? 1 : 0) << at;
  }
  ASSERT_EQ(d4rollback(t), 0);
  d4tag_select(t, d4tag(t, "K"));
  walk_to(10000);
  steps_see(10000, 300, plain);
  ASSERT_EQ(d4close(t), 0);
}

}  // namespace
