// dbase/keyset.h: the entries a tag should hold, worked out from records:
// each record's key gathered, sorted into the tag's order (equal keys by
// record number) and, for a unique tag, cut to the first record of each
// key. Reindex and pack build trees from it; check compares trees with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dbase/mdx.h"

namespace dbase {

class KeySet : public MdxFile::SortedEntries {
 public:
  explicit KeySet(const TagDef& def);

  // `value` is the key's number (numeric keys) or day (date keys): sorting
  // by it spares decoding a key for every comparison.
  void add(std::span<const uint8_t> key, uint32_t recno, double value);
  // Adds an entry as a tree holds it; the value comes from the key.
  void add_stored(std::span<const uint8_t> key, uint32_t recno);

  // Into tag order: keys by the tag's rule, equal keys by record number.
  void sort();
  // After sort(): only the first entry (lowest record number) of each key.
  void keep_first_of_each_key();
  // Gives back the memory of the entries.
  void clear();

  // Entry i in tag order (after sort()), else in the order added.
  size_t size() const override { return order_.empty() ? recnos_.size() : order_.size(); }
  const uint8_t* key(size_t i) const override { return keys_.data() + at(i) * len_; }
  uint32_t recno(size_t i) const override { return recnos_[at(i)]; }
  // <0, 0, >0 as key a stands before, with or after key b in the tag.
  int compare(const uint8_t* a, const uint8_t* b) const;

 private:
  const TagDef* def_;
  size_t len_;
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> recnos_;
  std::vector<double> values_;
  // Entry i is the order_[i]-th added (empty: the order added). The keys
  // stay where they were added: moving them into order cost more than the
  // sort itself, as each move is a miss in the processor's caches.
  std::vector<uint32_t> order_;
  size_t at(size_t i) const { return order_.empty() ? i : order_[i]; }
};

}  // namespace dbase
