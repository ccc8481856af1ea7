// tests/dbase/keyset_test.cc: a tag's entries sorted from slots, on one
// thread or shared among several, come out in the tag's order (equal keys
// by record number, a unique tag cut to the first record of each key),
// whatever the key type and direction. The sets are large enough for the
// shared sort to cut them into ranges, and full of equal keys and empty
// slots, which is where the ranges meet. Two sets merged side by side pair
// their entries in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbase/index/keys.h"
#include "dbase/index/keyset.h"

namespace {

using dbase::KeySet;
using dbase::KeyType;
using dbase::TagDef;

struct Case {
  const char* name;
  KeyType type;
  int key_len;
  bool descending;
  bool unique;
};

const Case kCases[] = {
    {"LongTextUp", KeyType::Character, 18, false, false},
    {"LongTextDown", KeyType::Character, 18, true, false},
    {"ShortText", KeyType::Character, 5, false, false},
    {"UniqueText", KeyType::Character, 18, false, true},
    {"UniqueTextDown", KeyType::Character, 12, true, true},
    {"NumberUp", KeyType::Numeric, dbase::kNumericKeyLen, false, false},
    {"NumberDown", KeyType::Numeric, dbase::kNumericKeyLen, true, false},
    {"UniqueNumber", KeyType::Numeric, dbase::kNumericKeyLen, false, true},
    {"Date", KeyType::Date, dbase::kDateKeyLen, false, false},
};

struct Entry {
  std::vector<uint8_t> key;
  double value;
};

// Slot i's entry, or none (empty key) for about one slot in ten. Few
// distinct keys, so that runs of equal keys cross every range boundary;
// character keys share their first eight bytes often.
std::vector<Entry> entries_for(const Case& c, size_t n) {
  std::mt19937 random(static_cast<unsigned>(c.key_len * 7 + c.descending));
  std::vector<Entry> out(n);
  for (Entry& e : out) {
    if (random() % 10 == 0) continue;
    const long pick = static_cast<long>(random() % 3000);
    e.key.resize(static_cast<size_t>(c.key_len));
    switch (c.type) {
      case KeyType::Character: {
        std::string text = (pick % 2 ? "SAMEHEAD" : "OTHERHED") + std::to_string(pick * 7919 % 100000);
        text.resize(static_cast<size_t>(c.key_len), ' ');
        std::copy(text.begin(), text.end(), e.key.begin());
        break;
      }
      case KeyType::Numeric:
        e.value = pick == 0 ? -0.0 : static_cast<double>(pick - 1500) / 4;
        dbase::encode_numeric_key(e.value, std::span<uint8_t, dbase::kNumericKeyLen>(e.key.data(), e.key.size()));
        break;
      case KeyType::Date:
        e.value = pick == 0 ? 0 : 2451545 + pick;  // 0: the blank date
        dbase::encode_date_key(static_cast<long>(e.value),
                               std::span<uint8_t, dbase::kDateKeyLen>(e.key.data(), e.key.size()));
        break;
    }
  }
  return out;
}

// Record numbers in tag order, worked out the plain way.
std::vector<uint32_t> expected_order(const Case& c, const TagDef& def, const std::vector<Entry>& entries) {
  KeySet cmp(def);
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].key.empty()) slots.push_back(static_cast<uint32_t>(i));
  std::stable_sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
    return cmp.compare(entries[a].key.data(), entries[b].key.data()) < 0;
  });
  std::vector<uint32_t> recnos;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (c.unique && i > 0 && cmp.compare(entries[slots[i]].key.data(), entries[slots[i - 1]].key.data()) == 0)
      continue;
    recnos.push_back(slots[i] + 1);
  }
  return recnos;
}

class Sorted : public testing::TestWithParam<Case> {};

TEST_P(Sorted, OnOneThreadOrManyEntriesComeInTagOrder) {
  const Case& c = GetParam();
  TagDef def;
  def.name = "T";
  def.type = c.type;
  def.key_len = c.key_len;
  def.descending = c.descending;
  def.unique = c.unique;
  const size_t n = 150000;
  const std::vector<Entry> entries = entries_for(c, n);
  const std::vector<uint32_t> want = expected_order(c, def, entries);
  for (unsigned threads : {1u, 3u, 8u}) {
    KeySet set(def);
    set.resize_slots(n);
    for (size_t i = 0; i < n; ++i) {
      if (entries[i].key.empty()) set.put_none(i);
      else set.put(i, entries[i].key, static_cast<uint32_t>(i + 1), entries[i].value);
    }
    set.sort(threads);
    if (c.unique) set.keep_first_of_each_key();
    ASSERT_EQ(set.size(), want.size()) << threads << " threads";
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(set.recno(i), want[i]) << threads << " threads, entry " << i;
      ASSERT_TRUE(std::equal(entries[want[i] - 1].key.begin(), entries[want[i] - 1].key.end(), set.key(i)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KeySet, Sorted, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two sets walked side by side in the tag's order (numbers by value,
// descending here), entry by entry: with record numbers, a key's entries
// of other records stand alone; by keys only, equal keys pair off in turn
// and the rest of a run stands alone.
TEST(KeySetMerge, EntriesPairOffInTagOrder) {
  TagDef def;
  def.name = "T";
  def.type = KeyType::Numeric;
  def.key_len = dbase::kNumericKeyLen;
  def.descending = true;
  auto set_of = [&](std::vector<std::pair<double, uint32_t>> entries) {
    KeySet set(def);
    for (const auto& [value, recno] : entries) {
      std::array<uint8_t, dbase::kNumericKeyLen> key{};
      dbase::encode_numeric_key(value, key);
      set.add_stored(key, recno);
    }
    set.sort();
    return set;
  };
  const KeySet a = set_of({{9, 2}, {10, 4}, {-1, 7}, {10, 1}});
  const KeySet b = set_of({{0.5, 6}, {9, 5}, {10, 4}, {9, 2}});
  auto events = [&](bool by_recno) {
    std::string out;
    auto name = [](const KeySet& s, size_t i) { return std::to_string(s.recno(i)); };
    dbase::merge_key_sets(
        a, b, by_recno, [&](size_t i) { out += " a" + name(a, i); }, [&](size_t j) { out += " b" + name(b, j); },
        [&](size_t i, size_t j) { out += " " + name(a, i) + "=" + name(b, j); });
    return out;
  };
  // In tag order, a: 10#1 10#4 9#2 -1#7; b: 10#4 9#2 9#5 0.5#6.
  EXPECT_EQ(events(true), " a1 4=4 2=2 b5 b6 a7");
  EXPECT_EQ(events(false), " 1=4 a4 2=2 b5 b6 a7");
}

}  // namespace
