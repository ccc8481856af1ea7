// dbase/index/keyset.cc: gathering and sorting a tag's entries (see keyset.h).
// Entries are sorted as a permutation of small items (an 8-byte prefix of
// the key as one integer, or the key's value, and the entry's place), so
// that most comparisons touch neither the key bytes nor a decoder. Shared
// among threads, the sort is a sample sort: the items are cut into ranges
// of the order by splitters drawn from a sample, each range is sorted on
// its own, and the ranges lie one after another, so nothing is merged.
#include "dbase/index/keyset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "dbase/index/keys.h"
#include "dbase/util/parallel.h"

namespace dbase {
namespace {

using Item = SortItem;

constexpr size_t kChunk = 1 << 14;    // items one thread takes at a time
constexpr size_t kSamplesPerChunk = 8;
constexpr unsigned kRangesPerThread = 4;  // more ranges than threads: a slow one holds up no other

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
// in which the items differ, between `data` and `scratch` (n items each).
// Returns the one that holds the sorted items.
Item* radix_sort(Item* data, Item* scratch, size_t n) {
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 8; ++b) ++counts[b][(data[i].order >> (8 * b)) & 0xFF];
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& c = counts[b];
    if (std::any_of(c.begin(), c.end(), [n](uint32_t k) { return k == n; })) continue;  // one value: no pass
    uint32_t sum = 0;
    for (uint32_t& k : c) {
      uint32_t here = k;
      k = sum;
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) scratch[c[(data[i].order >> (8 * b)) & 0xFF]++] = data[i];
    std::swap(data, scratch);
  }
  return data;
}

}  // namespace

// What a sort compares by, and the sort of one run of items.
struct KeySet::Sorting {
  const KeySet& set;
  bool chars = set.def_->type == KeyType::Character;
  bool down = set.def_->descending;

  bool before(const Item& x, const Item& y) const {
    int c = 0;
    const size_t len = set.len_;
    if (x.order != y.order) c = x.order < y.order ? -1 : 1;
    else if (chars && len > 8)
      c = std::memcmp(set.keys_.data() + x.at * len + 8, set.keys_.data() + y.at * len + 8, len - 8);
    if (c != 0) return down ? c > 0 : c < 0;
    return set.recnos_[x.at] < set.recnos_[y.at];
  }
  Item item(size_t i) const {
    return Item{chars ? prefix_of(set.keys_.data() + i * set.len_, set.len_) : order_of(set.values_[i]),
                static_cast<uint32_t>(i)};
  }
  // Sorts the n items at `data`, with `scratch` (room for n) to work in;
  // returns where the sorted items are.
  Item* sort_run(Item* data, Item* scratch, size_t n) const {
    auto less = [this](const Item& x, const Item& y) { return before(x, y); };
    // Records usually arrive in an order close to the tag's: test that first.
    if (std::is_sorted(data, data + n, less)) return data;
    return sort_from(data, scratch, n, 0);
  }

 private:
  static constexpr size_t kDeeper = 48;  // a run of equal words this long is sorted by the next word

  const uint8_t* key_of(const Item& x) const { return set.keys_.data() + size_t{x.at} * set.len_; }
  // Keys from byte `offset` on, then record numbers.
  bool before_from(const Item& x, const Item& y, size_t offset) const {
    const size_t len = set.len_;
    int c = offset < len ? std::memcmp(key_of(x) + offset, key_of(y) + offset, len - offset) : 0;
    if (c != 0) return down ? c > 0 : c < 0;
    return set.recnos_[x.at] < set.recnos_[y.at];
  }
  // The n items at `data`, whose keys agree before byte `offset` and whose
  // order words are their keys' 8 bytes from `offset` (or their values), by
  // a radix pass over the words (descending tags on their complement), then
  // each run of equal words by what follows: a long run of character keys
  // by the next 8 bytes in the same way (keys that share a long beginning,
  // as names of one pattern do, would otherwise be compared byte by byte),
  // a short one by comparison. Mostly ascending already within a run, as
  // the radix sort is stable and entries mostly come in record order.
  Item* sort_from(Item* data, Item* scratch, size_t n, size_t offset) const {
    auto flip = [&](Item* items) {
      if (down)
        for (size_t i = 0; i < n; ++i) items[i].order = ~items[i].order;
    };
    flip(data);
    Item* out = radix_sort(data, scratch, n);
    flip(out);
    Item* other = out == data ? scratch : data;
    const size_t next = offset + 8;
    auto less = [&](const Item& x, const Item& y) { return before_from(x, y, next); };
    for (size_t a = 0; a < n;) {
      size_t b = a + 1;
      while (b < n && out[b].order == out[a].order) ++b;
      const size_t run = b - a;
      if (run > 1) {
        if (chars && run >= kDeeper && next < set.len_) {
          for (size_t i = a; i < b; ++i) out[i].order = prefix_of(key_of(out[i]) + next, set.len_ - next);
          const Item* sorted = sort_from(out + a, other + a, run, next);
          if (sorted != out + a) std::memcpy(out + a, sorted, run * sizeof(Item));
        } else if (!std::is_sorted(out + a, out + b, less)) {
          if (chars) std::sort(out + a, out + b, less);
          else std::sort(out + a, out + b, [this](const Item& x, const Item& y) { return before(x, y); });
        }
      }
      a = b;
    }
    return out;
  }
};

