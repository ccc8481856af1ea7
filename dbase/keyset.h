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

class KeySet {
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

  size_t size() const { return recnos_.size(); }
  const uint8_t* key(size_t i) const { return keys_.data() + i * len_; }
  uint32_t recno(size_t i) const { return recnos_[i]; }
  const uint8_t* keys() const { return keys_.data(); }
  const uint32_t* recnos() const { return recnos_.data(); }
  // <0, 0, >0 as key a stands before, with or after key b in the tag.
  int compare(const uint8_t* a, const uint8_t* b) const;

 private:
  const TagDef* def_;
  size_t len_;
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> recnos_;
  std::vector<double> values_;
};

}  // namespace dbase
