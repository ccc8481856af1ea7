// dbase/keyset.cc: gathering and sorting a tag's entries (see keyset.h).
// Entries are sorted as a permutation of small records (an 8-byte prefix of
// the key as one integer, or the key's value, and the entry's place), so
// that most comparisons touch neither the key bytes nor a decoder.
#include "dbase/keyset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dbase/keys.h"

namespace dbase {
namespace {

struct Item {
  uint64_t prefix;  // character keys: the first 8 bytes, big-endian
  double value;     // numeric and date keys
  uint32_t at;      // index into the set
};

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

}  // namespace

KeySet::KeySet(const TagDef& def) : def_(&def), len_(static_cast<size_t>(def.key_len)) {}

void KeySet::clear() {
  keys_ = {};
  recnos_ = {};
  values_ = {};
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
    items[i] = Item{chars ? prefix_of(key(i), len_) : 0, chars ? 0 : values_[i], static_cast<uint32_t>(i)};
  const bool down = def_->descending;
  auto before = [&](const Item& x, const Item& y) {
    int c = 0;
    if (chars) {
      if (x.prefix != y.prefix) c = x.prefix < y.prefix ? -1 : 1;
      else if (len_ > 8) c = std::memcmp(key(x.at) + 8, key(y.at) + 8, len_ - 8);
    } else if (x.value != y.value) {
      c = x.value < y.value ? -1 : 1;
    }
    if (c != 0) return down ? c > 0 : c < 0;
    return recnos_[x.at] < recnos_[y.at];
  };
  // Records usually arrive in an order close to the tag's: test that first.
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) sorted = !before(items[i], items[i - 1]);
  if (sorted) return;
  std::sort(items.begin(), items.end(), before);
  std::vector<uint8_t> keys(keys_.size());
  std::vector<uint32_t> recnos(n);
  std::vector<double> values(values_.size());
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(keys.data() + i * len_, key(items[i].at), len_);
    recnos[i] = recnos_[items[i].at];
    if (!chars) values[i] = values_[items[i].at];
  }
  keys_ = std::move(keys);
  recnos_ = std::move(recnos);
  values_ = std::move(values);
}

void KeySet::keep_first_of_each_key() {
  size_t out = 0;
  for (size_t i = 0; i < size(); ++i) {
    if (out > 0 && compare(key(out - 1), key(i)) == 0) continue;
    if (out != i) {
      std::memmove(keys_.data() + out * len_, key(i), len_);
      recnos_[out] = recnos_[i];
      if (!values_.empty()) values_[out] = values_[i];
    }
    ++out;
  }
  keys_.resize(out * len_);
  recnos_.resize(out);
  if (!values_.empty()) values_.resize(out);
}

}  // namespace dbase
