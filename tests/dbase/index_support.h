// tests/dbase/index_support.h: reading a tag back with Perl's XBase::Index,
// an independent reader, and the entries a tag must hold, worked out from
// the records that went into the table, for the index tests to compare.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbase/index/keys.h"
#include "tests/dbase/table_support.h"
#include "tests/support/run.h"

namespace index_test {

using testing_support::run_command;
using testing_support::shell_quote;

// One entry of a tag as the independent reader gives it.
struct Entry {
  std::string key;  // raw key bytes; character keys without trailing blanks
  long recno;
  bool operator==(const Entry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "[" << table_test::escaped(e.key) << "] " << e.recno;
}

inline std::string right_trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every entry of tag `tag` of the index file, in tag order, as XBase::Index
// reads it. Character keys lose their trailing blanks (the reader chops
// them), so expectations are compared the same way.
inline std::vector<Entry> reader_tag(const std::string& mdx, const std::string& tag, bool character) {
  auto r = run_command("perl " + shell_quote(std::string(ZEMTA_INTEROP_DIR) +
                                             "/xbase_index_dump.pl") +
                       " " + shell_quote(mdx) + " " + shell_quote(tag));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Entry> entries;
  std::istringstream lines(r.out);
  std::string hex;
  long recno;
  while (lines >> hex >> recno) {
    std::string key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    entries.push_back({character ? right_trimmed(key) : key, recno});
  }
  return entries;
}

// The entries a tag must hold, from each record's key in record order: the
// filter leaves records out, a unique tag keeps the first record of a key,
// and equal keys stand in record-number order.
inline std::vector<Entry> expected_tag(const std::vector<std::pair<std::string, bool>>& keys,
                                dbase::KeyType type, bool unique, bool descending) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].second) entries.push_back({keys[i].first, static_cast<long>(i + 1)});
  auto key_order = [&](const Entry& a, const Entry& b) {
    int c = dbase::compare_keys(type, reinterpret_cast<const uint8_t*>(a.key.data()),
                                reinterpret_cast<const uint8_t*>(b.key.data()),
                                std::min(a.key.size(), b.key.size()));
    return descending ? -c : c;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    int c = key_order(a, b);
    return c != 0 ? c < 0 : a.recno < b.recno;
  });
  if (unique) {
    std::vector<Entry> first;
    for (const Entry& e : entries)  // sorted: the first of equal keys has the lowest number
      if (first.empty() || key_order(first.back(), e) != 0) first.push_back(e);
    entries = first;
  }
  if (type == dbase::KeyType::Character)
    for (Entry& e : entries) e.key = right_trimmed(e.key);
  return entries;
}

}  // namespace index_test
