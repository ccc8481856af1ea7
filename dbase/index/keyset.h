// dbase/index/keyset.h: the entries a tag should hold, worked out from records:
// each record's key gathered, sorted into the tag's order (equal keys by
// record number) and, for a unique tag, cut to the first record of each
// key. Reindex and pack build trees from it; check compares trees with it,
// and both compare two sets with merge_key_sets.
// A set is filled either by add(), one entry after another, or by slots:
// resize_slots(n), then put() or put_none() into every slot, from several
// threads at once if need be (each slot written by one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dbase/index/mdx.h"
#include "dbase/util/raw_array.h"

namespace dbase {

// One entry as a sort moves it: an 8-byte word in the tag's order (the
// first 8 bytes of a character key, big-endian, or the order of a key's
// value) and the entry's place in its set. Packed to 12 bytes: a sort of a
// million entries holds two arrays of them.
struct [[gnu::packed]] SortItem {
  uint64_t order;
  uint32_t at;
};

// The room a sort works in. Kept from one sort to the next, it lets a
// rebuild of many tags take fresh memory for the first tag only.
struct SortRoom {
  RawArray<SortItem> a, b;
  RawArray<uint8_t> ranges;
};

class KeySet : public MdxFile::SortedEntries {
 public:
  explicit KeySet(const TagDef& def);
  // Empty again, for the tag `def`; the memory stays for the next entries.
  void retarget(const TagDef& def);

  // `value` is the key's number (numeric keys) or day (date keys): sorting
  // by it spares decoding a key for every comparison.
  void add(std::span<const uint8_t> key, uint32_t recno, double value);
  // Adds an entry as a tree holds it; the value comes from the key.
  void add_stored(std::span<const uint8_t> key, uint32_t recno);

  // n slots, none of them filled yet.
  void resize_slots(size_t n);
  // Slot `slot` holds the entry (key, recno); recno is never 0.
  void put(size_t slot, std::span<const uint8_t> key, uint32_t recno, double value);
  // n entries, each to be put() before the set is used: a set filled by
  // slots in which every slot holds one, whatever its record number.
  void resize_entries(size_t n);
  // put() of an entry as a tree holds it; the value comes from the key.
  void put_stored(size_t slot, std::span<const uint8_t> key, uint32_t recno);
  // Slot `slot` holds no entry.
  void put_none(size_t slot) { recnos_[slot] = 0; }

  // Into tag order: keys by the tag's rule, equal keys by record number.
  // With `threads` above 1 the work is shared among that many threads (the
  // caller's included). `room`, when given, is the room to work in.
  void sort(unsigned threads = 1, SortRoom* room = nullptr);
  // After sort(): only the first entry (lowest record number) of each key.
  void keep_first_of_each_key();
  // Gives back the memory of the entries.
  void clear();

  // Entry i in tag order (after sort()), else in the order added.
  size_t size() const override { return ordered_ ? order_.size() : recnos_.size(); }
  const uint8_t* key(size_t i) const override { return keys_.data() + at(i) * len_; }
  uint32_t recno(size_t i) const override { return recnos_[at(i)]; }
  // <0, 0, >0 as key a stands before, with or after key b in the tag.
  int compare(const uint8_t* a, const uint8_t* b) const;
  // Asks the processor for entry i's key ahead of its use: a walk in tag
  // order reaches the keys and record numbers all over their arrays, each a miss in its caches.
  void prefetch(size_t i) const {
    if (i >= size()) return;
    __builtin_prefetch(keys_.data() + at(i) * len_);
    __builtin_prefetch(recnos_.data() + at(i));
  }
  // Where entry i was added (its slot, or its place among the adds): the
  // same before and after sort().
  size_t added_at(size_t i) const { return at(i); }
  // The entry added at `slot` (recno 0: a slot without one), before or
  // after sort().
  const uint8_t* key_at(size_t slot) const { return keys_.data() + slot * len_; }
  uint32_t recno_at(size_t slot) const { return recnos_[slot]; }

 private:
  struct Sorting;  // keyset.cc
  bool in_order_already(const Sorting& sorting, unsigned threads);

  const TagDef* def_;
  size_t len_;
  RawArray<uint8_t> keys_;
  RawArray<uint32_t> recnos_;  // 0: a slot without an entry
  RawArray<double> values_;    // numeric and date keys only
  // Entry i is the order_[i]-th added (unless !ordered_: the order added).
  // The keys stay where they were added: moving them into order cost more
  // than the sort itself, as each move is a miss in the processor's caches.
  RawArray<uint32_t> order_;
  bool ordered_ = false;
  bool slots_ = false;  // filled by slots: some may hold no entry
  size_t at(size_t i) const { return ordered_ ? order_[i] : i; }
};

// Two sets of one tag, each in tag order, walked side by side as a merge of
// sorted lists: each entry of `a` that `b` lacks goes to only_a(i), each of
// `b` that `a` lacks to only_b(j), and each pair that stands together to
// both(i, j). Entries are together when their keys are equal and, with
// `by_recno`, their record numbers too. Within a run of equal entries the
// first of `a` goes with the first of `b`, and so on; those left over are
// alone. Rebuilds count with it what a tag gains and loses; check finds
// the keys a unique tag lacks.
template <class OnlyA, class OnlyB, class Both>
void merge_key_sets(const KeySet& a, const KeySet& b, bool by_recno, OnlyA&& only_a, OnlyB&& only_b,
                    Both&& both) {
  constexpr size_t kAhead = 16;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    a.prefetch(i + kAhead);
    b.prefetch(j + kAhead);
    int c = i == a.size() ? 1 : j == b.size() ? -1 : a.compare(a.key(i), b.key(j));
    if (c == 0 && by_recno) c = a.recno(i) < b.recno(j) ? -1 : a.recno(i) > b.recno(j) ? 1 : 0;
    if (c < 0) {
      only_a(i++);
    } else if (c > 0) {
      only_b(j++);
    } else {
      both(i, j);
      ++i, ++j;
    }
  }
}

}  // namespace dbase
