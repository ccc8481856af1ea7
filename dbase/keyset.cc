// dbase/keyset.cc: gathering and sorting a tag's entries (see keyset.h).
// Entries are sorted as a permutation of small records (an 8-byte prefix of
// the key as one integer, or the key's value, and the entry's place), so
// that most comparisons touch neither the key bytes nor a decoder.
#include "dbase/keyset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "dbase/keys.h"

namespace dbase {
namespace {

// Packed to 12 bytes: a sort of a million entries holds two arrays of them.
struct [[gnu::packed]] Item {
  uint64_t order;  // character keys: the first 8 bytes, big-endian; others: the value's order
  uint32_t at;     // index into the set
};

// A double as an integer of the same order.
uint64_t order_of(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v == 0 ? 0.0 : v);  // -0 and 0 are one key
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

uint64_t prefix_of(const uint8_t* key, size_t len) {
  uint8_t bytes[8] = {0};
  std::memcpy(bytes, key, std::min<size_t>(len, 8));
  uint64_t v;
  std::memcpy(&v, bytes, 8);
  return __builtin_bswap64(v);
}

double date_value(const uint8_t* key) {
  uint64_t bits = 0;
  for (int i = 0; i < kDateKeyLen; ++i) bits |= uint64_t{key[i]} << (8 * i);
  return std::bit_cast<double>(bits);
}

// Least significant byte first, one pass for each byte of the order word
// in which the items differ.
void radix_sort(std::vector<Item>* items) {
  size_t n = items->size();
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const Item& it : *items)
    for (int b = 0; b < 8; ++b) ++counts[b][(it.order >> (8 * b)) & 0xFF];
  std::vector<Item> other(n);
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& c = counts[b];
    if (std::any_of(c.begin(), c.end(), [n](uint32_t k) { return k == n; })) continue;  // one value: no pass
    uint32_t sum = 0;
    for (uint32_t& k : c) {
      uint32_t here = k;
      k = sum;
      sum += here;
    }
    for (const Item& it : *items) other[c[(it.order >> (8 * b)) & 0xFF]++] = it;
    items->swap(other);
  }
}

}  // namespace

KeySet::KeySet(const TagDef& def) : def_(&def), len_(static_cast<size_t>(def.key_len)) {}

void KeySet::clear() {
  keys_ = {};
  recnos_ = {};
  values_ = {};
  order_ = {};
}

void KeySet::add(std::span<const uint8_t> key, uint32_t recno, double value) {
  keys_.insert(keys_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(len_));
  recnos_.push_back(recno);
  if (def_->type != KeyType::Character) values_.push_back(std::isnan(value) ? 0 : value);
}

void KeySet::add_stored(std::span<const uint8_t> key, uint32_t recno) {
  double value = 0;
  if (def_->type == KeyType::Numeric)
    value = decode_numeric_key(std::span<const uint8_t, kNumericKeyLen>(key.data(), kNumericKeyLen));
  else if (def_->type == KeyType::Date)
    value = date_value(key.data());
  add(key, recno, value);
}

int KeySet::compare(const uint8_t* a, const uint8_t* b) const {
  int c = compare_keys(def_->type, a, b, len_);
  return def_->descending ? -c : c;
}

void KeySet::sort() {
  size_t n = size();
  std::vector<Item> items(n);
  bool chars = def_->type == KeyType::Character;
  for (size_t i = 0; i < n; ++i)
    items[i] = Item{chars ? prefix_of(key(i), len_) : order_of(values_[i]), static_cast<uint32_t>(i)};
  const bool down = def_->descending;
  auto before = [&](const Item& x, const Item& y) {
    int c = 0;
    if (x.order != y.order) c = x.order < y.order ? -1 : 1;
    else if (chars && len_ > 8) c = std::memcmp(key(x.at) + 8, key(y.at) + 8, len_ - 8);
    if (c != 0) return down ? c > 0 : c < 0;
    return recnos_[x.at] < recnos_[y.at];
  };
  // Records usually arrive in an order close to the tag's: test that first.
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) sorted = !before(items[i], items[i - 1]);
  if (sorted) return;
  // By the 8-byte order word first, stably (entries were added in record
  // order, so equal words keep their record numbers ascending), then each
  // run of equal words by the rest of its keys.
  if (down)
    for (Item& it : items) it.order = ~it.order;
  radix_sort(&items);
  if (down)
    for (Item& it : items) it.order = ~it.order;
  if (chars && len_ > 8) {
    for (size_t a = 0; a < n;) {
      size_t b = a + 1;
      while (b < n && items[b].order == items[a].order) ++b;
      if (b - a > 1) std::sort(items.begin() + static_cast<std::ptrdiff_t>(a), items.begin() + static_cast<std::ptrdiff_t>(b), before);
      a = b;
    }
  }
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = items[i].at;
}

void KeySet::keep_first_of_each_key() {
  size_t n = size();
  std::vector<uint32_t> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (kept.empty() || compare(keys_.data() + kept.back() * len_, key(i)) != 0) kept.push_back(static_cast<uint32_t>(at(i)));
  order_ = std::move(kept);
}

}  // namespace dbase