KeySet::KeySet(const TagDef& def) : def_(&def), len_(static_cast<size_t>(def.key_len)) {}

void KeySet::retarget(const TagDef& def) {
  def_ = &def;
  len_ = static_cast<size_t>(def.key_len);
  keys_.resize(0);
  recnos_.resize(0);
  values_.resize(0);
  order_.resize(0);
  ordered_ = slots_ = false;
}

void KeySet::clear() {
  keys_.reset();
  recnos_.reset();
  values_.reset();
  order_.reset();
  ordered_ = slots_ = false;
}

void KeySet::add(std::span<const uint8_t> key, uint32_t recno, double value) {
  keys_.append(key.data(), len_);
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

void KeySet::resize_slots(size_t n) {
  resize_entries(n);
  slots_ = true;
}

// The memory of the last entries is kept for these: a check or a rebuild
// fills a set of about the same size for each tag, and fresh memory costs a
// page fault for every page the threads touch.
void KeySet::resize_entries(size_t n) {
  order_.reset();
  ordered_ = slots_ = false;
  keys_.resize_afresh(n * len_);
  recnos_.resize_afresh(n);
  if (def_->type != KeyType::Character) values_.resize_afresh(n);
  else values_.reset();
}

void KeySet::put_stored(size_t slot, std::span<const uint8_t> key, uint32_t recno) {
  double value = 0;
  if (def_->type == KeyType::Numeric)
    value = decode_numeric_key(std::span<const uint8_t, kNumericKeyLen>(key.data(), kNumericKeyLen));
  else if (def_->type == KeyType::Date)
    value = date_value(key.data());
  put(slot, key, recno, value);
}

void KeySet::put(size_t slot, std::span<const uint8_t> key, uint32_t recno, double value) {
  std::memcpy(keys_.data() + slot * len_, key.data(), len_);
  recnos_[slot] = recno;
  if (def_->type != KeyType::Character) values_[slot] = std::isnan(value) ? 0 : value;
}

int KeySet::compare(const uint8_t* a, const uint8_t* b) const {
  int c = 0;
  if (def_->type == KeyType::Character) {
    // Byte order, eight bytes at a time as one integer: the check and the
    // rebuild compare a million neighbours a tag, most of them alike for
    // many bytes, and a call of memcmp for each cost more than the bytes.
    size_t i = 0;
    for (; i + 8 <= len_; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        c = __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        break;
      }
    }
    for (; c == 0 && i < len_; ++i)
      if (a[i] != b[i]) c = a[i] < b[i] ? -1 : 1;
  } else {
    c = compare_keys(def_->type, a, b, len_);
  }
  return def_->descending ? -c : c;
}

void KeySet::sort(unsigned threads, SortRoom* room) {
  threads = std::min(threads, kMaxThreads);
  const size_t n = recnos_.size();
  const Sorting sorting{*this};
  auto present = [&](size_t i) { return !slots_ || recnos_[i] != 0; };
  SortRoom own;
  if (room == nullptr) room = &own;
  RawArray<Item>& a = room->a;
  RawArray<Item>& b = room->b;
  a.resize(n);
  b.resize(n);

  if (threads > 1 && n >= 2 * kMinPerThread && in_order_already(sorting, threads)) return;
  if (threads <= 1 || n < 2 * kMinPerThread) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
      if (present(i)) a[m++] = sorting.item(i);
    const Item* out = sorting.sort_run(a.data(), b.data(), m);
    bool identity = m == n;
    for (size_t i = 0; i < m && identity; ++i) identity = out[i].at == i;
    ordered_ = !identity;  // in order already: entry i is the i-th added
    if (!ordered_) return;
    order_.resize(m);
    for (size_t i = 0; i < m; ++i) order_[i] = out[i].at;
    return;
  }

  // 1. Each chunk's items, at the chunk's place in `a`.
  const size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<size_t> filled(chunks);
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    const size_t from = c * kChunk, to = std::min(n, from + kChunk);
    size_t k = from;
    for (size_t i = from; i < to; ++i)
      if (present(i)) a[k++] = sorting.item(i);
    filled[c] = k - from;
  });
  // 2. Splitters: ranges of the order that each hold about as many items.
  auto less = [&](const Item& x, const Item& y) { return sorting.before(x, y); };
  std::vector<Item> sample;
  for (size_t c = 0; c < chunks; ++c)
    for (size_t s = 0; s < kSamplesPerChunk && s < filled[c]; ++s)
      sample.push_back(a[c * kChunk + s * filled[c] / kSamplesPerChunk]);
  std::sort(sample.begin(), sample.end(), less);
  const size_t ranges = std::clamp<size_t>(size_t{threads} * kRangesPerThread, 1, sample.size() + 1);
  std::vector<Item> splitters;
  for (size_t r = 1; r < ranges; ++r) splitters.push_back(sample[r * sample.size() / ranges]);
  // 3. Each item's range, and how many items of each chunk go to each range.
  RawArray<uint8_t>& range_of = room->ranges;
  range_of.resize(n);
  static_assert(kMaxThreads * kRangesPerThread <= 256, "a range number fits a byte");
  std::vector<size_t> counts(chunks * ranges, 0);
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    for (size_t j = c * kChunk, end = j + filled[c]; j < end; ++j) {
      const size_t r = static_cast<size_t>(std::upper_bound(splitters.begin(), splitters.end(), a[j], less) - splitters.begin());
      range_of[j] = static_cast<uint8_t>(r);
      ++counts[c * ranges + r];
    }
  });
  // 4. Where each chunk's share of each range goes in `b`: range after
  // range, and within a range chunk after chunk, so that items keep the
  // order of their slots.
  std::vector<size_t> start(ranges + 1, 0);
  for (size_t r = 0, at = 0; r < ranges; ++r) {
    start[r] = at;
    for (size_t c = 0; c < chunks; ++c) {
      const size_t here = counts[c * ranges + r];
      counts[c * ranges + r] = at;
      at += here;
    }
    start[r + 1] = at;
  }
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    size_t* next = counts.data() + c * ranges;
    for (size_t j = c * kChunk, end = j + filled[c]; j < end; ++j) b[next[range_of[j]]++] = a[j];
  });
  // 5. Each range sorted on its own, `a` its room to work in.
  order_.resize(start[ranges]);
  for_each_in_parallel(ranges, threads, [&](size_t r, size_t) {
    const size_t from = start[r], len = start[r + 1] - from;
    const Item* out = sorting.sort_run(b.data() + from, a.data() + from, len);
    for (size_t i = 0; i < len; ++i) order_[from + i] = out[i].at;
  });
  ordered_ = true;
}

// Entries (by their items) already stand in the sort's order, as they do
// when they come from a sound tree or from records added in key order: a
// check shared among the threads, which spares the sort. The order is then
// that of the slots, as the sort's own would be (it keeps equal items in
// the order of their slots).
bool KeySet::in_order_already(const Sorting& sorting, unsigned threads) {
  const size_t n = recnos_.size();
  auto present = [&](size_t i) { return !slots_ || recnos_[i] != 0; };
  const size_t chunks = (n + kChunk - 1) / kChunk;
  // Per chunk: the first and last entry present, and how many there are.
  struct Span {
    size_t first = SIZE_MAX, last = SIZE_MAX, count = 0;
  };
  std::vector<Span> spans(chunks);
  std::atomic<bool> out_of_order{false};
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    if (out_of_order.load(std::memory_order_relaxed)) return;
    Span& sp = spans[c];
    Item prev{};
    for (size_t i = c * kChunk, end = std::min(n, i + kChunk); i < end; ++i) {
      if (!present(i)) continue;
      const Item here = sorting.item(i);
      if (sp.count++ == 0) sp.first = i;
      else if (sorting.before(here, prev)) {
        out_of_order = true;
        return;
      }
      prev = here;
      sp.last = i;
    }
  });
  if (out_of_order) return false;
  size_t m = 0, last = SIZE_MAX;
  for (const Span& sp : spans) {
    if (sp.count == 0) continue;
    if (last != SIZE_MAX && sorting.before(sorting.item(sp.first), sorting.item(last))) return false;
    last = sp.last;
    m += sp.count;
  }
  ordered_ = m != n;  // in order already, every slot filled: entry i is the i-th added
  if (!ordered_) return true;
  order_.resize(m);
  std::vector<size_t> from(chunks + 1, 0);
  for (size_t c = 0; c < chunks; ++c) from[c + 1] = from[c] + spans[c].count;
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    size_t k = from[c];
    for (size_t i = c * kChunk, end = std::min(n, i + kChunk); i < end; ++i)
      if (present(i)) order_[k++] = static_cast<uint32_t>(i);
  });
  return true;
}

void KeySet::keep_first_of_each_key() {
  const size_t n = size();
  RawArray<uint32_t> kept;
  kept.resize(n);
  // Sorted, an entry is the first of its key when the one before has
  // another key. Shared among threads a chunk at a time, each chunk's kept
  // entries at its own place first, then moved together.
  const unsigned threads = n >= 2 * kMinPerThread ? threads_for(n) : 1;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<size_t> filled(chunks, 0);
  for_each_in_parallel(chunks, threads, [&](size_t c, size_t) {
    size_t k = c * kChunk;
    for (size_t i = k, end = std::min(n, k + kChunk); i < end; ++i)
      if (i == 0 || compare(key(i - 1), key(i)) != 0) kept[k++] = static_cast<uint32_t>(at(i));
    filled[c] = k - c * kChunk;
  });
  size_t m = 0;
  for (size_t c = 0; c < chunks; ++c) {
    if (m != c * kChunk) std::memmove(kept.data() + m, kept.data() + c * kChunk, filled[c] * sizeof(uint32_t));
    m += filled[c];
  }
  kept.resize(m);
  order_ = std::move(kept);
  ordered_ = true;
}

}  // namespace dbase
